// Test helpers: a fresh simulated host per test, and the paths of built programs.
#pragma once

#include <string>

namespace winhost::testing {

// Makes a new, empty host root under the system's temporary folder, points WINHOST_ROOT at it for
// the life of the object (child processes inherit it), and removes it afterwards.
class TempHostRoot {
 public:
  TempHostRoot();
  ~TempHostRoot();
  TempHostRoot(const TempHostRoot&) = delete;
  TempHostRoot& operator=(const TempHostRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

// A fresh host root (as TempHostRoot) with an empty machine description of its own in its
// "machine" folder, which WINHOST_MACHINE names for the life of the object.
class TempHostWithEmptyMachine {
 public:
  TempHostWithEmptyMachine();
  ~TempHostWithEmptyMachine();
  TempHostWithEmptyMachine(const TempHostWithEmptyMachine&) = delete;
  TempHostWithEmptyMachine& operator=(const TempHostWithEmptyMachine&) = delete;

  const std::string& path() const { return root_.path(); }

 private:
  TempHostRoot root_;
  std::string previous_machine_;
  bool had_previous_machine_ = false;
};

// The path of a program built into build/bin (e.g. "winhost", "xmcsim").
std::string BinaryPath(const std::string& name);

// The path of a test helper program built into build/tests.
std::string TestBinaryPath(const std::string& name);

}  // namespace winhost::testing
