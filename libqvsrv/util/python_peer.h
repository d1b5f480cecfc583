// Tests: runs a Python script (Debian's python3) on an input text and returns what it printed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qvsrv::testing {

inline std::string RunPython(const std::string& script, const std::string& input) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/qvsrv-python-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string script_path = std::string(folder) + "/peer.py";
  const std::string input_path = std::string(folder) + "/input";
  // Both streams are temporaries, closed and flushed at the end of their statement, so the files
  // are complete before the command reads them.
  std::ofstream(script_path) << script;
  std::ofstream(input_path, std::ios::binary) << input;
  const std::string command = "/usr/bin/python3 " + script_path + " < " + input_path;
  std::string output;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, got);
    // A failed script changes the output, so the caller's comparison fails and shows why.
    if (::pclose(pipe) != 0) output = "python3 failed: " + output;
  }
  // The files go first because rmdir removes only an empty folder.
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  ::rmdir(folder);
  return output;
}

}  // namespace qvsrv::testing
