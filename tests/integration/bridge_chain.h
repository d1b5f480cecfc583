// The fixture of the chain tests, the whole road a manager sees: the processor simulator serving the
// sample's MIB file, the shipped bridge service mirroring it into the MIB store, and the SNMP
// service's peers (snmpd, the service and its agents, a manager) from snmpsvc_test::ServiceTest.
#pragma once

#include <initializer_list>

#include "outside/xmc/process.h"
#include "tests/integration/ksb_service_process.h"
#include "tests/integration/snmpsvc_peers.h"

namespace chain_test {

class BridgeChainTest : public snmpsvc_test::ServiceTest {
 protected:
  using ServiceTest::ServiceTest;

  // Skips the test without signals to blocked threads or one of `programs`; else starts the simulator
  // and the bridge service (refreshing every 10 s) on the fast clock. False when skipped or failed.
  bool StartChain(std::initializer_list<const char*> programs) {
    StartChainOrSkip(programs);
    return !IsSkipped() && !HasFatalFailure();
  }
  void TearDown() override {
    StopService();
    ksb_.Stop();
    simulator_.Stop();
    RestoreTimeScale();
  }

  xmcsim::SimulatorProcess simulator_;
  ksb_service_test::ShippedKsb ksb_{root_, simulator_};

 private:
  void StartChainOrSkip(std::initializer_list<const char*> programs) {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    if (!SetUpPeers(programs)) return;
    UseFastClock();
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    ASSERT_EQ(ksb_.Start(10), "");
  }
};

}  // namespace chain_test
