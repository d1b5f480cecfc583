// The trap pipeline: the poll thread, the queue between it and the SNMP service, the forwarder.
//
// Hand-over: the poll thread fills the queue, resets the drained event, marks the queue handed over
// and sets the trap event; the service pops the newest trap at each call and sets the drained event
// when it finds the queue empty. Only then are the records of the queued traps deleted, so a stop or
// a crash before the service took them leaves them in the store and the trap is raised again later.
#include "agents/framework/trap_pipeline.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agentx/trap_record.h"
#include "outside/sennet/sennet.h"
#include "platform/base/environment.h"
#include "platform/base/errors.h"
#include "platform/base/time.h"
#include "platform/eventlog/eventlog.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

enum class Forwarder { kNotTried, kEnabled, kDisabled };

struct Pipeline {
  const TrapPipelineDescription* description = nullptr;
  HANDLE trap_event = nullptr;
  DWORD uptime_reference = 0;
  UINT timeout_seconds = 0;
  HANDLE drained = nullptr;
  HANDLE change = nullptr;
  HANDLE stop = nullptr;
  HANDLE started = nullptr;   // set by the poll thread once it runs the agent's code
  HANDLE finished = nullptr;  // set by the poll thread as it leaves the agent's code
  HANDLE thread = nullptr;
  HANDLE event_log = nullptr;          // the agent's event log, read at start, watched for changes
  std::vector<BYTE> event_log_buffer;  // grows to a record's size + 1 when one does not fit

  UINT current_entry = 0;

  std::mutex queue_mutex;  // the queue and `handed_over`, between the poll thread and the service
  std::vector<TrapQueueEntry> queue;
  bool handed_over = false;

  std::mutex counts_mutex;
  TrapPassCounts last_counts;
  ULONG passes = 0;

  Forwarder forwarder = Forwarder::kNotTried;
  PFNRX4FORWARDTRAP forward = nullptr;
  bool forward_failure_reported = false;

  // The enterprise handed to the service: the agent's, grown when too small, kept while loaded.
  std::vector<UINT> enterprise_buffer;

  // The library is unloaded (or the process ends): the poll thread must not outlive its code.
  ~Pipeline();
};

Pipeline& State() {
  static Pipeline pipeline;
  return pipeline;
}

void FreeEntry(TrapQueueEntry& entry) {
  SnmpUtilVarBindListFree(&entry.varbinds);
  SnmpUtilOidFree(&entry.enterprise);
  entry = TrapQueueEntry{};
}

void FreeQueue(Pipeline& p) {
  std::lock_guard lock(p.queue_mutex);
  for (TrapQueueEntry& entry : p.queue)
    FreeEntry(entry);
  p.queue.clear();
  p.handed_over = false;
}

// Waits for `handle` or the stop event; true when `handle` came first.
bool WaitOrStop(Pipeline& p, HANDLE handle, DWORD milliseconds) {
  if (handle == nullptr) return WaitForSingleObject(p.stop, milliseconds) == WAIT_TIMEOUT;
  const HANDLE handles[2] = {p.stop, handle};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, milliseconds);
  return result == WAIT_OBJECT_0 + 1;
}

bool Stopped(Pipeline& p) {
  return p.stop != nullptr && WaitForSingleObject(p.stop, 0) == WAIT_OBJECT_0;
}

DWORD FirstWaitMs(UINT timeout_seconds) {
  const ULONGLONG ms = ULONGLONG{timeout_seconds} * 1000;
  return ms >= 5000 && ms < 120000 ? static_cast<DWORD>(ms) : 120000;
}

void PollLoop(Pipeline& p);

DWORD TrapPollThread(LPVOID) {
  Pipeline& p = State();
  SetEvent(p.started);
  PollLoop(p);
  SetEvent(p.finished);
  return 0;
}

void PollLoop(Pipeline& p) {
  if (p.description->first_wait) {
    WaitOrStop(p, p.change, FirstWaitMs(p.timeout_seconds));
    if (Stopped(p)) return;
    if (WaitForSingleObject(p.stop, 500) == WAIT_OBJECT_0) return;
  }
  for (;;) {
    PollTrapStore();
    if (Stopped(p)) return;
    // A refused known record is a failure; records of other agents' traps are not.
    if (LastTrapPassCounts().refused != 0 && p.description->report_poll_failure != nullptr) {
      p.description->report_poll_failure(kEventTrapPollFailed, nullptr, 0);
    }
    if (WaitForSingleObject(p.stop, 60000) == WAIT_OBJECT_0) return;
  }
}

void TryForwarder(Pipeline& p) {
  p.forwarder = Forwarder::kDisabled;
  const WCHAR* path = p.description->forwarder_path;
  if (path == nullptr) return;
  WCHAR expanded[MAX_PATH] = {};
  const DWORD length = ExpandEnvironmentStringsW(path, expanded, MAX_PATH);
  if (length == 0 || length > MAX_PATH) return;
  HMODULE module = LoadLibraryW(expanded);  // stays loaded for the process
  if (module == nullptr) return;
  auto enabled = reinterpret_cast<PFNRX4TRAPSENABLED>(GetProcAddress(module, kSennetTrapsEnabledExport));
  auto forward = reinterpret_cast<PFNRX4FORWARDTRAP>(GetProcAddress(module, kSennetForwardTrapExport));
  if (enabled == nullptr || forward == nullptr) return;
  p.forward = forward;
  p.forwarder = enabled() != 0 ? Forwarder::kEnabled : Forwarder::kDisabled;
}

void Forward(Pipeline& p, const TrapQueueEntry& slot) {
  if (p.forwarder == Forwarder::kNotTried) TryForwarder(p);
  if (p.forwarder != Forwarder::kEnabled) return;
  const DWORD result =
      p.forward(SNMP_GENERICTRAP_ENTERSPECIFIC, slot.specific_trap, &slot.enterprise, &slot.varbinds);
  if (result == 0) {
    p.forward_failure_reported = false;
  } else if (!p.forward_failure_reported) {
    p.forward_failure_reported = true;
    if (p.description->report_forward_failure != nullptr)
      p.description->report_forward_failure(kEventTrapForwardFailed, nullptr, result);
  }
}

void DeleteRecords(const std::vector<std::u16string>& names) {
  if (names.empty()) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  for (const std::u16string& name : names)
    RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
}

// Opens the agent's event log, registers the change event with it and reads its last record once
// (an empty log is no failure).
bool ReadAgentEventLog(Pipeline& p) {
  if (p.description->event_source == nullptr) return true;
  if (OpenAgentEventLog() != 0) return false;
  NotifyChangeEventLog(p.event_log, p.change);  // without it the first wait runs its full period
  DWORD oldest = 0;
  DWORD count = 0;
  if (!GetOldestEventLogRecord(p.event_log, &oldest) || !GetNumberOfEventLogRecords(p.event_log, &count))
    return false;
  const DWORD last = count == 0 ? oldest : oldest + count - 1;
  DWORD read = 0;
  DWORD needed = 0;
  if (!ReadEventLogRecord(p.event_log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, last, p.event_log_buffer,
                          &read, &needed))
    return GetLastError() == ERROR_HANDLE_EOF;
  return true;
}

}  // namespace

DWORD OpenAgentEventLog() {
  Pipeline& p = State();
  std::string source;
  for (const WCHAR* c = p.description->event_source; *c != 0; ++c)
    source.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  p.event_log = OpenEventLogA(nullptr, source.c_str());
  return p.event_log == nullptr ? GetLastError() : 0;
}

BOOL ReadEventLogRecord(HANDLE log, DWORD read_flags, DWORD record_number, std::vector<BYTE>& buffer,
                        DWORD* bytes_read, DWORD* bytes_needed) {
  if (buffer.empty()) buffer.resize(4096);
  BOOL ok = ReadEventLogA(log, read_flags, record_number, buffer.data(), static_cast<DWORD>(buffer.size()),
                          bytes_read, bytes_needed);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(std::size_t{*bytes_needed} + 1);
    ok = ReadEventLogA(log, read_flags, record_number, buffer.data(), static_cast<DWORD>(buffer.size()),
                       bytes_read, bytes_needed);
  }
  return ok;
}

BOOL CreateTrapDrainedEvent() {
  Pipeline& p = State();
  if (p.drained == nullptr) p.drained = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (p.drained == nullptr) return FALSE;
  ResetEvent(p.drained);
  return TRUE;
}

BOOL InitTrapPipeline(const TrapPipelineDescription& pipeline, HANDLE trap_event, DWORD uptime_reference,
                      UINT timeout_seconds) {
  Pipeline& p = State();
  if (p.thread != nullptr) return TRUE;
  p.description = &pipeline;
  p.trap_event = trap_event;
  p.uptime_reference = uptime_reference;
  p.timeout_seconds = timeout_seconds;
  if (!CreateTrapDrainedEvent()) return FALSE;
  p.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Set when the agent's event log changes: the first wait ends early.
  p.change = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (p.drained == nullptr || p.change == nullptr || !ReadAgentEventLog(p)) {
    StopTrapPipeline();
    return FALSE;
  }
  p.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  p.finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (p.drained == nullptr || p.stop == nullptr || p.change == nullptr || p.started == nullptr ||
      p.finished == nullptr) {
    StopTrapPipeline();
    return FALSE;
  }
  p.thread = CreateThread(nullptr, 0, TrapPollThread, nullptr, 0, nullptr);
  if (p.thread == nullptr) {
    StopTrapPipeline();
    return FALSE;
  }
  // The thread's start-up takes the loader's lock; an unload must not find it there.
  WaitForSingleObject(p.started, INFINITE);
  return TRUE;
}

namespace {

void Stop(Pipeline& p) {
  if (p.stop != nullptr) SetEvent(p.stop);
  if (p.thread != nullptr) {
    // Once the thread has left the agent's code it may be unloaded. Its exit is waited for only a
    // while: while the library is being unloaded, the exit of a thread can wait for the unload.
    WaitForSingleObject(p.finished, INFINITE);
    WaitForSingleObject(p.thread, 2000);
    CloseHandle(p.thread);
    p.thread = nullptr;
  }
  FreeQueue(p);
  if (p.event_log != nullptr) CloseEventLog(p.event_log);  // ends the change watch
  p.event_log = nullptr;
  p.event_log_buffer.clear();
  for (HANDLE* handle : {&p.drained, &p.stop, &p.change, &p.started, &p.finished}) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
  }
  std::lock_guard lock(p.counts_mutex);
  p.passes = 0;
  p.last_counts = {};
}

Pipeline::~Pipeline() {
  Stop(*this);
}

}  // namespace

void StopTrapPipeline() {
  Stop(State());
  StopDialOut();
}

LONG FindKnownTrap(DWORD trap_number) {
  Pipeline& p = State();
  for (UINT i = 0; i < p.description->table_count; ++i) {
    if (p.description->table[i].trap_number == trap_number) {
      p.current_entry = i;
      return 0;
    }
  }
  return 1;
}

LONG PollTrapStore() {
  Pipeline& p = State();
  FreeQueue(p);
  TrapPassCounts counts;
  LONG result = 0;
  bool stopped = false;
  std::vector<std::u16string> decoded_names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTrapStoreKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    std::vector<WCHAR> name(kTrapValueNameRoom);
    std::vector<BYTE> data(kTrapDataRoom);
    for (DWORD index = 0;; ++index) {
      // A stop (the library's unload) ends the pass between two records.
      if (Stopped(p)) {
        stopped = true;
        break;
      }
      DWORD name_length = kTrapValueNameRoom;
      DWORD size = kTrapDataRoom;
      DWORD type = 0;
      std::fill(data.begin(), data.end(), BYTE{0});
      const LSTATUS status =
          RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &size);
      if (status == ERROR_NO_MORE_ITEMS) break;
      // A value too large for the buffer (or a name too long) is read as zeros: number 0, unknown.
      if (status == ERROR_MORE_DATA) {
        std::fill(data.begin(), data.end(), BYTE{0});
      } else if (status != ERROR_SUCCESS) {
        break;
      }
      DWORD trap_number = 0;
      std::memcpy(&trap_number, data.data() + kTrapRecordTrapNumber, sizeof(trap_number));
      if (FindKnownTrap(trap_number) != 0) {
        result = kTrapUnknown;
        ++counts.others;
      } else if (p.description->max_decoded != 0 && counts.decoded >= p.description->max_decoded) {
        ++counts.deferred;  // untouched: the next pass takes it
      } else {
        {
          std::lock_guard lock(p.queue_mutex);
          p.queue.push_back(TrapQueueEntry{});
        }
        result = p.description->decode(data.data(), static_cast<LONG>(kTrapDataRoom));
        if (result == 0) {
          ++counts.decoded;
          decoded_names.emplace_back(name.data(), name_length);
        } else {
          ++counts.refused;
          std::lock_guard lock(p.queue_mutex);
          FreeEntry(p.queue.back());
          p.queue.pop_back();
        }
      }
    }
    RegCloseKey(key);
  }
  if (stopped) {
    // Nothing handed over, nothing deleted: the records are offered again after the next start.
    FreeQueue(p);
    return result;
  }

  bool queued = false;
  {
    std::lock_guard lock(p.queue_mutex);
    queued = !p.queue.empty();
    // A drained event left set by a call on the empty queue must not end this hand-over.
    if (queued) {
      ResetEvent(p.drained);
      p.handed_over = true;
    }
  }
  if (queued) {
    if (p.description->dial_out != nullptr) DialOutOnTrap(*p.description->dial_out, p.stop);
    SetEvent(p.trap_event);
    if (WaitOrStop(p, p.drained, INFINITE)) DeleteRecords(decoded_names);
  }
  FreeQueue(p);
  std::lock_guard lock(p.counts_mutex);
  p.last_counts = counts;
  ++p.passes;
  return result;
}

LONG BuildTrapVarBinds(DWORD event_id, const AsnObjectIdentifier* index_oids, const TrapValueList* values) {
  Pipeline& p = State();
  const KnownTrapTable& entry = p.description->table[p.current_entry];
  TrapQueueEntry slot{};
  if (entry.varbind_count != 0) {
    if (values == nullptr || values->count < entry.varbind_count || values->values == nullptr) return 1;
    auto* list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind) * entry.varbind_count));
    if (list == nullptr) return 1;
    std::memset(list, 0, sizeof(SnmpVarBind) * entry.varbind_count);
    SnmpVarBindList working{list, entry.varbind_count};
    for (UINT i = 0; i < entry.varbind_count; ++i) {
      const AsnAny& value = values->values[i];
      bool ok = value.asnType == ASN_INTEGER || value.asnType == ASN_OCTETSTRING ||
                value.asnType == ASN_OBJECTIDENTIFIER;
      ok = ok && SnmpUtilOidCpy(&list[i].name, &entry.names[i]) == SNMPAPI_NOERROR;
      if (ok && event_id == 0 && i >= 2 && index_oids != nullptr && index_oids[0].idLength != 0)
        ok = SnmpUtilOidAppend(&list[i].name, &index_oids[0]) == SNMPAPI_NOERROR;
      ok = ok && SnmpUtilAsnAnyCpy(&list[i].value, &value) == SNMPAPI_NOERROR;
      if (!ok) {
        SnmpUtilVarBindListFree(&working);
        return 1;
      }
    }
    slot.varbinds = working;
  }
  slot.specific_trap = static_cast<AsnInteger32>(entry.trap_number);
  if (SnmpUtilOidCpy(&slot.enterprise, &entry.enterprise) != SNMPAPI_NOERROR) {
    SnmpUtilVarBindListFree(&slot.varbinds);
    return 1;
  }
  return QueueBuiltTrap(slot);
}

LONG QueueBuiltTrap(TrapQueueEntry& slot) {
  Pipeline& p = State();
  Forward(p, slot);
  std::lock_guard lock(p.queue_mutex);
  if (p.queue.empty()) {
    FreeEntry(slot);
    return 1;
  }
  FreeEntry(p.queue.back());
  p.queue.back() = slot;
  slot = TrapQueueEntry{};
  return 0;
}

BOOL SnmpTrapFromQueue(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                       AsnInteger32* specific_trap, AsnTimeticks* time_stamp, RFC1157VarBindList* varbinds) {
  Pipeline& p = State();
  TrapQueueEntry entry{};
  {
    std::lock_guard lock(p.queue_mutex);
    if (!p.handed_over || p.queue.empty()) {
      p.handed_over = false;
      if (p.drained != nullptr) SetEvent(p.drained);
      return FALSE;
    }
    entry = p.queue.back();
    p.queue.pop_back();
    if (p.enterprise_buffer.size() < entry.enterprise.idLength)
      p.enterprise_buffer.resize(entry.enterprise.idLength);
    std::copy_n(entry.enterprise.ids, entry.enterprise.idLength, p.enterprise_buffer.begin());
    if (enterprise != nullptr)
      *enterprise = AsnObjectIdentifier{entry.enterprise.idLength, p.enterprise_buffer.data()};
  }
  if (generic_trap != nullptr) *generic_trap = SNMP_GENERICTRAP_ENTERSPECIFIC;
  if (specific_trap != nullptr) *specific_trap = entry.specific_trap;
  // The 64-bit tick, so the stamp keeps counting (modulo 2^32) past the 32-bit tick's wrap.
  if (time_stamp != nullptr)
    *time_stamp = static_cast<AsnTimeticks>(static_cast<DWORD>(GetTickCount64() / 10) - p.uptime_reference);
  if (varbinds != nullptr) {
    *varbinds = entry.varbinds;
    entry.varbinds = RFC1157VarBindList{nullptr, 0};
  }
  FreeEntry(entry);
  return TRUE;
}

void UseTrapPipelineWithoutThread(const TrapPipelineDescription& pipeline) {
  State().description = &pipeline;
}

LONG DecodeOneRecord(const BYTE* record, LONG length, TrapQueueEntry* trap) {
  Pipeline& p = State();
  {
    std::lock_guard lock(p.queue_mutex);
    p.queue.push_back(TrapQueueEntry{});
  }
  const LONG result = p.description->decode(record, length);
  std::lock_guard lock(p.queue_mutex);
  if (result == 0 && trap != nullptr) {
    *trap = p.queue.back();
  } else {
    FreeEntry(p.queue.back());
  }
  p.queue.pop_back();
  return result;
}

void FreeTrapQueueEntry(TrapQueueEntry& entry) {
  FreeEntry(entry);
}

TrapPassCounts LastTrapPassCounts() {
  Pipeline& p = State();
  std::lock_guard lock(p.counts_mutex);
  return p.last_counts;
}

ULONG TrapPassesDone() {
  Pipeline& p = State();
  std::lock_guard lock(p.counts_mutex);
  return p.passes;
}

BOOL AgentTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap, AsnInteger32* specific_trap,
               AsnTimeticks* time_stamp, SnmpVarBindList* varbinds) {
  return SnmpTrapFromQueue(enterprise, generic_trap, specific_trap, time_stamp, varbinds);
}
