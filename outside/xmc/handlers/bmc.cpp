/*
 * Simulates a management controller whose variables, event records and forced answers live in one
 * shared Bmc object. Requests arrive either as packets, which Handle unwraps and wraps again, or
 * directly through BmcRequest; both end in Request, which picks the answer. Client commands go
 * through Command and see the same state, so a variable set there is visible to the next request.
 * Request and Command take the mutex and call Load before anything else, and the private helpers
 * rely on that. Changes are made in memory first and then written to the files under the host
 * root.
 */
#include "outside/xmc/handlers/bmc.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/host.h"
#include "platform/machine/machine.h"

namespace xmcsim {
namespace {

constexpr std::uint8_t kCodeInvalidCommand = 0xC1;
constexpr std::uint8_t kCodeInvalidLength = 0xC7;
constexpr std::size_t kMaxValue = 256;
constexpr std::size_t kMaxRecord = 267;
// Caps a single read below the longest record that can be stored: of a 267-byte record, the first
// 256 bytes are returned.
constexpr std::size_t kReadRecordLimit = 256;

std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

std::string StorePath(const char* name) {
  return winhost::HostRoot() + "/xmc/" + name;
}

class Bmc {
 public:
  Packet Handle(const Header& header, const Packet& request) {
    // Three zero bytes stand for network function, command and completion code. A request too
    // short to hold the first two is answered with zeros there, and it uses up no forced answer
    // because Request is not reached.
    std::vector<std::uint8_t> body(3, 0);
    if (request.size() < kHeaderSize + 2) {
      body[2] = kCodeInvalidLength;
      return MakeReply(header, body.data(), body.size());
    }
    const std::uint8_t netfn = request[8] >> 2;
    const std::uint8_t command = request[9];
    // A response carries the request's network function with the lowest bit set: 0x06 arrives as
    // 0x18 and goes back as 0x1C.
    body[0] = static_cast<std::uint8_t>((netfn | 1) << 2);
    body[1] = command;
    std::vector<std::uint8_t> answer = Request(netfn, command, request.data() + 10, request.size() - 10);
    // The answer brings its own completion code as its first byte, so the placeholder has to go
    // before the two are joined.
    body.pop_back();
    body.insert(body.end(), answer.begin(), answer.end());
    return MakeReply(header, body.data(), body.size());
  }

  // One request, either transport: the completion code, then the response data.
  std::vector<std::uint8_t> Request(std::uint8_t netfn, std::uint8_t command, const std::uint8_t* data,
                                    std::size_t size) {
    // The mutex is not recursive, so nothing called from here may lock it again.
    std::lock_guard lock(mutex_);
    Load();
    std::vector<std::uint8_t> response;
    std::uint8_t code = 0;
    // Forced answers come before dispatch: the request has no effect, even if it would have set a
    // variable, and the reply is the code alone. Unsupported commands use up the count too.
    if (forced_count_ > 0) {
      --forced_count_;
      code = forced_code_;
    } else if (netfn == 0x06 && command == 0x01) {
      response = DeviceId();
    } else if (netfn == 0x36 && command == 0x02 && size >= 1) {
      code = Oem(data, size, response);
    } else {
      code = kCodeInvalidCommand;
    }
    // Oem fills response only on paths that return 0, so an error reply is this single byte.
    response.insert(response.begin(), code);
    return response;
  }

  // Expects at least one word, which ExecuteBmcCommand checks. Each reply starts with "ok" or
  // "error:".
  std::string Command(const std::vector<std::string>& words) {
    std::lock_guard lock(mutex_);
    Load();
    if (words[0] == "zev" && words.size() == 1) {
      std::ostringstream text;
      text << "ok " << zev_.size() << " records\n";
      for (const auto& [number, record] : zev_) {
        text << number;
        if (record.size() >= 28) {
          text << " class=" << int(record[7]) << " code=" << (record[8] | record[9] << 8)
               << " qualifier=" << (record[10] | record[11] << 8);
          // The record's first two bytes hold its own length, which the sender chose. The smaller
          // of that and the real size bounds the text, and the lower limit of 28 keeps the range
          // from running backwards when the field is smaller.
          const std::size_t end = std::min<std::size_t>(record.size(), record[0] | record[1] << 8);
          std::string data(record.begin() + 28,
                           record.begin() + static_cast<long>(std::max<std::size_t>(end, 28)));
          // The text ends at its first NUL; bytes after it are not shown.
          const std::size_t nul = data.find('\0');
          if (nul != std::string::npos) data.resize(nul);
          text << " text=\"" << data << "\"";
        } else {
          text << " data=" << Hex(record.data(), record.size());
        }
        text << '\n';
      }
      return text.str();
    }
    if (words[0] == "ev" && words.size() == 3 && words[1] == "get") {
      auto it = variables_.find(words[2]);
      if (it == variables_.end()) return "error: no variable " + words[2] + "\n";
      return "ok " + Hex(it->second.data(), it->second.size()) + "\n";
    }
    if (words[0] == "ev" && words.size() == 4 && words[1] == "set") {
      // The same limits as in the OEM set request, so a variable set here also fits what Load
      // accepts.
      if (words[2].size() > 255 || words[3].size() > kMaxValue) return "error: name or value too long\n";
      variables_[words[2]] = std::vector<std::uint8_t>(words[3].begin(), words[3].end());
      SaveVariables();
      return "ok\n";
    }
    if (words[0] == "ipmi-cc" && (words.size() == 2 || words.size() == 3)) {
      unsigned code = 0, count = 1;
      // The whole word must be a number: "0xC1" gives 193, while "12x", "-1" and a bare "0x" are
      // refused.
      auto parse = [](const std::string& text, unsigned* value) {
        const int base = text.rfind("0x", 0) == 0 ? 16 : 10;
        const char* begin = text.data() + (base == 16 ? 2 : 0);
        auto [end, error] = std::from_chars(begin, text.data() + text.size(), *value, base);
        return error == std::errc() && end == text.data() + text.size();
      };
      if (!parse(words[1], &code) || code > 255 || (words.size() == 3 && !parse(words[2], &count)))
        return "error: bad arguments for ipmi-cc (see xmcsim --help)\n";
      // Both fields change only after both arguments have parsed. A new command replaces what was
      // left of the previous one, and a count of 0 cancels it.
      forced_code_ = static_cast<std::uint8_t>(code);
      forced_count_ = count;
      return "ok\n";
    }
    return "error: bad arguments for " + words[0] + " (see xmcsim --help)\n";
  }

 private:
  // Get Device ID: device 0x20, revision 1, the processor's firmware version, IPMI 2.0, an invented
  // manufacturer and product.
  std::vector<std::uint8_t> DeviceId() {
    std::uint8_t major = 1, minor = 0;
    const nlohmann::json& section = winhost::MachineSection("xmc");
    if (section.is_object() && section.contains("processor") && section["processor"].is_object() &&
        section["processor"].contains("version") && section["processor"]["version"].is_string()) {
      const std::string version = section["processor"]["version"].get<std::string>();
      unsigned a = 0, b = 0;
      // Both numbers must be present and fit their bytes, or the firmware version stays 1.0.
      // "2.15" gives major 2 and minor 0x15; text after the second number is ignored.
      if (std::sscanf(version.c_str(), "%u.%u", &a, &b) == 2 && a < 128 && b < 100) {
        major = static_cast<std::uint8_t>(a);
        minor = static_cast<std::uint8_t>((b / 10) << 4 | (b % 10));  // BCD
      }
    }
    return {0x20, 0x01, major, minor, 0x02, 0xBF, 0x5E, 0x2B, 0x00, 0x42, 0x10};
  }

  // The OEM request: the completion code; the response in `response`.
  std::uint8_t Oem(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& response) {
    const std::uint8_t subcode = data[0];
    // Little-endian and without a bounds check, so each case tests size before using it.
    auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(data[at] | data[at + 1] << 8); };
    switch (subcode) {
      case 4: {  // get: u16 capacity, the name (no NUL)
        if (size < 3 || size - 3 > 255) return kCodeInvalidLength;
        // The requested capacity limits the data returned, not the lookup.
        const std::size_t capacity = std::min(u16(1), kMaxValue);
        const std::string name(reinterpret_cast<const char*>(data + 3), size - 3);
        response = {4, 0, 0, 0};
        auto it = variables_.find(name);
        if (it == variables_.end()) {
          // A missing variable is reported in the response's status byte; the completion code
          // stays 0 because the request itself was valid.
          response[1] = 1;  // no such variable
          return 0;
        }
        // This is the full length even when the data is cut: a 10-byte value read with capacity 4
        // reports 10 and returns 4 bytes, so the caller can tell that more exists.
        response[2] = static_cast<std::uint8_t>(it->second.size());
        response[3] = static_cast<std::uint8_t>(it->second.size() >> 8);
        response.insert(response.end(), it->second.begin(),
                        it->second.begin() + static_cast<long>(std::min(capacity, it->second.size())));
        return 0;
      }
      case 5: {  // set: u16 value length, the name and a NUL, the value
        if (size < 4) return kCodeInvalidLength;
        const std::size_t length = u16(1);
        // The first NUL ends the name, so a name cannot contain one but the value can. The size
        // check above leaves at least one byte to search.
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data + 3, 0, size - 3));
        // The stated length must match the bytes after the NUL exactly. The name "AB" with a
        // 3-byte value makes a request of 3 + 2 + 1 + 3 = 9 bytes.
        if (nul == nullptr || length > kMaxValue ||
            static_cast<std::size_t>(data + size - (nul + 1)) != length)
          return kCodeInvalidLength;
        const std::string name(reinterpret_cast<const char*>(data + 3), reinterpret_cast<const char*>(nul));
        if (name.empty() || name.size() > 255) return kCodeInvalidLength;
        variables_[name] = std::vector<std::uint8_t>(nul + 1, data + size);
        SaveVariables();
        response = {5, 0, 0, 0};
        return 0;
      }
      case 7: {  // add: u16 record length, u16 log parameter, the record
        if (size < 5) return kCodeInvalidLength;
        const std::size_t length = u16(1);
        // The lower limit of 28 guarantees the fixed part that the listing in Command reads by
        // index.
        if (length < 28 || length > kMaxRecord || length != size - 5) return kCodeInvalidLength;
        std::vector<std::uint8_t> record(data + 5, data + size);
        const std::uint32_t number = next_number_++;
        // The number overwrites bytes 2 to 5 of the record, whatever the sender put there, so the
        // stored copy identifies itself. Number 258 is written as 02 01 00 00.
        for (int i = 0; i < 4; ++i)
          record[2 + i] = static_cast<std::uint8_t>(number >> (8 * i));
        zev_[number] = record;
        AppendRecord(number, record, "add");
        response = {7, 0, 0, 0, 0, 0, 0, 0};
        // The caller learns the assigned number from bytes 4 to 7, and needs it to read or change
        // the record later.
        for (int i = 0; i < 4; ++i)
          response[4 + i] = static_cast<std::uint8_t>(number >> (8 * i));
        return 0;
      }
      case 8: {  // read: u32 0, u16 capacity, u32 record number
        // One subcode byte, 4 bytes that are not examined, 2 of capacity and 4 of record number
        // make 11.
        if (size != 11) return kCodeInvalidLength;
        const std::uint32_t number = static_cast<std::uint32_t>(data[7] | data[8] << 8 | data[9] << 16) |
                                     static_cast<std::uint32_t>(data[10]) << 24;
        response = {8, 0, 0, 0, 0, 0, 0, 0};
        auto it = zev_.find(number);
        if (it == zev_.end()) {
          response[1] = 1;
          return 0;
        }
        // Unlike the variable read, the reported length is that of the returned data: a 267-byte
        // record with capacity 512 reports 256.
        const std::size_t length = std::min({it->second.size(), u16(5), kReadRecordLimit});
        response[2] = static_cast<std::uint8_t>(length);
        response[3] = static_cast<std::uint8_t>(length >> 8);
        response.insert(response.end(), it->second.begin(), it->second.begin() + static_cast<long>(length));
        return 0;
      }
      case 9: {  // change: u16 record length, the record (its number says which)
        if (size < 3) return kCodeInvalidLength;
        const std::size_t length = u16(1);
        if (length < 28 || length > kMaxRecord || length != size - 3) return kCodeInvalidLength;
        std::vector<std::uint8_t> record(data + 3, data + size);
        const std::uint32_t number =
            static_cast<std::uint32_t>(record[2] | record[3] << 8 | record[4] << 16) |
            static_cast<std::uint32_t>(record[5]) << 24;
        response = {9, 0, 0, 0};
        // A change never creates a record, so an unknown number gets status 1 and leaves both the
        // map and the file alone.
        if (zev_.count(number) == 0) {
          response[1] = 1;
          return 0;
        }
        // The new bytes replace the old record entirely, and its length may differ.
        zev_[number] = record;
        // The file gains a second line for the same number; the earlier line stays.
        AppendRecord(number, record, "change");
        return 0;
      }
      default:
        return kCodeInvalidCommand;
    }
  }

  void Load() {
    // Reading waits for the first request or command. The flag is set before the file is opened,
    // so a missing or unreadable file is not tried again and the variables start out empty.
    if (loaded_) return;
    loaded_ = true;
    std::ifstream variables(StorePath("variables.json"));
    if (variables) {
      // With exceptions turned off, bad JSON yields a discarded value, which the object test below
      // rejects.
      nlohmann::json json = nlohmann::json::parse(variables, nullptr, false);
      if (json.is_object()) {
        // Entries that are not strings or exceed the limits are skipped. They also disappear from
        // the file at the next save, which rewrites it from variables_.
        for (auto it = json.begin(); it != json.end(); ++it)
          if (it.value().is_string() && it.key().size() <= 255 &&
              it.value().get<std::string>().size() <= kMaxValue) {
            const std::string value = it.value().get<std::string>();
            variables_[it.key()] = std::vector<std::uint8_t>(value.begin(), value.end());
          }
      }
    }
  }

  void SaveVariables() {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [name, value] : variables_)
      json[name] = std::string(value.begin(), value.end());
    // The replace handler substitutes bytes that are not valid UTF-8, where the default handler
    // would throw. Values that are valid UTF-8 come back from the file byte for byte.
    std::ofstream(StorePath("variables.json"))
        << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  void AppendRecord(std::uint32_t number, const std::vector<std::uint8_t>& record, const char* action) {
    // The temporary stream closes at the end of the statement, so the line is handed to the file
    // before the request is answered. Hex digits need no JSON escaping.
    std::ofstream(StorePath("zev.jsonl"), std::ios::app)
        << "{\"number\":" << number << ",\"action\":\"" << action << "\",\"record\":\""
        << Hex(record.data(), record.size()) << "\"}\n";
  }

  // Guards all the fields below.
  std::mutex mutex_;
  bool loaded_ = false;
  std::map<std::string, std::vector<std::uint8_t>> variables_;
  // Ordered by record number, so the listing comes out in the order in which records were added.
  std::map<std::uint32_t, std::vector<std::uint8_t>> zev_;
  std::uint32_t next_number_ = 1;
  std::uint8_t forced_code_ = 0;
  unsigned forced_count_ = 0;
};

Bmc& TheBmc() {
  // Created on first use, which C++ makes thread-safe, and shared by both transports and the
  // client commands.
  static Bmc bmc;
  return bmc;
}

}  // namespace

void RegisterBmcHandlers(Router& router) {
  router.Add(kIpmiService, 0, [](Channel& channel, const Header& header, const Packet& request) {
    channel.Send(TheBmc().Handle(header, request));
  });
}

std::vector<std::uint8_t> BmcRequest(std::uint8_t network_function, std::uint8_t command,
                                     const std::uint8_t* data, std::size_t size) {
  return TheBmc().Request(network_function, command, data, size);
}

// An empty result means that the words are not a command of this controller. Once the first word
// matches, bad arguments give an error text instead.
std::optional<std::string> ExecuteBmcCommand(const std::vector<std::string>& words) {
  if (words.empty() || (words[0] != "zev" && words[0] != "ev" && words[0] != "ipmi-cc")) return std::nullopt;
  return TheBmc().Command(words);
}

}  // namespace xmcsim
