#include "platform/sync/process_identity.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "platform/sync/current_thread.h"

namespace winhost::sync {
namespace {

std::optional<ProcStat> ReadProcStat(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  std::size_t length = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer + length, sizeof(buffer) - length);
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
    if (length == sizeof(buffer)) break;
  }
  close(fd);
  return ParseProcStat(std::string_view(buffer, length));
}

std::uint64_t self_start_time = 0;
std::uint32_t self_start_pid = 0;

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so the fields start after the
  // last ')'. The start time is field 22 of the line, the 20th after the command.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  ProcStat stat;
  for (int field = 3; field <= 22; ++field) {
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (end == 0) return std::nullopt;
    const std::string_view token = rest.substr(0, end);
    if (field == 3) {
      if (token.size() != 1) return std::nullopt;
      stat.state = token.front();
    } else if (field == 22) {
      const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), stat.start_time);
      if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    }
    rest.remove_prefix(end);
  }
  return stat;
}

ProcessIdentity SelfIdentity() {
  const std::uint32_t pid = CurrentPid();
  if (__atomic_load_n(&self_start_pid, __ATOMIC_ACQUIRE) != pid) {
    const std::optional<ProcStat> stat = ReadProcStat("/proc/self/stat");
    __atomic_store_n(&self_start_time, stat ? stat->start_time : 0, __ATOMIC_RELAXED);
    __atomic_store_n(&self_start_pid, pid, __ATOMIC_RELEASE);
  }
  return {pid, __atomic_load_n(&self_start_time, __ATOMIC_RELAXED)};
}

bool IsProcessAlive(const ProcessIdentity& process) {
  if (process.pid == 0) return false;
  if (process.pid == CurrentPid()) {
    // This pid is ours now; it names this process only if the start time matches too.
    const std::uint64_t self_start = SelfIdentity().start_time;
    return process.start_time == 0 || self_start == 0 || process.start_time == self_start;
  }
  const std::optional<ProcStat> stat = ReadProcStat("/proc/" + std::to_string(process.pid) + "/stat");
  // A start time of 0 means it could not be read when the process was recorded: the pid must do.
  return stat && stat->state != 'Z' && stat->state != 'X' &&
         (process.start_time == 0 || stat->start_time == process.start_time);
}

bool IsThreadAlive(std::uint32_t pid, std::uint32_t tid) {
  const std::optional<ProcStat> stat =
      ReadProcStat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  return stat && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace winhost::sync
