// System firmware tables: the raw SMBIOS table, as the firmware-table provider 'RSMB' gives it.
//
// The data is the raw SMBIOS data header followed by the structure table:
//   byte 0 Used20CallingMethod, 1 SMBIOS major version, 2 minor version, 3 DMI revision,
//   bytes 4..7 table length (little-endian), then the table.
// It comes from the machine description: section "firmware" names the SMBIOS dump file
// ({"smbios": "smbios.bin"}), in the form that `dmidecode --dump-bin` writes and `--from-dump` reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/types.h"

// Provider signatures: the four letters, the first in the highest byte.
constexpr DWORD FirmwareTableSignature(char a, char b, char c, char d) {
  return (static_cast<DWORD>(static_cast<BYTE>(a)) << 24) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 16) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 8) | static_cast<DWORD>(static_cast<BYTE>(d));
}
constexpr DWORD FIRMWARE_TABLE_PROVIDER_RSMB = FirmwareTableSignature('R', 'S', 'M', 'B');
constexpr DWORD FIRMWARE_TABLE_PROVIDER_ACPI = FirmwareTableSignature('A', 'C', 'P', 'I');
constexpr DWORD FIRMWARE_TABLE_PROVIDER_FIRM = FirmwareTableSignature('F', 'I', 'R', 'M');

// Layout of the raw SMBIOS data header.
constexpr std::size_t kRawSmbiosCallingMethodOffset = 0;
constexpr std::size_t kRawSmbiosMajorOffset = 1;
constexpr std::size_t kRawSmbiosMinorOffset = 2;
constexpr std::size_t kRawSmbiosDmiRevisionOffset = 3;
constexpr std::size_t kRawSmbiosLengthOffset = 4;
constexpr std::size_t kRawSmbiosHeaderSize = 8;

// Copies the table into `buffer`. Returns the bytes copied; when `buffer` is null or `size` too small,
// the size needed (GetLastError: ERROR_INSUFFICIENT_BUFFER); 0 on failure (GetLastError: ERROR_NOT_FOUND
// for a table the machine doesn't have, ERROR_INVALID_DATA for a malformed dump, ERROR_INVALID_FUNCTION
// for providers this host doesn't model, ERROR_INVALID_PARAMETER for unknown providers).
UINT GetSystemFirmwareTable(DWORD provider, DWORD table_id, PVOID buffer, DWORD size);

// The identifiers of a provider's tables (DWORDs), with the same size rules.
UINT EnumSystemFirmwareTables(DWORD provider, PVOID buffer, DWORD size);

namespace winhost::firmware {

// Turns an SMBIOS dump (an SMBIOS 3.x "_SM3_" or 2.x "_SM_" entry point, and the table at the offset
// the entry point names) into the raw header and table; nullopt and a reason when the dump is
// malformed (bad anchor, length or checksum, table outside the file).
std::optional<std::vector<BYTE>> RawSmbiosFromDump(const std::vector<BYTE>& dump, std::string* reason);

// Tests: serve these raw bytes (header and table) as the 'RSMB' table, serve none, or go back to the
// machine description.
void SetSmbiosForTesting(std::vector<BYTE> raw);
void RemoveSmbiosForTesting();
void ResetSmbiosForTesting();

}  // namespace winhost::firmware
