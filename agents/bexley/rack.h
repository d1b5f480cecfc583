// The rack group tornel.22: its 38 nodes and its eleven tables as column tables of the framework, one of
// them (2.3.1.1.1) taking a SET of column 23 through ockley.
#pragma once

#include <span>

#include "agents/bexley/rack_records.h"
#include "agents/bexley/server_tables.h"
#include "agents/framework/node_tree.h"

inline constexpr UINT kRackNodeCount = 38;
extern NodeTree<kRackNodeCount> g_rack_nodes;

// The tables' descriptors.
inline constexpr UINT kRack221Table = 43;   // 2.2.1.1
inline constexpr UINT kRack2311Table = 44;  // 2.3.1.1.1, SET command 2206
inline constexpr UINT kRack2312Table = 45;  // 2.3.1.2.1
inline constexpr UINT kRack2313Table = 46;  // 2.3.1.3.1
inline constexpr UINT kRack2314Table = 47;  // 2.3.1.4.1
inline constexpr UINT kRack2321Table = 48;  // 2.3.2.1.1
inline constexpr UINT kRack2331Table = 49;  // 2.3.3.1.1
inline constexpr UINT kRack2411Table = 50;  // 2.4.1.1.1
inline constexpr UINT kRack2511Table = 51;  // 2.5.1.1.1
inline constexpr UINT kRack2611Table = 52;  // 2.6.1.1.1
inline constexpr UINT kRack2315Table = 53;  // 2.3.1.5.1

// The rack's SET-command library in the agent's library array.
inline constexpr UINT kOckleyLibrary = 2;

// Column 23 of a row of 2.3.1.1.1 goes to ockley as command 2206 with the instance (23, the row's two
// index numbers), the table made stale first; any other column answers 2; a library that cannot be
// loaded answers 5 and leaves the table as it is.
UINT SetRack2311Column(MibRowEntry* row, UINT column, SnmpVarBind* varbind);

// The tables: those under 2.2 and 2.3.1, then the rest.
extern const ServedColumnTable kRackTables[6];       // 221, 2311, 2312, 2313, 2314, 2315
extern const ServedColumnTable kRackOtherTables[5];  // 2321, 2331, 2411, 2511, 2611

// Every table of the group with its cache mode, in descriptor order.
std::span<const ServerTableDef> RackTables();

// How the rack tables are described: a table of the family with its record, its index numbers
// (columns 1 to `index_count`, the numbers at 0, 4 and 8) and strings answered through the engine; a
// text from its offset to its NUL or the record's end; a run of columns from a run of numbers.
namespace rack_columns {

constexpr ColumnTable RackTable(UINT descriptor, DWORD key_index, std::size_t record_size, UINT highest,
                                UINT index_count) {
  ColumnTable t{descriptor, key_index, static_cast<UINT>(record_size), highest, {}, {}};
  for (UINT i = 0; i < index_count; ++i) {
    t.index_columns[i] = i + 1;
    t.columns[i + 1] = Word(static_cast<UINT>(rack_records::Number(i)));
  }
  t.strings = ColumnStrings::kEngineAnswered;
  t.engine = &g_bexley.engine;
  return t;
}

constexpr ColumnDef RackText(const ColumnTable& t, std::size_t offset) {
  return Text(static_cast<UINT>(offset), t.record_size - static_cast<UINT>(offset));
}

// Columns `first` to `last` as the numbers `number`, `number` + 1, ... (counting from the record's
// first number).
constexpr void NumberColumns(ColumnTable& t, UINT first, UINT last, unsigned number) {
  for (UINT c = first; c <= last; ++c)
    t.columns[c] = Word(static_cast<UINT>(rack_records::Number(number + (c - first))));
}

}  // namespace rack_columns
