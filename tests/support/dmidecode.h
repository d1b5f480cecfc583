// Test support: running a program without a shell, and dmidecode's undecoded listing (`-u`) parsed
// into structures, for the tests that hold SMBIOS readers against dmidecode.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/types.h"

extern char** environ;

namespace dmidecode_support {

// Runs a program (no shell) and returns its standard output; `status` gets the exit status.
inline std::string RunProgram(const std::vector<std::string>& argv, int& status) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  return output;
}

inline bool HaveDmidecode() {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    if (access((std::string(dir) + "dmidecode").c_str(), X_OK) == 0) return true;
  }
  return false;
}

struct Decoded {
  int handle = -1;
  int type = -1;
  int length = -1;
  std::vector<BYTE> data;
  std::vector<std::string> strings;
};

inline std::vector<BYTE> HexBytes(const std::string& line) {
  std::vector<BYTE> bytes;
  std::istringstream in(line);
  std::string item;
  while (in >> item)
    bytes.push_back(static_cast<BYTE>(std::stoul(item, nullptr, 16)));
  return bytes;
}

// Parses `dmidecode -u`: per structure its header line, the "Header and Data" hex lines and the
// "Strings" section, where each string's hex bytes (ending in 00) are followed by its text line.
inline std::vector<Decoded> ParseUndecoded(const std::string& output) {
  std::vector<Decoded> result;
  std::istringstream in(output);
  std::string line;
  enum { kNone, kData, kStrings } section = kNone;
  std::vector<BYTE> pending;  // string bytes read so far
  bool skip_text = false;
  while (std::getline(in, line)) {
    int handle, type, length;
    if (std::sscanf(line.c_str(), "Handle 0x%x, DMI type %d, %d bytes", &handle, &type, &length) == 3) {
      result.push_back({handle, type, length, {}, {}});
      section = kNone;
      continue;
    }
    if (result.empty()) continue;
    std::string trimmed = line.substr(std::min(line.find_first_not_of('\t'), line.size()));
    if (trimmed == "Header and Data:") {
      section = kData;
    } else if (trimmed == "Strings:") {
      section = kStrings;
      pending.clear();
      skip_text = false;
    } else if (trimmed.empty()) {
      section = kNone;
    } else if (section == kData) {
      std::vector<BYTE> bytes = HexBytes(trimmed);
      result.back().data.insert(result.back().data.end(), bytes.begin(), bytes.end());
    } else if (section == kStrings) {
      if (skip_text) {  // the decoded text of the string just read
        skip_text = false;
        continue;
      }
      std::vector<BYTE> bytes = HexBytes(trimmed);
      pending.insert(pending.end(), bytes.begin(), bytes.end());
      if (!pending.empty() && pending.back() == 0) {
        result.back().strings.emplace_back(pending.begin(), pending.end() - 1);
        pending.clear();
        skip_text = true;
      }
    }
  }
  return result;
}

inline std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace dmidecode_support
