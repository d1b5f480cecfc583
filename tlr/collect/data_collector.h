// DATACOLLECTOR: the base class of every collector. Each MIB group that the service publishes is made
// by one collector; the "Data Collection" thread runs the due ones, cycle after cycle, against a fresh
// snapshot tree (scheduler.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/types.h"

class AXSESSION;
class MIBTREE;
class DATACOLLECTOR;

// Group and row conditions.
constexpr BYTE kConditionOther = 1;
constexpr BYTE kConditionOk = 2;
constexpr BYTE kConditionDegraded = 3;
constexpr BYTE kConditionFailed = 4;

// DATACOLLECTOR::flags bit 0: the collector started collecting in its latest due cycle.
constexpr BYTE kCollectorStarted = 0x01;

// An interval of 0xFFFFFFFF seconds: never due again until another thread lowers it.
constexpr DWORD kIntervalOnDemand = 0xFFFFFFFFu;

class DATACOLLECTOR {
 public:
  // lastCollection and interval start at 0, so every collector runs in the first cycle.
  DATACOLLECTOR(const WCHAR* name, INT group, BYTE rev_major, BYTE rev_minor, const DWORD* enable);
  DATACOLLECTOR(const DATACOLLECTOR&) = delete;
  DATACOLLECTOR& operator=(const DATACOLLECTOR&) = delete;

  // Slots in order. Everything but Init, Term and RegisterMib runs inside a cycle and receives the
  // first-cycle flag (1 only in the first cycle after the thread started) and the snapshot tree.
  virtual ~DATACOLLECTOR();
  virtual void Init(DATACOLLECTOR* const* table);  // flags 0, condition 1, lastCollection 0
  virtual void Term(DATACOLLECTOR* const* table);
  virtual DWORD RegisterMib(AXSESSION* session);            // 0, or the status of a failed registration
  virtual void BeginCycle(int first, MIBTREE* snapshot);    // flags 0, condition 1
  virtual void StartCollect(int first, MIBTREE* snapshot);  // flags |= 1, condition 2
  virtual void Collect(int first, MIBTREE* snapshot);       // the collector writes its group here
  virtual void EndCollect(int first, MIBTREE* snapshot);
  virtual void CommitStatus(int first, MIBTREE* snapshot);  // the group's status scalars

  // The Enable flag's value; 1 when the collector has none.
  DWORD IsEnabled() const { return enable == nullptr ? 1 : *enable; }
  // Raises the condition to `value` when that is worse; never lowers it.
  void RaiseCondition(BYTE value) {
    if (value > condition) condition = value;
  }
  void UpdateCondition(int value) { RaiseCondition(static_cast<BYTE>(value & 0xFF)); }

  // Asks for a collection once the last one is older than `seconds`. The request stays pending, across
  // cycles and interval re-reads, until the collector really collects.
  void RequestCollection(DWORD seconds);
  // Whether the collector is due now: its interval has run out, or a pending request has.
  bool IsDue() const;
  // Takes the pending request (kIntervalOnDemand when there is none) for the cycle that is about to
  // collect; a cycle that ends before it collects gives it back with RestoreRequest.
  DWORD TakeRequest() { return requested.exchange(kIntervalOnDemand); }
  void RestoreRequest(DWORD seconds) { RequestCollection(seconds); }
  DWORD PendingRequest() const { return requested.load(); }

  const WCHAR* name;  // group name, as in the PollInterval_ value names
  INT group;          // MIB group arc under the enterprise root; 0: no status scalars
  BYTE flags;
  BYTE condition;
  BYTE revMajor;
  BYTE revMinor;
  const DWORD* enable;  // the Enable flag among the Parameters; null: always enabled
  // Shared with other threads: they lower the interval to make the collector due early, and read both.
  std::atomic<std::uint64_t> lastCollection{0};  // FILETIME of the last CommitStatus; 0 after Init
  std::atomic<DWORD> interval{0};                // seconds; 0: next cycle; kIntervalOnDemand: on demand

 private:
  // The shortest interval asked for by RequestCollection since the last collection.
  std::atomic<DWORD> requested{kIntervalOnDemand};
};
