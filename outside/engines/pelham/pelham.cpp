// The SNMP engine of the storage agents: walks an agent's MIB description tables for each varbind
// and calls the agent's handlers back. Lookups are binary searches over the group's sorted nodes and
// over each table's rows sorted by index; GETNEXT follows the nodes' next-accessible links from the
// name on, never from the group's start.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agents/framework/engine.h"
#include "platform/base/clock.h"
#include "platform/base/environment.h"
#include "platform/base/errors.h"
#include "platform/loader/loader.h"

namespace {

constexpr UINT kNoError = SNMP_ERRORSTATUS_NOERROR;
constexpr UINT kNoSuchName = SNMP_ERRORSTATUS_NOSUCHNAME;
constexpr UINT kBadValue = SNMP_ERRORSTATUS_BADVALUE;
constexpr UINT kGenErr = SNMP_ERRORSTATUS_GENERR;

// How a writable scalar's SET goes. The storage engine hands the handler the value and frees the
// record it answers; the server agent's engine (built with TORNEL_ENGINE_TYPED_SCALAR_SETS) first
// refuses a value whose type is not the scalar's (badValue, the handler not called) and takes any
// non-null answer as "done" without reading or freeing it.
#ifdef TORNEL_ENGINE_TYPED_SCALAR_SETS
constexpr bool kTypedScalarSets = true;
#else
constexpr bool kTypedScalarSets = false;
#endif

// The folder of the package's libraries, where SET-command libraries are loaded from.
constexpr char kServiceFolder[] = "%ProgramFiles%\\OEM\\TLR\\Service\\";

// Platform time in seconds since 1970, as the agents' loaders stamp their tables.
LONGLONG NowSeconds() {
  constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
  constexpr LONGLONG kSeconds1601To1970 = 11'644'473'600;
  return static_cast<LONGLONG>(winhost::clock::NowFileTime() / kUnitsPerSecond) - kSeconds1601To1970;
}

// A run of arcs.
struct Arcs {
  const UINT* ids = nullptr;
  UINT length = 0;

  Arcs Tail(UINT from) const { return from >= length ? Arcs{nullptr, 0} : Arcs{ids + from, length - from}; }
};

Arcs ArcsOf(const AsnObjectIdentifier& oid) {
  if (oid.ids == nullptr) return {};
  return {oid.ids, oid.idLength};
}

int Compare(Arcs a, Arcs b) {
  const UINT common = std::min(a.length, b.length);
  for (UINT i = 0; i < common; ++i) {
    if (a.ids[i] != b.ids[i]) return a.ids[i] < b.ids[i] ? -1 : 1;
  }
  if (a.length == b.length) return 0;
  return a.length < b.length ? -1 : 1;
}

bool IsPrefix(Arcs prefix, Arcs arcs) {
  if (prefix.length > arcs.length) return false;
  for (UINT i = 0; i < prefix.length; ++i)
    if (prefix.ids[i] != arcs.ids[i]) return false;
  return true;
}

bool IsScalar(const MibNode& node) {
  return node.kind != kMibNodeTableEntry && node.kind != kMibNodeInterior;
}
bool IsAccessible(const MibNode& node) {
  return node.kind != kMibNodeInterior;
}

bool IsStringType(UINT type) {
  return type == ASN_OCTETSTRING || type == ASN_IPADDRESS || type == ASN_OPAQUE || type == ASN_BITS;
}

// The position of the last node whose OID is at or before `rel`, or -1.
long LastNodeAtOrBefore(const MibGroupRecord& group, Arcs rel) {
  const MibNode* begin = group.nodes;
  const MibNode* end = group.nodes + group.node_count;
  const MibNode* after = std::upper_bound(
      begin, end, rel, [](Arcs value, const MibNode& node) { return Compare(value, ArcsOf(node.oid)) < 0; });
  return static_cast<long>(after - begin) - 1;
}

// A scalar may lie inside a table entry's subtree: as entry.0, the one name that sorts after the entry
// and before every cell of its table, so right after the entry node. The entry whose scalar is the
// node at `at`, when `rel` (group-relative) lies in that entry's subtree too; else -1.
long EnclosingEntry(const MibGroupRecord& group, long at, Arcs rel) {
  if (at <= 0 || !IsScalar(group.nodes[at])) return -1;
  const MibNode& entry = group.nodes[at - 1];
  const Arcs scalar_oid = ArcsOf(group.nodes[at].oid);
  const Arcs entry_oid = ArcsOf(entry.oid);
  if (entry.kind != kMibNodeTableEntry || entry_oid.length + 1 != scalar_oid.length ||
      !IsPrefix(entry_oid, scalar_oid) || !IsPrefix(entry_oid, rel))
    return -1;
  return at - 1;
}

// The last node inside the subtree of the entry at `entry` (the entry itself when it has none).
long LastInEntry(const MibGroupRecord& group, long entry) {
  const Arcs entry_oid = ArcsOf(group.nodes[entry].oid);
  long last = entry;
  while (last + 1 < static_cast<long>(group.node_count) &&
         IsPrefix(entry_oid, ArcsOf(group.nodes[last + 1].oid)))
    ++last;
  return last;
}

// Replaces the varbind's name by the concatenation of the parts; false when memory runs out.
bool SetName(SnmpVarBind* varbind, std::initializer_list<Arcs> parts) {
  std::uint64_t total = 0;
  for (Arcs part : parts)
    total += part.length;
  if (total > 0xFFFF) return false;
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(total * sizeof(UINT))));
  if (ids == nullptr) return false;
  UINT at = 0;
  for (Arcs part : parts) {
    if (part.length != 0) std::memcpy(ids + at, part.ids, part.length * sizeof(UINT));
    at += part.length;
  }
  SnmpUtilOidFree(&varbind->name);
  varbind->name.ids = ids;
  varbind->name.idLength = at;
  return true;
}

// Moves a scalar handler's value record into the varbind and frees the record.
void MoveValue(MibValueRecord* record, AsnAny* value) {
  SnmpUtilAsnAnyFree(value);
  const UINT type = record->asn_type & 0xFFu;
  value->asnType = static_cast<BYTE>(type);
  if (IsStringType(type)) {
    // The buffer passes to the varbind, which frees it with the binding.
    value->asnValue.string.stream = record->value.stream;
    value->asnValue.string.length = record->value.stream != nullptr ? record->length : 0;
    value->asnValue.string.dynamic = TRUE;
  } else {
    value->asnValue.number = record->value.number;
  }
  SnmpUtilMemFree(record);
}

void FreeValueRecord(MibValueRecord* record) {
  if (record == nullptr) return;
  if (IsStringType(record->asn_type & 0xFFu)) SnmpUtilMemFree(record->value.stream);
  SnmpUtilMemFree(record);
}

// The rows of one table in index order, duplicates after the first dropped; positions into the
// descriptor's row array. Rebuilt whenever the loader ran or the rows were replaced.
struct SortedRows {
  const MibRowEntry* rows = nullptr;
  UINT count = 0;
  LONGLONG load_time = 0;
  std::shared_ptr<const std::vector<UINT>> order;
};

struct RowCache {
  std::mutex mutex;
  std::unordered_map<const MibTableDescriptor*, SortedRows> tables;
};

RowCache& Cache() {
  static RowCache cache;  // goes with the library when it is unloaded
  return cache;
}

void ForgetRows(const MibTableDescriptor* descriptor) {
  RowCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  cache.tables.erase(descriptor);
}

std::shared_ptr<const std::vector<UINT>> OrderOf(const MibTableDescriptor* descriptor) {
  static const auto kEmpty = std::make_shared<const std::vector<UINT>>();
  if (descriptor->rows == nullptr || descriptor->row_count == 0) return kEmpty;
  RowCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  SortedRows& entry = cache.tables[descriptor];
  if (entry.order != nullptr && entry.rows == descriptor->rows && entry.count == descriptor->row_count &&
      entry.load_time == descriptor->load_time)
    return entry.order;
  const MibRowEntry* rows = descriptor->rows;
  std::vector<UINT> order;
  order.reserve(descriptor->row_count);
  for (UINT i = 0; i < descriptor->row_count; ++i) {
    // A row without an index cannot be named; it is left out.
    if (rows[i].index.idLength != 0 && rows[i].index.ids == nullptr) continue;
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [rows](UINT a, UINT b) {
    return Compare(ArcsOf(rows[a].index), ArcsOf(rows[b].index)) < 0;
  });
  order.erase(std::unique(order.begin(), order.end(),
                          [rows](UINT a, UINT b) {
                            return Compare(ArcsOf(rows[a].index), ArcsOf(rows[b].index)) == 0;
                          }),
              order.end());
  entry.rows = rows;
  entry.count = descriptor->row_count;
  entry.load_time = descriptor->load_time;
  entry.order = std::make_shared<const std::vector<UINT>>(std::move(order));
  return entry.order;
}

// Points the agent at the table and reloads it when it was never loaded, was invalidated, is stamped
// in the future or is older than the agent's TimeOut.
void EnsureLoaded(MibTableDescriptor* descriptor, MibTableDescriptor** current, UINT timeout_seconds) {
  if (current != nullptr) *current = descriptor;
  if (descriptor->loader == nullptr) return;
  const LONGLONG now = NowSeconds();
  const LONGLONG loaded = descriptor->load_time;
  if (loaded != 0 && loaded <= now && now - loaded <= static_cast<LONGLONG>(timeout_seconds)) return;
  descriptor->loader();
  ForgetRows(descriptor);
}

// The table behind an entry node, or null when it has none.
MibTableDescriptor* TableOf(const MibNode& node, MibTableDescriptor* descriptors) {
  // Descriptor 0 is a table like any other: only an entry node names one.
  if (descriptors == nullptr || node.kind != kMibNodeTableEntry) return nullptr;
  return &descriptors[node.descriptor_index];
}

// The row whose index equals `index`, or null.
MibRowEntry* FindRow(MibTableDescriptor* descriptor, Arcs index) {
  auto order = OrderOf(descriptor);
  MibRowEntry* rows = descriptor->rows;
  auto at = std::lower_bound(order->begin(), order->end(), index, [rows](UINT row, Arcs value) {
    return Compare(ArcsOf(rows[row].index), value) < 0;
  });
  if (at == order->end() || Compare(ArcsOf(rows[*at].index), index) != 0) return nullptr;
  return &rows[*at];
}

struct Request {
  SnmpVarBind* varbind;
  Arcs group_oid;
  UINT sets_enabled;
  MibTableDescriptor** current;
  MibTableDescriptor* descriptors;
  UINT timeout;
};

// GETNEXT within one table: the first instance after `rel` (group-relative), column by column; a
// column whose get handler answers noSuchName is skipped whole.
UINT NextInTable(const Request& request, const MibNode& entry, Arcs rel) {
  MibTableDescriptor* descriptor = TableOf(entry, request.descriptors);
  if (descriptor == nullptr) return kNoSuchName;
  EnsureLoaded(descriptor, request.current, request.timeout);
  if (descriptor->get == nullptr) return kNoSuchName;
  const Arcs entry_oid = ArcsOf(entry.oid);
  UINT first_column = 1;
  bool bounded = false;
  Arcs bound;
  if (IsPrefix(entry_oid, rel) && rel.length > entry_oid.length) {
    const UINT column = rel.ids[entry_oid.length];
    if (column != 0) {
      first_column = column;
      bounded = true;
      bound = rel.Tail(entry_oid.length + 1);
    }
  }
  auto order = OrderOf(descriptor);
  MibRowEntry* rows = descriptor->rows;
  for (UINT column = first_column; column != 0 && column <= descriptor->highest_column; ++column) {
    auto at = order->begin();
    if (bounded && column == first_column) {
      at = std::upper_bound(order->begin(), order->end(), bound, [rows](Arcs value, UINT row) {
        return Compare(value, ArcsOf(rows[row].index)) < 0;
      });
    }
    if (at == order->end()) continue;
    MibRowEntry* row = &rows[*at];
    SnmpUtilAsnAnyFree(&request.varbind->value);
    const UINT status = descriptor->get(row, column, request.varbind);
    if (status == kNoSuchName) continue;
    if (status != kNoError) return status;
    // The row's index may be freed by a reload later: the name takes a copy now.
    const UINT column_arc[] = {column};
    if (!SetName(request.varbind, {request.group_oid, entry_oid, Arcs{column_arc, 1}, ArcsOf(row->index)})) {
      SnmpUtilAsnAnyFree(&request.varbind->value);
      return kGenErr;
    }
    return kNoError;
  }
  return kNoSuchName;
}

// GETNEXT over one scalar node: its value under its name, or noSuchName when its handler answers none.
UINT NextScalar(const Request& request, const MibNode& node) {
  if (!IsScalar(node) || node.handler == nullptr) return kNoSuchName;
  // Scalar handlers answer GET only: GETNEXT asks them as a GET of the scalar it lands on.
  MibValueRecord* record = node.handler(SNMP_PDU_GET, node.item_id, nullptr);
  if (record == nullptr) return kNoSuchName;
  MoveValue(record, &request.varbind->value);
  if (!SetName(request.varbind, {request.group_oid, ArcsOf(node.oid)})) {
    SnmpUtilAsnAnyFree(&request.varbind->value);
    return kGenErr;
  }
  return kNoError;
}

// GETNEXT within the subtree of the entry at `entry`: the scalars inside it after `rel` (they stand
// before every cell), then the table's cells after `rel`.
UINT NextInEntry(const Request& request, const MibGroupRecord& group, long entry, long last, Arcs rel) {
  for (long k = entry + 1; k <= last; ++k) {
    const MibNode& node = group.nodes[k];
    if (Compare(ArcsOf(node.oid), rel) <= 0) continue;
    const UINT status = NextScalar(request, node);
    if (status != kNoSuchName) return status;
  }
  return NextInTable(request, group.nodes[entry], rel);
}

UINT ProcessGetNext(const Request& request, MibGroupRecord* group, Arcs name) {
  const MibNode* start = nullptr;
  Arcs rel;
  const int against_group = Compare(name, request.group_oid);
  if (against_group < 0 || IsPrefix(name, request.group_oid)) {
    start = group->first_accessible;
  } else if (IsPrefix(request.group_oid, name)) {
    rel = name.Tail(request.group_oid.length);
    if (rel.length == 0 || group->nodes == nullptr) {
      start = group->first_accessible;
    } else {
      long at = LastNodeAtOrBefore(*group, rel);
      if (at >= 0 && group->nodes[at].kind != kMibNodeTableEntry) {
        const long entry = EnclosingEntry(*group, at, rel);
        if (entry >= 0) at = entry;
      }
      if (at >= 0 && group->nodes[at].kind == kMibNodeTableEntry &&
          IsPrefix(ArcsOf(group->nodes[at].oid), rel)) {
        const long last = LastInEntry(*group, at);
        const UINT status = NextInEntry(request, *group, at, last, rel);
        if (status != kNoSuchName) return status;
        start = group->nodes[last].next;
      } else {
        const long following = at + 1;
        if (following >= static_cast<long>(group->node_count)) return kNoSuchName;
        const MibNode& node = group->nodes[following];
        start = IsAccessible(node) ? &node : node.next;
      }
    }
  } else {
    return kNoSuchName;  // after the group's subtree
  }

  // Bounded by the node count, so that a broken link can't loop for ever.
  for (UINT steps = 0; start != nullptr && steps <= group->node_count; ++steps, start = start->next) {
    const MibNode& node = *start;
    if (node.kind == kMibNodeTableEntry) {
      const long entry = start - group->nodes;
      const long last = LastInEntry(*group, entry);
      const UINT status = NextInEntry(request, *group, entry, last, rel);
      if (status != kNoSuchName) return status;
      start = &group->nodes[last];  // the scalars inside the entry were asked already
      continue;
    }
    const UINT status = NextScalar(request, node);
    if (status != kNoSuchName) return status;
  }
  return kNoSuchName;
}

UINT ProcessExact(const Request& request, UINT request_type, MibGroupRecord* group, Arcs name) {
  if (!IsPrefix(request.group_oid, name) || group->nodes == nullptr) return kNoSuchName;
  const Arcs rel = name.Tail(request.group_oid.length);
  long at = LastNodeAtOrBefore(*group, rel);
  if (at < 0) return kNoSuchName;
  // A cell of a table whose entry holds a scalar lands on that scalar: the entry answers it.
  if (IsScalar(group->nodes[at]) && Compare(ArcsOf(group->nodes[at].oid), rel) != 0) {
    const long entry = EnclosingEntry(*group, at, rel);
    if (entry >= 0) at = entry;
  }
  const MibNode& node = group->nodes[at];
  const bool is_set = request_type == SNMP_PDU_SET;
  if (IsScalar(node)) {
    if (Compare(ArcsOf(node.oid), rel) != 0 || node.handler == nullptr) return kNoSuchName;
    if (is_set) {
      if (request.sets_enabled == 0 || node.access != kMibAccessWritable) return kNoSuchName;
      const AsnAny* value = &request.varbind->value;
      if constexpr (kTypedScalarSets) {
        if (value->asnType != node.kind) return kBadValue;
        return node.handler(SNMP_PDU_SET, node.item_id, value) != nullptr ? kNoError : kGenErr;
      }
      MibValueRecord* record = node.handler(SNMP_PDU_SET, node.item_id, value);
      if (record == nullptr) return kGenErr;
      FreeValueRecord(record);
      return kNoError;
    }
    MibValueRecord* record = node.handler(SNMP_PDU_GET, node.item_id, nullptr);
    if (record == nullptr) return kNoSuchName;
    MoveValue(record, &request.varbind->value);
    return kNoError;
  }
  if (node.kind != kMibNodeTableEntry) return kNoSuchName;
  const Arcs entry_oid = ArcsOf(node.oid);
  if (!IsPrefix(entry_oid, rel) || rel.length <= entry_oid.length) return kNoSuchName;
  MibTableDescriptor* descriptor = TableOf(node, request.descriptors);
  if (descriptor == nullptr) return kNoSuchName;
  if (is_set &&
      (request.sets_enabled == 0 || node.access != kMibAccessWritable || descriptor->set == nullptr))
    return kNoSuchName;
  EnsureLoaded(descriptor, request.current, request.timeout);
  const UINT column = rel.ids[entry_oid.length];
  MibRowEntry* row = FindRow(descriptor, rel.Tail(entry_oid.length + 1));
  if (row == nullptr) return kNoSuchName;
  if (is_set) return descriptor->set(row, column, request.varbind);
  if (descriptor->get == nullptr) return kNoSuchName;
  SnmpUtilAsnAnyFree(&request.varbind->value);
  return descriptor->get(row, column, request.varbind);
}

UINT InitGroup(void* /*work_area3*/, UINT /*one*/, MibGroupRecord* group, void* /*work_area1*/,
               void* /*work_area2*/) {
  if (group == nullptr) return ERROR_INVALID_PARAMETER;
  group->work_area1 = 1;  // served by this engine
  return 0;
}

UINT ProcessVarBind(SnmpVarBind* varbind, UINT request_type, MibGroupRecord* group,
                    AsnObjectIdentifier* group_oid, UINT /*one*/, void* /*work_area2*/, void* /*work_area1*/,
                    void* /*work_area3*/, UINT sets_enabled, MibTableDescriptor** current_descriptor,
                    MibTableDescriptor* descriptors, UINT timeout_seconds) {
  if (varbind == nullptr || group == nullptr) return kGenErr;
  if (varbind->name.idLength != 0 && varbind->name.ids == nullptr) return kNoSuchName;
  const Request request{varbind,      group_oid != nullptr ? ArcsOf(*group_oid) : ArcsOf(group->oid),
                        sets_enabled, current_descriptor,
                        descriptors,  timeout_seconds};
  const Arcs name = ArcsOf(varbind->name);
  switch (request_type) {
    case SNMP_PDU_GETNEXT:
      return ProcessGetNext(request, group, name);
    case SNMP_PDU_GET:
    case SNMP_PDU_SET:
      return ProcessExact(request, request_type, group, name);
    default:
      return kGenErr;
  }
}

UINT LoadSetLibrary(MibSetLibrary* library) {
  if (library == nullptr) return ERROR_INVALID_PARAMETER;
  if (library->loaded != 0 && library->entry != nullptr) return 0;
  const void* nul = std::memchr(library->file_name, 0, sizeof(library->file_name));
  if (nul == nullptr || library->file_name[0] == 0) return ERROR_INVALID_PARAMETER;
  char folder[MAX_PATH] = {};
  const DWORD expanded = ExpandEnvironmentStringsA(kServiceFolder, folder, sizeof(folder));
  if (expanded == 0 || expanded > sizeof(folder)) return ERROR_INSUFFICIENT_BUFFER;
  const std::string path = std::string(folder) + library->file_name;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return GetLastError() != 0 ? GetLastError() : ERROR_MOD_NOT_FOUND;
  FARPROC entry = GetProcAddress(module, kSetLibraryEntryExport);
  if (entry == nullptr) {
    FreeLibrary(module);
    return ERROR_PROC_NOT_FOUND;
  }
  // The library stays loaded for the life of the process.
  library->entry = winhost::ProcAs<MibSetLibraryEntry>(entry);
  library->loaded = 1;
  return 0;
}

UINT StoreOctetString(const BYTE* source, AsnOctetString* target, UINT length) {
  if (target == nullptr || (length != 0 && source == nullptr)) return ERROR_INVALID_PARAMETER;
  const AsnOctetString view{const_cast<BYTE*>(source), length, FALSE};
  return SnmpUtilOctetsCpy(target, &view) == SNMPAPI_NOERROR ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

UINT ReturnOctetString(SnmpVarBind* varbind, AsnOctetString value) {
  if (varbind == nullptr || (value.length != 0 && value.stream == nullptr)) return ERROR_INVALID_PARAMETER;
  SnmpUtilAsnAnyFree(&varbind->value);
  if (SnmpUtilOctetsCpy(&varbind->value.asnValue.string, &value) != SNMPAPI_NOERROR)
    return ERROR_NOT_ENOUGH_MEMORY;
  varbind->value.asnType = ASN_OCTETSTRING;
  return 0;
}

}  // namespace

// Another engine may carry this code behind an export layer of its own.
#ifndef TORNEL_ENGINE_CORE_ONLY
extern "C" {
extern __attribute__((visibility("default"))) const EngineFunctionTable Function_Table;
const EngineFunctionTable Function_Table = {InitGroup, ProcessVarBind, LoadSetLibrary, StoreOctetString,
                                            ReturnOctetString};
}
#endif  // TORNEL_ENGINE_CORE_ONLY
