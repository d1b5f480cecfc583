/*
 * Turns the JSON list of disks into checked Disk values, serves the list in force and applies
 * changes to it. Readers use CurrentDisks, which prefers the host's state file to the description
 * and caches the parsed list by the identity of the state document. Changes go through ChangeList,
 * which edits a parsed list in memory, converts it to JSON and parses that again before it
 * replaces the state, so stored lists meet the same checks as described ones. Arrivals and
 * removals are announced only after the state has been written.
 */
#include "platform/devio/disks.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <mutex>
#include <set>

#include "platform/base/no_destructor.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/interface_events.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::disks {
namespace {

using nlohmann::json;

std::atomic<std::uint64_t> g_opens{0}, g_controls{0}, g_wmi_passes{0};

// DiskInterfacePath spells out the same GUID as text. The two must stay equal, or an event would
// carry one interface class and a path ending in another.
constexpr GUID kDiskInterface = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Must hold each member that ParseDisk reads or DiskToJson writes. If DiskToJson wrote one that
// isn't listed, ChangeList would refuse its own output and no change could be stored.
const std::set<std::string>& KnownMembers() {
  static NoDestructor<std::set<std::string>> members(
      std::set<std::string>{"index", "model", "serial", "firmware", "size", "partitions", "pnp_id",
                            "controller", "scsi_port", "controller_status", "srb_type", "nvme_miniport",
                            "nvme_health", "log_sense", "log_image", "failures", "adapter_size"});
  return *members;
}

// An absent optional member and one given as "" both come back empty. A null counts as present and
// fails the string test, and a required member may still be empty unless the caller checks it.
std::string Text(const json& entry, const char* key, const std::string& where, bool required = true) {
  auto it = entry.find(key);
  if (it == entry.end()) {
    if (required) throw DiskError(where + ": \"" + key + "\" is missing");
    return {};
  }
  if (!it->is_string()) throw DiskError(where + ": \"" + key + "\" must be a string");
  return it->get<std::string>();
}

// The fallback stands in only for an absent member, never for a bad value, and it isn't compared
// with max.
std::uint64_t Number(const json& entry, const char* key, const std::string& where, std::uint64_t max,
                     std::optional<std::uint64_t> fallback = std::nullopt) {
  auto it = entry.find(key);
  if (it == entry.end()) {
    if (fallback) return *fallback;
    throw DiskError(where + ": \"" + key + "\" is missing");
  }
  // JSON built in code from a signed int is stored as signed even when positive, so 5 may arrive
  // as either kind. Both are accepted; -1 and 5.0 are not.
  const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (!whole || it->get<std::uint64_t>() > max)
    throw DiskError(where + ": \"" + key + "\" must be a number from 0 to " + std::to_string(max));
  return it->get<std::uint64_t>();
}

// Whether the description's registry has HARDWARE\DEVICEMAP\Scsi\Scsi Port N.
bool PortListed(DWORD port) {
  const json& registry = MachineSection("registry");
  if (!registry.is_object()) return false;
  for (const auto& [path, node] : registry.items()) {
    // Case is ignored and the root may be short or in full, but the path must end at DEVICEMAP:
    // Scsi and the port are looked for only as "keys" nested below it.
    if (Upper(path) != "HKLM\\HARDWARE\\DEVICEMAP" &&
        Upper(path) != "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP")
      continue;
    if (!node.is_object() || !node.contains("keys")) continue;
    for (const auto& [name, scsi] : node["keys"].items()) {
      if (Upper(name) != "SCSI" || !scsi.is_object() || !scsi.contains("keys")) continue;
      // The whole name is compared, so port 1 matches "Scsi Port 1" but not "Scsi Port 10" or
      // "Scsi Port 01".
      for (const auto& [port_name, _] : scsi["keys"].items())
        if (Upper(port_name) == "SCSI PORT " + std::to_string(port)) return true;
    }
  }
  return false;
}

// Checks one disk by itself and throws at the first problem. Uniqueness, the controller and the
// registry port are left to CheckList, so AddDisk, which calls this directly, depends on
// ChangeList for those.
Disk ParseDisk(const json& entry, const std::string& where) {
  if (!entry.is_object()) throw DiskError(where + ": a disk must be an object");
  for (const auto& [member, _] : entry.items())
    if (KnownMembers().count(member) == 0) throw DiskError(where + ": unknown member \"" + member + "\"");
  Disk disk;
  disk.index = static_cast<DWORD>(Number(entry, "index", where, 255));
  disk.model = Text(entry, "model", where);
  disk.serial = Text(entry, "serial", where);
  if (disk.serial.empty()) throw DiskError(where + ": \"serial\" is empty");
  disk.firmware = Text(entry, "firmware", where, false);
  disk.pnp_id = Text(entry, "pnp_id", where);
  disk.controller = Text(entry, "controller", where);
  disk.controller_status = Text(entry, "controller_status", where, false);
  // The field is unsigned but bounded by the signed 64-bit maximum. SetDiskValue uses the same
  // bound; a wider one there would let through sizes that are refused here.
  disk.size = Number(entry, "size", where, std::numeric_limits<std::int64_t>::max(), 0);
  disk.partitions = static_cast<DWORD>(Number(entry, "partitions", where, 0xFFFFFFFFu, 0));
  disk.scsi_port = static_cast<DWORD>(Number(entry, "scsi_port", where, 255));
  disk.srb_type = static_cast<DWORD>(Number(entry, "srb_type", where, 1, 0));
  if (auto it = entry.find("nvme_miniport"); it != entry.end()) {
    if (!it->is_boolean()) throw DiskError(where + ": \"nvme_miniport\" must be true or false");
    disk.nvme_miniport = it->get<bool>();
  }
  if (auto it = entry.find("nvme_health"); it != entry.end()) {
    const std::string at = where + ".nvme_health";
    if (!it->is_object()) throw DiskError(at + ": must be an object");
    NvmeHealthLog log;
    log.kelvin = static_cast<DWORD>(Number(*it, "kelvin", at, 0xFFFF));
    log.percent_used = static_cast<DWORD>(Number(*it, "percent_used", at, 255));
    log.power_cycles = Number(*it, "power_cycles", at, std::numeric_limits<std::uint64_t>::max(), 0);
    log.power_on_hours = Number(*it, "power_on_hours", at, std::numeric_limits<std::uint64_t>::max(), 0);
    disk.nvme_health = log;
  }
  if (auto it = entry.find("log_sense"); it != entry.end()) {
    const std::string at = where + ".log_sense";
    if (!it->is_object()) throw DiskError(at + ": must be an object");
    LogSensePages pages;
    auto list = it->find("pages");
    if (list == it->end() || !list->is_array()) throw DiskError(at + ": \"pages\" must be a list");
    for (const json& page : *list) {
      // The range is tested before the narrowing to BYTE, which would otherwise turn 256 into page
      // 0. 47 passes, 64 is refused.
      if (!page.is_number_integer() || page.get<std::int64_t>() < 0 || page.get<std::int64_t>() > 0x3F)
        throw DiskError(at + ".pages: a page code is a number from 0 to 63");
      pages.pages.push_back(static_cast<BYTE>(page.get<std::uint64_t>()));
    }
    pages.temperature = static_cast<int>(Number(*it, "temperature", at, 255, 0));
    pages.reference = static_cast<int>(Number(*it, "reference", at, 255, 0));
    disk.log_sense = pages;
  }
  disk.log_image = Text(entry, "log_image", where, false);
  if (!disk.log_image.empty() && MachineFile(disk.log_image).empty())
    throw DiskError(where + ": \"log_image\" must lie inside the description");
  if (auto it = entry.find("failures"); it != entry.end()) {
    if (!it->is_object()) throw DiskError(where + ": \"failures\" must be an object");
    for (const auto& [code, error] : it->items()) {
      DWORD value = 0;
      // JSON keys are text, so the control code is read as decimal: "315396" is 0x4D004. Parsing
      // must reach the end of the key, which refuses "0x4D004" because it stops after the 0. An
      // error of 0 is refused since it would mean success.
      auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
      if (ec != std::errc() || end != code.data() + code.size() || !error.is_number_integer() ||
          error.get<std::int64_t>() <= 0 || error.get<std::int64_t>() > 0xFFFFFFFFll)
        throw DiskError(where + ".failures: \"" + code + "\" must map a control code to an error");
      disk.failures[value] = static_cast<DWORD>(error.get<std::uint64_t>());
    }
  }
  if (entry.contains("adapter_size"))
    disk.adapter_size = static_cast<DWORD>(Number(entry, "adapter_size", where, 0xFFFFFFFFu));
  return disk;
}

void CheckList(const std::vector<Disk>& list, const std::string& what) {
  std::set<DWORD> indexes;
  std::set<std::string> serials;
  auto tree = devices::CurrentDeviceTree();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Disk& disk = list[i];
    const std::string where = what + ": disks[" + std::to_string(i) + "]";
    if (!indexes.insert(disk.index).second)
      throw DiskError(where + ": index " + std::to_string(disk.index) + " is not unique");
    if (!serials.insert(disk.serial).second)
      throw DiskError(where + ": serial \"" + disk.serial + "\" is not unique");
    if (tree->Find(disk.controller) == nullptr)
      throw DiskError(where + ": controller \"" + disk.controller + "\" is no node of the device tree");
    if (!PortListed(disk.scsi_port))
      throw DiskError(where + ": no HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(disk.scsi_port) +
                      " in the registry section");
  }
}

struct Parsed {
  std::shared_ptr<const json> source;
  std::shared_ptr<const std::vector<Disk>> disks;
};

// A bad list here is a fault of the description, so DiskError becomes MachineError. ChangeList
// catches only DiskError, so this one isn't turned into text for *error.
std::shared_ptr<const std::vector<Disk>> DescribedDisks() {
  static NoDestructor<PerDescription<std::shared_ptr<const std::vector<Disk>>>> described;
  return described->Get([] {
    try {
      auto list =
          std::make_shared<const std::vector<Disk>>(ParseDisks(MachineSection("disks"), "disks.json"));
      return std::shared_ptr<const std::vector<Disk>>(list);
    } catch (const DiskError& e) {
      throw MachineError(e.what());
    }
  });
}

// Runs one change of the host's list under the state lock.
template <class Change>
bool ChangeList(std::string* error, Change change) {
  // Collects the reason from the change itself, a DiskError or the write. Empty at the end means
  // success, so a change that returns false must set it.
  std::string failure;
  const bool written = UpdateHostState(kStateFile, [&](json& state) {
    std::vector<Disk> list;
    try {
      // The first change starts from the description's list and stores all of it, so from then on
      // the host's list stands alone. An empty stored list still counts: removing the last disk
      // doesn't bring the described ones back.
      if (state.is_object() && state.contains("disks"))
        list = ParseDisks(state, "host disks");
      else
        list = *DescribedDisks();
      if (!change(list, &failure)) return;
      // Starts as an array because a default json is null, which ParseDisks refuses as a list;
      // removing the last disk would then fail.
      json out = json::array();
      for (const Disk& disk : list)
        out.push_back(DiskToJson(disk));
      // Parsing the result before state is touched is what stops a change from storing a duplicate
      // index or a controller outside the device tree. The exception leaves state as it was.
      json checked = {{"disks", out}};
      ParseDisks(checked, "changed disks");
      state = std::move(checked);
    } catch (const DiskError& e) {
      failure = e.what();
    }
  });
  if (!written && failure.empty()) failure = "cannot write the host's disk state";
  if (!failure.empty()) {
    if (error != nullptr) *error = failure;
    return false;
  }
  return true;
}

// The pointer leads into the list and lasts only until the list grows or shrinks. Serials are
// unique in a checked list, so the first match is the only one; null means none.
Disk* FindSerial(std::vector<Disk>& list, const std::string& serial) {
  for (Disk& disk : list)
    if (disk.serial == serial) return &disk;
  return nullptr;
}

// Call this after the change is stored, so that a listener reading the list finds it up to date. A
// failure to append the event is dropped, because the disk change already stands.
void Announce(const Disk& disk, DWORD action) {
  std::string ignored;
  devices::AppendInterfaceEvents({{action, true, kDiskInterface, DiskInterfacePath(disk)}}, &ignored);
}

// The whole text must be a decimal number: "", "-1", "12x" and values beyond 64 bits fail. *value
// may be written even then, 12 for "12x", so use it only after true.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value <= max;
}

}  // namespace

std::vector<Disk> ParseDisks(const json& section, const std::string& what) {
  std::vector<Disk> list;
  if (section.is_null()) return list;
  if (!section.is_object()) throw DiskError(what + ": must be an object with \"disks\"");
  for (const auto& [member, _] : section.items())
    if (member != "disks") throw DiskError(what + ": unknown member \"" + member + "\"");
  const json& disks = section.contains("disks") ? section["disks"] : json::array();
  if (!disks.is_array()) throw DiskError(what + ": \"disks\" must be a list");
  for (std::size_t i = 0; i < disks.size(); ++i)
    list.push_back(ParseDisk(disks[i], what + ": disks[" + std::to_string(i) + "]"));
  CheckList(list, what);
  return list;
}

// The reverse of ParseDisk: ChangeList stores this form, so it must parse back to the same disk.
// Plain fields are written even when empty or 0; unset optional parts are left out so that they
// come back absent.
json DiskToJson(const Disk& disk) {
  json out = {{"index", disk.index},         {"model", disk.model},
              {"serial", disk.serial},       {"firmware", disk.firmware},
              {"size", disk.size},           {"partitions", disk.partitions},
              {"pnp_id", disk.pnp_id},       {"controller", disk.controller},
              {"scsi_port", disk.scsi_port}, {"controller_status", disk.controller_status},
              {"srb_type", disk.srb_type},   {"nvme_miniport", disk.nvme_miniport}};
  if (disk.nvme_health)
    out["nvme_health"] = {{"kelvin", disk.nvme_health->kelvin},
                          {"percent_used", disk.nvme_health->percent_used},
                          {"power_cycles", disk.nvme_health->power_cycles},
                          {"power_on_hours", disk.nvme_health->power_on_hours}};
  if (disk.log_sense)
    out["log_sense"] = {{"pages", disk.log_sense->pages},
                        {"temperature", disk.log_sense->temperature},
                        {"reference", disk.log_sense->reference}};
  if (!disk.log_image.empty()) out["log_image"] = disk.log_image;
  if (!disk.failures.empty()) {
    json failures = json::object();
    for (const auto& [code, error] : disk.failures)
      failures[std::to_string(code)] = error;
    out["failures"] = failures;
  }
  if (disk.adapter_size) out["adapter_size"] = *disk.adapter_size;
  return out;
}

std::shared_ptr<const std::vector<Disk>> CurrentDisks() {
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<Parsed> cache;
  std::shared_ptr<const json> state = ReadHostStateShared(kStateFile);
  if (!state || !state->is_object() || !state->contains("disks")) {
    // The static initialiser runs the check for the first caller to get here while others wait.
    // The lambda reports a bad section as its message and a good one as empty text.
    static const bool checked = [] {
      CheckSectionOnce(MachineSection("disks"), "disks.json", [](const json& section) -> std::string {
        try {
          ParseDisks(section, "disks");
          return {};
        } catch (const DiskError& e) {
          return e.what();
        }
      });
      return true;
    }();
    (void)checked;
    return DescribedDisks();
  }
  std::lock_guard lock(*mutex);
  // Compares pointers, not contents, so a document already seen isn't parsed again. The cache
  // keeps that document alive, so its address can't be reused by a new one and mistaken for it.
  if (cache->source != state) {
    // Set before parsing so that a document that fails is tried only once; until the state
    // changes, it is served as an empty list.
    cache->source = state;
    try {
      cache->disks = std::make_shared<const std::vector<Disk>>(ParseDisks(*state, "host disks"));
    } catch (const DiskError&) {
      cache->disks = std::make_shared<const std::vector<Disk>>();
    }
  }
  return cache->disks;
}

bool AddDisk(const json& entry, std::string* error) {
  Disk added;
  const bool ok = ChangeList(error, [&](std::vector<Disk>& list, std::string* failure) {
    // The entry is first checked alone, under its own name in messages. A duplicate serial is
    // caught below for a clearer reason, a duplicate index when ChangeList parses the whole list
    // again.
    added = ParseDisk(entry, "added disk");
    if (FindSerial(list, added.serial) != nullptr) {
      *failure = "a disk with serial \"" + added.serial + "\" exists";
      return false;
    }
    list.push_back(added);
    return true;
  });
  if (ok) Announce(added, CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL);
  return ok;
}

bool RemoveDisk(const std::string& serial, std::string* error) {
  Disk removed;
  const bool ok = ChangeList(error, [&](std::vector<Disk>& list, std::string* failure) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->serial == serial) {
        // Copied before the erase destroys it, since the announcement needs pnp_id for the path.
        // Returning right after the erase avoids stepping an invalidated iterator.
        removed = *it;
        list.erase(it);
        return true;
      }
    }
    *failure = "no disk with serial \"" + serial + "\"";
    return false;
  });
  if (ok) Announce(removed, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL);
  return ok;
}

bool SetDiskValue(const std::string& serial, const std::string& key, const std::string& value,
                  std::string* error) {
  return ChangeList(error, [&](std::vector<Disk>& list, std::string* failure) {
    Disk* disk = FindSerial(list, serial);
    if (disk == nullptr) {
      *failure = "no disk with serial \"" + serial + "\"";
      return false;
    }
    std::uint64_t n = 0;
    // Each limit repeats the one in ParseDisk, so a bad value is refused with its key named and
    // before the narrowing to DWORD, which would turn 4294967296 partitions into 0.
    auto number = [&](std::uint64_t max) {
      if (ParseUnsigned(value, max, &n)) return true;
      *failure = key + ": \"" + value + "\" is no number from 0 to " + std::to_string(max);
      return false;
    };
    if (key == "temperature") {
      if (!number(255)) return false;
      if (!disk->log_sense) disk->log_sense = LogSensePages{{0, 0x0D}, 0, 0};
      disk->log_sense->temperature = static_cast<int>(n);
      // 37 °C is stored as 310 kelvin. A disk without a health log doesn't gain one here, and
      // setting kelvin by its own key leaves the Celsius value alone.
      if (disk->nvme_health) disk->nvme_health->kelvin = static_cast<DWORD>(n + 273);
    } else if (key == "reference") {
      if (!number(255)) return false;
      if (!disk->log_sense) disk->log_sense = LogSensePages{{0, 0x0D}, 0, 0};
      disk->log_sense->reference = static_cast<int>(n);
    } else if (key == "kelvin" || key == "percent_used" || key == "power_on_hours" || key == "power_cycles") {
      if (!number(key == "kelvin" ? 0xFFFF : key == "percent_used" ? 255 : ~0ull)) return false;
      if (!disk->nvme_health) disk->nvme_health = NvmeHealthLog{};
      if (key == "kelvin") disk->nvme_health->kelvin = static_cast<DWORD>(n);
      if (key == "percent_used") disk->nvme_health->percent_used = static_cast<DWORD>(n);
      if (key == "power_on_hours") disk->nvme_health->power_on_hours = n;
      if (key == "power_cycles") disk->nvme_health->power_cycles = n;
    } else if (key == "controller_status") {
      disk->controller_status = value;
    } else if (key == "model") {
      disk->model = value;
    } else if (key == "firmware") {
      disk->firmware = value;
    } else if (key == "partitions") {
      if (!number(0xFFFFFFFFu)) return false;
      disk->partitions = static_cast<DWORD>(n);
    } else if (key == "size") {
      if (!number(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) return false;
      disk->size = n;
    } else if (key == "srb_type") {
      if (!number(1)) return false;
      disk->srb_type = static_cast<DWORD>(n);
    } else if (key == "nvme_miniport") {
      if (value != "true" && value != "false") {
        *failure = "nvme_miniport: true or false";
        return false;
      }
      disk->nvme_miniport = value == "true";
    } else if (key == "adapter_size") {
      if (!number(0xFFFFFFFFu)) return false;
      disk->adapter_size = static_cast<DWORD>(n);
    } else {
      *failure = "unknown key \"" + key + "\"";
      return false;
    }
    return true;
  });
}

bool FailDiskControl(const std::string& serial, const std::string& control, DWORD code, std::string* error) {
  static const std::map<std::string, DWORD> kNames = {{"open", kFailOpen},
                                                      {"read", kFailRead},
                                                      {"address", kIoctlScsiGetAddress},
                                                      {"property", kIoctlStorageQueryProperty},
                                                      {"passthrough", kIoctlScsiPassThrough},
                                                      {"passthrough_ex", kIoctlScsiPassThroughEx},
                                                      {"miniport", kIoctlScsiMiniport}};
  DWORD key = 0;
  // Names are tried first, then a number, so "passthrough", "0x4D004" and "315396" all give the
  // same key, as do "open" and "0".
  if (auto it = kNames.find(control); it != kNames.end()) {
    key = it->second;
  } else {
    std::uint64_t n = 0;
    // from_chars takes no 0x prefix even in base 16, so it is cut off first; "0x" alone leaves no
    // digits and fails.
    const bool hex = control.rfind("0x", 0) == 0 || control.rfind("0X", 0) == 0;
    const std::string digits = hex ? control.substr(2) : control;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, hex ? 16 : 10);
    if (ec != std::errc() || end != digits.data() + digits.size() || n > 0xFFFFFFFFu) {
      if (error != nullptr) *error = "unknown control \"" + control + "\"";
      return false;
    }
    key = static_cast<DWORD>(n);
  }
  // ParseDisk would refuse a stored 0 as well; testing it here gives a plainer message.
  if (code == 0) {
    if (error != nullptr) *error = "the error code must not be 0";
    return false;
  }
  return ChangeList(error, [&](std::vector<Disk>& list, std::string* failure) {
    Disk* disk = FindSerial(list, serial);
    if (disk == nullptr) {
      *failure = "no disk with serial \"" + serial + "\"";
      return false;
    }
    disk->failures[key] = code;
    return true;
  });
}

// Succeeds also when no failures were set. The list is stored even then, so it becomes the host's
// own list from that point.
bool HealDisk(const std::string& serial, std::string* error) {
  return ChangeList(error, [&](std::vector<Disk>& list, std::string* failure) {
    Disk* disk = FindSerial(list, serial);
    if (disk == nullptr) {
      *failure = "no disk with serial \"" + serial + "\"";
      return false;
    }
    disk->failures.clear();
    return true;
  });
}

bool ReplaceDisks(const json& disks, std::string* error) {
  return ChangeList(error, [&](std::vector<Disk>& list, std::string*) {
    // The bare list is wrapped as a section so that ParseDisks can check it, and ChangeList
    // catches what it throws. No interface events are sent for disks that come or go this way.
    list = ParseDisks(json{{"disks", disks}}, "replaced disks");
    return true;
  });
}

// The three loads are separate, so values read while others are counting may come from slightly
// different moments.
Counts CurrentCounts() {
  return Counts{g_opens.load(), g_controls.load(), g_wmi_passes.load()};
}

void ResetCounts() {
  g_opens = 0;
  g_controls = 0;
  g_wmi_passes = 0;
}

void CountWmiPass() {
  ++g_wmi_passes;
}

void CountOpen() {
  ++g_opens;
}

void CountControl() {
  ++g_controls;
}

// SCSI\DISK&VEN_X\5&1&0 becomes \\?\SCSI#DISK&VEN_X#5&1&0# followed by the class GUID. Backslashes
// left in the id would read as path separators.
std::string DiskInterfacePath(const Disk& disk) {
  std::string id = disk.pnp_id;
  for (char& c : id)
    if (c == '\\') c = '#';
  return "\\\\?\\" + id + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

}  // namespace winhost::disks
