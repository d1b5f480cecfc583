// The library's SMBIOS reader: a private copy of the firmware's structure table (without the raw-data
// header), indexed by the first structure of each type, and the getters for the firmware, system, base
// board, chassis, TPM and the maker's OEM structures.
//
// Every query loads the table first when nothing is loaded, so a failed load is tried again by the next
// query. The walk goes over the whole table (the end-of-table structure is walked like any other); it
// stops at a structure whose formatted length is under 4 or runs past the table. Every field read is
// checked against the structure's formatted length (a missing field reads as 0, a missing string as
// the empty text), and every string stays inside its structure.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/smbios.h"
#include "platform/base/types.h"

namespace qvsrv {

using SMBIOS_RECTYPE = ::SMBIOS_RECTYPE;
using SMBIOS_RECORD = ::SMBIOS_RECORD;

#pragma pack(push, 1)
// Type 216: one firmware item's version indicator.
struct SMBIOS_OEM_VERSION_INDICATOR {
  BYTE Type;
  BYTE Length;
  WORD Handle;
  WORD FirmwareType;   // 1 system ROM, 3 boot block, 4 power controller, 8 CPLD, 9 SPS firmware
  BYTE NameString;     // string number of the item's name
  BYTE VersionString;  // string number of the version text
  BYTE Reserved;
  BYTE Version[8];  // four big-endian u16 (bytes 9-16); bytes 10-11 also one big-endian u16
};
static_assert(sizeof(SMBIOS_OEM_VERSION_INDICATOR) == 17);

// Type 229: one reserved memory area; the structure holds (length - 4) / 16 of them from byte 4.
struct SMBIOS_OEM_RESERVED_MEMORY_AREA {
  DWORD Signature;
  BYTE Area[12];
};
static_assert(sizeof(SMBIOS_OEM_RESERVED_MEMORY_AREA) == 16);
#pragma pack(pop)

// Firmware types of the type-216 structures.
constexpr WORD kSmbiosFirmwareSystemRom = 1;
constexpr WORD kSmbiosFirmwareBootBlock = 3;
constexpr WORD kSmbiosFirmwarePowerController = 4;
constexpr WORD kSmbiosFirmwareCpld = 8;
constexpr WORD kSmbiosFirmwareSps = 9;

// The maker's OEM structure types.
constexpr SMBIOS_RECTYPE kSmbiosOemRomInformation = 193;
constexpr SMBIOS_RECTYPE kSmbiosOemSystemId = 195;
constexpr SMBIOS_RECTYPE kSmbiosOemVersionIndicator = 216;
constexpr SMBIOS_RECTYPE kSmbiosOemTpm = 224;
constexpr SMBIOS_RECTYPE kSmbiosOemReservedMemory = 229;

class SMBIOS {
 public:
  static const char* const EmptyString;
  static const GUID EmptyGUID;

  explicit SMBIOS(bool load = false);
  ~SMBIOS();
  SMBIOS(const SMBIOS&) = delete;
  SMBIOS& operator=(const SMBIOS&) = delete;

  // Loads the table when nothing is loaded; true when at least one structure is known.
  bool Load();

  // Lookup: n counts from 0 in table order; null when there is none (and for types above 255).
  const SMBIOS_RECORD* GetRecordByType(int type, int n);
  const SMBIOS_RECORD* GetRecordByHandle(WORD handle);
  int CountRecordsByType(int type);
  std::vector<const SMBIOS_RECORD*> GetRecordListByType(int type);
  const SMBIOS_RECORD* GetVersionRecordByFirmwareType(WORD firmware_type, int n);
  int CountVersionRecordsByFirmwareType(WORD firmware_type);
  std::vector<const SMBIOS_RECORD*> GetVersionRecordListByFirmwareType(WORD firmware_type);

  // String number n (from 1) of the structure; EmptyString for a null structure, 0 or a number past
  // its strings.
  const char* GetString(const SMBIOS_RECORD* record, int n);

  // The first type-229 entry whose signature equals `signature` or its byte-reversed form, or null.
  const SMBIOS_OEM_RESERVED_MEMORY_AREA* GetReservedMemoryArea(DWORD signature);
  // The same for a four-character tag ("$TRB"), its first character in the high byte; a shorter tag
  // reads as if filled with zero characters.
  const SMBIOS_OEM_RESERVED_MEMORY_AREA* GetReservedMemoryArea(const char* tag);
  std::vector<const SMBIOS_OEM_RESERVED_MEMORY_AREA*> GetReservedMemoryAreaList();

  // True when structures are loaded (loading them first when none are).
  bool IsValid() { return Load(); }
  // The number of structures, after loading them when none are.
  int GetCountOfAllRecords() {
    Load();
    return count_;
  }
  // The first type-0 (firmware) and the first type-193 (the maker's ROM information) structure, or null.
  const SMBIOS_RECORD* GetBiosInfoRecord() { return GetRecordByType(0, 0); }
  const SMBIOS_RECORD* GetOtherRomInfoRecord() { return GetRecordByType(kSmbiosOemRomInformation, 0); }

  // Type 0.
  const char* GetRomVendor();
  const char* GetRomFamily();
  const char* GetRomDate();
  BYTE GetRomMajorVersion();
  BYTE GetRomMinorVersion();
  BYTE GetEcMajorVersion();
  BYTE GetEcMinorVersion();
  // Type 1.
  const char* GetSystemManufacturer();
  const char* GetSystemProductName();
  const char* GetSystemVersionString();
  const char* GetSystemSerialNumber();
  const char* GetSystemSKU();
  const char* GetSystemFamily();
  // The 16 bytes at offset 8 of the type-1 structure (an aligned copy, valid until the next call), or
  // EmptyGUID.
  const GUID* GetSystemUUID();
  // Type 2.
  const char* GetBaseBoardManufacturer();
  const char* GetBaseBoardProduct();
  const char* GetBaseBoardVersionString();
  const char* GetBaseBoardSerialNumber();
  // Type 3.
  const char* GetChassisManufacturer();
  const char* GetChassisSerialNumber();
  const char* GetChassisAssetTag();
  // Types 193 and 195.
  const char* GetOemRomName();
  const char* GetOemRomDate();
  const char* GetSystemId();
  WORD GetPlatformId();
  std::string GetPlatformIdString();

  // Derived values.
  std::string GetRomVersionString();
  std::string GetBBDate();
  std::string GetCPLDName(int n);
  WORD GetCPLDVersion(int n);
  std::string GetPowerPICVersionString();
  std::string GetSPSVersionString();

  // Type 224.
  BYTE GetTPMStatus();
  bool IsTPMInstalled();
  bool IsTPMEnabled();
  bool IsTPMDisabled();
  bool IsTPMMeasuringOptionROMs();
  bool IsTPMHidden();
  BYTE GetTPMType();
  bool IsTCMInstalled();

  // The table copy's length and its number of structures (after a load attempt), for diagnostics.
  DWORD TableLength() {
    Load();
    return length_;
  }
  int RecordCount() {
    Load();
    return count_;
  }

 private:
  bool LoadWindows();
  void CountRecordsAndCreateIndex();
  void Unload();
  const char* StringAt(int type, std::size_t offset, std::size_t min_length);
  const char* VersionString(WORD firmware_type);

  BYTE* table_ = nullptr;  // umalloc'd
  DWORD length_ = 0;
  int count_ = 0;
  std::vector<SMBIOS_RECORD> records_;  // every structure in table order
  int* index_ = nullptr;                // 256 entries: the first structure of each type, or -1
  GUID uuid_ = {};                      // the system UUID, copied out of the table
};

// The process-wide instance, loaded on first use.
extern SMBIOS SMBios;

}  // namespace qvsrv
