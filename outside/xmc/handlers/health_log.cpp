#include "outside/xmc/handlers/health_log.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/base/host.h"

namespace xmcsim {
namespace {

constexpr std::uint16_t kHealthLogCommand = 0;
constexpr std::size_t kReplySize = 36;
constexpr std::size_t kRequestLogSize = 512;
// The records kept in memory for `rdq` (the oldest go first; the store file keeps them all).
constexpr std::size_t kRecordLimit = 65536;
constexpr std::size_t kGroupOffset = 8;
constexpr std::size_t kOperationOffset = 12;
constexpr std::size_t kNameSize = 32;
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

struct Feeder {
  std::string name;
  std::uint32_t class_id = 0;
  std::uint32_t flags = 0;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  int code = -1;
};

struct CodeInfo {
  std::vector<std::uint8_t> descriptor;  // the code descriptor (96 bytes), empty until described
  std::map<std::uint8_t, std::vector<std::uint8_t>> fields;
};

struct Record {
  std::string time;
  std::uint32_t class_id = 0;
  std::uint32_t code = 0;
  std::uint32_t operation = 0;
  std::uint32_t element_size = 0;
  std::vector<std::uint8_t> data;
};

class HealthLog {
 public:
  Packet Handle(const Header& header, const Packet& request) {
    std::lock_guard lock(mutex_);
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
    if (group == 2) {
      result(Feed(operation, request, body));
    } else if (group == 3 && operation == 11) {
      StoreU32(body + 4, cleared_ ? 0x8000 : 0);
    } else if (group == 3 && operation == 7) {
      StoreU32(body + 20, disabled_ ? 1 : 0);
      StoreU32(body + 24, disabled_ ? 1 : 0);
    } else {
      result(kHealthLogBadRequest);
    }
    return MakeReply(header, body, sizeof body);
  }

  std::string Command(const std::vector<std::string>& words) {
    std::lock_guard lock(mutex_);
    const std::string& command = words[0];
    const bool off = words.size() == 2 && words[1] == "off";
    if (command == "rdq" && words.size() == 1) return List();
    if (command == "rdq-log" && words.size() == 1) {
      std::string text = "ok " + std::to_string(requests_.size()) + " packets\n";
      for (const Packet& packet : requests_)
        text += Hex(packet.data(), packet.size()) + '\n';
      return text;
    }
    if (command == "rdq-clear" && (words.size() == 1 || off)) {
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
      feeders_.clear();
      return "ok\n";
    }
    if (command == "rdq-refuse" && (words.size() == 2 || words.size() == 3)) {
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
  static bool ParseNumber(const std::string& text, std::uint32_t* value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
  }

  static std::string StorePath(const char* name) { return winhost::HostRoot() + "/xmc/" + name; }

  static void Append(const char* file, const std::string& line) {
    std::ofstream out(StorePath(file), std::ios::app);
    out << line << '\n';
  }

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
        for (std::size_t i = 0; i < classes_.size(); ++i)
          if (classes_[i] == name) return static_cast<std::uint32_t>(i + 1);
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
        if (LoadU32(p + 20) != 2 || code > 255) return kHealthLogBadRequest;
        feeder->code = static_cast<int>(code);
        return kHealthLogOk;
      }
      case 4:
        return DescribeRequest(request);
      case 6:
      case 7:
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
    if ((kind != 2 && kind != 3) || length == 0 || length % kDescriptorSize != 0 ||
        length > request.size() - 28)
      return kHealthLogBadRequest;
    for (std::size_t offset = 28; offset < 28 + length; offset += kDescriptorSize) {
      const std::uint8_t* d = request.data() + offset;
      if (d[0] != (kind == 2 ? kCodeDescriptor : kFieldDescriptor) || d[1] != (feeder->class_id & 0xFF))
        return kHealthLogBadRequest;
    }
    for (std::size_t offset = 28; offset < 28 + length; offset += kDescriptorSize) {
      const std::uint8_t* d = request.data() + offset;
      std::vector<std::uint8_t> descriptor(d, d + kDescriptorSize);
      CodeInfo& info = codes_[{d[1], d[2]}];
      if (kind == 2) {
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
    if (operation == 7 && (!array || length % feeder->size != 0 || length / feeder->size > feeder->count))
      return kHealthLogBadRequest;
    if (operation != 7 && !array && length > feeder->size) return kHealthLogBadRequest;
    if (refuse_count_ > 0) {
      --refuse_count_;
      return refuse_status_;
    }
    if (disabled_) return kHealthLogOk;
    Record record;
    record.time = UtcNow();
    record.class_id = feeder->class_id;
    record.code = static_cast<std::uint32_t>(feeder->code);
    record.operation = operation;
    record.element_size = operation == 7 ? feeder->size : 0;
    record.data.assign(request.data() + 32, request.data() + 32 + length);
    Append("rdq.jsonl", "{\"time\":\"" + record.time + "\",\"class\":" + std::to_string(record.class_id) +
                            ",\"feeder\":\"" + feeder->name + "\",\"code\":" + std::to_string(record.code) +
                            ",\"operation\":" + std::to_string(operation) + ",\"data\":\"" +
                            Hex(record.data.data(), record.data.size()) + "\"}");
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
      auto it =
          codes_.find({static_cast<std::uint8_t>(record.class_id), static_cast<std::uint8_t>(record.code)});
      if (it == codes_.end() || it->second.descriptor.empty()) {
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

  std::mutex mutex_;
  std::vector<std::string> classes_;
  std::map<std::uint32_t, Feeder> feeders_;
  std::uint32_t next_handle_ = 1;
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
    if (field.size() < kDescriptorSize) continue;
    if (!first) text << "; ";
    first = false;
    text << Name(field.data() + 8, 88) << '=';
    const int type = field[4] >> 4;
    const std::size_t width = type == 6 ? 2 : field[5];
    if (type == 1) {
      std::string value;
      for (; offset < end && data[offset] != 0; ++offset)
        value += (data[offset] >= 0x20 && data[offset] < 0x7F) ? static_cast<char>(data[offset]) : '?';
      if (offset < end) ++offset;  // the NUL
      text << '"' << value << '"';
    } else if ((type == 2 || type == 6) && width >= 1 && width <= 8 && end - offset >= width) {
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
  if (!array || element_size == 0) {
    DecodeFields(field_descriptors, data, offset, data.size(), text);
    return text.str();
  }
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
               channel.Send(TheHealthLog().Handle(header, request));
             });
}

std::optional<std::string> ExecuteHealthLogCommand(const std::vector<std::string>& words) {
  if (words.empty() || words[0].rfind("rdq", 0) != 0) return std::nullopt;
  if (words[0] != "rdq" && words[0] != "rdq-clear" && words[0] != "rdq-disable" &&
      words[0] != "rdq-status5" && words[0] != "rdq-refuse" && words[0] != "rdq-log")
    return std::nullopt;
  return TheHealthLog().Command(words);
}

}  // namespace xmcsim
