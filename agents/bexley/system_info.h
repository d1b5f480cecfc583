// The system-information group tornel.2: its 72 nodes and its scalar handlers.
#pragma once

#include "agents/bexley/bexley.h"
#include "agents/framework/node_tree.h"

inline constexpr UINT kSystemInfoNodeCount = 72;
extern NodeTree<kSystemInfoNodeCount> g_system_info_nodes;

// "Security" kept after its first good read (an item it does not serve answers INTEGER 0);
// "SystemBoard" read on every GET, and its items 207, 224, 233, 248 (INTEGER) and 234 (OCTET STRING)
// set through fernlea; "CurRevDate" kept; "HotPlug" read on every GET; "RackEnclosure" read on every
// call (items 266 to 268, and the texts 264, 265).
MibValueRecord* SecurityScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* SystemBoardScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* CurRevDateScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* HotPlugScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* RackEnclosureScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
MibValueRecord* RackEnclosureTextScalars(UINT request_type, UINT item_id, const AsnAny* value = nullptr);

// Forgets the kept values (for tests: as a freshly loaded agent).
void ForgetSystemInfoValues();
