// Test helper: runs the winhost tool of the build through the shell and collects what it printed.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "platform/testing/host_root.h"

struct WinhostResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// `arguments` as the shell reads them (quote what must reach the tool unchanged).
inline WinhostResult RunWinhost(const std::string& arguments) {
  WinhostResult result;
  const std::string command = winhost::testing::BinaryPath("winhost") + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
