/*
 * Holds the simulated processor's settings and answers the status request, login checks and the
 * `security` command from them. The settings are parsed from the JSON machine description once, on
 * first use, and a description that fails the parser ends the program. After that one mutex guards
 * the shared copy: readers take a snapshot through CurrentProcessor, and the command changes
 * single fields through Update, so the next status reply carries the new value.
 */
#include "outside/xmc/handlers/processor.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "outside/xmc/command_number.h"
#include "outside/xmc/handlers/channel_security.h"
#include "outside/xmc/handlers/device_flash.h"
#include "outside/xmc/handlers/processor_devices.h"
#include "platform/machine/machine.h"

namespace xmcsim {
namespace {

constexpr int kConfigurationError = 78;

// Two digits make a byte, the high one first: "1f" gives 1 * 16 + 15 = 31. An odd length or any
// other character gives nothing, but empty text gives an empty vector, so a caller that needs
// bytes must check for that.
std::optional<std::vector<std::uint8_t>> FromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

// Hashes the salt's bytes first and the password's right after them, with no separator. The users'
// stored digests must be made in the same order or no login matches.
std::array<std::uint8_t, 32> Sha256(const std::vector<std::uint8_t>& salt, const std::string& password) {
  std::array<std::uint8_t, 32> digest{};
  unsigned length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, salt.data(), salt.size());
  EVP_DigestUpdate(context, password.data(), password.size());
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  return digest;
}

class Processor {
 public:
  Processor() {
    std::string error;
    auto settings = ParseProcessorSettings(winhost::MachineSection("xmc"), &error);
    // Errors made by the parser's `fail` begin with the member's path, so the message joins up as
    // "xmc.processor.version: must be ...".
    if (!settings) {
      std::fprintf(stderr, "xmcsim: machine description %s: xmc.processor%s\n", winhost::MachineDir().c_str(),
                   error.c_str());
      std::exit(kConfigurationError);
    }
    settings_ = std::move(*settings);
  }
  // Returns a copy made under the lock, so a caller works on one consistent set of values while
  // the command changes the original.
  ProcessorSettings Get() {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  // Runs the change with the mutex held, so it must not call Get or CurrentProcessor: std::mutex
  // isn't recursive.
  template <class Change>
  void Update(Change change) {
    std::lock_guard lock(mutex_);
    change(settings_);
  }

 private:
  std::mutex mutex_;
  ProcessorSettings settings_;
};

Processor& TheProcessor() {
  static Processor processor;
  return processor;
}

// Packs the day into bits 17 to 21, the month into 22 to 25 and the years since 1990 into the top
// six: 2024-03-15 gives 34 << 26 | 3 << 22 | 15 << 17 = 0x88DE0000. Six bits hold 0 to 63, which
// is why the parser takes 1990 to 2053.
std::uint32_t PackedDate(const ProcessorSettings& s) {
  return static_cast<std::uint32_t>(s.year - 1990) << 26 | static_cast<std::uint32_t>(s.month) << 22 |
         static_cast<std::uint32_t>(s.day) << 17;
}

}  // namespace

// Hardware codes up to 5 fix the generation and ignore the configured one; above that the
// configured one counts, with 0 read as 3. Code 4 with generation 5 gives 2, code 6 with
// generation 5 gives 5.
int ProcessorSettings::EffectiveGeneration() const {
  if (hardware_code <= 3) return 1;
  if (hardware_code == 4) return 2;
  if (hardware_code == 5) return 3;
  return generation == 0 ? 3 : generation;
}

std::optional<ProcessorSettings> ParseProcessorSettings(const nlohmann::json& section, std::string* error) {
  ProcessorSettings settings;
  // A description without this section is not an error: the defaults stand.
  if (!section.is_object() || !section.contains("processor")) return settings;
  const nlohmann::json& p = section["processor"];
  auto fail = [&](const std::string& where, const std::string& what) -> std::optional<ProcessorSettings> {
    *error = where + ": " + what;
    return std::nullopt;
  };
  if (!p.is_object()) return fail("", "must be an object");
  auto byte = [&](const char* key, std::uint8_t* out) {
    if (!p.contains(key)) return true;
    // The range is checked on the 64-bit value, before the cast would turn 256 into 0. Negative
    // numbers and fractions already fail is_number_unsigned.
    if (!p[key].is_number_unsigned() || p[key].get<std::uint64_t>() > 255) return false;
    *out = static_cast<std::uint8_t>(p[key].get<std::uint64_t>());
    return true;
  };
  // Unknown members are refused rather than skipped, so a misspelt key can't silently leave a
  // default in force. The list of device members ends with a null pointer.
  for (auto it = p.begin(); it != p.end(); ++it) {
    static const char* kKnown[] = {"hardware_code", "generation", "security_state",
                                   "version",       "date",       "users"};
    bool known = false;
    for (const char* k : kKnown)
      known = known || it.key() == k;
    for (const char* const* k = kProcessorDeviceMembers; *k != nullptr; ++k)
      known = known || it.key() == *k;
    if (!known) return fail("." + it.key(), "is not a known member");
  }
  for (auto [key, out] :
       {std::pair{"hardware_code", &settings.hardware_code}, std::pair{"generation", &settings.generation},
        std::pair{"security_state", &settings.security_state}}) {
    if (!byte(key, out)) return fail(std::string(".") + key, "must be a number from 0 to 255");
  }
  if (p.contains("version")) {
    unsigned major = 0, minor = 0;
    // Catches trailing text: "2.7" converts two values and passes, "2.7a" converts three and
    // fails.
    char extra = 0;
    if (!p["version"].is_string() ||
        std::sscanf(p["version"].get<std::string>().c_str(), "%u.%u%c", &major, &minor, &extra) != 2 ||
        major > 255 || minor > 255)
      return fail(".version", "must be \"MAJOR.MINOR\"");
    settings.major = static_cast<std::uint8_t>(major);
    settings.minor = static_cast<std::uint8_t>(minor);
  }
  if (p.contains("date")) {
    unsigned year = 0, month = 0, day = 0;
    char extra = 0;
    if (!p["date"].is_string() ||
        std::sscanf(p["date"].get<std::string>().c_str(), "%u-%u-%u%c", &year, &month, &day, &extra) != 3 ||
        year < 1990 || year > 2053 || month < 1 || month > 12 || day < 1 || day > 31)
      return fail(".date", "must be \"YYYY-MM-DD\" from 1990 to 2053");
    settings.year = static_cast<std::uint16_t>(year);
    settings.month = static_cast<std::uint8_t>(month);
    settings.day = static_cast<std::uint8_t>(day);
  }
  if (std::string devices = CheckProcessorDevices(p); !devices.empty()) {
    *error = devices;
    return std::nullopt;
  }
  if (p.contains("users")) {
    if (!p["users"].is_array()) return fail(".users", "must be an array");
    for (std::size_t i = 0; i < p["users"].size(); ++i) {
      const nlohmann::json& u = p["users"][i];
      const std::string where = ".users[" + std::to_string(i) + "]";
      if (!u.is_object() || !u.contains("name") || !u["name"].is_string() || !u.contains("salt") ||
          !u["salt"].is_string() || !u.contains("sha256") || !u["sha256"].is_string() ||
          !u.contains("privileges") || !u["privileges"].is_number_unsigned())
        return fail(where, "must have name, salt, sha256 (hex) and privileges");
      ProcessorUser user;
      user.name = u["name"].get<std::string>();
      if (user.name.empty() || user.name.size() > 127)
        return fail(where + ".name", "must be 1 to 127 characters");
      auto salt = FromHex(u["salt"].get<std::string>());
      auto digest = FromHex(u["sha256"].get<std::string>());
      // FromHex accepts "", so an empty salt needs its own test. The digest's length must be exact
      // because the copy below doesn't grow its destination.
      if (!salt || salt->empty()) return fail(where + ".salt", "must be hex bytes");
      if (!digest || digest->size() != 32) return fail(where + ".sha256", "must be 32 hex bytes");
      user.salt = std::move(*salt);
      std::copy(digest->begin(), digest->end(), user.sha256.begin());
      if (u["privileges"].get<std::uint64_t>() > 0xFFFFFFFFu)
        return fail(where + ".privileges", "must fit 32 bits");
      user.privileges = u["privileges"].get<std::uint32_t>();
      settings.users.push_back(std::move(user));
    }
  }
  return settings;
}

ProcessorSettings CurrentProcessor() {
  return TheProcessor().Get();
}

// The first user with the name decides; a later entry with the same name is not tried. An unknown
// name and a wrong password both give nothing, so the caller can't tell them apart.
std::optional<std::uint32_t> CheckProcessorLogin(const std::string& name, const std::string& password) {
  const ProcessorSettings settings = CurrentProcessor();
  for (const ProcessorUser& user : settings.users) {
    if (user.name != name) continue;
    const auto digest = Sha256(user.salt, password);
    // CRYPTO_memcmp takes the same time wherever the digests differ, unlike memcmp.
    if (CRYPTO_memcmp(digest.data(), user.sha256.data(), digest.size()) == 0) return user.privileges;
    return std::nullopt;
  }
  return std::nullopt;
}

void RegisterProcessorHandlers(Router& router) {
  TheProcessor();  // a description that can't be used ends the simulator at its start
  RegisterProcessorDeviceHandlers(router);
  RegisterDeviceFlashHandler(router);
  router.Add(kProcessorService, kGetStatus, [](Channel& channel, const Header& header, const Packet&) {
    const ProcessorSettings s = CurrentProcessor();
    std::vector<std::uint8_t> body(kGetStatusReplySize - kHeaderSize, 0);
    // Offsets here count from the start of the packet while `body` begins after the header, hence
    // the subtraction. Bytes not set below stay zero.
    auto at = [&](std::size_t offset) { return body.data() + offset - kHeaderSize; };
    StoreU32(at(8), 0);
    *at(16) = s.minor;
    *at(17) = s.major;
    // The generation byte after this is the configured value as it stands, not
    // EffectiveGeneration.
    StoreU32(at(18), PackedDate(s));
    *at(68) = s.hardware_code;
    *at(71) = s.generation;
    *at(72) = s.security_state;
    channel.Send(MakeReply(header, body.data(), body.size()));
  });
  router.Add(kProcessorService, kProcessorEcho,
             [](Channel& channel, const Header& header, const Packet& request) {
               channel.Send(MakeReply(header, request.data() + kHeaderSize, request.size() - kHeaderSize));
             });
}

std::optional<std::string> ExecuteProcessorCommand(const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "security") return std::nullopt;
  if (words.size() == 3) {
    // The number is checked before the setting's name, so a bad number is reported first even for
    // an unknown setting.
    auto value = CommandNumber(words[2], 0, 255);
    if (!value) return "error: security " + words[1] + " takes a number from 0 to 255";
    const auto v = static_cast<std::uint8_t>(*value);
    if (words[1] == "state") {
      TheProcessor().Update([&](ProcessorSettings& s) { s.security_state = v; });
    } else if (words[1] == "generation") {
      TheProcessor().Update([&](ProcessorSettings& s) { s.generation = v; });
    } else if (words[1] == "hardware-code") {
      TheProcessor().Update([&](ProcessorSettings& s) { s.hardware_code = v; });
    } else {
      return "error: usage: security [state|generation|hardware-code N]";
    }
    return "ok";
  }
  if (words.size() != 1) return "error: usage: security [state|generation|hardware-code N]";
  const ProcessorSettings s = CurrentProcessor();
  std::ostringstream text;
  // int{} makes the byte fields print as numbers; the stream would write a std::uint8_t as a
  // character. Generations below 5 read "unsupported" without asking SecurityRequired.
  text << "ok hardware-code=" << int{s.hardware_code} << " generation=" << s.EffectiveGeneration()
       << " security-state=" << int{s.security_state} << " security="
       << (s.EffectiveGeneration() < 5 ? "unsupported"
           : s.SecurityRequired()      ? "required"
                                       : "optional")
       << " users=";
  for (std::size_t i = 0; i < s.users.size(); ++i)
    text << (i ? "," : "") << s.users[i].name << ":0x" << std::hex << s.users[i].privileges << std::dec;
  text << " faults: " << DescribeSecurityFaults();
  return text.str();
}

}  // namespace xmcsim
