// The host's drive list and the folders other volumes are mounted in (volumes.h).
//
// GetLogicalDriveStringsA lists the root of every lettered volume ("C:\", "D:\", ...), in letter order.
// FindFirstVolumeMountPointA lists the volumes mounted in folders of one volume, named by its
// "\\?\Volume{guid}\": each as its folder relative to that volume's root ("data\" for "C:\data\"); a
// mounted volume lies on the volume whose root is the longest that holds its folder.
// Both fail on command as the volume calls do (`winhost volume fail GetLogicalDriveStringsA CODE`,
// `... FindFirstVolumeMountPointA CODE`).
#pragma once

#include "platform/base/types.h"

// "C:\<NUL>D:\<NUL>...<NUL>": the characters copied without the last NUL; when `length` can't hold them
// all, nothing is copied and the result is the length needed with it.
DWORD GetLogicalDriveStringsA(DWORD length, LPSTR buffer);

// The first mount folder on the volume; INVALID_HANDLE_VALUE with ERROR_NO_MORE_FILES when it has none,
// ERROR_FILE_NOT_FOUND for a volume name the host lacks, ERROR_INVALID_NAME for a text of another form,
// ERROR_FILENAME_EXCED_RANGE when `length` can't hold a folder with its NUL.
HANDLE FindFirstVolumeMountPointA(LPCSTR root_path_name, LPSTR volume_mount_point, DWORD length);
// The next one; FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextVolumeMountPointA(HANDLE find, LPSTR volume_mount_point, DWORD length);
BOOL FindVolumeMountPointClose(HANDLE find);
