// Stored server traps reach a manager: the 64 decodable fixtures, refused records and other agents'
// records in the trap store, bexley inside snmpsvc behind net-snmp's snmpd, snmptrapd taking the
// notifications. The platform clock runs 100 times faster in the service, so the agent polls every
// 0.6 s (its first poll at once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/host.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tests/integration/trap_store.h"
#include "tests/support/server_trap_rows.h"
#include "tests/support/trap_fixture.h"
#include "tornel_config.h"

namespace {

using namespace trap_fixture;
using snmp_relay_test::ReadFile;
using snmp_relay_test::WaitFor;

constexpr char kCommunity[] = "bexleytraps";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kHost = "server-host";

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word)
    words.push_back(word);
  return words;
}

// The parts a notification of `trap_number` must show, in order: each varbind's name as the tables
// give it and the value the fixture record carries.
std::vector<std::string> ExpectedParts(DWORD trap_number, const std::string& varbinds) {
  std::vector<std::string> names;
  for (const EmittedTrap& row : kServerTrapEmitted)
    if (std::find(row.numbers.begin(), row.numbers.end(), trap_number) != row.numbers.end())
      names = Words(row.names);
  std::vector<std::string> parts = {
      ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel + ".0." + std::to_string(trap_number),
      ".1.3.6.1.2.1.1.5.0 = STRING: \"" + kHost + "\"", kTornel + ".11.2.11.1.0 = INTEGER: 1"};
  const std::vector<VarBind> own = TornelVarBinds(varbinds);
  EXPECT_EQ(names.size(), own.size()) << trap_number;
  for (std::size_t i = 0; i < own.size() && i < names.size(); ++i) {
    const std::size_t position = i + 2;
    parts.push_back(kTornel + "." + names[i] + " = " +
                    (own[i].type == 2 ? "INTEGER: " + std::to_string(LayoutNumber(position))
                                      : "STRING: \"" + LayoutText(position) + "\""));
  }
  return parts;
}

class BexleyTrapsTest : public snmpsvc_test::ServiceTest {
 protected:
  BexleyTrapsTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!SetUpPeers({"snmpd", "snmptrapd"}, true)) return;
    // bexley alone is registered with the SNMP service.
    const auto result = tlr_service_test::RunTool(
        root_,
        {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/agents/bexley/testdata/server-groups.reg"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }
  void TearDown() override {
    StopService(false);
    RestoreTimeScale();
  }
  void Start() { StartWithTraps(); }
  // The notifications snmptrapd logged, in arrival order: trap number and line.
  std::vector<std::pair<DWORD, std::string>> Traps() {
    std::vector<std::pair<DWORD, std::string>> traps;
    const std::string marker = ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel + ".0.";
    for (const std::string& line : snmp_relay_test::Lines(ReadFile(trap_file_))) {
      const auto at = line.find(marker);
      if (at == std::string::npos) continue;
      traps.emplace_back(static_cast<DWORD>(std::stoul(line.substr(at + marker.size()))), line);
    }
    return traps;
  }
};

TEST_F(BexleyTrapsTest, TheDecodableServerTrapsReachTheManagerNewestFirstAndTheOthersStay) {
  // The 64 decodable fixtures, in store order.
  std::vector<std::pair<DWORD, std::string>> stored;
  for (const LayoutRow& row : kServerTrapFamilies) {
    for (DWORD number : row.trap_numbers) {
      Store(LayoutRecord(number, row.varbinds, kHost));
      stored.emplace_back(number, row.varbinds);
    }
  }
  // Refused: each for its own reason; then other agents' numbers and an unknown one.
  std::set<std::u16string> kept;
  const std::size_t sysname_end = AfterSysName(kHost.size());
  kept.insert(Store(LayoutRecord(6032, "i:6.2.9.3.1.1.7.3", kHost, 1, {Patch{90, {0}}})));  // header
  kept.insert(Store(LayoutRecord(22001, "")));                                              // no layout
  kept.insert(Store(LayoutRecord(6033, "s:6.2.9.3.1.1.7.3 i:6.2.9.3.1.2.7.3")));            // pattern
  kept.insert(Store(LayoutRecord(9026, "s:9.2.7.2.0", kHost, 1, {Word(sysname_end + 40 + 36, 0xFFFFFFFF)})));
  kept.insert(Store(LayoutRecord(6026, "", std::string(1024, 'h'))));  // name too long
  for (DWORD number : {1011u, 18011u, 3016u, 777u})
    kept.insert(Store(LayoutRecord(number, "")));

  Start();
  ASSERT_TRUE(WaitFor([&] { return Traps().size() >= 64; })) << Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return StoredTrapCount() == kept.size(); }))
      << StoredTrapCount() << Diagnostics();
  const auto traps = Traps();
  ASSERT_EQ(traps.size(), 64u) << Diagnostics();
  // Newest first: the poll queues in store order and the service takes the newest trap first.
  for (std::size_t i = 0; i < traps.size(); ++i) {
    const auto& [number, varbinds] = stored[stored.size() - 1 - i];
    SCOPED_TRACE("trap " + std::to_string(number));
    ASSERT_EQ(traps[i].first, number);
    const std::string& line = traps[i].second;
    std::size_t at = 0;
    for (const std::string& part : ExpectedParts(number, varbinds)) {
      const auto found = line.find(part, at);
      // Each name ends where " = " follows it: the table's names, no instance appended.
      ASSERT_NE(found, std::string::npos) << part << " in " << line;
      at = found + part.size();
    }
  }
  // The store holds exactly the records that were not decoded.
  std::set<std::u16string> left;
  for (const StoredRecord& record : StoredRecords())
    left.insert(record.name);
  EXPECT_EQ(left, kept);
}

}  // namespace
