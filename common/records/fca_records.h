// The fibre-array records of the MIB store: one fixed-size REG_BINARY value per row under
// "TornelStorage\FCA\<table>". The service's fibre-channel collector writes the host controllers; the
// bridge service creates the other thirteen keys empty and nothing in the package writes them, so their
// layouts are the storage agent's. Packed, little-endian, numbers unsigned and unaligned; bytes not
// named here are the writer's. A text field of N bytes holds NUL-terminated text (a writer puts at most
// N - 1 characters); a reader takes the bytes before the first NUL and never reads past the field.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// One fibre-channel host controller (tornel.16.2.7.1.1, key 111; index: the controller number). The
// collector names each value "Controller%.3X" from the controller number, fills the record with zeros,
// and leaves the two unit lists (8 to 81 and 100 to 164) zero.
namespace fca_host_controller_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\HostController";
inline constexpr char kValueNameFormat[] = "Controller%.3X";
// The PCI location text (column 15) as the collector writes it from bus, device and function.
inline constexpr char kPciLocationFormat[] = "0000:%.2X:%.2X.%.1X";
constexpr std::size_t kIndex = 0;    // u32, column 1: the controller number
constexpr std::size_t kColumn2 = 4;  // u8
constexpr std::size_t kColumn3 = 5;  // u8
constexpr std::size_t kColumn5 = 7;  // u8 (byte 6 is not read)
// Column 7: a count byte, then that many two-byte units from 10, room for 36 units (72 bytes).
constexpr std::size_t kUnits7Count = 8;
constexpr std::size_t kUnits7 = 10;
constexpr std::size_t kUnits7Room = 36;
constexpr std::size_t kText6 = 82;  // text, column 6
constexpr std::size_t kText6Size = 17;
constexpr std::size_t kColumn8 = 99;  // u8
// Column 9: a count byte, then that many two-byte units from 102, room for 63 bytes (31 whole units).
constexpr std::size_t kUnits9Count = 100;
constexpr std::size_t kUnits9 = 102;
constexpr std::size_t kUnits9Room = 31;
constexpr std::size_t kColumn4 = 165;  // u8 (byte 166 is not read)
constexpr std::size_t kText10 = 167;   // text, column 10
constexpr std::size_t kText10Size = 81;
// Column 12: the reader's field is 21 bytes; the collector fills at most 17 of them (16 characters).
constexpr std::size_t kText12 = 248;
constexpr std::size_t kText12Size = 21;
constexpr std::size_t kText12WriterSize = 17;
constexpr std::size_t kText11 = 269;  // text, column 11
constexpr std::size_t kText11Size = 128;
constexpr std::size_t kText13 = 397;  // text, column 13
constexpr std::size_t kText13Size = 32;
// Column 14: the reader's field is 35 bytes; the collector fills at most 32 of them (31 characters).
constexpr std::size_t kText14 = 429;
constexpr std::size_t kText14Size = 35;
constexpr std::size_t kText14WriterSize = 32;
constexpr std::size_t kText15 = 464;  // text, column 15: the PCI location
constexpr std::size_t kText15Size = 256;
constexpr std::size_t kSize = 720;

static_assert(kUnits7 + 2 * kUnits7Room == kText6 && kText6 + kText6Size == kColumn8);
static_assert(kUnits9 + 2 * kUnits9Room + 1 == kColumn4, "the room's last byte holds no whole unit");
static_assert(kText10 + kText10Size == kText12 && kText12 + kText12Size == kText11);
static_assert(kText11 + kText11Size == kText13 && kText13 + kText13Size == kText14);
static_assert(kText14 + kText14Size == kText15 && kText15 + kText15Size == kSize);

}  // namespace fca_host_controller_record

// One array controller (tornel.16.2.2.1.1, key 105; index: the u16 at 0, the byte at 2).
namespace fca_array_controller_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\ArrayController";
constexpr std::size_t kIndex1 = 0;  // u16, column 1
constexpr std::size_t kIndex2 = 2;  // u8, column 2
constexpr std::size_t kColumn3 = 3;
constexpr std::size_t kColumn6 = 4;
constexpr std::size_t kText4 = 5;
constexpr std::size_t kText4Size = 5;
constexpr std::size_t kText7 = 10;
constexpr std::size_t kText7Size = 4;
constexpr std::size_t kColumn5 = 14;
constexpr std::size_t kText8 = 15;
constexpr std::size_t kText8Size = 17;
constexpr std::size_t kText9 = 32;
constexpr std::size_t kText9Size = 68;
constexpr std::size_t kColumn11 = 100;
constexpr std::size_t kColumn12 = 101;
constexpr std::size_t kColumn10 = 103;
constexpr std::size_t kColumn15 = 106;
constexpr std::size_t kColumn16 = 107;
constexpr std::size_t kText14 = 112;
constexpr std::size_t kText14Size = 20;
constexpr std::size_t kColumn13 = 132;  // u32, the writable counter
constexpr std::size_t kSize = 136;

static_assert(kText4 + kText4Size == kText7 && kText7 + kText7Size == kColumn5);
static_assert(kText8 + kText8Size == kText9 && kText9 + kText9Size == kColumn11);
static_assert(kText14 + kText14Size == kColumn13 && kColumn13 + 4 == kSize);

}  // namespace fca_array_controller_record

// One array accelerator (tornel.16.2.2.2.1, key 106; index: the u16 at 0, the byte at 2).
namespace fca_accelerator_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\Accelerator";
constexpr std::size_t kIndex1 = 0;  // u16
constexpr std::size_t kIndex2 = 2;  // u8
constexpr std::size_t kText12 = 24;
constexpr std::size_t kText12Size = 69;
// Column 14: a count byte, then up to 16 bytes.
constexpr std::size_t kCounted14 = 102;
constexpr std::size_t kCounted14Room = 16;
constexpr std::size_t kSize = 119;

static_assert(kText12 + kText12Size == 93 && kCounted14 + 1 + kCounted14Room == kSize);

}  // namespace fca_accelerator_record

// One logical drive (tornel.16.2.3.1.1, key 107; index: the u16 at 0, the u16 at 438).
namespace fca_logical_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\Logical";
constexpr std::size_t kIndex1 = 0;  // u16
constexpr std::size_t kText13 = 96;
constexpr std::size_t kText13Size = 12;
constexpr std::size_t kColumn14 = 108;  // u32, the writable counter
// Columns 8 and 10: a count byte, then up to 32 bytes.
constexpr std::size_t kCounted8 = 112;
constexpr std::size_t kCounted10 = 145;
constexpr std::size_t kCountedRoom = 32;
// Column 15: a u16 count, then that many two-byte units from 180, room for 128 units.
constexpr std::size_t kUnits15Count = 178;
constexpr std::size_t kUnits15 = 180;
constexpr std::size_t kUnits15Room = 128;
constexpr std::size_t kColumn19 = 436;  // u8
constexpr std::size_t kColumn20 = 437;  // u8
constexpr std::size_t kIndex2 = 438;    // u16
constexpr std::size_t kColumn17 = 440;  // u16, 255 answered as -1
constexpr std::size_t kColumn18 = 442;  // u16, 255 answered as -1
constexpr std::size_t kSize = 444;

static_assert(kText13 + kText13Size == kColumn14 && kColumn14 + 4 == kCounted8);
static_assert(kCounted8 + 1 + kCountedRoom == kCounted10 && kCounted10 + 1 + kCountedRoom == kUnits15Count);
static_assert(kUnits15 + 2 * kUnits15Room == kColumn19 && kColumn18 + 2 == kSize);

}  // namespace fca_logical_record

// One spare drive (tornel.16.2.4.1.1, key 108; index: the u16 at 0, the byte at 2).
namespace fca_spare_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\Spare";
constexpr std::size_t kIndex1 = 0;
constexpr std::size_t kIndex2 = 2;
constexpr std::size_t kSize = 112;

}  // namespace fca_spare_record

// One physical drive (tornel.16.2.5.1.1, key 109; index: the u16 at 0, the byte at 2). The threshold
// table reads its bytes 237 to 241 from the physical record at the same position of this key.
namespace fca_physical_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\Physical";
constexpr std::size_t kIndex1 = 0;
constexpr std::size_t kIndex2 = 2;
constexpr std::size_t kText3 = 3;
constexpr std::size_t kText3Size = 41;
constexpr std::size_t kText4 = 44;
constexpr std::size_t kText4Size = 9;
// Columns 7 to 20: u32 counters back to back, column c at 63 + 4 x (c - 7); then 29, 32, 38, 39.
constexpr std::size_t kCounters7To20 = 63;
// Columns 21, 25 to 28 and 33 to 37: u16 values back to back from 135.
constexpr std::size_t kColumn21 = 135;
constexpr std::size_t kHalves25To28 = 137;
constexpr std::size_t kHalves33To37 = 145;
constexpr std::size_t kText43 = 155;
constexpr std::size_t kText43Size = 41;
constexpr std::size_t kThresholdBytes = 237;  // five bytes, threshold columns 8 to 12
constexpr std::size_t kThresholdByteCount = 5;
constexpr std::size_t kColumn48 = 244;  // u32, the writable counter
constexpr std::size_t kText53 = 252;
constexpr std::size_t kText53Size = 4;
constexpr std::size_t kText55 = 256;
constexpr std::size_t kText55Size = 64;
constexpr std::size_t kSize = 328;

static_assert(kCounters7To20 + 4 * 18 == kColumn21 && kColumn21 + 2 * 10 == kText43);
static_assert(kHalves25To28 + 2 * 4 == kHalves33To37 && kHalves33To37 + 2 * 5 == kText43);
static_assert(kText53 + kText53Size == kText55 && kText55 + kText55Size + 8 == kSize,
              "320 to 323 bytes, 324 to 327 not read");

}  // namespace fca_physical_record

// One drive threshold (tornel.16.2.6.1.1, key 110; index: the u16 at 0, the byte at 2), paired by
// position with the physical-drive records of key 109.
namespace fca_threshold_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\Threshold";
constexpr std::size_t kIndex1 = 0;
constexpr std::size_t kIndex2 = 2;
constexpr std::size_t kSize = 12;

}  // namespace fca_threshold_record

// One tape controller (tornel.16.3.1.1.1, key 126; index: the u16 at 0).
namespace fca_tape_controller_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\TapeController";
constexpr std::size_t kIndex = 0;
constexpr std::size_t kText5 = 7;
constexpr std::size_t kText5Size = 17;
constexpr std::size_t kText6 = 24;
constexpr std::size_t kText6Size = 9;
constexpr std::size_t kText8 = 34;
constexpr std::size_t kText8Size = 129;
constexpr std::size_t kText9 = 163;
constexpr std::size_t kText9Size = 65;
constexpr std::size_t kSize = 228;

static_assert(kText5 + kText5Size == kText6 && kText6 + kText6Size + 1 == kText8);
static_assert(kText8 + kText8Size == kText9 && kText9 + kText9Size == kSize);

}  // namespace fca_tape_controller_record

// The tape library, tape drive and tape counter records share their index: the u16 at 0 and the
// bytes at 2, 3 and 4.
namespace fca_tape_index {

constexpr std::size_t kIndex1 = 0;  // u16
constexpr std::size_t kIndex2 = 2;  // u8
constexpr std::size_t kIndex3 = 3;  // u8
constexpr std::size_t kIndex4 = 4;  // u8

}  // namespace fca_tape_index

// One tape library (tornel.16.3.2.1.1, key 127).
namespace fca_tape_library_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\TapeLibrary";
constexpr std::size_t kText5 = 5;
constexpr std::size_t kText5Size = 65;
constexpr std::size_t kText6 = 70;
constexpr std::size_t kText6Size = 129;
constexpr std::size_t kText7 = 199;
constexpr std::size_t kText7Size = 10;
// Column 15: a count byte, then that many five-byte entries from 244, room for 16 entries.
constexpr std::size_t kEntries15Count = 243;
constexpr std::size_t kEntries15 = 244;
constexpr std::size_t kEntrySize = 5;
constexpr std::size_t kEntries15Room = 16;
constexpr std::size_t kText16 = 324;
constexpr std::size_t kText16Size = 129;
constexpr std::size_t kCounters17To19 = 453;  // u8 each
constexpr std::size_t kSize = 458;

static_assert(kText5 + kText5Size == kText6 && kText6 + kText6Size == kText7);
static_assert(kEntries15 + kEntrySize * kEntries15Room == kText16 &&
              kText16 + kText16Size == kCounters17To19);

}  // namespace fca_tape_library_record

// One tape drive (tornel.16.3.3.1.1, key 128).
namespace fca_tape_drive_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\TapeDrive";
constexpr std::size_t kText5 = 5;
constexpr std::size_t kText5Size = 65;
constexpr std::size_t kText6 = 70;
constexpr std::size_t kText6Size = 129;
constexpr std::size_t kText7 = 199;
constexpr std::size_t kText7Size = 9;
constexpr std::size_t kText16 = 240;
constexpr std::size_t kText16Size = 129;
constexpr std::size_t kSize = 374;

static_assert(kText16 + kText16Size == 369);

}  // namespace fca_tape_drive_record

// The counters of one tape drive (tornel.16.3.4.1.1, key 129): the index, three bytes not read, then
// five u32 values (columns 5 to 9, answered as INTEGER).
namespace fca_tape_counters_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\TapeCounters";
constexpr std::size_t kWords5To9 = 8;
constexpr std::size_t kSize = 28;

static_assert(kWords5To9 + 4 * 5 == kSize);

}  // namespace fca_tape_counters_record

// One fibre-channel switch (tornel.16.4.1.1.1, key 140; index: the u16 at 0).
namespace fca_switch_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\Switch";
constexpr std::size_t kIndex = 0;
constexpr std::size_t kText5 = 6;
constexpr std::size_t kText5Size = 17;
constexpr std::size_t kText6 = 23;
constexpr std::size_t kText6Size = 17;
constexpr std::size_t kText7 = 40;  // columns 7 to 9: 16-byte texts back to back
constexpr std::size_t kText7To9Size = 16;
constexpr std::size_t kText10 = 88;
constexpr std::size_t kText10Size = 256;
constexpr std::size_t kText13 = 347;
constexpr std::size_t kText13Size = 5;
constexpr std::size_t kSize = 352;

static_assert(kText5 + kText5Size == kText6 && kText6 + kText6Size == kText7);
static_assert(kText7 + 3 * kText7To9Size == kText10 && kText10 + kText10Size == 344);
static_assert(kText13 + kText13Size == kSize);

}  // namespace fca_switch_record

// One resource volume (tornel.16.2.8.1.1, key 141; index: the u16 at 0, the u16 at 85). Its two
// 33-byte fields are answered whole, NUL bytes included.
namespace fca_resource_volume_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\ResourceVolume";
constexpr std::size_t kIndex1 = 0;
constexpr std::size_t kBytes6 = 6;
constexpr std::size_t kBytes7 = 39;
constexpr std::size_t kBytesSize = 33;
constexpr std::size_t kCounters8To10 = 72;  // u32 each
constexpr std::size_t kColumn11 = 84;
constexpr std::size_t kIndex2 = 85;  // u16
constexpr std::size_t kSize = 87;

static_assert(kBytes6 + kBytesSize == kBytes7 && kBytes7 + kBytesSize == kCounters8To10);
static_assert(kCounters8To10 + 12 == kColumn11 && kIndex2 + 2 == kSize);

}  // namespace fca_resource_volume_record

// One snapshot (tornel.16.2.9.1.1, key 142; index: the u16 at 0, the u16 at 22, the u32 at 4). Its
// 7-byte field is answered whole, NUL bytes included.
namespace fca_snapshot_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\FCA\\Snapshot";
constexpr std::size_t kIndex1 = 0;
constexpr std::size_t kIndex3 = 4;   // u32
constexpr std::size_t kColumn5 = 8;  // u32
constexpr std::size_t kBytes6 = 12;
constexpr std::size_t kBytes6Size = 7;
constexpr std::size_t kIndex2 = 22;  // u16
constexpr std::size_t kSize = 24;

static_assert(kBytes6 + kBytes6Size + 3 == kIndex2 && kIndex2 + 2 == kSize);

}  // namespace fca_snapshot_record
