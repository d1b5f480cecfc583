/*
 * Keeps a list of network interfaces in step with IP Helper by merging into it instead of
 * rebuilding it. RefreshInterfaceList takes an IfSnapshot sorted by interface index and walks it
 * beside the list, which must be in the same order, while FillInterfaceEntry makes an entry's
 * physical and logical parts. Then the parts are numbered, and `fenwick`'s records decide which
 * parts an entry keeps. The numbering has to come first, since the member lists are made from the
 * numbers.
 */
#include "tlr/system/nic_interface_list.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/records/record_bytes.h"
#include "platform/base/text.h"
#include "tlr/system/nic_tree_readers.h"
#include "tlr/system/pci_lookups.h"

namespace {

constexpr char kTeamPrefix[] = "QV Network Team #";
constexpr char16_t kNetClassGuid[] = u"{4D36E972-E325-11CE-BFC1-08002BE10318}";

// Copies `text` into a field of `width` bytes, cut and NUL-terminated.
template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
  // One byte is kept for the NUL, and the rest is zeroed so a refilled field holds nothing of a
  // longer earlier text.
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

std::string Narrow(const WCHAR* text, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && text[length] != 0)
    ++length;
  return winhost::WideToAnsi(std::u16string_view(text, length));
}

bool IsOperUpOrDown(const MIB_IF_ROW2& row) {
  return row.OperStatus == IfOperStatusUp || row.OperStatus == IfOperStatusDown;
}

bool IsPortWithConnector(const MIB_IF_ROW2& row) {
  return row.Type == IF_TYPE_ETHERNET_CSMACD && row.InterfaceAndOperStatusFlags.ConnectorPresent != 0;
}

const IP_ADAPTER_ADDRESSES* FindAdapter(const IP_ADAPTER_ADDRESSES* list, DWORD index) {
  for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next)
    if (a->IfIndex == index) return a;
  return nullptr;
}

bool EqualNoCase(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

}  // namespace

bool IfSnapshot::Take() {
  adapters = GetAdapterAddresses();
  PMIB_IF_TABLE2 raw = nullptr;
  if (GetIfTable2(&raw) == NO_ERROR) table.reset(raw);
  if (!adapters || !table) return false;
  rows.clear();
  rows.reserve(table->NumEntries);
  for (ULONG n = 0; n < table->NumEntries; ++n)
    rows.push_back(&table->Table[n]);
  // RefreshInterfaceList's merge needs ascending indexes. The rows point into `table`, so they are
  // valid only while the snapshot holds it.
  std::stable_sort(rows.begin(), rows.end(), [](const MIB_IF_ROW2* a, const MIB_IF_ROW2* b) {
    return a->InterfaceIndex < b->InterfaceIndex;
  });
  return true;
}

bool IsTeamAdapterName(const MIB_IF_ROW2& row) {
  const std::string description = Narrow(row.Description, IF_MAX_STRING_SIZE + 1);
  constexpr std::size_t prefix = sizeof kTeamPrefix - 1;
  if (description.compare(0, prefix, kTeamPrefix) != 0) return false;
  return std::all_of(description.begin() + prefix, description.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool IsCollectedInterface(const MIB_IF_ROW2& row, const IP_ADAPTER_ADDRESSES& /*adapter*/) {
  if (!IsOperUpOrDown(row)) return false;
  return row.Type == IF_TYPE_SOFTWARE_LOOPBACK || IsPortWithConnector(row) || IsTeamAdapterName(row);
}

int FillInterfaceEntry(NicInterfaceEntry& entry, const MIB_IF_ROW2& row, const IP_ADAPTER_ADDRESSES& adapter,
                       const PciDeviceNames* devices) {
  std::memset(&entry, 0, sizeof entry);
  entry.ifIndex = row.InterfaceIndex;
  CopyText(entry.adapterName, adapter.AdapterName != nullptr ? adapter.AdapterName : "");
  const std::string description = Narrow(row.Description, IF_MAX_STRING_SIZE + 1);
  const bool team = IsTeamAdapterName(row);
  const bool loopback = row.Type == IF_TYPE_SOFTWARE_LOOPBACK;
  const bool connected = row.MediaConnectState == MediaConnectStateConnected;
  const bool disconnected = row.MediaConnectState == MediaConnectStateDisconnected;
  const std::size_t mac_length = std::min<std::size_t>(row.PhysicalAddressLength, 6);

  // A team could also pass as an Ethernet port with a connector, so it is ruled out by name and
  // gets the logical part alone.
  if (IsOperUpOrDown(row) && !team && IsPortWithConnector(row)) {
    NicPhysPart& p = entry.phys;
    unsigned vendor = 0, device = 0, subsystem = 0, revision = 0;
    PciDeviceInfo info;
    const std::u16string wide_description(
        row.Description, std::find(row.Description, row.Description + IF_MAX_STRING_SIZE, 0));
    const bool found = devices != nullptr ? devices->Find(info, wide_description)
                                          : FindPciDeviceByName(info, kNetClassGuid, wide_description);
    if (found) {
      const std::string id = winhost::WideToAnsi(info.instance_id);
      // sscanf stops at the first field that doesn't match and leaves the rest 0. An id that
      // starts with PCI\VEN_8086&DEV_1533 gives pciVendorDevice 0x80861533.
      std::sscanf(id.c_str(), "PCI\\VEN_%x&DEV_%x&SUBSYS_%x&REV_%x", &vendor, &device, &subsystem, &revision);
      p.slot = info.slot_number;
      // Function 0 becomes port 1, which leaves 0 to mean that no PCI device was found.
      p.port = static_cast<std::uint32_t>(info.function) + 1;
    }
    p.present = 1;
    p.ifIndex = row.InterfaceIndex;
    std::memcpy(p.mac, row.PhysicalAddress, 6);
    p.duplex = connected ? 3 : 1;
    p.link = connected ? 2 : disconnected ? 4 : 1;
    // The speed is kept whole: a bridge over 10 Gbit/s members must not read as speed 0.
    p.speed = p.link == 2 ? row.TransmitLinkSpeed : 0;
    CopyText(p.description, description);
    p.pciVendorDevice = ((vendor & 0xFFFF) << 16) + (device & 0xFFFF);
    p.pciSubsystem = subsystem;
  }

  if (IsOperUpOrDown(row) && (loopback || team || IsPortWithConnector(row))) {
    NicLogPart& l = entry.log;
    l.present = 1;
    l.ifIndex = row.InterfaceIndex;
    CopyText(l.description, description);
    l.kind = !loopback && !team ? 2 : 1;
    l.macLength = static_cast<std::uint32_t>(mac_length);
    std::memcpy(l.mac, row.PhysicalAddress, mac_length);
    l.one = 1;
    // linkCode and status tell the same state in two codes: disconnected is 5 here and 4 in
    // `status`. The loopback interface reads 1 in both, whatever its media state.
    l.linkCode = loopback ? 1 : connected ? 2 : disconnected ? 5 : 1;
    l.status = l.linkCode == 2 ? 2 : l.linkCode == 5 ? 4 : 1;
    if (!loopback) CopyText(l.connectionName, Narrow(row.Alias, IF_MAX_STRING_SIZE + 1));
  }
  return entry.phys.present == 1 || entry.log.present == 1 ? 1 : 0;
}

bool IsSameInterface(const NicInterfaceEntry& entry, const MIB_IF_ROW2& row,
                     const IP_ADAPTER_ADDRESSES& adapter) {
  if (entry.ifIndex != row.InterfaceIndex) return false;
  // The name is cut as FillInterfaceEntry cuts it, so an over-long name still equals its stored
  // form.
  char name[sizeof entry.adapterName];
  CopyText(name, adapter.AdapterName != nullptr ? adapter.AdapterName : "");
  return std::strcmp(entry.adapterName, name) == 0;
}

void RefreshInterfaceList(std::vector<NicInterfaceEntry>& list) {
  IfSnapshot snapshot;
  if (!snapshot.Take()) return;
  PciDeviceNames devices;
  devices.Load();
  // Entries before `cursor` are settled, those from it on are still to be matched. With a list of
  // 3, 7, 9 and collected rows 3 and 8, row 3 is refilled, row 8 erases 7 and is inserted at
  // position 1, and the tail erase drops 9, which leaves 3, 8.
  std::size_t cursor = 0;
  for (const MIB_IF_ROW2* row : snapshot.rows) {
    const IP_ADAPTER_ADDRESSES* adapter = FindAdapter(snapshot.adapters.get(), row->InterfaceIndex);
    // A row without an adapter doesn't move the cursor, so an old entry with its index is erased
    // by a later row or by the tail erase.
    if (adapter == nullptr) continue;
    while (cursor < list.size() && list[cursor].ifIndex < row->InterfaceIndex)
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(cursor));
    if (cursor < list.size() && list[cursor].ifIndex == row->InterfaceIndex) {
      if (IsSameInterface(list[cursor], *row, *adapter)) {
        if (FillInterfaceEntry(list[cursor], *row, *adapter, &devices) == 1)
          ++cursor;
        else
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(cursor));
        // A row whose entry was just dropped isn't tried again as a new one.
        continue;
      }
      // The index now belongs to another adapter: the old entry goes, and the row is judged afresh
      // below.
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(cursor));
    }
    if (IsCollectedInterface(*row, *adapter)) {
      NicInterfaceEntry entry;
      if (FillInterfaceEntry(entry, *row, *adapter, &devices) == 1) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(cursor), entry);
        ++cursor;
      }
    }
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(cursor), list.end());

  // Refilling zeroed the numbers, so they are given again over the whole list. A part dropped by
  // the reconciliation below leaves a gap in them.
  int phys = 1, log = 1;
  for (NicInterfaceEntry& entry : list) {
    if (entry.phys.present) entry.phys.physNumber = phys++;
    if (entry.log.present) entry.log.logNumber = log++;
  }

  // `fenwick`'s two record sets, read once per refresh when the first entry needs them; a failed read
  // ends the reconciliation there.
  std::vector<InterfaceMap> logical;
  std::vector<PhysAdapter> physical;
  bool read = false;
  for (NicInterfaceEntry& entry : list) {
    if (!entry.phys.present || !entry.log.present) continue;
    // A port is the single member of its own logical interface; okMembers counts it only with
    // link.
    entry.log.memberCount = 1;
    entry.log.okMembers = entry.phys.link == 2 ? 1 : 0;
    entry.log.members[0] = static_cast<BYTE>(entry.phys.physNumber);
    if (!read && ReadLogInterfaceMap(logical) != 0) return;
    for (const InterfaceMap& record : logical) {
      const std::string name =
          records::GetText(record.bytes.data() + InterfaceMap::kConnectionName, InterfaceMap::kTextWidth);
      const BYTE kind = record.bytes[InterfaceMap::kTeamType];
      // A record of a kind other than 1 and 2 with this connection name drops the physical part
      // and leaves the logical one.
      if (kind != 1 && kind != 2 && EqualNoCase(name.c_str(), entry.log.connectionName))
        entry.phys.present = 0;
    }
    if (!read && ReadPhysInterface(physical) != 0) return;
    read = true;
    for (const PhysAdapter& record : physical) {
      const std::string name =
          records::GetText(record.bytes.data() + PhysAdapter::kName, PhysAdapter::kNameWidth);
      // Here the match is by description and drops the logical part instead, unless the role byte
      // is 0xFF.
      if (record.bytes[PhysAdapter::kRole] != 0xFF && EqualNoCase(name.c_str(), entry.log.description))
        entry.log.present = 0;
    }
  }
}
