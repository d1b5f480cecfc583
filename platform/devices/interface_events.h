// The host's device-interface events: every arrival and removal of a device interface, as one
// append-only log that every process of the host reads ($WINHOST_ROOT/devices/events).
//
// Two sources write it: an endpoint that declares or withdraws its interface classes (endpoints.h), and
// interfaces plugged in or pulled out by hand (InjectInterfaceChange: `winhost device add|remove`, or a
// test). Each process that holds a notification registration follows the log (cfgmgr.h).
//
// One event a line, four fields separated by single spaces:
//
//   arrival|removal  injected|endpoint  {CLASS-GUID}  \\?\SYMBOLIC-LINK
//
// Writers append whole lines under an exclusive lock of the file; readers check every field of every
// line, skip a line that is malformed or longer than kMaxEventLine, and leave a line without its
// newline for the next read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace winhost::devices {

// Symbolic links are at most this many characters long.
constexpr std::size_t kMaxSymbolicLink = 512;
// The longest line a reader accepts (with its newline).
constexpr std::size_t kMaxEventLine = kMaxSymbolicLink + 128;

struct InterfaceEvent {
  DWORD action = 0;       // CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL or ..._DEVICEINTERFACEREMOVAL
  bool injected = false;  // plugged in by hand, not an endpoint's declaration
  GUID interface_class{};
  std::string symbolic_link;  // printable ASCII, begins with \\?\ (compared without case)
};

// $WINHOST_ROOT/devices/events (the folder is created when missing).
std::string InterfaceEventLogPath();

// Whether `link` can be a symbolic link: "\\?\" and then printable ASCII without spaces, at most
// kMaxSymbolicLink characters. The reason goes to *why when it can't.
bool IsValidSymbolicLink(std::string_view link, std::string* why = nullptr);

// The log line of an event (with its newline), and the event of a line (without it); false when the
// line is not a well-formed event.
std::string FormatInterfaceEvent(const InterfaceEvent& event);
bool ParseInterfaceEvent(std::string_view line, InterfaceEvent* event);

// The log opened for writing, under its exclusive lock (other writers wait until it is destroyed), so
// that a writer can read the log, decide, and append as one step.
class InterfaceEventWriter {
 public:
  InterfaceEventWriter();
  ~InterfaceEventWriter();
  InterfaceEventWriter(const InterfaceEventWriter&) = delete;
  InterfaceEventWriter& operator=(const InterfaceEventWriter&) = delete;

  // False when the log could not be opened or locked; error() says why.
  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  // Every well-formed event of the log, oldest first.
  std::vector<InterfaceEvent> ReadAll();
  // Appends the events in one write, after a newline when the last writer left a line unfinished.
  bool Append(const std::vector<InterfaceEvent>& events);

 private:
  int fd_ = -1;
  std::string error_;
};

// Appends the events in one write. False, with the reason in *error, when the log can't be written.
bool AppendInterfaceEvents(const std::vector<InterfaceEvent>& events, std::string* error);

// Plugs in (arrival) or pulls out (removal) an interface by hand, for every process of the host. False,
// with the reason in *error, for a bad action or link, an arrival of an interface that is present
// already, a removal of one that is not, or a log that can't be written.
bool InjectInterfaceChange(DWORD action, const GUID& interface_class, std::string_view symbolic_link,
                           std::string* error);

// The interfaces plugged in by hand and not pulled out again, in the order they arrived.
struct InjectedInterface {
  GUID interface_class{};
  std::string symbolic_link;
};
std::vector<InjectedInterface> InjectedInterfaces();

// The log's size now (0 when it does not exist): the position from which a new reader starts.
std::uint64_t InterfaceEventLogSize(const std::string& path);

// Follows the log from a position on.
class InterfaceEventReader {
 public:
  struct Entry {
    std::uint64_t offset;  // where the event's line begins in the log
    InterfaceEvent event;
  };

  InterfaceEventReader(std::string path, std::uint64_t offset);

  // The events of the whole lines appended since the last call. A log that shrank or was replaced is
  // read again from its start.
  std::vector<Entry> ReadNew();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::uint64_t offset_;      // the first byte not yet read
  std::uint64_t line_start_;  // where `pending_` begins
  std::uint64_t inode_ = 0;   // the file read last (0: none yet)
  std::string pending_;       // the start of a line whose newline has not come yet
  bool skipping_ = false;     // inside an over-long line: drop bytes up to its newline
};

}  // namespace winhost::devices
