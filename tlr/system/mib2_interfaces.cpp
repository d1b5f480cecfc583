// The MIB-II interfaces group (1.3.6.1.2.1.2) and ip group (1.3.6.1.2.1.4) from the IP Helper tables.
// The interface table corrects each row's operational status with what the service knows of the
// server's adapters: the NICs list, the network adapter collector's PhysAdapter conditions and the
// bridge state. Those sources are read once per collection, not once per row, so a host whose adapter
// data is not ready waits 2 s per collection instead of 2 s per interface.
#include "tlr/system/mib2_interfaces.h"

#include <optional>
#include <string>
#include <vector>

#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "platform/base/no_case.h"
#include "platform/base/text.h"
#include "platform/thread/thread.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/netmon/interface_tables.h"
#include "tlr/system/mib2_collector.h"
#include "tlr/system/nic_tree_readers.h"

namespace {

constexpr UINT kIfNumber = 1;
// The ifOperStatus numbers of MIB-II that the corrections below write into column 8.
constexpr DWORD kUp = 1;
constexpr DWORD kDown = 2;
constexpr DWORD kUnknown = 4;
// Conditions of a PhysAdapter record (byte 37).
constexpr BYTE kConditionOther = 1;
constexpr BYTE kConditionOk = 2;
// A NICs text: at most this many bytes.
constexpr std::size_t kNicTextBytes = 256;
constexpr int kReadyTries = 2;
constexpr DWORD kReadyRetryMs = 1000;
constexpr std::size_t kPhysAdapterCondition = 37;

const MIBOID& InterfacesGroup() {
  static const MIBOID oid{1, 3, 6, 1, 2, 1, 2};
  return oid;
}

// A description is added at its first sight and stays until the list is reset, so the rules in
// CorrectStatus can compare a row with earlier collections.
std::vector<InterfaceStateEntry>& States() {
  static auto* states = new std::vector<InterfaceStateEntry>();  // lives as long as the process
  return *states;
}

// What the service knows of the adapters, read once per collection.
struct AdapterKnowledge {
  std::vector<std::string> nics;  // the NICs texts, an unreadable value repeating the text before it
  // False when the collector's data was not ready or its values could not be read; the condition
  // rule is then skipped as a whole.
  bool physical_read = false;
  std::vector<PhysAdapter> physical;
  std::optional<std::string> bridged;  // the adapter the bridge holds
};

// The number of values in the key is the upper bound of the names asked for, so the names must run
// from "1" without gaps. With the three values "1", "2" and "5", the loop asks for "1", "2" and
// "3": "5" is not read, and the text of "2" is entered twice. A key that can't be queried gives an
// empty list.
std::vector<std::string> ReadNics() {
  std::vector<std::string> texts;
  RegKey key(HKEY_LOCAL_MACHINE, kNicsKey, KEY_READ);
  DWORD count = 0;
  if (!key.GetKeyInfo(nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr)) return texts;
  // Declared outside the loop so that a value that can't be read repeats the last text; before the
  // first readable value it is empty.
  std::string text;
  for (DWORD i = 1; i <= count; ++i) {
    std::u16string value;
    if (key.GetValue(winhost::Utf8ToWide(std::to_string(i)), value)) {
      text = winhost::WideToAnsi(value);
      if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
      // The limit counts bytes after the conversion from UTF-16: 300 letters x followed by "Up"
      // become 256 letters x.
      if (text.size() > kNicTextBytes) text.resize(kNicTextBytes);
    }
    texts.push_back(text);
  }
  return texts;
}

// Gives a name only when the status value equals kBridgedAdapterStatus and the name value is a
// text; in each other case there is no bridged adapter and the last rule of CorrectStatus does
// nothing.
std::optional<std::string> ReadBridgedAdapter() {
  RegKey key(HKEY_LOCAL_MACHINE, kNicInterfaceKey, KEY_READ);
  DWORD status = 0;
  HKEY handle = key;
  char name[kBridgeNameBytes] = {};
  // One byte less than the zeroed buffer, because a registry text may be stored without its
  // terminating NUL; the last byte then still ends the string. A longer name makes the query fail
  // and counts as no bridge.
  DWORD size = sizeof name - 1;
  DWORD type = 0;
  if (!key.GetValue(kBridgeStatusValue, status) || handle == nullptr ||
      RegQueryValueExA(handle, winhost::WideToAnsi(kBridgeNameValue).c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(name), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || status != kBridgedAdapterStatus)
    return std::nullopt;
  return std::string(name);
}

std::string Description(const MIB_IFROW& row) {
  // The length is capped at the size of bDescr so that a larger reported value can't read past the
  // array. The cut at the first NUL below matters for the comparisons: a length that counts the
  // terminator would otherwise give a text unequal to the same name from the registry.
  const std::size_t length = row.dwDescrLen < MAXLEN_IFDESCR ? row.dwDescrLen : MAXLEN_IFDESCR;
  std::string text(reinterpret_cast<const char*>(row.bDescr), length);
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// The first-sight rule, then the NICs list, the adapters' conditions and the bridge: each later rule
// replaces what an earlier one set.
void CorrectStatus(const std::string& description, DWORD status, const AdapterKnowledge& known, DWORD& admin,
                   DWORD& oper) {
  std::vector<InterfaceStateEntry>& states = States();
  // Runs before the next loop so that the collection that first sees a different status already
  // counts as changed. The comparison takes the status as IP Helper gave it, not a corrected one.
  // An interface first seen with 2 and later with 1 is marked, and when it returns to 2 it is
  // reported as 2, not 4.
  for (InterfaceStateEntry& entry : states)
    if (winhost::EqualNoCase(entry.description, description) && entry.first_status != status)
      entry.changed = true;
  // Still at its first status and not up: unknown. The administrative status is left alone, so an
  // interface disabled from the start shows 2/4.
  for (const InterfaceStateEntry& entry : states)
    if (winhost::EqualNoCase(entry.description, description) && !entry.changed && status != kUp)
      oper = kUnknown;
  for (const std::string& nic : known.nics) {
    if (winhost::EqualNoCase(nic, description)) {
      oper = kUp;
      admin = MIB_IF_ADMIN_STATUS_UP;
    }
  }
  // Adapters are applied in list order, so of two with the same name the later condition 1 or 2
  // decides. Condition 1 replaces the operational status only: an interface also in the NICs list
  // ends as 1/4, its administrative status still up from that rule. Other conditions leave both
  // values as they are.
  if (known.physical_read) {
    for (const PhysAdapter& adapter : known.physical) {
      const std::string name =
          records::GetText(adapter.bytes.data() + PhysAdapter::kName, PhysAdapter::kNameWidth);
      if (!winhost::EqualNoCase(name, description)) continue;
      const BYTE condition = adapter.bytes[kPhysAdapterCondition];
      if (condition == kConditionOk) {
        oper = kUp;
        admin = MIB_IF_ADMIN_STATUS_UP;
      } else if (condition == kConditionOther) {
        oper = kUnknown;
      }
    }
  }
  // Last, so it overrides even a NICs entry or an ok condition; the administrative status stays,
  // which gives 1/2 for a listed adapter in the bridge.
  if (known.bridged && winhost::EqualNoCase(*known.bridged, description)) oper = kDown;
}

}  // namespace

const std::vector<InterfaceStateEntry>& InterfaceStates() {
  return States();
}

void ResetInterfaceStatesForTesting() {
  States().clear();
}

int MIB2DataCollector::WaitInterfaceData() {
  // A sleep follows each failed try, the last one too, so giving up takes 2 x 1000 ms.
  for (int attempt = 0; attempt < kReadyTries; ++attempt) {
    if (InterfaceDataReadyOnce()) return 1;
    Sleep(kReadyRetryMs);
  }
  return 0;
}

DWORD MIB2DataCollector::ReadPhysAdapters(std::vector<PhysAdapter>& list) {
  // Emptied before the wait, so a caller that gets kNicDataNotReady holds no records of an earlier
  // read.
  list.clear();
  if (WaitInterfaceData() == 0) return kNicDataNotReady;
  return ReadPhysInterfaceValues(list);
}

void MIB2DataCollector::CollectInterfaces(int /*first*/, MIBTREE* snapshot) {
  IpHelperPtr<MIB_IFTABLE> table = GetInterfaceTable();
  if (!table) return;
  MIBSCALARS group(snapshot);
  if (!group.Open(InterfacesGroup(), true)) return;
  group.SetInteger(kIfNumber, static_cast<INT>(table->dwNumEntries));
  // Becomes 1.3.6.1.2.1.2.2.1, the ifEntry node; its rows are indexed by one number, the interface
  // index.
  MIBOID entry_oid = InterfacesGroup();
  entry_oid.Append(2);
  entry_oid.Append(1);
  MIBTABLE entry(snapshot);
  if (!entry.Open(entry_oid, 1, true)) return;

  AdapterKnowledge known;
  bool known_read = false;
  const MIBOID zero_dot_zero{0, 0};
  for (DWORD n = 0; n < table->dwNumEntries; ++n) {
    const MIB_IFROW& row = table->table[n];
    // Read at the first row, so an empty table costs no registry access and no wait. The flag is
    // set whatever the reads gave, so a failure is not tried again for the next row.
    if (!known_read) {
      known.nics = ReadNics();
      known.physical_read = ReadPhysAdapters(known.physical) == 0;
      known.bridged = ReadBridgedAdapter();
      known_read = true;
    }
    const std::string description = Description(row);
    const DWORD status = row.dwOperStatus;
    std::vector<InterfaceStateEntry>& states = States();
    bool seen = false;
    for (const InterfaceStateEntry& state : states)
      seen = seen || winhost::EqualNoCase(state.description, description);
    // The entry must exist before CorrectStatus runs: a new interface that is down then matches
    // its own first status and is reported unknown in this same collection. Descriptions that
    // differ only in case share an entry, so "Twin" up and then "twin" down marks it as changed,
    // and the second row shows 2.
    if (!seen) states.push_back({description, status, false});
    DWORD admin = row.dwAdminStatus;
    DWORD oper = status;
    CorrectStatus(description, status, known, admin, oper);

    entry.SetIndex(row.dwIndex);
    entry.SetInteger(1, static_cast<INT>(row.dwIndex));
    entry.SetString(2, description.c_str());
    entry.SetInteger(3, static_cast<INT>(row.dwType));
    entry.SetInteger(4, static_cast<INT>(row.dwMtu));
    entry.SetGauge(5, row.dwSpeed);
    entry.SetOctets(6, row.dwPhysAddrLen < MAXLEN_PHYSADDR ? row.dwPhysAddrLen : MAXLEN_PHYSADDR,
                    row.bPhysAddr);
    entry.SetInteger(7, static_cast<INT>(admin));
    entry.SetInteger(8, static_cast<INT>(oper));
    entry.SetTimeTicks(9, row.dwLastChange);
    // In column order: the first goes to column 10 and the eleventh to column 20, so inserting or
    // moving one shifts the columns after it.
    const DWORD counters[] = {row.dwInOctets,    row.dwInUcastPkts,  row.dwInNUcastPkts,
                              row.dwInDiscards,  row.dwInErrors,     row.dwInUnknownProtos,
                              row.dwOutOctets,   row.dwOutUcastPkts, row.dwOutNUcastPkts,
                              row.dwOutDiscards, row.dwOutErrors};
    UINT column = 10;
    for (DWORD counter : counters)
      entry.SetCounter(column++, counter);
    entry.SetGauge(21, row.dwOutQLen);
    entry.SetOid(22, zero_dot_zero);
  }
}

void MIB2DataCollector::CollectIpStatistics(int /*first*/, MIBTREE* snapshot) {
  MIB_IPSTATS statistics{};
  // Asked before the group is opened, so a failure writes no scalars at all.
  if (GetIpStatistics(&statistics) != NO_ERROR) return;
  MIBSCALARS group(snapshot);
  if (!group.Open(MIBOID{1, 3, 6, 1, 2, 1, 4}, true)) return;
  const MIB_IPSTATS& s = statistics;
  group.SetInteger(1, static_cast<INT>(s.dwForwarding));
  group.SetInteger(2, static_cast<INT>(s.dwDefaultTTL));
  // Columns 3 to 12 in order; column 13 is an integer, not a counter, and so splits the run, which
  // resumes at 14 and ends at 19.
  const DWORD counters[] = {s.dwInReceives,      s.dwInHdrErrors, s.dwInAddrErrors, s.dwForwDatagrams,
                            s.dwInUnknownProtos, s.dwInDiscards,  s.dwInDelivers,   s.dwOutRequests,
                            s.dwOutDiscards,     s.dwOutNoRoutes};
  UINT column = 3;
  for (DWORD counter : counters)
    group.SetCounter(column++, counter);
  group.SetInteger(13, static_cast<INT>(s.dwReasmTimeout));
  const DWORD reassembly[] = {s.dwReasmReqds, s.dwReasmOks,  s.dwReasmFails,
                              s.dwFragOks,    s.dwFragFails, s.dwFragCreates};
  column = 14;
  for (DWORD counter : reassembly)
    group.SetCounter(column++, counter);
}

namespace {

void SetAddressIndex(MIBTABLE& table, DWORD address) {
  // The address as IP Helper gives it: its bytes in memory are a.b.c.d.
  BYTE bytes[4];
  std::memcpy(bytes, &address, 4);
  table.SetIndex(bytes[0], bytes[1], bytes[2], bytes[3]);
}

}  // namespace

void MIB2DataCollector::CollectIpAddresses(int /*first*/, MIBTREE* snapshot) {
  IpHelperPtr<MIB_IPADDRTABLE> addresses = GetIpAddressTable();
  if (!addresses) return;
  MIBTABLE table(snapshot);
  if (!table.Open(MIBOID{1, 3, 6, 1, 2, 1, 4, 20, 1}, 4, true)) return;
  for (DWORD n = 0; n < addresses->dwNumEntries; ++n) {
    const MIB_IPADDRROW& row = addresses->table[n];
    SetAddressIndex(table, row.dwAddr);
    table.SetIpAddress(1, row.dwAddr);
    table.SetInteger(2, static_cast<INT>(row.dwIndex));
    table.SetIpAddress(3, row.dwMask);
    // In MIB-II this column holds the lowest bit of the broadcast address, which is 1 for the
    // usual all-ones broadcast, not the address itself.
    table.SetInteger(4, 1);
    table.SetInteger(5, static_cast<INT>(row.dwReasmSize));
  }
}

void MIB2DataCollector::CollectIpRoutes(int /*first*/, MIBTREE* snapshot) {
  IpHelperPtr<MIB_IPFORWARDTABLE> routes = GetIpRouteTable();
  if (!routes) return;
  MIBTABLE table(snapshot);
  if (!table.Open(MIBOID{1, 3, 6, 1, 2, 1, 4, 21, 1}, 4, true)) return;
  const MIBOID zero_dot_zero{0, 0};
  // Routes to one destination share a row: the one delivered last supplies every column.
  for (DWORD n = 0; n < routes->dwNumEntries; ++n) {
    const MIB_IPFORWARDROW& row = routes->table[n];
    SetAddressIndex(table, row.dwForwardDest);
    table.SetIpAddress(1, row.dwForwardDest);
    table.SetInteger(2, static_cast<INT>(row.dwForwardIfIndex));
    table.SetInteger(3, static_cast<INT>(row.dwForwardMetric1));
    // The cast turns an unused metric of 0xFFFFFFFF into -1, the MIB-II value for a metric that is
    // not used.
    table.SetInteger(4, static_cast<INT>(row.dwForwardMetric2));
    table.SetInteger(5, static_cast<INT>(row.dwForwardMetric3));
    table.SetInteger(6, static_cast<INT>(row.dwForwardMetric4));
    table.SetIpAddress(7, row.dwForwardNextHop);
    table.SetInteger(8, static_cast<INT>(row.dwForwardType));
    table.SetInteger(9, static_cast<INT>(row.dwForwardProto));
    table.SetInteger(10, static_cast<INT>(row.dwForwardAge));
    table.SetIpAddress(11, row.dwForwardMask);
    table.SetInteger(12, static_cast<INT>(row.dwForwardMetric5));
    table.SetOid(13, zero_dot_zero);
  }
}
