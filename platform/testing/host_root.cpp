/*
 * Points WINHOST_ROOT, and for the second class also WINHOST_MACHINE, at fresh folders and
 * restores the earlier values on destruction. Each object saves what it found, so they may nest if
 * the last one made is destroyed first. The environment belongs to the whole process, so no other
 * thread should use it during these changes.
 */
#include "platform/testing/host_root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tornel_config.h"

namespace winhost::testing {

TempHostRoot::TempHostRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "winhost-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp rewrites the X's in place, so it needs a writable, terminated buffer.
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  if (const char* previous = std::getenv("WINHOST_ROOT")) {
    had_previous_ = true;
    previous_ = previous;
  }
  setenv("WINHOST_ROOT", path_.c_str(), 1);
}

TempHostRoot::~TempHostRoot() {
  if (had_previous_) {
    setenv("WINHOST_ROOT", previous_.c_str(), 1);
  } else {
    unsetenv("WINHOST_ROOT");
  }
  if (std::getenv("WINHOST_KEEP_TEST_ROOT") == nullptr) {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

TempHostWithEmptyMachine::TempHostWithEmptyMachine() {
  const std::string machine = root_.path() + "/machine";
  std::filesystem::create_directories(machine);
  std::ofstream(machine + "/machine.json") << "{}";
  if (const char* previous = std::getenv("WINHOST_MACHINE")) {
    had_previous_machine_ = true;
    previous_machine_ = previous;
  }
  setenv("WINHOST_MACHINE", machine.c_str(), 1);
}

// Runs before root_ is destroyed, so the variable is restored before its folder goes.
TempHostWithEmptyMachine::~TempHostWithEmptyMachine() {
  if (had_previous_machine_) {
    setenv("WINHOST_MACHINE", previous_machine_.c_str(), 1);
  } else {
    unsetenv("WINHOST_MACHINE");
  }
}

std::string BinaryPath(const std::string& name) { return std::string(TORNEL_BIN_DIR) + "/" + name; }

std::string TestBinaryPath(const std::string& name) {
  return std::filesystem::path(TORNEL_BIN_DIR).parent_path().string() + "/tests/" + name;
}

}  // namespace winhost::testing
