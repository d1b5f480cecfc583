/*
 * Builds one miniport per network-class interface and then hands them out to interface rows. Build
 * has to run first: it creates and initialises each node and passes the list itself to Init, so
 * that a team can add its members to it. AllocateMiniport then pairs rows in the order the caller
 * brings them, and each success leaves a claimed flag and an interface index on the miniport.
 * FindByAddress relies on that index, which is -1 until a claim.
 */
#include "fenwick/miniport_list.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <vector>

#include "fenwick/helpers.h"
#include "fenwick/net_class_if.h"
#include "fenwick/report.h"
#include "platform/base/text.h"

namespace {

std::string LowerAnsi(std::u16string_view text) {
  std::string ansi = winhost::WideToAnsi(text);
  // The cast to unsigned char is needed because tolower is undefined for negative char values,
  // which bytes above 0x7F can be.
  for (char& c : ansi)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ansi;
}

// Folds A to Z only. Null equals nothing, not even another null, and the last comparison rejects a
// text that is merely a prefix of the other.
bool SameTextNoCase(const WCHAR* a, const WCHAR* b) {
  if (a == nullptr || b == nullptr) return false;
  auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; };
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

// The GUID test: the miniport's device name from its first "{" on (all of it dropped without one: the
// empty key passes) is part of the interface's name, both in lower case.
bool GuidTest(const CMiniport& miniport, const MIB_IFROW& row) {
  // A device "\\.\{1A}" gives the key "{1a}", which is found in a row name that ends in "{1A}".
  std::u16string_view device = miniport.device_name() != nullptr ? miniport.device_name() : u"";
  const std::size_t brace = device.find(u'{');
  const std::string key =
      brace == std::u16string_view::npos ? std::string() : LowerAnsi(device.substr(brace));
  // The search stops at the array's end, so a name that fills wszName without a terminator is
  // still bounded.
  const std::u16string_view name(
      row.wszName, std::find(row.wszName, row.wszName + MAX_INTERFACE_NAME_LEN, u'\0') - row.wszName);
  std::string lower_name = LowerAnsi(name);
  if (lower_name.size() > 255) lower_name.resize(255);
  return lower_name.find(key) != std::string::npos;
}

// The flag keeps later rows from taking the same miniport; the index records which row took it.
void Claim(CMiniport& miniport, const MIB_IFROW& row) {
  miniport.set_claimed(1);
  miniport.set_interface_index(static_cast<std::int32_t>(row.dwIndex));
}

}  // namespace

// The node belongs to the caller and is not in the list until it is appended.
std::unique_ptr<MINIPORTNODE> CMiniportList::AllocateMiniportNode() {
  std::unique_ptr<CMiniport> miniport(new (std::nothrow) CMiniport());
  if (!miniport) {
    ReportAllocationFailure(u"CMiniportList::AllocateMiniportNode: failure to allocate CMiniport");
    ReportText(nullptr, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return MakeNode(std::move(miniport),
                  u"CMiniportList::AllocateMiniportNode: failure to allocate MINIPORTNODE");
}

CMiniport* CMiniportList::FindByGuid(const WCHAR* guid) const {
  for (MINIPORTNODE* node = head(); node != nullptr; node = node->next.get())
    if (SameTextNoCase(node->data->instance_guid(), guid)) return node->data.get();
  return nullptr;
}

// The result turns 0 once an interface gets as far as Init, even if Init fails; a failed node is
// simply dropped.
std::uint32_t CMiniportList::Build() {
  ResetTeamNumber();
  std::unique_ptr<CNetClassIfList> interfaces(new (std::nothrow) CNetClassIfList());
  if (!interfaces) return 8;
  interfaces->Enumerate();
  std::uint32_t result = 8;
  for (const NETCLASSIFNODE* item = interfaces->head(); item != nullptr; item = item->next.get()) {
    const CNetClassIf& net_if = *item->data;
    // A team examined earlier has added this one as its member already.
    if (FindByGuid(net_if.device_name()) != nullptr) continue;
    std::unique_ptr<MINIPORTNODE> node = AllocateMiniportNode();
    if (!node) continue;
    MallocPtr<WCHAR> name = Calloc<WCHAR>(net_if.device_name_size() / sizeof(WCHAR));
    MallocPtr<WCHAR> path = Calloc<WCHAR>(net_if.path_size() / sizeof(WCHAR));
    if (!name) continue;
    net_if.GetNdisDeviceName(name.get());
    net_if.GetDevicePath(path.get());
    // The team itself is not in the list yet while its Init links members.
    if (node->data->Init(path.get(), net_if.path_size(), name.get(), net_if.device_name_size(), this) == 0)
      Append(std::move(node));
    result = 0;
  }
  return result;
}

const CMiniport* CMiniportList::FindByAddress(DWORD if_index, const BYTE* mac, DWORD mac_length) const {
  for (MINIPORTNODE* node = head(); node != nullptr; node = node->next.get()) {
    const CMiniport& miniport = *node->data;
    if (miniport.MatchAddress(mac, mac_length) != 0 &&
        miniport.interface_index() == static_cast<std::int32_t>(if_index))
      return &miniport;
  }
  return nullptr;
}

// The passes run from the strictest match to the loosest. The returned miniport stays owned by the
// list.
CMiniport* CMiniportList::AllocateMiniport(const MIB_IFROW& row, const MIB_IPADDRTABLE* addresses) {
  const std::size_t rows = addresses != nullptr ? addresses->dwNumEntries : 0;
  // The extra zeroed element keeps found[0] readable when the table is null or has no rows.
  std::unique_ptr<std::uint32_t[]> found(new (std::nothrow) std::uint32_t[rows + 1]());
  if (!found) return nullptr;
  const bool has_ipv4 = GetInterfaceAddresses(row.dwIndex, found.get(), addresses) == 0 && found[0] != 0;
  const DWORD mac_length = std::min<DWORD>(row.dwPhysAddrLen, MAXLEN_PHYSADDR);
  auto matches = [&](const CMiniport& miniport) {
    return miniport.MatchAddress(row.bPhysAddr, mac_length) != 0;
  };

  // Pass 1: teams with a VLAN.
  for (MINIPORTNODE* node = head(); node != nullptr; node = node->next.get()) {
    CMiniport& miniport = *node->data;
    if (!matches(miniport) || miniport.vlan_id() == 0 || (miniport.flags() & kMiniportTeam) == 0 ||
        miniport.claimed() != 0)
      continue;
    // The call's result is ignored, so this value stands if the query writes nothing, and unknown
    // counts as not down.
    std::uint32_t condition = kConditionUnknown;
    miniport.GetConnectStatus(&condition);
    // Only reported here, whereas pass 2 skips such a team.
    if (condition != kConditionDown && !has_ipv4)
      ReportText(u"CMiniportList::AllocateMiniport: got a fake nic", condition);
    if (!GuidTest(miniport, row)) continue;
    Claim(miniport, row);
    if (condition == kConditionUp) miniport.set_fresh(0);
    return &miniport;
  }
  // Pass 2: teams without a VLAN.
  for (MINIPORTNODE* node = head(); node != nullptr; node = node->next.get()) {
    CMiniport& miniport = *node->data;
    if (!matches(miniport) || miniport.vlan_id() != 0 || (miniport.flags() & kMiniportTeam) == 0 ||
        miniport.claimed() != 0)
      continue;
    std::uint32_t condition = kConditionUnknown;
    miniport.GetConnectStatus(&condition);
    if (condition != kConditionDown && !has_ipv4) {
      ReportText(u"CMiniportList::AllocateMiniport: got a fake nic", condition);
      continue;
    }
    if (!GuidTest(miniport, row)) continue;
    Claim(miniport, row);
    return &miniport;
  }
  // Pass 3: plain adapters, by address alone.
  for (MINIPORTNODE* node = head(); node != nullptr; node = node->next.get()) {
    CMiniport& miniport = *node->data;
    // Non-zero flags shut out teams and team members alike.
    if (!matches(miniport) || miniport.claimed() != 0 || miniport.flags() != 0) continue;
    Claim(miniport, row);
    return &miniport;
  }
  return nullptr;
}

// `out` is filled from the front without gaps. A first address of 0 gives 2 even when others
// follow it.
DWORD GetInterfaceAddresses(DWORD if_index, std::uint32_t* out, const MIB_IPADDRTABLE* addresses) {
  if (addresses == nullptr) return 2;
  std::size_t found = 0;
  for (DWORD n = 0; n < addresses->dwNumEntries; ++n)
    if (addresses->table[n].dwIndex == if_index) out[found++] = addresses->table[n].dwAddr;
  if (found > 0 && out[0] != 0) return 0;
  ReportText(u"Interface not found in IpAddrTable.", if_index);
  return 2;
}
