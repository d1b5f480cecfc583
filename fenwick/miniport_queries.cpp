// The NDIS queries of CMiniport: the query primitives on the miniport's device and a vendor's private
// device, the fill steps of CMiniport::Init, team membership, the driver-family table and
// ParseFirstNumber.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/records/record_bytes.h"
#include "fenwick/helpers.h"
#include "fenwick/miniport.h"
#include "fenwick/miniport_list.h"
#include "fenwick/net_wmi.h"
#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "platform/base/text.h"
#include "platform/devio/devio.h"
#include "platform/files/drive_files.h"  // FILE_ATTRIBUTE_READONLY
#include "platform/iphlp/iphlp.h"
#include "platform/ndis/ntddndis.h"
#include "platform/winsock/winsock.h"

namespace {

// Reads a network adapter's properties by sending OID requests to its device and stores the
// answers in the CMiniport object. Simple queries open the device, send one request and close it
// again; vendor-private ones first ask the miniport for a second device's name. The vendor
// description decides whether VLAN and team data come from WMI helpers or from the driver's own
// OIDs. Team queries turn the member records into CMiniport objects on a shared list and give them
// a common team number. Order matters: the medium must be known before the addresses and the
// driver family, and the VLAN name before the IPv6 lookup.
constexpr DWORD kNoDevice = ERROR_GEN_FAILURE;
constexpr DWORD kPrivateNameBytes = 256;
constexpr DWORD kPrivatePrefixBytes = 4;  // "\\.\"
constexpr DWORD kIntelFirmwareBytes = 72;
// A private request block starts with this header: the OID in bytes 0 to 3, the device's status in
// bytes 4 to 7, and the caller's data from byte 12.
constexpr DWORD kPrivateHeader = 12;
constexpr DWORD kLinkStateBytes = 40;

// The intermediate driver's member record and the native team's record: where the count and the
// entries lie.
constexpr std::size_t kNtidRecordBytes = 2264;
// The entries fill the record exactly to its end: 56 + 8 * 276 = 2264 bytes. A change to one of
// these numbers has to keep that sum.
constexpr std::size_t kNtidCount = 32;
constexpr std::size_t kNtidEntries = 56;
constexpr int kNtidEntryCount = 8;
constexpr std::size_t kEntryBytes = 276;
constexpr std::size_t kEntryNameBytes = 256;
// The active flag is the byte right after the 256-byte name.
constexpr std::size_t kEntryActive = 256;
constexpr int kLbfoEntryCount = 32;

// The last team number given out. It is incremented before use, so the first team gets 0, and -1
// in a miniport's team_id_ means no team yet.
std::int32_t g_team_number = -1;
// Team members are linked one team deep: a member that names members of its own (a cycle in the
// drivers' records would never end) does not link them.
int g_linking_depth = 0;

// One level of linking, given back on every way out (memory that runs out mid-link too), so that
// a failed build never keeps later builds from linking their teams.
class LinkingLevel {
 public:
  LinkingLevel() { ++g_linking_depth; }
  ~LinkingLevel() { --g_linking_depth; }
  LinkingLevel(const LinkingLevel&) = delete;
  LinkingLevel& operator=(const LinkingLevel&) = delete;
};

// The entry's name: UTF-16 up to its terminator or the end of its 256 bytes.
std::u16string EntryName(const BYTE* entry) {
  return records::GetWideText(entry, kEntryNameBytes);
}

// Folds ASCII letters only; a wide character above 0x7F is a mismatch. Both strings must end
// together, so a prefix such as "N1000" does not equal "N1000x8".
bool EqualNoCase(const WCHAR* a, const char* b) {
  auto lower = [](int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (*a > 0x7F || lower(*a) != lower(static_cast<unsigned char>(*b))) return false;
  return *a == 0 && *b == 0;
}

// Copies the text without its terminator and relies on the zeroed extra element from Calloc to end
// it. The result is empty when memory runs out, and the caller has to check for that.
MallocPtr<WCHAR> CopyText(const WCHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0)
    ++length;
  MallocPtr<WCHAR> copy = Calloc<WCHAR>(length + 1);
  if (copy) std::memcpy(copy.get(), text, length * sizeof(WCHAR));
  return copy;
}

// Null becomes an empty string here, so callers that must tell a missing GUID from an empty one
// test the pointer themselves and pass nullptr on.
std::string AnsiOf(const WCHAR* text) {
  return text == nullptr ? std::string() : winhost::WideToAnsi(std::u16string_view(text));
}

struct DriverFamilyRow {
  const char* service;
  std::uint8_t family;
};

// Names are matched whole and without regard to case, and the first match wins. Families 0 and 2
// have no row: SetDriverFamily reads 0 as not yet set and uses 2 as its Ethernet fallback.
constexpr DriverFamilyRow kDriverFamilies[] = {
    {"netflx3", 4},    {"N100", 5},       {"N1000", 6},    {"N1e5132", 6},   {"E100", 7},
    {"E1000", 8},      {"q57w2k", 9},     {"q57amd64", 9}, {"l2nd", 9},      {"l2nd2", 16},
    {"NXP2NIC", 10},   {"N1000x8", 6},    {"N1000e8", 6},  {"q57nd60x", 9},  {"q57nd60a", 9},
    {"e1qexpress", 6}, {"e1rexpress", 6}, {"NXND6QV", 10}, {"NXND5QV", 10},  {"b57nd", 9},
    {"b57w2k", 9},     {"e1express", 6},  {"be2net", 11},  {"mlx4eth5", 12}, {"mlx4eth6", 12},
    {"QLNDNIC", 10},   {"QLNDNIC", 10},   {"ixgbn", 13},   {"ixgbt", 14},    {"mlx4eth62", 12},
    {"xoib62", 12},    {"mlx4eth63", 12}, {"ipoib6x", 12}, {"i40ea", 8},     {"mlx5", 15},
    {"SFCNDIS", 17},   {"bnxtnd", 9},     {"i40eb", 8},    {"ixgbs", 18},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kDriverFamilies) == 39);

}  // namespace

// Compares just the bytes the driver returned, so "Microsoft" matches at 9 bytes, or at 10 with
// its terminator, while a longer answer is refused. A failed or empty query matches nothing.
bool VendorDescription::Is(const char* name) const {
  const std::size_t with_terminator = std::strlen(name) + 1;
  if (status != 0 || length == 0 || length > with_terminator || length > sizeof text) return false;
  return std::memcmp(text, name, length) == 0;
}

// Makes the next new team number 0 again. Miniports that already hold a team_id_ keep it, so
// numbers can repeat between lists built before and after the call.
void ResetTeamNumber() {
  g_team_number = -1;
}

// Lets at most one failure through per miniport. The flag is set before the OID is tested, so a
// first failure with bit 0x100 clear (0x00010207, say) reports nothing and still silences later
// ones; 0x00010104 has the bit and is reported.
void CMiniport::ReportQueryFailure(DWORD oid, DWORD error) {
  if (error_reported_ != 0) return;
  error_reported_ = 1;
  if ((oid & 0x100) != 0) KpzNicMgmtReportError(kReportDeviceQueryFailed, device_name_.get(), error);
}

// Returns 0 or a Windows error code, with the byte count zeroed first so that it is defined on
// failure too. The count always points at a real variable because DeviceIoControl needs one when
// no OVERLAPPED is given.
DWORD CMiniport::QueryOid(DWORD oid, void* buffer, DWORD size, DWORD* returned) {
  DWORD ignored = 0;
  DWORD* count = returned != nullptr ? returned : &ignored;
  *count = 0;
  HANDLE device = device_name_ ? DeviceOpen(device_name_.get(), false) : INVALID_HANDLE_VALUE;
  // A device that is missing or cannot be opened is neither reported nor marked in
  // error_reported_; only a request the driver fails is.
  if (device == INVALID_HANDLE_VALUE) return kNoDevice;
  DWORD input = oid;
  DWORD result = 0;
  if (!DeviceIoControl(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &input, sizeof input, buffer, size, count,
                       nullptr)) {
    // The error is taken before the report and CloseHandle, either of which may change the
    // thread's last error, and is put back at the end.
    result = GetLastError();
    ReportQueryFailure(oid, result);
  }
  CloseHandle(device);
  if (result != 0) SetLastError(result);
  return result;
}

// Works in two steps: the miniport's device gives the name of the private device, then the request
// goes there. The buffer is both input and output: its size bytes are sent with the OID and
// overwritten only on success. The returned count is then size itself, not the number of bytes the
// device reported.
DWORD CMiniport::QueryPrivateOid(DWORD oid, void* buffer, DWORD size, DWORD* returned) {
  DWORD ignored = 0;
  DWORD* count = returned != nullptr ? returned : &ignored;
  *count = 0;
  HANDLE device = device_name_ ? DeviceOpen(device_name_.get(), false) : INVALID_HANDLE_VALUE;
  if (device == INVALID_HANDLE_VALUE) return kNoDevice;
  // "\\.\" and the name the driver gives, bounded by the bytes it returned.
  char name[kPrivateNameBytes + 1] = "\\\\.\\";
  DWORD input = kOidPrivateDeviceName;
  DWORD name_bytes = 0;
  DWORD result = 0;
  if (DeviceIoControl(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &input, sizeof input, name + kPrivatePrefixBytes,
                      kPrivateNameBytes - kPrivatePrefixBytes, &name_bytes, nullptr)) {
    // The driver's answer need not be terminated, so the search stops at the bytes returned. At
    // most 252 can come back, which puts the terminator at index 4 + 252 = 256, the last element
    // of the array.
    const std::size_t length =
        strnlen(name + kPrivatePrefixBytes, std::min(name_bytes, kPrivateNameBytes - kPrivatePrefixBytes));
    name[kPrivatePrefixBytes + length] = 0;
    const std::u16string wide = winhost::AnsiToWide(name);
    HANDLE private_device = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_READONLY, nullptr);
    if (private_device == INVALID_HANDLE_VALUE) {
      result = kNoDevice;
    } else {
      // A 72-byte request makes an 84-byte block. It is zeroed, so the status field holds 0 until
      // the device writes to it.
      std::vector<BYTE> block(kPrivateHeader + size, 0);
      std::memcpy(block.data(), &oid, sizeof oid);
      if (size > 0) std::memcpy(block.data() + kPrivateHeader, buffer, size);
      DWORD block_bytes = 0;
      if (!DeviceIoControl(private_device, kIoctlPrivateQuery, block.data(), static_cast<DWORD>(block.size()),
                           block.data(), static_cast<DWORD>(block.size()), &block_bytes, nullptr)) {
        result = GetLastError();
      } else if (const std::uint32_t status = records::GetU32(block.data() + 4); status != 0) {
        // The control call can succeed while the device refuses the OID; its own status in the
        // header then becomes the result and the caller's buffer stays as it was.
        result = status;
      } else {
        if (size > 0) std::memcpy(buffer, block.data() + kPrivateHeader, size);
        *count = size;
      }
      CloseHandle(private_device);
    }
  } else {
    result = GetLastError();
    // The firmware query has a way of its own when there is no private device.
    if (oid == kOidIntelFirmware) {
      BYTE firmware[kIntelFirmwareBytes] = {};
      DWORD firmware_oid = oid;
      if (DeviceIoControl(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &firmware_oid, sizeof firmware_oid, firmware,
                          sizeof firmware, count, nullptr)) {
        // The answer is copied only when the caller's buffer can hold all 72 bytes, which keeps
        // the copy within its bounds.
        if (size >= kIntelFirmwareBytes) std::memcpy(buffer, firmware, kIntelFirmwareBytes);
        result = 0;
      } else {
        result = GetLastError();
      }
    }
  }
  if (result != 0) ReportQueryFailure(oid, result);
  CloseHandle(device);
  if (result != 0) SetLastError(result);
  return result;
}

// One entry's failure does not stop the rest, and the result is 0 regardless. A destination whose
// query failed keeps its former value, so callers should initialise it beforehand.
DWORD CMiniport::QueryOidList(OIDLISTENTRY* entries, DWORD count) {
  for (DWORD n = 0; n < count; ++n)
    QueryOidValue(entries[n]);
  return 0;
}

DWORD CMiniport::QueryOidValue(const OIDLISTENTRY& entry) {
  // Zeroed so that a driver answering with fewer than four bytes leaves the remaining ones 0.
  BYTE value[4] = {};
  DWORD returned = 0;
  const DWORD result = QueryOid(entry.oid, value, sizeof value, &returned);
  if (result == 0 && entry.destination != nullptr) *entry.destination = records::GetU32(value);
  return result;
}

// Sends the request itself instead of through QueryOid, so a driver that fails this OID causes no
// report and does not use up the miniport's single one. Every failure gives -1.
std::int32_t CMiniport::GetLinkStateDuplex() {
  HANDLE device = device_name_ ? DeviceOpen(device_name_.get(), false) : INVALID_HANDLE_VALUE;
  if (device == INVALID_HANDLE_VALUE) return -1;
  BYTE state[kLinkStateBytes] = {};
  DWORD oid = OID_GEN_LINK_STATE;
  DWORD returned = 0;
  const bool ok = DeviceIoControl(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid, state,
                                  sizeof state, &returned, nullptr);
  CloseHandle(device);
  return ok ? static_cast<std::int32_t>(records::GetU32(state + ndis_link_state::kDuplexState)) : -1;
}

// Asks the team's device, not the member's own, so AddTeamMember must have set team_device_name_
// and member_index_ first. The input buffer carries only the OID; the member index therefore
// travels in the first four bytes of the output buffer, and the role is read from the last four.
std::int32_t CMiniport::QueryTeamMemberRole() {
  if (flags_ == 0 || !team_device_name_) return -1;
  HANDLE device = DeviceOpen(team_device_name_.get(), false);
  if (device == INVALID_HANDLE_VALUE) return -1;
  BYTE answer[8] = {};
  std::memcpy(answer, &member_index_, sizeof member_index_);
  DWORD oid = kOidTeamMemberRole;
  DWORD returned = 0;
  const bool ok = DeviceIoControl(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid, answer,
                                  sizeof answer, &returned, nullptr);
  CloseHandle(device);
  return ok ? static_cast<std::int32_t>(records::GetU32(answer + 4)) : -1;
}

VendorDescription CMiniport::QueryVendorDescription() {
  VendorDescription description;
  description.status =
      QueryOid(OID_GEN_VENDOR_DESCRIPTION, description.text, sizeof description.text, &description.length);
  // Keeps the length within the text array, whatever count came back, for code that reads the text
  // by its length.
  description.length = std::min<DWORD>(description.length, sizeof description.text);
  return description;
}

// On failure medium_ becomes 0, which is also the value of NdisMedium802_3, so the address queries
// and the family fallback still treat the adapter as Ethernet.
DWORD CMiniport::QueryMedium() {
  BYTE medium[8] = {};
  DWORD returned = 0;
  const DWORD status = QueryOid(OID_GEN_MEDIA_IN_USE, medium, sizeof medium, &returned);
  medium_ = status == 0 ? records::GetU32(medium) : 0;
  // QueryOid leaves the flag alone when the device cannot be opened; setting it here keeps later
  // failures of this miniport quiet in that case too.
  if (status != 0) error_reported_ = 1;
  return status;
}

DWORD CMiniport::QueryCurrentAddress() {
  return QueryAddress(OID_802_3_CURRENT_ADDRESS, current_address_, &current_length_);
}

DWORD CMiniport::QueryPermanentAddress() {
  return QueryAddress(OID_802_3_PERMANENT_ADDRESS, permanent_address_, &permanent_length_);
}

// Needs medium_ from QueryMedium. For other media it returns 0 and leaves address and length
// untouched, so 0 does not prove that an address was read.
DWORD CMiniport::QueryAddress(DWORD oid, BYTE* address, std::uint32_t* length) {
  if (medium_ != NdisMedium802_3) return 0;
  BYTE answer[12] = {};
  DWORD returned = 0;
  const DWORD status = QueryOid(oid, answer, sizeof answer, &returned);
  if (status == 0) {
    // The size of current_address_ is used for both targets, so permanent_address_ must not be
    // made smaller than it.
    std::memcpy(address, answer, sizeof current_address_);
    *length = std::min<DWORD>(returned, sizeof answer);
  }
  return status;
}

DWORD CMiniport::QueryVlanId() {
  const VendorDescription description = QueryVendorDescription();
  // Without a vendor description there is no telling which source to ask; vlan_id_ keeps its value
  // and this counts as success, whereas QueryVlanName passes the error on.
  if (description.status != 0) return 0;
  if (description.Is("Microsoft")) {
    const std::string team = AnsiOf(team_guid_.get());
    vlan_id_ = GetTeamVlanId(team_guid_ ? team.c_str() : nullptr);
    return 0;
  }
  BYTE vlan[4] = {};
  DWORD returned = 0;
  const DWORD status = QueryOid(kOidVlanId, vlan, sizeof vlan, &returned);
  if (status == 0)
    vlan_id_ = static_cast<std::int32_t>(records::GetU32(vlan));
  else
    error_reported_ = 1;
  return status;
}

// Leaves vlan_name_ empty when the driver's OID query fails, which in turn makes QueryIpv6Address
// give up at once. On the WMI path the buffer stays allocated whatever the result.
DWORD CMiniport::QueryVlanName() {
  const VendorDescription description = QueryVendorDescription();
  if (description.status != 0) return description.status;
  vlan_name_ = Calloc<BYTE>(kVlanNameBytes);
  if (!vlan_name_) {
    ReportAllocationFailure(u"CMiniport::operator=: failure to allocate VLAN name");
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  auto* name = reinterpret_cast<WCHAR*>(vlan_name_.get());
  if (description.Is("Microsoft")) return GetWmiVlanName(nullptr, name);
  DWORD returned = 0;
  const DWORD status = QueryOid(kOidVlanName, vlan_name_.get(), kVlanNameBytes, &returned);
  if (status != 0) {
    vlan_name_.reset();
    error_reported_ = 1;
    return status;
  }
  // The count is in bytes and the index in characters: 10 bytes put the terminator at index 5. A
  // full buffer loses its last character to it.
  name[std::min<DWORD>(returned / 2, kVlanNameBytes / 2 - 1)] = 0;
  return 0;
}

// Fills the connection name and the address text, and returns 1 if the adapter or its registry
// name was found, otherwise -1. Requires vlan_name_ to be allocated already.
int CMiniport::QueryIpv6Address() {
  if (!vlan_name_) return -1;
  ipv6_address_ = Calloc<WCHAR>(kAddressTextChars);
  connection_name_ = Calloc<WCHAR>(kAddressTextChars);
  if (!ipv6_address_ || !connection_name_) return -1;
  WSADATA data;
  // WSAAddressToStringW needs Winsock started. From here on there must be no early return, or the
  // WSACleanup at the end would be missed.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
  int result = -1;
  ULONG size = 0;
  std::vector<std::max_align_t> list;
  // The first call only asks for the size. If the list grows before the second call, that one
  // fails and the registry lookup below still runs.
  if (GetAdaptersAddresses(AF_INET6, 0, nullptr, nullptr, &size) == ERROR_BUFFER_OVERFLOW) {
    // Elements of max_align_t give the adapter structures the alignment they need; the + 1 makes
    // up for the remainder the division drops.
    list.resize(size / sizeof(std::max_align_t) + 1);
    if (GetAdaptersAddresses(AF_INET6, 0, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(list.data()),
                             &size) == NO_ERROR) {
      for (auto* adapter = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(list.data()); adapter != nullptr;
           adapter = adapter->Next) {
        // AdapterName holds the interface GUID as narrow text. With AF_INET6 the first unicast
        // address is an IPv6 one, and an adapter without any is passed over.
        if (adapter->AdapterName == nullptr || adapter->FirstUnicastAddress == nullptr ||
            !EqualNoCase(instance_guid_ ? instance_guid_.get() : u"", adapter->AdapterName))
          continue;
        const std::u16string_view friendly(adapter->FriendlyName != nullptr ? adapter->FriendlyName : u"");
        const std::size_t n = std::min(friendly.size(), kAddressTextChars - 1);
        std::copy(friendly.begin(), friendly.begin() + static_cast<std::ptrdiff_t>(n),
                  connection_name_.get());
        connection_name_.get()[n] = 0;
        DWORD length = kAddressTextChars - 2;
        const SOCKET_ADDRESS& address = adapter->FirstUnicastAddress->Address;
        if (WSAAddressToStringW(address.lpSockaddr, static_cast<DWORD>(address.iSockaddrLength), nullptr,
                                ipv6_address_.get(), &length) != 0)
          ipv6_address_.get()[0] = 0;
        result = 1;
      }
    }
  }
  // Still empty when no adapter matched or the match had no friendly name. If the registry key
  // opens, its Name value alone then decides the result, even over a 1 set in the loop.
  if (connection_name_.get()[0] == 0) {
    const std::u16string key =
        u"system\\currentcontrolset\\control\\network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
        std::u16string(instance_guid_ ? instance_guid_.get() : u"") + u"\\Connection";
    CRegistryKey connection;
    if (RootKey().OpenSubKey(connection, key.c_str(), KEY_READ, false) == ERROR_SUCCESS) {
      // 256 bytes of the value, terminated.
      connection.ReadString(u"Name", connection_name_.get(), 256 / sizeof(WCHAR) + 1, false);
      result = connection_name_.get()[0] != 0 ? 1 : -1;
    }
  }
  WSACleanup();
  return result;
}

// The result covers only the vendor description; a failed member query still returns 0. The team
// flag is set at once for "Microsoft", but for the intermediate driver only after its member
// record has been read.
DWORD CMiniport::QueryTeamMembers(CMiniportList* list) {
  const VendorDescription description = QueryVendorDescription();
  if (description.status != 0) return description.status;
  if (description.Is("Microsoft")) {
    flags_ |= kMiniportTeam;
    std::vector<BYTE> info(lbfo_team_info::kSize, 0);
    const std::string team = AnsiOf(team_guid_.get());
    if (getTeamData(team_guid_ ? team.c_str() : nullptr, info.data(), nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr) == 0)
      LinkLbfoTeamMembers(info.data(), list);
  } else if (description.Is("Network Teaming Intermediate Driver (NTID)")) {
    std::vector<BYTE> record(kNtidRecordBytes, 0);
    DWORD returned = 0;
    if (QueryOid(kOidNtidMembers, record.data(), static_cast<DWORD>(record.size()), &returned) == 0) {
      flags_ |= kMiniportTeam;
      LinkNtidTeamMembers(record.data(), list);
    }
  }
  return 0;
}

void CMiniport::LinkLbfoTeamMembers(const BYTE* info, CMiniportList* list) {
  member_count_ = static_cast<std::int32_t>(records::GetU32(info + lbfo_team_info::kMemberCount));
  // The count is stored before this test, so a team met while another is being linked, or queried
  // without a list, still knows its size.
  if (list == nullptr || g_linking_depth > 0) return;
  const LinkingLevel level;
  for (int i = 0; i < kLbfoEntryCount; ++i) {
    // An empty slot is skipped and does not end the scan, since the slot number becomes the
    // member's index.
    if (EntryName(info + lbfo_team_info::kMembers + i * kEntryBytes).empty()) continue;
    if (AddLbfoTeamMember(info, i, list) == 0) break;
  }
}

void CMiniport::LinkNtidTeamMembers(const BYTE* record, CMiniportList* list) {
  member_count_ = static_cast<std::int32_t>(records::GetU32(record + kNtidCount));
  if (list == nullptr || g_linking_depth > 0) return;
  const LinkingLevel level;
  for (int i = 0; i < kNtidEntryCount; ++i) {
    if (EntryName(record + kNtidEntries + i * kEntryBytes).empty()) continue;
    // A 0 means that the member could not be created or belongs to another team; the remaining
    // slots are then left unlinked.
    if (AddNtidTeamMember(record, i, list) == 0) break;
  }
}

int CMiniport::AddLbfoTeamMember(const BYTE* record, int i, CMiniportList* list) {
  return AddTeamMember(record + lbfo_team_info::kMembers, kLbfoEntryCount,
                       static_cast<std::int32_t>(records::GetU32(record + lbfo_team_info::kMemberCount)), i,
                       list);
}

int CMiniport::AddNtidTeamMember(const BYTE* record, int i, CMiniportList* list) {
  return AddTeamMember(record + kNtidEntries, kNtidEntryCount,
                       static_cast<std::int32_t>(records::GetU32(record + kNtidCount)), i, list);
}

// Finds or creates the miniport named in slot i, joins its team number with this one's, and copies
// the team's details into it. Returns 1 when linked, 0 when the caller should stop.
int CMiniport::AddTeamMember(const BYTE* entries, int entry_count, std::int32_t record_count, int i,
                             CMiniportList* list) {
  const std::u16string name = EntryName(entries + i * kEntryBytes);
  const bool device_path = name.find(u'\\') != std::u16string::npos;
  // Drops the four-character device prefix for the lookup by GUID: "\\.\{A}" becomes "{A}". Init
  // below still gets the full name.
  const std::u16string key = device_path ? name.substr(std::min<std::size_t>(4, name.size())) : name;
  // Gives 32 only for device paths in the 32-slot table; every other combination gives 8, and the
  // scan never passes the end of the table.
  const int scan = std::min(device_path ? 32 : 8, entry_count);

  CMiniport* member = list->FindByGuid(key.c_str());
  if (member == nullptr) {
    std::unique_ptr<MINIPORTNODE> node = list->AllocateMiniportNode();
    if (!node) return 0;
    // The size is in bytes and includes the terminator. The node joins the list only after Init
    // succeeds, so a failed one is freed here and never seen by others.
    if (node->data->Init(nullptr, 0, name.c_str(), (name.size() + 1) * sizeof(WCHAR), list) != 0) return 0;
    member = node->data.get();
    list->Append(std::move(node));
  }

  // A new member takes the team's number, drawn now if there is none. A member that already has
  // one passes it to an unnumbered team, so miniports sharing a member end up with the same
  // number.
  if (member->team_id_ == -1) {
    if (team_id_ == -1) team_id_ = ++g_team_number;
    member->team_id_ = team_id_;
  } else {
    if (team_id_ != -1 && team_id_ != member->team_id_) {
      // Packs both numbers into one value: team 1 and member team 2 give 0x00010002.
      KpzNicMgmtReportError(kReportWarning, u"TeamID mismatch",
                            static_cast<std::uint32_t>(team_id_) << 16 |
                                (static_cast<std::uint32_t>(member->team_id_) & 0xFFFF));
      return 0;
    }
    team_id_ = member->team_id_;
  }
  member->member_count_ = record_count;
  member->member_index_ = i;
  // The primary is the first named slot whose active byte is not 0. Once found it is kept for all
  // further members; while none is active it stays -1 and the scan is repeated for each member.
  if (primary_index_ == -1) {
    for (int j = 0; j < scan; ++j) {
      const BYTE* entry = entries + j * kEntryBytes;
      if (!EntryName(entry).empty() && entry[kEntryActive] != 0) {
        primary_index_ = j;
        break;
      }
    }
  }
  member->primary_index_ = primary_index_;
  member->flags_ |= kMiniportTeamMember;
  // QueryTeamMemberRole opens this name later. If the copy fails, the member stays linked and that
  // query returns -1.
  member->team_device_name_ = device_name_ ? CopyText(device_name_.get()) : nullptr;
  if (device_name_ && !member->team_device_name_)
    ReportAllocationFailure(u"CMiniport::operator=: failure to allocate team device name");
  return 1;
}

// A row in the table replaces any family set earlier. The fallback 2 applies only when none was
// set and the medium is Ethernet, so QueryMedium has to run first. A null service name matches no
// row.
void CMiniport::SetDriverFamily(const WCHAR* service_name) {
  bool found = false;
  for (const DriverFamilyRow& row : kDriverFamilies) {
    if (service_name != nullptr && EqualNoCase(service_name, row.service)) {
      driver_family_ = row.family;
      found = true;
      break;
    }
  }
  if (!found && driver_family_ == 0 && medium_ == NdisMedium802_3) driver_family_ = 2;
  SetPartNumber();
}

// Returns the first run of digits, or -1 for null text or text without digits, leaving position
// untouched then. Otherwise position is the index just past the last digit: "Slot 12b" gives 12
// and position 7.
std::int32_t ParseFirstNumber(const WCHAR* text, std::int32_t* position) {
  if (text == nullptr) return -1;
  std::size_t i = 0;
  while (text[i] != 0 && (text[i] < u'0' || text[i] > u'9'))
    ++i;
  if (text[i] == 0) return -1;
  std::int64_t value = 0;
  // Capping at INT32_MAX on every digit keeps the 64-bit product from overflowing however long the
  // run is; 99999999999 gives 2147483647.
  for (; text[i] >= u'0' && text[i] <= u'9'; ++i)
    value = std::min<std::int64_t>(value * 10 + (text[i] - u'0'), INT32_MAX);
  if (position != nullptr) *position = static_cast<std::int32_t>(std::min<std::size_t>(i, INT32_MAX));
  return static_cast<std::int32_t>(value);
}
