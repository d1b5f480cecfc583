/*
 * Builds an interface list and publishes it, then waits in a loop for either of two events or the
 * poll interval. After a wake it publishes the list again, rebuilds it when it has changed, or
 * retries a build that failed, and then sets a named done event. The interval is read from the
 * registry before each wait, so a new setting counts from the next round. Only a caller that
 * passes a stop event can end the loop.
 */
#include "fenwick/collection_thread.h"

#include <memory>
#include <new>

#include "fenwick/helpers.h"
#include "fenwick/if_list.h"
#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "fenwick/trap.h"
#include "fenwick/vendor_libraries.h"
#include "platform/base/object.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

// On success the caller owns the list in *list; on failure *list is null and the caller has
// nothing to free.
std::uint32_t InitializeDataCollection(CIFList** list, CTrap* conditions) {
  *list = nullptr;
  std::unique_ptr<CIFList> fresh(new (std::nothrow) CIFList());
  if (!fresh) {
    ReportText(u"InitializeDataCollection: NULL IFList");
    return kReportNoMemory;
  }
  const std::uint32_t result = fresh->Build(conditions);
  if (result != 0) return result;  // the list goes, and its tree with it
  *list = fresh.release();
  return 0;
}

// The default stands unless the value exists, fits four bytes and holds 10 to 3600 seconds. The
// bytes are read little-endian: 2C 01 00 00 is 300, so the result is 300000 ms.
std::uint32_t ReadPollInterval() {
  std::uint32_t wait = kDefaultPollMs;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPollIntervalKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return wait;
  BYTE value[4] = {};
  DWORD size = sizeof value;
  // Whatever its type: the first four bytes of a value that fits.
  if (RegQueryValueExW(key, u"PollInterval", nullptr, nullptr, value, &size) == ERROR_SUCCESS) {
    const std::uint32_t seconds =
        static_cast<std::uint32_t>(value[0]) | static_cast<std::uint32_t>(value[1]) << 8 |
        static_cast<std::uint32_t>(value[2]) << 16 | static_cast<std::uint32_t>(value[3]) << 24;
    if (seconds >= 10 && seconds <= 3600) wait = seconds * 1000;
  }
  RegCloseKey(key);
  return wait;
}

namespace {

// A named event goes with its last handle, so the signal reaches only a requester that already
// holds the event open.
void SignalDone() {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, kDoneEventName);
  if (done == nullptr) return;
  SetEvent(done);
  CloseHandle(done);
}

}  // namespace

void RunDataCollection(const DCSTRUCT& dc, HANDLE stop_event) {
  HANDLE scm_event = dc.scm_event;
  HANDLE init_event = dc.init_event;
  std::uint32_t first_pass_timeout = dc.first_pass_timeout;

  // Kept for the life of the thread (the process): never destroyed.
  CTrap* conditions = new (std::nothrow) CTrap();
  if (conditions == nullptr) {
    KpzNicMgmtReportError(kReportNoMemory, nullptr, ERROR_NOT_ENOUGH_MEMORY);
    KpzNicMgmtReportError(kReportTrapFailed, u"DataCollectionThread: failure to create CTrap",
                          ERROR_NOT_ENOUGH_MEMORY);
  }
  // With a stop event the function can return, so the conditions are freed then. Their owner is
  // declared before the list, which is thus destroyed first, while the conditions it was built
  // with still exist.
  std::unique_ptr<CTrap> conditions_owner(stop_event != nullptr ? conditions : nullptr);
  std::unique_ptr<CIFList> list;
  bool init_failed = true;
  std::int32_t retries = kBuildRetries;
  // After the sixth failed build in a row a request only gets its done event; the poll interval
  // still brings a build, so the collector comes back when the host lets it.
  bool gave_up = false;

  g_current_wait = first_pass_timeout;
  BeginVendorLibraryPass();
  {
    CIFList* built = nullptr;
    if (InitializeDataCollection(&built, conditions) == 0) {
      list.reset(built);
      init_failed = false;
      list->Publish();
    }
  }

  for (;;) {
    KpzNicMgmtReportError(kReportText, u"Collect poll Timeout", g_current_wait);
    g_current_wait = ReadPollInterval();
    // The stop event comes last and is left out of the count when null. If several are signalled
    // the lowest index wins, so a pending request is served before a stop.
    HANDLE handles[3] = {scm_event, init_event, stop_event};
    const DWORD count = stop_event != nullptr ? 3 : 2;
    const DWORD wait = WaitForMultipleObjects(count, handles, FALSE, g_current_wait);
    if (stop_event != nullptr && wait == WAIT_OBJECT_0 + 2) break;
    BeginVendorLibraryPass();

    if (wait == WAIT_OBJECT_0 || wait == WAIT_OBJECT_0 + 1 || wait == WAIT_TIMEOUT) {
      if (init_failed) {
        if (!gave_up || wait == WAIT_TIMEOUT) {
          CIFList* built = nullptr;
          if (InitializeDataCollection(&built, conditions) == 0) {
            list.reset(built);
            init_failed = false;
            gave_up = false;
            retries = kBuildRetries;
            list->Publish();
          } else if (retries > 0) {
            --retries;
          } else {
            ReportText(u"DataCollectionThread: init failed after retries.");
            gave_up = true;
          }
        }
      } else if (first_pass_timeout == 0xFFFFFFFFu) {
        // A frozen list: nothing to do.
      } else if (!list || list->HasChanged()) {
        ReportText(u"Detected change in interface table, reinitializing");
        // The old list goes before the new one is built. If that build fails, init_failed sends
        // later wakes to the retry branch, with the full count of retries.
        list.reset();
        if (conditions != nullptr) conditions->NewGeneration();
        CIFList* built = nullptr;
        if (InitializeDataCollection(&built, conditions) == 0) {
          list.reset(built);
          list->Publish();
          init_failed = false;
          retries = kBuildRetries;
        } else {
          init_failed = true;
        }
      } else {
        list->Publish();
        first_pass_timeout = dc.first_pass_timeout;
      }
    } else if (wait == WAIT_FAILED) {
      KpzNicMgmtReportError(kReportWaitFailed, nullptr, GetLastError());
    } else {
      ReportText(u"DataCollectionThread: default case");
    }
    // Reached after every wake but a stop, even when a build failed, so that a requester isn't
    // left waiting.
    SignalDone();
  }
}

DWORD DataCollectionThread(LPVOID parameter) {
  RunDataCollection(*static_cast<const DCSTRUCT*>(parameter), nullptr);
  return 0;
}
