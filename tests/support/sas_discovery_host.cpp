// sas_discovery_host: runs the SAS discovery's two entry points once each, as the SAS collector calls
// them, on the host of $WINHOST_ROOT, and prints what they return: one line per adapter and per drive,
// with the fields a reader checks. Exit 0, or the entry point's error.
#include <cstdio>
#include <string>
#include <vector>

#include "common/records/record_bytes.h"
#include "common/records/sas_records.h"
#include "tlr/storage/sas_topology.h"

namespace {

// Reads a fixed-width field. The offset must lie inside the record, so offset and width should
// come from the same record layout.
std::string Text(const std::vector<BYTE>& record, std::size_t offset, std::size_t width) {
  return records::GetText(&record[offset], width);
}

}  // namespace

// Calls each entry point twice: with a null buffer to learn the count, then with a buffer of that
// many records to fill. Any error becomes the exit code at once, so a failure on the drives comes
// after the adapter lines are printed.
int main() {
  namespace h = sas_hba_record;
  namespace p = sas_phy_drv_record;
  LONG count = 0;
  if (LONG error = SasGetHbaRecords(nullptr, &count); error != 0) return static_cast<int>(error);
  // Records lie end to end without gaps. With a count of 0 the vector is empty and the loop prints
  // nothing.
  std::vector<BYTE> adapters(static_cast<std::size_t>(count) * h::kSize);
  if (LONG error = SasGetHbaRecords(adapters.data(), &count); error != 0) return static_cast<int>(error);
  for (LONG i = 0; i < count; ++i) {
    // Copies one record out so that field offsets count from its start; i = 1 takes bytes kSize to
    // 2 * kSize - 1. The cast keeps the iterator arithmetic signed.
    const std::vector<BYTE> r(adapters.begin() + i * static_cast<long>(h::kSize),
                              adapters.begin() + (i + 1) * static_cast<long>(h::kSize));
    std::printf(
        "hba %u location=\"%s\" model=%u status=%u condition=%u firmware=%s bios=%s serial=%s pci=%s\n",
        records::GetU32(&r[h::kController]), Text(r, h::kLocation, h::kLocationSize).c_str(), r[h::kModel],
        r[h::kStatusB], r[h::kCondition], Text(r, h::kFirmware, h::kFirmwareSize).c_str(),
        Text(r, h::kBios, h::kBiosSize).c_str(), Text(r, h::kSerial, h::kSerialSize).c_str(),
        Text(r, h::kPciLocation, h::kPciLocationSize).c_str());
  }
  // The variable still holds the number of adapters, so it is cleared before the drive query.
  count = 0;
  if (LONG error = SasGetPhyDrvRecords(nullptr, &count); error != 0) return static_cast<int>(error);
  std::vector<BYTE> drives(static_cast<std::size_t>(count) * p::kSize);
  if (LONG error = SasGetPhyDrvRecords(drives.data(), &count); error != 0) return static_cast<int>(error);
  for (LONG i = 0; i < count; ++i) {
    const std::vector<BYTE> r(drives.begin() + i * static_cast<long>(p::kSize),
                              drives.begin() + (i + 1) * static_cast<long>(p::kSize));
    // The line opens with controller and drive number: drive 5 on controller 2 prints as "drive
    // 2.5". One-byte fields are read directly, four-byte ones through GetU32().
    std::printf(
        "drive %u.%u location=\"%s\" model=\"%s\" serial=%s sas=%s mib=%u status=%u condition=%u config=%u "
        "rotation=%u type=%u disk=\"%s\" wear=%u\n",
        records::GetU32(&r[p::kController]), records::GetU32(&r[p::kDrive]),
        Text(r, p::kLocation, p::kLocationSize).c_str(), Text(r, p::kModel, p::kModelSize).c_str(),
        Text(r, p::kSerial, p::kSerialSize).c_str(), Text(r, p::kSasAddress, p::kSasAddressSize).c_str(),
        records::GetU32(&r[p::kCapacityMib]), r[p::kStatus], r[p::kCondition], r[p::kConfiguration],
        r[p::kRotation], r[p::kDriveType], Text(r, p::kDiskName, p::kDiskNameSize).c_str(),
        r[p::kWearStatus]);
  }
  return 0;
}
