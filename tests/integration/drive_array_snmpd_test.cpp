// The drive-array group as a manager sees it: net-snmp's snmpd as AgentX master, snmpsvc serving
// drumlin (engine pelham, SET library halwick), rows in all seventeen keys from the registry file a
// person imports (agents/drumlin/testdata/drive-array.reg), and net-snmp's clients.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agents/drumlin/testing/drive_array_records.h"
#include "tests/integration/drumlin_snmpd_setup.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using drumlin_snmpd::ImportRegistryFile;
using drumlin_snmpd::WriteSetLibraryResult;
using drumlin_snmpd::WriteSetting;
namespace dat = drive_array_testing;
using snmp_relay_test::ReadFile;

constexpr char kCommunity[] = "drivearraytest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kControllerEntry = kTornel + ".3.2.2.1.1";
const std::string kLogicalEntry = kTornel + ".3.2.3.1.1";
const std::string kPhysicalEntry = kTornel + ".3.2.5.1.1";

// The controller rows rewritten: controller 3 named `first_name`.
void WriteControllers(std::string_view first_name) {
  ASSERT_TRUE(dat::WriteRows(24, u"ControllerInfo",
                             {dat::Controller(3, first_name, "P4ZKD0CRH8X02F"),
                              dat::Controller(1, "Embedded Array", "PDNLH0BRH6V1QX", 7)}));
}

class DriveArraySnmpdTest : public snmpsvc_test::ServiceTest {
 protected:
  DriveArraySnmpdTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!SetUpPeers({"snmpd", "snmpwalk", "snmpget", "snmpgetnext", "snmpset"})) return;
    ASSERT_NO_FATAL_FAILURE(ImportRegistryFile(root_, "storage-groups.reg"));
    ASSERT_NO_FATAL_FAILURE(ImportRegistryFile(root_, "drive-array.reg"));
  }
  void Start(DWORD sets_enabled) {
    WriteSetting(u"SetsEnabled", sets_enabled);
    WriteSetting(u"TimeOut", 3600000);  // an hour: only a SET makes the tables reload
    ASSERT_NO_FATAL_FAILURE(StartSnmpd());
    StartService();
  }
  std::string HalwickCalls() { return ReadFile(root_.path() + "/setlibs/halwick.jsonl"); }
  std::vector<std::string> Set(const std::string& oid, std::string* errors, const std::string& value = "5") {
    return manager_.Run("snmpset", {oid, "u", value}, errors);
  }
};

TEST_F(DriveArraySnmpdTest, TheGroupWalksInIndexOrder) {
  Start(1);
  const std::vector<std::string> walk = manager_.Run("snmpwalk", {kTornel + ".3"});
  EXPECT_EQ(walk, snmpsvc_test::GoldenWalk("drive_array_walk.txt")) << Diagnostics();
  ASSERT_FALSE(walk.empty());
  const std::string last = walk.back().substr(0, walk.back().find(' '));
  EXPECT_EQ(manager_.Run("snmpgetnext", {last}),
            (std::vector<std::string>{kTornel + ".5.1.1.0 = INTEGER: 1"}));
}

TEST_F(DriveArraySnmpdTest, ASetOfColumn22ReachesHalwickAndReloadsTheTable) {
  Start(1);
  const std::string name = kControllerEntry + ".3.3";
  EXPECT_EQ(manager_.Run("snmpget", {name}),
            (std::vector<std::string>{name + " = STRING: \"Controller A\""}));
  // A row changed in the store: the table answers the old row until it is reloaded.
  WriteControllers("Controller B");
  EXPECT_EQ(manager_.Run("snmpget", {name}),
            (std::vector<std::string>{name + " = STRING: \"Controller A\""}));
  std::string errors;
  Set(kControllerEntry + ".22.3", &errors);
  EXPECT_EQ(errors, "") << Diagnostics();
  EXPECT_EQ(HalwickCalls(),
            "{\"library\":\"halwick\",\"command\":306,\"instance\":\"22.3.0\",\"type\":66,\"value\":5}\n");
  EXPECT_EQ(manager_.Run("snmpget", {name}),
            (std::vector<std::string>{name + " = STRING: \"Controller B\""}));

  // Another column is not writable; the library is not called.
  errors.clear();
  Set(kControllerEntry + ".21.3", &errors);
  EXPECT_NE(errors.find("notWritable"), std::string::npos) << errors;
  // The library refuses: genErr.
  WriteSetLibraryResult(u"halwick", 5);
  errors.clear();
  Set(kControllerEntry + ".22.1", &errors);
  EXPECT_NE(errors.find("genErr"), std::string::npos) << errors;
  EXPECT_EQ(snmp_relay_test::Lines(HalwickCalls()).size(), 2u);
}

TEST_F(DriveArraySnmpdTest, SetsOfLogicalColumn15AndPhysicalColumn56ReachHalwick) {
  // A logical drive 2.5 beside the file's drives of controller 3.
  dat::Record logical = dat::LogicalDrive(2, 5, "Logical Drive 5");
  std::vector<dat::Record> logical_rows = {logical};
  ASSERT_TRUE(dat::WriteRows(26, u"LogDrvInfo", logical_rows));
  Start(1);
  std::string errors;
  EXPECT_EQ(Set(kLogicalEntry + ".15.2.5", &errors, "7"),
            (std::vector<std::string>{kLogicalEntry + ".15.2.5 = Gauge32: 7"}))
      << errors << Diagnostics();
  EXPECT_EQ(Set(kPhysicalEntry + ".56.3.1", &errors, "7"),
            (std::vector<std::string>{kPhysicalEntry + ".56.3.1 = Gauge32: 7"}))
      << errors;
  EXPECT_EQ(HalwickCalls(),
            "{\"library\":\"halwick\",\"command\":310,\"instance\":\"15.2.5\",\"type\":66,\"value\":7}\n"
            "{\"library\":\"halwick\",\"command\":314,\"instance\":\"56.3.1\",\"type\":66,\"value\":7}\n");
  // The SETs made the logical-drive table stale: a renamed drive shows at once.
  records::PutText(&logical[log_drv_info::kText8], log_drv_info::kText8Size, "Renamed");
  ASSERT_TRUE(dat::WriteRows(26, u"LogDrvInfo", {logical}));
  EXPECT_EQ(manager_.Run("snmpget", {kLogicalEntry + ".8.2.5"}),
            (std::vector<std::string>{kLogicalEntry + ".8.2.5 = STRING: \"Renamed\""}));

  // Other columns of the two tables, and a writable-marked table without a set handler, are not
  // writable; the library hears nothing more.
  for (const std::string& oid : {kLogicalEntry + ".14.2.5", kPhysicalEntry + ".55.3.1",
                                 kTornel + ".3.2.3.2.1.2.1", kTornel + ".3.2.5.3.1.4.3.1.1"}) {
    errors.clear();
    Set(oid, &errors);
    EXPECT_NE(errors.find("notWritable"), std::string::npos) << oid << ": " << errors;
  }
  EXPECT_EQ(snmp_relay_test::Lines(HalwickCalls()).size(), 2u);
}

TEST_F(DriveArraySnmpdTest, SetsDisabledAreNotWritableAndReachNothing) {
  Start(0);
  std::string errors;
  Set(kControllerEntry + ".22.3", &errors);
  EXPECT_NE(errors.find("notWritable"), std::string::npos) << errors << Diagnostics();
  EXPECT_EQ(HalwickCalls(), "");
}

}  // namespace
