// The server agent as a manager sees it: net-snmp's snmpd as AgentX master, snmpsvc serving bexley
// (with its engine corrow) beside drumlin, as the SNMP service does, and net-snmp's clients.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/registry/registry.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::ReadFile;

constexpr char kCommunity[] = "bexleytest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
// Each group has its own subkey here, such as Health or Rack, which the tests delete, recreate or
// look for.
const std::u16string kServerStore = u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelServer";

// Any failure to open counts as absent, not only a missing key.
bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// RegCreateKeyExW also creates missing parents and opens a key that already exists, so one call
// can build a whole path. A failed assertion leaves only this helper; the calling test runs on.
void CreateKey(const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// SetUp fills the registry and starts snmpd but not the service, so that a test can still change
// the store before it calls StartService.
class SnmpsvcBexleyTest : public snmpsvc_test::ServiceTest {
 protected:
  SnmpsvcBexleyTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    // False means skipped or failed; googletest then leaves out the test body too.
    if (!SetUpPeers({"snmpd", "snmpwalk", "snmpget", "snmpgetnext"})) return;
    // Both agents are imported, which is why StartService expects two entries in agents.json.
    for (const char* file :
         {"/agents/bexley/testdata/server-groups.reg", "/agents/drumlin/testdata/storage-groups.reg"}) {
      const auto result =
          tlr_service_test::RunTool(root_, {"reg", "import", std::string(TORNEL_SOURCE_DIR) + file});
      ASSERT_EQ(result.exit_code, 0) << result.output;
    }
    // Read-only access is enough: these tests send no SET.
    StartSnmpd("rocommunity");
  }

  // Hides the base method, which is not virtual, hence the qualified call inside. It can run again
  // after StopService.
  void StartService() {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::StartService());
    const nlohmann::json agents = snmpsvc_test::StatusFile(root_, "agents.json");
    ASSERT_TRUE(agents.is_array() && agents.size() == 2) << agents.dump(2) << Diagnostics();
    bool found = false;
    for (const auto& agent : agents) {
      // The count alone would not do, since drumlin also serves five regions; the first region,
      // .1, tells the two apart.
      if (agent["regions"].size() != 5 || agent["regions"][0] != kTornel + ".1") continue;
      found = true;
      EXPECT_EQ(agent["regions"], nlohmann::json::array({kTornel + ".1", kTornel + ".2", kTornel + ".6",
                                                         kTornel + ".9", kTornel + ".22"}));
    }
    EXPECT_TRUE(found) << agents.dump(2);
  }
  std::vector<std::string> Walk(const std::string& arc) { return manager_.Run("snmpwalk", {kTornel + arc}); }
};

TEST_F(SnmpsvcBexleyTest, TheFiveServerRegionsAnswerAManager) {
  StartService();
  const struct {
    std::string arc;
    int minor;
  } groups[] = {{".1", 31}, {".2", 40}, {".6", 60}, {".9", 48}, {".22", 16}};
  for (const auto& g : groups) {
    // The four objects that open each group. For .6 the second line reads ".6.1.2.0 = INTEGER: 60"
    // after the enterprise prefix.
    const std::vector<std::string> head = {kTornel + g.arc + ".1.1.0 = INTEGER: 1",
                                           kTornel + g.arc + ".1.2.0 = INTEGER: " + std::to_string(g.minor),
                                           kTornel + g.arc + ".1.3.0 = INTEGER: 2",
                                           kTornel + g.arc + ".2.1.4.1.0 = INTEGER: 300"};
    const std::vector<std::string> walk = Walk(g.arc);
    // The standard-equipment, system-information, health and board groups go on with their objects'
    // defaults; the rack group has only its tables, empty here.
    if (g.arc == ".1" || g.arc == ".2" || g.arc == ".6" || g.arc == ".9") {
      // Must be fatal: the next check reads four lines from the start of the walk.
      ASSERT_GT(walk.size(), head.size()) << Diagnostics();
      EXPECT_EQ(std::vector<std::string>(walk.begin(), walk.begin() + 4), head);
      // The dot after the arc matters: without it, a line of .22 would pass as one of .2.
      for (const std::string& line : walk)
        EXPECT_EQ(line.rfind(kTornel + g.arc + ".", 0), 0u) << line;
      continue;
    }
    // Only .22 gets here, and its walk must end after the four lines.
    EXPECT_EQ(walk, head) << Diagnostics();
  }
  // The agent-revision table holds no row, whatever the store says ("SoftwareRevisions" included): the
  // service answers the agent's noSuchName as an absent object.
  const auto cell = manager_.Run("snmpget", {kTornel + ".1.2.1.4.2.1.1.1"});
  ASSERT_EQ(cell.size(), 1u);
  EXPECT_EQ(cell[0], kTornel + ".1.2.1.4.2.1.1.1 = No Such Object available on this agent at this OID");
  // Past the table: the group's next object, the security text (empty without its value).
  EXPECT_EQ(manager_.Run("snmpgetnext", {kTornel + ".2.2.1.4.1.0"}),
            (std::vector<std::string>{kTornel + ".2.2.2.1.0 = \"\""}));
}

TEST_F(SnmpsvcBexleyTest, AGroupWithoutItsKeyAtStartStaysAbsentUntilRestart) {
  // Has to come before StartService, so that the agent finds no Health key when it loads.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kServerStore + u"\\Health").c_str()), ERROR_SUCCESS);
  StartService();
  const std::vector<std::string> absent = {kTornel +
                                           ".6.1.1.0 = No Such Object available on this agent at this OID"};
  EXPECT_EQ(manager_.Run("snmpget", {kTornel + ".6.1.1.0"}), absent) << Diagnostics();
  // The key comes back while the service runs, and the answer must not change.
  CreateKey(kServerStore + u"\\Health");
  EXPECT_EQ(manager_.Run("snmpget", {kTornel + ".6.1.1.0"}), absent);
  StopService();
  StartService();
  // The recreated key holds no values, so the 60 is the agent's own default and not stored data.
  EXPECT_EQ(manager_.Run("snmpget", {kTornel + ".6.1.2.0"}),
            (std::vector<std::string>{kTornel + ".6.1.2.0 = INTEGER: 60"}));
}

TEST_F(SnmpsvcBexleyTest, StoppingRemovesTheScratchTreeAndKeepsTheStore) {
  StartService();
  // Nested keys and a sibling, so that removing the tree takes more than deleting a single empty
  // key.
  CreateKey(u"System\\TornelServer\\One\\Two\\Three");
  CreateKey(u"System\\TornelServer\\Other");
  // StopService returns the real time the stop took, in milliseconds, and drops the process, so
  // the one in TearDown does nothing.
  const auto took = StopService();
  EXPECT_LT(took.count(), 10000);
  EXPECT_FALSE(KeyExists(u"System\\TornelServer"));
  // The removal must stop at the scratch key: its parent and both agents' stores, which also lie
  // under System, remain.
  EXPECT_TRUE(KeyExists(u"System"));
  EXPECT_TRUE(KeyExists(kServerStore + u"\\Rack"));
  EXPECT_TRUE(KeyExists(u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelStorage\\DriveArray"));
}

}  // namespace
