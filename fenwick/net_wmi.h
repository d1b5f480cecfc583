// The host's native teams through WMI (root\StandardCimv2: MSFT_NetLbfoTeamNic, MSFT_NetLbfoTeam,
// MSFT_NetLbfoTeamMember), and a port's management-firmware version from root\WMI's EFX_Port. Every
// call opens its own COM and WMI session and closes it again; each query costs a 120 ms wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/com/com_ptr.h"
#include "platform/wmi/wbem.h"

// MSLBFOTEAMDATA: what CollectWmiTeamData gathers of one team interface, its team and its members.
namespace lbfo_team_data {
constexpr std::size_t kSize = 9972;
constexpr std::size_t kTeamName = 0;  // UTF-16, 512 bytes
constexpr std::size_t kTextBytes = 512;
constexpr std::size_t kMemberCount = 512;
constexpr std::size_t kActiveCount = 516;  // members whose operational code is 3
constexpr std::size_t kStatus = 520;       // Status 0 -> 2, 2 -> 6, else 5
constexpr std::size_t kTeamingMode = 524;  // TeamingMode 0 -> 18, 1 -> 17, 2 -> 19, else 0
constexpr std::size_t kWord528 = 528;      // not filled
constexpr std::size_t kBytes532 = 532;     // 6 bytes, not filled
constexpr std::size_t kPrimary = 538;      // 1 when the team interface is primary
constexpr std::size_t kVlanId = 540;       // 0xFFFD when it has none
constexpr std::size_t kNicName = 544;      // UTF-16, 512 bytes
constexpr std::size_t kLoadBalancing = 1056;
constexpr std::size_t kParentGuid = 1060;  // UTF-16, 80 bytes
constexpr std::size_t kParentGuidBytes = 80;
constexpr std::size_t kMembers = 1140;
constexpr std::size_t kMaxMembers = 32;
}  // namespace lbfo_team_data

// TEAMMEMBERDATA: one member.
namespace team_member_data {
constexpr std::size_t kSize = 276;
constexpr std::size_t kIdentity = 0;  // UTF-16, 256 bytes
constexpr std::size_t kIdentityBytes = 256;
constexpr std::size_t kAdministrative = 256;  // 1 when AdministrativeMode is 0
constexpr std::size_t kOperational = 260;     // OperationalMode 0 or 1 -> 3, else 0xF011
}  // namespace team_member_data
static_assert(lbfo_team_data::kMembers + lbfo_team_data::kMaxMembers * team_member_data::kSize ==
              lbfo_team_data::kSize);

// LBFOTEAMINFO: what getTeamData gives its caller.
namespace lbfo_team_info {
constexpr std::size_t kTeamName = 0;
constexpr std::size_t kMemberCount = 512;
constexpr std::size_t kActiveCount = 516;
constexpr std::size_t kStatus = 520;
constexpr std::size_t kWord = 524;   // from MSLBFOTEAMDATA 528
constexpr std::size_t kBytes = 528;  // 6 bytes from MSLBFOTEAMDATA 532
constexpr std::size_t kMembers = 536;
constexpr std::size_t kSize = kMembers + lbfo_team_data::kMaxMembers * team_member_data::kSize;
}  // namespace lbfo_team_info
static_assert(lbfo_team_info::kSize == 9368);

// The codes CollectWmiTeamData stores.
constexpr std::uint32_t kOperationalActive = 3;
constexpr std::uint32_t kOperationalOther = 0xF011;
constexpr std::uint32_t kVlanNone = 0xFFFD;
constexpr std::uint32_t kVlanZero = 0xFFFE;

// One WMI session of ROOT\StandardCimv2. The destructor balances WBEMInit's CoInitializeEx, and only
// when that call succeeded.
class CNetWMIClass {
 public:
  CNetWMIClass() = default;
  CNetWMIClass(const CNetWMIClass&) = delete;
  CNetWMIClass& operator=(const CNetWMIClass&) = delete;
  ~CNetWMIClass();

  // COM in the multithreaded apartment, process security (RPC_E_TOO_LATE counts as done), the locator,
  // the namespace, the proxy's blanket: the first failing step's HRESULT, else the last one's.
  HRESULT WBEMInit(const WCHAR* name_space = u"ROOT\\STANDARDCIMV2");
  // Runs a WQL query and waits 120 ms; the instances come through Next.
  HRESULT ExecQuery(const std::u16string& wql);
  // The next instance of the last query (into current()); false at the end.
  bool Next();
  // Releases the interfaces (COM stays initialised until the destructor).
  void Release();

  IWbemClassObject* current() const { return object_.Get(); }

 private:
  struct Trace {
    void Print(const char*) const {}
  } trace_;
  winhost::com::ComPtr<IWbemLocator> locator_;
  winhost::com::ComPtr<IWbemServices> services_;
  winhost::com::ComPtr<IEnumWbemClassObject> enumerator_;
  winhost::com::ComPtr<IWbemClassObject> object_;
  bool com_initialized_ = false;
};

// A text literal of a WQL statement: `"` and `\` escaped.
std::u16string WqlText(std::u16string_view text);

// A number or boolean property of a WMI object; nullopt when it can't be read as one.
std::optional<std::int64_t> ReadWmiNumber(IWbemClassObject* object, const WCHAR* name);
std::optional<bool> ReadWmiBool(IWbemClassObject* object, const WCHAR* name);

// Gathers the team interface `team_nic_id` (its instance GUID in braces, ANSI), its team and members
// into `data` (MSLBFOTEAMDATA, zeroed by the caller); with `team_miniport_guid` and `parent_guid` also
// the GUID of the team's primary interface. 1 when the team interface was found, else 0.
int CollectWmiTeamData(CNetWMIClass& session, const char* team_nic_id, const WCHAR* team_miniport_guid,
                       BYTE* data, bool parent_guid);

// The teaming mode code of a team interface (0 when it is not found); the load-balancing code and the
// team's name (ANSI, not terminated, into `name` of `name_size` bytes that the caller zeroed) when asked.
std::uint32_t getTeamType(const char* team_nic_id, std::uint32_t* load_balancing, char* name,
                          std::size_t name_size);

// Fills `info` (LBFOTEAMINFO) and the asked values for a team interface: 0, or 55 when it is not found
// (or an id or the record is null). The VLAN id is 0xFFFE for 0; the parent GUID (40 characters) is
// upper-cased; the interface name takes 256 characters.
DWORD getTeamData(const char* team_nic_id, BYTE* info, std::uint32_t* teaming_mode,
                  std::uint32_t* load_balancing, std::uint32_t* vlan_id, WCHAR* interface_name,
                  WCHAR* parent_guid, const WCHAR* team_miniport_guid);

// The team interface's VLAN id: 0xFFFE for 0, 0xFFFD when it has none, -1 when it is not found.
std::int32_t GetTeamVlanId(const char* team_nic_id);

// A member's state: 0 active, 1 standby (its AdministrativeMode), 4096 when its OperationalMode says so;
// -1 when it can't be read.
std::int32_t GetTeamMemberState(const char* member_id);

// The native teams' VLAN names are not read: "empty" (6 characters with the terminator). Returns 0.
DWORD GetWmiVlanName(const void* ignored, WCHAR* name);

// The GUID (from the last "{" of its LAN interface's path, at most 39 characters) of the team interface
// `member_id` under the composite bus; `guid` (40 characters) is left as it is when there is none.
void getTeamMiniport(CNetWMIClass& session, const char* member_id, WCHAR* guid);

// The management-firmware version of the port with that MAC address (the last matching EFX_Port in WMI
// order) into `text` of `capacity` characters. 1 when the query ran, else 0.
int GetEfxPortFirmware(WCHAR* text, std::size_t capacity, const BYTE mac[6]);

// Set once a native team interface was found through WMI; never cleared.
bool NativeTeamingInUse();
void SetNativeTeamingInUse();
// For tests.
void ResetNativeTeamingForTesting();
// WMI queries run by this process so far (for benchmarks).
std::uint64_t WmiQueryCount();
