/*
 * Keeps the fixed-layout byte records that describe one network interface as a logical adapter,
 * and writes them to the registry. Init fills them from an interface row and its miniport, and
 * BuildPhysicalAdapters then attaches the ports behind it. Update copies in the indexes assigned
 * from outside, refreshes the ports, derives the adapter's state from them and publishes the
 * result. Its steps pass data through the interface record: condition and active members are set
 * first, then read for addresses, traps, bridging values and the final write. IPv6 addresses come
 * from one list shared by the adapters of a publishing step.
 */
#include "fenwick/logical_adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "fenwick/helpers.h"
#include "fenwick/if_list.h"
#include "fenwick/miniport_list.h"
#include "fenwick/net_wmi.h"
#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "fenwick/trap.h"
#include "platform/base/text.h"
#include "platform/winsock/winsock.h"

namespace {

using M = InterfaceMap;
using V = VlanMap;

constexpr char kNotAvailable[] = "N/A";
constexpr WCHAR kConnectionKeyRoot[] =
    u"system\\currentcontrolset\\control\\network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
// The adapter-address buffer's first size; grown once to what the first call asks for.
constexpr ULONG kAddressBufferBytes = 448;

// Folds only A to Z, so the result does not depend on the locale. The sizes are compared first
// because std::equal would otherwise read past a shorter second text.
bool SameTextNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool SameWideNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// A wide text of at most `chars` characters (it may lack its terminator).
std::string AnsiOfBounded(const WCHAR* text, std::size_t chars) {
  if (text == nullptr) return {};
  std::size_t length = 0;
  // The limit is tested before the character is read, so a field filled to its last character is
  // not overrun.
  while (length < chars && text[length] != 0)
    ++length;
  return winhost::WideToAnsi(std::u16string_view(text, length));
}

// A value of the bridging information read as text of at most 256 bytes: empty when missing.
std::string BridgingText(const WCHAR* name) {
  CRegistryKey bridging;
  if (RootKey().OpenSubKey(bridging, kBridgingInfoKey, KEY_READ, false) != ERROR_SUCCESS) return {};
  // Has 256 / 2 + 1 = 129 characters when WCHAR takes two bytes, all zero at first; the view below
  // ends at the first zero.
  WCHAR text[256 / sizeof(WCHAR) + 1] = {};
  bridging.ReadString(name, text, std::size(text), false);
  if (bridging.status() != ERROR_SUCCESS) return {};
  return winhost::WideToAnsi(std::u16string_view(text));
}

// A change from before the start mark counts as 0, since the unsigned subtraction would wrap to a
// huge value. With a mark of 1000, 400 gives 0 and 1500 gives 500.
DWORD LastChangeSinceStart(DWORD last_change) {
  return last_change < g_start_mark ? 0 : last_change - g_start_mark;
}

// The IPv6 adapter addresses, read once per publishing step: every adapter of the step looks its own
// up in the same list (the list is as long as the host has adapters, so reading it for each adapter
// would make a step quadratic in them).
std::uint64_t g_publishing_step = 0;
// The elements are max_align_t because the buffer is read as address structures, which need more
// alignment than bytes promise.
struct AdapterAddressList {
  std::uint64_t step = 0;
  ULONG result = ERROR_NO_DATA;
  std::vector<std::max_align_t> buffer;
};

// The list is refilled in place and its entries point into the buffer, so nothing taken from it
// may be kept beyond the next refill.
const AdapterAddressList& AdapterAddresses() {
  static auto* list = new AdapterAddressList();
  // Step 0 means that no step has begun, and then the addresses are read on each call.
  if (g_publishing_step != 0 && list->step == g_publishing_step) return *list;
  // Marked before the read, so a failed read also stands for the rest of the step and is not
  // repeated for each adapter.
  list->step = g_publishing_step;
  ULONG size = kAddressBufferBytes;
  // The extra element makes up for the rounding down: with a 16-byte max_align_t, 448 bytes give
  // 29 elements, or 464 bytes.
  list->buffer.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
  list->result = GetAdaptersAddresses(AF_INET6, 0, nullptr,
                                      reinterpret_cast<PIP_ADAPTER_ADDRESSES>(list->buffer.data()), &size);
  // The failed call has put the needed size into size. If the list grows again before the second
  // call, the overflow stays in result and GetAddressTexts skips the list.
  if (list->result == ERROR_BUFFER_OVERFLOW) {
    list->buffer.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
    list->result = GetAdaptersAddresses(AF_INET6, 0, nullptr,
                                        reinterpret_cast<PIP_ADAPTER_ADDRESSES>(list->buffer.data()), &size);
  }
  return *list;
}

}  // namespace

// Makes the next address lookup read the list anew. Without this call between two steps, the
// second would publish the addresses of the first.
void BeginPublishingStep() {
  ++g_publishing_step;
}

std::u16string RecordValueName(const char* prefix, std::uint32_t index) {
  // Formatted into a buffer of 64 characters, as the readers expect.
  char name[64];
  // At least three upper-case hexadecimal digits: index 26 under "InterfaceMap" gives
  // "InterfaceMap01A", and an index above FFF takes more digits.
  std::snprintf(name, sizeof name, "%s%03X", prefix, index);
  return winhost::Utf8ToWide(name);
}

bool IsBridgeDevice(const std::string& description) {
  return SameTextNoCase(BridgingText(u"BridgeDeviceName"), description);
}

std::string BridgeConnectionName() {
  return BridgingText(u"BridgeConnectionName");
}

// Has to run before the adapters are updated, because the bridge device's own Update replaces
// these zero values. A key that cannot be opened or created ends the work silently and leaves the
// stored values as they were.
void WriteBridgeAddressDefaults() {
  CRegistryKey network;
  if (RootKey().OpenSubKey(network, kNetworkKey, KEY_READ, true) != ERROR_SUCCESS) return;
  CRegistryKey interface_key;
  if (network.CreateSubKey(interface_key, u"Interface", nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                           nullptr) != ERROR_SUCCESS)
    return;
  CRegistryKey bridging;
  if (interface_key.OpenSubKey(bridging, u"BridgingInfo", KEY_ALL_ACCESS, true) != ERROR_SUCCESS) return;
  const DWORD ipv4 = 0;
  // As wide as the address text written later for the bridge device, so the value keeps one size.
  const BYTE ipv6[M::kTextWidth] = {};
  bridging.SetValue(u"BridgeIPV4Address", REG_DWORD, &ipv4, sizeof ipv4);
  bridging.SetValue(u"BridgeIPV6Address", REG_BINARY, ipv6, sizeof ipv6);
}

// Gives the record a state that can be shown before any port is read: condition 1 with status 1 is
// the same pair UpdatePort writes for a port of unknown condition.
CLogicalAdapter::CLogicalAdapter() {
  records::PutU32(at(M::kInterfaceCount), 1);
  map_.bytes[M::kTeamType] = 1;
  map_.bytes[M::kTeamMode] = 1;
  map_.bytes[M::kCondition] = 1;
  map_.bytes[M::kStatus] = 1;
  records::PutText(at(M::kIpv6Addresses), M::kTextWidth, kNotAvailable);
  BYTE* v = vlan_map_.bytes.data();
  // All bits set stands for an index not assigned; TakeAssociation replaces the three only when
  // the adapter has a VLAN id.
  for (std::size_t offset : {V::kVlanIndex, V::kCarrierIndex, V::kParentIndex})
    records::PutU32(v + offset, 0xFFFFFFFF);
  records::PutText(v + V::kVlanName, V::kText16Width, kNotAvailable);
  records::PutText(v + V::kVlanIpv6Address, V::kTextWidth, kNotAvailable);
  records::PutText(v + V::kVlanConnectionName, V::kTextWidth, kNotAvailable);
  records::PutU32(trap_data_.bytes.data() + TrapData::kFixed, 4);
}

// Returns 0, 2 when no miniport is found for the address, or the out-of-memory code. The
// conditions pointer is kept without ownership and is tested again in UpdatePort, so the object
// must outlive this adapter.
std::uint32_t CLogicalAdapter::Init(const MIB_IFROW& row, CTrap* conditions, CMiniportList* miniports,
                                    const MIB_IPADDRTABLE* addresses) {
  row_ = row;
  // The lengths are limited in the adapter's own copy, which the code below uses for copying and
  // measuring.
  row_.dwPhysAddrLen = std::min<DWORD>(row.dwPhysAddrLen, MAXLEN_PHYSADDR);
  row_.dwDescrLen = std::min<DWORD>(row.dwDescrLen, MAXLEN_IFDESCR);
  conditions_ = conditions;
  SetInterfaceType(row.dwType);
  set_address_length(row_.dwPhysAddrLen);
  interface_indexes.assign(1, row.dwIndex);
  records::PutU32(at(M::kInterfaceIndexes), row.dwIndex);
  records::PutU32(at(M::kInterfaceCount), 1);
  records::PutU32(at(M::kSpeed), row.dwSpeed);
  SetLastChange(row.dwLastChange);

  // Loopback interfaces and rows without a physical address have no miniport to look for and take
  // the other branch.
  if (row.dwType != IF_TYPE_SOFTWARE_LOOPBACK && row_.dwPhysAddrLen != 0) {
    const CMiniport* miniport = miniports != nullptr ? miniports->AllocateMiniport(row, addresses) : nullptr;
    if (miniport == nullptr) {
      map_.bytes[M::kCondition] = 1;
      map_.bytes[M::kStatus] = 1;
      // The early return leaves the adapter without statistics, and the changed type keeps
      // WriteMaps from publishing any.
      SetInterfaceType(IF_TYPE_OTHER);
      ReportText(u"CLogicalAdapter::Init: search for miniport based on mac address failed!");
      return 2;
    }
    const std::int32_t vlan_id = miniport->vlan_id();
    records::PutU32(vlan_map_.bytes.data() + V::kVlanId, static_cast<DWORD>(vlan_id));
    // Id 0 means no VLAN: the VLAN texts then keep the "N/A" of the constructor and WriteMaps
    // writes no VLAN record.
    if (vlan_id != 0) {
      BYTE* v = vlan_map_.bytes.data();
      // The name is a UTF-16 text in a 512-byte field that need not hold its terminator.
      if (const BYTE* name = miniport->vlan_name(); name != nullptr) {
        std::u16string wide;
        // Joins two bytes into a character, low byte first: 41 00 becomes 'A'. It stops at a zero
        // character or at the end of the field, whichever comes first.
        for (std::size_t i = 0; i + 1 < kVlanNameBytes; i += 2) {
          const auto c = static_cast<char16_t>(name[i] | (name[i + 1] << 8));
          if (c == 0) break;
          wide.push_back(c);
        }
        records::PutText(v + V::kVlanName, V::kText16Width, winhost::WideToAnsi(wide));
      }
      if (miniport->ipv6_address() != nullptr)
        records::PutText(v + V::kVlanIpv6Address, V::kTextWidth,
                         AnsiOfBounded(miniport->ipv6_address(), kAddressTextChars));
      if (miniport->connection_name() != nullptr)
        records::PutText(v + V::kVlanConnectionName, V::kTextWidth,
                         AnsiOfBounded(miniport->connection_name(), kAddressTextChars));
    }
    team_id_ = miniport->team_id();
    miniport_flags_ = static_cast<std::uint32_t>(miniport->flags());
    // Team id -1 marks an adapter outside any team; it is treated as having exactly one member.
    if (team_id_ == -1) {
      member_count_ = 1;
      map_.bytes[M::kTeamType] = 2;
    } else {
      member_count_ = std::max(miniport->member_count(), 0);
      map_.bytes[M::kTeamType] = 4;
    }
    // The record has one byte for the count, so it stops at 255, while member_count_ keeps the
    // full number for BuildPhysicalAdapters.
    map_.bytes[M::kTeamMemberCount] = static_cast<BYTE>(std::min(member_count_, 255));
  } else {
    map_.bytes[M::kCondition] = 1;
    map_.bytes[M::kStatus] = 1;
    // Tested before the length is set to 8 below, or the missing address would go unnoticed. A
    // loopback row without an address changes its type here as well.
    if (row_.dwPhysAddrLen == 0) SetInterfaceType(IF_TYPE_OTHER);
    map_.bytes[M::kDhcp] = 2;
    std::memset(row_.bPhysAddr, 0, 8);
    // The missing address is shown as eight zero bytes; a loopback's own address is cleared too.
    row_.dwPhysAddrLen = 8;
    set_address_length(8);
  }
  std::memcpy(at(M::kMacAddress), row_.bPhysAddr, 6);
  // The text ends at the first NUL or at dwDescrLen, because a full description field has no
  // terminator.
  records::PutText(at(M::kDescription), M::kTextWidth,
                   std::string(reinterpret_cast<const char*>(row_.bDescr),
                               strnlen(reinterpret_cast<const char*>(row_.bDescr), row_.dwDescrLen)));
  // Asks for the type as changed above, so an Ethernet row without an address gets no statistics.
  if (interface_type() == IF_TYPE_ETHERNET_CSMACD) {
    statistics_.reset(new (std::nothrow) EthernetStatistics());
    if (!statistics_) {
      KpzNicMgmtReportError(kReportNoMemory, nullptr, ERROR_NOT_ENOUGH_MEMORY);
      ReportText(u"CLogicalAdapter::Init: malloc of Ethernet stats table failed", ERROR_NOT_ENOUGH_MEMORY);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    records::PutU32(statistics_->bytes.data() + EthernetStatistics::kIndex, row.dwIndex);
  }
  return 0;
}

void CLogicalAdapter::SetLastChange(DWORD last_change) {
  records::PutU32(at(M::kLastChange), LastChangeSinceStart(last_change));
}

// Gives the caller sole ownership of the node, or null once the failure has been reported.
std::unique_ptr<PHYSADAPTERNODE> CLogicalAdapter::AllocatePhysAdapterNode() {
  std::unique_ptr<CPhysicalAdapter> adapter(new (std::nothrow) CPhysicalAdapter());
  if (!adapter) {
    ReportAllocationFailure(
        u"CLogicalAdapter::AllocatePhysAdapterNode: failure to allocate CPhysicalAdapter");
    return nullptr;
  }
  return MakeNode(std::move(adapter),
                  u"CLogicalAdapter::AllocatePhysAdapterNode: failure to allocate PHYSADAPTERNODE");
}

// Needs the miniport and team id from Init. An adapter without a miniport gets no ports and still
// returns 0. On an error the ports already appended stay in the list.
std::uint32_t CLogicalAdapter::BuildPhysicalAdapters(CMiniportList* miniports) {
  const CMiniport* own = Miniport();
  if (own == nullptr) return 0;
  // Outside a team the adapter's own miniport is its single port.
  if (team_id_ == -1) {
    std::unique_ptr<PHYSADAPTERNODE> node = AllocatePhysAdapterNode();
    if (!node) return kReportNoMemory;
    if (const DWORD result = node->data->Init(*own, this, interface_type(), conditions_); result != 0)
      return result;
    map_.bytes[M::kMemberIndexes] = static_cast<BYTE>(node->data->index());
    physical_.Append(std::move(node));
    return 0;
  }
  if (miniports == nullptr) return 0;
  std::int32_t taken = 0;
  // Walks the whole miniport list, as members may stand anywhere in it, and stops once the team's
  // count is reached. The members keep the order of that list.
  for (const MINIPORTNODE* m = miniports->head(); m != nullptr && taken < member_count_; m = m->next.get()) {
    const CMiniport& member = *m->data;
    // Both tests are needed: an interface on top of the team can carry the same team id without
    // being a member port.
    if ((member.flags() & kMiniportTeamMember) == 0 || member.team_id() != team_id_) continue;
    std::unique_ptr<PHYSADAPTERNODE> node = AllocatePhysAdapterNode();
    if (!node) return kReportNoMemory;
    if (const DWORD result = node->data->Init(member, this, interface_type(), conditions_); result != 0)
      return result;
    // A native team may have 32 members: the field has room for 16 of them, the count stays the team's.
    if (static_cast<std::size_t>(taken) < M::kMemberIndexesRoom) {
      map_.bytes[M::kMemberIndexes + static_cast<std::size_t>(taken)] =
          static_cast<BYTE>(node->data->index());
    } else if (!room_reported_) {
      // TakeAssociation uses the same flag, so whichever of the two runs out of room first is the
      // one that reports.
      room_reported_ = true;
      ReportText(u"CLogicalAdapter: more team members than the record has room for", member_count_);
    }
    physical_.Append(std::move(node));
    ++taken;
  }
  return 0;
}

// Copies the indexes assigned from outside into the records. Those fields have to be set before
// Update, which calls this first because the later steps and the registry value names use them.
void CLogicalAdapter::TakeAssociation() {
  records::PutU32(at(M::kLogicalIndex), logical_index);
  // The count stays complete even when the list below is cut to the room in the record, so a
  // reader must limit its loop itself.
  records::PutU32(at(M::kInterfaceCount), static_cast<DWORD>(interface_indexes.size()));
  const std::size_t interfaces = std::min(interface_indexes.size(), M::kMembersRoom);
  for (std::size_t i = 0; i < interfaces; ++i)
    records::PutU32(at(M::kInterfaceIndexes + 4 * i), interface_indexes[i]);
  map_.bytes[M::kVlanCount] = static_cast<BYTE>(vlan_indexes.size());
  const std::size_t vlans = std::min(vlan_indexes.size(), M::kVlanIndexesRoom);
  for (std::size_t i = 0; i < vlans; ++i)
    map_.bytes[M::kVlanIndexes + i] = vlan_indexes[i];
  if ((interfaces < interface_indexes.size() || vlans < vlan_indexes.size()) && !room_reported_) {
    room_reported_ = true;
    ReportText(u"CLogicalAdapter: more VLAN interfaces on the team than the record has room for",
               static_cast<std::uint32_t>(interface_indexes.size()));
  }
  if (VlanId() != 0) {
    BYTE* v = vlan_map_.bytes.data();
    records::PutU32(v + V::kVlanIndex, vlan_index);
    records::PutU32(v + V::kCarrierIndex, vlan_logical_index);
    records::PutU32(v + V::kParentIndex, vlan_parent_index);
  }
}

// The order matters: the team and port steps set condition, speed and active members, the steps
// after them correct those values, and the registry is written last.
void CLogicalAdapter::Update(bool sharing_flag) {
  TakeAssociation();
  // A. The team.
  if (team_id_ != -1) ClassifyTeam();

  const std::string description = Description();
  const bool bridge = IsBridgeDevice(description);
  // B. The ports.
  if (PhysicalAdapters().head() != nullptr) {
    // The statistics are sums over the ports, so they start from zero on every update; otherwise
    // the ports' totals would be added to the previous sum. Clearing also wipes the index, which
    // is put back at once.
    if (statistics_) {
      statistics_->bytes.fill(0);
      records::PutU32(statistics_->bytes.data() + EthernetStatistics::kIndex, interface_indexes[0]);
    }
    for (PHYSADAPTERNODE* node = PhysicalAdapters().head(); node != nullptr; node = node->next.get())
      UpdatePort(*node->data, sharing_flag, bridge);
  }

  // C. An interface without link has no speed and no IPv6 addresses to show.
  const std::uint8_t condition = map_.bytes[M::kCondition];
  const std::uint8_t team_type = map_.bytes[M::kTeamType];
  // Conditions 4 and 1 are those UpdatePort gives to a port that is down or unknown. Team types 1
  // and 2 then lose speed and addresses unless the adapter is the bridge device; other types keep
  // them while at least one member is active.
  if (condition == 4 || condition == 1 || records::GetU32(at(M::kSpeed)) == 0) {
    if (team_type == 1 || team_type == 2) {
      if (!bridge) {
        records::PutText(at(M::kIpv6Addresses), M::kTextWidth, kNotAvailable);
        records::PutU32(at(M::kSpeed), 0);
      }
    } else if (map_.bytes[M::kActiveMembers] < 1) {
      records::PutU32(at(M::kSpeed), 0);
      records::PutText(at(M::kIpv6Addresses), M::kTextWidth, kNotAvailable);
    }
  }
  // D.
  BYTE& status = map_.bytes[M::kStatus];
  // Status 6 and 7 follow the number of active members: with two active 7 becomes 6, and with one
  // left 6 becomes 7. Other values stay. The else keeps a value just changed from being tested
  // again.
  if (status == 6 && map_.bytes[M::kActiveMembers] <= 1)
    status = 7;
  else if (status == 7 && map_.bytes[M::kActiveMembers] > 1)
    status = 6;
  // E, F.
  WriteBridgingValues(bridge);
  WriteMaps(sharing_flag);
}

// Brings one port up to date and, outside a team, takes over its state. State comes first, then
// addresses and DHCP, then the trap, because each of these reads what the one before it stored.
void CLogicalAdapter::UpdatePort(CPhysicalAdapter& port, bool sharing_flag, bool bridge) {
  CMiniport* miniport = Miniport();
  if (miniport != nullptr && miniport->QueryVendorDescription().Is("Microsoft")) SetNativeTeamingInUse();
  std::uint32_t port_speed = 0;
  // Must come first: it supplies the speed, and the condition is read from the port's record right
  // after it.
  port.Refresh(&port_speed);
  const std::uint8_t port_condition = port.record().bytes[PhysAdapter::kCondition];
  // Only a single port may set the adapter's state; in a team each port would overwrite the result
  // of the one before.
  if (team_id_ == -1) {
    MIB_IFROW row{};
    row.dwIndex = interface_indexes[0];
    // If the row cannot be read, the last-change value already stored stays.
    if (GetIfEntry(&row) == NO_ERROR) SetLastChange(row.dwLastChange);
    // The bridge device takes the speed from the row saved by Init, converted from bits to
    // megabits per second: 1,000,000,000 becomes 1000.
    records::PutU32(at(M::kSpeed), bridge ? row_.dwSpeed / 1000000 : port_speed);
    const CMiniport* port_miniport = port.Miniport();
    const bool fresh = port_miniport != nullptr && port_miniport->fresh() != 0;
    if (port_condition == kConditionUp) {
      map_.bytes[M::kCondition] = 2;
      map_.bytes[M::kStatus] = 2;
      map_.bytes[M::kActiveMembers] = 1;
    } else if (port_condition == kConditionUnknown || fresh) {
      map_.bytes[M::kCondition] = 1;
      map_.bytes[M::kStatus] = 1;
      map_.bytes[M::kActiveMembers] = fresh ? 1 : 0;
    } else {
      map_.bytes[M::kCondition] = 4;
      map_.bytes[M::kStatus] = 5;
      map_.bytes[M::kActiveMembers] = 0;
    }
  }
  if (miniport != nullptr) {
    // Looks at the condition just stored to decide whether addresses are read, so it cannot move
    // above the block before it.
    GetAddressTexts(miniport->instance_guid(), bridge);
    // Anything but a clear yes is stored as 2, including a DHCP state that could not be read.
    map_.bytes[M::kDhcp] = InterfaceDhcpEnabled(miniport->instance_guid()) == 1 ? 1 : 2;
  }
  // One trap for each port whose condition changed in this refresh, and none while sharing_flag is
  // set.
  if (!sharing_flag && port.condition_changed() != 0 && conditions_ != nullptr) RaiseTrap(port);
  if (statistics_) port.AddStatistics(statistics_->bytes.data());
}

// Builds the trap from the port's record and the adapter's current state, so the active member
// count and address texts must already be up to date.
void CLogicalAdapter::RaiseTrap(const CPhysicalAdapter& port) {
  using T = TrapData;
  const BYTE* p = port.record().bytes.data();
  const std::uint8_t active = map_.bytes[M::kActiveMembers];
  const TrapKind kind = TrapKindFor(p[PhysAdapter::kCondition], team_id_ != -1, active);
  BYTE* t = trap_data_.bytes.data();
  // The buffer is reused between traps. Clearing it removes the previous trap's fields, and the
  // fixed value has to be written again.
  trap_data_.bytes.fill(0);
  records::PutU32(t + T::kKind, kind.kind);
  records::PutU32(t + T::kFixed, 4);
  // For kinds without team fields the logical index and the active member byte stay 0.
  records::PutU32(t + T::kLogicalIndex, kind.team_fields ? logical_index : 0);
  records::PutU32(t + T::kPhysicalIndex, records::GetU32(p + PhysAdapter::kIndex));
  records::PutU32(t + T::kSlot, records::GetU32(p + PhysAdapter::kSlot));
  t[T::kPort] = p[PhysAdapter::kPortOnCard];
  t[T::kActiveMembers] = kind.team_fields ? active : 0;
  t[T::kPortStatus] = p[PhysAdapter::kStatus2];
  records::PutText(t + T::kFriendlyName, T::kFriendlyNameWidth,
                   records::GetText(p + PhysAdapter::kName, PhysAdapter::kNameWidth));
  records::PutText(t + T::kPartNumber, T::kPartNumberWidth,
                   records::GetText(p + PhysAdapter::kPartNumber, PhysAdapter::kText357Width));
  const CMiniport* miniport = Miniport();
  const DWORD ipv4 = miniport != nullptr ? InterfaceIpv4Address(miniport->instance_guid()) : 0;
  // Both hold the address's bytes in network order.
  std::memcpy(t + T::kIpAddress, &ipv4, 4);
  // The interface record takes the address here as well, and WriteMaps publishes it at the end of
  // the same update.
  std::memcpy(at(M::kIpv4Address), &ipv4, 4);
  const std::string ipv6 = records::GetText(at(M::kIpv6Addresses), M::kTextWidth);
  records::PutText(t + T::kIpv6Addresses, T::kIpv6AddressesWidth, ipv6.empty() ? kNotAvailable : ipv6);
  records::PutU32(t + T::kPciBus, port.bus());
  records::PutU32(t + T::kPciDevice, port.device());
  records::PutU32(t + T::kActiveMemberCount, active);
  std::memcpy(t + T::kMacAddress, at(M::kMacAddress), 6);
  // The record's 1 and 2 become 1 and 0 in the trap.
  records::PutU32(t + T::kDhcp, map_.bytes[M::kDhcp] == 1 ? 1 : 0);
  WriteTrapData(trap_data_);
}

// Runs after the state is final, because both the count and the published address text depend on
// it.
void CLogicalAdapter::WriteBridgingValues(bool bridge) {
  CRegistryKey network;
  if (RootKey().OpenSubKey(network, kNetworkKey, KEY_READ, true) != ERROR_SUCCESS) return;
  CRegistryKey interface_key;
  if (network.CreateSubKey(interface_key, u"Interface", nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                           nullptr) != ERROR_SUCCESS)
    return;
  CRegistryKey bridging;
  if (interface_key.OpenSubKey(bridging, u"BridgingInfo", KEY_ALL_ACCESS, true) != ERROR_SUCCESS) return;
  // The address defaults were written once for the pass (WriteBridgeAddressDefaults): written here
  // again, they would take the bridge device's values away from every reader when another adapter
  // follows the bridge in the list.
  const std::string description = Description();
  if (IsBridgeMember(description) != 0) {
    // A missing value is taken as 0. Each bridge member in condition 2 adds one to the stored
    // count: 1 becomes 2, while a member in another condition leaves it untouched.
    std::uint32_t ok_count = 0;
    bridging.ReadDword(u"BridgeAdapterOKCount", &ok_count, false);
    if (map_.bytes[M::kCondition] == 2) {
      ++ok_count;
      bridging.SetValue(u"BridgeAdapterOKCount", REG_DWORD, &ok_count, sizeof ok_count);
    }
  }
  if (bridge) {
    const CMiniport* miniport = Miniport();
    const DWORD ipv4 = miniport != nullptr ? InterfaceIpv4Address(miniport->instance_guid()) : 0;
    bridging.SetValue(u"BridgeIPV4Address", REG_DWORD, &ipv4, sizeof ipv4);
    bridging.SetValue(u"BridgeIPV6Address", REG_BINARY, at(M::kIpv6Addresses), M::kTextWidth);
  }
}

// Finds the connection name and IPv6 addresses of the interface with this GUID and stores them in
// the record. Returns 1 when an address or a name is present, else 0. The name starts as the
// stored one, so it survives when nothing newer is found.
int CLogicalAdapter::GetAddressTexts(const WCHAR* guid, bool bridge) {
  const std::uint8_t condition = map_.bytes[M::kCondition];
  bool found = false;
  std::string connection = records::GetText(at(M::kConnectionName), M::kTextWidth);
  const std::u16string_view wanted(guid != nullptr ? guid : u"");
  bool started = false;
  // In other conditions the address list is not read and the stored addresses stay as they are;
  // Update decides afterwards whether to blank them.
  if (condition == 2 || condition == 3 || bridge) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    // Winsock has to be running for the address conversion below. The flag makes sure that
    // WSACleanup is called only after a successful start.
    started = true;
    const AdapterAddressList& list = AdapterAddresses();
    std::string addresses;
    if (list.result == NO_ERROR && !wanted.empty()) {
      for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.buffer.data());
           adapter != nullptr; adapter = adapter->Next) {
        // Adapter names are GUID texts whose letter case may differ between sources, so case is
        // ignored.
        if (adapter->AdapterName == nullptr ||
            !SameWideNoCase(winhost::AnsiToWide(adapter->AdapterName), wanted))
          continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
          // Inside the address loop, so an adapter without unicast addresses does not change the
          // connection name.
          if (adapter->FriendlyName != nullptr)
            connection = AnsiOfBounded(adapter->FriendlyName, M::kTextWidth);
          WCHAR text[64] = {};
          // Reset for each address, because the call replaces the buffer's size with the length of
          // the text.
          DWORD length = static_cast<DWORD>(std::size(text));
          if (WSAAddressToStringW(unicast->Address.lpSockaddr,
                                  static_cast<DWORD>(unicast->Address.iSockaddrLength), nullptr, text,
                                  &length) != 0)
            continue;
          const std::string address = winhost::WideToAnsi(std::u16string_view(text));
          found = true;
          // Later addresses are joined with a space only while the text stays shorter than the
          // field. One that does not fit is left out, and a shorter one after it may still be
          // added.
          if (addresses.empty())
            addresses = address;
          else if (addresses.size() + 1 + address.size() < M::kTextWidth)
            addresses += " " + address;
        }
        break;
      }
    }
    // With no address found, the earlier text stays in the record.
    if (!addresses.empty()) records::PutText(at(M::kIpv6Addresses), M::kTextWidth, addresses);
  }
  // The registry is asked only when neither the record nor the address list gave a name, as for an
  // interface that has not been up.
  if (connection.empty() && !wanted.empty()) {
    CRegistryKey key;
    const std::u16string path = std::u16string(kConnectionKeyRoot) + std::u16string(wanted) + u"\\Connection";
    if (RootKey().OpenSubKey(key, path.c_str(), KEY_READ, false) == ERROR_SUCCESS) {
      WCHAR name[M::kTextWidth + 1] = {};
      key.ReadString(u"Name", name, std::size(name), false);
      connection = winhost::WideToAnsi(std::u16string_view(name));
    }
  }
  // The bridge device shows its configured name in place of any found above, even if that name is
  // empty.
  if (bridge) connection = BridgeConnectionName();
  if (!connection.empty()) found = true;
  records::PutText(at(M::kConnectionName), M::kTextWidth, connection);
  if (started) WSACleanup();
  return found ? 1 : 0;
}

// Writes up to three records under separate keys, so a key that cannot be opened holds back only
// its own value. sharing_flag suppresses the interface record alone; VLAN and statistics records
// are still written.
void CLogicalAdapter::WriteMaps(bool sharing_flag) {
  if (!sharing_flag) {
    CRegistryKey key;
    if (RootKey().OpenSubKey(key, kLogInterfaceMapKey, KEY_SET_VALUE, true) == ERROR_SUCCESS)
      key.SetValue(RecordValueName("InterfaceMap", logical_index).c_str(), REG_BINARY, map_.bytes.data(),
                   M::kSize);
  }
  if (VlanId() != 0) {
    CRegistryKey key;
    if (RootKey().OpenSubKey(key, kVlanInterfaceKey, KEY_SET_VALUE, true) == ERROR_SUCCESS)
      key.SetValue(RecordValueName("VlanMap", vlan_index).c_str(), REG_BINARY, vlan_map_.bytes.data(),
                   V::kSize);
  }
  if (interface_type() == IF_TYPE_ETHERNET_CSMACD && statistics_) {
    // The statistics value is named after the interface index held in the record, not the logical
    // index that names the interface map.
    const std::u16string name = RecordValueName(
        "Statistics", records::GetU32(statistics_->bytes.data() + EthernetStatistics::kIndex));
    // The same bytes go to both places under one name, so readers of either key see equal figures
    // when both writes succeed.
    for (const std::u16string& path :
         {std::u16string(kEthernetStatisticsKey), NicStoreKey() + u"\\Ethernet\\Statistics"}) {
      CRegistryKey key;
      if (RootKey().OpenSubKey(key, path.c_str(), KEY_SET_VALUE, true) == ERROR_SUCCESS)
        key.SetValue(name.c_str(), REG_BINARY, statistics_->bytes.data(), EthernetStatistics::kSize);
    }
  }
}
