// The remote-management board's nine tables: the event log tornel.9.2.3.2.1, the communication table
// 9.2.4.1.1, the NIC configuration 9.2.5.1.1 and statistics 9.2.5.2.1, the IPv6 configuration
// 9.2.5.3.1, the IPv6 address, DHCP and SLAAC tables 9.2.5.3.2.1 to .4.1 (one layout, one get
// handler) and the IPv6 routes 9.2.5.3.5.1. Every text ends at its NUL and never leaves its field;
// strings are answered as copies of their own. An unserved column of the first five tables writes the
// table's own line; the IPv6 address and route tables answer it silently.
#include "agents/bexley/remote_board.h"
#include "common/records/remote_board.h"

namespace {

constexpr DWORD kEventLogKey = 34;
constexpr DWORD kCommKey = 35;
constexpr DWORD kNicConfigKey = 122;
constexpr DWORD kNicStatsKey = 123;
constexpr DWORD kIpv6ConfigKey = 140;
constexpr DWORD kIpv6AddressKey = 150;
constexpr DWORD kIpv6DhcpKey = 151;
constexpr DWORD kIpv6SlaacKey = 152;
constexpr DWORD kIpv6RouteKey = 153;

constexpr ColumnTable EventLogColumns() {
  namespace r = rs_event;
  ColumnTable t{kRsEventLogTable, kEventLogKey, r::kSize, 4, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Word(r::kColumn2);
  t.columns[3] = Bytes(r::kBytes3, r::kBytes3Size);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  return t;
}

// The communication (modem) table: written by nothing in the package.
namespace comm {
constexpr UINT kSize = 308;
constexpr UINT kTexts7To10 = 24;  // 42 bytes each
constexpr UINT kTextSize = 42;
constexpr UINT kWords11To19 = 192;
constexpr UINT kText20 = 228;
constexpr UINT kText20Size = 80;
static_assert(kTexts7To10 + 4 * kTextSize == kWords11To19 && kWords11To19 + 9 * 4 == kText20 &&
              kText20 + kText20Size == kSize);
}  // namespace comm

constexpr ColumnTable CommColumns() {
  ColumnTable t{kRsCommTable, kCommKey, comm::kSize, 20, {1}, {}};
  WordColumns(t, 1, 6);
  for (UINT c = 7; c <= 10; ++c)
    t.columns[c] = Text(comm::kTexts7To10 + comm::kTextSize * (c - 7), comm::kTextSize);
  for (UINT c = 11; c <= 19; ++c)
    t.columns[c] = Word(comm::kWords11To19 + 4 * (c - 11));
  t.columns[20] = Text(comm::kText20, comm::kText20Size);
  t.unserved_line = "Internal Error RX4 Comm Table\n";
  return t;
}

constexpr ColumnTable NicConfigColumns() {
  namespace r = nic_config;
  ColumnTable t{kRsNicConfigTable, kNicConfigKey, r::kSize, 14, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Text(r::kText2, r::kText2Size);
  t.columns[3] = Word(r::kColumn3);
  t.columns[4] = Bytes(r::kHardwareAddress4, r::kHardwareAddressSize);
  t.columns[5] = column::IpAddress(r::kAddress5);
  t.columns[6] = column::IpAddress(r::kAddress6);
  for (UINT c = 7; c <= 12; ++c)
    t.columns[c] = Word(static_cast<UINT>(r::ColumnOffset7To12(c)));
  t.columns[13] = column::IpAddress(r::kAddress13);
  t.columns[14] = Text(r::kText14, r::kText14Size);
  t.unserved_line = "Internal Error RX4 NIC Configuration Table\n";
  return t;
}

constexpr ColumnTable NicStatsColumns() {
  ColumnTable t{kRsNicStatsTable, kNicStatsKey, nic_stat::kSize, nic_stat::kColumns, {1}, {}};
  t.columns[1] = Word(0);
  for (UINT c = 2; c <= nic_stat::kColumns; ++c)
    t.columns[c] = Word(static_cast<UINT>(nic_stat::ColumnOffset(c)), ASN_COUNTER32);
  t.unserved_line = "Internal Error RX4 Nic Statistics Table\n";
  return t;
}

// The IPv6 configuration: written by nothing in the package (the bridge service creates its key).
namespace ipv6_config {
constexpr UINT kSize = 43;
constexpr UINT kText2 = 4;
constexpr UINT kText2Size = 39;
static_assert(kText2 + kText2Size == kSize);
}  // namespace ipv6_config

constexpr ColumnTable Ipv6ConfigColumns() {
  ColumnTable t{kRsIpv6ConfigTable, kIpv6ConfigKey, ipv6_config::kSize, 2, {1}, {}};
  t.columns[1] = Word(0);
  t.columns[2] = Text(ipv6_config::kText2, ipv6_config::kText2Size);
  t.unserved_line = "Internal Error RX4 IPv6 NIC Configuration Table\n";
  return t;
}

// The address, DHCP and SLAAC tables: one layout, told apart by descriptor and key.
constexpr ColumnTable Ipv6AddressColumns(UINT descriptor, DWORD key_index) {
  namespace r = ipv6_address;
  ColumnTable t{descriptor, key_index, r::kSize, 4, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Text(r::kText2, r::kTextSize);
  t.columns[3] = Text(r::kText3, r::kTextSize);
  t.columns[4] = Word(r::kColumn4);
  t.silent_unserved = true;
  return t;
}

constexpr ColumnTable Ipv6RouteColumns() {
  ColumnTable t = Ipv6AddressColumns(kRsIpv6RouteTable, kIpv6RouteKey);
  t.record_size = ipv6_route::kSize;
  t.highest_column = 6;
  t.columns[5] = Text(ipv6_route::kText5, ipv6_address::kTextSize);
  t.columns[6] = Text(ipv6_route::kText6, ipv6_address::kTextSize);
  return t;
}

constexpr ColumnTable kEventLog = EventLogColumns();
constexpr ColumnTable kComm = CommColumns();
constexpr ColumnTable kNicConfig = NicConfigColumns();
constexpr ColumnTable kNicStats = NicStatsColumns();
constexpr ColumnTable kIpv6Config = Ipv6ConfigColumns();
constexpr ColumnTable kIpv6Address = Ipv6AddressColumns(kRsIpv6AddressTable, kIpv6AddressKey);
constexpr ColumnTable kIpv6Dhcp = Ipv6AddressColumns(kRsIpv6DhcpTable, kIpv6DhcpKey);
constexpr ColumnTable kIpv6Slaac = Ipv6AddressColumns(kRsIpv6SlaacTable, kIpv6SlaacKey);
constexpr ColumnTable kIpv6Route = Ipv6RouteColumns();
static_assert(column::IsSound(kEventLog) && column::IsSound(kComm) && column::IsSound(kNicConfig) &&
              column::IsSound(kNicStats) && column::IsSound(kIpv6Config) && column::IsSound(kIpv6Address) &&
              column::IsSound(kIpv6Dhcp) && column::IsSound(kIpv6Slaac) && column::IsSound(kIpv6Route));

// The three address tables' one get handler: their columns are alike, so any of them answers.
UINT GetRsIpv6AddressColumn(MibRowEntry* entry, UINT column, SnmpVarBind* varbind) {
  return AnswerColumn(kIpv6Address, entry, column, varbind);
}

constexpr ServedColumnTable Ipv6AddressTable(const char* name, const ColumnTable& t, MibTableLoader load) {
  return {name, &t, load, GetRsIpv6AddressColumn, nullptr};
}

}  // namespace

UINT LoadRsEventLogTable() {
  return LoadServerTable<kEventLog>();
}

const ServedColumnTable kRemoteBoardTables[9] = {
    {"RsEventLog", &kEventLog, LoadRsEventLogTable, ColumnGetHandler<kEventLog>, nullptr},
    ServerTable<kComm>("RsComm"),
    ServerTable<kNicConfig>("RsNicConfig"),
    ServerTable<kNicStats>("RsNicStats"),
    ServerTable<kIpv6Config>("RsIpv6Config"),
    Ipv6AddressTable("RsIpv6Address", kIpv6Address, LoadServerTable<kIpv6Address>),
    Ipv6AddressTable("RsIpv6Dhcp", kIpv6Dhcp, LoadServerTable<kIpv6Dhcp>),
    Ipv6AddressTable("RsIpv6Slaac", kIpv6Slaac, LoadServerTable<kIpv6Slaac>),
    ServerTable<kIpv6Route>("RsIpv6Route"),
};
