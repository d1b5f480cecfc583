// The shipped service's MIB-2 collector against the processor simulator: it registers the interfaces,
// ip and host-resources subtrees at priority 127 and zeroes the hot-fix collection time at every
// session open (again after the simulator resets the adapter), and stamps the software collection time
// after its first collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agentx/payloads.h"
#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/tlr_service_process.h"

namespace {

using agentx_host_log::Arcs;
using agentx_host_log::HostPdu;
using tlr_service_test::ChildProcess;
using tlr_service_test::WaitFor;

const std::vector<Arcs> kMib2Subtrees = {
    {1, 3, 6, 1, 2, 1, 2}, {1, 3, 6, 1, 2, 1, 4}, {1, 3, 6, 1, 2, 1, 25}};

class Mib2Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    service_ =
        std::make_unique<ChildProcess>("tlr", std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(service_->started());
  }
  void TearDown() override {
    if (service_) {
      service_->Signal(SIGINT);
      service_->Wait();
    }
    simulator_.Stop();
  }

  // The MIB-II subtrees (1.3.6.1.2.1) of every Register PDU the service sent, oldest first, with their
  // priorities. The other collectors' enterprise subtrees are left out.
  std::vector<std::pair<Arcs, int>> Registrations() const {
    static const Arcs kMib2Root = {1, 3, 6, 1, 2, 1};
    std::vector<std::pair<Arcs, int>> found;
    const auto pdus = agentx_host_log::PdusOfLog(simulator_.Command("agentx-log"));
    for (const HostPdu& pdu : agentx_host_log::PdusOfType(pdus, kAxPduRegister)) {
      Arcs subtree = agentx_host_log::RegisteredSubtree(pdu);
      if (subtree.size() < kMib2Root.size() ||
          !std::equal(kMib2Root.begin(), kMib2Root.end(), subtree.begin()))
        continue;
      found.emplace_back(std::move(subtree), AxPduPayload(pdu.pdu.data())[kAxRegisterPriority]);
    }
    return found;
  }
  std::string HostState() const {
    return tlr_service_test::RunTool(root_, {"reg", "query", "HKLM\\SYSTEM\\QVTLRHost"}).output;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(Mib2Registration, ThreeSubtreesAtEverySessionOpenAndTheHotFixTimeZeroedEachTime) {
  std::vector<std::pair<Arcs, int>> expected;
  for (const Arcs& subtree : kMib2Subtrees)
    expected.emplace_back(subtree, 127);
  ASSERT_TRUE(WaitFor([&] { return Registrations() == expected; })) << service_->Output();
  // The first collection stamps the software time; the registration zeroed the hot-fix time.
  ASSERT_TRUE(WaitFor([&] {
    return HostState().find("LastSoftwareCollectionTime    REG_BINARY    0000000000000000") ==
               std::string::npos &&
           HostState().find("LastSoftwareCollectionTime") != std::string::npos;
  })) << HostState();
  EXPECT_NE(HostState().find("LastHotFixCollectionTime    REG_BINARY    0000000000000000"), std::string::npos)
      << HostState();

  // A hot-fix collection happened; then the adapter resets and the session opens again.
  ASSERT_EQ(tlr_service_test::RunTool(
                root_, {"reg", "add", "HKLM\\SYSTEM\\QVTLRHost", "/v", "LastHotFixCollectionTime", "/t",
                        "REG_BINARY", "/d", "0102030405060708", "/f"})
                .exit_code,
            0);
  ASSERT_EQ(simulator_.Command("fault reset").rfind("ok", 0), 0u);
  std::vector<std::pair<Arcs, int>> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  ASSERT_TRUE(WaitFor([&] { return Registrations() == twice; })) << service_->Output();
  ASSERT_TRUE(WaitFor([&] {
    return HostState().find("LastHotFixCollectionTime    REG_BINARY    0000000000000000") !=
           std::string::npos;
  })) << HostState();
}

}  // namespace
