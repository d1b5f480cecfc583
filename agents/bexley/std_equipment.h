// The standard-equipment group tornel.1: its 77 nodes and its scalar handlers (all read-only).
#pragma once

#include "agents/bexley/bexley.h"
#include "agents/framework/node_tree.h"

inline constexpr UINT kStdEquipmentNodeCount = 77;
extern NodeTree<kStdEquipmentNodeCount> g_std_equipment_nodes;

// Kept after their first good read: cpuStatus (154), Memory (112, 113, 155), IsaCmosRaw (114), SysRom
// (131, 134, 151), Keyboard (135), Video (136). Read on every call: PCIeDiskStatus (158). GET only.
MibValueRecord* CpuStatusScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* MemoryScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* IsaCmosScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* SysRomScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* KeyboardScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* VideoScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* PCIeDiskStatusScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);

// Forgets the kept values (for tests: as a freshly loaded agent).
void ForgetStdEquipmentValues();
