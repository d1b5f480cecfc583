/*
 * Runs the remote-board mirrors against a scripted processor and checks the records they leave in
 * a temporary registry. A ScriptedBridge holds the MIB cells, answers the mirror's requests from
 * them, and can fail a chosen request or answer without a binding. The stored records are then
 * read back and compared at literal byte offsets. The fixture's host lives for one test, so
 * nothing carries over between tests, while calls within a test see what earlier calls stored. The
 * checks that a failed call keeps the old value depend on that.
 */
#include "ksb/mirror/remote_board_mirrors.h"

#include <gtest/gtest.h>

#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "common/records/remote_board.h"
#include "common/regkey.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "platform/registry/store.h"
#include "platform/testing/host_root.h"

namespace {

using namespace ksb_testing;
namespace ctl = rs_controller;

class RemoteBoardMirrorsTest : public ::testing::Test {
 protected:
  // at() throws when the value is absent, so a record that was never written fails the test
  // instead of comparing as empty.
  static Bytes Controller() { return StoreValues(ctl::kSubKey).at(ctl::kValueName); }
  static std::u16string Gateway() {
    // Starts as a text no test expects, so that a value GetValue does not fill in is told apart
    // from a stored empty string.
    std::u16string value = u"(none)";
    RegKey(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + ipv6_gateway::kSubKey, KEY_READ)
        .GetValue(ipv6_gateway::kValueName, value);
    return value;
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(RemoteBoardMirrorsTest, EveryObjectAndColumnLandsInItsField) {
  ScriptedBridge bridge(MarkerMib(Part::kRemoteBoard));
  for (auto mirror : PartMirrors(Part::kRemoteBoard))
    ASSERT_EQ(mirror(bridge), 0u);
  // The views behind this check take their offsets from the record headers, so a wrong constant
  // there could pass unseen. The literal offsets below pin the layout itself.
  EXPECT_EQ(MirrorDifferences(bridge.mib, Part::kRemoteBoard), "");

  // .19 lies at 93 before .18 at 97, .22 at 110 before .21 at 114 (markers: 0x11223300 + the
  // object's place among the controller's fields, as the marker MIB numbers them).
  const auto marker = [&](DWORD object) {
    Oid name = Tornel({9, 2, 2, object, 0});
    // Marker cells carry their value encoded, with the integer in the first four octets. Cells
    // built by hand in the other tests fill the integer or octets member instead.
    return records::GetU32(bridge.mib.at(name).encoded->data());
  };
  const Bytes controller = Controller();
  EXPECT_EQ(records::GetU32(&controller[93]), marker(19));
  // The field is nine bytes, so the 300-character marker is kept as its first eight characters and
  // a NUL.
  EXPECT_EQ(records::GetText(&controller[97], 9), MibText(bridge.mib, Tornel({9, 2, 2, 18, 0})).substr(0, 8));
  EXPECT_EQ(records::GetU32(&controller[110]), marker(22));
  EXPECT_EQ(records::GetU32(&controller[114]), marker(21));
  // Statistics: column 3 at 8, column 9 at 32.
  const Bytes stats = StoreValues(nic_stat::kSubKey).at(u"NicStat001");
  // NicStat001 is the second row, whose markers are raised by 128: column 3 holds 0x11223300 + 128
  // + 3 = 0x11223383.
  EXPECT_EQ(records::GetU32(&stats[8]), 0x11223300u + 128 + 3);
  EXPECT_EQ(records::GetU32(&stats[32]), 0x11223300u + 128 + 9);
  EXPECT_EQ(StoreValues(nic_config::kSubKey).size(), 2u);
  EXPECT_EQ(Gateway().size(), ipv6_gateway::kMaxCharacters);
}

TEST_F(RemoteBoardMirrorsTest, ControllerFields) {
  ScriptedBridge bridge;
  bridge.mib[Tornel({9, 2, 2, 1, 0})] = Cell{4, 0, Text("ABCDEFGHIJKLMNO")};  // 15 characters
  // Type 64 is IpAddress, 4 an OCTET STRING and 2 an INTEGER.
  bridge.mib[Tornel({9, 2, 2, 20, 0})] = Cell{64, 0, {10, 0, 0, 1}};
  bridge.mib[Tornel({9, 2, 2, 26, 0})] = Cell{4, 0, Text("TNL4Q8J2X3-XMC")};
  bridge.mib[Tornel({9, 2, 2, 31, 0})] = Cell{4, 0, Bytes(40, 'x')};
  ASSERT_EQ(MirrorRsController(bridge), 0u);
  Bytes controller = Controller();
  // Fifteen characters meet an eleven-byte field: A to J stay and the last byte is the NUL, so a
  // long text cannot run into its neighbour.
  EXPECT_EQ(Bytes(controller.begin(), controller.begin() + 11),
            (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0}));
  EXPECT_EQ(Bytes(controller.begin() + 106, controller.begin() + 110), (Bytes{10, 0, 0, 1}));
  EXPECT_EQ(records::GetText(&controller[ctl::kText26], ctl::kText26Size), "TNL4Q8J2X3-XMC");
  EXPECT_EQ(Bytes(controller.begin() + ctl::kBytes31, controller.begin() + ctl::kWord32), Bytes(30, 'x'));
  // Forty octets were offered for the 30 bytes that end where this word begins; its zero shows
  // that none spilled over.
  EXPECT_EQ(records::GetU32(&controller[ctl::kWord32]), 0u);

  // The address as an OCTET STRING gives its octets too; one of two octets leaves the rest zero.
  for (const auto& [octets, stored] : {std::pair{Bytes{192, 0, 2, 40, 9}, Bytes{192, 0, 2, 40}},
                                       std::pair{Bytes{1, 2}, Bytes{1, 2, 0, 0}}}) {
    bridge.mib[Tornel({9, 2, 2, 20, 0})] = Cell{4, 0, octets};
    ASSERT_EQ(MirrorRsController(bridge), 0u);
    controller = Controller();
    // The second pass also shows that the record is built afresh: the 2 and 40 stored by the first
    // pass do not survive behind the two new octets.
    EXPECT_EQ(Bytes(controller.begin() + 106, controller.begin() + 110), stored);
  }

  // A transport failure writes nothing; unanswered Gets leave their fields zero.
  ScriptedBridge gone(MarkerMib(Part::kRemoteBoard));
  // fail_at counts from zero, so seventeen requests are answered before this one fails. What they
  // brought must be dropped with it.
  gone.fail_at = 17;
  EXPECT_EQ(MirrorRsController(gone), 5u);
  EXPECT_EQ(Controller(), controller);
  ScriptedBridge silent;
  silent.override_answer = [](const Oid&, std::size_t) { return Response(std::nullopt); };
  EXPECT_EQ(MirrorRsController(silent), kAgentxUnanswered);
  EXPECT_EQ(Controller(), Bytes(ctl::kSize, 0));
}

TEST_F(RemoteBoardMirrorsTest, HardwareAddressesKeepTheirZeros) {
  ScriptedBridge bridge;
  const Oid entry = Tornel({9, 2, 5, 1, 1});
  const auto cell = [&](DWORD column, DWORD row) {
    Oid name = entry;
    name.push_back(column);
    name.push_back(row);
    return name;
  };
  bridge.mib[cell(1, 1)] = Cell{2, 1};
  bridge.mib[cell(1, 2)] = Cell{2, 2};
  // The leading zero octet rules out handling the address as text, which would end at the first
  // NUL.
  bridge.mib[cell(4, 1)] = Cell{4, 0, {0x00, 0x16, 0x21, 0x44, 0x55, 0x66}};
  bridge.mib[cell(4, 2)] = Cell{4, 0, {0x00, 0x00, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};  // longer
  bridge.mib[cell(5, 1)] = Cell{64, 0, {192, 0, 2, 40}};
  bridge.mib[cell(5, 2)] = Cell{64, 0, {0, 0, 0, 0}};
  ASSERT_EQ(MirrorRsNicConfigTable(bridge), 0u);
  const auto rows = StoreValues(nic_config::kSubKey);
  const Bytes& first = rows.at(u"NicConfig000");
  const Bytes& second = rows.at(u"NicConfig001");
  // The hardware address (88 to 93) and the address of column 5 (94 to 97) adjoin, so one
  // comparison also shows that the eight-octet value of the second row stops after six.
  EXPECT_EQ(Bytes(first.begin() + 88, first.begin() + 98),
            (Bytes{0x00, 0x16, 0x21, 0x44, 0x55, 0x66, 192, 0, 2, 40}));
  EXPECT_EQ(Bytes(second.begin() + 88, second.begin() + 98),
            (Bytes{0, 0, 0x33, 0x44, 0x55, 0x66, 0, 0, 0, 0}));
}

TEST_F(RemoteBoardMirrorsTest, TheGatewayComesFromTheBoardsOwnObject) {
  ScriptedBridge bridge;
  bridge.mib[Tornel({9, 2, 5, 3, 1, 0})] = Cell{4, 0, Text("2001:db8:10::1")};
  // A decoy: a mirror that asked for tornel.1.2.6.1 would store this text instead.
  bridge.mib[Tornel({1, 2, 6, 1, 0})] = Cell{4, 0, Text("T42 v2.16 (08/14/2024)")};  // the system ROM
  ASSERT_EQ(MirrorRsIpv6Gateway(bridge), 0u);
  EXPECT_EQ(Gateway(), u"2001:db8:10::1");
  ASSERT_EQ(bridge.requests.size(), 1u);
  EXPECT_EQ(RequestStart(bridge.requests[0].data()), Tornel({9, 2, 5, 3, 1, 0}));
  std::map<std::u16string, DWORD> types;
  StoreValues(ipv6_gateway::kSubKey, &types);
  EXPECT_EQ(types[ipv6_gateway::kValueName], static_cast<DWORD>(REG_SZ));
  // Taken after the first write; a second run with the same answer must leave the count alone.
  const std::uint64_t commits = winhost::registry::Store::Get().LocalCommits();
  ASSERT_EQ(MirrorRsIpv6Gateway(bridge), 0u);
  EXPECT_EQ(winhost::registry::Store::Get().LocalCommits(), commits) << "the same gateway stays as it is";

  // A transport failure leaves it; unanswered, or absent, it is empty.
  ScriptedBridge gone;
  gone.fail_at = 0;
  EXPECT_EQ(MirrorRsIpv6Gateway(gone), 5u);
  EXPECT_EQ(Gateway(), u"2001:db8:10::1");
  ScriptedBridge silent;
  silent.override_answer = [](const Oid&, std::size_t) { return Response(std::nullopt); };
  EXPECT_EQ(MirrorRsIpv6Gateway(silent), kAgentxUnanswered);
  EXPECT_EQ(Gateway(), u"");
  // With the object gone the request still succeeds, so the status is 0 where the silent bridge
  // gave kAgentxUnanswered, yet the stored text is empty in both cases.
  bridge.mib.erase(Tornel({9, 2, 5, 3, 1, 0}));
  EXPECT_EQ(MirrorRsIpv6Gateway(bridge), 0u);
  EXPECT_EQ(Gateway(), u"");
}

TEST_F(RemoteBoardMirrorsTest, BoardEventDatesNeedSevenOctets) {
  ScriptedBridge bridge;
  // Eight octets, one more than is kept, and six, one too few.
  const std::vector<Bytes> dates = {{0x07, 0xE8, 9, 3, 22, 17, 5, 0xAA}, {0x07, 0xE8, 9, 3, 22, 17}};
  for (DWORD row = 1; row <= 2; ++row) {
    bridge.mib[Tornel({9, 2, 3, 2, 1, 1, row})] = Cell{2, row};
    bridge.mib[Tornel({9, 2, 3, 2, 1, 3, row})] = Cell{4, 0, dates[row - 1]};
  }
  ASSERT_EQ(MirrorRsEventLogTable(bridge), 0u);
  const auto rows = StoreValues(rs_event::kSubKey);
  EXPECT_EQ(Bytes(rows.at(u"Event000").begin() + 8, rows.at(u"Event000").begin() + 18),
            (Bytes{0x07, 0xE8, 9, 3, 22, 17, 5, 0, 0, 0}));
  // Six octets are not copied in part: the whole field stays zero.
  EXPECT_EQ(Bytes(rows.at(u"Event001").begin() + 8, rows.at(u"Event001").begin() + 18), Bytes(10, 0));
}

}  // namespace
