/*
 * Notices interface changes in two independent ways and makes the MIB-2 and KPZNIC collectors due.
 * In the first, an IP Helper callback signals an event; a worker thread makes the collectors due,
 * lets the burst settle and compares a fresh table with the stored status map, reporting links
 * that went up or down. In the second, a detached thread polls the raw table and compares it with
 * its own previous list, without sending traps. Both reach the collectors through g_actions, which
 * tests can replace.
 */
#include "tlr/netmon/network_monitor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/base/clock.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/collect/scheduler.h"
#include "tlr/netmon/interface_tables.h"
#include "tlr/netmon/link_trap.h"
#include "tlr/service/escaped_exception.h"
#include "tlr/service/parameters.h"

namespace {

constexpr WORD kNicLinkUp = 128;
constexpr WORD kNicLinkDown = 0;

void MakeDueNow(std::u16string_view collector) {
  SetCollectionInterval(collector, 0);
}

const NetworkMonitorActions kServiceActions{MakeDueNow, BlackboxLogNicLink};
std::atomic<const NetworkMonitorActions*> g_actions{&kServiceActions};

void MakeCollectorsDue() {
  // Loaded once, so both calls use the same set of actions even if a test swaps the pointer in
  // between.
  const NetworkMonitorActions* actions = g_actions.load();
  actions->make_due(u"MIB-2");
  actions->make_due(u"KPZNIC");
}

// The description of a row: the first dwDescrLen bytes of bDescr, at most 255.
std::string Description(const MIB_IFROW& row) {
  // A NUL before that length ends the text earlier: a length of 20 with a NUL at offset 12 gives
  // 12 characters.
  const std::size_t length = std::min<std::size_t>({row.dwDescrLen, sizeof row.bDescr - 1});
  const char* text = reinterpret_cast<const char*>(row.bDescr);
  return std::string(text, strnlen(text, length));
}

// ---- The watcher ----

struct Watcher {
  std::mutex mutex;                     // guards the status map and the handles below
  std::map<DWORD, DWORD> status;        // interface index -> mapped operational status
  std::uint64_t last_notification = 0;  // FILETIME of the last change acted on
  HANDLE notification = nullptr;
  HANDLE changed = nullptr;  // auto-reset: a change was notified
  HANDLE stop = nullptr;     // manual-reset: the worker ends
  std::thread worker;
};

Watcher& TheWatcher() {
  // Never deleted, so a thread still running while the process exits does not meet a destroyed
  // mutex or map.
  static auto* watcher = new Watcher();
  return *watcher;
}

void OnInterfaceChange(PVOID, PMIB_IPINTERFACE_ROW row, MIB_NOTIFICATION_TYPE) {
  if (row == nullptr) return;
  Watcher& w = TheWatcher();
  // NetworkMonitorStop closes the event under this mutex, so the handle can't be closed between
  // the test and SetEvent. The callback does no more than signal; the slow work belongs to the
  // worker.
  std::lock_guard lock(w.mutex);
  if (w.changed != nullptr) SetEvent(w.changed);
}

void WorkerLoop(HANDLE changed, HANDLE stop) {
  // Stop comes first because the wait reports the lowest signalled index, so it wins when both
  // events are set. Any result other than the change event, a failed wait included, ends the loop.
  const HANDLE handles[] = {stop, changed};
  for (;;) {
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    RunGuarded(u"Network Monitor", "make due", [] { MakeCollectorsDue(); });
    // Let the burst settle; the changes that arrive meanwhile are served by this reaction.
    if (WaitForSingleObject(stop, kNetworkChangeSettleMs) != WAIT_TIMEOUT) return;
    // The reset comes before the table is read. A change during the comparison sets the event
    // again and gets a round of its own; resetting afterwards would lose it.
    ResetEvent(changed);
    {
      Watcher& w = TheWatcher();
      std::lock_guard lock(w.mutex);
      w.last_notification = winhost::clock::NowFileTime();
    }
    // The comparison raises traps and health-log records: what they let escape ends neither the
    // worker nor the process.
    RunGuarded(u"Network Monitor", "compare", [] { NetworkMonitorCompare(); });
  }
}

}  // namespace

// Replaces the status map with the current table and reports the differences. False means the
// table could not be read, and the map is then unchanged. The table is read before the mutex is
// taken, so callbacks don't wait for the system call.
bool NetworkMonitorCompare() {
  IpHelperPtr<MIB_IFTABLE> table = GetInterfaceTable();
  if (!table) return false;
  struct Change {
    DWORD index;
    DWORD admin;
    DWORD status;
    std::string description;
  };
  std::vector<Change> changes;
  {
    Watcher& w = TheWatcher();
    std::lock_guard lock(w.mutex);
    std::map<DWORD, DWORD> seen;
    for (DWORD n = 0; n < table->dwNumEntries; ++n) {
      const MIB_IFROW& row = table->table[n];
      auto it = w.status.find(row.dwIndex);
      // InterfaceStatus yields 1, 2, 3, 4 or 6, so 0 marks an interface not seen before and always
      // counts as a change. One that appears already up is reported as link up.
      const DWORD before = it != w.status.end() ? it->second : 0;
      seen[row.dwIndex] = row.dwOperStatus;
      if (before != row.dwOperStatus)
        changes.push_back({row.dwIndex, row.dwAdminStatus, row.dwOperStatus, Description(row)});
    }
    w.status = std::move(seen);  // interfaces that left the table are forgotten
  }
  // Reported outside the lock: the trap and health-log calls queue and may wait.
  const NetworkMonitorActions* actions = g_actions.load();
  // Only 1 and 2 are reported; other states just update the map. An interface going from 1 to 6 is
  // silent, and its return to 1 sends a linkUp.
  for (const Change& c : changes) {
    if (c.status == 1) {
      SendLinkTrap(true, c.index, c.admin, c.status);
      actions->nic_link(c.index, kNicLinkUp, c.description.c_str());
    } else if (c.status == 2) {
      SendLinkTrap(false, c.index, c.admin, c.status);
      actions->nic_link(c.index, kNicLinkDown, c.description.c_str());
    }
  }
  return true;
}

std::vector<std::pair<DWORD, DWORD>> NetworkMonitorStatusMap() {
  Watcher& w = TheWatcher();
  std::lock_guard lock(w.mutex);
  return {w.status.begin(), w.status.end()};
}

// Returns 1 when watching or when the watcher is switched off by parameter, and 0 when a step
// fails, with the earlier steps undone. The worker member is used without the mutex, so starts and
// stops must not overlap.
int NetworkMonitorStart() {
  Watcher& w = TheWatcher();
  {
    std::lock_guard lock(w.mutex);
    w.last_notification = winhost::clock::NowFileTime();
  }
  if (g_Parameters.EnableNetworkWatcher == 0) return 1;
  NetworkMonitorStop();  // a second start begins afresh
  IpHelperPtr<MIB_IFTABLE> table = GetInterfaceTable();
  if (!table) return 0;
  HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (changed == nullptr || stop == nullptr) {
    if (changed != nullptr) CloseHandle(changed);
    if (stop != nullptr) CloseHandle(stop);
    return 0;
  }
  {
    // The map is filled before the worker exists, so its first comparison reports only what
    // differs from this table, not every interface.
    std::lock_guard lock(w.mutex);
    w.status.clear();
    for (DWORD n = 0; n < table->dwNumEntries; ++n)
      w.status[table->table[n].dwIndex] = table->table[n].dwOperStatus;
    w.changed = changed;
    w.stop = stop;
  }
  try {
    // The worker gets the handles by value and need not lock to wait on them; they must stay open
    // until it is joined.
    w.worker = std::thread(WorkerLoop, changed, stop);
  } catch (const std::system_error&) {
    NetworkMonitorStop();
    return 0;
  }
  HANDLE notification = nullptr;
  // Registered last, so the event and the worker are ready for the first callback. On failure
  // NetworkMonitorStop ends the worker and closes the events.
  if (NotifyIpInterfaceChange(AF_INET, OnInterfaceChange, nullptr, FALSE, &notification) != NO_ERROR) {
    NetworkMonitorStop();
    return 0;
  }
  std::lock_guard lock(w.mutex);
  w.notification = notification;
  return 1;
}

// Takes the watcher down in the reverse order of the start: callback, worker, handles. Each step
// tolerates what was never set up, so it also serves a half-finished start and a repeated stop.
void NetworkMonitorStop() {
  Watcher& w = TheWatcher();
  HANDLE notification;
  {
    std::lock_guard lock(w.mutex);
    // The handle is taken out under the lock but cancelled outside it. The cancel waits for
    // running callbacks, and these need the same mutex, so holding it would deadlock.
    notification = w.notification;
    w.notification = nullptr;
  }
  // No callback runs once the cancel returns.
  if (notification != nullptr) CancelMibChangeNotify2(notification);
  HANDLE stop;
  {
    std::lock_guard lock(w.mutex);
    stop = w.stop;
  }
  if (stop != nullptr) SetEvent(stop);
  // Joined without the lock, as the worker takes it while comparing. The events are closed only
  // afterwards because the worker waits on them.
  if (w.worker.joinable()) w.worker.join();
  std::lock_guard lock(w.mutex);
  if (w.changed != nullptr) CloseHandle(w.changed);
  if (w.stop != nullptr) CloseHandle(w.stop);
  w.changed = nullptr;
  w.stop = nullptr;
  w.status.clear();
}

void SetNetworkMonitorActionsForTesting(const NetworkMonitorActions* actions) {
  g_actions.store(actions != nullptr ? actions : &kServiceActions);
}

// ---- The polling thread ----

namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::u16string LowerName(const WCHAR* name, std::size_t room) {
  std::u16string text;
  // The bound covers a name that fills its array without a terminator. Only ASCII letters are
  // folded; other characters are compared as they are.
  for (std::size_t n = 0; n < room && name[n] != 0; ++n)
    text += name[n] < 128 ? static_cast<WCHAR>(std::tolower(name[n])) : name[n];
  return text;
}

}  // namespace

// Rows are compared by position, so a changed order can count as a difference. Traffic counters
// are left out, or nearly every poll would find a change.
bool InterfaceListsDiffer(const std::vector<MIB_IFROW>& previous, const std::vector<MIB_IFROW>& current) {
  if (previous.size() != current.size()) return true;
  for (std::size_t n = 0; n < current.size(); ++n) {
    const MIB_IFROW& a = previous[n];
    const MIB_IFROW& b = current[n];
    const std::string description = Lower(Description(b));
    // The current row's description decides: a tunneling interface is skipped whatever else
    // changed in it, though adding or removing one still changes the size.
    if (description.find("tunneling") != std::string::npos) continue;
    // Capped at the array's size, so memcmp stays inside it whatever length the row reports.
    const std::size_t address_length = std::min<std::size_t>(b.dwPhysAddrLen, MAXLEN_PHYSADDR);
    const bool same =
        Lower(Description(a)) == description &&
        LowerName(a.wszName, MAX_INTERFACE_NAME_LEN) == LowerName(b.wszName, MAX_INTERFACE_NAME_LEN) &&
        std::memcmp(a.bPhysAddr, b.bPhysAddr, address_length) == 0 && a.dwAdminStatus == b.dwAdminStatus &&
        a.dwOperStatus == b.dwOperStatus;
    if (!same) return true;
  }
  return false;
}

void InterfacePollPass(std::vector<MIB_IFROW>* previous) {
  IpHelperPtr<MIB_IFTABLE> table = GetRawInterfaceTable();
  if (!table) return;  // nothing to compare with; the previous list stays
  std::vector<MIB_IFROW> current(table->table, table->table + table->dwNumEntries);
  // The new list is stored only after the collectors were made due, so if that throws, the next
  // pass finds the same difference again.
  if (InterfaceListsDiffer(*previous, current)) MakeCollectorsDue();
  *previous = std::move(current);
}

// True means the thread was started. It is detached and loops without a stop signal, so it runs
// until the process ends.
bool InterfacePollThreadStart() {
  try {
    std::thread([] {
      std::vector<MIB_IFROW> previous;  // empty: the first pass always finds a change
      for (;;) {
        // Guarded per pass, so an exception costs one poll and not the thread.
        RunGuarded(u"Interface Polling", "poll", [&] { InterfacePollPass(&previous); });
        Sleep(kInterfacePollMs);
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}
