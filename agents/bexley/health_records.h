// The health records that the server agent reads and no program of the package writes (the bridge
// service only creates their keys): table rows, one REG_BINARY value per row whatever its name.
// Packed, little-endian; a text field ends at its first NUL or at the end of the field. The records a
// writer shares are in common/records/health.h.
#pragma once

#include <cstddef>

#include "common/records/record_bytes.h"

// A critical error of the log tornel.6.2.2.4.1 (index: column 1).
namespace critical_err {
constexpr std::size_t kIndex = 0;    // u8, column 1
constexpr std::size_t kColumn2 = 1;  // u8
constexpr std::size_t kColumn3 = 2;  // u8
constexpr std::size_t kBytes4 = 3;   // 3 bytes, column 4
constexpr std::size_t kBytes4Size = 3;
constexpr std::size_t kBytes5 = 6;  // 4 bytes, column 5
constexpr std::size_t kBytes5Size = 4;
constexpr std::size_t kText6 = 10;  // text, column 6
constexpr std::size_t kText6Size = 264;
constexpr std::size_t kSize = 274;
static_assert(kBytes4 + kBytes4Size == kBytes5 && kBytes5 + kBytes5Size == kText6 &&
              kText6 + kText6Size == kSize);
}  // namespace critical_err

// A corrected memory error of the log tornel.6.2.3.4.1 (index: column 1). Columns 4 and 5 stand in the
// record the other way round.
namespace corrected_mem {
constexpr std::size_t kIndex = 0;    // u8, column 1
constexpr std::size_t kColumn2 = 1;  // u8
constexpr std::size_t kBytes3 = 2;   // 3 bytes, column 3
constexpr std::size_t kBytes3Size = 3;
constexpr std::size_t kBytes5 = 5;  // 2 bytes, column 5
constexpr std::size_t kBytes4 = 7;  // 2 bytes, column 4
constexpr std::size_t kPairSize = 2;
constexpr std::size_t kText6 = 9;  // text, column 6
constexpr std::size_t kText6Size = 89;
constexpr std::size_t kSize = 98;
static_assert(kBytes3 + kBytes3Size == kBytes5 && kBytes5 + kPairSize == kBytes4 &&
              kBytes4 + kPairSize == kText6);
static_assert(kText6 + kText6Size == kSize);
}  // namespace corrected_mem

// A POST message of tornel.6.2.7.2.1 (index: column 1).
namespace post_msg {
constexpr std::size_t kIndex = 0;    // u8, column 1
constexpr std::size_t kColumn2 = 1;  // u8
constexpr std::size_t kText3 = 2;    // text, column 3
constexpr std::size_t kText3Size = 256;
constexpr std::size_t kSize = 258;
static_assert(kText3 + kText3Size == kSize);
}  // namespace post_msg

// A fan of tornel.6.2.6.6.1 (index: column 1): a u32, then columns 2 to 5 one byte each.
namespace fan_table {
constexpr std::size_t kIndex = 0;
constexpr std::size_t kBytes2To5 = 4;  // u8 each, column c at 4 + c - 2
constexpr std::size_t kSize = 8;
}  // namespace fan_table

// A PCI utilisation row of tornel.6.2.8.6.1 (index: column 1): seven u32 columns.
namespace pci_util {
constexpr unsigned kColumns = 7;
using records::word_record::ColumnOffset;
constexpr std::size_t kSize = 28;
static_assert(ColumnOffset(kColumns) + 4 == kSize);
}  // namespace pci_util

// A power converter of tornel.6.2.13.3.1 (index: columns 1 and 2): eight u8 columns.
namespace power_converter {
constexpr unsigned kColumns = 8;
constexpr std::size_t kSize = 8;
}  // namespace power_converter

// A row of tornel.6.2.14.10.1 (index: column 1): nine u32 columns.
namespace health_21410 {
constexpr unsigned kColumns = 9;
using records::word_record::ColumnOffset;
constexpr std::size_t kSize = 36;
static_assert(ColumnOffset(kColumns) + 4 == kSize);
}  // namespace health_21410

// A row of tornel.6.2.14.11.1 (index: columns 1 and 2). Bytes 16 to 20 are read by no column.
namespace health_21411 {
constexpr std::size_t kIndex1 = 0;    // u32, column 1
constexpr std::size_t kIndex2 = 4;    // u32, column 2
constexpr std::size_t kColumn4 = 8;   // u32
constexpr std::size_t kColumn5 = 12;  // u32
constexpr std::size_t kFlag6 = 21;    // u8: nonzero when the 256 bytes after it are column 6
constexpr std::size_t kData6 = 22;
constexpr std::size_t kData6Size = 256;
constexpr std::size_t kText3 = 278;  // text, column 3
constexpr std::size_t kText3Size = 265;
constexpr std::size_t kSize = 543;
static_assert(kFlag6 + 1 == kData6 && kData6 + kData6Size == kText3 && kText3 + kText3Size == kSize);
}  // namespace health_21411
