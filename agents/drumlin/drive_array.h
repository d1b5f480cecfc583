// The drive-array group tornel.3: its node array, the descriptors of its seventeen tables, and the
// loaders, get handlers and set handler of the controller-level tables (controller, accelerator,
// managed cable, controller performance).
#pragma once

#include "agents/framework/agent.h"

inline constexpr UINT kDriveArrayNodeCount = 52;
extern const MibNode kDriveArrayNodes[kDriveArrayNodeCount];

// Descriptor indexes of the group's tables in the agent's descriptor array.
inline constexpr UINT kDaControllerTable = 0;
inline constexpr UINT kDaAcceleratorTable = 1;
inline constexpr UINT kDaLogicalTable = 2;
inline constexpr UINT kDaPhysicalTable = 4;
inline constexpr UINT kDaControllerPerfTable = 13;
inline constexpr UINT kDaManagedCableTable = 60;

// The SET command of the controller table (its table node's item id) and its one writable column.
inline constexpr UINT kDaControllerSetCommand = 306;
inline constexpr UINT kDaControllerWritableColumn = 22;

// Fills the group's seventeen descriptors (load time 0, no rows); done once at library start.
void InstallDriveArrayDescriptors(MibTableDescriptor* descriptors);

UINT LoadDaControllerTable();
UINT LoadDaAcceleratorTable();
UINT LoadDaManagedCableTable();
UINT LoadDaControllerPerfTable();
UINT GetDaController(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT GetDaAccelerator(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT GetDaManagedCable(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT GetDaControllerPerf(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
UINT SetDaController(MibRowEntry* row, UINT column, SnmpVarBind* varbind);

// Frees the rows of the four controller-level tables (tests and library unload).
void FreeDriveArrayRows();
