// The static MIB description tables that an agent hands to its SNMP engine, byte for byte as the
// engine reads them (64-bit, little-endian, 4-byte packing for the identifier fields), and the
// handler contracts through which the engine calls the agent back.
//
// Ownership: the tables are static data of the agent library. A descriptor's row array, the rows'
// index identifiers and row structures, and the octet strings inside the row structures belong to the
// table's loader, which frees them before every reload. Every block is allocated with
// SnmpUtilMemAlloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/types.h"
#include "platform/snmpapi/snmpapi.h"

// Node kinds: the ASN type of a scalar, or one of these.
inline constexpr UINT kMibNodeTableEntry = 0xE0;
inline constexpr UINT kMibNodeInterior = 0xEF;
// Node access: writable scalars and the entry nodes of writable tables.
inline constexpr UINT kMibAccessWritable = 2;

// Group states.
inline constexpr BYTE kMibGroupServed = 1;
inline constexpr BYTE kMibGroupNotEnabled = 2;
inline constexpr BYTE kMibGroupAbsent = 3;

#pragma pack(push, 4)

// The value a scalar handler answers (24 bytes), allocated with SnmpUtilMemAlloc; it and its buffer
// pass to the engine.
struct MibValueRecord {
  UINT zero;
  UINT asn_type;  // ASN_INTEGER, ASN_OCTETSTRING, ...
  union {
    LONG number;   // INTEGER and the other 32-bit types
    BYTE* stream;  // OCTET STRING: a buffer allocated with SnmpUtilMemAlloc
  } value;
  UINT length;  // OCTET STRING length
  UINT padding;
};

struct MibRowEntry;

// The four handler contracts. Request types are PDU tags (SNMP_PDU_GET, _GETNEXT, _SET).
// A scalar handler answers a value record or null ("no value"). `value` is the new value of a SET as
// the engine hands it (null for GET and GETNEXT); handlers of read-only scalars leave it alone. For a
// SET, the server agent's engine takes any non-null result as "done" and neither reads nor frees it.
using MibScalarHandler = MibValueRecord* (*)(UINT request_type, UINT item_id, const AsnAny* value);
// A table loader rebuilds the rows of the descriptor the current-descriptor pointer designates;
// 0 or a registry error code.
using MibTableLoader = UINT (*)();
// A get handler fills the varbind's value from one row's column: 0, 2 (column not served) or 5.
using MibGetHandler = UINT (*)(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
// A set handler hands the varbind's value to the table's SET-command library: 0, 2 or 5.
using MibSetHandler = UINT (*)(MibRowEntry* row, UINT column, SnmpVarBind* varbind);
// The entry of a SET-command library: (command number, instance identifier or null, value); 0 done.
using MibSetLibraryEntry = UINT (*)(UINT command, AsnObjectIdentifier* instance, AsnAny* value);

struct MibNode {
  AsnObjectIdentifier oid;  // relative to the group OID; a scalar ends in .0
  UINT kind;                // ASN type of a scalar, kMibNodeTableEntry or kMibNodeInterior
  UINT access;              // kMibAccessWritable or 0
  UINT zero1;
  UINT scalar_mark;  // 1 on scalar nodes
  UINT zero2;
  MibScalarHandler handler;  // scalars only
  UINT item_id;
  UINT descriptor_index;  // into the library's descriptor array (read on table entry nodes only)
  const MibNode* next;    // the next accessible node in OID order; null at the group's end
};

struct MibGroupRecord {
  const MibNode* nodes;             // null when the group has no nodes
  const MibNode* first_accessible;  // the first scalar or table entry node; null when none
  UINT node_count;
  BYTE state;  // kMibGroupServed, kMibGroupNotEnabled, kMibGroupAbsent
  BYTE zero[3];
  AsnObjectIdentifier oid;  // full OID from 1.3.6.1 on
  UINT work_area1;
  BYTE work_area2[400];
  BYTE work_area3[640];
};

struct MibTableDescriptor {
  LONGLONG load_time;             // seconds since 1970 (UTC); 0 = never loaded or invalidated
  LONGLONG cache_mode;            // 1, 0 or -1; read by the engine only
  AsnObjectIdentifier entry_oid;  // relative to the group OID
  UINT zero1;
  UINT row_count;
  UINT zero2;
  MibRowEntry* rows;
  MibTableLoader loader;
  MibGetHandler get;
  MibSetHandler set;  // null for a read-only table
  UINT key_index;     // into the key-name table
  UINT one;           // 1 in every descriptor
  UINT highest_column;
  UINT full_entry_oid_length;  // group OID length + entry OID length
};

struct MibRowEntry {
  AsnObjectIdentifier index;  // ids allocated with SnmpUtilMemAlloc
  UINT zero;
  void* row;  // the row structure, allocated with SnmpUtilMemAlloc; layout per table
};

struct MibSetLibrary {
  char file_name[256];  // NUL-padded
  MibSetLibraryEntry entry;
  BYTE loaded;
  BYTE zero[7];
};

#pragma pack(pop)

static_assert(sizeof(MibValueRecord) == 24);
static_assert(offsetof(MibValueRecord, asn_type) == 4 && offsetof(MibValueRecord, value) == 8 &&
              offsetof(MibValueRecord, length) == 16);

static_assert(sizeof(MibNode) == 56);
static_assert(offsetof(MibNode, oid) == 0 && offsetof(MibNode, kind) == 12 &&
              offsetof(MibNode, access) == 16 && offsetof(MibNode, zero1) == 20 &&
              offsetof(MibNode, scalar_mark) == 24 && offsetof(MibNode, zero2) == 28 &&
              offsetof(MibNode, handler) == 32 && offsetof(MibNode, item_id) == 40 &&
              offsetof(MibNode, descriptor_index) == 44 && offsetof(MibNode, next) == 48);

static_assert(sizeof(MibGroupRecord) == 1080);
static_assert(offsetof(MibGroupRecord, nodes) == 0 && offsetof(MibGroupRecord, first_accessible) == 8 &&
              offsetof(MibGroupRecord, node_count) == 16 && offsetof(MibGroupRecord, state) == 20 &&
              offsetof(MibGroupRecord, zero) == 21 && offsetof(MibGroupRecord, oid) == 24 &&
              offsetof(MibGroupRecord, work_area1) == 36 && offsetof(MibGroupRecord, work_area2) == 40 &&
              offsetof(MibGroupRecord, work_area3) == 440);

static_assert(sizeof(MibTableDescriptor) == 88);
static_assert(offsetof(MibTableDescriptor, load_time) == 0 && offsetof(MibTableDescriptor, cache_mode) == 8 &&
              offsetof(MibTableDescriptor, entry_oid) == 16 && offsetof(MibTableDescriptor, zero1) == 28 &&
              offsetof(MibTableDescriptor, row_count) == 32 && offsetof(MibTableDescriptor, zero2) == 36 &&
              offsetof(MibTableDescriptor, rows) == 40 && offsetof(MibTableDescriptor, loader) == 48 &&
              offsetof(MibTableDescriptor, get) == 56 && offsetof(MibTableDescriptor, set) == 64 &&
              offsetof(MibTableDescriptor, key_index) == 72 && offsetof(MibTableDescriptor, one) == 76 &&
              offsetof(MibTableDescriptor, highest_column) == 80 &&
              offsetof(MibTableDescriptor, full_entry_oid_length) == 84);

static_assert(sizeof(MibRowEntry) == 24);
static_assert(offsetof(MibRowEntry, index) == 0 && offsetof(MibRowEntry, zero) == 12 &&
              offsetof(MibRowEntry, row) == 16);

static_assert(sizeof(MibSetLibrary) == 272);
static_assert(offsetof(MibSetLibrary, entry) == 256 && offsetof(MibSetLibrary, loaded) == 264 &&
              offsetof(MibSetLibrary, zero) == 265);

// The key-name table: entry N is the MIB-store sub-key that key index N names, NUL-padded.
inline constexpr std::size_t kMibKeyNameLength = 128;
inline constexpr std::size_t kMibKeyNameCount = 155;
using MibKeyNameTable = std::array<std::array<char, kMibKeyNameLength>, kMibKeyNameCount>;
static_assert(sizeof(MibKeyNameTable) == 155 * 128);

// A key-name table from a list of names (each shorter than an entry).
constexpr MibKeyNameTable MakeMibKeyNameTable(const std::array<std::string_view, kMibKeyNameCount>& names) {
  MibKeyNameTable table{};
  for (std::size_t i = 0; i < kMibKeyNameCount; ++i) {
    if (names[i].size() >= kMibKeyNameLength) throw "key name too long";
    for (std::size_t j = 0; j < names[i].size(); ++j)
      table[i][j] = names[i][j];
  }
  return table;
}
