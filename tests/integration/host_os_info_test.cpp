// The host OS scalars in the service as a process: the sample host's stand-in host collector against
// the processor simulator. "OS Info" reaches the health log once per process and again within one
// cycle of the log being cleared or disabled and enabled; tornel.11.2.2 reads the sample's texts; the
// registry holds HostOsType.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::Lines;
using snmp_relay_test::Peer;
using snmp_relay_test::RunCommand;
using snmp_relay_test::WaitFor;

const std::string kOsGroup = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".11.2.2";
const std::string kCaption = "Microsoft Windows Server 2019 Datacenter";

std::string Hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

class HostOsInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cycles every 0.5 s; the host collector's own 300 s interval lasts 30 s, the health-log writer's
    // 30 s wait 3 s.
    setenv("WINHOST_TIME_SCALE", "10", 1);
    setenv("TLR_SAMPLE_OSINFO", "1", 1);
    xmcsim_ = winhost::testing::BinaryPath("xmcsim");
    simulator_ =
        std::make_unique<Peer>(xmcsim_, std::vector<std::string>{"serve"}, root_.path() + "/xmcsim.out");
    ASSERT_TRUE(simulator_->started());
    ASSERT_TRUE(WaitFor([&] { return RunCommand(xmcsim_, {"status"}).rfind("ok", 0) == 0; }));
    service_ = std::make_unique<Peer>(winhost::testing::BinaryPath("tlr_sample_host"),
                                      std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(service_->started());
  }
  void TearDown() override {
    if (service_) service_->Stop(snmp_relay_test::kServiceStop);
    if (simulator_) simulator_->Stop();
    unsetenv("TLR_SAMPLE_OSINFO");
  }

  // The data of the "OS Info" records the simulator stored since its log was last cleared.
  std::vector<std::string> OsInfoRecords() const {
    std::vector<std::string> records;
    std::ifstream in(root_.path() + "/xmc/rdq.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (!record.is_discarded() && record["code"] == 3) records.push_back(record["data"]);
    }
    return records;
  }
  bool WaitForOsInfo(std::size_t count, int seconds) const {
    return WaitFor([&] { return OsInfoRecords().size() >= count; }, seconds);
  }
  std::string Diagnostics() const {
    return "\n--- rdq:\n" + RunCommand(xmcsim_, {"rdq"}) + "\n--- tlr:\n" + service_->Output();
  }

  winhost::testing::TempHostRoot root_;
  std::string xmcsim_;
  std::unique_ptr<Peer> simulator_, service_;
};

TEST_F(HostOsInfoTest, OsInfoOncePerProcessAndAgainAfterAClearOrAReEnable) {
  // 0, 0, bits 64, major 10, minor 0, build 17763, 0, service pack 0, the two texts, the closing NUL.
  const std::string expected = std::string(
                                   "0000"
                                   "4000"
                                   "0a00"
                                   "0000"
                                   "6345"
                                   "0000"
                                   "0000") +
                               Hex(kCaption) + "00" + Hex("10.0.17763") +
                               "00"
                               "00";
  ASSERT_TRUE(WaitForOsInfo(1, 60)) << Diagnostics();
  EXPECT_EQ(OsInfoRecords(), std::vector<std::string>{expected});
  const std::string rdq = RunCommand(xmcsim_, {"rdq"});
  EXPECT_NE(
      rdq.find("\"OS Info\" severity=5 static Type=0; Vendor=0; Bits=64; Major Version=10; Minor Version=0; "
               "Build Number=17763; Patch Number=0; Service Pack=0; OS Name=\"" +
               kCaption + "\"; OS Version=\"10.0.17763\""),
      std::string::npos)
      << rdq;

  // The OS scalars, first cycle, and the type code in the registry.
  const std::vector<std::string> walk = Lines(RunCommand(xmcsim_, {"walk", kOsGroup}));
  EXPECT_EQ(walk,
            (std::vector<std::string>{
                "ok 7 object(s)",
                kOsGroup + ".1.0 = STRING: \"" + kCaption + "\"",
                kOsGroup + ".2.0 = STRING: \"10.0.17763\"",
                kOsGroup + ".3.0 = STRING: \"Build 17763 Multiprocessor Free\"",
                kOsGroup + ".4.0 = INTEGER: 3",
                kOsGroup + ".5.0 = INTEGER: 3",
                kOsGroup + ".12.0 = STRING: \"TNL-SRV-017\"",
                kOsGroup + ".13.0 = STRING: \"Hardware: Intel64 Family 6 Model 106 Stepping 6 AT/AT "
                           "COMPATIBLE - Software: Windows Version 10.0 (Build 17763 Multiprocessor Free)\"",
            }));
  const tlr_service_test::ToolResult host =
      tlr_service_test::RunTool(root_, {"reg", "query", "HKLM\\SYSTEM\\QVTLRHost"});
  EXPECT_NE(host.output.find("HostOsType    REG_DWORD    0x3"), std::string::npos) << host.output;

  // Cleared: the log starts empty and gets "OS Info" again well before the host collector's own
  // interval (30 s here) runs out: the flag makes it due in the next cycle.
  const auto cleared_at = std::chrono::steady_clock::now();
  ASSERT_EQ(RunCommand(xmcsim_, {"rdq-clear"}), "ok\n");
  ASSERT_TRUE(WaitForOsInfo(1, 60)) << Diagnostics();
  EXPECT_LT(std::chrono::steady_clock::now() - cleared_at, std::chrono::seconds(20));
  EXPECT_EQ(OsInfoRecords(), std::vector<std::string>{expected});
  ASSERT_EQ(RunCommand(xmcsim_, {"rdq-clear", "off"}), "ok\n");

  // Disabled, then enabled again once the writer saw it disabled (its wait is 3 s here).
  ASSERT_EQ(RunCommand(xmcsim_, {"rdq-disable"}), "ok\n");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto enabled_at = std::chrono::steady_clock::now();
  ASSERT_EQ(RunCommand(xmcsim_, {"rdq-disable", "off"}), "ok\n");
  ASSERT_TRUE(WaitForOsInfo(2, 60)) << Diagnostics();
  EXPECT_LT(std::chrono::steady_clock::now() - enabled_at, std::chrono::seconds(20));

  // Nothing more: the flags were cleared with the cycle that acted on them.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(OsInfoRecords(), (std::vector<std::string>{expected, expected})) << Diagnostics();
}

}  // namespace
