// SubAgent on net-snmp's agent library. This is the only file of the service that includes net-snmp:
// its macros (ASN_INTEGER, ...) clash with the platform's SNMP records.
// The configuration header comes first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
// clang-format on
#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "outside/snmpsvc/subagent.h"

namespace snmpsvc {

namespace {

std::atomic<bool> g_connected{false};
std::atomic<bool> g_started{false};

int OnSessionStart(int, int, void*, void*) {
  g_connected = true;
  return SNMPERR_SUCCESS;
}

int OnSessionStop(int, int, void*, void*) {
  g_connected = false;
  return SNMPERR_SUCCESS;
}

Oid NameOf(const netsnmp_variable_list* variable) {
  return Oid(variable->name, variable->name + variable->name_length);
}

std::vector<oid> ToNetSnmp(const Oid& arcs) {
  return std::vector<oid>(arcs.begin(), arcs.end());
}

// The value of a SET varbind as the manager sent it.
Value ValueOf(const netsnmp_variable_list* variable) {
  Value value;
  value.type = variable->type;
  switch (variable->type) {
    case ASN_INTEGER:
      value.number = static_cast<std::uint64_t>(
          static_cast<std::int64_t>(static_cast<std::int32_t>(*variable->val.integer)));
      break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      value.number = static_cast<std::uint32_t>(*variable->val.integer);
      break;
    case ASN_COUNTER64:
      value.number = (static_cast<std::uint64_t>(variable->val.counter64->high) << 32) |
                     static_cast<std::uint32_t>(variable->val.counter64->low);
      break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      if (variable->val.string != nullptr)
        value.bytes.assign(reinterpret_cast<const char*>(variable->val.string), variable->val_len);
      break;
    case ASN_OBJECT_ID:
      if (variable->val.objid != nullptr)
        value.oid.assign(variable->val.objid, variable->val.objid + variable->val_len / sizeof(oid));
      break;
    default:
      break;
  }
  return value;
}

// Stores an answer in the varbind; false when the value can't be sent as it is.
bool StoreValue(netsnmp_variable_list* variable, const Value& value) {
  switch (value.type) {
    case tag::kInteger: {
      const long number = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.number));
      return snmp_set_var_typed_value(variable, ASN_INTEGER, &number, sizeof number) == 0;
    }
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kUnsigned32: {
      const u_long number = static_cast<std::uint32_t>(value.number);
      const u_char type = value.type == tag::kUnsigned32 ? ASN_GAUGE : value.type;
      return snmp_set_var_typed_value(variable, type, &number, sizeof number) == 0;
    }
    case tag::kCounter64: {
      counter64 number{};
      number.high = static_cast<u_long>(value.number >> 32);
      number.low = static_cast<u_long>(value.number & 0xFFFFFFFFu);
      return snmp_set_var_typed_value(variable, ASN_COUNTER64, &number, sizeof number) == 0;
    }
    case tag::kIpAddress:
      if (value.bytes.size() != 4) return false;
      return snmp_set_var_typed_value(variable, ASN_IPADDRESS, value.bytes.data(), 4) == 0;
    case tag::kOctetString:
    case tag::kBits:  // BITS travels as an OCTET STRING
    case tag::kOpaque: {
      const u_char type = value.type == tag::kOpaque ? ASN_OPAQUE : ASN_OCTET_STR;
      return snmp_set_var_typed_value(variable, type, value.bytes.data(), value.bytes.size()) == 0;
    }
    case tag::kObjectIdentifier: {
      if (value.oid.empty() || value.oid.size() > MAX_OID_LEN) return false;
      const std::vector<oid> arcs = ToNetSnmp(value.oid);
      return snmp_set_var_typed_value(variable, ASN_OBJECT_ID, arcs.data(), arcs.size() * sizeof(oid)) == 0;
    }
    case tag::kNull:
      return snmp_set_var_typed_value(variable, ASN_NULL, nullptr, 0) == 0;
    default:
      return false;
  }
}

}  // namespace

struct SubAgent::Registration {
  Oid region;
  RegionHandler handler;
  netsnmp_handler_registration* net_snmp = nullptr;
};

namespace {

int HandleRequests(netsnmp_mib_handler* handler, netsnmp_handler_registration*,
                   netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
  auto* registration = static_cast<SubAgent::Registration*>(handler->myvoid);
  RequestKind kind;
  switch (info->mode) {
    case MODE_GET:
      kind = RequestKind::kGet;
      break;
    case MODE_GETNEXT:
      kind = RequestKind::kGetNext;
      break;
    case MODE_SET_RESERVE1:
      // The agents have one SET call, made here so that its refusal is the request's answer; the later
      // phases have nothing left to do (and nothing can be undone).
      kind = RequestKind::kSet;
      break;
    default:
      return SNMP_ERR_NOERROR;
  }
  std::vector<netsnmp_request_info*> asked;
  std::vector<RegionRequest> list;
  for (netsnmp_request_info* request = requests; request != nullptr; request = request->next) {
    if (request->processed || request->status != SNMP_ERR_NOERROR) continue;
    RegionRequest item;
    item.varbind.name = NameOf(request->requestvb);
    if (kind == RequestKind::kSet) item.varbind.value = ValueOf(request->requestvb);
    item.inclusive = request->inclusive != 0;
    asked.push_back(request);
    list.push_back(std::move(item));
  }
  if (list.empty()) return SNMP_ERR_NOERROR;
  registration->handler(kind, list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    netsnmp_request_info* request = asked[i];
    const RegionRequest& item = list[i];
    switch (kind) {
      case RequestKind::kGet:
        if (item.outcome != Outcome::kValue || !StoreValue(request->requestvb, item.varbind.value))
          netsnmp_set_request_error(info, request, SNMP_NOSUCHOBJECT);
        break;
      case RequestKind::kGetNext: {
        // Left unanswered, the library moves the varbind on to the next region (or the master on past
        // this sub-agent).
        if (item.outcome != Outcome::kValue || item.varbind.name.empty() ||
            item.varbind.name.size() > MAX_OID_LEN)
          break;
        const std::vector<oid> name = ToNetSnmp(item.varbind.name);
        snmp_set_var_objid(request->requestvb, name.data(), name.size());
        if (!StoreValue(request->requestvb, item.varbind.value)) {
          // Not sendable: as if the region had ended here.
          snmp_set_var_typed_value(request->requestvb, ASN_NULL, nullptr, 0);
        }
        break;
      }
      case RequestKind::kSet:
        if (item.outcome == Outcome::kValue) break;
        netsnmp_set_request_error(info, request,
                                  item.outcome == Outcome::kError ? item.error : SNMP_ERR_GENERR);
        break;
    }
  }
  return SNMP_ERR_NOERROR;
}

}  // namespace

std::unique_ptr<SubAgent> SubAgent::Start(const std::string& name, const std::string& address,
                                          const std::string& persistent_folder, std::string* error) {
  if (g_started.exchange(true)) {
    *error = "the AgentX sub-agent runs already in this process";
    return nullptr;
  }
  std::unique_ptr<SubAgent> agent(new SubAgent());
  agent->name_ = name;
  snmp_enable_stderrlog();
  // SNMPSVC_DEBUG=token,token... turns on net-snmp's debug output for those tokens (agentx/subagent, ...).
  if (std::getenv("SNMPSVC_DEBUG") != nullptr) {
    debug_register_tokens(std::getenv("SNMPSVC_DEBUG"));
    snmp_set_do_debugging(1);
  }
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  // The library would say "Failed to connect to the agentx master agent" at every retry, with nothing
  // after its colon: the serving loop says once what is missing instead.
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_CONNECTION_WARNINGS, 1);
  netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, address.c_str());
  // Timers run from the serving loop, never from SIGALRM.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
  // Configuration and state of our own: nothing of the system's snmpd is read or written.
  set_configuration_directory(persistent_folder.c_str());
  set_persistent_directory(persistent_folder.c_str());
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, OnSessionStart, nullptr);
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, OnSessionStop, nullptr);
  if (init_agent(name.c_str()) != 0) {
    *error = "net-snmp's agent library did not start";
    g_started = false;
    return nullptr;
  }
  // Tries the master again every second after it went away (or before it came). Set after
  // init_agent, which sets its own default, and before init_snmp, which makes the first attempt.
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, 1);
  init_snmp(name.c_str());
  return agent;
}

SubAgent::~SubAgent() {
  snmp_shutdown(name_.c_str());
  registrations_.clear();
  g_connected = false;
  g_started = false;
}

bool SubAgent::Register(const Oid& region, RegionHandler handler, std::string* error) {
  if (region.empty() || region.size() > MAX_OID_LEN) {
    *error = "region " + OidText(region) + " is not a valid name";
    return false;
  }
  for (const auto& other : registrations_) {
    if (OidStartsWith(region, other->region) || OidStartsWith(other->region, region)) {
      *error = "region " + OidText(region) + " overlaps " + OidText(other->region) + ", served already";
      return false;
    }
  }
  auto registration = std::make_unique<Registration>();
  registration->region = region;
  registration->handler = std::move(handler);
  const std::vector<oid> arcs = ToNetSnmp(region);
  const std::string label = name_ + OidText(region);
  netsnmp_handler_registration* net_snmp = netsnmp_create_handler_registration(
      label.c_str(), HandleRequests, arcs.data(), arcs.size(), HANDLER_CAN_RWRITE);
  if (net_snmp == nullptr) {
    *error = "net-snmp could not make a registration for " + OidText(region);
    return false;
  }
  net_snmp->handler->myvoid = registration.get();
  const int result = netsnmp_register_handler(net_snmp);
  if (result != MIB_REGISTERED_OK) {
    *error = "net-snmp refused region " + OidText(region) + " (" + std::to_string(result) + ")";
    return false;
  }
  registration->net_snmp = net_snmp;
  registrations_.push_back(std::move(registration));
  return true;
}

void SubAgent::Process(int timeout_ms, int wake_fd) {
  int count = 0;
  fd_set readable;
  FD_ZERO(&readable);
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int block = 0;
  snmp_select_info(&count, &readable, &timeout, &block);
  if (wake_fd >= 0) {
    FD_SET(wake_fd, &readable);
    count = std::max(count, wake_fd + 1);
  }
  const int ready = ::select(count, &readable, nullptr, nullptr, &timeout);
  if (ready > 0) {
    snmp_read(&readable);
  } else if (ready == 0) {
    snmp_timeout();
  }
  run_alarms();
  netsnmp_check_outstanding_agent_requests();
}

bool SubAgent::connected() const {
  return g_connected.load();
}

bool SubAgent::SendNotification(const std::vector<VarBind>& varbinds) {
  if (!connected()) return false;
  netsnmp_variable_list* list = nullptr;
  for (const VarBind& varbind : varbinds) {
    if (varbind.name.empty() || varbind.name.size() > MAX_OID_LEN) continue;
    const std::vector<oid> name = ToNetSnmp(varbind.name);
    netsnmp_variable_list* added =
        snmp_varlist_add_variable(&list, name.data(), name.size(), ASN_NULL, nullptr, 0);
    if (added == nullptr) {
      snmp_free_varbind(list);
      return false;
    }
    // A value that can't be sent (an exception, a malformed address) goes as NULL.
    if (!StoreValue(added, varbind.value)) snmp_set_var_typed_value(added, ASN_NULL, nullptr, 0);
  }
  send_v2trap(list);
  snmp_free_varbind(list);
  return true;
}

}  // namespace snmpsvc
