// The drive-array controller-level records of the MIB store: one fixed-size REG_BINARY value per row
// under "TornelStorage\DriveArray\<table>". Packed, little-endian; bytes not named here are zero.
// The bridge service writes the controller and accelerator records ("ControllerInfo%.3X",
// "AccelInfo%.3X"); nothing writes the cable and controller-performance records yet. A text field of
// N bytes holds at most N - 1 characters and a NUL; a reader never reads past the field.
#pragma once

#include <cstddef>

namespace controller_info {

constexpr std::size_t kColumn2 = 1;  // u8, column 2
constexpr std::size_t kColumn4 = 7;  // u8, column 4
constexpr std::size_t kColumn5 = 8;  // u8, column 5
constexpr std::size_t kColumn6 = 9;  // u8, column 6
constexpr std::size_t kText7 = 14;   // text, column 7
constexpr std::size_t kText7Size = 2;
constexpr std::size_t kColumn8 = 16;     // u8, column 8; 255 is answered as -1
constexpr std::size_t kBytes9To14 = 17;  // u8 each, columns 9 to 14 (column c at c + 8)
constexpr std::size_t kText15 = 23;      // text, column 15
constexpr std::size_t kText15Size = 32;
constexpr std::size_t kBytes16To19 = 55;  // u8 each, columns 16 to 19 (column c at c + 39)
constexpr std::size_t kColumn21 = 59;     // u8, column 21; 255 is answered as -1
constexpr std::size_t kColumn22 = 64;     // u32, column 22 (writable); 0 is stored as 4294967295
constexpr std::size_t kColumn23 = 69;     // u8
constexpr std::size_t kColumn24 = 70;     // u8
constexpr std::size_t kColumn25 = 71;     // u8
constexpr std::size_t kText20 = 72;       // text, column 20
constexpr std::size_t kText20Size = 128;
constexpr std::size_t kIndex = 200;     // u32, column 1
constexpr std::size_t kColumn26 = 204;  // u8
constexpr std::size_t kColumn27 = 205;  // u8
constexpr std::size_t kText28 = 206;    // text, column 28
constexpr std::size_t kText28Size = 32;
constexpr std::size_t kText29 = 238;  // text, column 29
constexpr std::size_t kText29Size = 5;
constexpr std::size_t kText30 = 243;  // text, column 30
constexpr std::size_t kText30Size = 17;
constexpr std::size_t kText31 = 260;  // text, column 31
constexpr std::size_t kText31Size = 17;
constexpr std::size_t kColumn32 = 277;  // u32
constexpr std::size_t kColumn33 = 281;  // u32
constexpr std::size_t kText3 = 285;     // text, column 3
constexpr std::size_t kText3Size = 24;
constexpr std::size_t kBytes34To43 = 309;  // u8 each, columns 34 to 43 (column c at c + 275)
constexpr std::size_t kSize = 323;

static_assert(kText7 + kText7Size == kColumn8);
static_assert(kText15 + kText15Size == kBytes16To19);
static_assert(kText20 + kText20Size == kIndex);
static_assert(kText31 + kText31Size == kColumn32);
static_assert(kText3 + kText3Size == kBytes34To43);
static_assert(kBytes34To43 + 10 + 4 == kSize, "four zero bytes close the record");

}  // namespace controller_info

namespace accel_info {

constexpr std::size_t kColumn2 = 1;   // u8, column 2
constexpr std::size_t kColumn4 = 4;   // u8
constexpr std::size_t kColumn5 = 5;   // u8
constexpr std::size_t kColumn7 = 6;   // u16, column 7; 65535 is answered as -1
constexpr std::size_t kColumn8 = 8;   // u16, column 8; 65535 is answered as -1
constexpr std::size_t kColumn6 = 10;  // u8
constexpr std::size_t kColumn9 = 11;  // u8
constexpr std::size_t kText11 = 19;   // text, column 11
constexpr std::size_t kText11Size = 32;
constexpr std::size_t kColumn12 = 51;   // u32
constexpr std::size_t kColumn3 = 55;    // u32
constexpr std::size_t kColumn10 = 59;   // u32
constexpr std::size_t kColumn13 = 64;   // u8; 255 is answered as -1
constexpr std::size_t kColumn14 = 65;   // u8; 255 is answered as -1
constexpr std::size_t kColumn16 = 67;   // u8
constexpr std::size_t kIndex = 68;      // u32, column 1
constexpr std::size_t kColumn17 = 201;  // u32
constexpr std::size_t kColumn18 = 205;  // u32
constexpr std::size_t kColumn19 = 210;  // u32
constexpr std::size_t kColumn20 = 214;  // u32
constexpr std::size_t kText15 = 232;    // text, column 15
constexpr std::size_t kText15Size = 17;
constexpr std::size_t kSize = 249;

static_assert(kText11 + kText11Size == kColumn12);
static_assert(kText15 + kText15Size == kSize);

}  // namespace accel_info

namespace da_managed_cable {

constexpr std::size_t kColumn1 = 0;  // u8, column 1: the second index part
constexpr std::size_t kColumn2 = 1;  // u32, column 2: the first index part
constexpr std::size_t kText3 = 5;    // text, column 3
constexpr std::size_t kText3Size = 3;
constexpr std::size_t kColumn4 = 8;  // u8
constexpr std::size_t kColumn5 = 9;  // u8
constexpr std::size_t kText6 = 10;   // text, column 6
constexpr std::size_t kText6Size = 3;
constexpr std::size_t kText7 = 13;  // text, column 7
constexpr std::size_t kText7Size = 17;
constexpr std::size_t kText8 = 30;  // text, column 8
constexpr std::size_t kText8Size = 17;
constexpr std::size_t kColumn9 = 47;  // u16, column 9; 65535 is answered as -1
constexpr std::size_t kSize = 56;

static_assert(kText8 + kText8Size == kColumn9);
static_assert(kColumn9 + 2 + 7 == kSize, "seven unread bytes close the record");

}  // namespace da_managed_cable

namespace da_controller_perf {

// Seven u32 words: column c (1 to 7) at 4 x (c - 1); columns 1 and 2 are the index.
constexpr std::size_t kColumnCount = 7;
constexpr std::size_t ColumnOffset(unsigned column) {
  return 4 * (static_cast<std::size_t>(column) - 1);
}
constexpr std::size_t kSize = 28;

static_assert(ColumnOffset(kColumnCount) + 4 == kSize);

}  // namespace da_controller_perf
