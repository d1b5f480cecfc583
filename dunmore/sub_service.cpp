/*
 * Runs the worker that collects the host's data, and the calls that steer it. A start reads the
 * Timeout, makes a first collection on the caller's thread, then creates two events and the worker
 * and shakes hands with it. Later commands take the same handshake, one caller at a time under the
 * block's lock, while the worker applies them between waits and collects when a wait runs out.
 * SETs and user traps do not pass through the worker; they are carried out on the caller's thread
 * under the host mutex.
 */
#include "dunmore/sub_service.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "dunmore/client_table.h"
#include "dunmore/host_data.h"
#include "dunmore/host_event.h"
#include "dunmore/host_identity.h"
#include "dunmore/host_mutex.h"
#include "dunmore/store_keys.h"
#include "platform/base/time.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace dunmore {
namespace {

// The process's control block. Callers of the exports hand commands to the worker only through the two
// auto-reset events: the caller stores the word and its number before it signals, the worker stores the
// result and the number it answers before it replies.
struct HostAgentBlock {
  std::mutex calls;  // one start, handshake or stop of this process at a time
  HANDLE command_event = nullptr;
  HANDLE reply_event = nullptr;
  HANDLE thread = nullptr;
  std::atomic<DWORD> command{0};
  std::atomic<DWORD> command_number{0};
  std::atomic<DWORD> result{0};
  std::atomic<DWORD> reply_number{0};
  // Grows by one with each handshake under `calls`; the worker echoes the number, which tells its
  // replies apart.
  DWORD last_number = 0;
  // In milliseconds, as the waits take it; it becomes the worker's period once a wait has run out.
  DWORD timeout = 0;
  HostDataArea data;
  // The counters are atomic because HostAgentWorkerCounts reads them without the lock.
  std::atomic<unsigned> waits{0};
  std::atomic<unsigned> passes{0};
  std::atomic<unsigned> cpu_samples{0};
};

HostAgentBlock& Block() {
  static HostAgentBlock block;
  return block;
}

std::mutex g_debug_mutex;
// Empty until the setting has been read; after that a changed registry value has no effect until
// ResetSubServiceForTesting empties it.
std::optional<bool> g_debug;

// The "Debug" gate: read once per process; absent or unreadable counts as off.
bool DebugEnabled() {
  std::lock_guard lock(g_debug_mutex);
  if (!g_debug) {
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    OpenKey key;
    // The tests run left to right, so the type and value are looked at only after a successful
    // read.
    g_debug = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDebugKey, 0, KEY_READ, key.Out()) == ERROR_SUCCESS &&
              RegQueryValueExW(key.Get(), u"Debug", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                  ERROR_SUCCESS &&
              type == REG_DWORD && value != 0;
  }
  return *g_debug;
}

void ReportGated(DWORD code, const std::string& text, DWORD detail) {
  if (DebugEnabled()) ReportHostEvent(code, text, detail);
}

void FreeLists(HostDataArea& data) {
  data.cpu_usage.clear();
  data.file_systems.clear();
  data.programs.clear();
}

// The worker's reaction to a command word; `wait` is its next wait, `period` the collection period.
void ApplyCommand(DWORD command, DWORD period, DWORD& wait) {
  switch (command) {
    // Leaves `wait` alone: a new worker waits without limit and collects nothing until a collect
    // command sets a period.
    case kCommandStart:
      host_data::SetAgentState(host_data::kIdle);
      break;
    case kCommandCollect:
      host_data::SetAgentState(host_data::kCollecting);
      wait = period;
      break;
    case kCommandPause:
      host_data::SetAgentState(host_data::kIdle);
      wait = INFINITE;
      // Closing this predefined key lets go of the performance data providers that queries have
      // loaded into the process.
      RegCloseKey(HKEY_PERFORMANCE_DATA);
      break;
    case kCommandStop:
      // The state ends the worker's loop, but the loop tests it only after the reply at its end,
      // so the stop is still answered.
      host_data::SetAgentState(host_data::kStopping);
      wait = 0;
      break;
    default:  // ping, or a word a caller cleared after giving up
      break;
  }
}

// The worker. Until the first time its wait runs out it uses 120 s as the period; from then on the
// agent's Timeout. While collecting with a period above 60 s it wakes every 60 s to sample CPU usage;
// every command restarts the count to the next pass.
DWORD HostAgentThread(LPVOID parameter) {
  HostAgentBlock& block = *static_cast<HostAgentBlock*>(parameter);
  // A start after a stop of this host finds the state still stopping.
  if (host_data::AgentState() == host_data::kStopping) host_data::SetAgentState(host_data::kNotStarted);
  const std::u16string mutex_name = HostMutexName();
  // Created without taking ownership; the open handle keeps the named mutex in existence while the
  // worker runs.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  DWORD period = kFirstPeriodMs;
  DWORD wait = INFINITE;
  DWORD slice_start = 0;
  bool restart = true;
  bool first_timeout = false;
  while (host_data::AgentState() != host_data::kStopping) {
    const bool sliced =
        host_data::AgentState() == host_data::kCollecting && wait != INFINITE && wait > kCpuSliceMs;
    const DWORD slice = sliced ? kCpuSliceMs : wait;
    // The start is noted once per count, not per slice. If each slice set it anew, the elapsed
    // time would not reach a long period and no further pass would come.
    if (slice != wait && restart) {
      restart = false;
      slice_start = GetTickCount();
    }
    ++block.waits;
    const DWORD waited = WaitForSingleObject(block.command_event, slice);
    const bool signalled = waited == WAIT_OBJECT_0;
    DWORD number = 0;
    if (signalled) {
      number = block.command_number.load();
      // Each command is answered with 0, an unknown word included, so a nonzero handshake result
      // comes from a failed signal or wait on the caller's side.
      block.result = 0;
      ApplyCommand(block.command.load(), period, wait);
      restart = true;
    } else if (waited == WAIT_TIMEOUT) {
      // The first wait to run out leads to a full pass even when it was only a slice of the first
      // period; the Timeout counts from here on.
      if (!first_timeout) {
        restart = true;
        first_timeout = true;
        period = wait = block.timeout;
      } else if (slice != wait && GetTickCount() - slice_start < wait) {
        if (SampleCpuUsage(block.data.cpu_usage)) {
          WriteCpuUsage(block.data.cpu_usage);
          ++block.cpu_samples;
        }
        // Skips the pass and leaves `restart` false, so the count goes on from the same start.
        continue;
      } else {
        restart = true;
      }
    } else {
      // The event is gone: nothing can reach the worker any more.
      ReportHostEvent(kEventWaitFailed, "The worker's wait failed", GetLastError());
      break;
    }
    // A command does not cause a pass by itself: collect only starts the count. A failed pass does
    // not end the worker either, since the result is not used.
    if (host_data::AgentState() == host_data::kCollecting && !signalled) {
      CollectHostData(block.data, false, first_timeout);
      ++block.passes;
    }
    if (signalled) {
      // Stored before the signal, so that the woken caller finds its own number.
      block.reply_number = number;
      SetEvent(block.reply_event);
    }
  }
  if (mutex != nullptr) CloseHandle(mutex);
  return 0;
}

// The caller must hold `calls`, which guards last_number and keeps a second command from
// overwriting the word. Without events, as before a start, it returns kEventSignalFailed at once.
DWORD HandshakeLocked(HostAgentBlock& block, DWORD command) {
  const DWORD number = ++block.last_number;
  if (block.command_event == nullptr || block.reply_event == nullptr) return kEventSignalFailed;
  // Drops the signal of a late reply to an earlier command that was given up.
  ResetEvent(block.reply_event);
  block.command = command;
  block.command_number = number;
  if (!SetEvent(block.command_event)) {
    block.command = 0;
    return kEventSignalFailed;
  }
  // One deadline for the whole loop, so late replies to older commands do not lengthen the wait.
  const ULONGLONG deadline = GetTickCount64() + kHandshakeWaitMs;
  DWORD outcome = WAIT_TIMEOUT;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD waited = WaitForSingleObject(block.reply_event, left);
    if (waited != WAIT_OBJECT_0) {
      outcome = waited;
      break;
    }
    // If command 7 was given up and its reply arrives while 8 is awaited, 7 does not match and the
    // wait goes on for the time left.
    if (block.reply_number.load() == number) {
      outcome = block.result.load();
      block.command = 0;
      return outcome;
    }
    // An older command's late reply: not ours.
  }
  // A worker that reads the word only after this finds no command in it, so a command given up
  // here is not carried out late.
  block.command = 0;
  ReportGated(kEventNoReply, "The host agent's worker did not reply", command);
  return outcome;
}

// Setting the handles to null matters as much as closing them: a later handshake then returns
// early, and a stop sees that there is no worker.
void CloseWorkerHandles(HostAgentBlock& block) {
  for (HANDLE* handle : {&block.command_event, &block.reply_event, &block.thread}) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
  }
}

// Stop under the block's lock: the stop command, then the worker's end awaited. A worker busy with a
// pass takes no command until it ends; the stop is sent again until one is taken (a command word left
// unanswered is cleared), within kStopPassWaitMs unless `wait_for_good`.
DWORD StopLocked(HostAgentBlock& block, bool wait_for_good) {
  DWORD result = HandshakeLocked(block, kCommandStop);
  if (block.thread == nullptr) return result;
  const ULONGLONG deadline = wait_for_good ? ~0ull : GetTickCount64() + kStopPassWaitMs;
  // Once the stop is taken, the worker's end is awaited in steps of kHandshakeWaitMs; otherwise
  // the thread is only polled, because the handshake has already used up its wait. For a stop that
  // waits for good the deadline is the largest value and is not reached.
  while (WaitForSingleObject(block.thread, result == 0 ? kHandshakeWaitMs : 0) == WAIT_TIMEOUT) {
    if (GetTickCount64() >= deadline) {
      ReportHostEvent(kEventStopFailed, "The host agent's worker did not end", result);
      // The handles and lists stay as they are, because the worker may still be using them; a
      // later stop can try again.
      return kEventStopFailed;
    }
    if (result != 0) result = HandshakeLocked(block, kCommandStop);
  }
  CloseWorkerHandles(block);
  FreeLists(block.data);
  // Can be nonzero although the worker has ended, for instance when it left its loop on a failed
  // wait and took no stop.
  return result;
}

// The text of an octet-string value: its bytes up to its length or its first NUL.
std::string OctetText(const AsnAny& value) {
  const BYTE* bytes = value.asnValue.string.stream;
  // A null stream counts as empty whatever length it carries. The bytes 'a', 'b', 0, 'c' give
  // "ab".
  const std::size_t length = bytes == nullptr ? 0 : value.asnValue.string.length;
  std::size_t end = 0;
  while (end < length && bytes[end] != 0)
    ++end;
  return std::string(reinterpret_cast<const char*>(bytes), end);
}

DWORD SetServerRole(const char* name, const std::string& text, std::size_t limit) {
  OpenKey key;
  const LSTATUS opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (opened != ERROR_SUCCESS) {
    ReportHostEvent(kEventAgentKeyFailed, "The agent key could not be opened", static_cast<DWORD>(opened));
    return kSetRefused;
  }
  const std::string value = text.substr(0, limit);
  // The size includes the terminating NUL, as REG_SZ expects: "web" is written as 4 bytes.
  const LSTATUS written =
      RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
  return written == ERROR_SUCCESS ? kSetDone : kSetRefused;
}

DWORD CarryOutSet(DWORD item, const AsnAny* value) {
  // Refused before the item is looked at, so every item takes an octet string only.
  if (value == nullptr || value->asnType != ASN_OCTETSTRING) return kSetRefused;
  const std::string text = OctetText(*value);
  switch (item) {
    case kItemUserTrap:
      host_data::SetUserTrapText(text);
      return WriteUserTrapData(host_data::UserTrapTextBytes()) == 0 ? kSetDone : kSetRefused;
    case kItemRemoveClient:
      host_data::SetClientName(text);
      return RemoveHostClient(host_data::ClientName()) == 0 ? kSetDone : kSetRefused;
    case kItemServerRole:
      return SetServerRole("ServerRole", text, kServerRoleChars);
    case kItemServerRoleDetail:
      return SetServerRole("ServerRoleDetail", text, kServerRoleDetailChars);
    default:
      return kSetRefused;
  }
}

}  // namespace

// For a start, `argument` points to the service's key handle and a null one passes a null key on.
// An unknown command returns 0 without reaching the worker.
DWORD SubServiceControl(WORD command, void* argument) {
  switch (command) {
    case kCommandStart:
      return StartHostAgent(argument == nullptr ? nullptr : *static_cast<HKEY*>(argument));
    case kCommandCollect:
    case kCommandPause:
    case kCommandPing:
      return CommandHandshake(command);
    case kCommandStop:
      return StopHostAgent();
    default:
      return 0;
  }
}

DWORD StartHostAgent(HKEY service_key) {
  HostAgentBlock& block = Block();
  std::lock_guard lock(block.calls);
  OpenKey agent;
  if (LSTATUS status = RegOpenKeyExW(service_key, kAgentSubKey, 0, KEY_READ, agent.Out());
      status != ERROR_SUCCESS) {
    ReportHostEvent(kEventComponentOpenFailed, "The agent's settings key could not be opened",
                    static_cast<DWORD>(status));
    return static_cast<DWORD>(status);
  }
  DWORD timeout = 0;
  DWORD type = 0;
  DWORD size = sizeof timeout;
  if (LSTATUS status = RegQueryValueExW(agent.Get(), kTimeoutValue, nullptr, &type,
                                        reinterpret_cast<BYTE*>(&timeout), &size);
      status != ERROR_SUCCESS) {
    ReportHostEvent(kEventTimeoutReadFailed, "Timeout could not be read", static_cast<DWORD>(status));
    return static_cast<DWORD>(status);
  }
  if (type != REG_DWORD || size != sizeof timeout) {
    ReportHostEvent(kEventTimeoutType, "Timeout is not a REG_DWORD", type);
    return kEventTimeoutType;
  }
  agent.Close();
  block.timeout = timeout;
  // Set before the worker is created, so that it starts with these values and the counts cover
  // this start only.
  block.waits = 0;
  block.passes = 0;
  block.cpu_samples = 0;
  ResetHostData(block.data, timeout);
  if (DWORD error = PrepareHostData(block.data); error != 0) {
    FreeLists(block.data);
    return error;
  }
  // Runs before any event or worker exists, so a failure needs only the lists freed.
  if (DWORD error = CollectHostData(block.data, true, false); error != 0) {
    FreeLists(block.data);
    return error;
  }
  // Auto-reset and not signalled at first: each signal releases one wait and is then used up.
  block.command_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  block.reply_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (block.command_event == nullptr || block.reply_event == nullptr) {
    ReportHostEvent(kEventCreateEventFailed, "An event could not be created", GetLastError());
    CloseWorkerHandles(block);
    return kEventCreateEventFailed;
  }
  block.thread = CreateThread(nullptr, 0, HostAgentThread, &block, 0, nullptr);
  if (block.thread == nullptr) {
    ReportHostEvent(kEventThreadFailed, "The worker could not be started", GetLastError());
    CloseWorkerHandles(block);
    return kEventThreadFailed;
  }
  // Returns once the worker has reached its loop and gone idle. When that fails the worker is
  // stopped again, and the caller gets the handshake's error rather than the stop's.
  const DWORD result = HandshakeLocked(block, kCommandStart);
  if (result != 0) StopLocked(block, false);
  return result;
}

DWORD CommandHandshake(DWORD command) {
  HostAgentBlock& block = Block();
  std::lock_guard lock(block.calls);
  // The lock is not recursive, so code that already holds it must call HandshakeLocked directly.
  return HandshakeLocked(block, command);
}

DWORD StopHostAgent() {
  HostAgentBlock& block = Block();
  std::lock_guard lock(block.calls);
  return StopLocked(block, false);
}

void DetachHostAgent() {
  HostAgentBlock& block = Block();
  std::lock_guard lock(block.calls);
  // Unlike StopHostAgent, it waits without limit for the pass in progress, and sends nothing when
  // there is no worker.
  if (block.thread != nullptr) StopLocked(block, true);
}

DWORD SubServiceSetData(DWORD item, ULONGLONG /*reserved*/, const AsnAny* value) {
  HostMutexHold hold;
  DWORD result = kSetDone;
  // The state is tested first, so a SET outside collection is answered without waiting for the
  // mutex; one that cannot get the mutex within kHandshakeWaitMs is refused.
  if (host_data::AgentState() != host_data::kCollecting || !hold.Opened())
    result = kSetNotCollecting;
  else if (!hold.Acquire(kHandshakeWaitMs))
    result = kSetRefused;
  else
    result = CarryOutSet(item, value);
  if (result == kSetRefused) ReportGated(kEventSetRefused, "A SET was refused or failed", item);
  if (result == kSetNotCollecting)
    ReportGated(kEventSetNotCollecting, "A SET arrived while the agent was not collecting", item);
  return result;
}

DWORD SendUserTrap(const char* text) {
  HostMutexHold hold;
  if (!hold.Opened() || !hold.Acquire(kUserTrapWaitMs)) return hold.Error();
  // Reads at most kUserTrapDataSize characters, so text filling that size needs no NUL; null is
  // sent as empty text. Whether the agent is collecting plays no part here.
  const std::size_t length = text == nullptr ? 0 : strnlen(text, kUserTrapDataSize);
  return WriteUserTrapData(std::string_view(text == nullptr ? "" : text, length));
}

HostDataArea& HostAgentDataForTesting() {
  return Block().data;
}

bool HostAgentWorkerRunning() {
  HostAgentBlock& block = Block();
  std::lock_guard lock(block.calls);
  // The handle alone is not enough: it stays open after the worker has left its loop until a stop
  // closes it, so a zero wait tells whether the thread still runs.
  return block.thread != nullptr && WaitForSingleObject(block.thread, 0) == WAIT_TIMEOUT;
}

WorkerCounts HostAgentWorkerCounts() {
  HostAgentBlock& block = Block();
  // Takes no lock, so it also answers during a long stop; the three values are read one after
  // another and may belong to different moments.
  return {block.waits.load(), block.passes.load(), block.cpu_samples.load()};
}

// Empties the cached Debug setting only; the control block and a running worker are left
// untouched.
void ResetSubServiceForTesting() {
  std::lock_guard lock(g_debug_mutex);
  g_debug.reset();
}

}  // namespace dunmore
