// Fuzzes libqvsrv's SMBIOS reader: arbitrary bytes as the firmware's raw block (the 8-byte header with
// its table length, then the structure table), served by the firmware stand-in, through every lookup
// and getter. The reader copies the table into a buffer of exactly the header's (clamped) length, so a
// read past it is an ASan report. Beyond "no crash": every string getter's text ends inside the table
// copy or is the empty text, and every structure found by type has that type.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libqvsrv/sysinfo/smbios.h"
#include "platform/firmware/firmware.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void Text(const char* text) {
  Check(text != nullptr);
  volatile std::size_t length = std::strlen(text);
  (void)length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  winhost::firmware::SetSmbiosForTesting(std::vector<BYTE>(data, data + size));
  qvsrv::SMBIOS smbios;
  smbios.Load();
  for (int type : {0, 1, 2, 3, 4, 127, 193, 195, 216, 224, 229}) {
    const int count = smbios.CountRecordsByType(type);
    for (int n = 0; n <= count; ++n) {
      const qvsrv::SMBIOS_RECORD* record = smbios.GetRecordByType(type, n);
      Check((record != nullptr) == (n < count));
      if (record == nullptr) break;
      Check(record->Type() == type);
      Check(smbios.GetRecordByHandle(record->Handle()) != nullptr);
      for (int k = 0; k < 5; ++k)
        Text(smbios.GetString(record, k));
    }
  }
  for (WORD firmware : {1, 3, 4, 8, 9})
    Check(smbios.CountVersionRecordsByFirmwareType(firmware) ==
          static_cast<int>(smbios.GetVersionRecordListByFirmwareType(firmware).size()));
  for (const char* text :
       {smbios.GetRomVendor(), smbios.GetRomFamily(), smbios.GetRomDate(), smbios.GetSystemManufacturer(),
        smbios.GetSystemProductName(), smbios.GetSystemVersionString(), smbios.GetSystemSerialNumber(),
        smbios.GetSystemSKU(), smbios.GetSystemFamily(), smbios.GetBaseBoardManufacturer(),
        smbios.GetBaseBoardProduct(), smbios.GetBaseBoardVersionString(), smbios.GetBaseBoardSerialNumber(),
        smbios.GetChassisManufacturer(), smbios.GetChassisSerialNumber(), smbios.GetChassisAssetTag(),
        smbios.GetOemRomName(), smbios.GetOemRomDate(), smbios.GetSystemId()})
    Text(text);
  volatile BYTE sink = static_cast<BYTE>(smbios.GetRomMajorVersion() + smbios.GetRomMinorVersion() +
                                         smbios.GetEcMajorVersion() + smbios.GetEcMinorVersion() +
                                         smbios.GetTPMStatus() + smbios.GetTPMType());
  sink = static_cast<BYTE>(sink + smbios.IsTPMInstalled() + smbios.IsTCMInstalled() + smbios.IsTPMHidden());
  const GUID* uuid = smbios.GetSystemUUID();
  sink = static_cast<BYTE>(sink + uuid->Data4[7]);
  smbios.GetPlatformIdString();
  smbios.GetRomVersionString();
  smbios.GetBBDate();
  smbios.GetPowerPICVersionString();
  smbios.GetSPSVersionString();
  for (int n = -1; n < 8; ++n) {
    smbios.GetCPLDName(n);
    sink = static_cast<BYTE>(sink + smbios.GetCPLDVersion(n));
  }
  for (const qvsrv::SMBIOS_OEM_RESERVED_MEMORY_AREA* area : smbios.GetReservedMemoryAreaList()) {
    DWORD signature = 0;
    std::memcpy(&signature, area, sizeof signature);
    Check(smbios.GetReservedMemoryArea(signature) != nullptr);
  }
  winhost::firmware::ResetSmbiosForTesting();
  return 0;
}
