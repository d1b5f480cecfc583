// The sub-agent against the simulator as AgentX master: the service's "AgentX" thread opens the
// session, registers the enabled collectors' subtrees, and answers the master's Get and GetNext
// requests from the live tree; a Close of the master makes it open again.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "mpc/kpzci.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/base/time.h"
#include "platform/testing/host_root.h"
#include "tlr/agentx/sub_agent.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

const std::string kRoot = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A collector that registers its group's subtree, as every collector does.
class RegisteringCollector : public DATACOLLECTOR {
 public:
  RegisteringCollector(const WCHAR* name, INT group) : DATACOLLECTOR(name, group, 1, 0, nullptr) {}
  DWORD RegisterMib(AXSESSION* session) override {
    if (group == 0) return 0;
    std::array<BYTE, kAxOidMaxSize> subtree{};
    const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, static_cast<DWORD>(group)};
    AxMakeOid(subtree.data(), 0, 0, arcs);
    ++registrations;
    return session->Register(subtree.data(), 127);
  }
  std::atomic<int> registrations{0};
};

class AgentXSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Prepare();
    if (HasFatalFailure()) return;
    StartSubAgent();
  }
  // The simulator, the live tree and the collector table, without the sub-agent.
  void Prepare() {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(10);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    ASSERT_TRUE(MibTreeStartup());
    tree_ = std::make_unique<MIBTREE>(0);
    ASSERT_TRUE(tree_->SetInteger(TornelOid({1, 2, 3, 0}), 7));
    ASSERT_TRUE(tree_->SetInteger(TornelOid({1, 2, 4, 0}), -2));
    ASSERT_TRUE(tree_->SetInteger(TornelOid({5, 1, 0}), 9));
    SetCollectorTable(table_);
    g_Parameters.EnableAgentX = 1;
    SetAgentXLiveTree(tree_.get());
    ASSERT_TRUE(TrapQueueInit());
  }
  void StartSubAgent() {
    ASSERT_EQ(AgentXStart(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Command("get " + kRoot + ".1.2.3.0").rfind("ok", 0) == 0; }));
  }
  void TearDown() override {
    AgentXStop();
    TrapQueueTerm();
    SetAgentXLiveTree(nullptr);
    SetCollectorTable(nullptr);
    tree_.reset();
    MibTreeShutdown();
    simulator_.Stop();
  }
  // The simulator's reply without its closing line break.
  std::string Command(const std::string& line) {
    std::string reply = simulator_.Command(line);
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<MIBTREE> tree_;
  RegisteringCollector equipment_{u"KPZSTDEQ", 1};
  RegisteringCollector storage_{u"KPZSCSI", 5};
  RegisteringCollector sas_{u"KPZSAS", 0};
  DATACOLLECTOR* table_[4] = {&equipment_, &storage_, &sas_, nullptr};
};

TEST_F(AgentXSessionTest, MasterRequestsAreAnsweredFromTheLiveTree) {
  EXPECT_EQ(equipment_.registrations.load(), 1);
  EXPECT_EQ(storage_.registrations.load(), 1);
  struct Case {
    std::string command;
    std::string answer;
  } cases[] = {
      {"get " + kRoot + ".1.2.3.0", "ok\n" + kRoot + ".1.2.3.0 = INTEGER: 7"},
      {"get " + kRoot + ".1.2.3",
       "ok\n" + kRoot + ".1.2.3 = No Such Object available on this agent at this OID"},
      {"getnext " + kRoot + ".1.2.3.0", "ok\n" + kRoot + ".1.2.4.0 = INTEGER: -2"},
      {"getnext " + kRoot + ".5.1.0",
       "ok\n" + kRoot +
           ".5.1.0 = No more variables left in this MIB View (It is past the end of the MIB tree)"},
      {"walk", "ok 3 object(s)\n" + kRoot + ".1.2.3.0 = INTEGER: 7\n" + kRoot + ".1.2.4.0 = INTEGER: -2\n" +
                   kRoot + ".5.1.0 = INTEGER: 9"},
      {"walk " + kRoot + ".5", "ok 1 object(s)\n" + kRoot + ".5.1.0 = INTEGER: 9"},
      {"get 1.x", "error: get takes one numeric OID of 1 to 128 sub-identifiers"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Command(c.command), c.answer) << c.command;
}

TEST_F(AgentXSessionTest, ReopensAfterTheTransportIsLostAndRegistersAgain) {
  // Dropping the adapter breaks the channel: the thread finds the session gone, opens it again and
  // registers every enabled collector once more.
  ASSERT_EQ(Command("fault reset").rfind("ok", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return equipment_.registrations.load() >= 2; }));
  EXPECT_TRUE(WaitUntil(
      [&] { return Command("get " + kRoot + ".5.1.0") == "ok\n" + kRoot + ".5.1.0 = INTEGER: 9"; }));
}

TEST_F(AgentXSessionTest, ARequestMarksTheOwningCollectorsAndIdlePings) {
  equipment_.interval = 3600;
  storage_.interval = 3600;
  sas_.interval = 3600;
  EXPECT_EQ(Command("getnext " + kRoot + ".5"), "ok\n" + kRoot + ".5.1.0 = INTEGER: 9");
  EXPECT_EQ(storage_.interval.load(), 120u);
  EXPECT_EQ(sas_.interval.load(), 120u);
  EXPECT_EQ(equipment_.interval.load(), 3600u);

  // After 30 s (scaled) without a request the sub-agent pings the master: a Ping PDU (type 13) in the
  // link's log, at the PDU's type byte of a 0x94 packet.
  EXPECT_TRUE(WaitUntil([&] {
    std::string log = Command("agentx-log");
    for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
      if (log.compare(at + 1 + 8, 4, "9400") == 0 && log.compare(at + 1 + 34, 2, "0d") == 0) return true;
    return false;
  }));
}

// The sub-agent started by the test itself, after it armed a fault.
class AgentXSessionRetryTest : public AgentXSessionTest {
 protected:
  void SetUp() override { Prepare(); }
};

TEST_F(AgentXSessionRetryTest, AFailedOpenIsRetriedAfterFifteenSeconds) {
  // The first driver control of the channel's creation is refused: the session cannot open, and the
  // thread tries again only after its 15-s pause (platform time).
  ASSERT_EQ(Command("fault refuse 5 1"), "ok");
  const ULONGLONG start = GetTickCount64();
  ASSERT_EQ(AgentXStart(), 1);
  // The storage collector registers after the equipment collector (table order).
  ASSERT_TRUE(WaitUntil([&] { return storage_.registrations.load() >= 1; }));
  EXPECT_GE(GetTickCount64() - start, 14000u);
  EXPECT_NE(Command("status").find("refuse=5x0"), std::string::npos);
  EXPECT_TRUE(WaitUntil(
      [&] { return Command("get " + kRoot + ".1.2.3.0") == "ok\n" + kRoot + ".1.2.3.0 = INTEGER: 7"; }));
  EXPECT_EQ(equipment_.registrations.load(), 1);
  EXPECT_EQ(storage_.registrations.load(), 1);
}

TEST_F(AgentXSessionTest, AFailedIdlePingClosesAndReopensTheSession) {
  // After the last request the thread waits 30 s (platform time) and then pings; the host's next
  // write, that Ping, is refused. The thread closes the session, opens a new one and registers again.
  ASSERT_EQ(Command("get " + kRoot + ".5.1.0"), "ok\n" + kRoot + ".5.1.0 = INTEGER: 9");
  const ULONGLONG armed = GetTickCount64();
  ASSERT_EQ(Command("fault refuse 5 1"), "ok");
  ASSERT_TRUE(WaitUntil([&] { return storage_.registrations.load() >= 2; }));
  EXPECT_GE(GetTickCount64() - armed, 25000u);
  EXPECT_NE(Command("status").find("refuse=5x0"), std::string::npos);
  EXPECT_EQ(equipment_.registrations.load(), 2);
  EXPECT_TRUE(WaitUntil(
      [&] { return Command("get " + kRoot + ".5.1.0") == "ok\n" + kRoot + ".5.1.0 = INTEGER: 9"; }));

  // The new session opened with an Open PDU (type 1) after the failure.
  const std::string log = Command("agentx-log");
  std::size_t opens = 0;
  for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
    if (log.compare(at + 1 + 8, 4, "9400") == 0 && log.compare(at + 1 + 34, 2, "01") == 0) ++opens;
  EXPECT_GE(opens, 2u) << log;
}

}  // namespace
