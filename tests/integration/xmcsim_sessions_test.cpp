// The simulator forgets a session with its channel, as the real processor does: a sub-agent that
// restarts leaves no dead registrations, a bridge that died leaves no started session, and a request
// to a session that has gone ends at once, while requests to other sessions never wait behind it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "outside/xmc/process.h"
#include "tests/integration/tlr_service_process.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::WaitFor;

// Well below the simulator's own time-outs (10 s for a request, 20 s for a Notify's answer).
constexpr auto kAtOnce = std::chrono::seconds(5);

// Stops the process (SIGSTOP) and waits until the kernel shows it stopped: until then it may still
// answer.
void Freeze(ChildProcess& process) {
  process.Signal(SIGSTOP);
  EXPECT_TRUE(WaitFor([&] {
    std::ifstream stat("/proc/" + std::to_string(process.pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "T";
  }));
}

class XmcsimSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    ::setenv("WINHOST_TIME_SCALE", "10", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
  }
  void TearDown() override { ::unsetenv("WINHOST_TIME_SCALE"); }

  std::string Command(const std::string& line) { return simulator_.Command(line); }
  // The first line of `registrations`: "ok N registration(s)".
  std::string Registrations() {
    const std::string reply = Command("registrations");
    return reply.substr(0, reply.find('\n'));
  }
  // Whether a walk of the sub-agent's tree answers with objects.
  bool Walked() {
    const std::string reply = Command("walk");
    return reply.rfind("ok ", 0) == 0 && reply.rfind("ok 0 ", 0) != 0;
  }
  std::unique_ptr<ChildProcess> StartSubAgent() {
    auto host = std::make_unique<ChildProcess>("tlr_sample_host", std::vector<std::string>{"/debug"},
                                               root_.path() + "/host.out");
    EXPECT_TRUE(WaitFor([&] { return Walked(); })) << host->Output();
    return host;
  }
  std::unique_ptr<ChildProcess> StartBridge() {
    auto bridge =
        std::make_unique<ChildProcess>("ksb", std::vector<std::string>{}, root_.path() + "/ksb.out");
    EXPECT_TRUE(WaitFor([&] { return Command("status").find("=started") != std::string::npos; }))
        << bridge->Output();
    return bridge;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(XmcsimSessionsTest, ASubAgentThatEndsTakesItsRegistrationsWithIt) {
  auto host = StartSubAgent();
  const std::string first = Registrations();
  ASSERT_NE(first, "ok 0 registration(s)");
  // Stopped in order, killed: either way its session goes with its channel.
  for (const int signal : {SIGTERM, SIGKILL}) {
    host->Stop(signal);
    EXPECT_TRUE(WaitFor([&] { return Registrations() == "ok 0 registration(s)"; }))
        << Command("registrations");
    host = StartSubAgent();
    EXPECT_EQ(Registrations(), first);
  }
}

TEST_F(XmcsimSessionsTest, ABridgeThatDiedLeavesNoStartedSession) {
  auto bridge = StartBridge();
  bridge->Stop(SIGKILL);
  EXPECT_TRUE(WaitFor([&] {
    return Command("status").find("bridge-sessions: mib-objects") != std::string::npos;
  })) << Command("status");
  EXPECT_EQ(Command("notify 5"), "error: no channel has a started bridge session\n");
}

TEST_F(XmcsimSessionsTest, ARequestToAGoneSessionEndsAtOnceAndOthersNeverWaitBehindIt) {
  auto host = StartSubAgent();
  auto bridge = StartBridge();

  // The sub-agent stops answering: a walk waits for it. Meanwhile the bridge's Notify is answered.
  Freeze(*host);
  auto walk = std::async(std::launch::async, [this] { return Command("walk"); });
  ASSERT_EQ(walk.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << walk.get();
  EXPECT_EQ(Command("notify 5"), "ok answered 1\n");
  host->Signal(SIGKILL);
  ASSERT_EQ(walk.wait_for(kAtOnce), std::future_status::ready);
  EXPECT_EQ(walk.get().rfind("error: the session closed", 0), 0u);
  // Its channel ended with the process, which may still be going: the next copy waits for its end.
  ASSERT_NE(host->Wait(), -1);

  // The bridge stops answering: its Notify waits. Meanwhile a fresh sub-agent is walked.
  host = StartSubAgent();
  Freeze(*bridge);
  auto notify = std::async(std::launch::async, [this] { return Command("notify 6"); });
  ASSERT_EQ(notify.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << notify.get();
  EXPECT_TRUE(Walked());
  bridge->Signal(SIGKILL);
  ASSERT_EQ(notify.wait_for(kAtOnce), std::future_status::ready);
  EXPECT_EQ(notify.get(), "error: the session closed\n");
}

}  // namespace
