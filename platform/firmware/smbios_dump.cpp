// SMBIOS dump files: the entry point at offset 0 and the structure table where it points.
#include <cstring>

#include "platform/firmware/firmware.h"

namespace winhost::firmware {
namespace {

// SMBIOS 3.x 64-bit entry point.
constexpr std::size_t kEp3AnchorSize = 5;
constexpr std::size_t kEp3LengthOffset = 0x06;
constexpr std::size_t kEp3MajorOffset = 0x07;
constexpr std::size_t kEp3MinorOffset = 0x08;
constexpr std::size_t kEp3DocRevOffset = 0x09;
constexpr std::size_t kEp3MaxSizeOffset = 0x0C;
constexpr std::size_t kEp3AddressOffset = 0x10;
// The least length accepted; an entry point may declare more, and its checksum then covers the
// declared length.
constexpr std::size_t kEp3Size = 0x18;

// SMBIOS 2.x 32-bit entry point with its intermediate ("_DMI_") part.
constexpr std::size_t kEp2AnchorSize = 4;
constexpr std::size_t kEp2LengthOffset = 0x05;
constexpr std::size_t kEp2MajorOffset = 0x06;
constexpr std::size_t kEp2MinorOffset = 0x07;
constexpr std::size_t kEp2IntermediateOffset = 0x10;
// 0x10 + 0x0F = 0x1F, so this part ends exactly where the 2.x entry point does.
constexpr std::size_t kEp2IntermediateSize = 0x0F;
constexpr std::size_t kEp2TableLengthOffset = 0x16;
constexpr std::size_t kEp2AddressOffset = 0x18;
constexpr std::size_t kEp2BcdRevisionOffset = 0x1E;
constexpr std::size_t kEp2Size = 0x1F;

// Little-endian whatever the host's byte order: the bytes 06 01 give 0x0106 = 262. There is no
// bounds check, so the caller must have checked the size; `size` is at most 8.
std::uint64_t ReadLe(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

// The checksum byte is part of the range and makes the sum 0 modulo 256. The range must lie inside
// `bytes`.
bool ChecksumOk(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t size) {
  BYTE sum = 0;
  for (std::size_t i = 0; i < size; ++i)
    sum = static_cast<BYTE>(sum + bytes[offset + i]);
  return sum == 0;
}

std::optional<std::vector<BYTE>> Fail(std::string* reason, const char* why) {
  if (reason != nullptr) *reason = why;
  return std::nullopt;
}

// Relies on the caller having checked that `address` and `length` lie inside the dump. The result
// is 8 + `length` bytes.
std::vector<BYTE> Raw(BYTE major, BYTE minor, BYTE revision, const std::vector<BYTE>& dump,
                      std::uint64_t address, std::uint64_t length) {
  std::vector<BYTE> raw(kRawSmbiosHeaderSize + length);
  raw[kRawSmbiosCallingMethodOffset] = 0;
  raw[kRawSmbiosMajorOffset] = major;
  raw[kRawSmbiosMinorOffset] = minor;
  raw[kRawSmbiosDmiRevisionOffset] = revision;
  // Both callers read the length from a field of at most 4 bytes, so nothing is cut off; 6 becomes
  // 06 00 00 00.
  for (std::size_t i = 0; i < 4; ++i)
    raw[kRawSmbiosLengthOffset + i] = static_cast<BYTE>(length >> (8 * i));
  // An empty table may sit at the very end of the dump, where there is nothing to copy.
  if (length > 0) std::memcpy(raw.data() + kRawSmbiosHeaderSize, dump.data() + address, length);
  return raw;
}

}  // namespace

std::optional<std::vector<BYTE>> RawSmbiosFromDump(const std::vector<BYTE>& dump, std::string* reason) {
  // The size test comes first, so that the fixed fields below can be read without further checks.
  // The anchors differ in their fourth byte, so a dump matches at most one branch.
  if (dump.size() >= kEp3Size && std::memcmp(dump.data(), "_SM3_", kEp3AnchorSize) == 0) {
    std::size_t ep_length = dump[kEp3LengthOffset];
    // Must precede the checksum, which reads `ep_length` bytes.
    if (ep_length < kEp3Size || ep_length > dump.size())
      return Fail(reason, "bad SMBIOS 3 entry point length");
    if (!ChecksumOk(dump, 0, ep_length)) return Fail(reason, "bad SMBIOS 3 entry point checksum");
    // This field is a maximum size, yet it is taken as the table's length, so the dump must hold
    // that many bytes.
    std::uint64_t length = ReadLe(dump, kEp3MaxSizeOffset, 4);
    std::uint64_t address = ReadLe(dump, kEp3AddressOffset, 8);
    // Subtracting avoids the overflow that address + length could have with a 64-bit address. In a
    // 38-byte dump, address 32 leaves 6 bytes, so a length of 7 fails.
    if (address > dump.size() || length > dump.size() - address)
      return Fail(reason, "SMBIOS table outside the dump");
    return Raw(dump[kEp3MajorOffset], dump[kEp3MinorOffset], dump[kEp3DocRevOffset], dump, address, length);
  }
  if (dump.size() >= kEp2Size && std::memcmp(dump.data(), "_SM_", kEp2AnchorSize) == 0) {
    std::size_t ep_length = dump[kEp2LengthOffset];
    if (ep_length < kEp2Size || ep_length > dump.size())
      return Fail(reason, "bad SMBIOS 2 entry point length");
    if (!ChecksumOk(dump, 0, ep_length)) return Fail(reason, "bad SMBIOS 2 entry point checksum");
    // The outer checksum also covers these bytes, but this part has an anchor and a checksum of
    // its own.
    if (std::memcmp(dump.data() + kEp2IntermediateOffset, "_DMI_", 5) != 0 ||
        !ChecksumOk(dump, kEp2IntermediateOffset, kEp2IntermediateSize)) {
      return Fail(reason, "bad SMBIOS 2 intermediate entry point");
    }
    std::uint64_t length = ReadLe(dump, kEp2TableLengthOffset, 2);
    std::uint64_t address = ReadLe(dump, kEp2AddressOffset, 4);
    if (address > dump.size() || length > dump.size() - address)
      return Fail(reason, "SMBIOS table outside the dump");
    return Raw(dump[kEp2MajorOffset], dump[kEp2MinorOffset], dump[kEp2BcdRevisionOffset], dump, address,
               length);
  }
  // A dump with a known anchor but too few bytes for its entry point ends here too.
  return Fail(reason, "no SMBIOS entry point at the start of the dump");
}

}  // namespace winhost::firmware
