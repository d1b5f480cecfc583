// The service under hostile and heavy traffic on its AgentX link: the simulator floods it with
// malformed packets (`xmcsim garbage`) and with Gets from four requesters (`xmcsim load`). Afterwards
// it still answers a Get and a walk exactly as before, has not crashed, and its memory has not grown
// from one round to the next; at the end it stops cleanly (under the sanitizers that includes its
// leak check).
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::WaitFor;

using tlr_service_test::kResidentSizeIsMeaningful;
using tlr_service_test::ResidentKb;

const std::string kSample = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".900";

// The value of `key=value` in a summary line.
std::string Field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 2;
  return text.substr(start, text.find_first_of(" \n", start) - start);
}

bool Running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

class TlrRobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    setenv("TLR_SAMPLE_OBJECTS", "64", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    host_ = std::make_unique<ChildProcess>("tlr_sample_host", std::vector<std::string>{"/debug"},
                                           root_.path() + "/host.out");
    ASSERT_TRUE(host_->started());
    // Ready once the sample table is published whole (its last cell is row 8, column 8).
    ASSERT_TRUE(WaitFor([&] { return Walk().find(kSample + ".1.1.8.8 = ") != std::string::npos; }))
        << Walk() << host_->Output();
  }
  void TearDown() override {
    host_.reset();
    simulator_.Stop();
  }

  std::string Walk() const { return simulator_.Command("walk " + kSample); }

  // One round of garbage and then a flood of Gets; both must report a clean run.
  void Round(int seed) {
    const std::string garbage = simulator_.Command("garbage --packets 3000 --seed " + std::to_string(seed));
    EXPECT_EQ(garbage.rfind("ok sent=3000 ", 0), 0u) << garbage;
    // The driver's checks of the sub-agent, one every 64 packets, were all answered.
    EXPECT_EQ(Field(garbage, "checks"), "47") << garbage;
    EXPECT_EQ(Field(garbage, "answered"), "47") << garbage;
    const std::string load = simulator_.Command("load --requesters 4 --requests 4000 " + kSample);
    EXPECT_EQ(load.rfind("ok type=get requesters=4 objects=64 requests=4000 errors=0 wrong=0 ", 0), 0u)
        << load;
    ASSERT_TRUE(Running(host_->pid())) << host_->Output();
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<ChildProcess> host_;
};

TEST_F(TlrRobustnessTest, GarbageAndAFloodOfGetsLeaveTheServiceAnsweringWithoutGrowth) {
  const std::string before = Walk();
  ASSERT_EQ(before.rfind("ok 64 object(s)\n", 0), 0u) << before;

  Round(1);
  const long first = ResidentKb(host_->pid());
  Round(2);
  const long second = ResidentKb(host_->pid());

  EXPECT_EQ(Walk(), before);
  EXPECT_EQ(simulator_.Command("get " + kSample + ".1.1.2.5"),
            "ok\n" + kSample + ".1.1.2.5 = STRING: \"row 5\"\n");
  if (kResidentSizeIsMeaningful) {
    ASSERT_GT(first, 0);
    // Generous: a second round of the same traffic may settle the allocator, never add a round's worth.
    EXPECT_LE(second, first + first / 4 + 1024)
        << "VmRSS " << first << " kB after the first round, " << second << " kB after the second";
  }

  if (!tlr_service_test::kSignalsReachBlockedThreads) return;
  host_->Signal(SIGINT);
  const int status = host_->Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status << host_->Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << host_->Output();
}

TEST(XmcsimLoadAndGarbage, RefuseBadArgumentsAndWorkOnlyWithASubAgent) {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(winhost::testing::BinaryPath("xmcsim")), "");
  const std::string usage =
      "error: usage: load [--requesters N] [--requests M] [--type get|getnext|mixed] [ROOT-OID]\n";
  struct Case {
    std::string command;
    std::string reply;
  } cases[] = {
      {"load", "error: no sub-agent has registered a subtree\n"},
      {"load --requesters 0", "error: --requesters takes a number from 1 to 64\n"},
      {"load --requesters 65", "error: --requesters takes a number from 1 to 64\n"},
      {"load --requests 10000001", "error: --requests takes a number from 1 to 10000000\n"},
      {"load --type set", "error: --type takes get, getnext or mixed\n"},
      {"load 1.3.x", "error: load takes a numeric root OID of 1 to 128 sub-identifiers\n"},
      {"load 1.3 1.4", usage},
      {"load --requests", usage},
      {"garbage", "error: no channel has the AgentX link open\n"},
      {"garbage --packets 0", "error: usage: garbage [--packets N (1 to 1000000)] [--seed S]\n"},
      {"garbage --seed", "error: usage: garbage [--packets N (1 to 1000000)] [--seed S]\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(simulator.Command(c.command), c.reply) << c.command;
}

}  // namespace
