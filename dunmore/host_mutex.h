// TornelHostMutex: serialises the SET handler, the user-trap export and the pass's client-table scan
// across every process that loads the library. The worker creates it (with the default security: the
// creating user alone); the others open it by the same name, "Global\" prefixed on terminal servers.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace dunmore {

inline constexpr char kHostMutexBaseName[] = "TornelHostMutex";

// True when the extended version information reports the terminal-server suite.
bool IsTerminalServer();
// "TornelHostMutex", or "Global\TornelHostMutex" on a terminal server.
std::u16string HostMutexName();

// Opens the mutex by name; holds it, from a successful Acquire (an abandoned mutex counts as acquired),
// for its lifetime. Error() is the reason it is not held: the open's error (ERROR_FILE_NOT_FOUND when no
// worker made it) or the wait's.
class HostMutexHold {
 public:
  HostMutexHold();
  // Waits at most `wait_ms` for the mutex; false when it is not open or not acquired.
  bool Acquire(DWORD wait_ms);
  ~HostMutexHold();
  HostMutexHold(const HostMutexHold&) = delete;
  HostMutexHold& operator=(const HostMutexHold&) = delete;
  bool Opened() const { return mutex_ != nullptr; }
  bool Held() const { return held_; }
  DWORD Error() const { return error_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
  DWORD error_ = 0;
};

}  // namespace dunmore
