/*
 * Answers the drive-list call and the search for volumes mounted in another volume's folders, both
 * from the shared volume list. FindFirstVolumeMountPointA works out all the folders at once,
 * copies the first to the caller and returns a handle to an object holding the list and a
 * position. FindNextVolumeMountPointA reads only that object, so volumes added or removed
 * meanwhile don't change a running search, and FindVolumeMountPointClose ends it. The two calls
 * that start from the volume list first ask whether a failure was injected for them and, if so,
 * report that code and do nothing else.
 */
#include "platform/files/mount_points.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/files/volume_calls.h"
#include "platform/files/volumes.h"

namespace winhost::files {
namespace {

// One search of FindFirstVolumeMountPointA: the folders, handed out one by one.
class MountPointSearch final : public KernelObject {
 public:
  const char* Kind() const override { return "volume mount point search"; }
  std::vector<std::string> folders;
  // Index of the folder the next call hands out; it reaches folders.size() at the end.
  std::size_t next = 0;
};

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The volume whose root is the longest that holds a mounted volume's folder (the volume it lies on).
const Volume* HostOf(const Volume& mounted, const std::vector<Volume>& volumes) {
  const Volume* host = nullptr;
  for (const Volume& v : volumes) {
    if (&v == &mounted) continue;
    const std::string root = v.RootPath();
    // A host's root must be strictly shorter than the folder and a prefix of it. With "C:\" and
    // "C:\Data\" both matching "C:\data\logs\", the 8 characters beat the 3, so the data volume is
    // the host.
    if (root.size() >= mounted.mounted_at.size() || !StartsWithNoCase(mounted.mounted_at, root)) continue;
    if (host == nullptr || root.size() > host->RootPath().size()) host = &v;
  }
  return host;
}

bool CopyText(const std::string& text, LPSTR buffer, DWORD length) {
  // The length counts the closing NUL, so "data\" needs 6 bytes; a refusal leaves the buffer as it
  // was.
  if (buffer == nullptr || text.size() + 1 > length) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace
}  // namespace winhost::files

namespace files = winhost::files;

DWORD GetLogicalDriveStringsA(DWORD length, LPSTR buffer) {
  if (DWORD code = files::InjectedVolumeFailure("GetLogicalDriveStringsA"); code != 0) {
    SetLastError(code);
    return 0;
  }
  std::vector<std::string> roots;
  for (const files::Volume& v : *files::CurrentVolumesShared())
    if (!v.drive.empty()) roots.push_back(v.RootPath());
  std::sort(roots.begin(), roots.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  std::string list;
  for (const std::string& root : roots)
    list.append(root).push_back('\0');
  // The two results differ by the last NUL: four roots make a list of 16 bytes, so a buffer of 16
  // is refused with 17, while one of 17 is filled and gives 16.
  if (buffer == nullptr || list.size() + 1 > length) return static_cast<DWORD>(list.size() + 1);
  std::memcpy(buffer, list.data(), list.size());
  buffer[list.size()] = '\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(list.size());
}

HANDLE FindFirstVolumeMountPointA(LPCSTR root_path_name, LPSTR volume_mount_point, DWORD length) {
  if (DWORD code = files::InjectedVolumeFailure("FindFirstVolumeMountPointA"); code != 0) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  const std::string name = root_path_name != nullptr ? root_path_name : "";
  constexpr char kPrefix[] = "\\\\?\\Volume{";
  // The form is 11 characters of prefix, 36 of GUID and 2 of closing "}\", 49 in all; a name
  // without the last backslash is refused.
  if (name.size() != 49 || name.compare(0, sizeof kPrefix - 1, kPrefix) != 0 || name.substr(47) != "}\\") {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // One snapshot serves the whole call: HostOf's result is compared with `volume` by address,
  // which only works while both point into the same vector.
  const std::shared_ptr<const std::vector<files::Volume>> shared = files::CurrentVolumesShared();
  const std::vector<files::Volume>& volumes = *shared;
  const files::Volume* volume = nullptr;
  for (const files::Volume& v : volumes)
    if (strcasecmp(v.VolumeGuid().c_str(), name.substr(11, 36).c_str()) == 0) volume = &v;
  if (volume == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<files::MountPointSearch>();
  const std::string root = volume->RootPath();
  // HostOf has matched the root as a prefix, so cutting root.size() characters leaves the relative
  // folder: "C:\Data\" on "C:\" gives "Data\".
  for (const files::Volume& v : volumes)
    if (!v.mounted_at.empty() && files::HostOf(v, volumes) == volume)
      search->folders.push_back(v.mounted_at.substr(root.size()));
  if (search->folders.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // Copied before the handle is made, so a buffer that is too short leaves the caller with nothing
  // to close.
  if (!files::CopyText(search->folders[0], volume_mount_point, length)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  search->next = 1;
  SetLastError(ERROR_SUCCESS);
  return winhost::InsertHandle(std::move(search));
}

BOOL FindNextVolumeMountPointA(HANDLE find, LPSTR volume_mount_point, DWORD length) {
  auto search = winhost::LookupHandleAs<files::MountPointSearch>(find);
  if (!search) return files::Fail(ERROR_INVALID_HANDLE);
  if (search->next >= search->folders.size()) return files::Fail(ERROR_NO_MORE_FILES);
  if (!files::CopyText(search->folders[search->next], volume_mount_point, length))
    return files::Fail(ERROR_FILENAME_EXCED_RANGE);
  // Moves on only after a successful copy: a caller whose buffer was too short can ask again and
  // get the same folder.
  ++search->next;
  return TRUE;
}

BOOL FindVolumeMountPointClose(HANDLE find) {
  // The handle must resolve to a search before it is closed; otherwise the call fails and leaves
  // it open.
  if (!winhost::LookupHandleAs<files::MountPointSearch>(find)) return files::Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(find);
}
