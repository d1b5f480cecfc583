/*
 * Drives Execute against a scripted channel instead of a real one. The fixture swaps the exchange
 * and reset calls for fakes, which take their results from a Script and record what was sent, so a
 * test can count exchanges and resets and compare sequence numbers. The plain tests at the end
 * look only at the status table and at freshly built commands, and send nothing.
 */
#include "libqvsrv/xmc/xmif.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/xmc/xmif_commands.h"

namespace {

using XMIF::LoadWord;

// A scripted channel: each exchange takes the next result; replies echo the request's header with the
// reply bit and carry `reply_error` at offset 8.
struct Script {
  // One transport result per exchange; once the list is used up, further exchanges succeed with 0.
  std::vector<DWORD> results;
  DWORD reset_result = 0;
  std::size_t exchanges = 0;
  int resets = 0;
  std::vector<WORD> sequences;
  DWORD reply_error = 0;
};
// The fakes are plain function pointers without a context argument, so they reach the running
// test's script through this.
Script* g_script = nullptr;

DWORD FakeExchange(HCHANNEL, const void* request, void* response, int length, int) {
  Script& s = *g_script;
  const auto* q = static_cast<const BYTE*>(request);
  s.sequences.push_back(LoadWord(q + 2));
  const DWORD result = s.exchanges < s.results.size() ? s.results[s.exchanges] : 0;
  ++s.exchanges;
  if (result == 0) {
    auto* r = static_cast<BYTE*>(response);
    const WORD size = LoadWord(q);
    std::memcpy(r, q, std::min<int>(size, length));
    // GetStatus, code 0x0002, is answered as 0x8002.
    XMIF::StoreWord(r + 4, static_cast<WORD>(LoadWord(q + 4) | 0x8000));
    if (length >= 12 && s.reply_error != 0) XMIF::StoreDword(r + 8, s.reply_error);
    // An 8-byte request would give a reply that claims 8 bytes; 12 makes the size cover the error
    // field at offset 8.
    if (size < 12) XMIF::StoreWord(r, 12);
  }
  return result;
}

DWORD FakeReset(HCHANNEL, int seconds) {
  EXPECT_EQ(seconds, 60);
  ++g_script->resets;
  return g_script->reset_result;
}

class XmifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    XMIF::SetChannelCallsForTesting(FakeExchange, FakeReset);
    channel_.handle = reinterpret_cast<HCHANNEL>(&script_);  // never dereferenced by the fakes
  }
  void TearDown() override {
    // The channel's destructor closes a handle it still holds, and this one is only the address of
    // script_.
    channel_.handle = nullptr;
    XMIF::SetChannelCallsForTesting(nullptr, nullptr);
    g_script = nullptr;
  }
  Script script_;
  MPC::Channel channel_;
};

TEST_F(XmifTest, SequenceNeverZeroNorAllOnes) {
  // After 0xFFFE the counter has to skip both 0xFFFF and 0x0000, so the second request carries 1.
  // The later value shows the same skip where the 32-bit counter itself wraps.
  XMIF::XmifSequence = 0xFFFD;
  XMIF::CMD::GetStatus command;
  EXPECT_EQ(LoadWord(command.request + 2), 0);
  ASSERT_TRUE(command.Execute(&channel_));
  ASSERT_TRUE(command.Execute(&channel_));
  EXPECT_EQ(script_.sequences, (std::vector<WORD>{0xFFFE, 0x0001}));
  XMIF::XmifSequence = 0xFFFFFFFE;
  EXPECT_EQ(XMIF::NextSequence(), 1);
}

TEST_F(XmifTest, RetryTable) {
  struct Case {
    std::vector<DWORD> results;
    bool retry;
    DWORD reset_result;
    std::size_t exchanges;
    int resets;
    DWORD status;
  };
  const Case cases[] = {
      {{121, 0}, true, 0, 2, 1, 0},      // reset, then a second exchange with a new sequence
      {{121, 0}, false, 0, 1, 0, 121},   // no retry flag: sent once
      {{121, 0}, true, 121, 1, 1, 121},  // the reset failed: not sent again
      {{121, 109}, true, 0, 2, 1, 109},  // only one retry
      {{2}, true, 0, 1, 0, 2},           // final statuses are never retried
      {{5}, true, 0, 1, 0, 5},          {{14109}, true, 0, 1, 0, 14109},
  };
  for (const Case& c : cases) {
    // Assigning a fresh Script also clears the counts and sequences; g_script still points at the
    // same object.
    script_ = Script{c.results, c.reset_result};
    XMIF::CMD::GetStatus command;
    command.resetAndRetry = c.retry;
    EXPECT_EQ(command.Execute(&channel_), c.status == 0);
    EXPECT_EQ(script_.exchanges, c.exchanges);
    EXPECT_EQ(script_.resets, c.resets);
    EXPECT_EQ(command.status, c.status);
    if (script_.sequences.size() == 2) {
      EXPECT_NE(script_.sequences[0], script_.sequences[1]);
    }
  }
}

TEST_F(XmifTest, ReplyErrorIsTheCommandError) {
  // The transport succeeds and the command fails: status stays 0, yet Execute returns false
  // because of commandError.
  script_.reply_error = 0x55;
  XMIF::CMD::GetStatus command;
  EXPECT_FALSE(command.Execute(&channel_));
  EXPECT_EQ(command.status, 0u);
  EXPECT_EQ(command.commandError, 0x55u);
  script_.reply_error = 0;
  XMIF::CMD::Echo echo(16);  // no status check: the echo's own check
  // The size field is 24, so the echo check compares these 16 bytes after the header.
  std::memset(echo.request + 8, 0x55, 16);
  EXPECT_TRUE(echo.Execute(&channel_));
}

TEST_F(XmifTest, ClosedHolderAndBadArguments) {
  // Neither a closed holder nor a null one may reach the exchange.
  MPC::Channel closed;
  XMIF::CMD::GetStatus command;
  EXPECT_FALSE(command.Execute(&closed));
  EXPECT_EQ(command.status, 21u);
  EXPECT_EQ(script_.exchanges, 0u);
  EXPECT_FALSE(command.Execute(nullptr));
  EXPECT_EQ(command.status, 87u);
  closed.lastStatus = 99;
  closed.Close();
  EXPECT_EQ(closed.lastStatus, 0u);
  EXPECT_FALSE(closed.ExecuteCommand(nullptr));
}

TEST(XmifTable, ErrorMessagesHaveEighteenRowsAndANullRow) {
  int rows = 0;
  while (MPC::Channel::ErrorMessages[rows].narrow != nullptr) {
    // Both columns must hold the same text, compared character by character.
    EXPECT_EQ(std::u16string(MPC::Channel::ErrorMessages[rows].wide),
              std::u16string(MPC::Channel::ErrorMessages[rows].narrow,
                             MPC::Channel::ErrorMessages[rows].narrow +
                                 std::strlen(MPC::Channel::ErrorMessages[rows].narrow)));
    ++rows;
  }
  EXPECT_EQ(rows, 18);
  EXPECT_EQ(MPC::Channel::ErrorMessages[18].wide, nullptr);
  EXPECT_STREQ(MPC::ChannelStatusText(14109), "Command failed");
  EXPECT_EQ(MPC::ChannelStatusText(4), nullptr);
}

TEST(XmifCommands, ClassesCarryTheirSizesAndFlags) {
  // 60 head bytes and 1024 data bytes make 1084. A null holder does here, as the command is never
  // executed.
  XMIF::CMD::Flash flash(nullptr, 1024);
  EXPECT_EQ(flash.RequestSize(), 1084);
  EXPECT_EQ(flash.timeout, 60000);
  EXPECT_FALSE(flash.checkStatus);
  EXPECT_FALSE(flash.resetAndRetry);
  XMIF::CMD::GetOEM oem(nullptr);
  EXPECT_TRUE(oem.checkStatus);
  EXPECT_FALSE(oem.resetAndRetry);
  EXPECT_EQ(oem.responseSize, 2088);
  XMIF::CMD::IoAccess io;
  EXPECT_FALSE(io.checkStatus);
  XMIF::CMD::APML apml;
  EXPECT_EQ(apml.RequestSize(), 4032);
  EXPECT_EQ(LoadWord(apml.request + 4), 0x0200);
  EXPECT_EQ(apml.status, 21u);
}

}  // namespace
