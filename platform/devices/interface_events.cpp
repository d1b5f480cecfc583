/*
 * Turns device-interface arrivals and removals into text lines of a shared file and back, and
 * works out from those lines which injected interfaces are present. Writing goes through
 * InterfaceEventWriter, which holds the file lock from construction to destruction, so
 * InjectInterfaceChange can replay the log, refuse a change that contradicts it and append before
 * another writer gets in. No list of present interfaces is stored: Replay rebuilds it from the
 * whole log. InterfaceEventReader follows the file without a lock, so it keeps its byte position
 * and any partial line between calls.
 */
#include "platform/devices/interface_events.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/host.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/endpoints.h"

namespace winhost::devices {
namespace {

// These words are part of the file format: they are written and compared exactly, case included,
// so changing one makes lines already in a log unreadable.
constexpr std::string_view kArrival = "arrival";
constexpr std::string_view kRemoval = "removal";
constexpr std::string_view kInjected = "injected";
constexpr std::string_view kEndpoint = "endpoint";
constexpr std::string_view kLinkPrefix = "\\\\?\\";

char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// Uses errno as it stands at the call, so call it before close or anything else that may overwrite
// errno.
std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Reads `length` bytes at `offset` (fewer when the file is shorter).
std::string ReadAt(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string data;
  data.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, data.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop: the caller gets the bytes read so far and
    // can't tell the two apart.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

// One write may take only part of the data, so the rest is retried. On false, some bytes may
// already be in the file; the next Append ends such a torn line.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The events of the whole lines of `content`; malformed lines and an unfinished last line are skipped.
std::vector<InterfaceEvent> ParseLines(std::string_view content) {
  std::vector<InterfaceEvent> events;
  while (!content.empty()) {
    std::size_t newline = content.find('\n');
    if (newline == std::string_view::npos) break;
    InterfaceEvent event;
    if (ParseInterfaceEvent(content.substr(0, newline), &event)) events.push_back(std::move(event));
    content.remove_prefix(newline + 1);
  }
  return events;
}

// Applies the injected events, in order, to the set of interfaces present.
std::vector<InjectedInterface> Replay(const std::vector<InterfaceEvent>& events) {
  std::vector<InjectedInterface> present;
  for (const InterfaceEvent& event : events) {
    // Endpoint events share the log but don't count here: the result covers injected interfaces
    // only.
    if (!event.injected) continue;
    auto it = std::find_if(present.begin(), present.end(), [&](const InjectedInterface& i) {
      return i.interface_class == event.interface_class && EqualNoCase(i.symbolic_link, event.symbolic_link);
    });
    // A repeated arrival or an unmatched removal changes nothing. Arrival of \\?\a#1, arrival of
    // \\?\A#1, then removal of \\?\A#1 leaves the set empty, because the second arrival added no
    // second entry.
    if (event.action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL && it == present.end()) {
      present.push_back({event.interface_class, event.symbolic_link});
    } else if (event.action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL && it != present.end()) {
      present.erase(it);
    }
  }
  return present;
}

}  // namespace

std::string InterfaceEventLogPath() {
  return EndpointDirectory() + "/events";
}

bool IsValidSymbolicLink(std::string_view link, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (link.size() < kLinkPrefix.size() || link.substr(0, kLinkPrefix.size()) != kLinkPrefix)
    return fail("a symbolic link begins with \\\\?\\");
  if (link.size() == kLinkPrefix.size()) return fail("the symbolic link names no device");
  if (link.size() > kMaxSymbolicLink) return fail("the symbolic link is longer than 512 characters");
  for (char c : link) {
    auto u = static_cast<unsigned char>(c);
    // The log format depends on this range: a space (0x20) would split the field and a newline
    // would end the line early.
    if (u < 0x21 || u > 0x7E) return fail("a symbolic link holds printable ASCII characters only, no spaces");
  }
  return true;
}

// Any action but an arrival is written as a removal, and the link is copied unchecked, so the
// caller must pass a valid action and link.
std::string FormatInterfaceEvent(const InterfaceEvent& event) {
  std::string line(event.action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ? kArrival : kRemoval);
  line += ' ';
  line += event.injected ? kInjected : kEndpoint;
  line += ' ';
  line += GuidToText(event.interface_class);
  line += ' ';
  line += event.symbolic_link;
  line += '\n';
  return line;
}

bool ParseInterfaceEvent(std::string_view line, InterfaceEvent* event) {
  // The longest valid line is far below the limit of 640: 7 + 1 + 8 + 1 + 38 + 1 + 512 = 568
  // characters for an injected arrival.
  if (line.size() >= kMaxEventLine) return false;
  std::string_view fields[4];
  for (int i = 0; i < 3; ++i) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    fields[i] = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  // The rest of the line is the link, further spaces included; IsValidSymbolicLink then rejects
  // those. A doubled space earlier leaves an empty field, which matches no keyword.
  fields[3] = line;
  InterfaceEvent parsed;
  if (fields[0] == kArrival) {
    parsed.action = CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL;
  } else if (fields[0] == kRemoval) {
    parsed.action = CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL;
  } else {
    return false;
  }
  if (fields[1] == kInjected) {
    parsed.injected = true;
  } else if (fields[1] != kEndpoint) {
    return false;
  }
  // 38 is 32 hex digits, 4 hyphens and 2 braces.
  if (fields[2].size() != 38 || !GuidFromText(fields[2], &parsed.interface_class)) return false;
  if (!IsValidSymbolicLink(fields[3])) return false;
  parsed.symbolic_link = std::string(fields[3]);
  *event = std::move(parsed);
  return true;
}

InterfaceEventWriter::InterfaceEventWriter() {
  const std::string path = InterfaceEventLogPath();
  // O_APPEND puts each write at the end of the file, and O_CLOEXEC keeps a program started
  // meanwhile from inheriting the descriptor and, with it, the lock.
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = ErrnoText("cannot open " + path);
    return;
  }
  // The lock belongs to this open of the file, so a second writer made by the same thread while
  // this one lives would wait forever.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = ErrnoText("cannot lock " + path);
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

InterfaceEventWriter::~InterfaceEventWriter() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

std::vector<InterfaceEvent> InterfaceEventWriter::ReadAll() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
  return ParseLines(ReadAt(fd_, 0, static_cast<std::uint64_t>(st.st_size)));
}

bool InterfaceEventWriter::Append(const std::vector<InterfaceEvent>& events) {
  if (fd_ < 0) return false;
  if (events.empty()) return true;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = ErrnoText("cannot read the size of the device event log");
    return false;
  }
  std::string data;
  // A writer that died mid-line left it unfinished: end it, so that it can't swallow ours.
  if (st.st_size > 0 && ReadAt(fd_, static_cast<std::uint64_t>(st.st_size) - 1, 1) != "\n") data += '\n';
  for (const InterfaceEvent& event : events)
    data += FormatInterfaceEvent(event);
  if (!WriteAll(fd_, data)) {
    error_ = ErrnoText("cannot append to the device event log");
    return false;
  }
  return true;
}

bool AppendInterfaceEvents(const std::vector<InterfaceEvent>& events, std::string* error) {
  InterfaceEventWriter writer;
  // Both failures leave their reason in the writer's error_, whether the constructor or Append set
  // it. An empty list succeeds, but still opens the log and creates it if needed.
  if (writer.ok() && writer.Append(events)) return true;
  if (error != nullptr) *error = writer.error();
  return false;
}

bool InjectInterfaceChange(DWORD action, const GUID& interface_class, std::string_view symbolic_link,
                           std::string* error) {
  auto fail = [&](std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return false;
  };
  if (action != CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL && action != CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
    return fail("only interface arrivals and removals can be injected");
  std::string why;
  // Arguments are checked before the writer exists, so a bad link neither creates the log nor
  // waits for the lock.
  if (!IsValidSymbolicLink(symbolic_link, &why)) return fail(why);
  InterfaceEventWriter writer;
  if (!writer.ok()) return fail(writer.error());
  const std::vector<InjectedInterface> present = Replay(writer.ReadAll());
  // This must match interfaces as Replay does, by class and case-blind link; otherwise an event
  // accepted here could have no effect on replay.
  const bool is_present = std::any_of(present.begin(), present.end(), [&](const InjectedInterface& i) {
    return i.interface_class == interface_class && EqualNoCase(i.symbolic_link, symbolic_link);
  });
  const std::string name = GuidToText(interface_class) + " " + std::string(symbolic_link);
  if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL && is_present)
    return fail("the interface " + name + " is present already");
  if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL && !is_present)
    return fail("the interface " + name + " is not present");
  InterfaceEvent event{action, true, interface_class, std::string(symbolic_link)};
  if (!writer.Append({event})) return fail(writer.error());
  return true;
}

std::vector<InjectedInterface> InjectedInterfaces() {
  const std::string path = InterfaceEventLogPath();
  // Opened without O_CREAT: asking for the list doesn't create the log, and a missing log means no
  // injected interfaces.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Shared lock: a writer's read-decide-append step is seen whole or not at all.
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  struct stat st {};
  std::string content;
  if (::fstat(fd, &st) == 0) content = ReadAt(fd, 0, static_cast<std::uint64_t>(st.st_size));
  ::close(fd);
  return Replay(ParseLines(content));
}

std::uint64_t InterfaceEventLogSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// The offset is taken as the start of a line: bytes from there to the next newline are parsed as
// one event.
InterfaceEventReader::InterfaceEventReader(std::string path, std::uint64_t offset)
    : path_(std::move(path)), offset_(offset), line_start_(offset) {}

std::vector<InterfaceEventReader::Entry> InterfaceEventReader::ReadNew() {
  std::vector<Entry> entries;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    // Gone: a log made later starts from its beginning.
    offset_ = line_start_ = 0;
    inode_ = 0;
    pending_.clear();
    skipping_ = false;
    return entries;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto inode = static_cast<std::uint64_t>(st.st_ino);
  // A size below offset_ means the file was cut: with 300 bytes read and 120 present, reading
  // restarts at 0. An inode_ of 0 means no file was read yet, so the constructor's offset stands.
  if ((inode_ != 0 && inode != inode_) || size < offset_) {
    offset_ = line_start_ = 0;
    pending_.clear();
    skipping_ = false;
  }
  inode_ = inode;
  // Reads up to the size taken above; later appends wait for the next call. 150000 new bytes come
  // in chunks of 65536, 65536 and 18928.
  while (offset_ < size) {
    constexpr std::uint64_t kChunk = 64 * 1024;
    const std::string data = ReadAt(fd, offset_, std::min(kChunk, size - offset_));
    if (data.empty()) break;
    std::string_view rest = data;
    std::uint64_t position = offset_;
    while (!rest.empty()) {
      const std::size_t newline = rest.find('\n');
      const std::size_t take = newline == std::string_view::npos ? rest.size() : newline;
      if (!skipping_) {
        pending_.append(rest.substr(0, take));
        // Checked before the newline is handled, so an over-long line is dropped even if it ends
        // in this chunk. Between calls pending_ thus stays below kMaxEventLine.
        if (pending_.size() >= kMaxEventLine) {
          pending_.clear();
          skipping_ = true;
        }
      }
      if (newline == std::string_view::npos) break;
      if (!skipping_) {
        InterfaceEvent event;
        if (ParseInterfaceEvent(pending_, &event)) entries.push_back({line_start_, std::move(event)});
      }
      pending_.clear();
      skipping_ = false;
      // With offset_ at 100 and data "abc\nde", the next line starts at 104 and "de" stays in
      // pending_. The next read begins at 106, but that event is still reported at 104, which
      // Deliver compares with from_offset.
      line_start_ = position + newline + 1;
      position += newline + 1;
      rest.remove_prefix(newline + 1);
    }
    offset_ += data.size();
  }
  ::close(fd);
  return entries;
}

}  // namespace winhost::devices
