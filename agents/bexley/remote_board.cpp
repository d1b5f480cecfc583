// The remote-management-board group tornel.9: its node tree, its tables' descriptors (filled from the
// entry nodes when the library loads) and its three scalar handlers: the controller's items from
// "Controller", the event log's row count, and the IPv6 gateway from "Ipv6Gateway". The controller and
// the gateway are read afresh on every GET; the count answers from the event-log table's rows.
#include "agents/bexley/remote_board.h"

#include <cstring>

#include "agents/bexley/scalar_values.h"
#include "agents/framework/answers.h"
#include "agents/framework/set_sequence.h"
#include "common/records/remote_board.h"
#include "platform/base/errors.h"

NodeTree<kRemoteBoardNodeCount> g_remote_board_nodes;

namespace {

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;
constexpr UINT kOctets = ASN_OCTETSTRING;
constexpr UINT kInt = ASN_INTEGER;
constexpr UINT kW = kMibAccessWritable;
constexpr auto kController = HandleRsControllerScalar;

constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetServerMibRevision, 900),
    Scalar({1, 2, 0}, GetServerMibRevision, 901),
    Scalar({1, 3, 0}, GetServerMibStats, 902),
    Interior({2}),
    Interior({2, 1}),
    Interior({2, 1, 4}),
    Scalar({2, 1, 4, 1, 0}, GetServerMibStats, 903),
    Table({2, 1, 4, 2, 1}, 904, kRemoteBoardRevisionDescriptor),
    // The controller.
    Interior({2, 2}),
    Scalar({2, 2, 1, 0}, kController, 906, kOctets),
    Scalar({2, 2, 2, 0}, kController, 907, kOctets),
    Scalar({2, 2, 3, 0}, kController, 908),
    Scalar({2, 2, 4, 0}, kController, 909, kInt, kW),
    Scalar({2, 2, 5, 0}, kController, 910),
    Scalar({2, 2, 6, 0}, kController, 911),
    Scalar({2, 2, 7, 0}, kController, 912, kInt, kW),
    Scalar({2, 2, 8, 0}, kController, 913, kInt, kW),
    Scalar({2, 2, 9, 0}, kController, 914),
    Scalar({2, 2, 10, 0}, kController, 915),
    Scalar({2, 2, 11, 0}, kController, 916, kOctets),
    Scalar({2, 2, 12, 0}, kController, 917),
    Scalar({2, 2, 13, 0}, kController, 918, kInt, kW),
    Scalar({2, 2, 14, 0}, kController, 919),
    Scalar({2, 2, 15, 0}, kController, 920, kOctets),
    Scalar({2, 2, 16, 0}, kController, 921),
    Scalar({2, 2, 17, 0}, kController, 922),
    Scalar({2, 2, 18, 0}, kController, 923, kOctets, kW),
    Scalar({2, 2, 19, 0}, kController, 924),
    Scalar({2, 2, 20, 0}, kController, 930, ASN_IPADDRESS),
    Scalar({2, 2, 21, 0}, kController, 935),
    Scalar({2, 2, 22, 0}, kController, 936),
    Scalar({2, 2, 23, 0}, kController, 937),
    Scalar({2, 2, 24, 0}, kController, 938),
    Scalar({2, 2, 25, 0}, kController, 939),
    Scalar({2, 2, 26, 0}, kController, 940, kOctets),
    Scalar({2, 2, 27, 0}, kController, 941),
    Scalar({2, 2, 28, 0}, kController, 942),
    Scalar({2, 2, 29, 0}, kController, 943, kInt, kW),
    Scalar({2, 2, 30, 0}, kController, 944),
    Scalar({2, 2, 31, 0}, kController, 945, kOctets),
    Scalar({2, 2, 32, 0}, kController, 946),
    // The event log.
    Interior({2, 3}),
    Scalar({2, 3, 1, 0}, HandleRsEventLogCount, 925, kInt, kW),
    Table({2, 3, 2, 1}, 926, kRsEventLogTable),
    Interior({2, 4}),
    Table({2, 4, 1, 1}, 928, kRsCommTable),
    // The network: IPv4, then IPv6 with the gateway inside the configuration entry's subtree.
    Interior({2, 5}),
    Table({2, 5, 1, 1}, 931, kRsNicConfigTable),
    Table({2, 5, 2, 1}, 933, kRsNicStatsTable),
    Table({2, 5, 3, 1}, 947, kRsIpv6ConfigTable),
    Scalar({2, 5, 3, 1, 0}, HandleRsIpv6Gateway, 949, kOctets, 0, 0),
    Table({2, 5, 3, 2, 1}, 950, kRsIpv6AddressTable),
    Table({2, 5, 3, 3, 1}, 952, kRsIpv6DhcpTable),
    Table({2, 5, 3, 4, 1}, 954, kRsIpv6SlaacTable),
    Table({2, 5, 3, 5, 1}, 956, kRsIpv6RouteTable),
};
static_assert(node_decl::InOrder(kDecls));
static_assert(node_decl::NodeCount(kDecls) == kRemoteBoardNodeCount);

// Every board table with its cache mode, in descriptor order.
constexpr ServerTableDef kRemoteBoardDefs[] = {
    {&kRemoteBoardTables[0], 1},  // 29 RsEventLog
    {&kRemoteBoardTables[1], 1},  // 30 RsComm
    {&kRemoteBoardTables[2], 1},  // 39 RsNicConfig
    {&kRemoteBoardTables[3], 1},  // 40 RsNicStats
    {&kRemoteBoardTables[4], 0},  // 59 RsIpv6Config
    {&kRemoteBoardTables[5], 1},  // 60 RsIpv6Address
    {&kRemoteBoardTables[6], 1},  // 61 RsIpv6Dhcp
    {&kRemoteBoardTables[7], 1},  // 62 RsIpv6Slaac
    {&kRemoteBoardTables[8], 1},  // 63 RsIpv6Route
};

bool Install() {
  BuildNodeTree(kDecls, &g_remote_board_nodes);
  InstallServerTables(g_remote_board_nodes.nodes, kRemoteBoardDefs);
  return true;
}
const bool kInstalled = Install();

// The controller's items.
constexpr DWORD kControllerKeyIndex = 32;
constexpr DWORD kGatewayKeyIndex = 154;
constexpr DWORD kGatewayRoom = 256;
constexpr UINT kEventLogCountItem = 925;
constexpr UINT kGatewayItem = 949;

// How an item reads its field of "Controller".
enum class Field : BYTE {
  kText,     // the text before the first NUL, at most `width` bytes; empty when absent
  kBytes,    // all `width` bytes, NULs included; empty when absent
  kWord,     // a u32, its bits unchanged; `default_value` when absent
  kAddress,  // the 4 bytes as an IpAddress; four zero bytes when absent
  kZeros,    // `width` zero bytes whatever the record holds
};

struct ControllerItem {
  UINT item_id;
  Field field;
  std::size_t offset;
  std::size_t width;
  LONG default_value;
  BYTE set_type;  // ASN_INTEGER or ASN_OCTETSTRING for a writable item
};

namespace ctl = rs_controller;
constexpr ControllerItem ItemText(UINT item, std::size_t offset, std::size_t width, BYTE set_type = 0) {
  return {item, Field::kText, offset, width, 0, set_type};
}
constexpr ControllerItem ItemWord(UINT item, std::size_t offset, LONG default_value, BYTE set_type = 0) {
  return {item, Field::kWord, offset, 4, default_value, set_type};
}

// 940 is stored as a text of at most 16 characters (its NULs behind it are no part of it); 945 as
// up to 30 raw octets, all of which are answered.
constexpr ControllerItem kControllerItems[] = {
    ItemText(906, ctl::kText1, ctl::kText1Size),
    ItemText(907, ctl::kText2, ctl::kText2Size),
    ItemWord(908, ctl::WordOffset3To10(3), 1),
    ItemWord(909, ctl::WordOffset3To10(4), 1, ASN_INTEGER),
    ItemWord(910, ctl::WordOffset3To10(5), 1),
    ItemWord(911, ctl::WordOffset3To10(6), 0),
    ItemWord(912, ctl::WordOffset3To10(7), 1, ASN_INTEGER),
    ItemWord(913, ctl::WordOffset3To10(8), 1, ASN_INTEGER),
    ItemWord(914, ctl::WordOffset3To10(9), 0),
    ItemWord(915, ctl::WordOffset3To10(10), 1),
    {916, Field::kZeros, 0, 7, 0, 0},
    ItemWord(917, ctl::kWord12, 1),
    ItemWord(918, ctl::kWord13, 1, ASN_INTEGER),
    ItemWord(919, ctl::kWord14, -1),
    ItemText(920, ctl::kText15, ctl::kText15Size),
    ItemWord(921, ctl::kWord16, 1),
    ItemWord(922, ctl::kWord17, 1),
    ItemText(923, ctl::kText18, ctl::kText18Size, ASN_OCTETSTRING),
    ItemWord(924, ctl::kWord19, 1),
    {930, Field::kAddress, ctl::kAddress20, ctl::kAddress20Size, 0, 0},
    ItemWord(935, ctl::kWord21, 1),
    ItemWord(936, ctl::kWord22, 0),
    ItemWord(937, ctl::kWord23, 1),
    ItemWord(938, ctl::kWord24, 1),
    ItemWord(939, ctl::kWord25, 1),
    ItemText(940, ctl::kText26, ctl::kText26Size),
    ItemWord(941, ctl::WordOffset27To30(27), 1),
    ItemWord(942, ctl::WordOffset27To30(28), 0),
    ItemWord(943, ctl::WordOffset27To30(29), 0, ASN_INTEGER),
    ItemWord(944, ctl::WordOffset27To30(30), 1),
    {945, Field::kBytes, ctl::kBytes31, ctl::kBytes31Size, 0, 0},
    ItemWord(946, ctl::kWord32, 1),
};
static_assert(std::size(kControllerItems) == 32);

const ControllerItem* FindControllerItem(UINT item_id) {
  for (const ControllerItem& item : kControllerItems)
    if (item.item_id == item_id) return &item;
  return nullptr;
}

MibValueRecord* ControllerAnswer(const ControllerItem& item, const BYTE* record, bool present) {
  static constexpr BYTE kZeros[8] = {};
  const BYTE* field = record + item.offset;
  switch (item.field) {
    case Field::kText:
      return present ? NewTextAnswer(field, item.width) : NewBytesAnswer(nullptr, 0);
    case Field::kBytes:
      return NewBytesAnswer(field, present ? item.width : 0);
    case Field::kWord:
      return present ? NewWordAnswer(field) : NewIntegerValue(item.default_value);
    case Field::kAddress: {
      MibValueRecord* answer = NewBytesAnswer(present ? field : kZeros, item.width);
      if (answer != nullptr) answer->asn_type = ASN_IPADDRESS;
      return answer;
    }
    case Field::kZeros:
      return NewBytesAnswer(kZeros, item.width);
  }
  return nullptr;
}

MibSetLibrary* Morvane() {
  return &g_bexley_set_libraries[kMorvaneLibrary];
}

}  // namespace

MibValueRecord* HandleRsControllerScalar(UINT request_type, UINT item_id, const AsnAny* value) {
  const ControllerItem* item = FindControllerItem(item_id);
  if (item == nullptr) return nullptr;
  if (request_type == SNMP_PDU_SET) {
    if (item->set_type == 0) return nullptr;
    if (!RunScalarSetCommand(g_bexley.engine, Morvane(), item_id, item->set_type, value)) return nullptr;
    return ScalarSetDone();
  }
  if (request_type != SNMP_PDU_GET) return nullptr;
  BYTE record[ctl::kSize] = {};
  const bool present = ReadGroupValue(kControllerKeyIndex, ctl::kValueName, record, ctl::kSize);
  return ControllerAnswer(*item, record, present);
}

MibValueRecord* HandleRsEventLogCount(UINT request_type, UINT item_id, const AsnAny* value) {
  if (item_id != kEventLogCountItem) return nullptr;
  MibTableDescriptor& events = g_bexley_descriptors[kRsEventLogTable];
  if (request_type == SNMP_PDU_SET) {
    if (!RunScalarSetCommand(g_bexley.engine, Morvane(), item_id, ASN_INTEGER, value, &events))
      return nullptr;
    return ScalarSetDone();
  }
  if (request_type != SNMP_PDU_GET) return nullptr;
  if (events.row_count == 0) {
    MibTableDescriptor* saved = g_bexley.current_descriptor;
    g_bexley.current_descriptor = &events;
    LoadRsEventLogTable();  // an empty or unreadable log answers 0
    g_bexley.current_descriptor = saved;
  }
  return NewIntegerValue(static_cast<LONG>(events.row_count));
}

// The bridge service writes the gateway as a REG_SZ; read through the ANSI conversion, its text is the
// bytes before the NUL. A value of another type answers its bytes before the first zero.
MibValueRecord* HandleRsIpv6Gateway(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET || item_id != kGatewayItem) return nullptr;
  BYTE text[kGatewayRoom] = {};
  DWORD length = 0;
  HKEY key = nullptr;
  if (kBexleyAgent.open_key(kGatewayKeyIndex, &key) == ERROR_SUCCESS) {
    DWORD size = kGatewayRoom;
    if (RegQueryValueExA(key, "Ipv6Gateway", nullptr, nullptr, text, &size) == ERROR_SUCCESS)
      length = size <= kGatewayRoom ? size : 0;
    RegCloseKey(key);
  }
  const void* nul = std::memchr(text, 0, length);
  return NewBytesAnswer(
      text, nul == nullptr ? length : static_cast<std::size_t>(static_cast<const BYTE*>(nul) - text));
}

std::span<const ServerTableDef> RemoteBoardTables() {
  return kRemoteBoardDefs;
}
