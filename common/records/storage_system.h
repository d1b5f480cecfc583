// The storage-system records of the MIB store: the storage-box table tornel.8.2.1.1, one 712-byte
// REG_BINARY value per box ("Box%.3X") under "TornelStorage\StorageSystem\Box". The bridge service
// writes them from the processor's table; the storage agent serves them. Packed, little-endian; bytes
// not named here are zero. A text field of N bytes holds at most N - 1 characters and a NUL.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// One row of the box table (index: column 1, then column 2).
namespace box_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\StorageSystem\\Box";
inline constexpr char kPrefix[] = "Box";
constexpr std::size_t kIndex2 = 1;   // u8, column 2: the second index part
constexpr std::size_t kColumn3 = 2;  // u8
constexpr std::size_t kText4 = 3;    // text, column 4
constexpr std::size_t kText4Size = 17;
constexpr std::size_t kText5 = 20;  // text, column 5
constexpr std::size_t kText5Size = 8;
constexpr std::size_t kText6 = 28;  // text, column 6
constexpr std::size_t kText6Size = 9;
// Columns 7 to 16: one u8 each, column c at 30 + c (37 to 46).
constexpr std::size_t kBytes7To16 = 37;
constexpr std::size_t ByteColumnOffset(unsigned column) {
  return kBytes7To16 + (static_cast<std::size_t>(column) - 7);
}
constexpr std::size_t kText17 = 47;  // text, column 17
constexpr std::size_t kText17Size = 24;
constexpr std::size_t kIndex1 = 76;  // u32, column 1: the first index part
constexpr std::size_t kText18 = 80;  // text, column 18
constexpr std::size_t kText18Size = 128;
constexpr std::size_t kColumn19 = 209;  // u8
constexpr std::size_t kColumn20 = 211;  // u8
constexpr std::size_t kText21 = 212;    // text, column 21
constexpr std::size_t kText21Size = 4;
constexpr std::size_t kColumn22 = 216;  // u8
constexpr std::size_t kColumn28 = 220;  // u8
constexpr std::size_t kColumn29 = 221;  // u8
constexpr std::size_t kText23 = 224;    // text, column 23
constexpr std::size_t kText23Size = 64;
constexpr std::size_t kText24 = 288;  // text, column 24
constexpr std::size_t kText24Size = 17;
constexpr std::size_t kText25 = 305;  // text, column 25
constexpr std::size_t kText25Size = 17;
constexpr std::size_t kText26 = 322;  // text, column 26
constexpr std::size_t kText26Size = 64;
constexpr std::size_t kText27 = 386;  // text, column 27
constexpr std::size_t kText27Size = 64;
constexpr std::size_t kSize = 712;

static_assert(kText4 + kText4Size == kText5 && kText5 + kText5Size == kText6);
static_assert(kText6 + kText6Size == kBytes7To16 && ByteColumnOffset(16) + 1 == kText17);
static_assert(kText21 + kText21Size == kColumn22 && kText23 + kText23Size == kText24);
static_assert(kText24 + kText24Size == kText25 && kText25 + kText25Size == kText26);
static_assert(kText26 + kText26Size == kText27 && kText27 + kText27Size + 262 == kSize);

}  // namespace box_record
