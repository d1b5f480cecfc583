// The logical volumes of the simulated host: the machine description's "volumes" section, or the list
// that `winhost volume set|add|remove` last wrote for the whole host (state file "volumes.json" under
// the host root).
//
// Section form: [{"drive": "C:", "label": "System", "serial": "6A3B91F2", "file_system": "NTFS",
//                 "type": 3, "size": bytes, "free": bytes}, ...]
// "type" is the drive type (2 removable, 3 fixed, 4 network, 5 CD-ROM); "size" and "free" are left out
// (or null) for a drive without media. A section not of this form ends the process with exit code 78
// and a message naming the file and the entry at fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winhost::files {

inline constexpr char kVolumesStateFile[] = "volumes.json";

struct Volume {
  std::string drive;  // "C:"
  std::string label;
  std::string serial;  // eight hexadecimal digits
  std::string file_system;
  unsigned type = 3;
  std::optional<std::uint64_t> size;  // bytes; none without media
  std::optional<std::uint64_t> free;
};

// The host's volumes now.
std::vector<Volume> CurrentVolumes();

// "" when the list is of the section's form, else "entry: what is wrong".
std::string ValidateVolumes(const nlohmann::json& list);
Volume VolumeFromJson(const nlohmann::json& entry);
nlohmann::json VolumeToJson(const Volume& volume);

// Writes the host's list (for the tool and tests). False when it could not be written.
bool SetVolumes(const std::vector<Volume>& volumes);

}  // namespace winhost::files
