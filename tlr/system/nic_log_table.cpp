// The logical interface table tornel.18.2.2.1.1 and its condition scalar: `fenwick`'s InterfaceMap
// records completed from the interface list and the bridge's membership, plus a row of the
// collector's own for each logical interface that `fenwick` does not report. Also keeps the bridge's
// down state (BridgeName, BridgeStatus) for the MIB-2 collector.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "common/strformat.h"
#include "common/wmi.h"
#include "platform/base/text.h"
#include "platform/iphlp/iphlp.h"
#include "platform/winsock/winsock.h"
#include "tlr/collect/data_collector.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/nic_collector.h"
#include "tlr/system/nic_tables.h"
#include "tlr/system/nic_tree_readers.h"

namespace {

using records::GetText;
using records::GetU32;
using records::PutText;
using records::PutU32;
using M = InterfaceMap;

constexpr std::size_t kMaxMembers = M::kMemberIndexesRoom;

bool EqualNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string TextAt(const InterfaceMap& c, std::size_t offset) {
  return GetText(c.bytes.data() + offset, M::kTextWidth);
}

// Puts the entry into the same layout as `fenwick`'s records, so WriteLogInterfaceTable can take
// it through the same loop. Counts and codes are cut to one byte; team mode and DHCP are the
// constant 1.
InterfaceMap OwnRow(const NicInterfaceEntry& e) {
  InterfaceMap r;
  BYTE* b = r.bytes.data();
  PutU32(b + M::kInterfaceIndexes, e.ifIndex);
  PutText(b + M::kDescription, M::kTextWidth, e.log.description);
  b[M::kTeamType] = static_cast<BYTE>(e.log.kind);
  b[M::kTeamMemberCount] = static_cast<BYTE>(e.log.memberCount);
  b[M::kActiveMembers] = static_cast<BYTE>(e.log.okMembers);
  std::memcpy(b + M::kMemberIndexes, e.log.members, M::kMemberIndexesRoom);
  std::memcpy(b + M::kMacAddress, e.log.mac, 6);
  b[M::kTeamMode] = 1;
  b[M::kCondition] = static_cast<BYTE>(e.log.status);
  b[M::kStatus] = static_cast<BYTE>(e.log.linkCode);
  PutText(b + M::kConnectionName, M::kTextWidth, e.log.connectionName);
  b[M::kDhcp] = 1;
  return r;
}

// Deletes the bridge's down state; written again below when the bridge still has no member with link.
void ClearBridgeState() {
  RegKey key(HKEY_LOCAL_MACHINE, kNicInterfaceKey);
  key.DeleteValue(kBridgeNameValue);
  key.DeleteValue(kBridgeStatusValue);
}

void WriteBridgeState(const InterfaceMap& bridge) {
  RegKey key(HKEY_LOCAL_MACHINE, kNicInterfaceKey);
  // A key created volatile is gone after a restart of the host, and an old down state with it.
  key.SetCreateOptions(REG_OPTION_VOLATILE);
  const std::string name = TextAt(bridge, M::kDescription);
  key.SetValue(kBridgeNameValue, winhost::AnsiToWide(name), REG_SZ);
  key.SetValue(kBridgeStatusValue, kBridgedAdapterStatus);
}

}  // namespace

// Writes the adapter's IPv6 unicast addresses to `text`, separated by blanks and cut to size - 1
// characters, and returns 1 when at least one was converted. When the adapter isn't found or the
// list can't be read, `text` is left as it was, so callers must preset it.
int GetAdapterIpv6Addresses(const std::string& adapter_guid, char* text, std::size_t size) {
  if (size == 0) return 0;
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  int found = 0;
  ULONG bytes = 0;
  // The first call only asks for the size. One structure more is allocated, so the later test of
  // `bytes` against that structure's size fails exactly when this call reported 0 bytes.
  GetAdaptersAddresses(AF_INET6, 0, nullptr, nullptr, &bytes);
  std::vector<BYTE> buffer(bytes + sizeof(IP_ADAPTER_ADDRESSES));
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  bytes = static_cast<ULONG>(buffer.size());
  if (bytes > sizeof(IP_ADAPTER_ADDRESSES) &&
      GetAdaptersAddresses(AF_INET6, 0, nullptr, list, &bytes) == NO_ERROR) {
    for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
      if (a->AdapterName == nullptr || strcasecmp(a->AdapterName, adapter_guid.c_str()) != 0) continue;
      std::string joined;
      for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
        WCHAR wide[64] = {};
        DWORD length = 64;
        if (WSAAddressToStringW(u->Address.lpSockaddr, static_cast<DWORD>(u->Address.iSockaddrLength),
                                nullptr, wide, &length) != 0)
          continue;
        if (!joined.empty()) joined += ' ';
        joined += winhost::WideToAnsi(wide);
        found = 1;
      }
      const std::size_t length = std::min(joined.size(), size - 1);
      std::memcpy(text, joined.data(), length);
      text[length] = 0;
      break;
    }
  }
  WSACleanup();
  return found;
}

// Follows names from the record's first interface index to the interface that carries its IP. If
// the index itself is IP-enabled, it is the answer. Otherwise its description leads to a virtual
// switch through the NicList key, the switch's display name gives the name of the host's
// connection, and that connection's index is the result. Returns 1 when a link in this chain is
// missing, with `ip_index` and the record unchanged.
DWORD ResolveTeamIpInterface(InterfaceMap& record, DWORD& ip_index) {
  const DWORD idx = GetU32(record.bytes.data() + M::kInterfaceIndexes);
  WmiBase base;
  {
    WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\CIMv2");
    WmiEnumerator rows = cimv2.GetInstances(u"Win32_NetworkAdapterConfiguration");
    while (rows.GetNextInstance() != nullptr) {
      const WmiPropertyCollection instance = rows.GetCurrentInstance();
      std::string index_text, enabled;
      if (!instance.Get(u"InterfaceIndex", index_text, true) ||
          std::strtoul(index_text.c_str(), nullptr, 10) != idx)
        continue;
      // The property is read as text, and true is accepted as "true", "1" or "-1".
      if (instance.Get(u"IPEnabled", enabled, true) &&
          (EqualNoCase(enabled, "true") || enabled == "1" || EqualNoCase(enabled, "-1"))) {
        ip_index = idx;
        return 0;
      }
    }
  }
  std::string description;
  {
    WmiNamespace standard = base.Connect(u"\\\\.\\root\\StandardCIMv2");
    WmiEnumerator rows = standard.GetInstances(u"MSFT_NetAdapter");
    while (rows.GetNextInstance() != nullptr) {
      const WmiPropertyCollection instance = rows.GetCurrentInstance();
      std::string index_text;
      if (instance.Get(u"InterfaceIndex", index_text, true) &&
          std::strtoul(index_text.c_str(), nullptr, 10) == idx) {
        instance.Get(u"InterfaceDescription", description, true);
        break;
      }
    }
  }
  if (description.empty()) return 1;
  std::string switch_name;
  {
    RegKeyEnum nics(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\VMSMP\\Parameters\\NicList");
    RegKey nic;
    while (switch_name.empty() && nics.GetNext(nic)) {
      std::u16string friendly, name;
      if (nic.GetValue(u"FriendlyName", friendly) &&
          EqualNoCase(winhost::WideToAnsi(friendly), description)) {
        if (nic.GetValue(u"SwitchName", name)) switch_name = winhost::WideToAnsi(name).substr(0, 255);
        break;
      }
    }
  }
  if (switch_name.empty()) return 1;
  std::string expected, variant;
  {
    WmiNamespace virtualization = base.Connect(u"\\\\.\\root\\virtualization\\v2");
    WmiEnumerator rows = virtualization.GetInstances(u"Msvm_VirtualEthernetSwitch");
    while (rows.GetNextInstance() != nullptr) {
      const WmiPropertyCollection instance = rows.GetCurrentInstance();
      std::string name, element;
      if (!instance.Get(u"Name", name, true) || !EqualNoCase(name, switch_name)) continue;
      instance.Get(u"ElementName", element, true);
      // The host's connection is looked for under this name and under one with slashes turned to
      // blanks: a switch called LAN/1 gives "vEthernet (LAN/1)" and "vEthernet (LAN 1)".
      expected = ("vEthernet (" + element + ")").substr(0, 255);
      variant = expected;
      std::replace(variant.begin(), variant.end(), '/', ' ');
      break;
    }
  }
  if (expected.empty()) return 1;
  WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\cimv2");
  WmiEnumerator rows = cimv2.GetInstances(u"Win32_NetworkAdapter");
  while (rows.GetNextInstance() != nullptr) {
    const WmiPropertyCollection instance = rows.GetCurrentInstance();
    std::string connection, index_text, guid;
    if (!instance.Get(u"NetConnectionID", connection, true) ||
        (!EqualNoCase(connection, expected) && !EqualNoCase(connection, variant)))
      continue;
    // The result is 0 from here on even when the index is absent; `ip_index` then keeps the
    // caller's value. The record's IPv6 text is replaced only when an address was found.
    if (instance.Get(u"InterfaceIndex", index_text, true))
      ip_index = static_cast<DWORD>(std::strtoul(index_text.c_str(), nullptr, 10));
    char text[256] = {};
    if (instance.Get(u"GUID", guid, true) && GetAdapterIpv6Addresses(guid, text, sizeof text) == 1)
      PutText(record.bytes.data() + M::kIpv6Addresses, M::kTextWidth, text);
    return 0;
  }
  return 1;
}

// Handles a row in three forms: `c` in A is the input being corrected, the table cells are what
// gets published, and `q` is the record stored in the registry. Some cells are set twice, so a
// change to a published column has to reach `q` too. Own rows are added first, then the bridge's
// values are worked out, then the columns are written.
void WriteLogInterfaceTable(std::vector<NicInterfaceEntry>& interfaces, DATACOLLECTOR* collector,
                            MIBTREE* snapshot) {
  std::vector<InterfaceMap> A;
  std::vector<BridgeMemberEntry> B;
  const DWORD read = ReadLogInterfaceMap(A);
  ReadBridgingInfo(B);
  // Cleared before the read is checked, so a failed pass leaves no row names of an earlier one.
  LogRowNameList.clear();
  if (read != 0) return;

  // `fenwick`'s physical records are read once per pass: once for the own rows, once more for the
  // rows (they may change between the two while `fenwick` runs).
  std::vector<PhysAdapter> P;
  bool own_read = false;
  // An entry becomes an own row only when no record covers it: by description, by the name of a
  // physical adapter whose role isn't 0xFF, or, for kinds other than 1 and 2, by connection name
  // or MAC. Own rows already added take part in the tests on A.
  for (const NicInterfaceEntry& e : interfaces) {
    if (!e.log.present) continue;
    bool is_new = true;
    for (const InterfaceMap& c : A)
      if (EqualNoCase(TextAt(c, M::kDescription), e.log.description)) is_new = false;
    if (!own_read && ReadPhysInterface(P) != 0) return;
    own_read = true;
    for (const PhysAdapter& p : P)
      if (EqualNoCase(GetText(p.bytes.data() + PhysAdapter::kName, PhysAdapter::kNameWidth),
                      e.log.description) &&
          p.bytes[PhysAdapter::kRole] != 0xFF)
        is_new = false;
    for (const InterfaceMap& c : A) {
      const BYTE kind = c.bytes[M::kTeamType];
      if (kind != 1 && kind != 2 &&
          (EqualNoCase(TextAt(c, M::kConnectionName), e.log.connectionName) ||
           std::memcmp(c.bytes.data() + M::kMacAddress, e.log.mac, 6) == 0))
        is_new = false;
    }
    if (is_new) A.push_back(OwnRow(e));
  }

  int highest = 0;
  MIBTABLE table(snapshot);
  if (table.Open(TornelOid({18, 2, 2, 1, 1}), 1, true)) {
    // The bridge's down state is decided once per pass: gone unless the bridge still has no member
    // with link.
    ClearBridgeState();
    std::size_t total = 0;
    for (const BridgeMemberEntry& f : B)
      if (f.isMember == 1) ++total;
    std::vector<InterfaceMap> O;
    UINT row = 1;
    const DWORD phys_read = A.empty() ? 0 : ReadPhysInterface(P);
    for (InterfaceMap& c : A) {
      BYTE* b = c.bytes.data();
      const std::string connection = TextAt(c, M::kConnectionName);
      const std::string description = TextAt(c, M::kDescription);
      bool member = false, bridge = false;
      for (const BridgeMemberEntry& f : B) {
        // A member is known by its connection or device name, the bridge by connection name alone;
        // a row that matches both ways is treated as a member.
        if (f.isMember == 1 &&
            (EqualNoCase(f.connectionName, connection) || EqualNoCase(f.deviceName, description)))
          member = true;
        if (f.isBridge == 1 && EqualNoCase(f.connectionName, connection)) bridge = true;
      }
      DWORD speed = GetU32(b + M::kSpeed);
      if (!member && bridge) {
        b[M::kTeamMode] = 2;
        b[M::kTeamMemberCount] = static_cast<BYTE>(std::min<std::size_t>(total, 0xFF));
        BYTE with_link = 0;
        std::size_t k = 0;
        for (const BridgeMemberEntry& f : B) {
          if (f.isMember != 1) continue;
          for (const PhysAdapter& p : P) {
            if (!EqualNoCase(GetText(p.bytes.data() + PhysAdapter::kName, PhysAdapter::kNameWidth),
                             f.deviceName))
              continue;
            ++k;
            if (k <= kMaxMembers) b[M::kMemberIndexes + k - 1] = p.bytes[PhysAdapter::kIndex];
          }
          for (const NicInterfaceEntry& e : interfaces) {
            if (!e.phys.present || !EqualNoCase(e.phys.description, f.deviceName)) continue;
            if (e.phys.link == 2) ++with_link;
            const std::uint64_t megabits = e.phys.speed / 1000000;
            // The bridge takes the speed of its fastest member in Mbit/s: 10,000,000,000 bit/s
            // becomes 10000. A member without link has speed 0 and adds nothing. `speed` starts
            // from `fenwick`'s value, so it can only rise here.
            if (megabits > speed) speed = static_cast<DWORD>(std::min<std::uint64_t>(megabits, 0xFFFFFFFFu));
          }
        }
        b[M::kActiveMembers] = with_link;
        PutU32(b + M::kSpeed, speed);
        // One member with link is enough for condition 2 and status 2; with none the row reads 4
        // and 5, and WriteBridgeState records the bridge as down.
        if (with_link > 0) {
          b[M::kCondition] = 2;
          b[M::kStatus] = 2;
        } else {
          b[M::kCondition] = 4;
          b[M::kStatus] = 5;
          PutText(b + M::kIpv6Addresses, M::kTextWidth, "N/A");
        }
        if (b[M::kStatus] == 5) WriteBridgeState(c);
      }

      // 0 stands for no interface found, so the return value isn't needed. This must come after
      // the bridge's part: addresses found here replace its "N/A".
      DWORD ip_index = 0;
      ResolveTeamIpInterface(c, ip_index);

      InterfaceMap q;
      BYTE* qb = q.bytes.data();
      table.SetIndex(row);
      table.SetInteger(1, static_cast<INT>(row));
      PutU32(qb + M::kLogicalIndex, row);
      // Only as many indexes as the field holds.
      const DWORD n = std::min<DWORD>(GetU32(b + M::kInterfaceCount), M::kMembersRoom);
      PutU32(qb + M::kInterfaceCount, n);
      if (ip_index != 0) {
        if (n > 0) PutU32(qb + M::kInterfaceIndexes, ip_index);
      } else {
        std::memcpy(qb + M::kInterfaceIndexes, b + M::kInterfaceIndexes, 4 * n);
      }
      table.SetOctets(2, 4 * n, qb + M::kInterfaceIndexes);
      table.SetString(3, description.c_str());
      PutText(qb + M::kDescription, M::kTextWidth, description);
      table.SetInteger(4, b[M::kTeamType]);
      qb[M::kTeamType] = b[M::kTeamType];
      const BYTE member_count = b[M::kTeamMemberCount];
      table.SetInteger(5, member_count);
      qb[M::kTeamMemberCount] = member_count;
      table.SetInteger(6, b[M::kActiveMembers]);
      qb[M::kActiveMembers] = b[M::kActiveMembers];

      // Member bytes hold adapter indexes and are turned into row numbers of the physical table:
      // index 3, whose adapter name stands in PhysRowNameList with row 1, becomes 1. An index
      // without a match stays as it is. The name list is only read here, so it must be filled
      // before this function runs.
      const std::size_t listed = std::min<std::size_t>(member_count, kMaxMembers);
      for (std::size_t k = 0; k < listed; ++k) {
        for (const PhysAdapter& p : P) {
          if (GetU32(p.bytes.data() + PhysAdapter::kIndex) != b[M::kMemberIndexes + k]) continue;
          const std::string name = GetText(p.bytes.data() + PhysAdapter::kName, PhysAdapter::kNameWidth);
          for (const PhysRowName& entry : PhysRowNameList) {
            if (EqualNoCase(entry.adapterName, name)) {
              b[M::kMemberIndexes + k] = entry.row;
              break;
            }
          }
          break;
        }
      }
      // Places past the listed members are zeroed, so no leftover index reaches the store.
      std::memset(b + M::kMemberIndexes + listed, 0, kMaxMembers - listed);
      table.SetOctets(7, static_cast<DWORD>(listed), b + M::kMemberIndexes);
      std::memcpy(qb + M::kMemberIndexes, b + M::kMemberIndexes, kMaxMembers);
      static constexpr BYTE kNoMac[6] = {};
      // An all-zero MAC is published as an empty octet string; the stored record keeps the six
      // zero bytes.
      const bool has_mac = std::memcmp(b + M::kMacAddress, kNoMac, 6) != 0;
      table.SetOctets(8, has_mac ? 6 : 0, b + M::kMacAddress);
      std::memcpy(qb + M::kMacAddress, b + M::kMacAddress, 6);
      if (b[M::kTeamMode] == 0) b[M::kTeamMode] = 1;
      table.SetInteger(9, b[M::kTeamMode]);
      qb[M::kTeamMode] = b[M::kTeamMode];
      if (b[M::kCondition] == 0) b[M::kCondition] = 1;
      table.SetInteger(10, b[M::kCondition]);
      qb[M::kCondition] = b[M::kCondition];
      table.SetInteger(11, b[M::kStatus]);
      qb[M::kStatus] = b[M::kStatus];
      int row_condition = b[M::kCondition];

      // `phys_read` doesn't change in the loop, so a failed read ends the pass in the first row,
      // before the store and the scalar are touched.
      if (phys_read != 0) return;

      // A row with a physical adapter's name follows that adapter: condition 2 overrides the
      // condition, status and active members written above; another condition only clears the
      // active members and leaves the row's condition.
      for (const PhysAdapter& p : P) {
        if (!EqualNoCase(GetText(p.bytes.data() + PhysAdapter::kName, PhysAdapter::kNameWidth), description))
          continue;
        if (p.bytes[PhysAdapter::kCondition] == 2) {
          table.SetInteger(10, 2);
          table.SetInteger(11, 2);
          table.SetInteger(6, 1);
          qb[M::kCondition] = 2;
          qb[M::kStatus] = 2;
          qb[M::kActiveMembers] = 1;
          row_condition = 2;
        } else {
          table.SetInteger(6, 0);
          qb[M::kActiveMembers] = 0;
        }
      }

      table.SetCounter(12, GetU32(b + M::kTeamValue));
      PutU32(qb + M::kTeamValue, GetU32(b + M::kTeamValue));
      const char one[2] = {static_cast<char>(b[M::kText552]), 0};
      table.SetString(13, one);
      qb[M::kText552] = b[M::kText552];
      table.SetString(23, "");
      // A row without members has no speed. Column 14 and the store get converted values, column
      // 19 the plain one.
      if (member_count == 0) speed = 0;
      table.SetGauge(14, NicPublishedSpeed(speed));
      PutU32(qb + M::kSpeed, NicStoredSpeed(speed));
      // Capped at the room of the index field, because the count is also the length read and
      // copied below.
      const BYTE m = std::min<BYTE>(b[M::kVlanCount], M::kVlanIndexesRoom);
      table.SetInteger(15, m);
      qb[M::kVlanCount] = m;
      table.SetOctets(16, m, b + M::kVlanIndexes);
      std::memcpy(qb + M::kVlanIndexes, b + M::kVlanIndexes, m);
      table.SetTimeTicks(17, GetU32(b + M::kLastChange));
      PutU32(qb + M::kLastChange, GetU32(b + M::kLastChange));
      table.SetInteger(18, static_cast<INT>(GetU32(b + M::kTeamFlags)));
      PutU32(qb + M::kTeamFlags, GetU32(b + M::kTeamFlags));
      table.SetGauge(19, speed);
      const std::string ipv6 = TextAt(c, M::kIpv6Addresses);
      table.SetString(20, ipv6.c_str());
      PutText(qb + M::kIpv6Addresses, M::kTextWidth, ipv6);

      // Names are compared in the ANSI code page above and converted only here, for the table, the
      // store and LogRowNameList. UTF-8 can be longer than the ANSI text, so the limit is applied
      // after the conversion.
      const std::string utf8 = Utf8Prefix(winhost::WideToUtf8(winhost::AnsiToWide(connection)), 255);
      PutText(b + M::kConnectionName, M::kTextWidth, utf8);
      table.SetString(21, utf8.c_str());
      PutText(qb + M::kConnectionName, M::kTextWidth, utf8);
      table.SetInteger(22, b[M::kDhcp]);
      qb[M::kDhcp] = b[M::kDhcp];

      if (collector != nullptr) collector->UpdateCondition(row_condition);
      highest = std::max(highest, row_condition);
      LogRowNameList.push_back({utf8, static_cast<std::uint8_t>(row)});
      O.push_back(q);
      ++row;
    }
    // Values are numbered by position, so without the delete a shorter pass would leave the
    // higher-numbered rows of a longer one. With no rows the old tree stays.
    if (!A.empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kNicStoreLogKey);
    RegKey store(HKEY_LOCAL_MACHINE, kNicStoreLogKey);
    for (std::size_t k = 0; k < O.size(); ++k) {
      char name[32];
      // Three hexadecimal digits counted from 1: the first row is InterfaceMap001, the tenth
      // InterfaceMap00A.
      std::snprintf(name, sizeof name, "InterfaceMap%.3X", static_cast<unsigned>(k + 1));
      store.SetValue(winhost::AnsiToWide(name), O[k].bytes.data(), static_cast<DWORD>(M::kSize));
    }
  }
  // `highest` is still 0 when there were no rows or the table didn't open, and is written as such.
  MIBSCALARS scalars(snapshot);
  if (scalars.Open(TornelOid({18, 2, 2}), false)) scalars.SetInteger(2, highest);
}
