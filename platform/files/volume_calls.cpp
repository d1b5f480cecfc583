/*
 * Answers the Win32 drive and volume queries from the host's list of volumes. The ANSI calls other
 * than GetDriveTypeA first look for a failure code stored for the host, and that code wins even
 * over bad arguments. Then the path is resolved to a volume, by its drive letter or by the folder
 * a volume is mounted in, and the results are taken from that volume's record. Calls that need a
 * file system go through ReadableVolume, which also turns away drives without media and
 * unformatted ones. Apart from the drive type, outcomes are reported through the last error, which
 * is reset on success.
 */
#include "platform/files/volume_calls.h"

#include "platform/base/text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/files/volumes.h"
#include "platform/machine/host_state.h"

namespace winhost::files {
namespace {

constexpr char kFailFile[] = "volume_failures.json";
// The names SetVolumeFailure accepts. GetDiskFreeSpaceW needs no entry, because it runs through
// GetDiskFreeSpaceA and fails with it.
constexpr std::string_view kCalls[] = {"GetVolumeNameForVolumeMountPointA",
                                       "GetVolumeInformationA",
                                       "GetDiskFreeSpaceA",
                                       "GetDiskFreeSpaceExA",
                                       "GetLogicalDriveStringsA",
                                       "FindFirstVolumeMountPointA"};

// The drive letter of a path that starts "X:" (upper case), none otherwise.
std::optional<char> DriveLetter(LPCSTR path) {
  // The order of the tests matters: an empty string stops at path[0], so path[1] is read only when
  // a letter precedes it. The cast is needed because isalpha is undefined for negative char
  // values.
  if (path == nullptr || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':')
    return std::nullopt;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
}

// "X:" or "X:\" names the drive's root.
bool IsRoot(LPCSTR path) {
  // DriveLetter has to come first: it proves that two characters exist, so path[2] is at worst the
  // NUL, and path[3] is read only after a separator. "C:" and "C:/" pass; "C:\Windows" doesn't.
  return DriveLetter(path) && (path[2] == '\0' || ((path[2] == '\\' || path[2] == '/') && path[3] == '\0'));
}

// `letter` must be upper case, as DriveLetter returns it; only the volume's own letter is folded
// here. Volumes with an empty drive name are skipped.
std::optional<Volume> VolumeOf(char letter) {
  for (const Volume& volume : *CurrentVolumesShared())
    if (volume.drive.size() >= 1 && std::toupper(static_cast<unsigned char>(volume.drive[0])) == letter)
      return volume;
  return std::nullopt;
}

// `path` must not be null. An empty path has no separator, and the length test keeps the index
// from wrapping below 0.
bool EndsWithSeparator(LPCSTR path) {
  const std::size_t length = std::strlen(path);
  return length != 0 && (path[length - 1] == '\\' || path[length - 1] == '/');
}

// The volume mounted in the folder `path` names (`exact`), or in the deepest folder that holds it.
std::optional<Volume> MountedVolumeOf(LPCSTR path, bool exact) {
  const std::optional<std::string> folder = MountFolder(path);
  if (!folder) return std::nullopt;
  const Volume* best = nullptr;
  for (const Volume& volume : *CurrentVolumesShared()) {
    const std::string& at = volume.mounted_at;
    // A mount folder longer than the path can't hold it; with `exact`, both must have the same
    // length, which turns the prefix comparison below into a full one.
    if (at.empty() || at.size() > folder->size() || (exact && at.size() != folder->size())) continue;
    if (strncasecmp(at.c_str(), folder->c_str(), at.size()) != 0) continue;
    // The longest match wins, so of two nested mounts that fit, with folders of 8 and 13
    // characters, the one of 13 is taken. At equal length the first in the list stays.
    if (best == nullptr || at.size() > best->mounted_at.size()) best = &volume;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// The volume of a root ("C:\\" or a mount folder with its closing backslash) or, unless `root_only`, of
// any path on it. Sets *error when there is none: ERROR_INVALID_NAME for a path that is no root,
// `missing` for a drive letter the host lacks.
std::optional<Volume> VolumeOfPath(LPCSTR path, bool root_only, DWORD missing, DWORD* error) {
  // A null path has no letter either, so it ends here with an error and is not read further down.
  const std::optional<char> letter = DriveLetter(path);
  if (!letter) {
    *error = root_only ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  if (!IsRoot(path)) {
    // A plain drive root never gets here, so "C:\" always means the volume with that letter. A
    // folder counts as a root only with its closing separator; if any path will do, the separator
    // doesn't matter.
    if (!root_only || EndsWithSeparator(path))
      if (std::optional<Volume> mounted = MountedVolumeOf(path, root_only)) return mounted;
    if (root_only) {
      *error = ERROR_INVALID_NAME;
      return std::nullopt;
    }
  }
  // Reached by a drive root, or by a path that no mounted volume holds: "C:\Windows\Temp\" then
  // belongs to the volume of C:. *error is written only on failure, so callers set it beforehand.
  std::optional<Volume> volume = VolumeOf(*letter);
  if (!volume) *error = missing;
  return volume;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// The volume of a root path whose file system can be read, or the error that says why not.
DWORD ReadableVolume(LPCSTR root, bool root_only, DWORD missing, Volume* out) {
  // On NO_ERROR `out` holds a volume whose size is set, which is why callers may dereference
  // volume.size unchecked. On an error `out` is left as it was.
  DWORD error = NO_ERROR;
  std::optional<Volume> volume = VolumeOfPath(root, root_only, missing, &error);
  if (!volume) return error;
  // Has to come before the check for a file system: a drive without media has none either, but
  // must answer "not ready".
  if (!volume->size) return ERROR_NOT_READY;
  if (volume->Unformatted()) return ERROR_UNRECOGNIZED_VOLUME;
  *out = std::move(*volume);
  return NO_ERROR;
}

// Copies a text and its NUL into a buffer of `size` bytes; false when it does not fit.
bool CopyText(const std::string& text, LPSTR buffer, DWORD size) {
  // A null buffer means the caller doesn't want this text, which counts as success whatever `size`
  // says.
  if (buffer == nullptr) return true;
  // "System" has 6 characters and needs 7 bytes, so a size of 6 fails. Nothing is written then,
  // not even a shortened text.
  if (text.size() + 1 > size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

DWORD ClusterCount(std::uint64_t bytes, std::uint32_t cluster_size) {
  // The limit is applied in 64 bits, before the cast. 2^45 bytes in clusters of 4096 are 2^33
  // clusters, which the cast alone would turn into 0. A partial cluster is not counted, and
  // `cluster_size` must not be 0.
  return static_cast<DWORD>(std::min<std::uint64_t>(bytes / cluster_size, 0xFFFFFFFFu));
}

}  // namespace

DWORD InjectedVolumeFailure(const char* call) {
  const std::shared_ptr<const nlohmann::json> state = ReadHostStateShared(kFailFile);
  if (!state || !state->is_object()) return 0;
  auto it = state->find(call);
  // An entry that is not a whole number from 0 to 0xFFFFFFFF counts as no failure, so a badly
  // edited state file doesn't break the calls.
  if (it == state->end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu) return 0;
  return static_cast<DWORD>(it->get<std::uint64_t>());
}

bool SetVolumeFailure(const std::string& call, DWORD code) {
  if (std::find(std::begin(kCalls), std::end(kCalls), call) == std::end(kCalls)) return false;
  return UpdateHostState(kFailFile, [&](nlohmann::json& state) {
    // State that is missing or of another JSON type is replaced by an empty object, since setting
    // a member by name throws on an array or a number.
    if (!state.is_object()) state = nlohmann::json::object();
    // Removing the entry makes the call work again; erasing a name that isn't there does nothing.
    if (code == 0)
      state.erase(call);
    else
      state[call] = code;
  });
}

}  // namespace winhost::files

namespace files = winhost::files;

UINT GetDriveTypeA(LPCSTR root_path_name) {
  if (root_path_name == nullptr) root_path_name = "C:\\";
  // Only there because VolumeOfPath needs it; the reason is dropped, as this call reports each
  // failure as DRIVE_NO_ROOT_DIR.
  DWORD error = NO_ERROR;
  const std::optional<files::Volume> volume =
      files::VolumeOfPath(root_path_name, true, ERROR_PATH_NOT_FOUND, &error);
  if (!volume) return DRIVE_NO_ROOT_DIR;
  // A stored type above DRIVE_RAMDISK (6) is not a Win32 drive type and is reported as unknown.
  return volume->type <= DRIVE_RAMDISK ? volume->type : DRIVE_UNKNOWN;
}

BOOL GetVolumeNameForVolumeMountPointA(LPCSTR volume_mount_point, LPSTR volume_name, DWORD length) {
  if (DWORD code = files::InjectedVolumeFailure("GetVolumeNameForVolumeMountPointA"); code != 0)
    return files::Fail(code);
  if (volume_mount_point == nullptr || volume_name == nullptr) return files::Fail(ERROR_INVALID_PARAMETER);
  // A mount point ends with its backslash.
  if (!files::EndsWithSeparator(volume_mount_point)) return files::Fail(ERROR_INVALID_NAME);
  DWORD error = NO_ERROR;
  // The separator check above has already refused "C:", which VolumeOfPath would take as a root.
  // ReadableVolume is not used here, so drives without media and unformatted ones have a name too.
  const std::optional<files::Volume> volume =
      files::VolumeOfPath(volume_mount_point, true, ERROR_FILE_NOT_FOUND, &error);
  if (!volume) return files::Fail(error);
  if (volume->type == DRIVE_REMOTE) return files::Fail(ERROR_INVALID_FUNCTION);
  // 11 characters before the GUID, 36 for the GUID and 2 after it make 49, so the buffer needs 50
  // with the NUL.
  if (!files::CopyText("\\\\?\\Volume{" + volume->VolumeGuid() + "}\\", volume_name, length))
    return files::Fail(ERROR_FILENAME_EXCED_RANGE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR root_path_name, LPSTR volume_name, DWORD volume_name_size,
                           LPDWORD volume_serial_number, LPDWORD maximum_component_length,
                           LPDWORD file_system_flags, LPSTR file_system_name, DWORD file_system_name_size) {
  if (DWORD code = files::InjectedVolumeFailure("GetVolumeInformationA"); code != 0) return files::Fail(code);
  files::Volume volume;
  if (DWORD error = files::ReadableVolume(root_path_name, true, ERROR_PATH_NOT_FOUND, &volume);
      error != NO_ERROR)
    return files::Fail(error);
  // Both texts are copied before any number is written. If only the second doesn't fit, the label
  // is already in the caller's buffer when the call fails.
  if (!files::CopyText(volume.label, volume_name, volume_name_size) ||
      !files::CopyText(volume.file_system, file_system_name, file_system_name_size))
    return files::Fail(ERROR_BAD_LENGTH);
  if (volume_serial_number != nullptr) {
    char* end = nullptr;
    // The serial is stored as hexadecimal text: "6A3B91F2" becomes 0x6A3B91F2.
    const unsigned long serial = std::strtoul(volume.serial.c_str(), &end, 16);
    *volume_serial_number = static_cast<DWORD>(serial);
  }
  if (maximum_component_length != nullptr) *maximum_component_length = 255;
  // The same flags are given for each volume, whatever its file system.
  if (file_system_flags != nullptr)
    *file_system_flags =
        FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root_path_name, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD number_of_free_clusters, LPDWORD total_number_of_clusters) {
  if (DWORD code = files::InjectedVolumeFailure("GetDiskFreeSpaceA"); code != 0) return files::Fail(code);
  files::Volume volume;
  if (DWORD error = files::ReadableVolume(root_path_name, true, ERROR_PATH_NOT_FOUND, &volume);
      error != NO_ERROR)
    return files::Fail(error);
  // 64 KiB clusters of 512-byte sectors give 128. The stored sector size must not be 0.
  if (sectors_per_cluster != nullptr) *sectors_per_cluster = volume.cluster_size / volume.sector_size;
  if (bytes_per_sector != nullptr) *bytes_per_sector = volume.sector_size;
  // An unknown amount of free space counts as 0, and it is limited to the volume's size so that
  // free clusters never exceed the total.
  if (number_of_free_clusters != nullptr)
    *number_of_free_clusters =
        files::ClusterCount(std::min(volume.free.value_or(0), *volume.size), volume.cluster_size);
  if (total_number_of_clusters != nullptr)
    *total_number_of_clusters = files::ClusterCount(*volume.size, volume.cluster_size);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR root_path_name, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD number_of_free_clusters, LPDWORD total_number_of_clusters) {
  // A null root is passed on as null, so both forms treat it alike.
  if (root_path_name == nullptr)
    return GetDiskFreeSpaceA(nullptr, sectors_per_cluster, bytes_per_sector, number_of_free_clusters,
                             total_number_of_clusters);
  const std::string root = winhost::WideToAnsi(root_path_name);
  return GetDiskFreeSpaceA(root.c_str(), sectors_per_cluster, bytes_per_sector, number_of_free_clusters,
                           total_number_of_clusters);
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory_name, ULARGE_INTEGER* free_bytes_available_to_caller,
                         ULARGE_INTEGER* total_number_of_bytes, ULARGE_INTEGER* total_number_of_free_bytes) {
  if (DWORD code = files::InjectedVolumeFailure("GetDiskFreeSpaceExA"); code != 0) return files::Fail(code);
  files::Volume volume;
  // `root_only` is false here, so any path on the drive will do, and a path in a mount folder
  // gives the figures of the volume mounted there.
  if (DWORD error = files::ReadableVolume(directory_name, false, ERROR_PATH_NOT_FOUND, &volume);
      error != NO_ERROR)
    return files::Fail(error);
  const std::uint64_t free = std::min(volume.free.value_or(0), *volume.size);
  if (free_bytes_available_to_caller != nullptr) free_bytes_available_to_caller->QuadPart = free;
  if (total_number_of_bytes != nullptr) total_number_of_bytes->QuadPart = *volume.size;
  if (total_number_of_free_bytes != nullptr) total_number_of_free_bytes->QuadPart = free;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
