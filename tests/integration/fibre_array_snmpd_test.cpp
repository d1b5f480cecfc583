// The fibre-array group as a manager sees it: net-snmp's snmpd as AgentX master, snmpsvc serving
// drumlin (engine pelham, SET library brisco), rows in all fourteen keys from the registry file a person
// imports (agents/drumlin/testdata/fibre-array.reg: two host controllers as the service's collector
// writes them, one row in each other key), and net-snmp's clients.
#include <gtest/gtest.h>

#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/testing/fibre_array_records.h"
#include "tests/integration/drumlin_snmpd_setup.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using drumlin_snmpd::ImportRegistryFile;
using drumlin_snmpd::WriteSetLibraryResult;
using drumlin_snmpd::WriteSetting;
namespace fat = fibre_array_testing;
using snmp_relay_test::ReadFile;

constexpr char kCommunity[] = "fibrearraytest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kArrayControllerEntry = kTornel + ".16.2.2.1.1";
const std::string kLogicalEntry = kTornel + ".16.2.3.1.1";
const std::string kPhysicalEntry = kTornel + ".16.2.5.1.1";

class FibreArraySnmpdTest : public snmpsvc_test::ServiceTest {
 protected:
  FibreArraySnmpdTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!SetUpPeers({"snmpd", "snmpwalk", "snmpget", "snmpgetnext", "snmpset"})) return;
    ASSERT_NO_FATAL_FAILURE(ImportRegistryFile(root_, "storage-groups.reg"));
    ASSERT_NO_FATAL_FAILURE(ImportRegistryFile(root_, "fibre-array.reg"));
  }
  void Start(DWORD sets_enabled) {
    WriteSetting(u"SetsEnabled", sets_enabled);
    WriteSetting(u"TimeOut", 3600000);  // an hour: only a SET makes the tables reload
    ASSERT_NO_FATAL_FAILURE(StartSnmpd());
    StartService();
  }
  std::string BriscoCalls() { return ReadFile(root_.path() + "/setlibs/brisco.jsonl"); }
  std::vector<std::string> Set(const std::string& oid, std::string* errors, const std::string& value = "9") {
    return manager_.Run("snmpset", {oid, "u", value}, errors);
  }
};

TEST_F(FibreArraySnmpdTest, TheGroupWalksInIndexOrder) {
  Start(1);
  const std::vector<std::string> walk = manager_.Run("snmpwalk", {kTornel + ".16"});
  const std::vector<std::string> golden = snmpsvc_test::GoldenWalk("fibre_array_walk.txt");
  EXPECT_EQ(walk, golden) << snmpsvc_test::LinesApart(walk, golden) << Diagnostics();
  ASSERT_FALSE(walk.empty());
  // The switch table's last object ends the group.
  const std::string last = walk.back().substr(0, walk.back().find(' '));
  EXPECT_EQ(last, kTornel + ".16.4.1.1.1.13.7");
}

TEST_F(FibreArraySnmpdTest, ASetOfArrayControllerColumn13ReachesBriscoAndReloadsTheTable) {
  Start(1);
  const std::string name = kArrayControllerEntry + ".9.3.1";
  EXPECT_EQ(manager_.Run("snmpget", {name}),
            (std::vector<std::string>{name + " = STRING: \"Quillon FA2400 Array\""}));
  // A row changed in the store: the table answers the old row until it is reloaded.
  ASSERT_TRUE(fat::WriteRows(fat::kArrayControllerKey, u"ArrayController",
                             {fat::ArrayController(3, 1, "Renamed Array")}));
  EXPECT_EQ(manager_.Run("snmpget", {name}),
            (std::vector<std::string>{name + " = STRING: \"Quillon FA2400 Array\""}));
  std::string errors;
  EXPECT_EQ(Set(kArrayControllerEntry + ".13.3.1", &errors),
            (std::vector<std::string>{kArrayControllerEntry + ".13.3.1 = Gauge32: 9"}))
      << errors << Diagnostics();
  EXPECT_EQ(BriscoCalls(),
            "{\"library\":\"brisco\",\"command\":1606,\"instance\":\"13.3.1\",\"type\":66,\"value\":9}\n");
  EXPECT_EQ(manager_.Run("snmpget", {name}),
            (std::vector<std::string>{name + " = STRING: \"Renamed Array\""}));

  // Another column is not writable; the library is not called.
  errors.clear();
  Set(kArrayControllerEntry + ".12.3.1", &errors);
  EXPECT_NE(errors.find("notWritable"), std::string::npos) << errors;
  // The library refuses: genErr.
  WriteSetLibraryResult(u"brisco", 5);
  errors.clear();
  Set(kArrayControllerEntry + ".13.3.1", &errors);
  EXPECT_NE(errors.find("genErr"), std::string::npos) << errors;
  EXPECT_EQ(snmp_relay_test::Lines(BriscoCalls()).size(), 2u);
}

TEST_F(FibreArraySnmpdTest, SetsOfLogicalColumn14AndPhysicalColumn48ReachBrisco) {
  Start(1);
  std::string errors;
  Set(kLogicalEntry + ".14.3.1", &errors, "7");
  EXPECT_EQ(errors, "") << Diagnostics();
  Set(kPhysicalEntry + ".48.3.1", &errors, "8");
  EXPECT_EQ(errors, "");
  EXPECT_EQ(BriscoCalls(),
            "{\"library\":\"brisco\",\"command\":1610,\"instance\":\"14.3.1\",\"type\":66,\"value\":7}\n"
            "{\"library\":\"brisco\",\"command\":1614,\"instance\":\"48.3.1\",\"type\":66,\"value\":8}\n");
  // A read-only table of the group is not writable.
  errors.clear();
  Set(kTornel + ".16.2.7.1.1.2.0", &errors);
  EXPECT_NE(errors.find("notWritable"), std::string::npos) << errors;
}

TEST_F(FibreArraySnmpdTest, SetsDisabledAreNotWritableAndReachNothing) {
  Start(0);
  std::string errors;
  Set(kArrayControllerEntry + ".13.3.1", &errors);
  EXPECT_NE(errors.find("notWritable"), std::string::npos) << errors << Diagnostics();
  EXPECT_EQ(BriscoCalls(), "");
}

}  // namespace
