// The volume calls over the host's logical volumes (volumes.h): drive type, volume name, volume
// information and free space of a drive's root ("C:\").
//
// A drive without media answers ERROR_NOT_READY; an unformatted one (file system "RAW" or none)
// ERROR_UNRECOGNIZED_VOLUME, as Windows does for a partition whose file system it does not know; a drive
// letter the host does not have ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND for free space).
//
// A volume mounted in a folder (volumes.h, "mounted_at") has that folder as its root ("C:\\data\\", with its
// closing backslash) wherever a root is asked for; GetDiskFreeSpaceExA takes any path in it.
//
// Every call but GetDriveTypeA, which has no failure, can be made to fail for the whole host:
// `winhost volume fail CALL CODE` (state file "volume_failures.json": {"GetVolumeInformationA": 21, ...});
// code 0 makes it work again.
#pragma once

#include <string>

#include "platform/base/types.h"

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// File-system flags of GetVolumeInformation.
constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x00000008;

// The type of the drive of a root path ("C:\" or "C:"); DRIVE_NO_ROOT_DIR for a path that is no root of
// a drive of the host. A null path is the current drive's, C:.
UINT GetDriveTypeA(LPCSTR root_path_name);

// "\\?\Volume{guid}\" of a drive's root ("C:\", with its backslash: ERROR_INVALID_NAME without);
// ERROR_FILENAME_EXCED_RANGE when `length` characters can't hold it with its NUL.
BOOL GetVolumeNameForVolumeMountPointA(LPCSTR volume_mount_point, LPSTR volume_name, DWORD length);

// Label, serial, longest name, flags and file-system name of the volume at a root; each output may be
// null. ERROR_BAD_LENGTH when a text does not fit its buffer with its NUL.
BOOL GetVolumeInformationA(LPCSTR root_path_name, LPSTR volume_name, DWORD volume_name_size,
                           LPDWORD volume_serial_number, LPDWORD maximum_component_length,
                           LPDWORD file_system_flags, LPSTR file_system_name, DWORD file_system_name_size);

// The volume's geometry in clusters; counts beyond 32 bits read as 0xFFFFFFFF.
BOOL GetDiskFreeSpaceA(LPCSTR root_path_name, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD number_of_free_clusters, LPDWORD total_number_of_clusters);
// The wide form (the root converted to the ANSI code page).
BOOL GetDiskFreeSpaceW(LPCWSTR root_path_name, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD number_of_free_clusters, LPDWORD total_number_of_clusters);
// The same in bytes, for any path on the drive; the caller has no quota: free to the caller is all free.
BOOL GetDiskFreeSpaceExA(LPCSTR directory_name, ULARGE_INTEGER* free_bytes_available_to_caller,
                         ULARGE_INTEGER* total_number_of_bytes, ULARGE_INTEGER* total_number_of_free_bytes);

namespace winhost::files {

// Makes a volume call fail with `code` in every process of the host (0: it works again). False for a
// call of another name or when the state can't be stored. The calls of mount_points.h can fail too.
bool SetVolumeFailure(const std::string& call, DWORD code);
// The code `winhost volume fail` set for a call; 0 when none.
DWORD InjectedVolumeFailure(const char* call);

}  // namespace winhost::files
