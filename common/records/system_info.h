// The system-information records of the MIB store, under "TornelServer\System\Component": the
// security, system-board and rack-enclosure values and the virtual-system table ("VirSystem%.3X"). The
// bridge service writes them from the processor's group tornel.2; the server agent serves them.
// Packed, little-endian; bytes not named here are zero. A text field of N bytes holds at most N - 1
// characters and a NUL; where the agent reads a text further than its writer's field ("read size"),
// the bytes behind the field are zero as written.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace security_record {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\System\\Component\\Security";
inline constexpr WCHAR kValueName[] = u"Security";
constexpr std::size_t kText2_1 = 0;  // text, tornel.2.2.2.1.0
constexpr std::size_t kText2_1Size = 18;
constexpr std::size_t kText2_1ReadSize = 23;
constexpr std::size_t kBytes23To26 = 23;  // u8 each, tornel.2.2.3.6.0 to 2.2.3.9.0; no writer
constexpr std::size_t kByte28 = 28;       // u8, tornel.2.2.3.14.0; no writer
constexpr std::size_t kText2_3 = 29;      // text, tornel.2.2.2.3.0
constexpr std::size_t kText2_3Size = 33;
constexpr std::size_t kText2_5 = 62;  // text, tornel.2.2.2.5.0
constexpr std::size_t kText2_5Size = 18;
constexpr std::size_t kText2_6 = 80;  // text, tornel.2.2.2.6.0
constexpr std::size_t kText2_6Size = 18;
constexpr std::size_t kByte98 = 98;    // u8, tornel.2.2.3.15.0; no writer
constexpr std::size_t kByte3_16 = 99;  // u8, tornel.2.2.3.16.0
constexpr std::size_t kSize = 100;

static_assert(kText2_1 + kText2_1ReadSize == kBytes23To26);
static_assert(kText2_3 + kText2_3Size == kText2_5 && kText2_5 + kText2_5Size == kText2_6);
static_assert(kText2_6 + kText2_6Size == kByte98 && kByte3_16 + 1 == kSize);

}  // namespace security_record

namespace system_board {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\System\\Component\\SystemBoard";
inline constexpr WCHAR kValueName[] = u"SystemBoard";
constexpr std::size_t kWord4_1 = 0;   // u32, tornel.2.2.4.1.0
constexpr std::size_t kWord4 = 4;     // u32, tornel.2.2.4.6.0; no writer
constexpr std::size_t kWord8 = 8;     // u32, tornel.2.2.4.7.0; no writer
constexpr std::size_t kText4_2 = 12;  // text, tornel.2.2.4.2.0
constexpr std::size_t kText4_2Size = 256;
constexpr std::size_t kByte268 = 268;   // u8, tornel.2.2.4.4.0; no writer
constexpr std::size_t kByte269 = 269;   // u8, tornel.2.2.4.8.0; no writer
constexpr std::size_t kBytes271 = 271;  // 7 bytes, tornel.2.2.4.9.0; no writer
constexpr std::size_t kBytes271Size = 7;
constexpr std::size_t kByte279 = 279;  // u8, tornel.2.2.4.10.0; no writer
constexpr std::size_t kByte2_2 = 280;  // u8, tornel.2.2.2.2.0
constexpr std::size_t kByte281 = 281;  // u8, tornel.2.2.6.1.0; no writer
constexpr std::size_t kText282 = 282;  // text, tornel.2.2.6.2.0; no writer
constexpr std::size_t kText282Size = 50;
constexpr std::size_t kByte4_12 = 332;  // u8, tornel.2.2.4.12.0
constexpr std::size_t kByte333 = 333;   // u8, tornel.2.2.4.13.0; no writer
constexpr std::size_t kText334 = 334;   // text, tornel.2.2.4.17.0; no writer
constexpr std::size_t kText334Size = 9;
constexpr std::size_t kByte4_24 = 343;  // u8, tornel.2.2.4.24.0
constexpr std::size_t kByte4_25 = 344;  // u8, tornel.2.2.4.25.0
constexpr std::size_t kSize = 345;

static_assert(kText4_2 + kText4_2Size == kByte268);
static_assert(kBytes271 + kBytes271Size + 1 == kByte279 && kByte279 + 1 == kByte2_2);
static_assert(kText282 + kText282Size == kByte4_12 && kText334 + kText334Size == kByte4_24);
static_assert(kByte4_25 + 1 == kSize);

}  // namespace system_board

// "RackEnclosure": one 398-byte value that two readers lay out apart. The bridge service writes the
// fields of the scalars' view (rack_enclosure::k...); the rack-enclosure table takes the same value as
// its one row in a layout of its own (rack_enclosure::table::k...), which reads other bytes.
namespace rack_enclosure {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\System\\Component\\RackEnclosure";
inline constexpr WCHAR kValueName[] = u"RackEnclosure";
constexpr std::size_t kWord14_1 = 276;  // u32, tornel.2.2.14.1.0
constexpr std::size_t kWord14_2 = 280;  // u32, tornel.2.2.14.2.0
constexpr std::size_t kWord14_3 = 284;  // u32, tornel.2.2.14.3.0
constexpr std::size_t kText15_2 = 288;  // text, tornel.2.2.15.2.0
constexpr std::size_t kText15_2Size = 16;
constexpr std::size_t kText15_2ReadSize = 44;
constexpr std::size_t kText15_1 = 332;  // text, tornel.2.2.15.1.0
constexpr std::size_t kText15_1Size = 33;
constexpr std::size_t kText15_1ReadSize = 66;
constexpr std::size_t kSize = 398;

static_assert(kWord14_3 + 4 == kText15_2 && kText15_2 + kText15_2ReadSize == kText15_1);
static_assert(kText15_1 + kText15_1ReadSize == kSize);

// The table's view (tornel.2.2.13.1.1, index: column 1).
namespace table {

constexpr std::size_t kIndex = 0;    // u32, column 1
constexpr std::size_t kColumn5 = 4;  // u32
constexpr std::size_t kColumn2 = 8;  // u32
constexpr std::size_t kText3 = 12;   // text, column 3
constexpr std::size_t kText3Size = 16;
constexpr std::size_t kText4 = 28;  // text, column 4
constexpr std::size_t kText4Size = 128;
constexpr std::size_t kText6 = 156;  // text, column 6
constexpr std::size_t kText6Size = 16;
constexpr std::size_t kText9 = 172;  // text, column 9
constexpr std::size_t kText9Size = 8;
constexpr std::size_t kText10 = 180;  // text, column 10
constexpr std::size_t kText10Size = 124;
constexpr std::size_t kText11 = 304;  // text, column 11
constexpr std::size_t kText11Size = 16;
constexpr std::size_t kColumn12 = 320;  // u32
constexpr std::size_t kText13 = 324;    // text, column 13
constexpr std::size_t kText13Size = 41;
constexpr std::size_t kText8 = 365;  // text, column 8
constexpr std::size_t kText8Size = 33;

static_assert(kText3 + kText3Size == kText4 && kText4 + kText4Size == kText6);
static_assert(kText6 + kText6Size == kText9 && kText9 + kText9Size == kText10);
static_assert(kText10 + kText10Size == kText11 && kText11 + kText11Size == kColumn12);
static_assert(kText13 + kText13Size == kText8 && kText8 + kText8Size == kSize);

}  // namespace table

}  // namespace rack_enclosure

// One row of the virtual-system table tornel.2.2.2.8.1 (index: column 1).
namespace vir_system {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\System\\Component\\VirSystem";
inline constexpr char kPrefix[] = "VirSystem";
constexpr std::size_t kIndex = 0;  // u32, column 1
constexpr std::size_t kText3 = 4;  // text, column 3 (before column 2)
constexpr std::size_t kText3Size = 40;
constexpr std::size_t kText2 = 44;  // text, column 2
constexpr std::size_t kText2Size = 18;
constexpr std::size_t kSize = 62;

static_assert(kText3 + kText3Size == kText2 && kText2 + kText2Size == kSize);

}  // namespace vir_system
