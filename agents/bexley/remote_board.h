// The remote-management-board group tornel.9: its 66 nodes, its three scalar handlers (six controller
// items and the event-log count writable through morvane) and its nine tables as column tables of the
// framework.
#pragma once

#include <span>

#include "agents/bexley/server_tables.h"
#include "agents/framework/node_tree.h"

inline constexpr UINT kRemoteBoardNodeCount = 66;
extern NodeTree<kRemoteBoardNodeCount> g_remote_board_nodes;

// The tables' descriptors.
inline constexpr UINT kRsEventLogTable = 29;     // 2.3.2.1
inline constexpr UINT kRsCommTable = 30;         // 2.4.1.1
inline constexpr UINT kRsNicConfigTable = 39;    // 2.5.1.1
inline constexpr UINT kRsNicStatsTable = 40;     // 2.5.2.1
inline constexpr UINT kRsIpv6ConfigTable = 59;   // 2.5.3.1
inline constexpr UINT kRsIpv6AddressTable = 60;  // 2.5.3.2.1
inline constexpr UINT kRsIpv6DhcpTable = 61;     // 2.5.3.3.1
inline constexpr UINT kRsIpv6SlaacTable = 62;    // 2.5.3.4.1
inline constexpr UINT kRsIpv6RouteTable = 63;    // 2.5.3.5.1

// The board's SET-command library in the agent's library array.
inline constexpr UINT kMorvaneLibrary = 1;

// The controller's 32 items (906 to 946) from "Controller", read on every GET into a zeroed 197-byte
// buffer (a value that cannot be read, or is longer, gives every item its default). A SET of 909, 912,
// 913, 918, 943 (INTEGER) or 923 (OCTET STRING) goes to morvane as the item's command, no instance;
// nothing is made stale.
MibValueRecord* HandleRsControllerScalar(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
// Item 925, the event log's row count: a GET loads the table only while it has no rows; a SET makes
// the table stale once morvane is loaded and hands it the number.
MibValueRecord* HandleRsEventLogCount(UINT request_type, UINT item_id, const AsnAny* value = nullptr);
// Item 949 from "Ipv6Gateway" (at most 256 bytes, through the ANSI conversion): the text before the
// NUL, or empty. GET only.
MibValueRecord* HandleRsIpv6Gateway(UINT request_type, UINT item_id, const AsnAny* value = nullptr);

// The loader of the event-log table (descriptor 29).
UINT LoadRsEventLogTable();

// The nine tables, in descriptor order.
extern const ServedColumnTable kRemoteBoardTables[9];

// Every table of the group with its cache mode, in descriptor order.
std::span<const ServerTableDef> RemoteBoardTables();
