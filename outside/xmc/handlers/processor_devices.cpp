/*
 * Answers the device, inventory, register, reset and repository commands of service 0 from the
 * description's "processor" object. A handler checks the request's length and selector where it
 * has them, looks up its member through Processor(), fills a zeroed Reply at fixed offsets and
 * sends it; refusals go through SendError. Register banks, the host reset mode and the full-reset
 * action are the only state that changes at run time, and g_mutex guards them.
 * CheckProcessorDevices has to accept the description first, because the handlers decode hex and
 * copy texts without repeating its checks.
 */
#include "outside/xmc/handlers/processor_devices.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/machine/machine.h"

namespace xmcsim {

// The array is declared extern without a length, so readers have to stop at the closing nullptr.
// Keep it last when adding a member.
const char* const kProcessorDeviceMembers[] = {
    "powerpic", "millhaven",       "nvme_backplanes", "inventory", "devices",
    "plat_def", "pass_string",     "banks",           "i2c",       "host_reset_mode",
    "i2c_word", "full_reset_word", "repository",      "flash",     nullptr};

namespace {

constexpr std::uint16_t kReset = 0x0017;
constexpr std::uint16_t kLegacyFlash = 0x0050;
constexpr std::uint16_t kI2C = 0x0072;
constexpr std::uint16_t kIoAccess = 0x0088;
constexpr std::uint16_t kDeviceControl = 0x008B;
constexpr std::uint16_t kDeviceControlEx = 0x008C;
constexpr std::uint16_t kHostReset = 0x0098;
constexpr std::uint16_t kMillhaven = 0x0113;
constexpr std::uint16_t kPowerPic = 0x0126;
constexpr std::uint16_t kGetOem = 0x0129;
constexpr std::uint16_t kNvme = 0x012A;
constexpr std::uint16_t kInventory = 0x0135;
constexpr std::uint16_t kApml = 0x0200;

// Answers a request that is too short, has an unknown selector or names something that can't be
// accessed.
constexpr std::uint32_t kErrorRefused = 2;
// Also used when the description has no matching device or section, not just for repository files.
constexpr std::uint32_t kErrorNoFile = 3;
constexpr std::size_t kRepoChunk = 2048;

// Guards the variables below. It isn't recursive, so code that holds it must not call anything
// that locks it again.
std::mutex g_mutex;
std::function<void()> g_full_reset;
std::map<std::string, std::vector<std::uint8_t>> g_banks;  // written banks, by name
// Set once the description's banks were copied into g_banks. Without it a later access would load
// them again and undo the writes made since.
bool g_banks_loaded = false;
std::uint32_t g_host_reset_mode = 0;
bool g_host_reset_loaded = false;

// Gives an empty object when the section or the member is missing or has another type, so callers
// can use contains() and value() on the result at once. The contains() test has to come before the
// lookup, as operator[] on a const json with a missing key is undefined.
const nlohmann::json& Processor() {
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& section = winhost::MachineSection("xmc");
  if (!section.is_object() || !section.contains("processor") || !section["processor"].is_object())
    return empty;
  return section["processor"];
}

// Expects text that passed IsHex: std::stoul throws on a pair that doesn't start with a digit.
// "0a1f" gives the bytes 10 and 31; an odd last character would be dropped.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A bytes_exact of 0 accepts any whole number of bytes, the empty text included. With 16 the text
// must have exactly 32 digits.
bool IsHex(const nlohmann::json& v, std::size_t bytes_exact) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() % 2 != 0 || (bytes_exact != 0 && s.size() != 2 * bytes_exact)) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "A.B.C" or "A.B.C.D" or "A.B" into numbers.
std::vector<unsigned> Dotted(const nlohmann::json& v) {
  std::vector<unsigned> numbers;
  if (!v.is_string()) return numbers;
  unsigned n[4] = {};
  // sscanf returns how many numbers it could read, or a negative value for an empty text, in which
  // case the loop adds nothing. "2.5" gives two numbers; callers resize the result to the length
  // they index, which fills the rest with 0.
  const int count = std::sscanf(v.get<std::string>().c_str(), "%u.%u.%u.%u", &n[0], &n[1], &n[2], &n[3]);
  for (int i = 0; i < count; ++i)
    numbers.push_back(n[i]);
  return numbers;
}

// Negative numbers, fractions and other types count as missing and give the fallback.
unsigned Number(const nlohmann::json& object, const char* key, unsigned fallback = 0) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number_unsigned()) return fallback;
  return object[key].get<unsigned>();
}

std::string Text(const nlohmann::json& object, const char* key, const std::string& fallback) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return fallback;
  return object[key].get<std::string>();
}

// A reply under construction. Offsets and size count from the start of the packet, header
// included, so they match the offsets of the command's layout. The bytes start as 0, which makes
// an untouched error field mean success.
class Reply {
 public:
  Reply(const Header& request, std::size_t size) : header_(request), bytes_(size, 0) {}
  std::uint8_t* at(std::size_t offset) { return bytes_.data() + offset; }
  void Send(Channel& channel) {
    // MakeReply gets only the part after the header, together with the request's header. The size
    // must therefore be at least kHeaderSize, or the subtraction wraps.
    channel.Send(MakeReply(header_, bytes_.data() + kHeaderSize, bytes_.size() - kHeaderSize));
  }

 private:
  Header header_;
  std::vector<std::uint8_t> bytes_;
};

// Sends an otherwise zeroed reply of the given size. An error of 0 makes it a plain success, which
// the reset and repository handlers use.
void SendError(Channel& channel, const Header& header, std::size_t size, std::uint32_t error) {
  Reply reply(header, size);
  StoreU32(reply.at(8), error);
  reply.Send(channel);
}

// The bank named by an access kind, and whether the access writes.
const char* BankOf(std::uint32_t kind, bool* write) {
  *write = false;
  // Reading and writing the same bank are separate kinds: gpo is read with 10 and written with 4,
  // cpld with 3 and 5, xpld with 11 and 12. No kind writes memid or gpi. The write flag is cleared
  // first, so an unknown kind leaves it false.
  switch (kind) {
    case 1:
      return "memid";
    case 2:
      return "gpi";
    case 3:
      return "cpld";
    case 4:
      *write = true;
      return "gpo";
    case 5:
      *write = true;
      return "cpld";
    case 10:
      return "gpo";
    case 11:
      return "xpld";
    case 12:
      *write = true;
      return "xpld";
    default:
      return nullptr;
  }
}

// The caller must hold g_mutex and keep it while using the reference. The first call copies the
// description's banks; from then on the copy counts, and writes stay in memory.
std::vector<std::uint8_t>& Bank(const std::string& name) {
  if (!g_banks_loaded) {
    const nlohmann::json& p = Processor();
    if (p.contains("banks") && p["banks"].is_object())
      for (auto it = p["banks"].begin(); it != p["banks"].end(); ++it)
        if (IsHex(it.value(), 0)) g_banks[it.key()] = Hex(it.value().get<std::string>());
    g_banks_loaded = true;
  }
  // A bank the description doesn't have is created empty, so every index into it is out of range
  // and gets refused.
  return g_banks[name];
}

// Serves one chunk per request. The file is opened anew each time and the offset comes from the
// request, so nothing about a transfer is remembered between calls.
void Repository(Channel& channel, const Header& header, const Packet& request) {
  constexpr std::size_t kReplySize = 40 + kRepoChunk;
  // 152 is the name field's start, 24, plus its 128 bytes. The check has to come before the fields
  // are read.
  if (request.size() < 152 || LoadU32(request.data() + 8) != 7)
    return SendError(channel, header, kReplySize, kErrorRefused);
  const std::uint32_t offset = LoadU32(request.data() + 16);
  std::string name(reinterpret_cast<const char*>(request.data() + 24), 128);
  // A name that fills all 128 bytes has no terminator; find then gives npos and the whole field is
  // kept.
  name = name.substr(0, name.find('\0'));
  if (name.empty()) return SendError(channel, header, kReplySize, 0);  // cancels a transfer
  const std::string folder = Text(Processor(), "repository", "");
  // A description without a repository, and a name holding a slash or two dots in a row, get the
  // same error as a file that doesn't exist.
  if (folder.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    return SendError(channel, header, kReplySize, kErrorNoFile);
  std::ifstream file(winhost::MachineDir() + "/" + folder + "/" + name, std::ios::binary);
  if (!file) return SendError(channel, header, kReplySize, kErrorNoFile);
  file.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(file.tellg());
  // The subtraction is done only when the offset lies inside the file, as it would wrap otherwise.
  // A file of 5000 bytes gives 2048 at offset 0 and at 2048, 904 at 4096, and 0 at 5000.
  const std::uint64_t length = offset >= size ? 0 : std::min<std::uint64_t>(kRepoChunk, size - offset);
  // A successful reply is only as long as its data, so at the end of the file it is just the 40
  // leading bytes with a length of 0.
  Reply reply(header, 40 + length);
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(reply.at(40)), static_cast<std::streamsize>(length));
  StoreU32(reply.at(24), static_cast<std::uint32_t>(length));
  reply.Send(channel);
}

}  // namespace

// Stops at the first problem and returns the member's path, starting with a dot, and the rule it
// breaks.
std::string CheckProcessorDevices(const nlohmann::json& p) {
  if (p.contains("nvme_backplanes")) {
    const auto& list = p["nvme_backplanes"];
    if (!list.is_array() || list.size() > 4) return ".nvme_backplanes: must be an array of at most 4";
    for (const auto& e : list)
      if (!e.is_object() || (e.contains("id") && !IsHex(e["id"], 16)))
        return ".nvme_backplanes: entries are objects with an id of 16 hex bytes";
  }
  if (p.contains("inventory")) {
    const auto& inv = p["inventory"];
    if (!inv.is_object()) return ".inventory: must be an object";
    for (const char* list : {"first", "second"}) {
      if (!inv.contains(list)) continue;
      if (!inv[list].is_array()) return std::string(".inventory.") + list + ": must be an array";
      // A missing guid becomes null here, which IsHex rejects, so it is required. The name's limit
      // of 31 leaves a terminating zero in the 32 bytes that follow the guid in a 48-byte entry.
      for (const auto& e : inv[list])
        if (!e.is_object() || !IsHex(e.value("guid", nlohmann::json()), 16) || !e.contains("name") ||
            !e["name"].is_string() || e["name"].get<std::string>().size() > 31)
          return std::string(".inventory.") + list +
                 ": entries need a guid (16 hex bytes) and a name of 31 at most";
    }
  }
  if (p.contains("banks")) {
    if (!p["banks"].is_object()) return ".banks: must be an object";
    for (auto it = p["banks"].begin(); it != p["banks"].end(); ++it)
      if (!IsHex(it.value(), 0)) return ".banks." + it.key() + ": must be hex bytes";
  }
  if (p.contains("i2c")) {
    if (!p["i2c"].is_array()) return ".i2c: must be an array";
    // Unlike the guid, the data may be left out: its default is an empty text, which is valid hex
    // of no bytes.
    for (const auto& e : p["i2c"])
      if (!e.is_object() || !IsHex(e.value("data", nlohmann::json("")), 0))
        return ".i2c: entries need data as hex bytes";
  }
  for (const char* key : {"pass_string", "i2c_word", "full_reset_word", "repository"})
    if (p.contains(key) && !p[key].is_string()) return std::string(".") + key + ": must be a text";
  // Runs after the loop above because get<std::string>() throws on other types. Seven characters
  // and a terminator fill the 8-byte word fields in which the reset and I2C requests carry them.
  for (const char* key : {"i2c_word", "full_reset_word"})
    if (p.contains(key) && p[key].get<std::string>().size() != 7)
      return std::string(".") + key + ": must be 7 characters";
  // The pass string starts at 66 of a 189-byte reply, so 122 characters end at 187 and the last
  // byte stays 0.
  if (p.contains("pass_string") && p["pass_string"].get<std::string>().size() > 122)
    return ".pass_string: must be 122 characters at most";
  return "";
}

void SetFullResetAction(std::function<void()> action) {
  std::lock_guard lock(g_mutex);
  g_full_reset = std::move(action);
}

void RegisterProcessorDeviceHandlers(Router& router) {
  router.Add(0, kReset, [](Channel& channel, const Header& header, const Packet& request) {
    std::string type(reinterpret_cast<const char*>(request.data() + kHeaderSize),
                     std::min<std::size_t>(8, request.size() - kHeaderSize));
    // The word is compared up to its first zero byte, so shorter words such as "soft" match
    // despite the padding.
    type = type.substr(0, type.find('\0'));
    const std::string full = Text(Processor(), "full_reset_word", "QVFULRS");
    if (type == full) {
      // The answer goes out before the action runs, because the action may silence the simulator
      // and the host would then get no reply.
      SendError(channel, header, 12, 0);
      std::function<void()> action;
      {
        std::lock_guard lock(g_mutex);
        // Copied so that the action runs without g_mutex held. Called under the lock, an action
        // that used SetFullResetAction would deadlock.
        action = g_full_reset;
      }
      if (action) action();
      return;
    }
    SendError(channel, header, 12, type == "soft" ? 0 : kErrorRefused);
  });
  router.Add(0, kLegacyFlash, [](Channel& channel, const Header& header, const Packet& request) {
    if (request.size() < 12 || LoadU32(request.data() + 8) != 4)
      return SendError(channel, header, 189, kErrorRefused);
    Reply reply(header, 189);
    const std::string pass = Text(Processor(), "pass_string", "");
    std::memcpy(reply.at(66), pass.data(), std::min<std::size_t>(pass.size(), 122));
    reply.Send(channel);
  });
  router.Add(0, kI2C, [](Channel& channel, const Header& header, const Packet& request) {
    if (request.size() < 57) return SendError(channel, header, 57, kErrorRefused);
    const std::string word = Text(Processor(), "i2c_word", "QVI2CAX");
    // Comparing 8 bytes takes in the terminator of the 7-character word, so a longer word that
    // merely starts the same is refused.
    if (std::memcmp(request.data() + 12, word.c_str(), 8) != 0) return SendError(channel, header, 57, 5);
    const unsigned second = LoadU16(request.data() + 20);
    const unsigned first = request[22];
    // The reply has 57 bytes with data from 25 on, which leaves room for 32.
    const unsigned read_length = std::min<unsigned>(request[24], 32);
    const nlohmann::json& p = Processor();
    if (p.contains("i2c")) {
      for (const auto& device : p["i2c"]) {
        if (Number(device, "first") != first || Number(device, "second") != second) continue;
        const auto data = Hex(Text(device, "data", ""));
        Reply reply(header, 57);
        // The reply carries the smaller of the two lengths and states it at 24. A request for 40
        // bytes from a device with 10 is first cut to 32, then to 10.
        const std::size_t n = std::min<std::size_t>(read_length, data.size());
        *reply.at(24) = static_cast<std::uint8_t>(n);
        if (n != 0) std::memcpy(reply.at(25), data.data(), n);
        return reply.Send(channel);
      }
    }
    SendError(channel, header, 57, kErrorNoFile);
  });
  router.Add(0, kIoAccess, [](Channel& channel, const Header& header, const Packet& request) {
    Reply reply(header, 28);
    bool write = false;
    // A short request leaves the bank null and ends in the refusal below, so its fields are not
    // read.
    const char* bank = request.size() >= 28 ? BankOf(LoadU32(request.data() + 8), &write) : nullptr;
    const std::uint32_t index = request.size() >= 28 ? LoadU32(request.data() + 12) : 0;
    // Held to the end of the handler, since bytes points into g_banks and the access itself must
    // not overlap another one.
    std::lock_guard lock(g_mutex);
    std::vector<std::uint8_t>* bytes = bank == nullptr ? nullptr : &Bank(bank);
    // The index is checked for writes too: they change existing bytes and never lengthen a bank.
    if (bytes == nullptr || index >= bytes->size()) {
      StoreU32(reply.at(20), kErrorRefused);
    } else if (write) {
      (*bytes)[index] = request[27];
      *reply.at(27) = request[27];
    } else {
      *reply.at(27) = (*bytes)[index];
    }
    reply.Send(channel);
  });
  // Builds the handler for both device commands. The extended one needs a longer request, answers
  // 68 bytes instead of 64 and adds the device's value at 16.
  auto device_control = [](bool extended) {
    return [extended](Channel& channel, const Header& header, const Packet& request) {
      const std::size_t size = extended ? 68 : 64;
      if (request.size() < (extended ? 20u : 12u)) return SendError(channel, header, size, kErrorRefused);
      const unsigned device = LoadU16(request.data() + 8);
      const nlohmann::json& p = Processor();
      if (p.contains("devices")) {
        for (const auto& d : p["devices"]) {
          if (Number(d, "device") != device) continue;
          // A device with "extended" set to false answers only the plain command. Leaving the loop
          // here gives the extended one the error for an unknown device.
          if (extended && d.value("extended", true) == false) break;
          Reply reply(header, size);
          StoreU32(reply.at(12), Number(d, "status"));
          if (extended) StoreU32(reply.at(16), Number(d, "value"));
          return reply.Send(channel);
        }
      }
      SendError(channel, header, size, kErrorNoFile);
    };
  };
  router.Add(0, kDeviceControl, device_control(false));
  router.Add(0, kDeviceControlEx, device_control(true));
  router.Add(0, kHostReset, [](Channel& channel, const Header& header, const Packet& request) {
    if (request.size() < 16) return SendError(channel, header, 16, kErrorRefused);
    std::lock_guard lock(g_mutex);
    if (!g_host_reset_loaded) g_host_reset_mode = Number(Processor(), "host_reset_mode");
    g_host_reset_loaded = true;
    g_host_reset_mode = LoadU32(request.data() + 12);
    Reply reply(header, 16);
    StoreU32(reply.at(12), g_host_reset_mode);
    reply.Send(channel);
  });
  router.Add(0, kMillhaven, [](Channel& channel, const Header& header, const Packet&) {
    const nlohmann::json m = Processor().value("millhaven", nlohmann::json());
    if (!m.is_object()) return SendError(channel, header, 24, kErrorNoFile);
    auto v = Dotted(m.value("version", nlohmann::json("0.0.0")));
    auto b = Dotted(m.value("boot_loader", nlohmann::json("0.0")));
    v.resize(3);
    b.resize(2);
    Reply reply(header, 24);
    // Major and minor take 4 bits each at the top of the word, and the third number has its own
    // byte. Version "2.5.33" gives 0x2500 here and 33 at 16; boot loader "1.3" gives 0x1300 at 20.
    StoreU16(reply.at(12), static_cast<std::uint16_t>((v[0] & 0xF) << 12 | (v[1] & 0xF) << 8));
    *reply.at(16) = static_cast<std::uint8_t>(v[2] & 0x7F);
    *reply.at(17) = static_cast<std::uint8_t>(Number(m, "info"));
    StoreU16(reply.at(20), static_cast<std::uint16_t>((b[0] & 0xF) << 12 | (b[1] & 0xF) << 8));
    reply.Send(channel);
  });
  router.Add(0, kPowerPic, [](Channel& channel, const Header& header, const Packet&) {
    const nlohmann::json m = Processor().value("powerpic", nlohmann::json());
    if (!m.is_object()) return SendError(channel, header, 272, kErrorNoFile);
    auto v = Dotted(m.value("version", nlohmann::json("0.0.0")));
    v.resize(3);
    Reply reply(header, 272);
    // Here all three numbers share the word, the last one in the low byte: "3.2.17" becomes
    // 0x3211.
    StoreU16(reply.at(12),
             static_cast<std::uint16_t>((v[0] & 0xF) << 12 | (v[1] & 0xF) << 8 | (v[2] & 0xFF)));
    *reply.at(14) = static_cast<std::uint8_t>(Number(m, "info"));
    *reply.at(16) = m.value("flag", false) ? 0x08 : 0;
    reply.Send(channel);
  });
  router.Add(0, kNvme, [](Channel& channel, const Header& header, const Packet&) {
    const nlohmann::json list = Processor().value("nvme_backplanes", nlohmann::json::array());
    // Each backplane takes 88 bytes after 16 leading ones, so the most the check admits, 4, make
    // 368 bytes. Without the member the list is empty and the count 0.
    Reply reply(header, 16 + 88 * list.size());
    StoreU32(reply.at(12), static_cast<std::uint32_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::uint8_t* e = reply.at(16 + 88 * i);
      const auto& b = list[i];
      // An absent backplane keeps its slot and shows 0xFF in both position bytes. One without a
      // pair of positions leaves them 0.
      if (b.value("absent", false)) {
        e[0] = e[1] = 0xFF;
      } else if (b.contains("positions") && b["positions"].is_array() && b["positions"].size() == 2) {
        e[0] = b["positions"][0].get<std::uint8_t>();
        e[1] = b["positions"][1].get<std::uint8_t>();
      }
      e[6] = static_cast<std::uint8_t>(Number(b, "type"));
      const auto id = Hex(Text(b, "id", ""));
      if (!id.empty()) std::memcpy(e + 8, id.data(), std::min<std::size_t>(16, id.size()));
    }
    reply.Send(channel);
  });
  router.Add(0, kInventory, [](Channel& channel, const Header& header, const Packet&) {
    const nlohmann::json inv = Processor().value("inventory", nlohmann::json::object());
    const nlohmann::json first = inv.value("first", nlohmann::json::array());
    const nlohmann::json second = inv.value("second", nlohmann::json::array());
    // At most 83 entries are written, which makes the longest reply 20 + 48 * 83 = 4004 bytes. The
    // two counts below are those of the full lists.
    const std::size_t count = std::min<std::size_t>(first.size() + second.size(), 83);
    Reply reply(header, 20 + 48 * count);
    StoreU32(reply.at(12), static_cast<std::uint32_t>(first.size()));
    StoreU32(reply.at(16), static_cast<std::uint32_t>(second.size()));
    for (std::size_t i = 0; i < count; ++i) {
      // The entries of both lists follow each other without a gap. With two in the first list, i =
      // 2 takes the second list's entry 0.
      const auto& e = i < first.size() ? first[i] : second[i - first.size()];
      const auto guid = Hex(Text(e, "guid", ""));
      if (!guid.empty())
        std::memcpy(reply.at(20 + 48 * i), guid.data(), std::min<std::size_t>(16, guid.size()));
      const std::string name = Text(e, "name", "");
      std::memcpy(reply.at(36 + 48 * i), name.data(), std::min<std::size_t>(31, name.size()));
    }
    reply.Send(channel);
  });
  router.Add(0, kApml, [](Channel& channel, const Header& header, const Packet& request) {
    // The last field read is the 16-bit one at 28, hence the minimum of 30 bytes.
    if (request.size() < 30 || LoadU16(request.data() + 12) != 6 || LoadU16(request.data() + 28) != 1)
      return SendError(channel, header, 4032, kErrorRefused);
    const nlohmann::json m = Processor().value("plat_def", nlohmann::json());
    if (!m.is_object()) return SendError(channel, header, 4032, kErrorNoFile);
    auto v = Dotted(m.value("version", nlohmann::json("0.0.0.0")));
    v.resize(4);
    Reply reply(header, 4032);
    *reply.at(32) = 1;
    *reply.at(36) = static_cast<std::uint8_t>(Number(m, "table", 1));
    *reply.at(98) = static_cast<std::uint8_t>(v[0]);
    *reply.at(99) = static_cast<std::uint8_t>(v[1]);
    *reply.at(132) = static_cast<std::uint8_t>(v[2]);
    *reply.at(133) = static_cast<std::uint8_t>(v[3]);
    reply.Send(channel);
  });
  router.Add(0, kGetOem, Repository);
}

}  // namespace xmcsim
