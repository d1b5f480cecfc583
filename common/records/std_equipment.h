// The standard-equipment records of the MIB store, under "TornelServer\Std_Equip\Component": the
// processor status, the memory sizes and the system ROM (one value each), and the processor and cache
// tables (one value per row, "Cpu%.3X" and "Cache%.3X"). The bridge service writes them from the
// processor's group tornel.1; the server agent serves them and the host agent counts the "Cpu" rows.
// Packed, little-endian; bytes not named here are zero. A text field of N bytes holds at most N - 1
// characters and a NUL.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace cpu_status {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Std_Equip\\Component\\Processor";
inline constexpr WCHAR kValueName[] = u"cpuStatus";
constexpr std::size_t kStatus = 0;  // u8, tornel.1.2.2.4.0
constexpr std::size_t kSize = 1;

}  // namespace cpu_status

namespace memory_record {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Std_Equip\\Component\\Memory";
inline constexpr WCHAR kValueName[] = u"Memory";
constexpr std::size_t kObject1 = 0;  // u32, tornel.1.2.3.1.0
constexpr std::size_t kObject2 = 4;  // u32, tornel.1.2.3.2.0
constexpr std::size_t kObject3 = 8;  // u32, tornel.1.2.3.3.0
constexpr std::size_t kSize = 12;

}  // namespace memory_record

namespace sys_rom {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Std_Equip\\Component\\ROM";
inline constexpr WCHAR kValueName[] = u"SysRom";
constexpr std::size_t kText1 = 0;  // text, tornel.1.2.6.1.0
constexpr std::size_t kText1Size = 256;
// 256 bytes that the server agent answers whole as tornel.1.2.6.3.0; no writer fills them.
constexpr std::size_t kBytes3 = 256;
constexpr std::size_t kBytes3Size = 256;
constexpr std::size_t kText4 = 512;  // text, tornel.1.2.6.4.0
constexpr std::size_t kText4Size = 256;
// The server agent reads the text at kText4 up to the end of the record.
constexpr std::size_t kText4ReadSize = 288;
constexpr std::size_t kSize = 800;

static_assert(kText1 + kText1Size == kBytes3 && kBytes3 + kBytes3Size == kText4);
static_assert(kText4 + kText4ReadSize == kSize, "32 zero bytes close the record");

}  // namespace sys_rom

// One row of the processor table tornel.1.2.2.1.1 (index: column 1).
namespace cpu_record {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Std_Equip\\Component\\Cpu";
inline constexpr char kPrefix[] = "Cpu";
constexpr std::size_t kIndex = 0;    // u32, column 1
constexpr std::size_t kColumn2 = 4;  // u32
constexpr std::size_t kText3 = 8;    // text, column 3
constexpr std::size_t kText3Size = 256;
constexpr std::size_t kColumn4 = 264;  // u32
constexpr std::size_t kColumn5 = 268;  // u32
constexpr std::size_t kColumn6 = 272;  // u8
constexpr std::size_t kColumn8 = 273;  // u8 (column 8 before column 7)
constexpr std::size_t kColumn7 = 274;  // u32
constexpr std::size_t kColumn9 = 278;  // u32
// Column 10 as a signed byte: the processor's 2 stored as 0, 1 as -1 (255), any other value as 3.
constexpr std::size_t kColumn10 = 283;
constexpr std::size_t kColumn15 = 292;  // u32
constexpr std::size_t kColumn20 = 296;  // u32
constexpr std::size_t kColumn22 = 300;  // u32
constexpr std::size_t kColumn25 = 304;  // u32
constexpr std::size_t kColumn24 = 308;  // u32
constexpr std::size_t kColumn21 = 312;  // u32
constexpr std::size_t kText23 = 316;    // text, column 23
constexpr std::size_t kText23Size = 256;
constexpr std::size_t kColumn26 = 572;  // u8
constexpr std::size_t kColumn27 = 573;  // u8
constexpr std::size_t kSize = 574;
// Columns 11 to 14 and 16 to 19 are not stored; bytes 282 and 284 to 291 are zero.

static_assert(kText3 + kText3Size == kColumn4);
static_assert(kColumn9 + 4 + 1 == kColumn10);
static_assert(kColumn21 + 4 == kText23 && kText23 + kText23Size == kColumn26);
static_assert(kColumn27 + 1 == kSize);

}  // namespace cpu_record

// One row of the cache table tornel.1.2.2.3.1 (index: column 1, then column 2).
namespace cache_record {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\Std_Equip\\Component\\Cache";
inline constexpr char kPrefix[] = "Cache";
constexpr std::size_t kIndex1 = 0;    // u32, column 1
constexpr std::size_t kIndex2 = 4;    // u8, column 2
constexpr std::size_t kColumn3 = 5;   // u32
constexpr std::size_t kColumn4 = 9;   // u32
constexpr std::size_t kColumn5 = 13;  // u8
constexpr std::size_t kColumn6 = 14;  // u8
constexpr std::size_t kSize = 15;

static_assert(kColumn6 + 1 == kSize);

}  // namespace cache_record
