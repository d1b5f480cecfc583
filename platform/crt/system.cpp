// _wsystem and system (crt.h): the command interpreter as a child process.
#include <cerrno>
#include <string>

#include "platform/base/text.h"
#include "platform/crt/crt.h"
#include "platform/process/create_process.h"
#include "platform/sync/sync.h"

namespace crt {

// A null command asks whether there is an interpreter and is answered with 1 without starting one.
int _wsystem(const WCHAR* command) {
  if (command == nullptr) return 1;
  // A mutable string, because CreateProcessW takes its command line as writable text.
  std::u16string line = u"cmd.exe /c " + std::u16string(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    errno = ENOENT;
    return -1;
  }
  // The exit code is final only once the process has ended, so the wait comes first and the
  // handles are closed last.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}

int system(const char* command) {
  if (command == nullptr) return _wsystem(nullptr);
  const std::u16string wide = winhost::Utf8ToWide(command);
  return _wsystem(wide.c_str());
}

}  // namespace crt
