// The remote-management-board records of the MIB store, below
// "TornelServer\RemoteSeerwell\Component": the processor's board group tornel.9.2 as the bridge service
// writes it and the server agent reads it. "Controller" is one value; a table is one value per row
// ("<prefix>%.3X"); "Ipv6Gateway" is a REG_SZ. Packed, little-endian; bytes not named here are zero. A
// text field of N bytes holds at most N - 1 characters and a NUL.
//
// Where the two sides lay a field out apart, the writer's layout holds and the reader's view is named
// beside it.
#pragma once

#include <cstddef>

#include "common/records/record_bytes.h"
#include "platform/base/types.h"

// "Controller": the board controller's scalars tornel.9.2.2.1 to .32 (not .11), written in place on
// every refresh. The fields of .19 and .18, and of .22 and .21, lie in that order.
namespace rs_controller {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\Controller";
inline constexpr WCHAR kValueName[] = u"Controller";
constexpr std::size_t kText1 = 0;  // text, tornel.9.2.2.1.0
constexpr std::size_t kText1Size = 11;
constexpr std::size_t kText2 = 11;  // text, tornel.9.2.2.2.0
constexpr std::size_t kText2Size = 6;
constexpr std::size_t kWords3To10 = 17;  // u32 each, tornel.9.2.2.n.0 at 17 + 4 x (n - 3)
constexpr std::size_t WordOffset3To10(unsigned n) {
  return kWords3To10 + 4 * (static_cast<std::size_t>(n) - 3);
}
constexpr std::size_t kWord12 = 49;  // u32, tornel.9.2.2.12.0
constexpr std::size_t kWord13 = 53;  // u32, tornel.9.2.2.13.0
constexpr std::size_t kWord14 = 57;  // u32, tornel.9.2.2.14.0; bytes 61 to 64 stay zero
constexpr std::size_t kText15 = 65;  // text, tornel.9.2.2.15.0
constexpr std::size_t kText15Size = 20;
constexpr std::size_t kWord16 = 85;  // u32, tornel.9.2.2.16.0
constexpr std::size_t kWord17 = 89;  // u32, tornel.9.2.2.17.0
constexpr std::size_t kWord19 = 93;  // u32, tornel.9.2.2.19.0
constexpr std::size_t kText18 = 97;  // text, tornel.9.2.2.18.0
constexpr std::size_t kText18Size = 9;
// The first octets of tornel.9.2.2.20.0 (IpAddress or OCTET STRING), at most 4; served as an IpAddress.
constexpr std::size_t kAddress20 = 106;
constexpr std::size_t kAddress20Size = 4;
constexpr std::size_t kWord22 = 110;  // u32, tornel.9.2.2.22.0
constexpr std::size_t kWord21 = 114;  // u32, tornel.9.2.2.21.0
constexpr std::size_t kWord23 = 118;  // u32, tornel.9.2.2.23.0
constexpr std::size_t kWord24 = 122;  // u32, tornel.9.2.2.24.0
constexpr std::size_t kWord25 = 126;  // u32, tornel.9.2.2.25.0
// Text of tornel.9.2.2.26.0; the agent serves all 17 bytes, the NULs behind the text included.
constexpr std::size_t kText26 = 130;
constexpr std::size_t kText26Size = 17;
constexpr std::size_t kWords27To30 = 147;  // u32 each, tornel.9.2.2.n.0 at 147 + 4 x (n - 27)
constexpr std::size_t WordOffset27To30(unsigned n) {
  return kWords27To30 + 4 * (static_cast<std::size_t>(n) - 27);
}
// The first octets of tornel.9.2.2.31.0, at most 30, zero behind them; the agent serves them as a
// text up to the first NUL (all 30 when there is none).
constexpr std::size_t kBytes31 = 163;
constexpr std::size_t kBytes31Size = 30;
constexpr std::size_t kWord32 = 193;  // u32, tornel.9.2.2.32.0
constexpr std::size_t kSize = 197;

static_assert(kText1 + kText1Size == kText2 && kText2 + kText2Size == kWords3To10);
static_assert(WordOffset3To10(10) + 4 == kWord12 && kWord14 + 4 + 4 == kText15);
static_assert(kText15 + kText15Size == kWord16 && kWord19 + 4 == kText18);
static_assert(kText18 + kText18Size == kAddress20 && kAddress20 + kAddress20Size == kWord22);
static_assert(kWord25 + 4 == kText26 && kText26 + kText26Size == kWords27To30);
static_assert(WordOffset27To30(30) + 4 == kBytes31 && kBytes31 + kBytes31Size == kWord32);
static_assert(kWord32 + 4 == kSize);

}  // namespace rs_controller

// One entry of the board's event log tornel.9.2.3.2.1 (index: column 1).
namespace rs_event {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\EventLog";
inline constexpr char kPrefix[] = "Event";
constexpr std::size_t kIndex = 0;    // u32, column 1
constexpr std::size_t kColumn2 = 4;  // u32
constexpr std::size_t kBytes3 = 8;   // 7 octets of column 3, only when it has at least 7
constexpr std::size_t kBytes3Size = 7;
constexpr std::size_t kText4 = 18;  // text, column 4 (bytes 15 to 17 stay zero)
constexpr std::size_t kText4Size = 100;
constexpr std::size_t kSize = 118;

static_assert(kBytes3 + kBytes3Size + 3 == kText4 && kText4 + kText4Size == kSize);

}  // namespace rs_event

// One row of the board's NIC configuration table tornel.9.2.5.1.1 (index: column 1).
namespace nic_config {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Config";
inline constexpr char kPrefix[] = "NicConfig";
constexpr std::size_t kIndex = 0;  // u32, column 1
constexpr std::size_t kText2 = 4;  // text, column 2
constexpr std::size_t kText2Size = 80;
constexpr std::size_t kColumn3 = 84;  // u32
// The hardware address: the first 6 octets of column 4, zeros kept; served as 6 octets.
constexpr std::size_t kHardwareAddress4 = 88;
constexpr std::size_t kHardwareAddressSize = 6;
// IPv4 addresses: the first octets of columns 5, 6 and 13, at most 4; served as IpAddress.
constexpr std::size_t kAddress5 = 94;
constexpr std::size_t kAddress6 = 98;
constexpr std::size_t kAddressSize = 4;
constexpr std::size_t kColumns7To12 = 102;  // u32 each, column c at 102 + 4 x (c - 7)
constexpr std::size_t ColumnOffset7To12(unsigned column) {
  return kColumns7To12 + 4 * (static_cast<std::size_t>(column) - 7);
}
constexpr std::size_t kAddress13 = 126;
constexpr std::size_t kText14 = 130;  // text, column 14
constexpr std::size_t kText14Size = 180;
constexpr std::size_t kSize = 310;

static_assert(kText2 + kText2Size == kColumn3 && kColumn3 + 4 == kHardwareAddress4);
static_assert(kHardwareAddress4 + kHardwareAddressSize == kAddress5 && kAddress5 + kAddressSize == kAddress6);
static_assert(kAddress6 + kAddressSize == kColumns7To12 && ColumnOffset7To12(12) + 4 == kAddress13);
static_assert(kAddress13 + kAddressSize == kText14 && kText14 + kText14Size == kSize);

}  // namespace nic_config

// One row of the board's NIC statistics table tornel.9.2.5.2.1 (index: column 1): fifteen u32
// columns, column c at 4 x (c - 1); the agent serves columns 2 to 15 as Counter32.
namespace nic_stat {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Stats";
inline constexpr char kPrefix[] = "NicStat";
constexpr unsigned kColumns = 15;
using records::word_record::ColumnOffset;
constexpr std::size_t kSize = 60;

static_assert(ColumnOffset(kColumns) + 4 == kSize);

}  // namespace nic_stat

// One row of the board's IPv6 address, DHCP or SLAAC table (tornel.9.2.5.3.2.1, .3.1, .4.1; index:
// column 1): one layout, three keys.
namespace ipv6_address {

inline constexpr WCHAR kAddressSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Address";
inline constexpr char kAddressPrefix[] = "Ipv6Address";
inline constexpr WCHAR kDhcpSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Dhcp";
inline constexpr char kDhcpPrefix[] = "Ipv6Dhcp";
inline constexpr WCHAR kSlaacSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Slaac";
inline constexpr char kSlaacPrefix[] = "Ipv6Slaac";
constexpr std::size_t kIndex = 0;  // u32, column 1
constexpr std::size_t kTextSize = 256;
constexpr std::size_t kText2 = 4;      // text, column 2
constexpr std::size_t kText3 = 260;    // text, column 3
constexpr std::size_t kColumn4 = 516;  // u32
constexpr std::size_t kSize = 520;

static_assert(kText2 + kTextSize == kText3 && kText3 + kTextSize == kColumn4 && kColumn4 + 4 == kSize);

}  // namespace ipv6_address

// One row of the board's IPv6 route table tornel.9.2.5.3.5.1 (index: column 1): the address layout,
// then two texts.
namespace ipv6_route {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Route";
inline constexpr char kPrefix[] = "Ipv6Route";
constexpr std::size_t kText5 = 520;  // text, column 5
constexpr std::size_t kText6 = 776;  // text, column 6
constexpr std::size_t kSize = 1032;

static_assert(kText5 == ipv6_address::kSize && kText6 + ipv6_address::kTextSize == kSize);

}  // namespace ipv6_route

// "Ipv6Gateway": REG_SZ, the board's IPv6 gateway (tornel.9.2.5.3.1.0), at most kMaxCharacters; an
// empty string when the processor did not answer. The agent reads at most 256 bytes of it.
namespace ipv6_gateway {

inline constexpr WCHAR kSubKey[] = u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Gateway";
inline constexpr WCHAR kValueName[] = u"Ipv6Gateway";
constexpr std::size_t kMaxCharacters = 255;

}  // namespace ipv6_gateway
