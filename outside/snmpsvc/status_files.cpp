/*
 * Writes the service's JSON status files, each through a temporary file that is renamed over the
 * old one.
 */
#include "outside/snmpsvc/status_files.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/base/host.h"

namespace snmpsvc {

std::string StatusFolder() {
  const std::string folder = winhost::HostRoot() + "/snmpsvc";
  // With an error code the call does not throw; a missing folder shows up later, when the file
  // cannot be opened.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

bool WriteStatusFile(const std::string& name, const nlohmann::json& value) {
  const std::string path = StatusFolder() + "/" + name;
  // The process id keeps two processes from writing the same temporary file.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    out << value.dump(2) << '\n';
    if (!out.flush()) return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace snmpsvc
