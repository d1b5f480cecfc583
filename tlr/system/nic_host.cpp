/*
 * Runs the library's endless Win2KMain on a thread of its own and gives callers waits that end
 * when collection stops. StartNicHost makes the request event first and the thread second, so a
 * request can be latched while the library is still loading. Both handles are shared through
 * atomics: NicHostEnded polls the thread, and NicInitEvent hands out the one kept event.
 */
#include "tlr/system/nic_host.h"

#include <atomic>
#include <string>

#include "common/mib_store.h"
#include "platform/base/object.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "tlr/collect/scheduler.h"

namespace {

std::atomic<HANDLE> g_host_thread{nullptr};
// The request event, held for the life of the process: a request set before `fenwick` has opened the
// event stays latched instead of dying with the setter's handle.
std::atomic<HANDLE> g_init_event{nullptr};

using Win2KMainFunction = int (*)(int, char**);

}  // namespace

DWORD NicHostThread(LPVOID parameter) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kOlderServiceTree);
  const std::u16string nic_store = std::u16string(kMibStoreKey) + u"\\KPZNIC";
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, nic_store.c_str());
  HMODULE library = LoadLibraryW(kNicLibraryName);
  if (library == nullptr) return 0;
  auto win2k_main = winhost::ProcAs<Win2KMainFunction>(GetProcAddress(library, "Win2KMain"));
  if (win2k_main != nullptr) {
    char* argv[] = {nullptr};
    win2k_main(0, argv);  // never returns while the library runs
  }
  FreeLibrary(library);
  return 0;
}

HANDLE NicInitEvent() {
  HANDLE event = g_init_event.load();
  if (event != nullptr) return event;
  HANDLE created = CreateEventW(nullptr, FALSE, FALSE, kNicInitEventName);
  if (created == nullptr) return nullptr;
  // When two threads create the event at once, the loser's exchange loads the winner's handle into
  // `event`; it closes its own and returns that one.
  if (!g_init_event.compare_exchange_strong(event, created)) {
    CloseHandle(created);
    return event;
  }
  return created;
}

HANDLE StartNicHost() {
  NicInitEvent();
  HANDLE thread = CreateThread(nullptr, 0, NicHostThread, nullptr, 0, nullptr);
  g_host_thread.store(thread);
  return thread;
}

bool NicHostEnded() {
  HANDLE thread = g_host_thread.load();
  return thread != nullptr && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

void ForgetNicHostForTesting() {
  g_host_thread.store(nullptr);
  if (HANDLE event = g_init_event.exchange(nullptr)) CloseHandle(event);
}

bool NicWait(DWORD milliseconds) {
  HANDLE stop = DataCollectionStopEvent();
  if (stop == nullptr) {
    Sleep(milliseconds);
    return true;
  }
  // Only a timeout means the full time passed; a set stop event, and a failed wait too, give
  // false.
  return WaitForSingleObject(stop, milliseconds) == WAIT_TIMEOUT;
}
