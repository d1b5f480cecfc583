// The logical volumes of the simulated host: the machine description's "volumes" section, or the list
// that `winhost volume set|add|remove` last wrote for the whole host (state file "volumes.json" under
// the host root).
//
// Section form: [{"drive": "C:", "label": "System", "serial": "6A3B91F2", "file_system": "NTFS",
//                 "type": 3, "size": bytes, "free": bytes,
//                 "guid": "6a3b91f2-0000-4000-8000-000000000003", "cluster_size": 4096,
//                 "sector_size": 512}, ...]
// "type" is the drive type (2 removable, 3 fixed, 4 network, 5 CD-ROM); "size" and "free" are left out
// (or null) for a drive without media; a file system "RAW" (or none) on a drive with media is an
// unformatted volume. "guid" names the volume ("\\?\Volume{guid}\"; default one made from the serial
// and the letter); "cluster_size" (default 4096) is a multiple of "sector_size" (default 512), both
// powers of two. A volume mounted in a folder of another volume has "mounted_at": "C:\\data\\" (an
// absolute folder path on a lettered volume, without "..", its closing backslash added when missing)
// instead of "drive": it has no drive letter, and is reached through that folder. A section not of this
// form ends the process with exit code 78 and a message naming the file and the entry at fault. The
// volume calls themselves are in volume_calls.h, the drive list and mount points in mount_points.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winhost::files {

inline constexpr char kVolumesStateFile[] = "volumes.json";

struct Volume {
  std::string drive;       // "C:"; empty for a volume mounted in a folder
  std::string mounted_at;  // "C:\\data\\" (upper-case letter, closing backslash); empty for a drive
  std::string label;
  std::string serial;  // eight hexadecimal digits
  std::string file_system;
  unsigned type = 3;
  std::optional<std::uint64_t> size;  // bytes; none without media
  std::optional<std::uint64_t> free;
  std::string guid;  // 36 characters, lower case; empty: made from the serial and the letter
  std::uint32_t cluster_size = 4096;
  std::uint32_t sector_size = 512;

  // Whether the drive holds a medium whose file system the host does not know.
  bool Unformatted() const;
  // The volume's GUID text (36 characters, lower case).
  std::string VolumeGuid() const;
  // "C:\\" for a drive, the mount folder for a mounted volume.
  std::string RootPath() const;
};

// The host's volumes now; the shared form is parsed again only when the description or the host's state
// file changed.
std::vector<Volume> CurrentVolumes();
std::shared_ptr<const std::vector<Volume>> CurrentVolumesShared();

// The form a mount folder is kept in ("c:/data" -> "C:\\data\\"); none when the text is no absolute
// folder path on a drive (a root, "..", a wildcard or a control character).
std::optional<std::string> MountFolder(const std::string& text);

// "" when the list is of the section's form, else "entry: what is wrong".
std::string ValidateVolumes(const nlohmann::json& list);
Volume VolumeFromJson(const nlohmann::json& entry);
nlohmann::json VolumeToJson(const Volume& volume);

// Writes the host's list (for the tool and tests). False when it could not be written.
bool SetVolumes(const std::vector<Volume>& volumes);

}  // namespace winhost::files
