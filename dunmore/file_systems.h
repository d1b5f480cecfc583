// The host's file systems: every fixed drive and every volume mounted in a folder of one, with its
// space, linked to the threshold alarms that name it, each with a condition and the worst of them;
// rewritten on every pass as FileSystem rows (common/records/file_system.h) under the volatile HKLM
// key "System\TornelHost\Host\Component\FileSystem", apart from the MIB store.
#pragma once

#include <string>
#include <vector>

#include "common/records/file_system.h"
#include "dunmore/host_records.h"
#include "platform/base/types.h"

namespace dunmore {

// The rows' key under HKEY_LOCAL_MACHINE.
inline constexpr WCHAR kFileSystemKey[] = u"System\\TornelHost\\Host\\Component\\FileSystem";
inline constexpr char kFileSystemPrefix[] = "FileSystem";

using FileSystemList = std::vector<file_system::Record>;

// Lists the rows in `list` (emptied first): 0, 0x84350832 (no drive list), 0x84350833 (a volume's name
// could not be read for another reason than an unknown volume) or 0x84350800 (memory; the listing goes on
// without the mount points that had none).
DWORD ListFileSystems(FileSystemList& list);

// The worst condition of the last listing (2 ok, 3 degraded, 4 failed; 2 before any).
DWORD WorstFileSystemCondition();

// Description and short description: the path, then " [label:file system] " when it fits.
void DescribeVolume(const std::string& path, file_system::Record& row);
// The five space fields, or 0xFFFFFFFF in each when the space can't be measured ("RAW" or "UNKNOWN" in
// the description, a failed query, no clusters).
void FillDiskSpace(const std::string& path, file_system::Record& row);

// The threshold alarms as read: each value padded or cut to 420 bytes, with the name it was read under.
struct AlarmTable {
  std::vector<alarm_row::Record> rows;
  std::vector<std::u16string> names;
};

// Reads every value of a key below the MIB store, in the key's order. 0, the error of opening the key,
// or 8 without memory.
DWORD ReadRegistryTable(const WCHAR* sub_key, AlarmTable& table);

// Sets the row's condition from the alarms that name its volume ("Volume{...}"), after re-linking in
// `alarms` those whose link to the row is out of date. The positions of the alarms it changed.
std::vector<std::size_t> LinkDiskAlarms(file_system::Record& row, std::vector<alarm_row::Record>& alarms);
// The same over the stored alarm table (condition 2 without one); a changed alarm is written back under
// the name it was read from.
void UpdateDiskAlarms(file_system::Record& row);

// Deletes the key and writes every row again as "FileSystem%03X" of its number. 0, the error of creating
// the key, or the first failed write's.
DWORD WriteFileSystems(const FileSystemList& list);

// For tests: the worst condition goes back to 2.
void ResetFileSystemsForTesting();

}  // namespace dunmore
