/*
 * A listing walks the fixed drives and the volumes mounted in their folders, builds one fixed-size
 * record for each and keeps the highest condition met in g_worst. The order within a row matters:
 * DescribeVolume writes the texts, FillDiskSpace reads them back to spot a volume it can't
 * measure, then the volume name goes in and LinkDiskAlarms matches it against the alarm texts. The
 * alarms are read once into an AlarmTable, changed in memory and written back only where a text or
 * link was out of date. WriteFileSystems replaces the stored rows with a finished list.
 */
#include "dunmore/file_systems.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "common/mib_store.h"
#include "dunmore/host_event.h"
#include "dunmore/store_keys.h"
#include "platform/base/errors.h"
#include "platform/files/mount_points.h"
#include "platform/files/volume_calls.h"

namespace dunmore {
namespace {

namespace fs = file_system;

constexpr DWORD kConditionOk = 2;
constexpr DWORD kConditionDegraded = 3;
constexpr DWORD kConditionFailed = 4;
constexpr DWORD kDriveListLimit = 255;
constexpr std::size_t kVolumeTextLimit = 80;
constexpr std::size_t kTextLimit = 255;
// "\\?\" before the "Volume{GUID}" that the rows keep.
constexpr std::size_t kVolumeNamePrefix = 4;

// Raised row by row while a listing runs, so a reader in between sees the worst so far. Atomic, so
// that such a reader on another thread needs no lock.
std::atomic<DWORD> g_worst{kConditionOk};

std::string Text(const BYTE* field, std::size_t width) {
  return records::GetText(field, width);
}

// The same without a copy: the text up to its NUL, or the whole field when it has none.
std::string_view FieldText(const BYTE* field, std::size_t width) {
  // The view points into the record and holds only as long as that field isn't moved or
  // overwritten.
  return std::string_view(reinterpret_cast<const char*>(field),
                          strnlen(reinterpret_cast<const char*>(field), width));
}

void SetSpaceUnknown(fs::Record& row) {
  for (std::size_t offset :
       {fs::kTotalMegabytes, fs::kUsedMegabytes, fs::kPercentUsed, fs::kTotalClusters, fs::kUsedClusters})
    records::PutU32(row.data() + offset, fs::kUnknown);
}

// Links the alarms to the row and writes those it changed back under the names they were read from.
void ApplyAlarms(fs::Record& row, AlarmTable& table) {
  // Position i means the same alarm in rows and names, so neither vector may be reordered on its
  // own. The row's condition is set by this call and stands even when the store can't be opened
  // for writing below.
  const std::vector<std::size_t> changed = LinkDiskAlarms(row, table.rows);
  if (changed.empty()) return;
  OpenKey key;
  if (OpenStoreKey(alarm_row::kKey, KEY_READ | KEY_SET_VALUE, key) != 0) return;
  for (std::size_t i : changed)
    RegSetValueExW(key.Get(), table.names[i].c_str(), 0, REG_BINARY, table.rows[i].data(),
                   static_cast<DWORD>(table.rows[i].size()));
}

// Adds the row of one volume at `path` (a drive's root or a mount folder) named `volume_name`. The alarm
// table is read once per listing: between the rows only this listing changes it.
bool AddRow(FileSystemList& list, const std::string& path, const std::string& volume_name,
            AlarmTable& alarms) {
  fs::Record row{};
  records::PutU32(row.data() + fs::kRowNumber, static_cast<DWORD>(list.size()));
  DescribeVolume(path, row);
  FillDiskSpace(path, row);
  // The name comes as "\\?\Volume{GUID}\". Without the first 4 characters and cut to 44, it keeps
  // 7 for "Volume{", 36 for the GUID and 1 for the brace: the closing backslash falls away and the
  // field is full, with no NUL.
  const std::string volume = volume_name.size() > kVolumeNamePrefix
                                 ? volume_name.substr(kVolumeNamePrefix, fs::kVolumeNameSize)
                                 : "";
  // Only the long description gets the volume name. The mount text keeps the short form, which
  // LinkDiskAlarms looks for in an alarm.
  records::PutText(row.data() + fs::kDescription, fs::kDescriptionSize,
                   Text(row.data() + fs::kDescription, fs::kDescriptionSize) + volume);
  std::memcpy(row.data() + fs::kVolumeName, volume.data(), volume.size());
  records::PutU32(row.data() + fs::kCondition, kConditionOk);
  ApplyAlarms(row, alarms);
  const DWORD condition = records::GetU32(row.data() + fs::kCondition);
  if (condition > g_worst.load()) g_worst.store(condition);
  try {
    list.push_back(row);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

DWORD WorstFileSystemCondition() {
  return g_worst.load();
}

void DescribeVolume(const std::string& path, fs::Record& row) {
  char label[kVolumeTextLimit + 1] = {};
  char file_system[kVolumeTextLimit + 1] = {};
  std::string label_text;
  std::string name_text;
  if (GetVolumeInformationA(path.c_str(), label, sizeof label, nullptr, nullptr, nullptr, file_system,
                            sizeof file_system)) {
    label_text = label;
    name_text = file_system;
  } else {
    name_text = GetLastError() == ERROR_UNRECOGNIZED_VOLUME ? "RAW" : "UNKNOWN";
  }
  std::string description = path;
  if (label_text.size() + name_text.size() + 4 < 257)
    description += " [" + label_text + ":" + name_text + "] ";
  if (description.size() > kTextLimit) description.resize(kTextLimit);
  records::PutText(row.data() + fs::kDescription, fs::kDescriptionSize, description);
  records::PutText(row.data() + fs::kMountText, fs::kMountTextSize, description);
}

void FillDiskSpace(const std::string& path, fs::Record& row) {
  const std::string description = Text(row.data() + fs::kDescription, fs::kDescriptionSize);
  DWORD sectors = 0;
  DWORD bytes = 0;
  DWORD free_clusters = 0;
  DWORD total_clusters = 0;
  ULARGE_INTEGER caller{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER free{};
  // The search covers the label too, so a volume labelled RAWDATA counts as unmeasurable.
  // total_clusters is tested last, once the first query has filled it.
  if (description.find("RAW") != std::string::npos || description.find("UNKNOWN") != std::string::npos ||
      !GetDiskFreeSpaceA(path.c_str(), &sectors, &bytes, &free_clusters, &total_clusters) ||
      !GetDiskFreeSpaceExA(path.c_str(), &caller, &total, &free) || total_clusters == 0) {
    // A volume without clusters has no percentage either: unknown rather than a division by zero.
    SetSpaceUnknown(row);
    return;
  }
  const DWORD used_clusters = total_clusters - free_clusters;
  records::PutU32(row.data() + fs::kTotalClusters, total_clusters);
  records::PutU32(row.data() + fs::kUsedClusters, used_clusters);
  records::PutU32(row.data() + fs::kTotalMegabytes, static_cast<DWORD>(total.QuadPart >> 20));
  // `caller` is what this account may still use, so space a quota withholds from it counts as
  // used. The shift gives whole megabytes: 100 GiB with 40 GiB free is 102400 in total and 61440
  // used.
  records::PutU32(row.data() + fs::kUsedMegabytes,
                  static_cast<DWORD>((total.QuadPart - caller.QuadPart) >> 20));
  // In 64 bits: 42.9 million clusters in use and more overflow 32.
  records::PutU32(row.data() + fs::kPercentUsed,
                  static_cast<DWORD>(static_cast<ULONGLONG>(used_clusters) * 100 / total_clusters));
}

// Two passes, because the first may change an alarm's text or link and the second must judge the
// result. Only memory is touched; storing the alarms at the returned positions is up to the
// caller.
std::vector<std::size_t> LinkDiskAlarms(fs::Record& row, std::vector<alarm_row::Record>& alarms) {
  std::vector<std::size_t> changed;
  records::PutU32(row.data() + fs::kCondition, kConditionOk);
  // Every search stays inside its field: the volume name is unterminated when 44 long.
  const std::string_view volume = FieldText(row.data() + fs::kVolumeName, fs::kVolumeNameSize);
  const std::string_view short_description = FieldText(row.data() + fs::kMountText, fs::kMountTextSize);
  const std::string description = Text(row.data() + fs::kDescription, fs::kDescriptionSize);
  const DWORD number = records::GetU32(row.data() + fs::kRowNumber);
  const auto names_volume = [&](const alarm_row::Record& alarm) {
    return FieldText(alarm.data() + alarm_row::kText, alarm_row::kTextSize).find(volume) !=
           std::string_view::npos;
  };
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    alarm_row::Record& alarm = alarms[i];
    const std::string_view text = FieldText(alarm.data() + alarm_row::kText, alarm_row::kTextSize);
    if (text.find(volume) == std::string_view::npos) continue;
    // An alarm that names the volume but not its current short description, say after a new label,
    // gets a new text and row number. Its relink byte stays as it was, so with 0 there it doesn't
    // count in the second pass.
    if (text.find(short_description) == std::string_view::npos) {
      records::PutU32(alarm.data() + alarm_row::kFileSystemRow, number);
      records::PutText(alarm.data() + alarm_row::kText, alarm_row::kTextSize,
                       std::string(description) + " disk space");
      changed.push_back(i);
    } else if (records::GetU32(alarm.data() + alarm_row::kFileSystemRow) != number) {
      // The text is right but the row has moved, for example 9 stored and 0 now. Setting the byte
      // lets the alarm count in the second pass of this same call.
      records::PutU32(alarm.data() + alarm_row::kFileSystemRow, number);
      alarm[alarm_row::kRelinked] = 1;
      changed.push_back(i);
    }
  }
  DWORD condition = kConditionOk;
  for (const alarm_row::Record& alarm : alarms) {
    if (!names_volume(alarm) || alarm[alarm_row::kRelinked] != 1 || alarm[alarm_row::kActive] == 0) continue;
    const auto value12 = static_cast<std::int32_t>(records::GetU32(alarm.data() + alarm_row::kValue12));
    const auto value16 = static_cast<std::int32_t>(records::GetU32(alarm.data() + alarm_row::kValue16));
    // One value above 5 is enough: 6 and 0 count, 5 and 5 don't. Read as signed, 0xFFFFFFFF is -1
    // and stays under the limit.
    if (value12 <= 5 && value16 <= 5) continue;
    if (alarm[alarm_row::kSeverity] == alarm_row::kSeverityDegraded)
      condition = std::max(condition, kConditionDegraded);
    else if (alarm[alarm_row::kSeverity] == alarm_row::kSeverityFailed)
      condition = std::max(condition, kConditionFailed);
  }
  records::PutU32(row.data() + fs::kCondition, condition);
  return changed;
}

DWORD ReadRegistryTable(const WCHAR* sub_key, AlarmTable& table) {
  table = AlarmTable{};
  OpenKey store;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMibStoreKey, 0, KEY_READ, store.Out());
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  OpenKey key;
  if ((status = RegOpenKeyExW(store.Get(), sub_key, 0, KEY_READ, key.Out())) != ERROR_SUCCESS)
    return static_cast<DWORD>(status);
  DWORD count = 0;
  DWORD longest_name = 0;
  DWORD longest_value = 0;
  if ((status = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                 &longest_name, &longest_value, nullptr, nullptr)) != ERROR_SUCCESS)
    return static_cast<DWORD>(status);
  try {
    // The registry gives the longest name in characters without its NUL, hence one more. The data
    // buffer has at least one byte, so its pointer is usable for a key without data.
    std::vector<WCHAR> name(static_cast<std::size_t>(longest_name) + 1);
    std::vector<BYTE> data(std::max<std::size_t>(longest_value, 1));
    table.rows.reserve(count);
    table.names.reserve(count);
    for (DWORD index = 0;; ++index) {
      DWORD name_length = static_cast<DWORD>(name.size());
      DWORD size = static_cast<DWORD>(data.size());
      status =
          RegEnumValueW(key.Get(), index, name.data(), &name_length, nullptr, nullptr, data.data(), &size);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) continue;  // changed since the key was measured
      alarm_row::Record row{};
      // The shorter length wins: a 340-byte value leaves the last 80 of the 420 bytes zero, a
      // longer one loses its tail.
      std::memcpy(row.data(), data.data(), std::min<std::size_t>(size, row.size()));
      table.rows.push_back(row);
      table.names.emplace_back(name.data(), name_length);
    }
  } catch (const std::bad_alloc&) {
    table = AlarmTable{};
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

void UpdateDiskAlarms(fs::Record& row) {
  // Set before the reading, since without a table ApplyAlarms isn't called.
  records::PutU32(row.data() + fs::kCondition, kConditionOk);
  AlarmTable table;
  if (ReadRegistryTable(alarm_row::kKey, table) == 0) ApplyAlarms(row, table);
}

DWORD ListFileSystems(FileSystemList& list) {
  list.clear();
  // The list is a run of NUL-terminated roots with an empty string at the end. A returned length
  // above the limit is the size that was needed, and then the buffer holds no list.
  char drives[kDriveListLimit + 1] = {};
  const DWORD length = GetLogicalDriveStringsA(kDriveListLimit, drives);
  if (length == 0 || length > kDriveListLimit) {
    ReportHostEvent(kEventDriveListFailed, "The logical drives could not be listed", GetLastError());
    return kEventDriveListFailed;
  }
  // Reset only once the drive list is there: a failure above leaves the last listing's worst
  // condition standing.
  g_worst.store(kConditionOk);
  AlarmTable alarms;
  ReadRegistryTable(alarm_row::kKey, alarms);  // no table: no alarms
  bool out_of_memory = false;
  for (const char* root = drives; *root != '\0'; root += std::strlen(root) + 1) {
    if (GetDriveTypeA(root) != DRIVE_FIXED) continue;
    char volume_name[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointA(root, volume_name, sizeof volume_name)) {
      const DWORD error = GetLastError();
      // These two codes mean a volume without a name and leave out just this drive. Another error
      // ends the listing, with the rows made so far still in the list.
      if (error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER) continue;
      ReportHostEvent(kEventVolumeReadFailed,
                      std::string("The volume name of ") + root + " could not be read", error);
      return kEventVolumeReadFailed;
    }
    if (!AddRow(list, root, volume_name, alarms)) {
      ReportHostEvent(kEventOutOfMemory, "No memory for the file-system list", 0);
      return kEventOutOfMemory;
    }
    char folder[MAX_PATH] = {};
    HANDLE find = FindFirstVolumeMountPointA(volume_name, folder, sizeof folder);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::string path = std::string(root) + folder;
      char mounted_name[MAX_PATH] = {};
      // Leaves the loop rather than the function, so that the search handle is still closed.
      if (!GetVolumeNameForVolumeMountPointA(path.c_str(), mounted_name, sizeof mounted_name)) break;
      if (!AddRow(list, path, mounted_name, alarms)) {
        out_of_memory = true;
        break;
      }
    } while (FindNextVolumeMountPointA(find, folder, sizeof folder));
    FindVolumeMountPointClose(find);
  }
  if (out_of_memory) {
    ReportHostEvent(kEventOutOfMemory, "No memory for the file-system list", 0);
    return kEventOutOfMemory;
  }
  return 0;
}

DWORD WriteFileSystems(const FileSystemList& list) {
  // Deleting the whole key drops the rows of volumes that are gone. A missing key is normal on a
  // first pass; another failure is reported, and the rows are written over what is left.
  LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kFileSystemKey);
  if (status != ERROR_SUCCESS && status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
    ReportHostEvent(kEventKeyDeleteFailed, "The file-system key could not be deleted",
                    static_cast<DWORD>(status));
  OpenKey key;
  status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFileSystemKey, 0, nullptr, REG_OPTION_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (status != ERROR_SUCCESS) {
    ReportHostEvent(kEventKeyCreateFailed, "The file-system key could not be created",
                    static_cast<DWORD>(status));
    return static_cast<DWORD>(status);
  }
  DWORD first_error = 0;
  for (const fs::Record& row : list) {
    // A failed write doesn't stop the others. The record begins with its row number, so row 1 is
    // stored as FileSystem001.
    const DWORD error = WriteBinary(key.Get(), NumberedName(kFileSystemPrefix, records::GetU32(row.data())),
                                    row.data(), row.size());
    if (first_error == 0) first_error = error;
  }
  return first_error;
}

void ResetFileSystemsForTesting() {
  g_worst.store(kConditionOk);
}

}  // namespace dunmore
