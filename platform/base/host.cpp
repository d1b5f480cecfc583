/*
 * Works out the folder that holds the host's state and builds paths below it. The environment is
 * read again at each call, so a changed WINHOST_ROOT counts from the next call on.
 */
#include "platform/base/host.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace winhost {

std::string HostRoot() {
  std::string root;
  if (const char* env = std::getenv("WINHOST_ROOT"); env != nullptr && *env != '\0') {
    root = env;
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/state/winhost";
  }
  std::error_code ec;
  // A failure is dropped here and the path is returned regardless; HostRootProblem is what reports
  // an unusable root.
  std::filesystem::create_directories(root, ec);
  return root;
}

std::string HostPath(const std::string& relative) {
  std::filesystem::path path = std::filesystem::path(HostRoot()) / relative;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return path.string();
}

}  // namespace winhost
