/*
 * Builds the host's identity from the "identity" section, starting from the struct's defaults and
 * overwriting just the members the section gives. Values that depend on others are derived first
 * and may then be overridden, so the order of the reads matters. The parser throws MachineError at
 * the first bad member; the cached accessor turns that into a message and the end of the process.
 * Parsed identities are kept per description directory, so a change of WINHOST_MACHINE selects
 * another one without invalidating references already given out.
 */
#include "platform/machine/identity.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/base/program_start.h"
#include "platform/machine/machine.h"

namespace winhost {
namespace {

// `member` is the dotted path below identity: "os." and "build_number" are joined by the caller
// and reported as "identity.os.build_number".
[[noreturn]] void Fail(const std::string& member, const std::string& problem) {
  throw MachineError("machine description " + MachineDir() + ": identity." + member + " " + problem);
}

// An absent or null member leaves `out` alone, which is how defaults and derived values survive.
// An empty string does overwrite it.
void ReadText(const nlohmann::json& object, const char* key, const std::string& path, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  if (!it->is_string()) Fail(path + key, "must be a string");
  out = it->get<std::string>();
}

// The range comes from the target's type: for the 16-bit suite_mask, 65535 fits and 65536 fails. A
// parsed -1 is an integer but not unsigned, so it skips the comparison and ends in the same range
// error; 1.0 is refused as not whole.
template <class T>
void ReadNumber(const nlohmann::json& object, const char* key, const std::string& path, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  if (!it->is_number_integer()) Fail(path + key, "must be a whole number");
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value <= std::numeric_limits<T>::max()) {
      out = static_cast<T>(value);
      return;
    }
  }
  Fail(path + key, "is out of range (0.." + std::to_string(std::numeric_limits<T>::max()) + ")");
}

bool IsDnsLabel(const std::string& name) {
  // The empty test must come first, since front() and back() need a character.
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  }
  return true;
}

// Cuts, then upper-cases ASCII only: "a-very-long-computer-name" gives "A-VERY-LONG-COM".
std::string NetBiosFrom(const std::string& computer_name) {
  std::string name = computer_name.substr(0, 15);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

std::string DaylightZoneName(const std::string& key) {
  const std::string standard = "Standard Time";
  // The size test keeps the subtraction from wrapping for short keys such as "UTC". "GMT Standard
  // Time" has 17 characters, the suffix 13, so "GMT " is kept and "Daylight Time" appended.
  if (key.size() >= standard.size() &&
      key.compare(key.size() - standard.size(), standard.size(), standard) == 0) {
    return key.substr(0, key.size() - standard.size()) + "Daylight Time";
  }
  return key;
}

HostIdentity ParseIdentity(const nlohmann::json& section) {
  HostIdentity identity;
  if (section.is_null()) return identity;
  if (!section.is_object())
    throw MachineError("machine description " + MachineDir() + ": identity must be an object");

  ReadText(section, "computer_name", "", identity.computer_name);
  if (!IsDnsLabel(identity.computer_name)) {
    Fail("computer_name", "must be 1 to 63 letters, digits or inner hyphens");
  }
  // Derived before the optional member is read, so a given netbios_name wins and a missing one
  // leaves the derived name.
  identity.netbios_name = NetBiosFrom(identity.computer_name);
  ReadText(section, "netbios_name", "", identity.netbios_name);
  if (identity.netbios_name.empty() || identity.netbios_name.size() > 15) {
    Fail("netbios_name", "must be 1 to 15 characters");
  }
  ReadText(section, "dns_domain", "", identity.dns_domain);
  if (identity.dns_domain.size() > 255) Fail("dns_domain", "is longer than 255 characters");

  if (auto os = section.find("os"); os != section.end() && !os->is_null()) {
    if (!os->is_object()) Fail("os", "must be an object");
    OsIdentity& v = identity.os;
    ReadText(*os, "product_name", "os.", v.product_name);
    ReadNumber(*os, "major_version", "os.", v.major_version);
    ReadNumber(*os, "minor_version", "os.", v.minor_version);
    ReadNumber(*os, "build_number", "os.", v.build_number);
    ReadNumber(*os, "platform_id", "os.", v.platform_id);
    ReadText(*os, "service_pack", "os.", v.service_pack);
    if (v.service_pack.size() > 127) Fail("os.service_pack", "is longer than 127 characters");
    ReadNumber(*os, "service_pack_major", "os.", v.service_pack_major);
    ReadNumber(*os, "service_pack_minor", "os.", v.service_pack_minor);
    ReadNumber(*os, "suite_mask", "os.", v.suite_mask);
    ReadNumber(*os, "product_info", "os.", v.product_info);
    if (auto r2 = os->find("server_r2"); r2 != os->end() && !r2->is_null()) {
      if (!r2->is_boolean()) Fail("os.server_r2", "must be true or false");
      v.server_r2 = r2->get<bool>();
    }
    // Stays empty when the member is absent, which selects server below.
    std::string type;
    ReadText(*os, "product_type", "os.", type);
    if (type == "workstation") {
      v.product_type = 1;
    } else if (type == "domain_controller") {
      v.product_type = 2;
    } else if (type == "server" || type.empty()) {
      v.product_type = 3;
    } else {
      Fail("os.product_type", "must be \"workstation\", \"domain_controller\" or \"server\"");
    }
  }

  ReadNumber(section, "processor_architecture", "", identity.processor_architecture);

  if (auto zone = section.find("time_zone"); zone != section.end() && !zone->is_null()) {
    if (!zone->is_object()) Fail("time_zone", "must be an object");
    ReadText(*zone, "name", "time_zone.", identity.time_zone);
    ReadText(*zone, "key", "time_zone.", identity.time_zone_key);
    if (identity.time_zone.empty()) Fail("time_zone.name", "must name a zone (e.g. \"Europe/London\")");
    if (identity.time_zone_key.empty() || identity.time_zone_key.size() > 127) {
      Fail("time_zone.key", "must be 1 to 127 characters");
    }
    // Both names follow the key unless given themselves. A zone with only a name keeps the key
    // "UTC", so both become "UTC" here, not the struct's "Coordinated Universal Time".
    identity.standard_name = identity.time_zone_key;
    identity.daylight_name = DaylightZoneName(identity.time_zone_key);
    ReadText(*zone, "standard_name", "time_zone.", identity.standard_name);
    ReadText(*zone, "daylight_name", "time_zone.", identity.daylight_name);
  }
  return identity;
}

const HostIdentity& Identity() {
  // One identity per description directory, kept for the life of the process.
  struct Cache {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<const HostIdentity>> by_directory;
  };
  // Built in static storage, so no destructor runs at exit and references stay usable by threads
  // still running.
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* cache = ::new (storage) Cache();

  std::string directory = MachineDir();
  std::lock_guard<std::mutex> lock(cache->mutex);
  // The lock is held through parsing, so callers that arrive together parse once. The map holds
  // pointers, so later entries never move an identity.
  std::unique_ptr<const HostIdentity>& identity = cache->by_directory[directory];
  if (!identity) {
    try {
      identity = std::make_unique<const HostIdentity>(ParseIdentity(MachineSection("identity")));
    } catch (const MachineError& error) {
      std::fprintf(stderr, "%s: fatal configuration error: %s\n", winhost::ProgramName(), error.what());
      std::fflush(stderr);
      // Skips static destructors, as other threads may still be running.
      std::_Exit(kMachineErrorExitCode);
    }
  }
  return *identity;
}

}  // namespace winhost
