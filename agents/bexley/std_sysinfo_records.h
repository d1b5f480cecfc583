// The standard-equipment and system-information records that the server agent reads and no program of
// the package writes (their keys exist, empty, unless another party fills them): one-value records
// under their sub-keys, and table rows, one REG_BINARY value per row whatever its name. Packed,
// little-endian; a text field ends at its first NUL or at the end of the field. The records that a
// writer shares are in common/records (std_equipment.h, system_info.h, pci_slot.h, pcie_disk.h).
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace isa_cmos_raw {
inline constexpr WCHAR kValueName[] = u"IsaCmosRaw";  // under ...\Std_Equip\Component\CMOS
constexpr std::size_t kSize = 64;                     // answered whole as tornel.1.2.4.1.0
}  // namespace isa_cmos_raw

// "Keyboard" and "Video": one text each (tornel.1.2.7.1.0, tornel.1.2.8.1.0).
namespace keyboard_record {
inline constexpr WCHAR kValueName[] = u"Keyboard";
constexpr std::size_t kSize = 256;
}  // namespace keyboard_record
namespace video_record {
inline constexpr WCHAR kValueName[] = u"Video";
constexpr std::size_t kSize = 256;
}  // namespace video_record

// "CurRevDate" under ...\System\Component\Board: two texts (tornel.2.2.5.1.0 and 2.5.2.0).
namespace cur_rev_date {
inline constexpr WCHAR kValueName[] = u"CurRevDate";
constexpr std::size_t kText1 = 0;
constexpr std::size_t kText2 = 12;
constexpr std::size_t kTextSize = 12;
constexpr std::size_t kSize = 24;
}  // namespace cur_rev_date

// "HotPlug" under ...\System\Component\HotPlug (tornel.2.2.9.1.0 to 9.3.0).
namespace hot_plug {
inline constexpr WCHAR kValueName[] = u"HotPlug";
constexpr std::size_t kByte1 = 0;  // u8
constexpr std::size_t kByte2 = 1;  // u8
constexpr std::size_t kWord3 = 2;  // u32
constexpr std::size_t kSize = 6;
}  // namespace hot_plug

// A floating-point unit (tornel.1.2.2.2.1; index: the numbers at 0 and 4).
namespace fpu_record {
constexpr std::size_t kIndex1 = 0;   // u32, column 1
constexpr std::size_t kIndex2 = 4;   // u32, column 2
constexpr std::size_t kColumn3 = 8;  // u32
constexpr std::size_t kText4 = 12;   // text, column 4
constexpr std::size_t kText4Size = 256;
constexpr std::size_t kColumn5 = 268;  // u32
constexpr std::size_t kColumn6 = 272;  // u8
constexpr std::size_t kSize = 273;
}  // namespace fpu_record

// A serial or parallel port (tornel.1.2.9.1.1, 1.2.10.1.1; index: the number at 0).
namespace port_record {
constexpr std::size_t kIndex = 0;    // u32, column 1
constexpr std::size_t kColumn2 = 4;  // u32
constexpr std::size_t kText3 = 8;    // text, column 3
constexpr std::size_t kText3Size = 256;
constexpr std::size_t kSize = 264;
}  // namespace port_record

// A floppy drive (tornel.1.2.11.1.1): two numbers, the first the index.
namespace floppy_record {
constexpr std::size_t kSize = 8;
}
// A fixed disk (tornel.1.2.12.1.1): six numbers, the first the index.
namespace fixed_disk_record {
constexpr std::size_t kSize = 24;
}

// A row of tornel.1.2.15.1.1 (index: the number at 0).
namespace std_equip_2151 {
constexpr std::size_t kIndex = 0;    // u32, column 1
constexpr std::size_t kColumn2 = 4;  // u32
constexpr std::size_t kText3 = 8;    // text, column 3
constexpr std::size_t kText3Size = 32;
constexpr std::size_t kColumn4 = 40;  // u8
constexpr std::size_t kText5 = 41;    // text, column 5
constexpr std::size_t kText5Size = 128;
constexpr std::size_t kSize = 169;
}  // namespace std_equip_2151

// A board revision (tornel.2.2.5.3.1; index: the numbers at 0 and 4).
namespace board_rev {
constexpr std::size_t kIndex1 = 0;  // u32, column 1
constexpr std::size_t kIndex2 = 4;  // u32, column 2
constexpr std::size_t kText3 = 8;   // text, column 3
constexpr std::size_t kText3Size = 16;
constexpr std::size_t kRevision4 = 24;  // u8, column 4 as its revision text
constexpr std::size_t kRevision5 = 25;  // u8, column 5 as its revision text
constexpr std::size_t kSize = 26;
}  // namespace board_rev

// A hot-plug slot (tornel.2.2.9.4.1; index: the numbers at 0 and 4; bytes 12 to 16 unread).
namespace hot_plug_slot {
constexpr std::size_t kIndex1 = 0;  // u32, column 1
constexpr std::size_t kIndex2 = 4;  // u32, column 2
constexpr std::size_t kBytes3 = 8;  // u8 each, columns 3 to 6
constexpr std::size_t kSize = 17;
}  // namespace hot_plug_slot

// An option ROM (tornel.1.2.6.2.1, under ...\Std_Equip\Component\ROM\OptRom).
namespace opt_rom {
constexpr std::size_t kIndex = 0;    // u32, column 1
constexpr std::size_t kColumn2 = 4;  // u32
constexpr std::size_t kSize = 8;
}  // namespace opt_rom

// A processor patch (tornel.2.2.4.11.1, under ...\System\Component\SystemBoard\CpuPatch).
namespace cpu_patch {
constexpr std::size_t kIndex = 0;    // u32, column 1
constexpr std::size_t kColumn2 = 4;  // u32, a Counter32
constexpr std::size_t kBytes3 = 8;   // 7 bytes, column 3
constexpr std::size_t kBytes3Size = 7;
constexpr std::size_t kBytes4 = 15;  // 3 bytes, column 4
constexpr std::size_t kBytes4Size = 3;
constexpr std::size_t kSize = 18;
}  // namespace cpu_patch
