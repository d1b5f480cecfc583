// The host group's file-system table (tornel.11.2.4) and its FileSystem records: one row per fixed
// drive whose volume has a name, with its size and use.
#include <cstdio>
#include <string>

#include "common/mib_store.h"
#include "common/records/file_system.h"
#include "common/regkey.h"
#include "platform/files/volume_calls.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/host_steps.h"

namespace {

// The drive's label and file-system name ("RAW" for an unformatted volume, "UNKNOWN" when it can't be
// read otherwise); false when the volume information could not be read.
bool ReadVolumeInformation(const std::string& root, std::string& label, std::string& file_system) {
  char label_buffer[MAX_PATH] = {};
  char file_system_buffer[MAX_PATH] = {};
  if (GetVolumeInformationA(root.c_str(), label_buffer, sizeof label_buffer, nullptr, nullptr, nullptr,
                            file_system_buffer, sizeof file_system_buffer)) {
    label = label_buffer;
    file_system = file_system_buffer;
    return true;
  }
  label.clear();
  file_system = GetLastError() == ERROR_UNRECOGNIZED_VOLUME ? "RAW" : "UNKNOWN";
  return false;
}

// The five space figures of a readable volume; all stay unknown when either free-space call fails.
// A volume without clusters has no percentage.
void ReadSpace(const std::string& root, file_system::Fields& row) {
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  ULARGE_INTEGER free_to_caller{}, total_bytes{}, total_free{};
  if (!GetDiskFreeSpaceA(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                         &total_clusters) ||
      !GetDiskFreeSpaceExA(root.c_str(), &free_to_caller, &total_bytes, &total_free))
    return;
  const ULONGLONG total = total_bytes.QuadPart;
  const ULONGLONG used = total > free_to_caller.QuadPart ? total - free_to_caller.QuadPart : 0;
  row.total_megabytes = static_cast<DWORD>(total >> 20);
  row.used_megabytes = static_cast<DWORD>(used >> 20);
  row.total_clusters = total_clusters;
  row.used_clusters = total_clusters > free_clusters ? total_clusters - free_clusters : 0;
  row.percent_used = total_clusters == 0
                         ? file_system::kUnknown
                         : static_cast<DWORD>(ULONGLONG{row.used_clusters} * 100 / total_clusters);
}

}  // namespace

void CollectFileSystems(DATACOLLECTOR* /*collector*/, bool /*first_cycle*/, MIBTREE* snapshot) {
  const std::u16string records_key =
      std::u16string(kMibStoreKey) + u"\\TornelHost\\Host\\Component\\FileSystem";
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, records_key);
  MIBSCALARS group(snapshot);
  if (group.Open(TornelOid({11, 2, 4}), true)) group.SetInteger(2, 2);
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({11, 2, 4, 1, 1}), 1, true)) return;
  RegKey records(HKEY_LOCAL_MACHINE, records_key);
  DWORD row_number = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    char volume_name[MAX_PATH] = {};
    if (GetDriveTypeA(root.c_str()) != DRIVE_FIXED ||
        !GetVolumeNameForVolumeMountPointA(root.c_str(), volume_name, sizeof volume_name))
      continue;
    std::string volume(volume_name);
    if (!volume.empty() && volume.back() == '\\') volume.pop_back();
    std::string label, file_system_name;
    const bool readable = ReadVolumeInformation(root, label, file_system_name);
    const std::string mount_text = root + " [" + label + ":" + file_system_name + "]";
    const std::string description = mount_text + " " + volume.substr(volume.size() < 4 ? volume.size() : 4);
    file_system::Fields row;
    row.description = description;
    row.mount_text = mount_text;
    if (readable) ReadSpace(root, row);

    table.SetIndex(row_number);
    table.SetInteger(1, static_cast<INT>(row_number));
    table.SetString(2, description.c_str());
    table.SetInteger(3, static_cast<INT>(row.total_megabytes));
    table.SetInteger(4, static_cast<INT>(row.used_megabytes));
    table.SetInteger(5, static_cast<INT>(row.percent_used));
    table.SetInteger(6, static_cast<INT>(row.total_clusters));
    table.SetInteger(7, static_cast<INT>(row.used_clusters));
    table.SetInteger(8, 2);
    table.SetString(9, mount_text.c_str());
    ++row_number;

    // The record counts rows from 1; one that can't be stored is left out, the row stays.
    row.row_number = row_number;
    const file_system::Record record = file_system::Build(row);
    char name[32];
    std::snprintf(name, sizeof name, "FileSystem%.3x", row_number);
    records.SetValue(std::u16string(name, name + std::char_traits<char>::length(name)), record.data(),
                     static_cast<DWORD>(record.size()));
  }
}
