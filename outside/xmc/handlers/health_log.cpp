/*
 * Answers the health log service and keeps what the host logs. A host allocates a class, registers
 * a feeder in it, selects a record code, may describe the code and its fields, and then logs
 * records through the feeder's handle. Each accepted record goes to a store file and to a bounded
 * list in memory, which the `rdq` command prints with the descriptors known at that moment. A
 * second group of requests works on a small folder of files. One mutex in HealthLog covers packets
 * and client commands alike, the file part included.
 */
#include "outside/xmc/handlers/health_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common/records/blackbox_request.h"
#include "platform/base/host.h"

namespace xmcsim {
namespace {

constexpr std::uint16_t kHealthLogCommand = 0;
// The header and 28 body bytes; the last word written, at body offset 24, ends exactly at the end.
constexpr std::size_t kReplySize = 36;
constexpr std::size_t kRequestLogSize = 512;
// The records kept in memory for `rdq` (the oldest go first; the store file keeps them all).
constexpr std::size_t kRecordLimit = 65536;
constexpr std::size_t kGroupOffset = 8;
constexpr std::size_t kOperationOffset = 12;
constexpr std::size_t kNameSize = 32;
// As the code below reads it: byte 0 the kind's tag, 1 the class, 2 the code, 3 the field index, 4
// two nibbles (type above, severity below), 5 the width, and a name of 88 bytes from 8.
constexpr std::size_t kDescriptorSize = 96;
constexpr std::size_t kMaxData = 976;
constexpr std::uint32_t kArrayFlag = 1u << 27;
constexpr std::uint8_t kCodeDescriptor = 0x84;
constexpr std::uint8_t kFieldDescriptor = 0x8C;

std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// A bounded, NUL-terminated name field; non-printable bytes become '?'.
std::string Name(const std::uint8_t* field, std::size_t size) {
  // Quotes and backslashes are replaced as well, because the result is put unescaped into JSON
  // lines and quoted output: a"b becomes a?b.
  std::string name;
  for (std::size_t i = 0; i < size && field[i] != 0; ++i)
    name += (field[i] >= 0x20 && field[i] < 0x7F && field[i] != '"' && field[i] != '\\')
                ? static_cast<char>(field[i])
                : '?';
  return name;
}

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// What a handle stands for. The code stays -1 until operation 3 selects one, and LogRequest
// refuses records until then. count matters only when kArrayFlag is set in flags.
struct Feeder {
  std::string name;
  std::uint32_t class_id = 0;
  std::uint32_t flags = 0;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  int code = -1;
  std::uint32_t filter_type = 0;
  std::vector<std::uint32_t> filter;
};

struct CodeInfo {
  std::vector<std::uint8_t> descriptor;  // the code descriptor (96 bytes), empty until described
  // Keyed by the field index. The map's order is the order in which the fields are taken from a
  // record's data, whatever order they arrived in.
  std::map<std::uint8_t, std::vector<std::uint8_t>> fields;
};

// Holds its own copy of the feeder's class and code, so it stays readable after the feeder is
// unregistered or switched to another code. element_size is nonzero only for array records
// (operation 7).
struct Record {
  std::string time;
  std::uint32_t class_id = 0;
  std::uint32_t code = 0;
  std::uint32_t operation = 0;
  std::uint32_t element_size = 0;
  std::uint32_t instance = 0;
  std::uint32_t field = 0;
  std::vector<std::uint8_t> data;
};

// The file interface (group 1): a small file system in $WINHOST_ROOT/xmc/rdq-files/. Names are single
// path components of the folder (no separators, "." or ".."), so the host never reaches outside it;
// the current directory is one of its subfolders. Every field is read within the bytes received.
class HealthLogFiles {
 public:
  ~HealthLogFiles() {
    for (auto& [handle, file] : files_)
      std::fclose(file);
  }

  // `body` is the reply after its header (BLACKBOX_REPLY_SIZE - 8 bytes).
  void Handle(std::uint32_t operation, const Packet& request, std::uint8_t* body) {
    const std::uint8_t* p = request.data();
    const std::size_t size = request.size();
    // Offsets count from the start of the packet, as in the request, while body begins after the
    // header; hence the subtraction.
    auto put = [&](std::size_t offset, std::uint32_t value) { StoreU32(body + offset - kHeaderSize, value); };
    // A field that was not fully received reads as 0. Handles count up from 1, so a missing handle
    // finds no file and no directory.
    auto u32 = [&](std::size_t offset) { return size >= offset + 4 ? LoadU32(p + offset) : 0u; };
    // The whole field must have been received and must contain a NUL; otherwise there is no value
    // and the operation refuses it.
    auto text = [&](std::size_t offset, std::size_t field) -> std::optional<std::string> {
      if (size < offset + field) return std::nullopt;
      const auto* end = static_cast<const std::uint8_t*>(std::memchr(p + offset, 0, field));
      if (end == nullptr) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(p + offset), end - (p + offset));
    };
    constexpr std::uint32_t kFail = 0xFFFFFFFF;
    std::error_code error;
    // Repeated on each request, so the folder comes back if it was deleted meanwhile. An error is
    // ignored here and shows up as a failure of the operation itself.
    std::filesystem::create_directories(Root(), error);
    switch (operation) {
      case BLACKBOX_FILE_OPEN: {
        const auto name = text(BLACKBOX_FILE_NAME_OFFSET, BLACKBOX_NAME_SIZE);
        const auto mode = text(BLACKBOX_FILE_MODE_OFFSET, BLACKBOX_FILE_MODE_SIZE);
        if (!name || !mode || !Component(*name) || !ValidMode(*mode)) {
          put(BLACKBOX_REPLY_RESULT_OFFSET, 2);
          return;
        }
        // A mode without 'b' gets one added, so "r+" opens as "r+b". A bad name, a bad mode and a
        // failed fopen all give result 2, so the host cannot tell them apart.
        FILE* file = std::fopen((Current() / *name).c_str(),
                                (*mode + (mode->find('b') == std::string::npos ? "b" : "")).c_str());
        if (file == nullptr) {
          put(BLACKBOX_REPLY_RESULT_OFFSET, 2);
          return;
        }
        const std::uint32_t handle = next_file_++;
        files_[handle] = file;
        put(BLACKBOX_REPLY_RESULT_OFFSET, 0);
        put(BLACKBOX_FILE_REPLY_HANDLE_OFFSET, handle);
        return;
      }
      case BLACKBOX_FILE_CLOSE: {
        auto it = files_.find(u32(BLACKBOX_FILE_HANDLE_OFFSET));
        if (it == files_.end()) {
          put(BLACKBOX_REPLY_RESULT_OFFSET, 9);
          return;
        }
        std::fclose(it->second);
        files_.erase(it);
        put(BLACKBOX_REPLY_RESULT_OFFSET, 0);
        return;
      }
      case BLACKBOX_FILE_READ: {
        FILE* file = File(u32(BLACKBOX_FILE_HANDLE_OFFSET));
        const std::uint32_t length = u32(BLACKBOX_FILE_LENGTH_OFFSET);
        if (file == nullptr || length > BLACKBOX_FILE_MAX_DATA) {
          put(BLACKBOX_FILE_REPLY_COUNT_OFFSET, kFail);
          return;
        }
        // Reads straight into the reply, which the length limit checked above keeps within bounds.
        // At the end of the file the count is 0, not kFail.
        const std::size_t got =
            std::fread(body + BLACKBOX_FILE_REPLY_DATA_OFFSET - kHeaderSize, 1, length, file);
        put(BLACKBOX_FILE_REPLY_COUNT_OFFSET, static_cast<std::uint32_t>(got));
        return;
      }
      case BLACKBOX_FILE_WRITE: {
        FILE* file = File(u32(BLACKBOX_FILE_HANDLE_OFFSET));
        const std::uint32_t length = u32(BLACKBOX_FILE_LENGTH_OFFSET);
        // The limit is tested before the sum, so a huge length cannot wrap the comparison with the
        // bytes received.
        if (file == nullptr || length > BLACKBOX_FILE_MAX_DATA || size < BLACKBOX_FILE_DATA_OFFSET + length) {
          put(BLACKBOX_FILE_REPLY_COUNT_OFFSET, kFail);
          return;
        }
        const std::size_t wrote = std::fwrite(p + BLACKBOX_FILE_DATA_OFFSET, 1, length, file);
        // FILE_SIZE and `rdq-files` ask the file system, which does not see bytes still in the
        // stream's buffer. C also requires a flush or a seek between a write and a following read
        // on the same stream.
        std::fflush(file);
        put(BLACKBOX_FILE_REPLY_COUNT_OFFSET, static_cast<std::uint32_t>(wrote));
        return;
      }
      case BLACKBOX_FILE_SEEK: {
        FILE* file = File(u32(BLACKBOX_FILE_HANDLE_OFFSET));
        // The word is taken as signed, so 0xFFFFFFFC moves back 4 bytes.
        const auto offset = static_cast<std::int32_t>(u32(BLACKBOX_FILE_SEEK_OFFSET));
        const std::uint32_t origin = u32(BLACKBOX_FILE_ORIGIN_OFFSET);
        const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
        // An origin above 2 was mapped to SEEK_END just above, but it is refused here before fseek
        // runs.
        if (file == nullptr || origin > 2 || std::fseek(file, offset, whence) != 0) {
          put(BLACKBOX_REPLY_RESULT_OFFSET, kFail);
          return;
        }
        put(BLACKBOX_REPLY_RESULT_OFFSET, static_cast<std::uint32_t>(std::ftell(file)));
        return;
      }
      case BLACKBOX_FILE_DELETE: {
        const auto name = text(BLACKBOX_FILE_NAME_OFFSET, BLACKBOX_NAME_SIZE);
        // remove would also delete an empty folder; the regular-file test restricts this operation
        // to files.
        const bool removed = name && Component(*name) &&
                             std::filesystem::is_regular_file(Current() / *name, error) &&
                             std::filesystem::remove(Current() / *name, error);
        put(BLACKBOX_REPLY_RESULT_OFFSET, removed ? 0 : 2);
        return;
      }
      case BLACKBOX_FILE_SIZE: {
        const auto name = text(BLACKBOX_FILE_NAME_OFFSET, BLACKBOX_NAME_SIZE);
        if (!name || !Component(*name) || !std::filesystem::is_regular_file(Current() / *name, error)) {
          put(BLACKBOX_REPLY_RESULT_OFFSET, 2);
          return;
        }
        put(BLACKBOX_REPLY_RESULT_OFFSET, 0);
        put(BLACKBOX_FILE_REPLY_SIZE_OFFSET,
            static_cast<std::uint32_t>(std::filesystem::file_size(Current() / *name, error)));
        return;
      }
      case BLACKBOX_FILE_OPEN_DIR: {
        const auto name = text(BLACKBOX_FILE_DIR_NAME_OFFSET, BLACKBOX_FILE_DIR_NAME_SIZE);
        std::filesystem::path folder = Current();
        if (!name || (!name->empty() && *name != "." && !Component(*name))) {
          put(BLACKBOX_REPLY_RESULT_OFFSET, kFail);
          return;
        }
        if (!name->empty() && *name != ".") folder /= *name;
        if (!std::filesystem::is_directory(folder, error)) {
          put(BLACKBOX_REPLY_RESULT_OFFSET, kFail);
          return;
        }
        // The listing is a sorted snapshot: the order does not depend on the file system, and
        // files made or deleted later do not show up in an open directory, not even after a
        // rewind.
        Directory directory;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
          directory.names.push_back(entry.path().filename().string());
        std::sort(directory.names.begin(), directory.names.end());
        const std::uint32_t handle = next_directory_++;
        directories_[handle] = std::move(directory);
        put(BLACKBOX_REPLY_RESULT_OFFSET, handle);
        return;
      }
      case BLACKBOX_FILE_READ_DIR: {
        auto it = directories_.find(u32(BLACKBOX_FILE_DIR_HANDLE_OFFSET));
        if (it == directories_.end()) {
          put(BLACKBOX_REPLY_RESULT_OFFSET, 9);
          return;
        }
        Directory& directory = it->second;
        put(BLACKBOX_REPLY_RESULT_OFFSET, 0);
        if (directory.next >= directory.names.size()) {
          put(BLACKBOX_FILE_REPLY_ENTRIES_OFFSET, 0);
          return;
        }
        // One name per request, and next moves on by one. Past the last name the reply has result
        // 0 and 0 entries, which is how the host sees the end.
        const std::string& name = directory.names[directory.next++];
        // A name too long for the entry is cut. It is copied without a NUL, and the length byte
        // says how much of it counts.
        const std::size_t length =
            std::min(name.size(), BLACKBOX_DIR_ENTRY_SIZE - BLACKBOX_DIR_ENTRY_NAME_OFFSET);
        std::uint8_t* entry = body + BLACKBOX_FILE_REPLY_ENTRY_OFFSET - kHeaderSize;
        entry[BLACKBOX_DIR_ENTRY_NAME_LENGTH_OFFSET] = static_cast<std::uint8_t>(length);
        std::memcpy(entry + BLACKBOX_DIR_ENTRY_NAME_OFFSET, name.data(), length);
        put(BLACKBOX_FILE_REPLY_ENTRIES_OFFSET, 1);
        return;
      }
      case BLACKBOX_FILE_CLOSE_DIR:
        directories_.erase(u32(BLACKBOX_FILE_DIR_HANDLE_OFFSET));
        return;
      case BLACKBOX_FILE_REWIND_DIR: {
        auto it = directories_.find(u32(BLACKBOX_FILE_DIR_HANDLE_OFFSET));
        if (it != directories_.end()) it->second.next = 0;
        return;
      }
      // The reply carries no result: an unknown folder, or ".." at the top, leaves the current
      // directory where it was. Only one level can be entered per request.
      case BLACKBOX_FILE_CHANGE_DIR: {
        const auto name = text(BLACKBOX_FILE_DIR_NAME_OFFSET, BLACKBOX_FILE_DIR_NAME_SIZE);
        if (!name) return;
        if (*name == "/" || *name == "\\") {
          current_.clear();
        } else if (*name == "..") {
          if (!current_.empty()) current_.pop_back();
        } else if (Component(*name) && std::filesystem::is_directory(Current() / *name, error)) {
          current_.push_back(*name);
        }
        return;
      }
      default:
        put(BLACKBOX_REPLY_RESULT_OFFSET, kHealthLogBadRequest);
    }
  }

  // `rdq-files`: every file below the folder with its size.
  std::string List() {
    // Walks from Root, not from the current directory, so the host's position does not change the
    // output. Sorting makes it the same from run to run.
    std::ostringstream text;
    std::error_code error;
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (auto it = std::filesystem::recursive_directory_iterator(Root(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error))
        files.emplace_back(std::filesystem::relative(it->path(), Root(), error).string(),
                           it->file_size(error));
    }
    std::sort(files.begin(), files.end());
    text << "ok " << files.size() << " files\n";
    for (const auto& [name, bytes] : files)
      text << name << ' ' << bytes << '\n';
    return text.str();
  }

 private:
  struct Directory {
    std::vector<std::string> names;
    std::size_t next = 0;
  };

  static std::filesystem::path Root() { return winhost::HostRoot() + "/xmc/rdq-files"; }
  std::filesystem::path Current() const {
    std::filesystem::path path = Root();
    for (const std::string& part : current_)
      path /= part;
    return path;
  }
  // Host names reach the file system only after this test, apart from an empty name or "." in
  // OPEN_DIR, which stand for the current folder. A new operation that takes a name has to call it
  // too.
  static bool Component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
  }
  // Only these standard modes reach fopen, so extra letters that a C library may accept are
  // refused.
  static bool ValidMode(const std::string& mode) {
    static const char* const kModes[] = {"r",  "w",   "a",   "r+",  "w+",  "a+",  "rb", "wb",
                                         "ab", "r+b", "w+b", "a+b", "rb+", "wb+", "ab+"};
    return std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes);
  }
  FILE* File(std::uint32_t handle) const {
    auto it = files_.find(handle);
    return it == files_.end() ? nullptr : it->second;
  }

  std::map<std::uint32_t, FILE*> files_;
  std::map<std::uint32_t, Directory> directories_;
  // Folder names below Root, each checked by Component before it was added; Current joins them.
  // Popping the last one is "..", and an empty list is the top.
  std::vector<std::string> current_;
  std::uint32_t next_file_ = 1;
  std::uint32_t next_directory_ = 1;
};

class HealthLog {
 public:
  Packet Handle(const Header& header, const Packet& request) {
    std::lock_guard lock(mutex_);
    // Logged before any check, so `rdq-log` also shows malformed requests. At 512 packets the
    // oldest one makes room.
    if (requests_.size() >= kRequestLogSize) requests_.pop_front();
    requests_.push_back(request);
    std::uint8_t body[kReplySize - kHeaderSize] = {};
    auto result = [&](std::uint32_t value) { StoreU32(body, value); };
    if (request.size() < kOperationOffset + 4) {
      result(kHealthLogBadRequest);
      return MakeReply(header, body, sizeof body);
    }
    const std::uint32_t group = LoadU32(request.data() + kGroupOffset);
    const std::uint32_t operation = LoadU32(request.data() + kOperationOffset);
    // File replies have a larger size of their own, so this group returns before the common
    // 28-byte body is used.
    if (group == 1) {
      std::vector<std::uint8_t> reply(BLACKBOX_REPLY_SIZE - kHeaderSize, 0);
      files_.Handle(operation, request, reply.data());
      return MakeReply(header, reply.data(), reply.size());
    }
    if (group == 2) {
      result(Feed(operation, request, body));
    } else if (group == 3 && operation == 11) {
      // The flag set by `rdq-clear`. The result word stays 0 here and in the next branch, as body
      // starts out zeroed.
      StoreU32(body + 4, cleared_ ? 0x8000 : 0);
    } else if (group == 3 && operation == 7) {
      StoreU32(body + 20, disabled_ ? 1 : 0);
      StoreU32(body + 24, disabled_ ? 1 : 0);
    } else {
      result(kHealthLogBadRequest);
    }
    return MakeReply(header, body, sizeof body);
  }

  // Runs one client command under the lock. words must not be empty, which ExecuteHealthLogCommand
  // makes sure of. The private methods called from here or from Handle must not lock again, since
  // std::mutex is not recursive.
  std::string Command(const std::vector<std::string>& words) {
    std::lock_guard lock(mutex_);
    const std::string& command = words[0];
    const bool off = words.size() == 2 && words[1] == "off";
    if (command == "rdq" && words.size() == 1) return List();
    if (command == "rdq-files" && words.size() == 1) return files_.List();
    if (command == "rdq-log" && words.size() == 1) {
      std::string text = "ok " + std::to_string(requests_.size()) + " packets\n";
      for (const Packet& packet : requests_)
        text += Hex(packet.data(), packet.size()) + '\n';
      return text;
    }
    if (command == "rdq-clear" && (words.size() == 1 || off)) {
      // `rdq-clear` drops the records in memory and in the store file and raises the flag; with
      // `off` it only lowers the flag. Classes, feeders and descriptors stay in both cases.
      if (!off) {
        records_.clear();
        std::ofstream(StorePath("rdq.jsonl"), std::ios::trunc);
      }
      cleared_ = !off;
      return "ok\n";
    }
    if (command == "rdq-disable" && (words.size() == 1 || off)) {
      disabled_ = !off;
      return "ok\n";
    }
    if (command == "rdq-status5" && words.size() == 1) {
      // Handles the host still holds now get kHealthLogUnknownFeeder. next_handle_ is not set
      // back, so a feeder registered afterwards does not take over an old handle.
      feeders_.clear();
      return "ok\n";
    }
    if (command == "rdq-refuse" && (words.size() == 2 || words.size() == 3)) {
      // Both numbers are parsed into locals first, so a bad one leaves an armed refusal unchanged.
      // Without a count, one record is refused.
      std::uint32_t status = 0;
      std::uint32_t count = 1;
      if (!ParseNumber(words[1], &status) || (words.size() == 3 && !ParseNumber(words[2], &count)))
        return "error: bad arguments for " + command + " (see xmcsim --help)\n";
      refuse_status_ = status;
      refuse_count_ = count;
      return "ok\n";
    }
    return "error: bad arguments for " + command + " (see xmcsim --help)\n";
  }

 private:
  // Decimal digits only, and the text must be used up: "12" passes, while "12a", "0x1F", "-1", an
  // empty text and a value above 4294967295 fail.
  static bool ParseNumber(const std::string& text, std::uint32_t* value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
  }

  static std::string StorePath(const char* name) { return winhost::HostRoot() + "/xmc/" + name; }

  // One write per line, so that a reader never meets half a line from two writes.
  static void Append(const char* file, const std::string& line) {
    const std::string whole = line + '\n';
    // Opened by name for each line, so the file is made again if it was removed. If it cannot be
    // opened the line is dropped silently, and the caller still keeps its record in memory.
    const int fd = ::open(StorePath(file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // Goes on after a short write or an interrupting signal; any other failure gives up on the
    // rest of the line.
    for (std::size_t done = 0; done < whole.size();) {
      const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  // Reads the handle without a length check, so the caller must have tested that offset + 4 bytes
  // were received. The pointer stays valid until that feeder is erased.
  Feeder* Find(const Packet& request, std::size_t offset) {
    auto it = feeders_.find(LoadU32(request.data() + offset));
    return it == feeders_.end() ? nullptr : &it->second;
  }

  // One feeder operation; the result word. Every field read is checked against the bytes received.
  std::uint32_t Feed(std::uint32_t operation, const Packet& request, std::uint8_t* body) {
    const std::size_t size = request.size();
    const std::uint8_t* p = request.data();
    switch (operation) {
      case 13: {  // allocate a class
        if (size < 20 + kNameSize) return kHealthLogBadRequest;
        const std::string name = Name(p + 20, kNameSize);
        // Asking again for a known name returns its earlier number. Numbers are positions plus
        // one, so 0 is never a class.
        for (std::size_t i = 0; i < classes_.size(); ++i)
          if (classes_[i] == name) return static_cast<std::uint32_t>(i + 1);
        // The class has to fit the single class byte of a descriptor and of the codes_ key.
        if (classes_.size() >= 255) return 0xFFFFFFFF;
        classes_.push_back(name);
        return static_cast<std::uint32_t>(classes_.size());
      }
      case 1: {  // register a feeder
        if (size < 64) return kHealthLogBadRequest;
        Feeder feeder;
        feeder.name = Name(p + 16, kNameSize);
        feeder.class_id = LoadU32(p + 48);
        feeder.flags = LoadU32(p + 52);
        feeder.size = LoadU32(p + 56);
        feeder.count = LoadU32(p + 60);
        // For an array feeder size is one element and count the largest number of elements in a
        // record; for others size is the largest record. An unallocated class is refused here, so
        // LogRequest need not check it.
        const bool array = (feeder.flags & kArrayFlag) != 0;
        if (feeder.class_id == 0 || feeder.class_id > classes_.size() || feeder.size == 0 ||
            feeder.size > kMaxData || (array && (feeder.count == 0 || feeder.count > 0xFFFF)))
          return kHealthLogBadRequest;
        const std::uint32_t handle = next_handle_++;
        feeders_[handle] = feeder;
        StoreU32(body + 4, handle);
        return kHealthLogOk;
      }
      case 2:  // unregister
        if (size < 20) return kHealthLogBadRequest;
        return feeders_.erase(LoadU32(p + 16)) != 0 ? kHealthLogOk : kHealthLogUnknownFeeder;
      case 3: {  // select the record code
        if (size < 32) return kHealthLogBadRequest;
        Feeder* feeder = Find(request, 16);
        if (feeder == nullptr) return kHealthLogUnknownFeeder;
        const std::uint32_t code = LoadU32(p + 28);
        // A code must fit one byte, because a descriptor carries it in its byte 2 and codes_ is
        // keyed by it.
        if (LoadU32(p + 20) != 2 || code > 255) return kHealthLogBadRequest;
        feeder->code = static_cast<int>(code);
        return kHealthLogOk;
      }
      case 4:
        return DescribeRequest(request);
      case 5: {  // a filter: u32 type at 20, u32 count at 24, count values from 28
        if (size < 28) return kHealthLogBadRequest;
        Feeder* feeder = Find(request, 16);
        if (feeder == nullptr) return kHealthLogUnknownFeeder;
        const std::uint32_t count = LoadU32(p + 24);
        // Dividing the bytes left avoids an overflow of count * 4: a 48-byte request can hold (48
        // - 28) / 4 = 5 values. The cap of 245 values ends at byte 1008, as does a record of
        // kMaxData bytes starting at 32.
        if (count > 245 || count > (size - 28) / 4) return kHealthLogBadRequest;
        feeder->filter_type = LoadU32(p + 20);
        feeder->filter.assign(count, 0);
        for (std::uint32_t i = 0; i < count; ++i)
          feeder->filter[i] = LoadU32(p + 28 + 4 * i);
        return kHealthLogOk;
      }
      case 6:
      case 7:
      case 8:
      case 9:
      case 11:
        return LogRequest(operation, request);
      default:
        return kHealthLogBadRequest;
    }
  }

  std::uint32_t DescribeRequest(const Packet& request) {
    if (request.size() < 28) return kHealthLogBadRequest;
    Feeder* feeder = Find(request, 16);
    if (feeder == nullptr) return kHealthLogUnknownFeeder;
    const std::uint32_t kind = LoadU32(request.data() + 20);
    const std::uint32_t length = LoadU32(request.data() + 24);
    // The data must be whole descriptors: 192 bytes are two, at 28 and 124. The bound against the
    // bytes received also keeps 28 + length from wrapping in the loops.
    if ((kind < 1 || kind > 3) || length == 0 || length % kDescriptorSize != 0 ||
        length > request.size() - 28)
      return kHealthLogBadRequest;
    // All descriptors are checked before the first is stored, so a bad one in the middle leaves
    // nothing half described. Kind 1 has no tag or class check.
    for (std::size_t offset = 28; offset < 28 + length; offset += kDescriptorSize) {
      const std::uint8_t* d = request.data() + offset;
      if (kind != 1 &&
          (d[0] != (kind == 2 ? kCodeDescriptor : kFieldDescriptor) || d[1] != (feeder->class_id & 0xFF)))
        return kHealthLogBadRequest;
    }
    for (std::size_t offset = 28; offset < 28 + length; offset += kDescriptorSize) {
      const std::uint8_t* d = request.data() + offset;
      std::vector<std::uint8_t> descriptor(d, d + kDescriptorSize);
      if (kind == 1) {
        class_descriptors_[feeder->class_id] = descriptor;
        Append("rdq-descriptors.jsonl",
               "{\"kind\":1,\"handle\":" + std::to_string(LoadU32(request.data() + 16)) + ",\"feeder\":\"" +
                   feeder->name + "\",\"descriptor\":\"" + Hex(d, kDescriptorSize) + "\"}");
        continue;
      }
      // A field that arrives before its code creates the entry with an empty descriptor, which
      // List treats as undescribed.
      CodeInfo& info = codes_[{d[1], d[2]}];
      if (kind == 2) {
        // Describing a code again starts it afresh: its old fields go, so the field descriptors
        // have to follow the code's.
        info.descriptor = descriptor;
        info.fields.clear();
      } else {
        info.fields[d[3]] = descriptor;
      }
      Append("rdq-descriptors.jsonl",
             "{\"kind\":" + std::to_string(kind) +
                 ",\"handle\":" + std::to_string(LoadU32(request.data() + 16)) +
                 ",\"array\":" + ((feeder->flags & kArrayFlag) != 0 ? "true" : "false") + ",\"feeder\":\"" +
                 feeder->name + "\",\"descriptor\":\"" + Hex(d, kDescriptorSize) + "\"}");
    }
    return kHealthLogOk;
  }

  std::uint32_t LogRequest(std::uint32_t operation, const Packet& request) {
    if (request.size() < 32) return kHealthLogBadRequest;
    Feeder* feeder = Find(request, 16);
    if (feeder == nullptr) return kHealthLogUnknownFeeder;
    const std::uint32_t length = LoadU32(request.data() + 20);
    const bool array = (feeder->flags & kArrayFlag) != 0;
    if (length > kMaxData || length > request.size() - 32 || feeder->code < 0) return kHealthLogBadRequest;
    // Array data must be whole elements and no more than registered. With size 8 and count 10, 24
    // bytes are three elements, while 20 bytes (not whole) and 88 bytes (eleven) are refused.
    if (operation == 7 && (!array || length % feeder->size != 0 || length / feeder->size > feeder->count))
      return kHealthLogBadRequest;
    if (operation != 7 && !array && length > feeder->size) return kHealthLogBadRequest;
    const std::uint32_t instance = LoadU32(request.data() + 24);
    const std::uint32_t field = LoadU32(request.data() + 28);
    // Placed after the checks, so malformed requests do not use up the refusals, and before the
    // disabled test, so a refusal is reported even while logging is off.
    if (refuse_count_ > 0) {
      --refuse_count_;
      return refuse_status_;
    }
    // While disabled, the host is told the record was accepted, but it is neither stored nor
    // listed.
    if (disabled_) return kHealthLogOk;
    Record record;
    record.time = UtcNow();
    record.class_id = feeder->class_id;
    record.code = static_cast<std::uint32_t>(feeder->code);
    record.operation = operation;
    record.element_size = operation == 7 ? feeder->size : 0;
    record.instance = instance;
    record.field = field;
    record.data.assign(request.data() + 32, request.data() + 32 + length);
    // Goes into the text unescaped: the name was filtered by Name, the data is hex and the rest
    // are numbers or the fixed time format.
    Append("rdq.jsonl", "{\"time\":\"" + record.time + "\",\"class\":" + std::to_string(record.class_id) +
                            ",\"feeder\":\"" + feeder->name + "\",\"code\":" + std::to_string(record.code) +
                            ",\"operation\":" + std::to_string(operation) + ",\"instance\":" +
                            std::to_string(instance) + ",\"field\":" + std::to_string(field) +
                            ",\"data\":\"" + Hex(record.data.data(), record.data.size()) + "\"}");
    if (records_.size() >= kRecordLimit) records_.pop_front();
    records_.push_back(std::move(record));
    return kHealthLogOk;
  }

  std::string List() const {
    std::ostringstream text;
    text << "ok " << records_.size() << " records\n";
    for (const Record& record : records_) {
      text << record.time << " class=";
      if (record.class_id >= 1 && record.class_id <= classes_.size())
        text << classes_[record.class_id - 1];
      else
        text << record.class_id;
      text << " code=" << record.code;
      // Looked up when printing, not when logging, so a record logged before its code was
      // described is still shown decoded once the descriptor has arrived.
      auto it =
          codes_.find({static_cast<std::uint8_t>(record.class_id), static_cast<std::uint8_t>(record.code)});
      if (record.operation == 8 || record.operation == 9)
        text << " instance=" << record.instance
             << (record.operation == 8 ? " field=" + std::to_string(record.field) : "");
      // Without a code descriptor the field layout cannot be used, so the data is shown as text if
      // it looks like text, otherwise as hex.
      if (it == codes_.end() || it->second.descriptor.empty()) {
        if (IsText(record.data)) {
          text << " text=\"" << Name(record.data.data(), record.data.size()) << "\"\n";
          continue;
        }
        text << " (undescribed) data=" << Hex(record.data.data(), record.data.size()) << '\n';
        continue;
      }
      const auto& d = it->second.descriptor;
      text << " \"" << Name(d.data() + 8, 88) << "\" severity=" << (d[4] & 15)
           << (record.operation == 11 ? " static" : "") << ' ';
      std::vector<std::vector<std::uint8_t>> fields;
      for (const auto& [index, field] : it->second.fields)
        fields.push_back(field);
      text << DecodeHealthLogFields(fields, record.data, record.element_size, record.operation == 7) << '\n';
    }
    return text.str();
  }

  // A record of printable characters ended by its only NUL: a text record.
  static bool IsText(const std::vector<std::uint8_t>& data) {
    // A lone NUL is not text, hence the minimum of two bytes. A NUL further in fails the loop,
    // since it is below 0x20.
    if (data.size() < 2 || data.back() != 0) return false;
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
      if (data[i] < 0x20 || data[i] >= 0x7F) return false;
    return true;
  }

  std::mutex mutex_;
  HealthLogFiles files_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> class_descriptors_;
  std::vector<std::string> classes_;
  std::map<std::uint32_t, Feeder> feeders_;
  std::uint32_t next_handle_ = 1;
  // Keyed by class and code, not by feeder, so feeders of one class share their descriptions, and
  // these outlive the feeders.
  std::map<std::pair<std::uint8_t, std::uint8_t>, CodeInfo> codes_;
  std::deque<Record> records_;
  std::deque<Packet> requests_;
  bool cleared_ = false;
  bool disabled_ = false;
  std::uint32_t refuse_status_ = 0;
  std::uint32_t refuse_count_ = 0;
};

HealthLog& TheHealthLog() {
  static HealthLog log;
  return log;
}

// Decodes the fields from `data[offset, end)`; advances `offset`.
void DecodeFields(const std::vector<std::vector<std::uint8_t>>& fields, const std::vector<std::uint8_t>& data,
                  std::size_t& offset, std::size_t end, std::ostringstream& text) {
  bool first = true;
  for (const auto& field : fields) {
    // Descriptors stored by DescribeRequest have the full size; this guards the reads below for
    // other callers of DecodeHealthLogFields.
    if (field.size() < kDescriptorSize) continue;
    if (!first) text << "; ";
    first = false;
    text << Name(field.data() + 8, 88) << '=';
    // The type is the high nibble: 0x20 gives type 2. Type 6 is always two bytes, whatever its
    // width byte says.
    const int type = field[4] >> 4;
    const std::size_t width = type == 6 ? 2 : field[5];
    if (type == 1) {
      std::string value;
      // The string ends at its NUL or at end, so an unterminated one takes the rest and cannot run
      // into the next array element.
      for (; offset < end && data[offset] != 0; ++offset)
        value += (data[offset] >= 0x20 && data[offset] < 0x7F) ? static_cast<char>(data[offset]) : '?';
      if (offset < end) ++offset;  // the NUL
      text << '"' << value << '"';
    } else if ((type == 2 || type == 6) && width >= 1 && width <= 8 && end - offset >= width) {
      // Bytes are little-endian: 34 12 gives 0x1234, printed as 4660 for type 2 and as 0x1234 for
      // type 6.
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(data[offset + i]) << (8 * i);
      offset += width;
      if (type == 6) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04llx", static_cast<unsigned long long>(value));
        text << hex;
      } else {
        text << value;
      }
    } else {
      // An unknown type or a value that does not fit prints '?' and does not advance offset, so
      // the next field is read from the same place.
      text << "?";
    }
  }
}

}  // namespace

std::string DecodeHealthLogFields(const std::vector<std::vector<std::uint8_t>>& field_descriptors,
                                  const std::vector<std::uint8_t>& data, std::uint32_t element_size,
                                  bool array) {
  std::ostringstream text;
  std::size_t offset = 0;
  // An element size of 0 is treated as a single record; the loop below would never advance with
  // it.
  if (!array || element_size == 0) {
    DecodeFields(field_descriptors, data, offset, data.size(), text);
    return text.str();
  }
  // Each element starts at its own multiple of the size, so fields that fall short of one element
  // do not shift the next. With size 8, 20 bytes give elements at 0 and 8; the last 4 bytes are
  // not shown.
  for (std::size_t start = 0; start + element_size <= data.size(); start += element_size) {
    offset = start;
    text << '[';
    DecodeFields(field_descriptors, data, offset, start + element_size, text);
    text << ']';
  }
  return text.str();
}

void RegisterHealthLogHandlers(Router& router) {
  router.Add(kHealthLogService, kHealthLogCommand,
             [](Channel& channel, const Header& header, const Packet& request) {
               // The reply is complete and the log's lock released before the packet is sent.
               channel.Send(TheHealthLog().Handle(header, request));
             });
}

std::optional<std::string> ExecuteHealthLogCommand(const std::vector<std::string>& words) {
  // An unknown word yields nothing, even if it starts with rdq, so the caller can try it
  // elsewhere. A known one with bad arguments yields an error text from Command.
  if (words.empty() || words[0].rfind("rdq", 0) != 0) return std::nullopt;
  if (words[0] != "rdq" && words[0] != "rdq-clear" && words[0] != "rdq-disable" &&
      words[0] != "rdq-status5" && words[0] != "rdq-refuse" && words[0] != "rdq-log" &&
      words[0] != "rdq-files")
    return std::nullopt;
  return TheHealthLog().Command(words);
}

}  // namespace xmcsim
