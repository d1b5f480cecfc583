// fenwick_host: a process that hosts the network adapter collector as the service does. It loads
// "fenwick.dll" by name, calls Win2KMain(0, {nullptr}) on a thread of its own and stays until it is
// ended by SIGTERM or SIGINT (exit 0).
//
// Lines on stdout: "fenwick_host: running" once Win2KMain was called; "fenwick_host: Win2KMain
// returned N" when it returned (exit 3); a library or export that is missing exits 2.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/base/object.h"
#include "platform/loader/loader.h"
#include "platform/thread/thread.h"

namespace {

using Win2KMainFunction = int (*)(int, char**);

Win2KMainFunction g_win2k_main = nullptr;

DWORD CallWin2KMain(LPVOID) {
  char* argv[] = {nullptr};
  const int result = g_win2k_main(0, argv);
  std::printf("fenwick_host: Win2KMain returned %d\n", result);
  std::fflush(stdout);
  std::_Exit(3);
}

}  // namespace

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked in every thread (they inherit the mask); the main thread takes them with sigwait.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  HMODULE library = LoadLibraryW(u"fenwick.dll");
  if (library == nullptr) {
    std::fprintf(stderr, "fenwick_host: fenwick.dll could not be loaded (error %u)\n", GetLastError());
    return 2;
  }
  g_win2k_main = winhost::ProcAs<Win2KMainFunction>(GetProcAddress(library, "Win2KMain"));
  if (g_win2k_main == nullptr) {
    std::fprintf(stderr, "fenwick_host: fenwick.dll has no Win2KMain\n");
    return 2;
  }
  HANDLE thread = CreateThread(nullptr, 0, CallWin2KMain, nullptr, 0, nullptr);
  if (thread == nullptr) return 2;
  CloseHandle(thread);
  std::printf("fenwick_host: running\n");
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  // The collector's thread never ends: leave without running static destructors under it.
  std::fflush(stdout);
  std::_Exit(0);
}
