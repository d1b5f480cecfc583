/*
 * Runs the system-information mirrors against a scripted processor, first with a marker value for
 * each object and column, then with answers that carry no binding. Stored records are compared
 * both through the shared record views and at literal offsets, which pin the places where the
 * record's order differs from the MIB's.
 */
#include "ksb/mirror/system_mirrors.h"

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "common/records/system_info.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "platform/testing/host_root.h"

namespace {

using namespace ksb_testing;

class SystemMirrorsTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(SystemMirrorsTest, EveryObjectAndColumnLandsInItsField) {
  // The marker MIB gives the table two rows of three columns. The walk takes a request for each of
  // the six cells and one more to find the end.
  ScriptedBridge bridge(MarkerMib(Part::kSystem));
  for (auto mirror : {MirrorSecurityAndBoard, MirrorVirSystemTable, MirrorRackEnclosure})
    ASSERT_EQ(mirror(bridge), 0u);
  EXPECT_EQ(MirrorDifferences(bridge.mib, Part::kSystem), "");
  // Eleven Gets for the two records, in their order; five for the rack.
  EXPECT_EQ(bridge.requests.size(), 11u + 3u * 2 + 1 + 5);

  // The table's column 3 lies before column 2; the rack's 15.2 before 15.1.
  const Bytes vir = StoreValues(vir_system::kSubKey).at(u"VirSystem000");
  // A table marker begins with its column and row, so c3r0- is column 3 of row 0. rfind with
  // position 0 matches at the start only.
  EXPECT_EQ(records::GetText(&vir[4], 40).rfind("c3r0-", 0), 0u);
  EXPECT_EQ(records::GetText(&vir[44], 18).rfind("c2r0-", 0), 0u);
  const Bytes rack = StoreValues(rack_enclosure::kSubKey).at(u"RackEnclosure");
  // Sixteen bytes keep fifteen characters and a NUL.
  EXPECT_EQ(records::GetText(&rack[288], 16), MibText(bridge.mib, Tornel({2, 2, 15, 2, 0})).substr(0, 15));
  EXPECT_EQ(records::GetText(&rack[332], 33), MibText(bridge.mib, Tornel({2, 2, 15, 1, 0})).substr(0, 32));
  // The first security text keeps 17 characters; 18 to 28 stay zero.
  const Bytes security = StoreValues(security_record::kSubKey).at(u"Security");
  EXPECT_EQ(records::GetText(&security[0], 18).size(), 17u);
  EXPECT_EQ(Bytes(security.begin() + 17, security.begin() + 29), Bytes(12, 0));
}

TEST_F(SystemMirrorsTest, UnansweredObjectsWriteZeroRecords) {
  ScriptedBridge bridge;
  bridge.override_answer = [](const Oid&, std::size_t) { return Response(std::nullopt); };
  // The unanswered first record does not stop the call: SystemBoard is written as well, as the
  // check below shows.
  EXPECT_EQ(MirrorSecurityAndBoard(bridge), kAgentxUnanswered);
  EXPECT_EQ(MirrorRackEnclosure(bridge), kAgentxUnanswered);
  EXPECT_EQ(StoreValues(security_record::kSubKey).at(u"Security"), Bytes(security_record::kSize, 0));
  EXPECT_EQ(StoreValues(system_board::kSubKey).at(u"SystemBoard"), Bytes(system_board::kSize, 0));
  EXPECT_EQ(StoreValues(rack_enclosure::kSubKey).at(u"RackEnclosure"), Bytes(rack_enclosure::kSize, 0));
}

}  // namespace
