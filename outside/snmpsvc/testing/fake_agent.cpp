// A scripted extension agent for the SNMP service's tests, built as several libraries
// (FAKE_AGENT_NAME "a", "b", ...; FAKE_AGENT_WITHOUT_TRAP leaves out SnmpExtensionTrap) that each
// read $WINHOST_ROOT/fake_agent_<name>.json when SnmpExtensionInit is called:
//
//   {"init": true,                                  SnmpExtensionInit's result
//    "regions": [".1.3.6.1.4.1.99991", ...],        the first from Init, the others from InitEx
//    "objects": {".1.3.6.1.4.1.99991.1.0": ["integer", 5], ...},
//                                                   the agent's objects: integer, string, oid,
//                                                   counter, gauge, ticks, ip ("1.2.3.4"), counter64,
//                                                   null (a NULL value)
//    "errors": {".1.3.6.1.4.1.99991.2.0": 5},       GET/GETNEXT of this name: this error status
//    "set": [status, index],                        what every SET answers (default [0, 0])
//    "set_errors": {".1.3...": status},             a SET of this name fails with this status at its
//                                                   index
//    "past_end": "null" | "error" | "next",         GETNEXT after the last object: a NULL value
//                                                   (default), noSuchName, or the name moved to the
//                                                   region's next sibling as some agents do
//    "traps": [{"enterprise": ".1.3...", "generic": 6, "specific": 7,
//               "varbinds": {".1.3...": ["integer", 1]}}]}
//                                                   handed out one per SnmpExtensionTrap call (the event
//                                                   is set at Init)
//
// Every call is logged to $WINHOST_ROOT/fake_agent_<name>.log, one line each, with the calling thread:
//   init <tid> | initex <tid> | query <tid> <type> <name>,<name>... -> <status> <index>
//   | trap <tid> <count left>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/snmpapi/snmpapi.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

// Answers the extension agent's entry points from a JSON script kept in g_script.
// SnmpExtensionInit has to come first: it reads the script, creates the trap event and hands out
// the first region. SnmpExtensionInitEx and SnmpExtensionTrap then step through the rest with
// g_next_region and g_next_trap, while SnmpExtensionQuery looks names up in the script's objects
// and lets a SET change them. These globals have no lock.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Arcs = std::vector<UINT>;

// The script in memory. The maps are keyed by numeric arcs, and vectors compare element by
// element, which is the order SNMP walks in: {1,3,2} comes before {1,3,10}, while as text the two
// would sort the other way round. GETNEXT relies on this.
struct Script {
  bool init = true;
  std::vector<Arcs> regions;
  std::map<Arcs, nlohmann::json> objects;
  std::map<Arcs, int> errors;
  std::map<Arcs, int> set_errors;
  int set_status = 0;
  int set_index = 0;
  std::string past_end = "null";
  nlohmann::json traps = nlohmann::json::array();
};

Script g_script;
// Starts at 1, because region 0 is handed out by SnmpExtensionInit.
std::size_t g_next_region = 1;
// Only SnmpExtensionTrap uses it, and a build with FAKE_AGENT_WITHOUT_TRAP leaves that function
// out.
[[maybe_unused]] std::size_t g_next_trap = 0;
HANDLE g_trap_event = nullptr;
// The enterprise names of the traps: the agent's own memory, which the service must never free.
std::vector<Arcs> g_enterprises;

// Falls back to the current folder when the variable is not set.
std::string Root() {
  const char* root = std::getenv("WINHOST_ROOT");
  return root != nullptr ? root : ".";
}

// FAKE_AGENT_NAME is a string literal joined to its neighbour at compile time: with the name "a",
// the suffix ".log" gives fake_agent_a.log under the root.
std::string FilePath(const char* suffix) {
  return Root() + "/fake_agent_" FAKE_AGENT_NAME + std::string(suffix);
}

// Opens and closes the file for each line, so a line has left the stream's buffer when the call
// returns and a test can read the log while the agent is still loaded.
void Log(const std::string& line) {
  std::ofstream(FilePath(".log"), std::ios::app) << line << '\n';
}

// Turns ".1.3.6" or "1.3.6" into {1,3,6}; empty text gives no arcs. An arc that is empty or does
// not start as a number makes stoul throw.
Arcs Parse(const std::string& text) {
  Arcs arcs;
  std::size_t position = text[0] == '.' ? 1 : 0;
  while (position < text.size()) {
    std::size_t end = text.find('.', position);
    if (end == std::string::npos) end = text.size();
    arcs.push_back(static_cast<UINT>(std::stoul(text.substr(position, end - position))));
    position = end + 1;
  }
  return arcs;
}

// The reverse of Parse, with the leading dot: {1,3,6} becomes ".1.3.6".
std::string Text(const UINT* ids, UINT length) {
  std::string text;
  for (UINT i = 0; i < length; ++i) {
    text += '.';
    text += std::to_string(ids[i]);
  }
  return text;
}

// Overwrites `oid` without freeing what it held, so a caller that replaces a name frees the old
// one first, as GETNEXT does. The arcs are allocated with SnmpUtilMemAlloc, so the receiver can
// release them with the matching SnmpUtil calls.
void CopyOid(const Arcs& arcs, AsnObjectIdentifier* oid) {
  oid->ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(arcs.size() * sizeof(UINT))));
  oid->idLength = static_cast<UINT>(arcs.size());
  for (std::size_t i = 0; i < arcs.size(); ++i)
    oid->ids[i] = arcs[i];
}

void SetString(const std::string& bytes, AsnAny* value, BYTE type) {
  value->asnType = type;
  value->asnValue.string.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(bytes.size())));
  std::copy(bytes.begin(), bytes.end(), value->asnValue.string.stream);
  value->asnValue.string.length = static_cast<UINT>(bytes.size());
  // Marks the stream as allocated memory, which SnmpUtilAsnAnyFree then releases with the value.
  value->asnValue.string.dynamic = TRUE;
}

// Fills `value` (freed first) from a script value ["type", value].
void MakeValue(const nlohmann::json& script, AsnAny* value) {
  SnmpUtilAsnAnyFree(value);
  const std::string type = script[0];
  if (type == "integer") {
    value->asnType = ASN_INTEGER;
    value->asnValue.number = script[1].get<LONG>();
  } else if (type == "string") {
    SetString(script[1].get<std::string>(), value, ASN_OCTETSTRING);
  } else if (type == "ip") {
    const Arcs parts = Parse(script[1].get<std::string>());
    std::string bytes;
    for (UINT part : parts)
      bytes.push_back(static_cast<char>(part));
    SetString(bytes, value, ASN_IPADDRESS);
  } else if (type == "oid") {
    value->asnType = ASN_OBJECTIDENTIFIER;
    CopyOid(Parse(script[1].get<std::string>()), &value->asnValue.object);
  } else if (type == "counter" || type == "gauge" || type == "ticks") {
    // The three types differ only in their tag; the number goes into the same unsigned32 member.
    value->asnType = type == "counter" ? ASN_COUNTER32 : type == "gauge" ? ASN_GAUGE32 : ASN_TIMETICKS;
    value->asnValue.unsigned32 = script[1].get<ULONG>();
  } else if (type == "counter64") {
    const auto number = script[1].get<std::uint64_t>();
    value->asnType = ASN_COUNTER64;
    // The cast keeps the lower 32 bits and the shift brings down the upper ones: 4294967298 gives
    // lowPart 2 and highPart 1.
    value->asnValue.counter64.lowPart = static_cast<DWORD>(number);
    value->asnValue.counter64.highPart = static_cast<DWORD>(number >> 32);
  } else {
    // Reached by "null" and by any type name not listed above.
    value->asnType = ASN_NULL;
  }
}

// Turns a value that arrived in a SET into the form MakeValue reads. Integers, octet strings and
// gauges keep their value; other types are stored as null, so a later GET of that name answers
// ASN_NULL.
nlohmann::json ScriptValue(const AsnAny& value) {
  switch (value.asnType) {
    case ASN_INTEGER:
      return {"integer", value.asnValue.number};
    case ASN_OCTETSTRING:
      return {"string", std::string(reinterpret_cast<const char*>(value.asnValue.string.stream),
                                    value.asnValue.string.length)};
    case ASN_GAUGE32:
      return {"gauge", value.asnValue.unsigned32};
    default:
      return {"null", 0};
  }
}

void ReadScript() {
  // Starts from the defaults, so nothing of an earlier script remains. Without a script file there
  // are no regions, and SnmpExtensionInit then returns FALSE.
  g_script = Script{};
  std::ifstream in(FilePath(".json"));
  if (!in) return;
  const nlohmann::json script = nlohmann::json::parse(in);
  g_script.init = script.value("init", true);
  const nlohmann::json regions = script.value("regions", nlohmann::json::array());
  for (const auto& region : regions)
    g_script.regions.push_back(Parse(region));
  // Kept in a local, because items() only refers to the object it is called on, and a temporary
  // could be gone before the loop runs.
  const nlohmann::json objects = script.value("objects", nlohmann::json::object());
  for (const auto& [name, value] : objects.items())
    g_script.objects[Parse(name)] = value;
  const nlohmann::json errors = script.value("errors", nlohmann::json::object());
  for (const auto& [name, status] : errors.items())
    g_script.errors[Parse(name)] = status;
  const nlohmann::json set_errors = script.value("set_errors", nlohmann::json::object());
  for (const auto& [name, status] : set_errors.items())
    g_script.set_errors[Parse(name)] = status;
  if (script.contains("set")) {
    g_script.set_status = script["set"][0];
    g_script.set_index = script["set"][1];
  }
  g_script.past_end = script.value("past_end", "null");
  g_script.traps = script.value("traps", nlohmann::json::array());
}

std::string Tid() {
  return std::to_string(GetCurrentThreadId());
}

}  // namespace

FAKE_EXPORT BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                                   AsnObjectIdentifier* first_region) {
  // Read before anything else, since the result, the regions and the traps all come from the
  // script.
  ReadScript();
  Log("init " + Tid() + " " + std::to_string(uptime_reference));
  // The call is already logged here, so a refused init still shows in the log; no event has been
  // created yet.
  if (!g_script.init || g_script.regions.empty()) return FALSE;
  // An auto-reset event, which starts out signalled when the script has traps: one wait on it
  // consumes the signal.
  g_trap_event = CreateEventW(nullptr, FALSE, g_script.traps.empty() ? FALSE : TRUE, nullptr);
  *trap_event = g_trap_event;
  // Filled in the order of the traps, because SnmpExtensionTrap uses one index for both lists.
  for (const auto& trap : g_script.traps)
    g_enterprises.push_back(Parse(trap["enterprise"]));
  CopyOid(g_script.regions[0], first_region);
  g_next_region = 1;
  return TRUE;
}

FAKE_EXPORT BOOL SnmpExtensionInitEx(AsnObjectIdentifier* next_region) {
  Log("initex " + Tid());
  // With three regions, Init hands out the first, two calls here the others, and the third call
  // returns FALSE to say there are no more.
  if (g_next_region >= g_script.regions.size()) return FALSE;
  CopyOid(g_script.regions[g_next_region++], next_region);
  return TRUE;
}

FAKE_EXPORT BOOL SnmpExtensionQuery(BYTE type, SnmpVarBindList* list, AsnInteger32* error_status,
                                    AsnInteger32* error_index) {
  *error_status = 0;
  *error_index = 0;
  // Collected before the varbinds are handled, because GETNEXT replaces the names and the log
  // shows the ones that were asked for.
  std::string names;
  for (UINT i = 0; i < list->len; ++i) {
    if (i > 0) names += ',';
    names += Text(list->list[i].name.ids, list->list[i].name.idLength);
  }
  // Stops at the first error. Varbinds before it keep what was done to them, those after it stay
  // untouched, and the error index counts from 1.
  for (UINT i = 0; i < list->len && *error_status == 0; ++i) {
    SnmpVarBind& varbind = list->list[i];
    // A copy, since the varbind's own arcs may be freed and replaced below.
    const Arcs name(varbind.name.ids, varbind.name.ids + varbind.name.idLength);
    const auto error = g_script.errors.find(name);
    // Checked before the objects, so a scripted error needs no object of that name. For GETNEXT it
    // is the name asked for that counts, not the one that would be found.
    if (type != SNMP_PDU_SET && error != g_script.errors.end()) {
      *error_status = error->second;
      *error_index = static_cast<AsnInteger32>(i + 1);
      break;
    }
    if (type == SNMP_PDU_GET) {
      const auto object = g_script.objects.find(name);
      if (object == g_script.objects.end()) {
        *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
        *error_index = static_cast<AsnInteger32>(i + 1);
      } else {
        MakeValue(object->second, &varbind.value);
      }
    } else if (type == SNMP_PDU_GETNEXT) {
      // Finds the first object strictly after the name. With objects ending in 1.0 and 2.0, asking
      // for the region itself finds 1.0, asking for 1.0 finds 2.0, and asking for 2.0 runs past
      // the end. The search covers all objects of the agent, whatever their region.
      const auto object = g_script.objects.upper_bound(name);
      if (object != g_script.objects.end()) {
        SnmpUtilOidFree(&varbind.name);
        CopyOid(object->first, &varbind.name);
        MakeValue(object->second, &varbind.value);
      } else if (g_script.past_end == "error") {
        *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
        *error_index = static_cast<AsnInteger32>(i + 1);
      } else if (g_script.past_end == "next") {
        // As an agent that rolls over does: the last region's next sibling.
        Arcs next = g_script.regions.back();
        // Raises the last arc by one: .1.3.6.1.4.1.99991 becomes .1.3.6.1.4.1.99992, a name
        // outside the region.
        ++next.back();
        SnmpUtilOidFree(&varbind.name);
        CopyOid(next, &varbind.name);
        SnmpUtilAsnAnyFree(&varbind.value);
        varbind.value.asnType = ASN_NULL;
      } else {
        // The name stays as it was asked; only the value turns to null.
        SnmpUtilAsnAnyFree(&varbind.value);
        varbind.value.asnType = ASN_NULL;
      }
    } else if (type == SNMP_PDU_SET) {
      // Refuses the SET at its first varbind, with the index taken from the script as it stands,
      // so nothing is stored.
      if (g_script.set_status != 0) {
        *error_status = g_script.set_status;
        *error_index = g_script.set_index;
        break;
      }
      const auto set_error = g_script.set_errors.find(name);
      if (set_error != g_script.set_errors.end()) {
        *error_status = set_error->second;
        *error_index = static_cast<AsnInteger32>(i + 1);
        break;
      }
      // Creates the object or replaces it, so later GET and GETNEXT calls find the new value.
      g_script.objects[name] = ScriptValue(varbind.value);
    }
  }
  char type_text[8];
  // Two hex digits, so a GET is logged as A0.
  std::snprintf(type_text, sizeof type_text, "%02X", type);
  Log("query " + Tid() + " " + type_text + " " + names + " -> " + std::to_string(*error_status) + " " +
      std::to_string(*error_index));
  // TRUE even when a varbind failed: the failure travels in the error status and index.
  return TRUE;
}

#ifndef FAKE_AGENT_WITHOUT_TRAP
FAKE_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap,
                                   AsnInteger32* specific_trap, AsnTimeticks* time_stamp,
                                   SnmpVarBindList* list) {
  // Logs the count before one is taken: with two traps, successive calls log 2, 1 and 0, and the
  // last of them returns FALSE.
  Log("trap " + Tid() + " " + std::to_string(g_script.traps.size() - g_next_trap));
  if (g_next_trap >= g_script.traps.size()) return FALSE;
  const nlohmann::json& trap = g_script.traps[g_next_trap];
  Arcs& enterprise_arcs = g_enterprises[g_next_trap];
  ++g_next_trap;
  // Points into g_enterprises rather than at a copy, so that list must stay unchanged while the
  // caller uses the name. The varbinds below are allocated instead.
  enterprise->ids = enterprise_arcs.data();
  enterprise->idLength = static_cast<UINT>(enterprise_arcs.size());
  *generic_trap = trap.value("generic", 6);
  *specific_trap = trap.value("specific", 0);
  *time_stamp = trap.value("time", 4242u);
  const nlohmann::json varbinds = trap.value("varbinds", nlohmann::json::object());
  list->len = static_cast<UINT>(varbinds.size());
  list->list =
      static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(varbinds.size() * sizeof(SnmpVarBind))));
  UINT i = 0;
  // Goes through the names in text order, the library's default for object keys, so ".1.3.10"
  // comes before ".1.3.2" whatever the order in the script.
  for (const auto& [name, value] : varbinds.items()) {
    CopyOid(Parse(name), &list->list[i].name);
    MakeValue(value, &list->list[i].value);
    ++i;
  }
  return TRUE;
}
#endif
