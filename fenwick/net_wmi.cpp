/*
 * Reads the host's native teaming state and a port's firmware version out of WMI and packs the
 * team data into byte records at fixed offsets. CollectWmiTeamData does the main work: it opens
 * the session it is handed, asks for the team interface, then uses the team name found there to
 * ask for the team and its members. getTeamType, getTeamData and GetTeamVlanId each run it on a
 * zeroed buffer and a session of their own and pick out their answers. A session holds one
 * enumerator and one current instance, so values must be copied out before the next query.
 * Process-wide atomics remember that a team interface was found and count the queries.
 */
#include "fenwick/net_wmi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/records/record_bytes.h"
#include "fenwick/net_class_if.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/devices/cfgmgr.h"
#include "platform/thread/thread.h"

namespace {

using winhost::com::Bstr;

constexpr DWORD kQueryWaitMs = 120;
// The call returns before the instances are ready, so a query's error may show only in Next, and
// the enumerator can't be rewound.
constexpr LONG kQueryFlags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY;
constexpr std::size_t kMemberStatementBytes = 128;
// A braced GUID has 38 characters; 40 leaves room for the terminator.
constexpr std::size_t kGuidChars = 40;

std::atomic<bool> g_native_teaming{false};

// Changes ASCII letters only, so digits, braces and other characters pass through: "{aB1}" becomes
// "{AB1}" or "{ab1}". The text is taken by value, which leaves the caller's string alone.
std::u16string Fold(std::u16string text, bool upper) {
  for (char16_t& c : text) {
    if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// Owns the VARIANT that Get fills, so its string or array is freed on every return path. Copying
// is deleted because two copies would clear the same BSTR or SAFEARRAY twice.
struct Property {
  VARIANT value;
  Property() { VariantInit(&value); }
  ~Property() { VariantClear(&value); }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
};

// Copies by SysStringLen, so the text outlives the VARIANT and isn't cut at an embedded null. An
// empty string is a value; a null property or another type is nullopt.
std::optional<std::u16string> ReadText(IWbemClassObject* object, const WCHAR* name) {
  Property p;
  if (object == nullptr || FAILED(object->Get(name, 0, &p.value, nullptr, nullptr)) ||
      p.value.vt != VT_BSTR || p.value.bstrVal == nullptr)
    return std::nullopt;
  return std::u16string(p.value.bstrVal, SysStringLen(p.value.bstrVal));
}

// Switches on the type the VARIANT really holds. A property without a value arrives as VT_NULL and
// ends in the default case as nullopt, so callers can tell it from 0.
std::optional<std::int64_t> ReadNumber(IWbemClassObject* object, const WCHAR* name) {
  Property p;
  if (object == nullptr || FAILED(object->Get(name, 0, &p.value, nullptr, nullptr))) return std::nullopt;
  switch (p.value.vt) {
    case VT_I1:
      return p.value.cVal;
    case VT_UI1:
      return p.value.bVal;
    case VT_I2:
      return p.value.iVal;
    case VT_UI2:
      return p.value.uiVal;
    case VT_I4:
    case VT_INT:
      return p.value.lVal;
    case VT_UI4:
    case VT_UINT:
      return p.value.ulVal;
    case VT_I8:
      return p.value.llVal;
    case VT_UI8:
      return static_cast<std::int64_t>(p.value.ullVal);
    default:
      return std::nullopt;
  }
}

std::optional<bool> ReadBool(IWbemClassObject* object, const WCHAR* name) {
  Property p;
  if (object == nullptr || FAILED(object->Get(name, 0, &p.value, nullptr, nullptr)) || p.value.vt != VT_BOOL)
    return std::nullopt;
  // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE and not against 1.
  return p.value.boolVal != VARIANT_FALSE;
}

// The collector passes -1 for an unreadable status, which gives 5 like any unlisted value.
std::uint32_t StatusCode(std::int64_t status) {
  return status == 0 ? 2 : status == 2 ? 6 : 5;
}

std::uint32_t TeamingModeCode(std::int64_t mode) {
  switch (mode) {
    case 0:
      return 18;
    case 1:
      return 17;
    case 2:
      return 19;
    default:
      return 0;
  }
}

std::uint32_t LoadBalancingCode(std::int64_t algorithm) {
  // The range test also keeps the -1 of an unreadable property from being cast to 0xFFFFFFFF.
  return algorithm >= 2 && algorithm <= 5 ? static_cast<std::uint32_t>(algorithm) : 0;
}

}  // namespace

std::optional<std::int64_t> ReadWmiNumber(IWbemClassObject* object, const WCHAR* name) {
  return ReadNumber(object, name);
}

std::optional<bool> ReadWmiBool(IWbemClassObject* object, const WCHAR* name) {
  return ReadBool(object, name);
}

// The interfaces must go before CoUninitialize; left to the members' own destructors they would be
// released after COM was closed.
CNetWMIClass::~CNetWMIClass() {
  Release();
  if (com_initialized_) CoUninitialize();
}

// Call it once per session object: com_initialized_ stands for a single CoInitializeEx, and the
// destructor undoes just one. A thread already in a single-threaded apartment fails at the first
// step, and the flag stays false so that the caller's COM is left alone.
HRESULT CNetWMIClass::WBEMInit(const WCHAR* name_space) {
  HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(result)) {
    trace_.Print("!!! FAILED: CoInitializeEx");
    return result;
  }
  com_initialized_ = true;
  result = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // Security is set once per process: every later session gets RPC_E_TOO_LATE.
  if (FAILED(result) && result != RPC_E_TOO_LATE) return result;
  result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                            locator_.PutVoid());
  if (FAILED(result)) return result;
  const Bstr path(name_space);
  result =
      locator_->ConnectServer(path.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services_.Put());
  if (FAILED(result)) return result;
  // Without the blanket, calls through the services proxy would use default security settings; it
  // has to be set before the first query.
  return CoSetProxyBlanket(services_.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

namespace {
std::atomic<std::uint64_t> g_wmi_queries{0};
}  // namespace

std::uint64_t WmiQueryCount() {
  // Relaxed order is enough, as the counter guards no other data.
  return g_wmi_queries.load(std::memory_order_relaxed);
}

// Drops the old instance and enumerator first, so after a failure Next finds nothing instead of
// results from the query before. The call is counted even when the session isn't connected.
HRESULT CNetWMIClass::ExecQuery(const std::u16string& wql) {
  g_wmi_queries.fetch_add(1, std::memory_order_relaxed);
  object_.Reset();
  enumerator_.Reset();
  if (!services_) return WBEM_E_INVALID_OPERATION;
  const Bstr language(u"WQL");
  const Bstr text(wql.c_str());
  const HRESULT result =
      services_->ExecQuery(language.Get(), text.Get(), kQueryFlags, nullptr, enumerator_.Put());
  // The wait follows failed queries too. Three queries for a team cost at least 360 ms, and a
  // fourth for the primary interface makes it 480.
  Sleep(kQueryWaitMs);
  return result;
}

// Waits without limit for one instance. At the end WMI returns WBEM_S_FALSE, which SUCCEEDED
// accepts, so the returned count has to be checked as well.
bool CNetWMIClass::Next() {
  object_.Reset();
  if (!enumerator_) return false;
  ULONG returned = 0;
  const HRESULT result = enumerator_->Next(WBEM_INFINITE, 1, object_.Put(), &returned);
  return SUCCEEDED(result) && returned == 1 && object_;
}

// Goes from the instance back to the locator, the reverse of how they were obtained. Afterwards
// ExecQuery answers WBEM_E_INVALID_OPERATION.
void CNetWMIClass::Release() {
  object_.Reset();
  enumerator_.Reset();
  services_.Reset();
  locator_.Reset();
}

// Adds no quotes of its own; the caller puts them around the result. A quote left as it is would
// end the literal early, so a"b becomes a\"b.
std::u16string WqlText(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

// Needs a session that hasn't been initialised, as it calls WBEMInit itself. Fields it can't fill
// keep what the buffer held, which is why the caller zeroes it. Only a missing team interface, a
// null argument or a failed session gives 0; a missing team or member list still gives 1.
int CollectWmiTeamData(CNetWMIClass& session, const char* team_nic_id, const WCHAR* team_miniport_guid,
                       BYTE* data, bool parent_guid) {
  namespace d = lbfo_team_data;
  namespace m = team_member_data;
  if (team_nic_id == nullptr || data == nullptr || FAILED(session.WBEMInit())) return 0;
  const std::u16string id = winhost::AnsiToWide(team_nic_id);
  if (FAILED(session.ExecQuery(u"SELECT * FROM MSFT_NetLbfoTeamNic WHERE InstanceID = \"" + WqlText(id) +
                               u"\"")) ||
      !session.Next()) {
    session.Release();
    return 0;
  }
  SetNativeTeamingInUse();
  const bool primary = ReadBool(session.current(), u"Primary").value_or(false);
  data[d::kPrimary] = primary ? 1 : 0;
  // No VlanID is stored as 0xFFFD and a VLAN of 0 as plain 0; getTeamData and GetTeamVlanId turn
  // that 0 into 0xFFFE.
  const std::optional<std::int64_t> vlan = ReadNumber(session.current(), u"VlanID");
  records::PutU32(data + d::kVlanId, vlan ? static_cast<std::uint32_t>(*vlan) : kVlanNone);
  const std::u16string team = ReadText(session.current(), u"Team").value_or(u"");
  records::PutWideText(data + d::kTeamName, d::kTextBytes, team);
  records::PutWideText(data + d::kNicName, d::kTextBytes, ReadText(session.current(), u"Name").value_or(u""));

  // This query discards the interface's instance, so its properties had to be read above. If the
  // team isn't found, status, mode and load balancing stay 0, whereas a found team with an
  // unreadable status gets 5.
  if (SUCCEEDED(
          session.ExecQuery(u"SELECT * FROM MSFT_NetLbfoTeam WHERE Name = \"" + WqlText(team) + u"\"")) &&
      session.Next()) {
    records::PutU32(data + d::kStatus, StatusCode(ReadNumber(session.current(), u"Status").value_or(-1)));
    records::PutU32(data + d::kLoadBalancing,
                    LoadBalancingCode(ReadNumber(session.current(), u"LoadBalancingAlgorithm").value_or(-1)));
    records::PutU32(data + d::kTeamingMode,
                    TeamingModeCode(ReadNumber(session.current(), u"TeamingMode").value_or(-1)));
  }

  std::uint32_t members = 0;
  std::uint32_t active = 0;
  if (SUCCEEDED(session.ExecQuery(u"SELECT * FROM MSFT_NetLbfoTeamMember WHERE Team = \"" + WqlText(team) +
                                  u"\""))) {
    // The limit is tested before Next, so a 33rd member is neither fetched nor written. The last
    // entry starts at 1140 + 31 * 276 = 9696 and ends at 9972, the record's size.
    while (members < d::kMaxMembers && session.Next()) {
      IWbemClassObject* member = session.current();
      // Skipping leaves the count alone, so the next member takes this slot and the entries stay
      // contiguous. A member whose FailureReason can't be read is kept.
      if (ReadNumber(member, u"FailureReason") == 6) continue;
      BYTE* entry = data + d::kMembers + members * m::kSize;
      const std::u16string instance = ReadText(member, u"InstanceID").value_or(u"");
      // The identity has two forms: with a team miniport GUID the bare ID in upper case, otherwise
      // a device path such as \\.\{bbbb...} in lower case.
      records::PutWideText(
          entry + m::kIdentity, m::kIdentityBytes,
          team_miniport_guid != nullptr ? Fold(instance, true) : u"\\\\.\\" + Fold(instance, false));
      const std::int64_t operational = ReadNumber(member, u"OperationalMode").value_or(-1);
      const std::uint32_t code =
          operational == 0 || operational == 1 ? kOperationalActive : kOperationalOther;
      records::PutU32(entry + m::kOperational, code);
      entry[m::kAdministrative] = ReadNumber(member, u"AdministrativeMode") == 0 ? 1 : 0;
      ++members;
      if (code == kOperationalActive) ++active;
    }
  }
  records::PutU32(data + d::kMemberCount, members);
  records::PutU32(data + d::kActiveCount, active);

  // Chooses the parent GUID: a lone member's own ID, the given miniport GUID if this interface is
  // primary, else the GUID looked up for the team's primary interface.
  if (members > 0 && team_miniport_guid != nullptr && parent_guid) {
    std::u16string found;
    if (members < 2) {
      // This is already a bare upper-case ID, because team_miniport_guid isn't null in this
      // branch.
      found = records::GetWideText(data + d::kMembers + m::kIdentity, m::kIdentityBytes);
    } else if (primary) {
      found = team_miniport_guid;
    } else if (SUCCEEDED(session.ExecQuery(u"SELECT * FROM MSFT_NetLbfoTeamNic WHERE Team = \"" +
                                           WqlText(team) + u"\" AND Primary = True")) &&
               session.Next()) {
      const std::string primary_id =
          winhost::WideToAnsi(ReadText(session.current(), u"InstanceID").value_or(u""));
      // Zeroed because getTeamMiniport leaves it untouched when it finds no path; the text is then
      // empty and the given miniport GUID is used below.
      WCHAR guid[kGuidChars] = {};
      getTeamMiniport(session, primary_id.c_str(), guid);
      found = guid;
    }
    if (found.empty()) found = team_miniport_guid;
    records::PutWideText(data + d::kParentGuid, d::kParentGuidBytes, found);
  }
  session.Release();
  return 1;
}

// A result of 0 can also mean a team that was found but has an unlisted or unreadable mode.
std::uint32_t getTeamType(const char* team_nic_id, std::uint32_t* load_balancing, char* name,
                          std::size_t name_size) {
  if (team_nic_id == nullptr) return 0;
  std::vector<BYTE> data(lbfo_team_data::kSize, 0);
  CNetWMIClass session;
  if (CollectWmiTeamData(session, team_nic_id, nullptr, data.data(), false) == 0) return 0;
  if (load_balancing != nullptr)
    *load_balancing = records::GetU32(data.data() + lbfo_team_data::kLoadBalancing);
  if (name != nullptr && name_size > 0) {
    const std::string text = winhost::WideToAnsi(
        records::GetWideText(data.data() + lbfo_team_data::kTeamName, lbfo_team_data::kTextBytes));
    // The last byte is never written, so the caller's zero there ends the text: with name_size 3,
    // at most two characters are copied.
    std::memcpy(name, text.data(), std::min(text.size(), name_size - 1));
  }
  return records::GetU32(data.data() + lbfo_team_data::kTeamingMode);
}

// Nothing is written to any output unless the interface is found. Every output but info may be
// null, and a null parent_guid also saves the query for the primary interface.
DWORD getTeamData(const char* team_nic_id, BYTE* info, std::uint32_t* teaming_mode,
                  std::uint32_t* load_balancing, std::uint32_t* vlan_id, WCHAR* interface_name,
                  WCHAR* parent_guid, const WCHAR* team_miniport_guid) {
  namespace d = lbfo_team_data;
  namespace i = lbfo_team_info;
  if (team_nic_id == nullptr || info == nullptr) return ERROR_DEV_NOT_EXIST;
  std::vector<BYTE> data(d::kSize, 0);
  CNetWMIClass session;
  if (CollectWmiTeamData(session, team_nic_id, team_miniport_guid, data.data(), parent_guid != nullptr) == 0)
    return ERROR_DEV_NOT_EXIST;
  const std::uint32_t members = records::GetU32(data.data() + d::kMemberCount);
  std::memcpy(info + i::kTeamName, data.data() + d::kTeamName, d::kTextBytes);
  records::PutU32(info + i::kMemberCount, members);
  records::PutU32(info + i::kActiveCount, records::GetU32(data.data() + d::kActiveCount));
  records::PutU32(info + i::kStatus, records::GetU32(data.data() + d::kStatus));
  // The two layouts part here: info has no teaming mode, so the source's word at 528 lands at 524
  // and its six bytes at 532 land at 528.
  records::PutU32(info + i::kWord, records::GetU32(data.data() + d::kWord528));
  std::memcpy(info + i::kBytes, data.data() + d::kBytes532, 6);
  // Only the filled entries are copied; the rest of info's member table keeps what the caller had
  // there.
  std::memcpy(info + i::kMembers, data.data() + d::kMembers,
              std::min<std::size_t>(members, d::kMaxMembers) * team_member_data::kSize);
  if (teaming_mode != nullptr) *teaming_mode = records::GetU32(data.data() + d::kTeamingMode);
  if (load_balancing != nullptr) *load_balancing = records::GetU32(data.data() + d::kLoadBalancing);
  if (vlan_id != nullptr) {
    const std::uint32_t vlan = records::GetU32(data.data() + d::kVlanId);
    *vlan_id = vlan == 0 ? kVlanZero : vlan;
  }
  if (interface_name != nullptr) {
    const std::u16string name = records::GetWideText(data.data() + d::kNicName, d::kTextBytes);
    std::copy(name.begin(), name.end(), interface_name);
    interface_name[name.size()] = 0;
  }
  if (parent_guid != nullptr) {
    const std::u16string guid =
        Fold(records::GetWideText(data.data() + d::kParentGuid, d::kParentGuidBytes), true);
    std::copy(guid.begin(), guid.end(), parent_guid);
    parent_guid[guid.size()] = 0;
  }
  return 0;
}

std::int32_t GetTeamVlanId(const char* team_nic_id) {
  if (team_nic_id == nullptr) return -1;
  std::vector<BYTE> data(lbfo_team_data::kSize, 0);
  CNetWMIClass session;
  if (CollectWmiTeamData(session, team_nic_id, nullptr, data.data(), false) == 0) return -1;
  const std::uint32_t vlan = records::GetU32(data.data() + lbfo_team_data::kVlanId);
  return static_cast<std::int32_t>(vlan == 0 ? kVlanZero : vlan);
}

// The operational mode is read last and overrides the administrative one, so 4096 wins even over
// an AdministrativeMode that would give -1.
std::int32_t GetTeamMemberState(const char* member_id) {
  if (member_id == nullptr) return -1;
  CNetWMIClass session;
  if (FAILED(session.WBEMInit())) return -1;
  // The fixed text takes 58 characters and the terminator one, leaving 69 for the escaped ID. A
  // braced GUID of 38 makes 97 and fits.
  const std::u16string statement = u"SELECT * FROM MSFT_NetLbfoTeamMember WHERE InstanceID = \"" +
                                   WqlText(winhost::AnsiToWide(member_id)) + u"\"";
  // The statement has 128 bytes: one that would not fit is not cut and asked, it is not asked.
  if (winhost::WideToAnsi(statement).size() + 1 > kMemberStatementBytes) return -1;
  std::int32_t state = -1;
  if (SUCCEEDED(session.ExecQuery(statement)) && session.Next()) {
    const std::optional<std::int64_t> administrative = ReadNumber(session.current(), u"AdministrativeMode");
    state = administrative == 0 ? 0 : administrative == 1 ? 1 : -1;
    if (ReadNumber(session.current(), u"OperationalMode") == 4096) state = 4096;
  }
  return state;
}

DWORD GetWmiVlanName(const void* /*ignored*/, WCHAR* name) {
  const std::u16string_view kEmpty = u"empty";
  std::copy(kEmpty.begin(), kEmpty.end(), name);
  name[kEmpty.size()] = 0;
  return 0;
}

// Looks through the present LAN interfaces and takes the first path that names both the composite
// bus miniport and the member ID. It asks the configuration manager, not WMI.
void getTeamMiniport(CNetWMIClass& /*session*/, const char* member_id, WCHAR* guid) {
  if (member_id == nullptr || guid == nullptr) return;
  std::u16string id = Fold(winhost::AnsiToWide(member_id), false);
  if (id.size() > kGuidChars) id.resize(kGuidChars);
  ULONG length = 0;
  GUID lan = kNdisLanClass;
  if (CM_Get_Device_Interface_List_SizeW(&length, &lan, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
          CR_SUCCESS ||
      length == 0)
    return;
  // The length counts the whole list with its terminators. Since a length of 0 has returned above,
  // back() below has an element to set.
  std::vector<WCHAR> paths(length, 0);
  if (CM_Get_Device_Interface_ListW(&lan, nullptr, paths.data(), length,
                                    CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS)
    return;
  paths.back() = 0;
  // The list is a run of null-terminated paths closed by an empty one. Each step skips a path and
  // its terminator.
  for (std::size_t at = 0; at < paths.size() && paths[at] != 0;) {
    const std::u16string path(paths.data() + at);
    at += path.size() + 1;
    const std::u16string lower = Fold(path, false);
    if (lower.find(u"\\\\?\\compositebus#ms_implat_mp") == std::u16string::npos ||
        lower.find(id) == std::u16string::npos)
      continue;
    // Earlier braces in the path belong to other IDs, so the search runs from the end. It uses the
    // path as read, which keeps the GUID's case.
    const std::size_t brace = path.rfind(u'{');
    if (brace == std::u16string::npos) continue;
    const std::u16string found = path.substr(brace, kGuidChars - 1);
    std::copy(found.begin(), found.end(), guid);
    guid[found.size()] = 0;
    return;
  }
}

// Returns 1 even when no port matches, and text is then left as it was, so the caller should set
// it beforehand.
int GetEfxPortFirmware(WCHAR* text, std::size_t capacity, const BYTE mac[6]) {
  CNetWMIClass session;
  if (FAILED(session.WBEMInit(u"ROOT\\WMI"))) return 0;
  std::printf("Connected to ROOT\\WMI WMI namespace\n");
  if (FAILED(session.ExecQuery(u"SELECT * FROM EFX_Port where externalport != 0"))) return 0;
  // The loop doesn't stop at a match, so a later matching port overwrites the version of an
  // earlier one.
  while (session.Next()) {
    Property address;
    bool matches = false;
    if (SUCCEEDED(session.current()->Get(u"currentmacaddress", 0, &address.value, nullptr, nullptr)) &&
        (address.value.vt & VT_ARRAY) != 0 && address.value.parray != nullptr) {
      // A port matches when its six bytes are the MAC's; one whose address can't be read does not.
      const VARTYPE type = static_cast<VARTYPE>(address.value.vt & VT_TYPEMASK);
      // These starting values describe an empty array: if the bounds can't be read, the length is
      // 0 and the port doesn't match.
      LONG low = 0, high = -1;
      SafeArrayGetLBound(address.value.parray, 1, &low);
      SafeArrayGetUBound(address.value.parray, 1, &high);
      matches = high - low + 1 >= 6 && (type == VT_UI1 || type == VT_I1 || type == VT_UI2 || type == VT_I2 ||
                                        type == VT_UI4 || type == VT_I4);
      for (LONG i = low; matches && i < low + 6; ++i) {
        VARIANT element;
        VariantInit(&element);
        // SafeArrayGetElement writes only as many bytes as an element has. Clearing all eight
        // first lets the comparison below use the full value for one, two or four-byte elements.
        element.ullVal = 0;
        if (FAILED(SafeArrayGetElement(address.value.parray, &i, &element.ullVal))) {
          matches = false;
          break;
        }
        std::printf("%02X ", static_cast<unsigned>(element.bVal));
        // Subtracting the lower bound pairs the array's first element with mac[0], whatever index
        // it starts at.
        matches = element.ullVal == mac[i - low];
      }
      std::printf("\n");
    }
    if (!matches) continue;
    const std::u16string version = ReadText(session.current(), u"mcfwversion").value_or(u"");
    if (text != nullptr && capacity > 0) {
      const std::size_t n = std::min(version.size(), capacity - 1);
      std::copy(version.begin(), version.begin() + static_cast<std::ptrdiff_t>(n), text);
      text[n] = 0;
    }
  }
  return 1;
}

bool NativeTeamingInUse() {
  return g_native_teaming.load();
}

// CollectWmiTeamData calls this as soon as it finds a team interface, before the team and members
// are read.
void SetNativeTeamingInUse() {
  g_native_teaming = true;
}

void ResetNativeTeamingForTesting() {
  g_native_teaming = false;
}
