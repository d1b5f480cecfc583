/*
 * Loads an agent library, finds its SnmpExtension entries and translates between the service's
 * VarBind, Value and Oid types and the C records these entries take. Load comes first, then Init,
 * which collects the regions and the trap event; Query and NextTrap follow as often as needed, and
 * Unload ends it. Init, Query and NextTrap call through entries_ without a check, so they need a
 * loaded library. Blocks that change hands come from SnmpUtilMemAlloc, so that either side can
 * free them; results are copied out before the agent's blocks are freed.
 */
#include "outside/snmpsvc/extension_agent.h"

#include "platform/base/text.h"
#include "platform/loader/loader.h"
#include "platform/snmpapi/snmpapi.h"

namespace snmpsvc {

namespace {

using InitFunction = BOOL (*)(DWORD uptime_reference, HANDLE* trap_event, AsnObjectIdentifier* first_region);
using InitExFunction = BOOL (*)(AsnObjectIdentifier* next_region);
using QueryFunction = BOOL (*)(BYTE request_type, SnmpVarBindList* list, AsnInteger32* error_status,
                               AsnInteger32* error_index);
using TrapFunction = BOOL (*)(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                              AsnInteger32* specific_trap, AsnTimeticks* time_stamp, SnmpVarBindList* list);

const Oid kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const Oid kSnmpTraps = {1, 3, 6, 1, 6, 3, 1, 1, 5};  // the generic traps' notification names, .1 to .6

// The arcs of an agent's name; false when it has none, too many, or no ids for its length.
bool TakeOid(const AsnObjectIdentifier& name, Oid* arcs) {
  arcs->clear();
  // 128 arcs are still taken, 129 are not. `arcs` is already cleared here, so a refused name
  // leaves it empty.
  if (name.idLength == 0 || name.idLength > kMaxArcs || name.ids == nullptr) return false;
  arcs->assign(name.ids, name.ids + name.idLength);
  return true;
}

// A copy of `arcs` in the one allocator; false when it fails.
bool MakeOid(const Oid& arcs, AsnObjectIdentifier* name) {
  // Emptied first, and filled only once the block exists, so a failed allocation leaves a name
  // with nothing to free.
  name->idLength = 0;
  name->ids = nullptr;
  if (arcs.empty()) return true;
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(arcs.size() * sizeof(UINT))));
  if (ids == nullptr) return false;
  for (std::size_t i = 0; i < arcs.size(); ++i)
    ids[i] = arcs[i];
  name->ids = ids;
  name->idLength = static_cast<UINT>(arcs.size());
  return true;
}

// Copies an agent's string. Length 0 is a valid empty string whatever the pointer holds; otherwise
// a null pointer or more than 65535 bytes is refused before anything is read.
bool TakeBytes(const AsnOctetString& string, std::string* bytes) {
  if (string.length == 0) {
    bytes->clear();
    return true;
  }
  if (string.stream == nullptr || string.length > kMaxValueBytes) return false;
  bytes->assign(reinterpret_cast<const char*>(string.stream), string.length);
  return true;
}

// The agent's value as the serving loop keeps it; a value that can't be read becomes NULL (which ends a
// GETNEXT and answers a GET with noSuchObject).
Value TakeValue(const AsnAny& any) {
  Value value;
  value.type = any.asnType;
  bool ok = true;
  switch (any.asnType) {
    case ASN_INTEGER:
      // Kept as the 32-bit pattern, not sign-extended: -1 becomes 4294967295, and a cast back to a
      // signed 32-bit number gives -1 again.
      value.number = static_cast<std::uint32_t>(any.asnValue.number);
      break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
      value.number = any.asnValue.unsigned32;
      break;
    case ASN_COUNTER64:
      // Widened before the shift, since shifting a 32-bit number by 32 is undefined. High 1 and
      // low 2 give 4294967298.
      value.number = (static_cast<std::uint64_t>(any.asnValue.counter64.highPart) << 32) |
                     any.asnValue.counter64.lowPart;
      break;
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      ok = TakeBytes(any.asnValue.string, &value.bytes);
      break;
    case ASN_OBJECTIDENTIFIER:
      ok = TakeOid(any.asnValue.object, &value.oid);
      break;
    // The exceptions and NULL carry no data: the type alone is the answer, and it is kept.
    case SNMP_EXCEPTION_NOSUCHOBJECT:
    case SNMP_EXCEPTION_NOSUCHINSTANCE:
    case SNMP_EXCEPTION_ENDOFMIBVIEW:
    case ASN_NULL:
      break;
    default:
      ok = false;
      break;
  }
  // Resets the type along with the data; otherwise a refused string would pass for a valid empty
  // one.
  if (!ok) value = Value{};
  return value;
}

// A manager's value for the agent, its strings and names in the one allocator (strings dynamic).
bool MakeValue(const Value& value, AsnAny* any) {
  *any = AsnAny{};
  any->asnType = value.type;
  switch (value.type) {
    case tag::kInteger:
      // Only the low 32 bits count, so -1 arrives correctly both as 4294967295 and sign-extended
      // to 64 bits.
      any->asnValue.number = static_cast<AsnInteger32>(static_cast<std::uint32_t>(value.number));
      return true;
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kUnsigned32:
      any->asnValue.unsigned32 = static_cast<AsnUnsigned32>(value.number);
      return true;
    case tag::kCounter64:
      any->asnValue.counter64.lowPart = static_cast<DWORD>(value.number);
      any->asnValue.counter64.highPart = static_cast<DWORD>(value.number >> 32);
      return true;
    case tag::kOctetString:
    case tag::kBits:
    case tag::kIpAddress:
    case tag::kOpaque: {
      auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(value.bytes.size())));
      if (stream == nullptr) return false;
      std::copy(value.bytes.begin(), value.bytes.end(), stream);
      any->asnValue.string.stream = stream;
      any->asnValue.string.length = static_cast<UINT>(value.bytes.size());
      // Tells the SnmpUtil free functions that the stream is an allocated block they must release.
      any->asnValue.string.dynamic = TRUE;
      return true;
    }
    case tag::kObjectIdentifier:
      return MakeOid(value.oid, &any->asnValue.object);
    default:
      // A type without a case here goes to the agent as NULL and counts as success.
      any->asnType = ASN_NULL;
      return true;
  }
}

// A varbind list in the one allocator, freed with the object (SnmpUtilVarBindListFree: whatever the
// agent left in it, too).
class VarBindList {
 public:
  VarBindList() = default;
  ~VarBindList() { SnmpUtilVarBindListFree(&list_); }
  // Not copyable: two objects holding the same pointers would free them twice.
  VarBindList(const VarBindList&) = delete;
  VarBindList& operator=(const VarBindList&) = delete;

  // Builds the list from `varbinds`; meant for one call per object, as it overwrites the list
  // pointer. An empty input leaves the list null and succeeds. False means an allocation failed,
  // and the list must then not go to the agent.
  bool Fill(const std::vector<VarBind>& varbinds, bool with_values) {
    if (varbinds.empty()) return true;
    list_.list =
        static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(varbinds.size() * sizeof(SnmpVarBind))));
    if (list_.list == nullptr) return false;
    list_.len = static_cast<UINT>(varbinds.size());
    for (std::size_t i = 0; i < varbinds.size(); ++i) {
      // GET and GETNEXT send this NULL as it stands; with_values replaces it for a SET.
      list_.list[i].value.asnType = ASN_NULL;
      if (!MakeOid(varbinds[i].name, &list_.list[i].name)) return false;
      if (with_values && !MakeValue(varbinds[i].value, &list_.list[i].value)) return false;
    }
    return true;
  }
  SnmpVarBindList* get() { return &list_; }

 private:
  SnmpVarBindList list_{nullptr, 0};
};

BYTE PduType(RequestKind kind) {
  switch (kind) {
    case RequestKind::kGet:
      return SNMP_PDU_GET;
    case RequestKind::kGetNext:
      return SNMP_PDU_GETNEXT;
    case RequestKind::kSet:
      return SNMP_PDU_SET;
  }
  // Reached only by a number outside the three enumerators, which is treated as a GET.
  return SNMP_PDU_GET;
}

}  // namespace

// Defined here and held by a shared_ptr, which stores its deleter when it is made. The header can
// therefore default the destructor while this type is still incomplete there; a unique_ptr could
// not.
struct ExtensionAgent::Entries {
  InitFunction init = nullptr;
  InitExFunction init_ex = nullptr;
  QueryFunction query = nullptr;
  TrapFunction trap = nullptr;
};

std::unique_ptr<ExtensionAgent> ExtensionAgent::Load(const std::string& path, std::string* problem) {
  const std::u16string wide = winhost::Utf8ToWide(path);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) {
    *problem = "the library does not load (" + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto entries = std::make_shared<Entries>();
  entries->init = winhost::ProcAs<InitFunction>(GetProcAddress(module, "SnmpExtensionInit"));
  entries->init_ex = winhost::ProcAs<InitExFunction>(GetProcAddress(module, "SnmpExtensionInitEx"));
  entries->query = winhost::ProcAs<QueryFunction>(GetProcAddress(module, "SnmpExtensionQuery"));
  entries->trap = winhost::ProcAs<TrapFunction>(GetProcAddress(module, "SnmpExtensionTrap"));
  // Names the first absent entry in the order Init, Query, Trap. SnmpExtensionInitEx is left out
  // because it is optional: Init checks it for null.
  const char* missing = entries->init == nullptr    ? "SnmpExtensionInit"
                        : entries->query == nullptr ? "SnmpExtensionQuery"
                        : entries->trap == nullptr  ? "SnmpExtensionTrap"
                                                    : nullptr;
  if (missing != nullptr) {
    *problem = std::string("the library lacks ") + missing;
    // No agent object owns the module yet, so it has to be released here.
    FreeLibrary(module);
    return nullptr;
  }
  // Plain new, because make_unique can't reach the private constructor.
  std::unique_ptr<ExtensionAgent> agent(new ExtensionAgent());
  agent->path_ = path;
  agent->module_ = module;
  agent->entries_ = std::move(entries);
  return agent;
}

// Drops the entries before the library, as their addresses mean nothing once it is gone. The null
// module makes a second call do nothing.
void ExtensionAgent::Unload() {
  if (module_ == nullptr) return;
  entries_.reset();
  FreeLibrary(module_);
  module_ = nullptr;
}

// Appends to regions_ without clearing it, so it is meant to run once per agent.
bool ExtensionAgent::Init(DWORD uptime_reference, std::string* problem) {
  // Starts empty, so an agent that reports success but sets no region is caught by TakeOid below.
  AsnObjectIdentifier region{0, nullptr};
  HANDLE trap_event = nullptr;
  if (!entries_->init(uptime_reference, &trap_event, &region)) {
    *problem = "SnmpExtensionInit failed";
    return false;
  }
  trap_event_ = trap_event;
  // The region names come in the one allocator and are the receiver's to free (as every block the
  // agent hands over, except a trap's enterprise name).
  Oid arcs;
  // The copy must come before the free, which takes the arcs away.
  const bool valid = TakeOid(region, &arcs);
  SnmpUtilOidFree(&region);
  if (!valid) {
    *problem = "SnmpExtensionInit gave no valid region";
    return false;
  }
  regions_.push_back(std::move(arcs));
  if (entries_->init_ex == nullptr) return true;
  // Each call names one more region; an agent that never says FALSE is cut off after as many calls as
  // a name has arcs to spare.
  for (std::size_t calls = 0; calls < 4096; ++calls) {
    AsnObjectIdentifier next{0, nullptr};
    // FALSE means there are no more regions; whatever `next` holds then is not read.
    if (!entries_->init_ex(&next)) break;
    const bool next_valid = TakeOid(next, &arcs);
    SnmpUtilOidFree(&next);
    if (next_valid) {
      // `arcs` is moved from here and used again in the next round, which works because TakeOid
      // clears it first.
      regions_.push_back(std::move(arcs));
    } else {
      // An invalid name is noted and the loop goes on, so later regions are still collected.
      skipped_regions_.push_back("SnmpExtensionInitEx gave an invalid region");
    }
  }
  return true;
}

AgentAnswer ExtensionAgent::Query(RequestKind kind, std::vector<VarBind>& list) {
  VarBindList varbinds;
  // Only a SET passes the values on; for the other kinds the agent sees NULLs.
  if (!varbinds.Fill(list, kind == RequestKind::kSet)) return AgentAnswer{kGenErr, 0};
  AsnInteger32 error_status = 0;
  AsnInteger32 error_index = 0;
  entries_->query(PduType(kind), varbinds.get(), &error_status, &error_index);
  const SnmpVarBindList* answered = varbinds.get();
  // Answers are matched to questions by position, so the count must be unchanged: three varbinds
  // asked and two returned give genErr, unless the agent set an error of its own, which is kept.
  if (answered->len != list.size() || (answered->len > 0 && answered->list == nullptr)) {
    list.clear();  // the agent changed the list: none of it is taken
    return AgentAnswer{error_status == 0 ? kGenErr : error_status, 0};
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const SnmpVarBind& varbind = answered->list[i];
    if (!TakeOid(varbind.name, &list[i].name)) list[i].name.clear();
    // A deep copy, as the agent's list is freed when `varbinds` goes out of scope at the return.
    list[i].value = TakeValue(varbind.value);
  }
  return AgentAnswer{error_status, error_index};
}

bool ExtensionAgent::NextTrap(std::vector<VarBind>* notification, bool* usable, std::string* problem) {
  AsnObjectIdentifier enterprise{0, nullptr};
  AsnInteger32 generic_trap = 0;
  AsnInteger32 specific_trap = 0;
  AsnTimeticks time_stamp = 0;
  SnmpVarBindList list{nullptr, 0};
  // On FALSE none of the three outputs has been touched.
  if (!entries_->trap(&enterprise, &generic_trap, &specific_trap, &time_stamp, &list)) return false;
  notification->clear();
  *usable = true;
  Oid trap_oid;
  if (generic_trap == SNMP_GENERICTRAP_ENTERSPECIFIC) {
    // Two arcs are added below, so the enterprise name may have at most 126. Enterprise
    // 1.3.6.1.4.1.99 with specific trap 7 becomes 1.3.6.1.4.1.99.0.7.
    if (!TakeOid(enterprise, &trap_oid) || trap_oid.size() + 2 > kMaxArcs) {
      *usable = false;
      *problem = "a trap with an invalid enterprise name";
    }
    trap_oid.push_back(0);
    trap_oid.push_back(static_cast<std::uint32_t>(specific_trap));
  } else if (generic_trap >= SNMP_GENERICTRAP_COLDSTART && generic_trap < SNMP_GENERICTRAP_ENTERSPECIFIC) {
    trap_oid = kSnmpTraps;
    // Generic numbers count from 0 and the notification names from 1: coldStart, 0, becomes
    // 1.3.6.1.6.3.1.1.5.1, and 5 becomes .6.
    trap_oid.push_back(static_cast<std::uint32_t>(generic_trap) + 1);
  } else {
    *usable = false;
    *problem = "a trap with generic number " + std::to_string(generic_trap);
  }
  if (*usable) {
    // An SNMPv2 notification must begin with these two, in this order. The time is the one the
    // agent gave, not the time of this call.
    notification->push_back(VarBind{kSysUpTime, Value{tag::kTimeTicks, time_stamp, {}, {}}});
    notification->push_back(VarBind{kSnmpTrapOid, Value{tag::kObjectIdentifier, 0, {}, trap_oid}});
    if (list.len > 0 && list.list != nullptr) {
      for (UINT i = 0; i < list.len; ++i) {
        VarBind varbind;
        // A varbind with an invalid name is dropped and the rest still go; an unreadable value
        // stays, as NULL.
        if (!TakeOid(list.list[i].name, &varbind.name)) continue;
        varbind.value = TakeValue(list.list[i].value);
        notification->push_back(std::move(varbind));
      }
    }
  }
  // The varbinds are the service's to free; the enterprise name stays the agent's.
  SnmpUtilVarBindListFree(&list);
  // True for an unusable trap as well: it has been taken from the agent, and false would tell the
  // caller that no more are waiting.
  return true;
}

}  // namespace snmpsvc
