// The "Data Collection" thread: runs every enabled, due collector of the collector table against a
// fresh snapshot tree, publishes the group status, merges the snapshot into the live tree, re-reads
// the poll intervals and waits for the next cycle (5 s) or a wake.
//
// Other threads make collectors due early with SetCollectionInterval / SetAllCollectionIntervals.
// Such a request stays pending until the collector really collects: the end-of-cycle interval re-read
// does not undo it, and the set of due collectors is fixed once at the start of each cycle, so a
// request that arrives during a cycle is served by the next one.
//
// The health-log flags RDQCleared and RDQDisabledThenEnabled (set when the processor's health log was
// cleared or re-enabled) make "KPZHOST" and "MIB-2" due in the cycle that finds them at its start, so
// the inventory records go out again; the flags seen then are cleared at the cycle's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "common/mib_store.h"
#include "common/service_thread.h"
#include "platform/base/types.h"

class MIBTREE;

// Registry locations and values of the scheduler.
inline constexpr WCHAR kTlrServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\qvetlr";
inline constexpr WCHAR kFirstDataCollectionDone[] = u"FirstDataCollectionDone";
inline constexpr WCHAR kHostStateKey[] = u"System\\QVTLRHOST";
inline constexpr WCHAR kRdqCleared[] = u"RDQCleared";
inline constexpr WCHAR kRdqDisabledThenEnabled[] = u"RDQDisabledThenEnabled";

// How long the thread waits between cycles for its stop event or a wake (platform milliseconds).
constexpr DWORD kCollectionCycleWaitMs = 5000;

// The global poll interval in seconds: the valid PollInterval setting (10..3600) or 3600, as last
// re-read by the scheduler. The groups' poll-interval scalars publish it.
extern std::atomic<DWORD> g_CollectionPollInterval;

// The tree that each cycle's snapshot is merged into (the service's live tree). Set it before
// DataCollectionStart; without one, snapshots are discarded after each cycle.
void SetDataCollectionLiveTree(MIBTREE* live);

// With EnableDataCollection 0: 1 and nothing else. Otherwise makes the wake event (0 on failure) and
// starts the "Data Collection" thread (its result).
int DataCollectionStart();
// Stops the thread (when EnableDataCollection is nonzero) and closes the wake event. Safe without a start.
void DataCollectionStop();
// Wakes the thread for a cycle now; nothing when it does not run.
void WakeDataCollection();

// The first collector named `name` (ignoring case) is asked to collect once its last collection is
// older than `seconds`, its interval becomes `seconds`, and the scheduler is woken. No match: nothing,
// no wake.
void SetCollectionInterval(std::u16string_view name, DWORD seconds);
// The same for every collector of the table, enabled or not, then one wake.
void SetAllCollectionIntervals(DWORD seconds);

// 1 when more than `interval` whole seconds have passed since `last_collection` (FILETIME units),
// computed unsigned, so a clock set back before it makes the collector due at once.
int IsCollectionDue(std::uint64_t last_collection, DWORD interval);

// Whether the running thread was asked to stop. Collectors with long work may check it to end early.
bool DataCollectionStopRequested();
// The running thread's stop event (manual-reset), for collectors whose waits must end at a stop; null
// while no thread runs.
HANDLE DataCollectionStopEvent();

// Each operation of a collector (Init, Term and those of a cycle) runs under a guard: an exception
// that escapes it is reported once per collector and cycle (event 106 with the collector's name, the
// operation and the exception's text) and counted; the collector's writes of that cycle are discarded
// (the live tree keeps its last good data), its group condition is failed for the cycle, and the cycle
// goes on with the next collector. The collector is tried again at its next due time.
//
// The thread procedure.
DWORD CollectionSchedulerThread(SERVICE_THREAD* thread);

// Cycles the thread has begun and finished since its start (for tests that wait on its progress: the
// cycle numbered DataCollectionCyclesBegun() + 1 begins after the call).
std::uint64_t DataCollectionCyclesBegun();
std::uint64_t DataCollectionCyclesDone();

// Collector operations that let an exception escape since the process began (at most one per
// collector and cycle).
ULONG DataCollectionCollectorFailures();

// For tests: the next `count` snapshot trees the thread allocates fail as if memory were short.
void FailSnapshotAllocationsForTesting(int count);
