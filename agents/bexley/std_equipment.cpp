// The standard-equipment group tornel.1: its node tree and scalar handlers. The processor status,
// memory sizes and system ROM come from the bridge service, the PCIe disks' status from the system
// collector; the CMOS, keyboard and video values have no writer in the system.
#include "agents/bexley/std_equipment.h"

#include "agents/bexley/scalar_values.h"
#include "agents/bexley/server_tables.h"
#include "agents/bexley/std_sysinfo_records.h"
#include "agents/framework/answers.h"
#include "common/records/std_equipment.h"

// Publishes the standard-equipment group as a tree of nodes and answers GETs for its scalars.
// While the library's globals are initialised, the declaration list becomes this tree and the
// table descriptors are attached to it; afterwards a request reaches a scalar handler with the
// item number declared for its node. Each handler brings its registry value up to date before it
// looks at the request, then picks a field by item number. Six records are held in globals between
// calls, while the PCIe disk status is fetched anew each time.
NodeTree<kStdEquipmentNodeCount> g_std_equipment_nodes;

namespace {

// The keys of the group's values.
constexpr DWORD kMemoryKey = 6;
constexpr DWORD kCmosKey = 7;
constexpr DWORD kRomKey = 16;
constexpr DWORD kKeyboardKey = 18;
constexpr DWORD kVideoKey = 19;
constexpr DWORD kProcessorKey = 139;
constexpr DWORD kPcieDiskStatusKey = 142;

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;

// Arcs are relative to tornel.1, so {2, 4, 1, 0} is tornel.1.2.4.1.0. A scalar's number must be
// one its handler accepts: {2, 3, 3, 0} carries 155, which MemoryScalars maps to its third field,
// and an unmatched number would get no answer.
constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetServerMibRevision, 100),
    Scalar({1, 2, 0}, GetServerMibRevision, 101),
    Scalar({1, 3, 0}, GetServerMibStats, 102),
    Interior({2}),
    Interior({2, 1}),
    Interior({2, 1, 4}),
    Scalar({2, 1, 4, 1, 0}, GetServerMibStats, 103),
    Table({2, 1, 4, 2, 1}, 104, kStdEquipmentRevisionDescriptor),
    Interior({2, 2}),
    Table({2, 2, 1, 1}, 106, kCpuTable),
    Table({2, 2, 2, 1}, 110, kFpuTable),
    Table({2, 2, 3, 1}, 108, kCacheTable),
    Scalar({2, 2, 4, 0}, CpuStatusScalar, 154),
    Interior({2, 3}),
    Scalar({2, 3, 1, 0}, MemoryScalars, 112),
    Scalar({2, 3, 2, 0}, MemoryScalars, 113),
    Scalar({2, 3, 3, 0}, MemoryScalars, 155),
    Interior({2, 4}),
    Scalar({2, 4, 1, 0}, IsaCmosScalar, 114, ASN_OCTETSTRING),
    Interior({2, 5}),
    Table({2, 5, 1, 1}, 115, kEisaSlotTable),
    Table({2, 5, 2, 1}, 117, 3),
    Table({2, 5, 3, 1}, 119, 4),
    Table({2, 5, 4, 1}, 121, 5),
    Table({2, 5, 5, 1}, 123, 6),
    Table({2, 5, 6, 1}, 125, 7),
    Table({2, 5, 7, 1}, 127, 8),
    Table({2, 5, 8, 1}, 129, kEisaLastFunctionTable),
    Interior({2, 6}),
    Scalar({2, 6, 1, 0}, SysRomScalars, 131, ASN_OCTETSTRING),
    Table({2, 6, 2, 1}, 132, kOptRomTable),
    Scalar({2, 6, 3, 0}, SysRomScalars, 134, ASN_OCTETSTRING),
    Scalar({2, 6, 4, 0}, SysRomScalars, 151, ASN_OCTETSTRING),
    Interior({2, 7}),
    Scalar({2, 7, 1, 0}, KeyboardScalar, 135, ASN_OCTETSTRING),
    Interior({2, 8}),
    Scalar({2, 8, 1, 0}, VideoScalar, 136, ASN_OCTETSTRING),
    Interior({2, 9}),
    Table({2, 9, 1, 1}, 137, kSerialTable),
    Interior({2, 10}),
    Table({2, 10, 1, 1}, 139, kParallelTable),
    Interior({2, 11}),
    Table({2, 11, 1, 1}, 141, kFloppyTable),
    Interior({2, 12}),
    Table({2, 12, 1, 1}, 143, kFixedDiskTable),
    Interior({2, 13}),
    Table({2, 13, 1, 1}, 145, kPciSlotTable),
    Table({2, 13, 2, 1}, 147, kPciFunctionTable),
    Table({2, 13, 3, 1}, 149, kPciEntryTable),
    Interior({2, 15}),
    Table({2, 15, 1, 1}, 152, kStdEquip2151Table),
    Interior({2, 23}),
    Table({2, 23, 1, 1}, 156, kPcieDiskTable),
    Scalar({2, 23, 2, 0}, PCIeDiskStatusScalar, 158),
};
// A node added out of order stops the build here.
static_assert(node_decl::InOrder(kDecls));
// The list has 55 entries, 22 of them tables; the total of 77 fits a table counting as two nodes.
// Adding an entry means changing kStdEquipmentNodeCount in the header too.
static_assert(node_decl::NodeCount(kDecls) == kStdEquipmentNodeCount);

// A good read is final until ForgetStdEquipmentValues; a failed one leaves `read` false, and the
// next call tries again.
KeptGroupValue<cpu_status::kSize> g_cpu_status;
KeptGroupValue<memory_record::kSize> g_memory;
KeptGroupValue<isa_cmos_raw::kSize> g_isa_cmos;
KeptGroupValue<sys_rom::kSize> g_sys_rom;
KeptGroupValue<keyboard_record::kSize> g_keyboard;
KeptGroupValue<video_record::kSize> g_video;

// The nodes and the tables' descriptors are in place before any entry point can run.
bool Install() {
  BuildNodeTree(kDecls, &g_std_equipment_nodes);
  // Works on the nodes built by the line above, so the order matters.
  InstallServerTables(g_std_equipment_nodes.nodes, StdEquipmentTables());
  return true;
}
// Runs Install during static initialisation. The tree is defined earlier in this file and so is
// ready, but the order against globals of other source files is not fixed.
const bool kInstalled = Install();

}  // namespace

MibValueRecord* CpuStatusScalar(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  // Comes before the request check, so even a SET or a wrong item can make the first read and fix
  // the kept value.
  g_cpu_status.Refresh(kProcessorKey, cpu_status::kValueName);
  if (request_type != SNMP_PDU_GET || item_id != 154) return nullptr;
  return NewIntegerValue(g_cpu_status.read ? g_cpu_status.bytes[cpu_status::kStatus] : 0);
}

// The record holds three little-endian numbers. Stored bytes 0, 0, 4, 0, 0x80, 0 answer 0x40000
// for item 112, 0x80 for 113 and, from the zeros after a short value, 0 for 155.
MibValueRecord* MemoryScalars(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  g_memory.Refresh(kMemoryKey, memory_record::kValueName);
  if (request_type != SNMP_PDU_GET) return nullptr;
  std::size_t offset = 0;
  switch (item_id) {
    case 112:
      offset = memory_record::kObject1;
      break;
    case 113:
      offset = memory_record::kObject2;
      break;
    case 155:
      offset = memory_record::kObject3;
      break;
    default:
      return nullptr;
  }
  return g_memory.read ? NewWordAnswer(g_memory.bytes + offset) : NewIntegerValue(0);
}

MibValueRecord* IsaCmosScalar(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  g_isa_cmos.Refresh(kCmosKey, isa_cmos_raw::kValueName);
  if (request_type != SNMP_PDU_GET || item_id != 114) return nullptr;
  // Answers the full 64 bytes once read, so a 10-byte value is followed by 54 zeros; before that
  // the string is empty.
  return NewBytesAnswer(g_isa_cmos.bytes, g_isa_cmos.read ? isa_cmos_raw::kSize : 0);
}

MibValueRecord* SysRomScalars(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  g_sys_rom.Refresh(kRomKey, sys_rom::kValueName);
  if (request_type != SNMP_PDU_GET) return nullptr;
  const BYTE* rom = g_sys_rom.bytes;
  const bool read = g_sys_rom.read;
  switch (item_id) {
    case 131:
      return NewTextAnswer(rom + sys_rom::kText1, read ? sys_rom::kText1Size : 0);
    case 134:
      // Raw bytes, not text: NULs are part of the answer, and its length is the whole field.
      return NewBytesAnswer(rom + sys_rom::kBytes3, read ? sys_rom::kBytes3Size : 0);
    case 151:
      // The read size runs to the end of the record, so a text without a NUL stops there.
      return NewTextAnswer(rom + sys_rom::kText4, read ? sys_rom::kText4ReadSize : 0);
    default:
      return nullptr;
  }
}

MibValueRecord* KeyboardScalar(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  g_keyboard.Refresh(kKeyboardKey, keyboard_record::kValueName);
  if (request_type != SNMP_PDU_GET || item_id != 135) return nullptr;
  return NewTextAnswer(g_keyboard.bytes, g_keyboard.read ? keyboard_record::kSize : 0);
}

MibValueRecord* VideoScalar(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  g_video.Refresh(kVideoKey, video_record::kValueName);
  if (request_type != SNMP_PDU_GET || item_id != 136) return nullptr;
  // A text that fills all 256 bytes needs no NUL, as the size ends it.
  return NewTextAnswer(g_video.bytes, g_video.read ? video_record::kSize : 0);
}

MibValueRecord* PCIeDiskStatusScalar(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  // The writer names the value "pcieDiskStatus"; value names are matched without regard to case.
  BYTE status[4] = {1, 0, 0, 0};
  // With no value stored, the initial 1 remains and is the answer. Nothing is kept, so a change
  // from 3 to 2 shows at the next GET.
  ReadGroupValue(kPcieDiskStatusKey, u"PCIeDiskStatus", status, sizeof(status));
  if (request_type != SNMP_PDU_GET || item_id != 158) return nullptr;
  return NewWordAnswer(status);
}

// Resets `read` along with the bytes, so the next call of each handler goes to the registry again.
// A newly added kept value must be reset here too, or it would carry over from one test to the
// next.
void ForgetStdEquipmentValues() {
  g_cpu_status = {};
  g_memory = {};
  g_isa_cmos = {};
  g_sys_rom = {};
  g_keyboard = {};
  g_video = {};
}
