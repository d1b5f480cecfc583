// The shared table loader: every table of every group rebuilds its rows through it, from one
// fixed-size REG_BINARY record per value of the table's MIB-store key. The group gives the record
// size and the row builder; the loader owns the row array, the index identifiers and the rows.
#pragma once

#include <initializer_list>

#include "agents/framework/agent.h"

// How one table turns a record into a row.
struct RowBuilder {
  UINT record_size;
  // Fills the entry from one record of `record_size` bytes: allocates the row structure (entry->row)
  // and the index (SetRowIndex). False when memory runs out; what it allocated stays in the entry
  // for `release`.
  bool (*build)(const BYTE* record, MibRowEntry* entry);
  // Frees what `build` allocated inside the row structure (its strings); null when there is nothing.
  // The loader frees the row structure and the index itself.
  void (*release)(void* row);
};

// Frees the descriptor's rows: row count 0, no row array.
void FreeTableRows(MibTableDescriptor* descriptor, const RowBuilder& builder);

// Rebuilds the descriptor's rows from the values of its key, in the key's enumeration order. Values
// that are not REG_BINARY of the record size are skipped, with one line on stderr per key and load.
// The rows, their count and the load time are published only once every row is built. A key that
// cannot be opened or read leaves the table empty with its old load time and answers the registry's
// error; running out of memory does the same and answers ERROR_NOT_ENOUGH_MEMORY. A key without
// values gives 0 rows and a fresh load time.
UINT LoadTableRows(MibTableDescriptor* descriptor, const RowBuilder& builder, MibOpenKey open_key);

// A reader of one key's records by key index (an engine's get_reginfo): (key index, buffer or null,
// in/out length, in/out record size, out count). With `*record_size` set on entry it takes only the
// REG_BINARY values of that size, back to back, and leaves in it the number of values it left out;
// without a buffer or room it answers ERROR_MORE_DATA and the length needed.
using MibReadRecords = LONG (*)(DWORD key_index, BYTE* buffer, DWORD* length, DWORD* record_size,
                                DWORD* count);

// LoadTableRows with the records read through `read` instead of a key opened by index.
UINT LoadTableRowsThrough(MibTableDescriptor* descriptor, const RowBuilder& builder, MibReadRecords read);

// A row structure of `size` zeroed bytes (SnmpUtilMemAlloc), or null.
void* AllocateRow(UINT size);

// The row's index identifier from its numbers; false when memory runs out.
bool SetRowIndex(MibRowEntry* entry, std::initializer_list<UINT> arcs);

// The library's own reader of a key's values, with the contract of `get_reginfo`: the key is
// `sub_key` when given, else the key-name table's entry for `key_index`, below `base_key` of
// HKEY_LOCAL_MACHINE of `machine` (null: this host). Without a buffer or with `*length` below
// count x longest: ERROR_MORE_DATA and `*length` set to that product. Otherwise the values stand
// back to back in enumeration order, the rest of count x longest zero-filled, and `*length` says how
// many bytes the values took. ERROR_NOT_ENOUGH_MEMORY when memory runs out.
LONG ReadMibStoreValues(const MibKeyNameTable& key_names, LPCWSTR machine, DWORD key_index, LPCWSTR sub_key,
                        LPCWSTR base_key, BYTE* buffer, DWORD* length, DWORD* longest, DWORD* count);
