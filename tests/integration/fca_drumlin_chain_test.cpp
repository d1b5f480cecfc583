// The Fibre Channel host controllers from the shipped tlr to a manager: tlr on the sample machine
// stores the host-controller records, and drumlin inside snmpsvc answers snmpwalk through snmpd with
// the values the processor walks from tlr itself (the two counted-unit columns, which the service
// leaves empty in the record, read as empty strings).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "tests/integration/drumlin_snmpd_setup.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using drumlin_snmpd::ImportRegistryFile;
using drumlin_snmpd::WriteSetting;
using tlr_service_test::ChildProcess;
using tlr_service_test::LinesWithPrefix;
using tlr_service_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kEntry = kTornel + ".16.2.7.1.1";

class FcaDrumlinChain : public snmpsvc_test::ServiceTest {
 protected:
  FcaDrumlinChain() : ServiceTest("fcachain") {}
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    if (!SetUpPeers({"snmpd", "snmpwalk"})) return;
    setenv("WINHOST_TIME_SCALE", "20", 1);
    setenv("XMCSIM_DRIVER", "xmcmpc", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    tlr_ =
        std::make_unique<ChildProcess>("tlr", std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(tlr_->started());
    ASSERT_TRUE(WaitFor([&] { return !ProcessorWalk(kEntry + ".15").empty() && StoredRecords() == 1; }))
        << tlr_->Output();
  }
  void TearDown() override {
    if (tlr_) {
      tlr_->Signal(SIGINT);
      tlr_->Wait();
    }
    ServiceTest::TearDown();
  }
  std::vector<std::string> ProcessorWalk(const std::string& oid) const {
    const std::string reply = simulator_.Command("walk " + oid);
    if (reply.rfind("ok", 0) != 0) return {};
    std::vector<std::string> lines = LinesWithPrefix(reply, ".");
    for (auto& line : lines)
      line.insert(0, ".");
    return lines;
  }
  static DWORD StoredRecords() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(
            HKEY_LOCAL_MACHINE,
            u"SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelStorage\\FCA\\HostController", 0,
            KEY_READ, &key) != ERROR_SUCCESS)
      return 0;
    DWORD values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(key);
    return values;
  }

  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<ChildProcess> tlr_;
};

TEST_F(FcaDrumlinChain, TheManagerWalksWhatTheProcessorWalks) {
  // The group keys the bridge service would make, then the agent; the service's records stay as stored.
  ASSERT_NO_FATAL_FAILURE(ImportRegistryFile(root_, "storage-groups.reg"));
  WriteSetting(u"TimeOut", 3600000);
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  StartService();
  std::vector<std::string> expected = ProcessorWalk(kEntry);
  ASSERT_EQ(expected.size(), 15u);
  for (std::string& line : expected) {
    for (const char* column : {".7.", ".9."})
      if (line.rfind(kEntry + column, 0) == 0) line = line.substr(0, line.find(" = ")) + " = \"\"";
  }
  const std::vector<std::string> walk = manager_.Run("snmpwalk", {kTornel + ".16.2.7"});
  EXPECT_EQ(walk, expected) << snmpsvc_test::LinesApart(walk, expected) << Diagnostics();
}

}  // namespace
