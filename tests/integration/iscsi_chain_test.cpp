// The iSCSI group along the road a manager sees: the processor simulator serving the sample's MIB file
// -> the shipped bridge service registering the agents and writing the tornel.169 header -> the iSCSI
// rows of agents/brackley/testdata/iscsi-rows.reg -> brackley in snmpsvc (beside drumlin, both on the
// engine pelham) behind net-snmp's snmpd -> snmpwalk. The walk is the golden file
// testdata/brackley_iscsi_walk.txt: its group scalars are the MIB file's lines but for the one listed
// here with its reason, and it holds one line per column of every sample row.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "agents/brackley/brackley.h"
#include "agents/brackley/testing/iscsi_records.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "outside/xmc/process.h"
#include "tests/integration/bridge_chain.h"
#include "tornel_config.h"

namespace {

constexpr char kCommunity[] = "iscsichain";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kIscsi = kTornel + ".169";
const std::string kSampleMib = std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk";
const std::string kRows = std::string(TORNEL_SOURCE_DIR) + "/agents/brackley/testdata/iscsi-rows.reg";

// The group's scalars: the MIB file's line, or the agent's own answer for a reason.
struct Scalar {
  const char* object;
  const char* answer;  // null: the MIB file's line
  const char* reason;
};
constexpr Scalar kScalars[] = {
    {"169.1.1.0", nullptr, nullptr},
    {"169.1.2.0", "INTEGER: 3",
     "the revision's minor part: the agent answers 3 whatever the processor's RevMinor (11) says"},
    {"169.1.3.0", nullptr, nullptr},
};

class IscsiChainTest : public chain_test::BridgeChainTest {
 protected:
  IscsiChainTest() : BridgeChainTest(kCommunity) {}
  void SetUp() override {
    if (!StartChain({"snmpd", "snmpwalk", "snmpset"})) return;
    // The bridge service has registered the agents and written the group's header.
    const std::u16string group = agent_testing::TableKeyPath(kIscsiGroupKeyIndex);
    ASSERT_TRUE(tlr_service_test::WaitFor([&] {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, group.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
      const bool written =
          RegQueryValueExW(key, u"MibStats", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
      RegCloseKey(key);
      return written;
    }));
    const auto imported = tlr_service_test::RunTool(root_, {"reg", "import", kRows});
    ASSERT_EQ(imported.exit_code, 0) << imported.output;
  }
};

TEST_F(IscsiChainTest, TheGroupWalksFromItsRecordsAndTheBridgeServicesHeader) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  // snmpsvc loaded brackley from the bridge service's registration.
  const nlohmann::json agents = snmpsvc_test::StatusFile(root_, "agents.json");
  const auto brackley = std::find_if(agents.begin(), agents.end(), [](const nlohmann::json& agent) {
    return agent.value("value", "") == "KPZSTORISCSISNMP";
  });
  ASSERT_NE(brackley, agents.end()) << agents.dump(2);
  EXPECT_TRUE(brackley->value("loaded", false)) << agents.dump(2);
  EXPECT_EQ((*brackley)["regions"], nlohmann::json::array({kIscsi}));

  std::string errors;
  const std::vector<std::string> walk = manager_.Run("snmpwalk", {kIscsi}, &errors);
  const std::vector<std::string> golden = snmpsvc_test::GoldenWalk("brackley_iscsi_walk.txt");
  EXPECT_EQ(walk, golden) << errors << Diagnostics();

  // The golden file: one line per column of every sample row, after the three scalars, whose lines are
  // the processor's own but for the one listed.
  std::size_t objects = std::size(kScalars);
  for (const iscsi_testing::KeyRows& key : iscsi_testing::SampleRows())
    for (const ServedColumnTable& table : kIscsiTables)
      if (table.columns->key_index == key.key_index)
        objects += key.rows.size() * table.columns->highest_column;
  EXPECT_EQ(golden.size(), objects);
  std::string error;
  const auto served = xmcsim::ReadMibFile(kSampleMib, &error);
  ASSERT_TRUE(served) << error;
  for (std::size_t i = 0; i < std::size(kScalars) && i < golden.size(); ++i) {
    const std::string name = kTornel + "." + kScalars[i].object;
    const auto oid = xmcsim::ParseOid(name);
    ASSERT_TRUE(oid) << name;
    const auto object = served->find(*oid);
    ASSERT_NE(object, served->end()) << name << ": not in the MIB file";
    if (kScalars[i].answer == nullptr) {
      EXPECT_EQ(golden[i], xmcsim::MibLine(*oid, object->second));
    } else {
      EXPECT_EQ(golden[i], name + " = " + kScalars[i].answer) << kScalars[i].reason;
      EXPECT_NE(golden[i], xmcsim::MibLine(*oid, object->second)) << kScalars[i].reason;
    }
  }

  // A walk of the whole tree goes through the group and on past it, the group's lines together.
  errors.clear();
  // One line per object: a long Hex-STRING of another group goes on over lines of its own.
  std::vector<std::string> whole;
  for (std::string& line : manager_.Run("snmpwalk", {kTornel}, &errors)) {
    if (!whole.empty() && !line.starts_with(".")) {
      whole.back() += line;
    } else {
      whole.push_back(std::move(line));
    }
  }
  EXPECT_EQ(errors, "");
  const auto first = std::search(whole.begin(), whole.end(), walk.begin(), walk.end());
  ASSERT_NE(first, whole.end()) << Diagnostics();
  const auto group = xmcsim::ParseOid(kIscsi);
  for (auto line = whole.begin(); line != first; ++line)
    EXPECT_LT(xmcsim::ParseOid(line->substr(0, line->find(' '))), group) << *line;
  for (auto line = first + static_cast<std::ptrdiff_t>(walk.size()); line != whole.end(); ++line)
    EXPECT_EQ(line->rfind(kIscsi + ".", 0), std::string::npos) << *line;

  // Every SET is refused, a scalar's and a column's.
  for (const std::vector<std::string>& set :
       {std::vector<std::string>{kIscsi + ".1.1.0", "i", "5"},
        std::vector<std::string>{kIscsi + ".2.3.1.1.6.0.1", "s", "x"}}) {
    errors.clear();
    manager_.Run("snmpset", set, &errors);
    EXPECT_NE(errors.find("notWritable"), std::string::npos) << set[0] << ": " << errors;
  }
  EXPECT_EQ(manager_.Run("snmpwalk", {kIscsi + ".1.1"}),
            (std::vector<std::string>{kIscsi + ".1.1.0 = INTEGER: 1"}));
}

}  // namespace
