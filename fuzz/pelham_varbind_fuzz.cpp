// Fuzzes one variable binding of a manager's request through the engine: any request type, any OID
// (0 to 128 arcs, placed under the storage agent's root, a synthetic group or nowhere) and any value
// type, against the storage agent's description (through its entry points) and against a synthetic
// description with tables. Beyond "no crash" and no leak: the status is 0, 2 or 5; a GETNEXT that
// answers moves the name forward; a GET or SET leaves the name as it was.
//
// Input: byte 0 request, byte 1 target and OID placement, byte 2 value type, then the arcs (one
// byte each; 0xFF takes the next four bytes as one arc), then the value's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/framework/answers.h"
#include "agents/framework/engine.h"
#include "agents/framework/extension_agent.h"
#include "agents/framework/table_rows.h"
#include "platform/loader/loader.h"
#include "platform/snmpapi/snmpapi.h"
#include "tornel_config.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The synthetic group: a scalar, a table with a one-part index, one with a two-part index.
UINT kGroupIds[] = {1, 3, 6, 1, 4, 1, 99, 7};
UINT kArc1[] = {1};
UINT kArc1_1_0[] = {1, 1, 0};
UINT kArc2[] = {2};
UINT kArc2_1[] = {2, 1};
UINT kArc3[] = {3};
UINT kArc3_1[] = {3, 1};

MibValueRecord* Scalar(UINT request_type, UINT, const AsnAny* /*value*/) {
  return request_type == SNMP_PDU_GET ? NewOctetsValue(reinterpret_cast<const BYTE*>("ok"), 2) : nullptr;
}

MibTableDescriptor g_descriptors[3] = {};
MibTableDescriptor* g_current = nullptr;

bool NoRow(const BYTE*, MibRowEntry*) {
  return false;
}
constexpr RowBuilder kRelease{1, NoRow, nullptr};

UINT LoadRows(UINT parts) {
  MibTableDescriptor* d = g_current;
  FreeTableRows(d, kRelease);
  const UINT count = 4;
  auto* rows = static_cast<MibRowEntry*>(SnmpUtilMemAlloc(count * sizeof(MibRowEntry)));
  if (rows == nullptr) return 8;
  const UINT indexes[count] = {3, 1, 2, 1};
  for (UINT i = 0; i < count; ++i) {
    rows[i].row = AllocateRow(4);
    std::memcpy(rows[i].row, &indexes[i], 4);
    if (parts == 1) {
      SetRowIndex(&rows[i], {indexes[i]});
    } else {
      SetRowIndex(&rows[i], {indexes[i], i});
    }
  }
  d->rows = rows;
  d->row_count = count;
  d->load_time = CurrentTime64();
  return 0;
}
UINT Load1() {
  return LoadRows(1);
}
UINT Load2() {
  return LoadRows(2);
}
UINT Get(MibRowEntry* entry, UINT column, SnmpVarBind* varbind) {
  UINT value = 0;
  std::memcpy(&value, entry->row, 4);
  if (column == 1) return AnswerInteger(varbind, static_cast<LONG>(value));
  if (column == 2) return SNMP_ERRORSTATUS_NOSUCHNAME;
  if (column == 3) return AnswerOctets(varbind, static_cast<const BYTE*>(entry->row), 4);
  return SNMP_ERRORSTATUS_NOSUCHNAME;
}
UINT Set(MibRowEntry*, UINT column, SnmpVarBind* varbind) {
  return column == 1 && varbind->value.asnType == ASN_INTEGER ? 0 : SNMP_ERRORSTATUS_NOSUCHNAME;
}

constexpr MibNode Node(UINT length, UINT* arcs, UINT kind, UINT access, MibScalarHandler handler, UINT item,
                       UINT descriptor, const MibNode* next) {
  const bool scalar = kind != kMibNodeInterior && kind != kMibNodeTableEntry;
  return MibNode{{length, arcs}, kind, access, 0, scalar ? 1u : 0u, 0, handler, item, descriptor, next};
}
extern const MibNode kNodes[6];
const MibNode kNodes[6] = {
    Node(1, kArc1, kMibNodeInterior, 0, nullptr, 0, 0, &kNodes[1]),
    Node(3, kArc1_1_0, ASN_OCTETSTRING, kMibAccessWritable, Scalar, 701, 0, &kNodes[3]),
    Node(1, kArc2, kMibNodeInterior, 0, nullptr, 702, 0, &kNodes[3]),
    Node(2, kArc2_1, kMibNodeTableEntry, kMibAccessWritable, nullptr, 703, 1, &kNodes[5]),
    Node(1, kArc3, kMibNodeInterior, 0, nullptr, 704, 0, &kNodes[5]),
    Node(2, kArc3_1, kMibNodeTableEntry, 0, nullptr, 705, 2, nullptr),
};
MibGroupRecord g_group = {kNodes, &kNodes[1], 6, kMibGroupServed, {}, {8, kGroupIds}, 0, {}, {}};

const EngineFunctionTable* g_engine = nullptr;
PFNSNMPEXTENSIONQUERY g_query = nullptr;

void Setup() {
  char root[] = "/tmp/pelham-fuzz-XXXXXX";
  if (::mkdtemp(root) != nullptr) ::setenv("WINHOST_ROOT", root, 1);
  g_descriptors[1] = {0, 1, {2, kArc2_1}, 0, 0, 0, nullptr, Load1, Get, Set, 1, 1, 3, 10};
  g_descriptors[2] = {0, 1, {2, kArc3_1}, 0, 0, 0, nullptr, Load2, Get, nullptr, 2, 1, 3, 10};
  HMODULE engine = LoadLibraryA("pelham.dll");
  Check(engine != nullptr);
  g_engine = reinterpret_cast<const EngineFunctionTable*>(GetProcAddress(engine, "Function_Table"));
  HMODULE agent = LoadLibraryA("drumlin.dll");
  Check(agent != nullptr && g_engine != nullptr);
  auto init = winhost::ProcAs<PFNSNMPEXTENSIONINIT>(GetProcAddress(agent, "SnmpExtensionInit"));
  g_query = winhost::ProcAs<PFNSNMPEXTENSIONQUERY>(GetProcAddress(agent, "SnmpExtensionQuery"));
  HANDLE event = nullptr;
  AsnObjectIdentifier region{};
  Check(init != nullptr && g_query != nullptr && init(0, &event, &region));
  SnmpUtilOidFree(&region);
}

}  // namespace

// The varbind records use 4-byte packing, so an identifier's ids pointer sits at offset 4 of its
// record (a table's row index, a varbind's name): the leak checker must look for pointers at every
// 4-byte offset to see the blocks that the tables still hold.
extern "C" const char* __lsan_default_options() {
  return "use_unaligned=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr BYTE kRequests[] = {SNMP_PDU_GET, SNMP_PDU_GETNEXT, SNMP_PDU_SET};
  const BYTE request = data[0] < 0xF0 ? kRequests[data[0] % 3] : data[0];
  const bool synthetic = (data[1] & 1) != 0;
  const int placement = (data[1] >> 1) % 3;  // 0 as given, 1 under the agent's root, 2 under the group
  const BYTE value_type = data[2];
  std::size_t at = 3;

  std::vector<UINT> arcs;
  if (placement == 1) arcs = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  if (placement == 2) arcs.assign(kGroupIds, kGroupIds + 8);
  while (at < size && arcs.size() < 128 && data[at] != 0xFE) {
    if (data[at] == 0xFF && at + 5 <= size) {
      UINT arc = 0;
      std::memcpy(&arc, data + at + 1, 4);
      arcs.push_back(arc);
      at += 5;
    } else {
      arcs.push_back(data[at++]);
    }
  }
  if (at < size) ++at;  // the 0xFE separator
  const BYTE* value = data + at;
  const UINT value_length = static_cast<UINT>(size - at);

  SnmpVarBind bind{};
  AsnObjectIdentifier view{static_cast<UINT>(arcs.size()), arcs.data()};
  Check(SnmpUtilOidCpy(&bind.name, &view) == SNMPAPI_NOERROR);
  bind.value.asnType = value_type;
  if (value_type == ASN_OCTETSTRING || value_type == ASN_IPADDRESS || value_type == ASN_OPAQUE) {
    const AsnOctetString source{const_cast<BYTE*>(value), value_length, FALSE};
    SnmpUtilOctetsCpy(&bind.value.asnValue.string, &source);
  } else if (value_type == ASN_OBJECTIDENTIFIER) {
    bind.value.asnType = ASN_NULL;
  } else if (value_length >= 4) {
    std::memcpy(&bind.value.asnValue.number, value, 4);
  }
  const std::vector<UINT> before = arcs;

  UINT status = 0;
  if (synthetic) {
    status = g_engine->ProcessVarBind(&bind, request, &g_group, &g_group.oid, 1, g_group.work_area2,
                                      &g_group.work_area1, g_group.work_area3, data[1] >> 7, &g_current,
                                      g_descriptors, 120);
  } else {
    SnmpVarBindList list{&bind, 1};
    AsnInteger32 error_status = -1;
    AsnInteger32 error_index = -1;
    Check(g_query(request, &list, &error_status, &error_index) == TRUE);
    status = static_cast<UINT>(error_status);
    Check(status == 0 ? error_index == 0 : error_index == 1);
  }
  Check(status == 0 || status == 2 || status == 5);
  const std::vector<UINT> after(bind.name.ids, bind.name.ids + bind.name.idLength);
  if (request == SNMP_PDU_GETNEXT && status == 0) {
    Check(after != before);
    AsnObjectIdentifier a{static_cast<UINT>(before.size()), const_cast<UINT*>(before.data())};
    // The agent's roll-over adds one to the last arc, which wraps at 2^32 - 1: only the engine's own
    // answers must move forward.
    if (synthetic) Check(SnmpUtilOidCmp(&a, &bind.name) < 0);
  }
  if (request != SNMP_PDU_GETNEXT) Check(after == before);
  SnmpUtilVarBindFree(&bind);
  return 0;
}
