// libqvsrv's IPMI over the management-processor channel against the simulator's management controller:
// Get Device ID through each way of holding the channel, named variables, the server event log and its
// limits, and completion codes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/ipmi/ipmi.h"
#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"

namespace {

// Calls the library's IPMI functions in the test process and checks them from two sides: by what
// the caller gets back, and by what the simulated controller reports through Command. Requests go
// through an IPMI::OverMPC transport, which uses a channel it is given or one of its own. The
// simulator has to run before MpcInitialize and until after MpcTerminate, and SetUp and TearDown
// keep that order.
class QvsrvIpmi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is for the simulator, which inherits it and so must start after this line; the
    // next call sets the same factor for the test process. With different factors the two sides
    // would disagree about time-outs.
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(10);
    // What the library remembers about the processor outlives a fixture, because the tests share
    // one process. It is dropped before a new simulator starts.
    qvsrv::MpcForgetProcessorStateForTesting();
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    MpcInitialize();
  }
  void TearDown() override {
    MpcTerminate();
    simulator_.Stop();
  }
  std::string Command(const std::string& line) { return simulator_.Command(line); }

  winhost::testing::TempHostRoot host_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(QvsrvIpmi, GetDeviceIdOverEveryKindOfChannel) {
  // The three transports differ in who holds the channel: a Channel object, a raw handle, or the
  // transport itself when it is given neither.
  MPC::Channel holder;
  ASSERT_EQ(MpcCreateSpecial(&holder.handle, 2), 0u);
  HCHANNEL raw = nullptr;
  ASSERT_EQ(MpcCreateSpecial(&raw, 2), 0u);
  IPMI::OverMPC over_holder(&holder);
  IPMI::OverMPC over_raw(nullptr, raw);
  IPMI::OverMPC own;
  std::vector<std::vector<BYTE>> answers;
  for (IPMI::Transport* transport : std::initializer_list<IPMI::Transport*>{&over_holder, &over_raw, &own}) {
    ASSERT_TRUE(transport->IsOpen());
    IPMI::GET_DEVICE_ID::RESPONSE id{};
    DWORD length = 0;
    // Starts at a value other than success, so the 0 expected below must have been written by the
    // call.
    BYTE code = 0xFF;
    ASSERT_TRUE(IPMI::GetDeviceID(transport, &id, &length, &code));
    // The completion code is returned separately and isn't part of these 11 bytes.
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(code, 0);
    // The digits are stored in reverse, the major version in the low half: 0x02 is IPMI 2.0.
    EXPECT_EQ(id.ipmiVersion, 0x02);
    // The whole structure is compared byte by byte; it was zeroed first, so bytes the answer
    // didn't fill are equal too.
    answers.emplace_back(reinterpret_cast<BYTE*>(&id), reinterpret_cast<BYTE*>(&id) + sizeof id);
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
  EXPECT_EQ(holder.lastStatus, 0u);
  // A completion code from the controller.
  ASSERT_EQ(Command("ipmi-cc 0xC0"), "ok\n");
  IPMI::GET_DEVICE_ID::RESPONSE id{};
  BYTE code = 0;
  EXPECT_FALSE(IPMI::GetDeviceID(&over_holder, &id, nullptr, &code));
  EXPECT_EQ(code, 0xC0);
  // A request longer than a packet holds is refused before anything is sent.
  std::vector<BYTE> big(1015, 1);
  BYTE reply[16];
  // Set to 7, and code still holds 0xC0 from the refused request, so the 0 and the 0xFF expected
  // below show that a refusal resets both.
  DWORD length = 7;
  EXPECT_FALSE(over_raw.Execute(0x06, 0x01, big.data(), 1015, reply, sizeof reply, &length, &code));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(code, 0xFF);
  // Exactly one of a pointer and its length is refused.
  EXPECT_FALSE(over_raw.Execute(0x06, 0x01, nullptr, 3, reply, sizeof reply, &length, &code));
  EXPECT_FALSE(over_raw.Execute(0x06, 0x01, nullptr, 0, nullptr, 16, &length, &code));
  MPC::Channel closed;
  IPMI::OverMPC not_open(&closed);
  EXPECT_FALSE(not_open.IsOpen());
  EXPECT_FALSE(IPMI::GetDeviceID(&not_open, &id, nullptr, &code));
  // The test made this handle and closes it itself, after the last request through over_raw.
  MpcClose(raw);
}

TEST_F(QvsrvIpmi, VariablesAndALongResponse) {
  IPMI::OverMPC transport;
  const std::string value(40, 'v');
  ASSERT_TRUE(IPMI::SetEV(&transport, "Widget.Setting", value.data(), 40));
  std::string hex;
  // The letter v is 0x76, so the 40 characters are listed as 80 hexadecimal digits.
  for (int i = 0; i < 40; ++i)
    hex += "76";
  EXPECT_EQ(Command("ev get Widget.Setting"), "ok " + hex + "\n");
  char buffer[1000] = {};
  // The size works both ways: the room in the buffer going in, the length of the value coming out.
  int size = 1000;
  EXPECT_TRUE(IPMI::GetEV(&transport, "Widget.Setting", buffer, &size));
  EXPECT_EQ(size, 40);
  EXPECT_EQ(std::string(buffer, 40), value);
  size = 16;
  EXPECT_FALSE(IPMI::GetEV(&transport, "Widget.Setting", buffer, &size));
  EXPECT_EQ(size, 40) << "the length of the value that did not fit";
  size = 16;
  EXPECT_FALSE(IPMI::GetEV(&transport, "No.Such", buffer, &size));
  // A length of 0 tells a missing variable from one that didn't fit, which reports its real
  // length.
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(IPMI::SetEV(&transport, "Too.Long", std::string(257, 'x').data(), 257));
  EXPECT_FALSE(IPMI::SetEV(&transport, std::string(256, 'n').c_str(), "x", 1));
  size = 16;
  EXPECT_FALSE(IPMI::GetEV(&transport, std::string(256, 'n').c_str(), buffer, &size));

  // 20 response bytes into 16: completion code 198, 16 bytes copied, the full length reported.
  ASSERT_TRUE(IPMI::SetEV(&transport, "Sixteen", "0123456789abcdef", 16));
  // Three leading bytes and the seven letters of the name, without a terminator.
  BYTE request[3 + 7] = {4, 16, 0};
  std::memcpy(request + 3, "Sixteen", 7);
  BYTE response[16] = {};
  DWORD length = 0;
  BYTE code = 0;
  EXPECT_TRUE(
      transport.Execute(0x36, 0x02, request, sizeof request, response, sizeof response, &length, &code));
  EXPECT_EQ(code, IPMI::kCompletionBufferTooSmall);
  EXPECT_EQ(length, 20u);
  // Four bytes precede the value, so 4 + 16 makes the full length of 20, and the 16 that fit leave
  // room for 12 characters of it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(response) + 4, 12), "0123456789ab");
  EXPECT_FALSE(
      transport.Execute(0x36, 0x02, request, sizeof request, response, sizeof response, &length, nullptr))
      << "without a completion-code pointer the code must be 0";
}

TEST_F(QvsrvIpmi, ServerEventLogRecords) {
  IPMI::OverMPC transport;
  // Longer than a record can hold: of 228 data bytes one is the terminator, so 227 characters are
  // kept. The code 0x120 is cut to its low byte, 0x20, which is listed as 32.
  const std::string text(300, 't');
  ASSERT_TRUE(IPMI::LogTextEventToZEV(&transport, 0x120, text.c_str()));
  const std::string listed = Command("zev");
  EXPECT_NE(listed.find("ok 1 records\n1 class=2 code=32 qualifier=2 text=\"" + std::string(227, 't') + "\""),
            std::string::npos)
      << listed;
  IPMI::_evtLogEntry record;
  // Filled with a pattern so that a field GetZEVEvent doesn't write can't match by chance.
  std::memset(&record, 0xEE, sizeof record);
  ASSERT_TRUE(IPMI::GetZEVEvent(&transport, 1, &record));
  // The record is packed: its fields are compared as copies (a reference to one may be misaligned).
  EXPECT_EQ(WORD{record.length}, 256) << "28 + 227 + 1";
  EXPECT_EQ(DWORD{record.recordNumber}, 1u);
  EXPECT_EQ(WORD{record.eventCode}, 0x20);
  EXPECT_EQ(record.data[227], 0);
  // A record that was never modified has equal times of creation and last change.
  EXPECT_EQ(std::memcmp(record.created, record.lastChange, 6), 0);

  ASSERT_TRUE(IPMI::LogMaintenanceNoteToZEV(&transport, "Fan replaced"));
  DWORD number = 0;
  IPMI::_evtLogEntry own;
  ASSERT_TRUE(IPMI::InitZEVEvent(&own, 5, 7, 9, 4));
  // The 28 bytes before the data and 4 bytes of data. One byte more than the 228 available, 229,
  // is refused below.
  EXPECT_EQ(WORD{own.length}, 32);
  EXPECT_FALSE(IPMI::InitZEVEvent(&own, 5, 7, 9, 229));
  // Set up again, so the record that is logged doesn't depend on what the refused call left in it.
  ASSERT_TRUE(IPMI::InitZEVEvent(&own, 5, 7, 9, 4));
  ASSERT_TRUE(IPMI::LogZEVEvent(&transport, &own, 0, &number));
  EXPECT_EQ(number, 3u);
  // The new number is also stored in the record, which lets ModifyZEVEvent name the entry to
  // change without a separate argument.
  EXPECT_EQ(DWORD{own.recordNumber}, 3u);
  own.qualifier = 11;
  ASSERT_TRUE(IPMI::ModifyZEVEvent(&transport, &own));
  IPMI::_evtLogEntry back{};
  ASSERT_TRUE(IPMI::GetZEVEvent(&transport, 3, &back));
  EXPECT_EQ(WORD{back.qualifier}, 11);
  EXPECT_EQ(WORD{back.length}, 32);
  EXPECT_FALSE(IPMI::GetZEVEvent(&transport, 99, &back)) << "no such record";
  const std::string all = Command("zev");
  EXPECT_NE(all.find("2 class=2 code=33 qualifier=2 text=\"Fan replaced\""), std::string::npos) << all;
  EXPECT_NE(all.find("3 class=5 code=7 qualifier=11"), std::string::npos) << all;
}

}  // namespace
