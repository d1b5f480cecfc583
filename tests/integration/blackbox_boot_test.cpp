// "OS Boot" reaches the health log once per boot of the host: not again when the recorder or the whole
// service restarts in the same boot, and again after `winhost reboot` (which drops volatile keys).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/regkey.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/service/parameters.h"

namespace {

class BlackboxBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "20", 1);
    winhost::clock::UseScaledClock(20);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
  }

  std::vector<int> Codes() const {
    std::vector<int> codes;
    std::ifstream in(root_.path() + "/xmc/rdq.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) codes.push_back(nlohmann::json::parse(line)["code"].get<int>());
    return codes;
  }
  bool WaitForCodes(std::size_t n) const {
    return tlr_service_test::WaitFor([&] { return Codes().size() >= n; });
  }
  // The "OS Boot" records only (the shipped service logs other records, e.g. its volumes, too).
  std::vector<int> BootCodes() const {
    std::vector<int> codes = Codes();
    std::erase_if(codes, [](int code) { return code != 1; });
    return codes;
  }
  void Reboot() const {
    const std::string command = winhost::testing::BinaryPath("winhost") + " reboot >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(BlackboxBootTest, RecorderRestartsLogTheBootOnce) {
  g_Parameters.EnableBlackbox = 1;
  auto marked = [] {
    DWORD value = 0;
    return RegKey(u"CCS:\\services\\qvetlr\\VolatileData").GetValue(u"OS Boot Logged", value) && value == 1;
  };
  // Refused (the recorder has not started): no mark, so the next start offers it again.
  BlackboxLogOsBoot();
  EXPECT_FALSE(marked());

  // Each life of the recorder offers the boot record; the shutdown record marks the life's end.
  const std::vector<std::vector<int>> expected = {{1, 2}, {1, 2, 2}, {1, 2, 2, 1, 2}};
  for (std::size_t life = 0; life < expected.size(); ++life) {
    if (life == 2) Reboot();
    ASSERT_TRUE(BlackboxStart());
    BlackboxLogOsBoot();
    BlackboxLogOsShutdown();
    ASSERT_TRUE(WaitForCodes(expected[life].size())) << life;
    EXPECT_EQ(Codes(), expected[life]) << life;
    EXPECT_TRUE(marked()) << life;
    BlackboxStop();
  }
}

TEST_F(BlackboxBootTest, ServiceLogsTheBootOncePerBoot) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  auto run = [&](std::size_t records_expected, int life) {
    tlr_service_test::ChildProcess tlr("tlr", {"/debug"},
                                       root_.path() + "/tlr" + std::to_string(life) + ".out");
    ASSERT_TRUE(tlr.started());
    ASSERT_TRUE(tlr_service_test::WaitFor([&] {
      return tlr.Output().find("press Ctrl+C to stop") != std::string::npos;
    })) << tlr.Output();
    if (records_expected > 0) {
      ASSERT_TRUE(tlr_service_test::WaitFor([&] { return BootCodes().size() >= records_expected; }))
          << life << tlr.Output();
    }
    tlr.Signal(SIGINT);
    const int status = tlr.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << tlr.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << tlr.Output();
  };
  run(1, 0);
  run(0, 1);  // the same boot: nothing new
  Reboot();
  run(2, 2);
  EXPECT_EQ(BootCodes(), (std::vector<int>{1, 1}));
}

}  // namespace
