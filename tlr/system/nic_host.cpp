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

HANDLE StartNicHost() {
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
}

bool NicWait(DWORD milliseconds) {
  HANDLE stop = DataCollectionStopEvent();
  if (stop == nullptr) {
    Sleep(milliseconds);
    return true;
  }
  return WaitForSingleObject(stop, milliseconds) == WAIT_TIMEOUT;
}
