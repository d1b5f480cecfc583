// The shipped service's SAS drive table through net-snmp: snmpd as the AgentX master, the simulator
// relaying the service's session to it (`xmcsim serve --relay`), the service on the sample machine.
// snmpwalk of tornel.5.5 carries the drive table's counters (columns 9, 20, 22) as Counter32 and its
// gauges (21, 26, 27) as Gauge32, one cell per drive of the simulator's own walk.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/relayed_tlr_fixture.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::ReadFile;
using snmp_relay_test::WaitFor;

constexpr char kCommunity[] = "sastest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kSas = kTornel + ".5.5";
const std::string kDrives = kSas + ".2.1.1";

class SasSnmpd : public relayed_tlr::RelayedTlrTest {
 protected:
  SasSnmpd() : RelayedTlrTest(kCommunity) {}
};

TEST_F(SasSnmpd, DriveCountersAndGaugesThroughSnmpd) {
  StartRelayed();
  if (HasFatalFailure()) return;
  std::vector<std::string> drives;
  ASSERT_TRUE(WaitFor([&] {
    drives = Walk(kDrives + ".2");
    return !drives.empty() && drives.front().rfind(kDrives + ".2.", 0) == 0;
  })) << ReadFile(snmpd_log_)
      << "\n"
      << service_->Output();
  const std::vector<std::string> walked = Walk(kSas);
  // "<oid> = <type>: <value>" of every cell, by column.
  std::map<int, std::vector<std::string>> types;
  for (const std::string& line : walked) {
    if (line.rfind(kDrives + ".", 0) != 0) continue;
    const std::size_t dot = line.find('.', kDrives.size() + 1);
    const std::size_t equals = line.find(" = ");
    const std::size_t colon = line.find(':', equals);
    if (dot == std::string::npos || equals == std::string::npos || colon == std::string::npos) continue;
    const int column = std::stoi(line.substr(kDrives.size() + 1, dot - kDrives.size() - 1));
    types[column].push_back(line.substr(equals + 3, colon - equals - 3));
  }
  for (const auto& [column, type] : std::vector<std::pair<int, std::string>>{{9, "Counter32"},
                                                                             {20, "Counter32"},
                                                                             {22, "Counter32"},
                                                                             {21, "Gauge32"},
                                                                             {26, "Gauge32"},
                                                                             {27, "Gauge32"}}) {
    ASSERT_EQ(types[column].size(), drives.size()) << "column " << column;
    for (const std::string& each : types[column])
      EXPECT_EQ(each, type) << "column " << column;
  }
  // The head of the SCSI group reaches snmpd too.
  EXPECT_FALSE(Walk(kTornel + ".5.1").empty());
}

}  // namespace
