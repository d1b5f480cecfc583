// The SCSI, storage-system and IDE groups as a manager sees them: net-snmp's snmpd as AgentX master,
// snmpsvc serving drumlin (engine pelham), rows from the registry files a person imports
// (agents/drumlin/testdata/scsi.reg, storage-system.reg, ide.reg), and net-snmp's clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/drumlin_snmpd_setup.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using drumlin_snmpd::ImportRegistryFile;

// The fixture imports four registry files, starts snmpd and then the service, and each test then
// questions the agent through the shared manager's net-snmp clients. One test compares whole walks
// with a golden file, one checks where a table ends, and one checks that writes to two columns are
// refused.
constexpr char kCommunity[] = "storagegroupstest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

class StorageGroupsSnmpdTest : public snmpsvc_test::ServiceTest {
 protected:
  StorageGroupsSnmpdTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!SetUpPeers({"snmpd", "snmpwalk", "snmpgetnext", "snmpset"})) return;
    for (const char* file : {"storage-groups.reg", "storage-system.reg", "scsi.reg", "ide.reg"})
      ASSERT_NO_FATAL_FAILURE(ImportRegistryFile(root_, file));
    // The master has to be up before the service that connects to it; a fatal failure here ends
    // SetUp before StartService.
    ASSERT_NO_FATAL_FAILURE(StartSnmpd());
    StartService();
  }
};

TEST_F(StorageGroupsSnmpdTest, TheThreeGroupsWalkInIndexOrder) {
  std::vector<std::string> walk;
  // The parts are appended in this order, so the golden file must hold .5, then .8, then .14.
  for (const char* group : {".5", ".8", ".14"}) {
    const std::vector<std::string> part = manager_.Run("snmpwalk", {kTornel + group});
    walk.insert(walk.end(), part.begin(), part.end());
  }
  const std::vector<std::string> golden = snmpsvc_test::GoldenWalk("storage_groups_walk.txt");
  EXPECT_EQ(walk, golden) << snmpsvc_test::LinesApart(walk, golden) << Diagnostics();
}

TEST_F(StorageGroupsSnmpdTest, TheBoxPathTableEndsAfterItsEighthColumn) {
  // Column 8 at row 2.5.2.3. The next object must lie outside the table, so a ninth column would
  // show up as an answer under .8.2.3.1.9.
  const std::string last = kTornel + ".8.2.3.1.8.2.5.2.3";
  EXPECT_EQ(manager_.Run("snmpgetnext", {last}),
            (std::vector<std::string>{kTornel + ".8.4.1.1.1.1 = INTEGER: 1"}))
      << Diagnostics();
}

TEST_F(StorageGroupsSnmpdTest, ASasDriveColumnIsNotWritable) {
  for (const std::string& oid : {kTornel + ".5.5.2.1.1.8.1.1", kTornel + ".5.5.1.1.1.3.1"}) {
    // Fresh for each object, so the first refusal's text cannot satisfy the check on the second.
    std::string errors;
    manager_.Run("snmpset", {oid, "i", "5"}, &errors);
    EXPECT_NE(errors.find("notWritable"), std::string::npos) << oid << ": " << errors << Diagnostics();
  }
}

}  // namespace
