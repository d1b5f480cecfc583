// The event log's reading side over the JSON-lines sink, and change notification across processes.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/base/system.h"
#include "platform/base/text.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/sync/sync.h"

namespace {

// 1970-01-01 in FILETIME units, which are 100 ns steps counted from 1601.
constexpr std::uint64_t kFileTimeToUnixEpoch = 116444736000000000ull;

// The comparison is exact, case included: "system" is no log name, and OpenEventLogA opens
// "Application" for it.
bool IsLogName(const std::string& name) {
  return name == "Application" || name == "System" || name == "Security";
}

// The records of one log, oldest first.
std::vector<nlohmann::json> LogRecords(const std::string& log) {
  // The whole sink is read again on each call. A record's number is its position in this vector
  // plus one, so it counts within the log: in a sink with lines for Application, System,
  // Application, the last is Application's record 2.
  std::vector<nlohmann::json> records;
  for (nlohmann::json& line : winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath())) {
    if (!line.is_object()) continue;
    const auto it = line.find("log");
    // A line without a textual "log" counts as Application's.
    const std::string name = it != line.end() && it->is_string() ? it->get<std::string>() : "Application";
    if (name == log) records.push_back(std::move(line));
  }
  return records;
}

// Watches the sink's folder and sets `event` whenever the log gains records.
class ChangeWatch {
 public:
  ChangeWatch(std::string log, HANDLE event) : log_(std::move(log)), event_(event) {}
  // The order matters: wake the thread, wait for it, then close the descriptors it polls. Closing
  // first would leave Run polling closed or reused descriptors. This also cleans up after a failed
  // Start, where the thread was never started and a descriptor may still be -1.
  ~ChangeWatch() {
    if (stop_fd_ >= 0) {
      const std::uint64_t one = 1;
      // Makes the eventfd readable, which ends the poll in Run that otherwise waits without a
      // timeout.
      [[maybe_unused]] const ssize_t w = ::write(stop_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }
  // The thread holds a pointer to this object, so it must neither be copied nor move; the reader
  // therefore keeps its watches behind unique_ptr.
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  bool Start() {
    const std::string path = winhost::eventlog::SinkPath();
    const std::string folder = path.substr(0, path.find_last_of('/'));
    file_ = path.substr(path.find_last_of('/') + 1);
    // Non-blocking, so that Run can read until nothing is left without getting stuck there, away
    // from the stop signal.
    inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (inotify_fd_ < 0 || stop_fd_ < 0) return false;
    // The folder is watched rather than the file, because the file need not exist before the first
    // record is written. Creation and renaming into place are covered as well as appends.
    if (::inotify_add_watch(inotify_fd_, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0)
      return false;
    // Counted after the watch is in place: a record written in between is either in this count or
    // brings an event that Run sees. The other order could miss it. Once the thread runs, only Run
    // touches known_, so it needs no lock.
    known_ = LogRecords(log_).size();
    thread_ = std::thread([this] { Run(); });
    return true;
  }

 private:
  void Run() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply tried again.
      if (::poll(fds, 2, -1) < 0) continue;
      // Looked at before the file events, so that closing does not wait for pending ones to be
      // handled.
      if (fds[1].revents != 0) return;
      bool touched = false;
      // Drains the queue first, so a burst of writes costs one recount of the sink instead of one
      // for each event.
      for (;;) {
        const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        // Events vary in length: a fixed header, then header.len bytes of name filled up with
        // NULs. With a len of 16, "eventlog.jsonl" is 14 characters and two NULs, and the next
        // event starts 32 bytes on.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
          inotify_event header;
          std::memcpy(&header, buffer + at, sizeof header);
          const ssize_t end = at + static_cast<ssize_t>(sizeof(inotify_event) + header.len);
          if (end > n) break;  // a name that runs past what was read is not looked at
          const char* name = buffer + at + sizeof(inotify_event);
          if (header.len != 0 && file_ == std::string(name, ::strnlen(name, header.len))) touched = true;
          at = end;
        }
      }
      if (!touched) continue;
      // The file also changes when another log is written, so the event is set only if this log's
      // own count differs. Two quick writes may be seen by one recount and set the event once.
      const std::size_t count = LogRecords(log_).size();
      if (count != known_) {
        known_ = count;
        SetEvent(event_);
      }
    }
  }

  std::string log_;
  std::string file_;
  // Not owned: the destructor leaves it open. The caller has to keep it open until the watch is
  // gone.
  HANDLE event_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::size_t known_ = 0;
  std::thread thread_;
};

// The state behind an OpenEventLogA handle. The mutex guards next_record and watches, while the
// log's name never changes. Destroying the reader destroys its watches, which stops and joins
// their threads.
class EventLogReader final : public winhost::KernelObject {
 public:
  explicit EventLogReader(std::string log) : log_(std::move(log)) {}
  const char* Kind() const override { return "event log"; }
  const std::string& log() const { return log_; }

  std::mutex mutex;
  DWORD next_record = 0;  // where a sequential read goes on; 0: not yet read
  std::vector<std::unique_ptr<ChangeWatch>> watches;

 private:
  std::string log_;
};

// Sets the last error itself, so that callers only have to return FALSE.
std::shared_ptr<EventLogReader> Lookup(HANDLE handle) {
  auto reader = winhost::LookupHandleAs<EventLogReader>(handle);
  if (reader == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return reader;
}

// The way back from TypeName. An absent, unknown or misspelt type reads as success.
WORD TypeCode(const std::string& name) {
  if (name == "error") return EVENTLOG_ERROR_TYPE;
  if (name == "warning") return EVENTLOG_WARNING_TYPE;
  if (name == "information") return EVENTLOG_INFORMATION_TYPE;
  if (name == "audit_success") return EVENTLOG_AUDIT_SUCCESS;
  if (name == "audit_failure") return EVENTLOG_AUDIT_FAILURE;
  return EVENTLOG_SUCCESS;
}

template <typename T>
T Field(const nlohmann::json& line, const char* key, T fallback) {
  const auto it = line.find(key);
  // A key that is missing or holds no number gives the fallback, so a damaged line still yields a
  // record.
  if (it == line.end() || !it->is_number()) return fallback;
  return it->get<T>();
}

std::string StringField(const nlohmann::json& line, const char* key) {
  const auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Low byte first, the order of the record form. The two bytes must already exist in `out`; nothing
// is grown here.
void Put16(std::vector<BYTE>& out, std::size_t at, WORD value) {
  out[at] = static_cast<BYTE>(value);
  out[at + 1] = static_cast<BYTE>(value >> 8);
}

// Low byte first as well: the signature 0x654C664C is stored as 4C 66 4C 65, which reads "LfLe".
void Put32(std::vector<BYTE>& out, std::size_t at, DWORD value) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
}

// Adds the two-byte NUL even for empty text, so "two" takes 8 bytes and "" takes 2.
void AppendWide(std::vector<BYTE>& out, const std::string& utf8) {
  for (char16_t c : winhost::Utf8ToWide(utf8)) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// Takes both cases, though the writing side produces lowercase. BuildRecord ends the data at the
// first -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ComputerName() {
  char name[256] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name) : std::string();
}

// One record in the EVENTLOGRECORD form.
std::vector<BYTE> BuildRecord(const nlohmann::json& line, DWORD number, const std::string& computer) {
  // The header starts as zeros and is filled in last, when the offsets and the length are known.
  // Fields not set below, such as the SID length and the closing record number, stay 0.
  std::vector<BYTE> out(kEventLogRecordHeaderSize, 0);
  AppendWide(out, StringField(line, "source"));
  AppendWide(out, computer);
  // Aligns the strings to 4 bytes. Source "Storage Agents" takes 30 bytes after the 56 of the
  // header; a computer name "HOST" adds 10, giving 96, which needs no padding.
  while (out.size() % 4 != 0)
    out.push_back(0);
  const DWORD string_offset = static_cast<DWORD>(out.size());
  WORD num_strings = 0;
  if (const auto it = line.find("strings"); it != line.end() && it->is_array()) {
    for (const nlohmann::json& text : *it) {
      // The count field has 16 bits; one more string would wrap it to 0.
      if (num_strings == 0xFFFF) break;
      AppendWide(out, text.is_string() ? text.get<std::string>() : std::string());
      ++num_strings;
    }
  }
  const DWORD data_offset = static_cast<DWORD>(out.size());
  const std::string hex = StringField(line, "data");
  // Works in pairs and drops a last odd digit: "7a000000" gives the four bytes 7A 00 00 00.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<BYTE>(high * 16 + low));
  }
  // Taken before the padding, so that the data length counts the data alone: 5 bytes are followed
  // by padding but still reported as 5.
  const DWORD data_length = static_cast<DWORD>(out.size()) - data_offset;
  while (out.size() % 4 != 0)
    out.push_back(0);
  // Room for the closing length must be added before the length is taken, because the length
  // counts those 4 bytes too.
  out.resize(out.size() + 4);
  const DWORD length = static_cast<DWORD>(out.size());
  const std::uint64_t file_time = Field<std::uint64_t>(line, "time", kFileTimeToUnixEpoch);
  // Seconds since 1970, at 10,000,000 units a second. Earlier times give 0 instead of wrapping
  // below zero; a missing time falls back to the epoch and gives 0 too.
  const DWORD seconds = file_time > kFileTimeToUnixEpoch
                            ? static_cast<DWORD>((file_time - kFileTimeToUnixEpoch) / 10000000u)
                            : 0;
  Put32(out, kEventLogRecordLength, length);
  Put32(out, kEventLogRecordReserved, kEventLogSignature);
  Put32(out, kEventLogRecordNumber, number);
  Put32(out, kEventLogRecordTimeGenerated, seconds);
  Put32(out, kEventLogRecordTimeWritten, seconds);
  Put32(out, kEventLogRecordEventId, Field<DWORD>(line, "event_id", 0));
  Put16(out, kEventLogRecordEventType, TypeCode(StringField(line, "type")));
  Put16(out, kEventLogRecordNumStrings, num_strings);
  Put16(out, kEventLogRecordEventCategory, Field<WORD>(line, "category", 0));
  Put32(out, kEventLogRecordStringOffset, string_offset);
  // No SID is stored: its length is 0 and its offset points to where the strings begin.
  Put32(out, kEventLogRecordUserSidOffset, string_offset);
  Put32(out, kEventLogRecordDataLength, data_length);
  Put32(out, kEventLogRecordDataOffset, data_offset);
  Put32(out, length - 4, length);
  return out;
}

}  // namespace

HANDLE OpenEventLogA(LPCSTR server_name, LPCSTR source_name) {
  if (server_name != nullptr && server_name[0] != 0) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  // A source that is not registered with a log of its own writes to "Application".
  const std::string name = source_name == nullptr ? std::string() : std::string(source_name);
  return winhost::InsertHandle(std::make_shared<EventLogReader>(IsLogName(name) ? name : "Application"));
}

BOOL CloseEventLog(HANDLE event_log) {
  // Checks the kind before removing, so a handle from RegisterEventSource is refused here and
  // stays usable.
  if (winhost::LookupHandleAs<EventLogReader>(event_log) == nullptr || !winhost::RemoveHandle(event_log)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Numbers start at 1 within the log, so the oldest record is 1 as soon as there is one.
BOOL GetOldestEventLogRecord(HANDLE event_log, PDWORD oldest_record) {
  auto reader = Lookup(event_log);
  if (reader == nullptr) return FALSE;
  if (oldest_record == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *oldest_record = LogRecords(reader->log()).empty() ? 0 : 1;
  return TRUE;
}

BOOL GetNumberOfEventLogRecords(HANDLE event_log, PDWORD number_of_records) {
  auto reader = Lookup(event_log);
  if (reader == nullptr) return FALSE;
  if (number_of_records == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *number_of_records = static_cast<DWORD>(LogRecords(reader->log()).size());
  return TRUE;
}

BOOL ReadEventLogA(HANDLE event_log, DWORD read_flags, DWORD record_offset, LPVOID buffer,
                   DWORD bytes_to_read, DWORD* bytes_read, DWORD* min_bytes_needed) {
  auto reader = Lookup(event_log);
  if (reader == nullptr) return FALSE;
  const bool seek = (read_flags & EVENTLOG_SEEK_READ) != 0;
  const bool sequential = (read_flags & EVENTLOG_SEQUENTIAL_READ) != 0;
  const bool forwards = (read_flags & EVENTLOG_FORWARDS_READ) != 0;
  const bool backwards = (read_flags & EVENTLOG_BACKWARDS_READ) != 0;
  // Exactly one of seek and sequential, and exactly one direction, must be given: equal flags mean
  // both or neither. A null buffer is accepted with a size of 0, which lets a caller ask for the
  // bytes needed.
  if (seek == sequential || forwards == backwards || bytes_read == nullptr || min_bytes_needed == nullptr ||
      (buffer == nullptr && bytes_to_read != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytes_read = 0;
  *min_bytes_needed = 0;
  // One snapshot serves the whole call, so records appended meanwhile can't change `count` under
  // the loop. The file is read before the lock is taken.
  const std::vector<nlohmann::json> records = LogRecords(reader->log());
  const DWORD count = static_cast<DWORD>(records.size());
  std::lock_guard lock(reader->mutex);
  DWORD number = seek ? record_offset : reader->next_record;
  // A handle not yet read starts at the oldest record going forwards and at the newest going
  // backwards. In an empty log both lead to the end-of-file error below.
  if (!seek && number == 0) number = forwards ? 1 : count;
  if (number == 0 || number > count) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  const std::string computer = ComputerName();
  auto* out = static_cast<BYTE*>(buffer);
  DWORD used = 0;
  while (number >= 1 && number <= count) {
    const std::vector<BYTE> record = BuildRecord(records[number - 1], number, computer);
    // Compares with the space left, which can't go below zero since `used` grows only by records
    // that fit.
    if (record.size() > bytes_to_read - used) {
      // Only a first record that doesn't fit is an error. next_record is left as it was, so a
      // retry with a larger buffer gets the same record.
      if (used == 0) {
        *min_bytes_needed = static_cast<DWORD>(record.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      break;
    }
    std::memcpy(out + used, record.data(), record.size());
    used += static_cast<DWORD>(record.size());
    number = forwards ? number + 1 : number - 1;
  }
  // Seeks store their position too, so a sequential read can go on from one. After a forwards read
  // to the end this is count + 1: the next such read reports the end until a record is appended,
  // then returns that one.
  reader->next_record = number;
  *bytes_read = used;
  return TRUE;
}

BOOL NotifyChangeEventLog(HANDLE event_log, HANDLE event) {
  auto reader = Lookup(event_log);
  if (reader == nullptr) return FALSE;
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Started before the lock is taken, since Start reads the sink. If it fails, the watch's
  // destructor closes whatever was opened.
  auto watch = std::make_unique<ChangeWatch>(reader->log(), event);
  if (!watch->Start()) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  std::lock_guard lock(reader->mutex);
  // Each call adds a watch with its own thread, so several events can be set for one log handle.
  reader->watches.push_back(std::move(watch));
  return TRUE;
}
