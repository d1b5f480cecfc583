/*
 * Reads the SMBIOS table from Windows, splits it into records and answers queries about the ROM,
 * system, boards, firmware versions and TPM. Load copies the table and indexes it on first use,
 * and the record lookups call it themselves, so callers need no setup step. The named getters go
 * through those lookups and pick a byte, word or string number at a fixed offset. Record and
 * string pointers refer to memory owned by the object and end with Unload. Missing data comes back
 * as null, zero or an empty value.
 */
#include "libqvsrv/sysinfo/smbios.h"

#include <cstdio>
#include <cstring>

#include "libqvsrv/util/heap.h"
#include "platform/firmware/firmware.h"

namespace qvsrv {

// Returned in place of null when a string can't be found, so callers may read the result without a
// null check.
const char* const SMBIOS::EmptyString = "";
const GUID SMBIOS::EmptyGUID = {};

SMBIOS SMBios;

namespace {

// Type byte, length byte and a two-byte handle start each structure.
constexpr std::size_t kHeaderSize = 4;
// A type is one byte, so an index of this size can be addressed by any type read from the table.
constexpr int kTypeCount = 256;

// Joins two bytes with the high one first: 12 34 gives 0x1234. Gives 0 when the record doesn't
// hold both bytes.
WORD BigEndianWord(const SMBIOS_RECORD* record, std::size_t offset) {
  if (!record->Has(offset, 2)) return 0;
  return static_cast<WORD>((record->GetByte(offset) << 8) | record->GetByte(offset + 1));
}

// Swaps the byte order: 0x11223344 becomes 0x44332211.
DWORD Reversed(DWORD value) {
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

}  // namespace

SMBIOS::SMBIOS(bool load) {
  if (load) Load();
}

SMBIOS::~SMBIOS() {
  Unload();
}

// The records point into the table, so they are dropped along with it, and pointers given out
// earlier become invalid. Resetting the members lets Load start again, and means that a second
// call hands ufree null pointers.
void SMBIOS::Unload() {
  ufree(table_);
  table_ = nullptr;
  length_ = 0;
  count_ = 0;
  records_.clear();
  ufree(index_);
  index_ = nullptr;
}

bool SMBIOS::Load() {
  // The record count doubles as the loaded flag. After a failed or empty load it stays 0, so the
  // next query tries again; Unload first releases a table that yielded no records.
  if (count_ == 0) {
    Unload();
    if (LoadWindows()) CountRecordsAndCreateIndex();
  }
  return count_ > 0;
}

bool SMBIOS::LoadWindows() {
  // The first call, with no buffer, only asks for the size. A failure returns 0 and is caught by
  // the next check, which also keeps the later subtraction of the header size from wrapping.
  const UINT size = GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, nullptr, 0);
  if (size < kRawSmbiosHeaderSize) return false;
  BYTE* raw = static_cast<BYTE*>(umalloc(size));
  const UINT got = GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, raw, size);
  bool loaded = false;
  // A different count means the buffer wasn't filled as expected, so nothing is kept; the raw
  // buffer is freed either way.
  if (got == size) {
    DWORD declared = 0;
    std::memcpy(&declared, raw + kRawSmbiosLengthOffset, sizeof declared);
    // The header's length never reaches past the bytes that were read.
    const DWORD available = size - static_cast<DWORD>(kRawSmbiosHeaderSize);
    if (declared > available) declared = available;
    if (declared > 0) {
      table_ = static_cast<BYTE*>(umalloc(declared));
      // Only the structures are kept, without the raw header, so offset 0 of the table is the
      // first structure.
      std::memcpy(table_, raw + kRawSmbiosHeaderSize, declared);
      length_ = declared;
      loaded = true;
    }
  }
  ufree(raw);
  return loaded;
}

// Walks the structures once, recording each one and the position of the first of its type; -1
// marks a type that doesn't occur. The index holds positions, not pointers, because the vector may
// move its records while it grows.
void SMBIOS::CountRecordsAndCreateIndex() {
  index_ = static_cast<int*>(umalloc(kTypeCount * sizeof(int)));
  for (int i = 0; i < kTypeCount; ++i)
    index_[i] = -1;
  std::size_t pos = 0;
  const std::size_t end = length_;
  while (pos < end) {
    if (end - pos < kHeaderSize) break;
    const std::size_t formatted = table_[pos + 1];
    // A length below the header size or past the end of the table can't be followed, so the walk
    // stops and keeps the records found so far.
    if (formatted < kHeaderSize || formatted > end - pos) break;
    // The string set ends with two NUL bytes; a set that runs to the table's end ends there.
    std::size_t scan = pos + formatted;
    // Looks for the closing pair of NULs. With 4 formatted bytes followed by 41 42 00 00, the scan
    // stops at offset 6 and the next structure starts at 8. Without strings the pair follows the
    // formatted part directly.
    while (scan + 1 < end && !(table_[scan] == 0 && table_[scan + 1] == 0))
      ++scan;
    const std::size_t next = scan + 1 < end ? scan + 2 : end;
    records_.emplace_back(table_ + pos, formatted, next - pos);
    const BYTE type = table_[pos];
    if (index_[type] < 0) index_[type] = static_cast<int>(records_.size() - 1);
    pos = next;
  }
  count_ = static_cast<int>(records_.size());
}

// Finds the n-th record of a type, counting from 0. Load has to run first, since the index doesn't
// exist before it. The countdown moves only on a match: with types 0, 1, 17, 17 and n = 1, the
// search starts at position 2 and returns position 3.
const SMBIOS_RECORD* SMBIOS::GetRecordByType(int type, int n) {
  if (!Load() || type < 0 || type >= kTypeCount || n < 0) return nullptr;
  const int first = index_[type];
  if (first < 0) return nullptr;
  for (std::size_t i = static_cast<std::size_t>(first); i < records_.size(); ++i) {
    if (records_[i].Type() == type && n-- == 0) return &records_[i];
  }
  return nullptr;
}

const SMBIOS_RECORD* SMBIOS::GetRecordByHandle(WORD handle) {
  if (!Load()) return nullptr;
  for (const SMBIOS_RECORD& record : records_) {
    if (record.Handle() == handle) return &record;
  }
  return nullptr;
}

int SMBIOS::CountRecordsByType(int type) {
  return static_cast<int>(GetRecordListByType(type).size());
}

// Keeps table order, so entry n is the record GetRecordByType gives for the same n. A bad type or
// a failed load gives an empty list.
std::vector<const SMBIOS_RECORD*> SMBIOS::GetRecordListByType(int type) {
  std::vector<const SMBIOS_RECORD*> list;
  if (!Load() || type < 0 || type >= kTypeCount || index_[type] < 0) return list;
  for (std::size_t i = static_cast<std::size_t>(index_[type]); i < records_.size(); ++i) {
    if (records_[i].Type() == type) list.push_back(&records_[i]);
  }
  return list;
}

// Narrows the OEM version records to those whose word at offset 4 names the wanted firmware.
// Records too short for that word are skipped.
std::vector<const SMBIOS_RECORD*> SMBIOS::GetVersionRecordListByFirmwareType(WORD firmware_type) {
  std::vector<const SMBIOS_RECORD*> list;
  for (const SMBIOS_RECORD* record : GetRecordListByType(kSmbiosOemVersionIndicator)) {
    if (record->Has(4, 2) && record->GetWord(4) == firmware_type) list.push_back(record);
  }
  return list;
}

const SMBIOS_RECORD* SMBIOS::GetVersionRecordByFirmwareType(WORD firmware_type, int n) {
  if (n < 0) return nullptr;
  const std::vector<const SMBIOS_RECORD*> list = GetVersionRecordListByFirmwareType(firmware_type);
  return static_cast<std::size_t>(n) < list.size() ? list[static_cast<std::size_t>(n)] : nullptr;
}

int SMBIOS::CountVersionRecordsByFirmwareType(WORD firmware_type) {
  return static_cast<int>(GetVersionRecordListByFirmwareType(firmware_type).size());
}

// Strings are numbered from 1 and follow the formatted part; number 0 means none. For n = 2 over
// "AB", NUL, "CD", NUL, NUL the walk skips "AB" and returns "CD"; n = 3 meets the closing NUL and
// gives EmptyString. The result points into the table.
const char* SMBIOS::GetString(const SMBIOS_RECORD* record, int n) {
  if (record == nullptr || n <= 0) return EmptyString;
  const char* p = reinterpret_cast<const char*>(record->Data()) + record->FormattedLength();
  const char* const end = reinterpret_cast<const char*>(record->Data()) + record->TotalLength();
  while (p < end && *p != '\0') {
    const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
    // A string without its NUL inside the structure is not a string.
    if (nul == nullptr) return EmptyString;
    if (--n == 0) return p;
    p = static_cast<const char*>(nul) + 1;
  }
  return EmptyString;
}

const SMBIOS_OEM_RESERVED_MEMORY_AREA* SMBIOS::GetReservedMemoryArea(DWORD signature) {
  for (const SMBIOS_OEM_RESERVED_MEMORY_AREA* area : GetReservedMemoryAreaList()) {
    DWORD value = 0;
    // Copied rather than read through the pointer, because an entry inside the table need not be
    // aligned. Either byte order of the signature matches.
    std::memcpy(&value, area, sizeof value);
    if (value == signature || value == Reversed(signature)) return area;
  }
  return nullptr;
}

// Packs up to four characters with the first in the highest byte: "ABCD" becomes 0x41424344 and
// "AB" becomes 0x41420000. Once the NUL is met, no further characters are read; a null tag
// searches for signature 0.
const SMBIOS_OEM_RESERVED_MEMORY_AREA* SMBIOS::GetReservedMemoryArea(const char* tag) {
  DWORD signature = 0;
  bool ended = tag == nullptr;
  for (int i = 0; i < 4; ++i) {
    if (!ended && tag[i] == '\0') ended = true;
    signature = (signature << 8) | (ended ? 0u : static_cast<BYTE>(tag[i]));
  }
  return GetReservedMemoryArea(signature);
}

std::vector<const SMBIOS_OEM_RESERVED_MEMORY_AREA*> SMBIOS::GetReservedMemoryAreaList() {
  std::vector<const SMBIOS_OEM_RESERVED_MEMORY_AREA*> list;
  for (const SMBIOS_RECORD* record : GetRecordListByType(kSmbiosOemReservedMemory)) {
    const std::size_t length = record->FormattedLength();
    // Keeps the subtraction below from wrapping. The division then drops an incomplete entry at
    // the end.
    if (length < kHeaderSize) continue;
    const std::size_t entries = (length - kHeaderSize) / sizeof(SMBIOS_OEM_RESERVED_MEMORY_AREA);
    for (std::size_t i = 0; i < entries; ++i) {
      list.push_back(reinterpret_cast<const SMBIOS_OEM_RESERVED_MEMORY_AREA*>(
          record->Data() + kHeaderSize + i * sizeof(SMBIOS_OEM_RESERVED_MEMORY_AREA)));
    }
  }
  return list;
}

// The string numbered by the byte at `offset` of the first structure of `type`, when the structure
// is at least `min_length` long (and always holds the byte).
const char* SMBIOS::StringAt(int type, std::size_t offset, std::size_t min_length) {
  const SMBIOS_RECORD* record = GetRecordByType(type, 0);
  if (record == nullptr || record->FormattedLength() < min_length || !record->Has(offset, 1))
    return EmptyString;
  // The byte is a string number, not text; GetString turns it into the string.
  return GetString(record, record->GetByte(offset));
}

const char* SMBIOS::GetRomVendor() {
  return StringAt(0, 4, 0);
}
// Offset 5 of this structure is the field SMBIOS itself calls the BIOS version.
const char* SMBIOS::GetRomFamily() {
  return StringAt(0, 5, 0);
}
const char* SMBIOS::GetRomDate() {
  return StringAt(0, 8, 0);
}

BYTE SMBIOS::GetRomMajorVersion() {
  const SMBIOS_RECORD* record = GetRecordByType(0, 0);
  return record != nullptr ? record->GetByte(20) : 0;
}
BYTE SMBIOS::GetRomMinorVersion() {
  const SMBIOS_RECORD* record = GetRecordByType(0, 0);
  return record != nullptr ? record->GetByte(21) : 0;
}
BYTE SMBIOS::GetEcMajorVersion() {
  const SMBIOS_RECORD* record = GetRecordByType(0, 0);
  return record != nullptr ? record->GetByte(22) : 0;
}
BYTE SMBIOS::GetEcMinorVersion() {
  const SMBIOS_RECORD* record = GetRecordByType(0, 0);
  return record != nullptr ? record->GetByte(23) : 0;
}

const char* SMBIOS::GetSystemManufacturer() {
  return StringAt(1, 4, 0);
}
const char* SMBIOS::GetSystemProductName() {
  return StringAt(1, 5, 0);
}
const char* SMBIOS::GetSystemVersionString() {
  return StringAt(1, 6, 0);
}
const char* SMBIOS::GetSystemSerialNumber() {
  return StringAt(1, 7, 0);
}
// Older, shorter system structures end before this field and the family field; the length check in
// StringAt then gives EmptyString.
const char* SMBIOS::GetSystemSKU() {
  return StringAt(1, 25, 0);
}
const char* SMBIOS::GetSystemFamily() {
  return StringAt(1, 26, 0);
}

// The result is never null: it points to EmptyGUID or to a member that the next successful call
// overwrites.
const GUID* SMBIOS::GetSystemUUID() {
  const SMBIOS_RECORD* record = GetRecordByType(1, 0);
  if (record == nullptr || !record->Has(8, sizeof(GUID))) return &EmptyGUID;
  // The table's bytes need not be aligned for a GUID: the caller gets an aligned copy of them.
  std::memcpy(&uuid_, record->Data() + 8, sizeof uuid_);
  return &uuid_;
}

const char* SMBIOS::GetBaseBoardManufacturer() {
  return StringAt(2, 4, 0);
}
const char* SMBIOS::GetBaseBoardProduct() {
  return StringAt(2, 5, 0);
}
const char* SMBIOS::GetBaseBoardVersionString() {
  return StringAt(2, 6, 0);
}
const char* SMBIOS::GetBaseBoardSerialNumber() {
  return StringAt(2, 7, 0);
}

const char* SMBIOS::GetChassisManufacturer() {
  return StringAt(3, 4, 0);
}
const char* SMBIOS::GetChassisSerialNumber() {
  return StringAt(3, 7, 0);
}
const char* SMBIOS::GetChassisAssetTag() {
  return StringAt(3, 8, 0);
}

// The minimum of 8 is the string number's offset plus one; the date below follows the same pattern
// with 9.
const char* SMBIOS::GetOemRomName() {
  return StringAt(kSmbiosOemRomInformation, 7, 8);
}
const char* SMBIOS::GetOemRomDate() {
  return StringAt(kSmbiosOemRomInformation, 8, 9);
}
const char* SMBIOS::GetSystemId() {
  return StringAt(kSmbiosOemSystemId, 4, 0);
}

WORD SMBIOS::GetPlatformId() {
  const SMBIOS_RECORD* record = GetRecordByType(kSmbiosOemSystemId, 0);
  // The word takes bytes 5 and 6, hence the 7. The result 0 also stands for no ID, and
  // GetPlatformIdString relies on that.
  if (record == nullptr || record->FormattedLength() < 7) return 0;
  return record->GetWord(5);
}

std::string SMBIOS::GetPlatformIdString() {
  const WORD id = GetPlatformId();
  if (id == 0) return {};
  char text[8];
  // An ID of 0x0ABC prints as "!0ABC"; five characters and the NUL fit the buffer.
  std::snprintf(text, sizeof text, "!%04X", id);
  return text;
}

// Uses the first version record for this firmware; its byte 7 holds the number of the version
// text.
const char* SMBIOS::VersionString(WORD firmware_type) {
  const SMBIOS_RECORD* record = GetVersionRecordByFirmwareType(firmware_type, 0);
  if (record == nullptr) return EmptyString;
  return GetString(record, record->GetByte(7));
}

std::string SMBIOS::GetRomVersionString() {
  // "vX.YY " at the start of the system ROM's version text: the four characters after the 'v'.
  const char* text = VersionString(kSmbiosFirmwareSystemRom);
  // The length test comes first so that index 5 exists. "v2.10 " and whatever follows gives
  // "2.10"; other layouts fall through to the numeric fields.
  if (std::strlen(text) >= 6 && text[0] == 'v' && text[2] == '.' && text[5] == ' ')
    return std::string(text + 1, 4);
  const SMBIOS_RECORD* bios = GetRecordByType(0, 0);
  if (bios != nullptr && bios->FormattedLength() >= 22) {
    const BYTE major = bios->GetByte(20);
    // Majors 0 and 255 are not taken as versions. Major 2 with minor 5 prints as "2.05".
    if (major >= 1 && major <= 254) {
      char version[16];
      std::snprintf(version, sizeof version, "%d.%02d", major, bios->GetByte(21));
      return version;
    }
  }
  return {};
}

std::string SMBIOS::GetBBDate() {
  const char* text = VersionString(kSmbiosFirmwareBootBlock);
  // The version record's text wins; the OEM ROM structure is consulted only when that text is
  // empty.
  if (*text != '\0') return text;
  return StringAt(kSmbiosOemRomInformation, 6, 0);
}

std::string SMBIOS::GetCPLDName(int n) {
  if (n < 0) return {};
  // An existing version record decides the answer even if its name is empty. Otherwise the OEM ROM
  // structure offers six name numbers at offsets 22 to 27, which explains both the limit of 5 and
  // the minimum length of 28.
  if (const SMBIOS_RECORD* record = GetVersionRecordByFirmwareType(kSmbiosFirmwareCpld, n))
    return GetString(record, record->GetByte(6));
  if (n <= 5) return StringAt(kSmbiosOemRomInformation, 22 + static_cast<std::size_t>(n), 28);
  return {};
}

WORD SMBIOS::GetCPLDVersion(int n) {
  if (n < 0) return 0;
  if (const SMBIOS_RECORD* record = GetVersionRecordByFirmwareType(kSmbiosFirmwareCpld, n))
    return BigEndianWord(record, 10);
  if (n <= 5) {
    const SMBIOS_RECORD* rom = GetRecordByType(kSmbiosOemRomInformation, 0);
    // Six words fill offsets 10 to 21, just before the names: n = 5 reads offset 20. The version
    // record stores its word high byte first, but this one is read with GetWord.
    if (rom != nullptr && rom->FormattedLength() >= 28)
      return rom->GetWord(10 + 2 * static_cast<std::size_t>(n));
  }
  return 0;
}

std::string SMBIOS::GetPowerPICVersionString() {
  const char* text = VersionString(kSmbiosFirmwarePowerController);
  if (*text != '\0') return text;
  return StringAt(kSmbiosOemRomInformation, 9, 10);
}

std::string SMBIOS::GetSPSVersionString() {
  const SMBIOS_RECORD* record = GetVersionRecordByFirmwareType(kSmbiosFirmwareSps, 0);
  // Four words at offsets 9 to 16 have to be there. Bytes 04 01 print as "0401", and the whole
  // text takes 19 characters plus the NUL.
  if (record == nullptr || !record->Has(9, 8)) return {};
  char text[24];
  std::snprintf(text, sizeof text, "%04x.%04x.%04x.%04x", BigEndianWord(record, 9), BigEndianWord(record, 11),
                BigEndianWord(record, 13), BigEndianWord(record, 15));
  return text;
}

// Status bits that the tests below pick apart; without a TPM record it is 0 and they all answer
// false.
BYTE SMBIOS::GetTPMStatus() {
  const SMBIOS_RECORD* record = GetRecordByType(kSmbiosOemTpm, 0);
  return record != nullptr ? record->GetByte(4) : 0;
}
bool SMBIOS::IsTPMInstalled() {
  // Either the enabled or the disabled bit counts as installed. Status 0x05 therefore means
  // installed, enabled and measuring option ROMs.
  return (GetTPMStatus() & 0x03) != 0;
}
bool SMBIOS::IsTPMEnabled() {
  return (GetTPMStatus() & 0x01) != 0;
}
bool SMBIOS::IsTPMDisabled() {
  return (GetTPMStatus() & 0x02) != 0;
}
bool SMBIOS::IsTPMMeasuringOptionROMs() {
  return (GetTPMStatus() & 0x04) != 0;
}
bool SMBIOS::IsTPMHidden() {
  return (GetTPMStatus() & 0x08) != 0;
}

BYTE SMBIOS::GetTPMType() {
  const SMBIOS_RECORD* record = GetRecordByType(kSmbiosOemTpm, 0);
  if (record == nullptr || record->FormattedLength() < 7) return 0;
  // Only the low four bits carry the type, so 0x23 reads as 3, the value IsTCMInstalled looks for.
  return record->GetByte(6) & 0x0F;
}
bool SMBIOS::IsTCMInstalled() {
  return GetTPMType() == 3;
}

}  // namespace qvsrv
