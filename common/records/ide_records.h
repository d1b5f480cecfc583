// The IDE records of the MIB store that the service's IDE collector writes and the storage agent's
// IDE group reads: one fixed-size REG_BINARY value per row under "TornelStorage\Ide\<table>".
// Packed, little-endian, numbers unaligned; bytes not named here are the writer's. A text field of N
// bytes holds at most N - 1 characters and a NUL; a reader never reads past the field.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// One IDE controller (tornel.14.2.3.1.1; index: its number).
namespace ide_controller_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\Ide\\Controller";
constexpr std::size_t kNumber = 0;   // u8, column 1: the controller number, the row index
constexpr std::size_t kColumn2 = 1;  // u8
constexpr std::size_t kText3 = 2;    // text, column 3
constexpr std::size_t kText3Size = 81;
constexpr std::size_t kText4 = 83;  // text, column 4
constexpr std::size_t kText4Size = 17;
constexpr std::size_t kColumn5 = 100;  // u32
constexpr std::size_t kColumn6 = 104;  // u8
constexpr std::size_t kColumn7 = 105;  // u8
constexpr std::size_t kText8 = 106;    // text, column 8
constexpr std::size_t kText8Size = 81;
constexpr std::size_t kText9 = 187;  // text, column 9
constexpr std::size_t kText9Size = 256;
constexpr std::size_t kText10 = 443;  // text, column 10
constexpr std::size_t kText10Size = 256;
constexpr std::size_t kSize = 699;

static_assert(kText3 + kText3Size == kText4 && kText4 + kText4Size == kColumn5);
static_assert(kText8 + kText8Size == kText9 && kText9 + kText9Size == kText10);
static_assert(kText10 + kText10Size == kSize);

}  // namespace ide_controller_record

// One ATA disk (tornel.14.2.4.1.1; index: controller, then disk).
namespace ata_disk_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\Ide\\AtaDisk";
constexpr std::size_t kController = 0;  // u8, column 1
constexpr std::size_t kDisk = 1;        // u8, column 2
constexpr std::size_t kText3 = 2;       // text, column 3
constexpr std::size_t kText3Size = 41;
constexpr std::size_t kText4 = 43;  // text, column 4
constexpr std::size_t kText4Size = 9;
constexpr std::size_t kText5 = 52;  // text, column 5
constexpr std::size_t kText5Size = 21;
constexpr std::size_t kColumn6 = 73;  // u8
constexpr std::size_t kColumn7 = 74;  // u8
constexpr std::size_t kColumn9 = 75;  // u8: column 9 stands before column 8
constexpr std::size_t kColumn8 = 76;  // u32
// Columns 10 to 14: one u8 each, column c at 70 + c (80 to 84).
constexpr std::size_t kBytes10To14 = 80;
constexpr std::size_t kText15 = 85;  // text, column 15
constexpr std::size_t kText15Size = 12;
// Columns 16 to 19: one u8 each, column c at 81 + c (97 to 100).
constexpr std::size_t kBytes16To19 = 97;
// Columns 20 to 26: one u32 each, column c at 101 + 4 x (c - 20) (101 to 125).
constexpr std::size_t kWords20To26 = 101;
constexpr std::size_t WordColumnOffset(unsigned column) {
  return kWords20To26 + 4 * (static_cast<std::size_t>(column) - 20);
}
constexpr std::size_t kSize = 136;

static_assert(kText5 + kText5Size == kColumn6 && kBytes10To14 + 5 == kText15);
static_assert(kText15 + kText15Size == kBytes16To19 && kBytes16To19 + 4 == kWords20To26);
static_assert(WordColumnOffset(26) + 4 + 7 == kSize, "bytes 129 to 135 are not read");

}  // namespace ata_disk_record
