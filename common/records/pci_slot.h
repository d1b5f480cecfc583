// PciSlot: the 304-byte record of one PCI slot-table row, stored as a REG_BINARY value "PciSlotNNN"
// under the MIB store's Std_Equip\Component\PCI\Slot key. Little-endian; bytes not named here are zero.
// A device record describes one PCI function; an empty-slot record an SMBIOS slot that holds nothing.
// The server agent serves the records as three tables (tornel.1.2.13.1.1 to .3.1); it also reads the
// fields marked "read, not written", which the system collector leaves zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/base/types.h"

namespace pci_slot {

constexpr std::size_t kBus = 0;           // u32
constexpr std::size_t kDevice = 4;        // u32
constexpr std::size_t kFunction = 8;      // u32
constexpr std::size_t kSlotNumber = 12;   // u32
constexpr std::size_t kSlotColumn8 = 16;  // u32, read, not written (slot table column 8)
constexpr std::size_t kSlotColumn7 = 20;  // u8, read, not written (slot table column 7)
constexpr std::size_t kWidthCode = 21;    // u8
constexpr std::size_t kSlotKind = 23;     // u8
constexpr std::size_t kCondition = 24;    // u8, always 2
// Three u16, read, not written (slot table columns 11 to 13; 65535 answers -1).
constexpr std::size_t kSlotHalves = 26;
constexpr std::size_t kSlotHalfCount = 3;
constexpr std::size_t kBusAgain = 32;  // u32: the bus once more (0 in an empty-slot record)
constexpr std::size_t kBoardId = 48;   // 8 bytes
constexpr std::size_t kBoardIdSize = 8;
constexpr std::size_t kDescription = 56;  // char[80], NUL-terminated
constexpr std::size_t kDescriptionSize = 80;
constexpr std::size_t kFunctionCondition = 136;     // u8: 2 for a device, 0 for an empty slot
constexpr std::size_t kBaseClass = 140;             // u8
constexpr std::size_t kSubclass = 141;              // u8
constexpr std::size_t kProgrammingInterface = 142;  // u8
constexpr std::size_t kClassName = 143;             // char[80], NUL-terminated
constexpr std::size_t kClassNameSize = 80;
constexpr std::size_t kDeviceId = 224;        // u16
constexpr std::size_t kVendorId = 226;        // u16
constexpr std::size_t kRevision = 228;        // u8
constexpr std::size_t kFunctionMarker = 229;  // u8: 0xFF for a device, 0 for an empty slot
// The list of three-u32 entries (tornel.1.2.13.3.1): the count at 230 (read, not written; a record has
// room for six), entry k at 232 + 12 k.
constexpr std::size_t kEntryCount = 230;  // u8
constexpr std::size_t kEntries = 232;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kMaxEntries = 6;
constexpr std::size_t kSize = 304;

static_assert(kSlotHalves + 2 * kSlotHalfCount <= kBusAgain);
static_assert(kDescription + kDescriptionSize == kFunctionCondition);
static_assert(kClassName + kClassNameSize + 1 == kDeviceId);
static_assert(kFunctionMarker + 1 + 74 == kSize, "74 zero bytes close the record");
static_assert(kEntries + kMaxEntries * kEntrySize == kSize);

using Record = std::array<BYTE, kSize>;

// What one record holds; the builder lays it out.
struct Fields {
  DWORD bus = 0;
  DWORD device = 0;
  DWORD function = 0;
  DWORD slot_number = 0;
  BYTE width_code = 0;
  BYTE slot_kind = 0;
  DWORD bus_again = 0;
  std::array<BYTE, kBoardIdSize> board_id{};
  std::string_view description;  // cut at 79 characters
  BYTE function_condition = 0;
  BYTE base_class = 0;
  BYTE subclass = 0;
  BYTE programming_interface = 0;
  std::string_view class_name;  // cut at 79 characters
  WORD device_id = 0;
  WORD vendor_id = 0;
  BYTE revision = 0;
  BYTE function_marker = 0;
};

namespace detail {
inline void PutU16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void PutU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline void PutText(BYTE* p, std::size_t size, std::string_view text) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0) std::memcpy(p, text.data(), n);
  p[n] = 0;
}
}  // namespace detail

// The one builder of the record.
inline Record Build(const Fields& f) {
  Record r{};
  detail::PutU32(&r[kBus], f.bus);
  detail::PutU32(&r[kDevice], f.device);
  detail::PutU32(&r[kFunction], f.function);
  detail::PutU32(&r[kSlotNumber], f.slot_number);
  r[kWidthCode] = f.width_code;
  r[kSlotKind] = f.slot_kind;
  r[kCondition] = 2;
  detail::PutU32(&r[kBusAgain], f.bus_again);
  std::memcpy(&r[kBoardId], f.board_id.data(), kBoardIdSize);
  detail::PutText(&r[kDescription], kDescriptionSize, f.description);
  r[kFunctionCondition] = f.function_condition;
  r[kBaseClass] = f.base_class;
  r[kSubclass] = f.subclass;
  r[kProgrammingInterface] = f.programming_interface;
  detail::PutText(&r[kClassName], kClassNameSize, f.class_name);
  detail::PutU16(&r[kDeviceId], f.device_id);
  detail::PutU16(&r[kVendorId], f.vendor_id);
  r[kRevision] = f.revision;
  r[kFunctionMarker] = f.function_marker;
  return r;
}

}  // namespace pci_slot
