// The VLAN table tornel.18.2.4.1.1: one row per VLAN that `fenwick` reports, tied to the logical row
// that carries it; a VLAN on the bridge takes the bridge's IPv6 addresses.
#include <strings.h>

#include <cstdio>
#include <string>

#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "common/strformat.h"
#include "platform/base/text.h"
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
using V = VlanMap;

bool EqualNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The code-page text as UTF-8, cut to 255 bytes on a character boundary.
std::string ToUtf8(const std::string& text) {
  return Utf8Prefix(winhost::WideToUtf8(winhost::AnsiToWide(text)), 255);
}

}  // namespace

// Builds the table rows and the registry copy in one pass over the VLANs. The registry is written
// after the loop, so a failed VLAN read or a table that won't open returns with the stored rows
// untouched.
void WriteVlanTable(MIBTREE* snapshot) {
  std::vector<VlanMap> vlans;
  if (ReadVlanInterface(vlans) != 0) return;
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({18, 2, 4, 1, 1}), 1, true)) return;
  std::vector<VlanMap> copies;
  UINT row = 1;
  for (VlanMap& v : vlans) {
    BYTE* b = v.bytes.data();
    const std::string connection = GetText(b + V::kVlanConnectionName, V::kTextWidth);
    // The logical rows' names are UTF-8; the VLAN's is in the code page.
    const std::string utf8 = ToUtf8(connection);
    // The loop has no break: when several logical rows share the name, the last one sets the
    // carrier index. With no match the index stays as the VLAN reader left it.
    for (const LogRowName& entry : LogRowNameList)
      if (EqualNoCase(entry.connectionName, utf8)) PutU32(b + V::kCarrierIndex, entry.row);

    std::vector<BridgeMemberEntry> bridge;
    ReadBridgingInfo(bridge);
    for (const BridgeMemberEntry& f : bridge) {
      // Bridge names are compared with the code-page name, not with `utf8`.
      if (f.isBridge != 1 || !EqualNoCase(f.connectionName, connection)) continue;
      RegKey key(HKEY_LOCAL_MACHINE, kBridgingInfoKey);
      std::u16string name;
      if (key.GetValue(kBridgeConnectionNameValue, name) &&
          EqualNoCase(winhost::WideToAnsi(name).substr(0, kBridgeNameBytes - 1), connection)) {
        DWORD count = 0;
        BYTE count_bytes[4] = {};
        DWORD size = sizeof count_bytes;
        DWORD type = 0;
        // The mask keeps just the bytes that were read: size 2 gives (1 << 16) - 1 = 0xFFFF. Four
        // bytes are handled apart because shifting a 32-bit value by 32 is undefined.
        if (key.GetValue(u"BridgeAdapterOKCount", type, count_bytes, size) == ERROR_SUCCESS && size >= 1)
          count = GetU32(count_bytes) & (size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
        BYTE address[256] = {};
        DWORD address_size = sizeof address;
        const bool have_address =
            key.GetValue(u"BridgeIPV6Address", type, address, address_size) == ERROR_SUCCESS;
        // A count that is zero or can't be read gives "N/A". A nonzero count without an address
        // leaves the VLAN's own IPv6 text.
        if (count != 0 && have_address)
          PutText(b + V::kVlanIpv6Address, V::kTextWidth, GetText(address, address_size).substr(0, 255));
        else if (count == 0)
          PutText(b + V::kVlanIpv6Address, V::kTextWidth, "N/A");
      }
      // The first matching bridge entry ends the search, even when the registry name differed and
      // nothing was copied.
      break;
    }

    // The stored record starts as a fresh VlanMap and takes the values the table row gets, so its
    // connection name is UTF-8 while the one in `v` stays in the code page.
    VlanMap q;
    BYTE* qb = q.bytes.data();
    table.SetIndex(row);
    table.SetInteger(1, static_cast<INT>(row));
    PutU32(qb + V::kVlanIndex, row);
    table.SetInteger(2, static_cast<INT>(GetU32(b + V::kCarrierIndex)));
    PutU32(qb + V::kCarrierIndex, GetU32(b + V::kCarrierIndex));
    table.SetInteger(3, static_cast<INT>(GetU32(b + V::kParentIndex)));
    PutU32(qb + V::kParentIndex, GetU32(b + V::kParentIndex));
    table.SetInteger(4, static_cast<INT>(GetU32(b + V::kVlanId)));
    PutU32(qb + V::kVlanId, GetU32(b + V::kVlanId));
    const std::string name = GetText(b + V::kVlanName, V::kText16Width);
    table.SetString(5, name.c_str());
    PutText(qb + V::kVlanName, V::kText16Width, name);
    const std::string ipv6 = GetText(b + V::kVlanIpv6Address, V::kTextWidth);
    table.SetString(6, ipv6.c_str());
    PutText(qb + V::kVlanIpv6Address, V::kTextWidth, ipv6);
    table.SetString(7, utf8.c_str());
    PutText(qb + V::kVlanConnectionName, V::kTextWidth, utf8);
    copies.push_back(q);
    ++row;
  }
  // Clearing the key first keeps a shorter list from leaving old values behind: going from five
  // VLANs to three would otherwise keep VlanMap004 and VlanMap005. The key must be opened after
  // this.
  if (!vlans.empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kNicStoreVlanKey);
  RegKey store(HKEY_LOCAL_MACHINE, kNicStoreVlanKey);
  for (std::size_t k = 0; k < copies.size(); ++k) {
    char value[32];
    // Numbering starts at 1 to match the row index: k = 0 gives VlanMap001.
    std::snprintf(value, sizeof value, "VlanMap%.3d", static_cast<int>(k + 1));
    store.SetValue(winhost::AnsiToWide(value), copies[k].bytes.data(), static_cast<DWORD>(V::kSize));
  }
}
