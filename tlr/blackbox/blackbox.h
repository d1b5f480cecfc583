// The health-log recorder: producers on any thread call one record function per record code; each
// record is copied into a bounded queue, and the "Black Box" writer thread registers the service with
// the management processor's health log, describes every code and its fields, and writes the queued
// records in order through the health-log client. The writer also notices when the log was cleared,
// or disabled and enabled again, and marks that in the registry so the software inventory is sent anew.
// Nothing of it runs when EnableBlackbox is 0 (the record functions then succeed and queue nothing).
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// Records the processor may refuse (a status other than 0 and 5) this many times before the writer
// drops them, so one bad record can't block the queue.
constexpr DWORD kBlackboxMaxRefusals = 3;

// The common entry: queues a record of `code` with `length` bytes of fixed data followed by the
// strings of the null-terminated list (each with its NUL, then one closing NUL). 1 when queued (and
// when EnableBlackbox is 0), 0 when refused.
int BlackboxQueueRecord(DWORD code, DWORD is_static, const void* data, LONG length,
                        const char* const* strings);

// Whether a record offered now would be taken: true when EnableBlackbox is 0 (records then succeed and
// go nowhere) or while the recorder runs; false before its start step and after its stop.
bool BlackboxAccepting();

// Tests: sees every record offered to BlackboxQueueRecord (code, fixed data and its length), enabled
// or not, before anything else happens to it; null removes the observer.
using BlackboxRecordObserver = void (*)(DWORD code, const void* data, LONG length);
void SetBlackboxRecordObserverForTesting(BlackboxRecordObserver observer);

// "OS Boot", once per boot of the operating system (a volatile registry mark).
void BlackboxLogOsBoot();
void BlackboxLogOsShutdown();
// `version`: major, minor, build, patch.
int BlackboxLogOsInfo(BYTE type, BYTE vendor, WORD bits, const char* os_name, const char* os_version,
                      const WORD version[4], WORD service_pack);
int BlackboxLogDriver(DWORD code, WORD flags, const char* name, const char* file, const char* version,
                      const char* timestamp, const char* vendor, const char* pci_devices);
int BlackboxLogService(DWORD code, WORD flags, const char* name, const char* file, const char* version,
                       const char* timestamp, const char* vendor);
int BlackboxLogSoftware(DWORD code, WORD flags, const char* vendor, const char* name, const char* version,
                        const char* timestamp);
int BlackboxLogOsUpdate(DWORD code, WORD flags, const char* description, const char* identifier,
                        const char* timestamp);
void BlackboxLogOsUsage(DWORD process_count, DWORD thread_count, DWORD handle_count, BYTE user_percent,
                        BYTE kernel_percent);
void BlackboxLogMemoryUsage(ULONGLONG physical_size, ULONGLONG physical_free, ULONGLONG virtual_size,
                            ULONGLONG virtual_free);
// `count` two-byte elements (user percent, kernel percent).
void BlackboxLogProcessorUsage(const BYTE* elements, DWORD count);
void BlackboxLogNicLink(DWORD interface_index, WORD flags, const char* description);

// The collectors' volume record, packed: u16 index, char[64] volume identifier, char[64] volume name,
// u64 maximum capacity, char[16] capacity unit.
constexpr std::size_t BLACKBOX_VOLUME_RECORD_SIZE = 2 + 64 + 64 + 8 + 16;
void BlackboxLogLogicalDisk(const BYTE* volume_record);
// `count` 65-byte entries: byte 0 the percentage of the volume in use, bytes 1 to 64 the volume
// identifier (NUL-terminated).
constexpr std::size_t BLACKBOX_DISK_CHANGE_ENTRY_SIZE = 65;
void BlackboxLogLogicalDiskChange(const BYTE* entries, DWORD count);

// The start and stop steps of the service.
bool BlackboxStart();
void BlackboxStop();

// Records dropped after the processor refused them kBlackboxMaxRefusals times, since the process began.
ULONG BlackboxDroppedRecords();
// Records waiting in the queue.
std::size_t BlackboxQueuedRecords();
