// The shared table loader: every table of every group rebuilds its rows through it, from one
// fixed-size REG_BINARY record per value of the table's MIB-store key. The group gives the record
// size and the row builder; the loader owns the row array, the index identifiers and the rows.
#pragma once

#include <initializer_list>
#include <span>
#include <vector>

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
// that are not REG_BINARY of the record size are skipped, with one line on stderr per key and load:
// cut from the buffer at the record size regardless, one such value would shift every later row.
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

// LoadTableRows with the records read through `read` instead of a key opened by index. The reader's
// first answer other than ERROR_MORE_DATA (0 included) ends the load with that answer.
UINT LoadTableRowsThrough(MibTableDescriptor* descriptor, const RowBuilder& builder, MibReadRecords read);

// A table whose rows are built from the records of its key and, record for record by position, those
// of a second key (a threshold record with the drive record at the same place). `build` receives the
// context, the record and the paired record, or null when the paired key has fewer records.
struct PairedRowBuilder {
  UINT record_size;
  DWORD paired_key_index;
  UINT paired_record_size;  // 0: no paired key, every row gets null
  const void* context;
  bool (*build)(const void* context, const BYTE* record, const BYTE* paired, MibRowEntry* entry);
  void (*release)(void* row);
};

// LoadTableRows for such a table: both keys are read as the table's own (values of another size or
// type skipped) and paired in the order they are enumerated. With a paired key, a key that cannot be
// opened ends the load with 1 and an empty table.
UINT LoadPairedTableRows(MibTableDescriptor* descriptor, const PairedRowBuilder& builder,
                         MibOpenKey open_key);

// The records of the key that `key_index` names, as the shared loader reads them: the data of every
// value that is REG_BINARY of `record_size` bytes, back to back in enumeration order; the others are
// skipped with one line on stderr. 0, or the registry's error when the key cannot be opened or read.
LONG ReadTableRecords(MibOpenKey open_key, DWORD key_index, UINT record_size, std::vector<BYTE>* records);

// Rows built apart from their descriptor, for a loader that rebuilds several tables from one read and
// publishes them together or not at all.
struct PendingRows {
  MibRowEntry* rows = nullptr;
  UINT count = 0;
};
// A zeroed row array of `count` entries (none for 0); false when memory runs out.
bool AllocatePendingRows(UINT count, PendingRows* pending);
// Frees rows that were never published (each with `release` first, as FreeTableRows does).
void FreePendingRows(PendingRows* pending, void (*release)(void* row));
// Frees the descriptor's rows, gives it the pending ones and stamps `load_time`; `pending` is emptied.
void PublishPendingRows(MibTableDescriptor* descriptor, PendingRows* pending, void (*release)(void* row),
                        LONGLONG load_time);

// A row structure of `size` zeroed bytes (SnmpUtilMemAlloc), or null.
void* AllocateRow(UINT size);

// The row's index identifier from its numbers; false when memory runs out.
bool SetRowIndex(MibRowEntry* entry, std::initializer_list<UINT> arcs);
bool SetRowIndex(MibRowEntry* entry, std::span<const UINT> arcs);

// The library's own reader of a key's values, with the contract of `get_reginfo`: the key is
// `sub_key` when given, else the key-name table's entry for `key_index`, below `base_key` of
// HKEY_LOCAL_MACHINE of `machine` (null: this host). Without a buffer or with `*length` below
// count x longest: ERROR_MORE_DATA and `*length` set to that product. Otherwise the values stand
// back to back in enumeration order, the rest of count x longest zero-filled, and `*length` is left
// as given. ERROR_NOT_ENOUGH_MEMORY when memory runs out (nothing is thrown).
LONG ReadMibStoreValues(const MibKeyNameTable& key_names, LPCWSTR machine, DWORD key_index, LPCWSTR sub_key,
                        LPCWSTR base_key, BYTE* buffer, DWORD* length, DWORD* longest, DWORD* count);
