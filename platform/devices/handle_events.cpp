/*
 * Turns device-handle events into lines of text and back, appends them to the shared log and reads
 * them from a given offset. QueryRemoveDevice and AnnounceDeviceRemoved both go through
 * AppendHandleEvents, which checks a whole batch before LockedLog opens the file.
 * HandleEventReader takes no lock: it relies on the newline to tell a finished line from one still
 * being written.
 */
#include "platform/devices/handle_events.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/devices/cfgmgr.h"
#include "platform/devices/endpoints.h"

namespace winhost::devices {
namespace {

struct ActionName {
  DWORD action;
  std::string_view name;
};
// Serves both formatting and parsing. The names are the log's format, so renaming one makes lines
// already written unreadable.
constexpr ActionName kActions[] = {
    {CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, "query-remove"},
    {CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED, "query-remove-failed"},
    {CM_NOTIFY_ACTION_DEVICEREMOVEPENDING, "remove-pending"},
    {CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE, "remove-complete"},
};

// The longest line a reader takes: an action and a device name of at most 200 characters.
constexpr std::size_t kMaxLine = 256;

// Device names as endpoints have them: printable ASCII without '#', '\' and '/'.
bool IsDeviceName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E || c == '#' || c == '\\' || c == '/') return false;
  }
  return true;
}

// The log opened for appending under its exclusive lock, released when it closes.
class LockedLog {
 public:
  // A failure is not thrown but kept in error_ with fd_ at -1, and Append reports it. The lock
  // call blocks until other writers are done and is repeated when a signal interrupts it.
  LockedLog() {
    const std::string path = HandleEventLogPath();
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = "cannot open " + path + ": " + std::strerror(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = "cannot lock " + path + ": " + std::strerror(errno);
      ::close(fd_);
      // Keeps the destructor from closing the descriptor a second time.
      fd_ = -1;
      return;
    }
  }
  ~LockedLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedLog(const LockedLog&) = delete;
  LockedLog& operator=(const LockedLog&) = delete;

  bool Append(std::string data, std::string* error) {
    if (fd_ < 0) {
      if (error != nullptr) *error = error_;
      return false;
    }
    // A writer that died mid-line left it unfinished: end it, so that it can't swallow ours.
    struct stat st {};
    // An empty log, or one whose last byte can't be read, counts as properly ended.
    char last = '\n';
    if (::fstat(fd_, &st) == 0 && st.st_size > 0) {
      if (::pread(fd_, &last, 1, st.st_size - 1) != 1) last = '\n';
    }
    if (last != '\n') data.insert(data.begin(), '\n');
    std::string_view rest = data;
    while (!rest.empty()) {
      // A write may take only part of the data. The loop sends the rest, and the lock keeps other
      // writers from getting in between.
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (error != nullptr)
          *error = std::string("cannot append to the device handle event log: ") + std::strerror(errno);
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace

std::string HandleEventLogPath() {
  return EndpointDirectory() + "/handle-events";
}

// An action outside the table gives an empty string, which AppendHandleEvents treats as an error.
std::string FormatHandleEvent(const HandleEvent& event) {
  for (const ActionName& a : kActions) {
    if (a.action == event.action) return std::string(a.name) + " " + event.device + "\n";
  }
  return {};
}

bool ParseHandleEvent(std::string_view line, HandleEvent* event) {
  // Splits at the first space. A second one ends up in the device name, where IsDeviceName refuses
  // it.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() > kMaxLine) return false;
  const std::string_view action = line.substr(0, space);
  const std::string_view device = line.substr(space + 1);
  if (!IsDeviceName(device)) return false;
  for (const ActionName& a : kActions) {
    if (a.name == action) {
      *event = {a.action, std::string(device)};
      return true;
    }
  }
  return false;
}

bool AppendHandleEvents(const std::vector<HandleEvent>& events, std::string* error) {
  std::string data;
  for (const HandleEvent& event : events) {
    const std::string line = FormatHandleEvent(event);
    // One bad event rejects the batch before anything is written. The name check also keeps out
    // spaces and newlines, which would break the line format.
    if (line.empty() || !IsDeviceName(event.device)) {
      if (error != nullptr) *error = "not a device-handle event: '" + event.device + "'";
      return false;
    }
    data += line;
  }
  LockedLog log;
  return log.Append(std::move(data), error);
}

bool QueryRemoveDevice(std::string_view device, bool refuse, std::string* error) {
  const auto endpoint = FindEndpoint(device);
  if (!endpoint) {
    if (error != nullptr) *error = "no device '" + std::string(device) + "' is present";
    return false;
  }
  // Both events go in one append, so no other writer's event can fall between query and outcome.
  // They carry the endpoint's own spelling, since the lookup ignores case.
  return AppendHandleEvents(
      {{CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, endpoint->name},
       {refuse ? CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED : CM_NOTIFY_ACTION_DEVICEREMOVEPENDING,
        endpoint->name}},
      error);
}

// Doesn't look for the endpoint, so it also works once the socket is gone.
bool AnnounceDeviceRemoved(std::string_view device, std::string* error) {
  return AppendHandleEvents({{CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE, std::string(device)}}, error);
}

std::vector<HandleEventReader::Entry> HandleEventReader::ReadNew() {
  std::vector<Entry> entries;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    offset_ = 0;  // gone: a log made later starts from its beginning
    return entries;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return entries;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A log shorter than the position was cut or replaced, so reading starts over.
  if (size < offset_) offset_ = 0;
  std::string data(size - offset_, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(offset_ + got));
    if (n < 0 && errno == EINTR) continue;
    // On an error, or if the file shrank meanwhile, the bytes read so far are still used.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  std::string_view rest = data;
  for (std::size_t newline; (newline = rest.find('\n')) != std::string_view::npos;) {
    HandleEvent event;
    // The entry gets the offset of its line's start, so offset_ may move only afterwards. At
    // offset 100, "remove-pending ABC" is 18 characters plus a newline: the entry says 100 and the
    // next line starts at 119. Malformed lines advance the offset too, so they aren't read again.
    if (ParseHandleEvent(rest.substr(0, newline), &event)) entries.push_back({offset_, std::move(event)});
    offset_ += newline + 1;
    rest.remove_prefix(newline + 1);
  }
  // An unfinished line longer than any event can never become one: passed over.
  if (rest.size() > kMaxLine) offset_ += rest.size();
  return entries;
}

}  // namespace winhost::devices
