/*
 * Keeps the host's volume list in two forms, JSON for storage and Volume for callers, and decides
 * which stored list counts. CurrentVolumesShared starts from the machine section, lets a
 * well-formed state file replace it whole, and caches the parsed result as a shared snapshot.
 * ValidateVolumes comes before VolumeFromJson, because the parser relies on the types and ranges
 * checked there. SetVolumes writes the state file that the next read picks up.
 */
#include "platform/files/volumes.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/program_start.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::files {

using nlohmann::json;

namespace {

bool IsPowerOfTwo(std::uint64_t value) {
  // Subtracting one flips the lowest set bit and all below it, so the AND is zero only for a
  // single set bit: 4096 & 4095 is 0, but 6 & 5 is 4. Zero would pass that test and is ruled out
  // first.
  return value != 0 && (value & (value - 1)) == 0;
}

bool IsGuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The dashes stand between groups of 8, 4, 4, 4 and 12 digits.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

// Rebuilds the path part by part instead of editing it, so equal folders get equal text:
// "c:/data//x" starts as "C:\", then gains "data\" and "x\". The minimum of four characters
// already refuses a bare root such as "C:\".
std::optional<std::string> MountFolder(const std::string& text) {
  if (text.size() < 4 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
      static_cast<unsigned char>(text[0]) >= 0x80 || text[1] != ':' || (text[2] != '\\' && text[2] != '/'))
    return std::nullopt;
  std::string folder(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
  folder += ":\\";
  std::string part;
  // An empty part counts as success and adds nothing, which is how doubled and closing separators
  // collapse.
  const auto end_part = [&]() {
    if (part.empty()) return true;
    if (part == "." || part == "..") return false;
    folder += part + "\\";
    part.clear();
    return true;
  };
  for (std::size_t i = 3; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '/') {
      if (!end_part()) return std::nullopt;
      continue;
    }
    // The control character test must come first: strchr also matches the terminating NUL, and a
    // NUL in the text is caught before that. Bytes from 0x80 up pass, so UTF-8 folder names are
    // kept.
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("*?\"<>|:", c) != nullptr) return std::nullopt;
    part += c;
  }
  // The last part may have no separator after it and is closed here. A text of separators only,
  // such as "C:\\\\", leaves just the three characters of the root and is refused.
  if (!end_part() || folder.size() <= 3) return std::nullopt;
  return folder;
}

std::string Volume::RootPath() const {
  return drive.empty() ? mounted_at : drive + "\\";
}

bool Volume::Unformatted() const {
  // Without a size there is no medium, so an empty file system name then says nothing about
  // formatting.
  return size.has_value() && (file_system.empty() || strcasecmp(file_system.c_str(), "RAW") == 0);
}

std::string Volume::VolumeGuid() const {
  if (!guid.empty()) {
    std::string lower = guid;
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  // Made from the serial (or the drive, for a drive without one) and the letter: stable per volume.
  std::uint32_t hash = 2166136261u;
  // This is the 32-bit FNV-1a hash, taken over upper-cased characters so that the case in which a
  // serial is written does not change the GUID.
  for (char c : serial.empty() ? (drive.empty() ? mounted_at : drive) : serial)
    hash = (hash ^ static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)))) * 16777619u;
  const std::string root = RootPath();
  // The letter goes into the last group and tells apart volumes with the same serial: "C:" ends in
  // 000000000043, the code of 'C'. A mounted volume uses the letter its mount folder lies on.
  const unsigned letter = root.empty() ? 0 : static_cast<unsigned char>(std::toupper(root[0]));
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", hash, letter);
  return text;
}

std::string ValidateVolumes(const json& list) {
  // A missing list is valid and means no volumes.
  if (list.is_null()) return {};
  if (!list.is_array()) return "volumes: must be an array";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& v = list[i];
    const std::string at = "volumes[" + std::to_string(i) + "]";
    if (!v.is_object()) return at + ": must be an object";
    for (const char* text : {"drive", "mounted_at", "label", "serial", "file_system"}) {
      if (v.contains(text) && !v[text].is_string()) return at + "." + text + ": expected a text";
    }
    if (v.contains("mounted_at")) {
      // The mere presence of both keys is refused, even with an empty drive, since the rest of the
      // code tells the two kinds apart by which text is filled.
      if (v.contains("drive")) return at + ": has both a drive and mounted_at";
      if (!MountFolder(v["mounted_at"].get<std::string>()))
        return at + ".mounted_at: expected a folder path such as C:\\data\\";
    } else if (!v.contains("drive") || v["drive"].get<std::string>().empty()) {
      return at + ".drive: missing";
    }
    if (v.contains("type") && !v["type"].is_number_unsigned()) return at + ".type: expected a drive type";
    for (const char* number : {"size", "free"}) {
      if (v.contains(number) && !v[number].is_null() && !v[number].is_number_unsigned())
        return at + "." + number + ": expected a byte count";
    }
    if (v.contains("guid") && (!v["guid"].is_string() || !IsGuidText(v["guid"].get<std::string>())))
      return at + ".guid: expected a GUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)";
    for (const char* size : {"cluster_size", "sector_size"}) {
      if (!v.contains(size)) continue;
      // The type test guards the get calls after it, which throw on a text. The upper bound keeps
      // the value within the 32-bit field of Volume.
      if (!v[size].is_number_unsigned() || !IsPowerOfTwo(v[size].get<std::uint64_t>()) ||
          v[size].get<std::uint64_t>() > (1u << 30))
        return at + "." + size + ": expected a power of two";
    }
    // Both are powers of two here, so not being smaller already makes the cluster a multiple of
    // the sector. Defaults take part: a sector_size of 8192 alone fails against the default
    // cluster of 4096.
    if (v.value("cluster_size", 4096u) < v.value("sector_size", 512u))
      return at + ".cluster_size: smaller than sector_size";
  }
  return {};
}

// Expects an entry that passed ValidateVolumes: value() fills in absent keys but throws when a
// present key has the wrong type.
Volume VolumeFromJson(const json& v) {
  Volume volume;
  volume.drive = v.value("drive", "");
  if (v.contains("mounted_at") && v["mounted_at"].is_string())
    volume.mounted_at = MountFolder(v["mounted_at"].get<std::string>()).value_or("");
  volume.label = v.value("label", "");
  volume.serial = v.value("serial", "");
  volume.file_system = v.value("file_system", "");
  volume.type = v.value("type", 3u);
  // A null size is accepted by the validation and leaves the optional empty, the same as an absent
  // one.
  if (v.contains("size") && v["size"].is_number_unsigned()) volume.size = v["size"].get<std::uint64_t>();
  if (v.contains("free") && v["free"].is_number_unsigned()) volume.free = v["free"].get<std::uint64_t>();
  volume.guid = v.value("guid", "");
  volume.cluster_size = v.value("cluster_size", 4096u);
  volume.sector_size = v.value("sector_size", 512u);
  return volume;
}

json VolumeToJson(const Volume& volume) {
  json v = {{"label", volume.label},
            {"serial", volume.serial},
            {"file_system", volume.file_system},
            {"type", volume.type}};
  // Only one of the two keys may be written, or ValidateVolumes would refuse the list when it is
  // read back.
  if (volume.mounted_at.empty())
    v["drive"] = volume.drive;
  else
    v["mounted_at"] = volume.mounted_at;
  if (volume.size) v["size"] = *volume.size;
  if (volume.free) v["free"] = *volume.free;
  if (!volume.guid.empty()) v["guid"] = volume.guid;
  if (volume.cluster_size != 4096) v["cluster_size"] = volume.cluster_size;
  if (volume.sector_size != 512) v["sector_size"] = volume.sector_size;
  return v;
}

std::shared_ptr<const std::vector<Volume>> CurrentVolumesShared() {
  const json& section = MachineSection("volumes");
  CheckSectionOnce(section, "volumes.json", ValidateVolumes);
  std::shared_ptr<const json> changed = ReadHostStateShared(kVolumesStateFile);
  static std::mutex mutex;
  static const json* cached_section = nullptr;
  // The cached pointers are allocated once and not deleted, so they stay usable while other
  // statics are destroyed at exit.
  static auto* cached_state = new std::shared_ptr<const json>();
  static auto* cached = new std::shared_ptr<const std::vector<Volume>>();
  std::lock_guard lock(mutex);
  // Compares addresses, not contents. Holding the state document in the cache keeps its address
  // from being reused by a newer one, which would look unchanged.
  if (*cached && cached_section == &section && *cached_state == changed) return *cached;
  const json* list = &section;
  if (changed) {
    // A malformed state file falls back to the machine section. The fallback is cached too, so the
    // message is not repeated until one of the two sources changes.
    if (std::string error = ValidateVolumes(*changed); error.empty())
      list = changed.get();
    else
      std::fprintf(stderr, "%s: %s is ignored: %s\n", winhost::ProgramName(), kVolumesStateFile,
                   error.c_str());
  }
  auto volumes = std::make_shared<std::vector<Volume>>();
  if (list->is_array())
    for (const json& v : *list)
      volumes->push_back(VolumeFromJson(v));
  cached_section = &section;
  *cached_state = std::move(changed);
  *cached = volumes;
  // Callers still holding an earlier snapshot keep it intact, as a change builds a new vector.
  return volumes;
}

std::vector<Volume> CurrentVolumes() {
  return *CurrentVolumesShared();
}

bool SetVolumes(const std::vector<Volume>& volumes) {
  // The lambda discards the old state, so the list given must be complete; volumes left out are
  // gone.
  return UpdateHostState(kVolumesStateFile, [&](json& state) {
    state = json::array();
    for (const Volume& volume : volumes)
      state.push_back(VolumeToJson(volume));
  });
}

}  // namespace winhost::files
