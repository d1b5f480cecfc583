// The processor's event texts and shutdown requests end to end: the simulator's client commands send
// them, the service's transport hands them to event forwarding and the out-of-band handler, and the
// results land in the event sink, the console messages, the shutdown record and the answers.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/byte_layout.h"
#include "agentx/service13.h"
#include "agentx/test_bytes.h"
#include "mpc/kpzci.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/etw/etw_sink.h"
#include "platform/shutdown/shutdown.h"
#include "platform/shutdown/wts.h"
#include "platform/testing/host_root.h"
#include "tlr/oob/event_forwarding.h"
#include "tlr/oob/oob_shutdown.h"
#include "tlr/service/service_etw.h"
#include "tlr/transport/axtransport_tlr.h"

namespace {

// Polls (real time, generously) until `done` holds.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs the simulator's client with `arguments` (shell-quoted by the caller); its exit status.
int Client(const std::string& arguments) {
  const std::string command = winhost::testing::BinaryPath("xmcsim") + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<nlohmann::json> Events(int id) {
  std::vector<nlohmann::json> found;
  for (nlohmann::json& event : winhost::etw::ReadJsonLines(winhost::etw::SinkPath())) {
    if (event["id"] == id) found.push_back(std::move(event));
  }
  return found;
}

class OobXmcsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(10);
    winhost::wts::SetConsoleSessionForTesting(1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    KpzCiInitialize(nullptr);
    tlr_ = std::make_unique<AXTRANSPORT_TLR>(
        AxNotificationHandlers{ForwardProcessorEvent, HandleOutOfBandRequest});
    ASSERT_EQ(tlr_->Connect(), 0u);
  }
  void TearDown() override {
    tlr_.reset();
    KpzCiTerminate();
    CancelSystemShutdown();
    EndServiceEtwRegistration();
  }

  // The out-of-band answers the host sent, oldest first.
  std::vector<AxBytes> Answers() {
    std::istringstream lines(simulator_.Command("agentx-log"));
    std::string line;
    std::getline(lines, line);
    std::vector<AxBytes> answers;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      AxBytes packet = AxHex(line);
      if (MPCHDR::Load(packet.data()).command == XMIF_CMD_OUT_OF_BAND_ANSWER)
        answers.push_back(std::move(packet));
    }
    return answers;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<AXTRANSPORT_TLR> tlr_;
};

TEST_F(OobXmcsimTest, EventCommandsBecomeEvents) {
  ASSERT_EQ(Client("event --class 0x12 --code 1F --severity Caution --description 'Fan 3 \"left\", failed. '"
                   " --action 'Replace it.'"),
            0);
  ASSERT_TRUE(WaitUntil([] { return Events(4617).size() == 1; }));
  const nlohmann::json event = Events(4617)[0];
  EXPECT_EQ(event["level"], 3);
  ASSERT_EQ(event["data"].size(), 4u);
  EXPECT_EQ(event["data"][1]["value"], 18);
  EXPECT_EQ(event["data"][2]["value"], 31);
  EXPECT_EQ(event["data"][3]["value"], "Fan 3 \"left\", failed. Replace it.");

  ASSERT_EQ(Client("event --class 2 --code 0 --severity Repaired --description 'Power restored'"), 0);
  ASSERT_TRUE(WaitUntil([] { return Events(2 * 256 + 6).size() == 1; }));
  EXPECT_EQ(Events(2 * 256 + 6)[0]["data"][1]["value"], "Power restored");
  // Nothing is answered to an event text.
  EXPECT_TRUE(Answers().empty());

  // Bad usage never reaches the simulator.
  for (const char* bad : {"event --class 100 --code 1 --severity Caution --description x",
                          "event --class 2 --severity Caution --description x",
                          "event --class 2 --code 1 --severity Caution --description x --colour red",
                          "event --class 2 --code 123456789 --severity Caution --description x"}) {
    EXPECT_EQ(Client(bad), 2) << bad;
  }
}

TEST_F(OobXmcsimTest, ShutdownRebootAndCancelCommands) {
  ASSERT_EQ(Client("reboot --timeout 60 --reason 'fan failure'"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Answers().size() == 1; }));
  const auto pending = winhost::shutdown::PendingRequest();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ((*pending)["reboot"], true);
  EXPECT_EQ((*pending)["timeout"], 60);
  EXPECT_EQ((*pending)["message"],
            "TLR: System restart requested by out of band management system. Reason: fan failure");
  const auto messages = winhost::wts::RecordedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["message"],
            "The out of band management system will gracefully reboot the system in 60 seconds. Reason: fan "
            "failure");
  ASSERT_EQ(Events(111).size(), 1u);
  // The answer: the request's header with command 0x8195, every byte behind it zero.
  const AxBytes answer = Answers()[0];
  ASSERT_GE(answer.size(), 8u);
  EXPECT_EQ(AxGetU16(answer.data()), answer.size());
  EXPECT_EQ(AxGetU16(answer.data() + 4), XMIF_CMD_OUT_OF_BAND_ANSWER);
  EXPECT_EQ(answer[6], MPC_SERVICE_AGENTX);
  EXPECT_TRUE(std::all_of(answer.begin() + 8, answer.end(), [](BYTE b) { return b == 0; }));

  // A second request while one is pending is answered and starts nothing.
  ASSERT_EQ(Client("shutdown --timeout 5"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Answers().size() == 2; }));
  EXPECT_EQ((*winhost::shutdown::PendingRequest())["reboot"], true);

  ASSERT_EQ(Client("cancel --reason done"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Answers().size() == 3; }));
  EXPECT_FALSE(winhost::shutdown::PendingRequest().has_value());
  ASSERT_EQ(Events(112).size(), 1u);

  // A cancel with nothing pending is not answered; a later request is.
  ASSERT_EQ(Client("cancel"), 0);
  ASSERT_TRUE(WaitUntil([] { return Events(112).size() == 2; }));
  ASSERT_EQ(Client("shutdown"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Answers().size() == 4; }));
  EXPECT_EQ((*winhost::shutdown::PendingRequest())["timeout"], 0);
  EXPECT_EQ(Events(110).size(), 2u);

  for (const char* bad :
       {"reboot --timeout -1", "reboot --timeout 1x", "shutdown --reason", "cancel --when now"})
    EXPECT_EQ(Client(bad), 2) << bad;
}

}  // namespace
