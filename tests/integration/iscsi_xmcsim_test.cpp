// The shipped tlr's iSCSI group end to end on the sample machine: the four tables that the processor
// walks, the records stored for the iSCSI agent, and the instance traps when the initiator goes and
// comes back (`winhost device storage remove|insert iscsi0`).
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/iscsi_records.h"
#include "common/records/record_bytes.h"
#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/shipped_tlr_fixture.h"
#include "tests/integration/tlr_service_process.h"
#include "tests/integration/trap_store.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kGroup = kTornel + ".169";
// Root key of the stored group: MibStats sits directly in it, and the records sit one subkey per
// table, as in Instance\Instance0.
const std::string kStore = "SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelStorage\\iSCSI";

using shipped_tlr::Bytes;
using shipped_tlr::Value;

// Both tests start with the service already running and the group served, so a test body can walk
// tables at once.
class IscsiGroup : public shipped_tlr::ShippedTlrTest {
 protected:
  void SetUp() override {
    ShippedTlrTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so without this check the
    // service would still be started for a skipped test.
    if (IsSkipped()) return;
    // The readiness condition is a row in .2.12, the highest-numbered table these tests walk.
    StartService([&] { return !Walk(kGroup + ".2.12").empty(); });
  }
};

TEST_F(IscsiGroup, TablesAndStoredRecordsOfTheSample) {
  const std::vector<std::string> head = Walk(kGroup + ".1");
  // This has to be an ASSERT, because the lines below index head[0] to head[2].
  ASSERT_EQ(head.size(), 3u) << service_->Output();
  EXPECT_EQ(head[0], kGroup + ".1.1.0 = INTEGER: 1");
  EXPECT_EQ(head[1], kGroup + ".1.2.0 = INTEGER: 2");
  EXPECT_EQ(head[2], kGroup + ".1.3.0 = INTEGER: 2") << "condition ok with an instance";

  // Names are built as table entry, column, row: .2.2.1.1 plus .2 plus .0 is column 2 of row 0.
  // Comparing a column's whole walk with a one-element vector also proves that the table has
  // exactly one row.
  const std::string instance = kGroup + ".2.2.1.1";
  EXPECT_EQ(Walk(instance + ".2"),
            std::vector<std::string>{instance + ".2.0 = STRING: \"Tornel Software iSCSI Initiator\""});
  EXPECT_EQ(Walk(instance + ".7"), std::vector<std::string>{instance + ".7.0 = Gauge32: 1"});
  EXPECT_EQ(Walk(instance + ".11"), std::vector<std::string>{instance + ".11.0 = OID: .0.0"});
  const std::string portal = kGroup + ".2.3.1.1";
  EXPECT_EQ(Walk(portal + ".4"), std::vector<std::string>{portal + ".4.0 = STRING: \"10\""});
  EXPECT_EQ(Walk(portal + ".6"), std::vector<std::string>{portal + ".6.0 = STRING: \"192.0.2.10\""});
  const std::string session = kGroup + ".2.11.1.1";
  EXPECT_EQ(Walk(session + ".6"),
            std::vector<std::string>{session + ".6.0 = STRING: \"iqn.2024-08.com.example:array.lun0\""});
  EXPECT_EQ(Walk(session + ".8"), std::vector<std::string>{session + ".8.0 = STRING: \"400001370000\""});
  EXPECT_TRUE(Walk(session + ".18").empty()) << "column 18 is not written";
  const std::string connection = kGroup + ".2.12.1.1";
  EXPECT_EQ(Walk(connection + ".8"), std::vector<std::string>{connection + ".8.0 = STRING: \"192.0.2.20\""});
  EXPECT_EQ(Walk(connection + ".13"), std::vector<std::string>{connection + ".13.0 = Gauge32: 3260"});

  // The store holds the very records, and the group's status.
  ASSERT_TRUE(WaitFor([&] { return Value(kStore, "MibStats") == Bytes{169, 2, 120, 0, 0, 0}; }));
  const Bytes stored_instance = Value(kStore + "\\Instance", "Instance0");
  // The size must be right before the offsets below are used, otherwise a missing or short value
  // would be read past its end.
  ASSERT_EQ(stored_instance.size(), iscsi::Instance::kSize);
  EXPECT_EQ(records::GetText(&stored_instance[iscsi::Instance::kDescription], iscsi::kTextWidth),
            "Tornel Software iSCSI Initiator");
  // The count matches the OID .0.0 walked in column 11, which has two subidentifiers.
  EXPECT_EQ(stored_instance[iscsi::Instance::kOidCount], 2);
  const Bytes stored_session = Value(kStore + "\\Session", "Session0");
  ASSERT_EQ(stored_session.size(), iscsi::Session::kSize);
  // The count is split into two 32-bit halves: 2 * 4294967296 + 3755744309 = 12345678901, so
  // swapped halves or a lost carry would show.
  EXPECT_EQ(records::GetU32(&stored_session[iscsi::Session::kBytesSentHigh]), 2u);
  EXPECT_EQ(records::GetU32(&stored_session[iscsi::Session::kBytesSentLow]), 3755744309u);
  EXPECT_EQ(Value(kStore + "\\Portal", "Portal0").size(), iscsi::Portal::kSize);
  EXPECT_EQ(Value(kStore + "\\Connection", "Connection0").size(), iscsi::Connection::kSize);
  // The volatile mirror with its revision.
  EXPECT_EQ(Value("SYSTEM\\QVTLRStorage\\iSCSI", "SoftwareRevisions"), (Bytes{1, 3, 0}));
  // The mirror's value is numbered 1, whereas the store's records above are numbered 0.
  EXPECT_EQ(Value("SYSTEM\\QVTLRStorage\\iSCSI\\Initiator", "Initiator1").size(), iscsi::Initiator::kSize);
}

// The trap counts are cumulative over the test, so each step expects the total so far: 169001 goes
// from 1 to 2 and 169002 from 0 to 1. The steps therefore depend on their order.
TEST_F(IscsiGroup, InstanceTrapsAsTheInitiatorGoesAndComes) {
  const std::string description = kGroup + ".2.2.1.1.2.0";
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("169001").size() == 1; })) << simulator_.Command("traps");
  EXPECT_EQ(TrapsOf("169001")[0].values[description], "STRING: \"Tornel Software iSCSI Initiator\"");
  EXPECT_EQ(TrapsOf("169001")[0].values[kTornel + ".11.2.11.1.0"], "INTEGER: 4");
  // With none before the removal, the single 169002 awaited below must come after this point.
  EXPECT_TRUE(TrapsOf("169002").empty());
  EXPECT_GE(StoredTrapCount(), 1u);

  ASSERT_EQ(Storage({"remove", "iscsi0"}), 0);
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("169002").size() == 1; })) << simulator_.Command("traps");
  // The removal trap must still carry the description, although the row it names disappears from
  // the walk.
  EXPECT_EQ(TrapsOf("169002")[0].values[description], "STRING: \"Tornel Software iSCSI Initiator\"");
  ASSERT_TRUE(WaitFor([&] { return Walk(kGroup + ".2.2").empty(); })) << "the instance row is gone";

  ASSERT_EQ(Storage({"insert", "iscsi0"}), 0);
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("169001").size() == 2; })) << simulator_.Command("traps");
  // Reinsertion must add only a 169001, leaving the removal count as it was.
  EXPECT_EQ(TrapsOf("169002").size(), 1u);
}

}  // namespace
