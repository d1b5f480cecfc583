// The shipped service's MIB-2 collector against the processor simulator: it registers the interfaces,
// ip and host-resources subtrees at priority 127 and zeroes the hot-fix collection time at every
// session open (again after the simulator resets the adapter), and stamps the software collection time
// after its first collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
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
  // A time of the host state (FILETIME, little-endian REG_BINARY); none when the value is absent.
  static std::optional<std::uint64_t> StateTime(const std::string& state, const std::string& name) {
    const std::string prefix = name + "    REG_BINARY    ";
    const std::size_t at = state.find(prefix);
    if (at == std::string::npos || at + prefix.size() + 16 > state.size()) return std::nullopt;
    std::uint64_t time = 0;
    for (int byte = 7; byte >= 0; --byte)
      time = time << 8 | std::stoul(state.substr(at + prefix.size() + 2 * byte, 2), nullptr, 16);
    return time;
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
  // The first collection stamps the software time. The registration zeroed the hot-fix time: after the
  // first collection it is still zero, or, when the session opened first, that collection collected the
  // hot-fixes and stamped it just before the software time.
  std::string state;
  ASSERT_TRUE(WaitFor([&] {
    state = HostState();
    return StateTime(state, "LastSoftwareCollectionTime").value_or(0) != 0;
  })) << state;
  const std::optional<std::uint64_t> hot_fix = StateTime(state, "LastHotFixCollectionTime");
  ASSERT_TRUE(hot_fix) << state;
  if (*hot_fix != 0) {
    const std::uint64_t software = *StateTime(state, "LastSoftwareCollectionTime");
    EXPECT_LE(*hot_fix, software) << state;
    EXPECT_LT(software - *hot_fix, std::uint64_t{60} * 10'000'000) << "one collection: " << state;
  }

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
