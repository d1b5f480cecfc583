// Telling processes and threads apart across time: a pid can be reused once its process is gone, so a
// process is known by its pid together with its start time (clock ticks after boot, from /proc).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace winhost::sync {

struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

// The calling process (a forked child gets its own).
ProcessIdentity SelfIdentity();

// Whether that process still runs (a zombie counts as ended).
bool IsProcessAlive(const ProcessIdentity& process);

// Whether thread `tid` of process `pid` still runs.
bool IsThreadAlive(std::uint32_t pid, std::uint32_t tid);

// The state letter and start time from the text of a /proc/<pid>/stat file; nothing when the text is
// not in that form.
struct ProcStat {
  char state = '?';
  std::uint64_t start_time = 0;
};
std::optional<ProcStat> ParseProcStat(std::string_view text);

}  // namespace winhost::sync
