// The health-log client against the processor simulator: every request checked byte for byte as the
// simulator received it, the refused arguments, the sequence numbers and the replies.
#include "mpc/blackbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

void Put32(Bytes& b, std::size_t offset, DWORD v) {
  for (int i = 0; i < 4; ++i)
    b[offset + i] = static_cast<BYTE>(v >> (8 * i));
}

// The sequence number of a logged request.
WORD SequenceOf(const Bytes& packet) {
  return packet.size() >= 4 ? static_cast<WORD>(packet[2] | (packet[3] << 8)) : 0;
}

// A request as it must look: zero-filled, header, group, operation, and the given words and bytes.
struct Expected {
  WORD sequence;
  DWORD group;
  DWORD operation;
  std::vector<std::pair<std::size_t, DWORD>> words;
  std::size_t bytes_offset = 0;
  std::string bytes;

  Bytes Build() const {
    Bytes b(1008, 0);
    b[0] = 1008 & 0xFF;
    b[1] = 1008 >> 8;
    b[2] = static_cast<BYTE>(sequence);
    b[3] = static_cast<BYTE>(sequence >> 8);
    b[6] = 0x11;
    Put32(b, 8, group);
    Put32(b, 12, operation);
    for (auto [offset, value] : words)
      Put32(b, offset, value);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      b[bytes_offset + i] = static_cast<BYTE>(bytes[i]);
    return b;
  }
};

class BlackboxClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "4", 1);
    winhost::clock::UseScaledClock(4);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    ASSERT_EQ(InitializeBlackboxLibrary(), 1);
  }
  void TearDown() override { TerminateBlackboxLibrary(); }

  std::vector<Bytes> Log() const {
    std::istringstream in(simulator_.Command("rdq-log"));
    std::string line;
    std::getline(in, line);  // "ok N packets"
    std::vector<Bytes> packets;
    while (std::getline(in, line))
      packets.push_back(FromHex(line));
    return packets;
  }

  // A class and a registered plain feeder; the handle.
  LONG Feeder() {
    const LONG class_id = AllocateBlackboxClass("TLR");
    EXPECT_GE(class_id, 1);
    LONG handle = -1;
    EXPECT_EQ(RegisterBlackboxFeeder("TLR", class_id, 1u << 25, 976, &handle), 0);
    EXPECT_GT(handle, 0);
    return handle;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(BlackboxClientTest, EveryFeederRequestTravelsAsLaidOut) {
  const std::string long_name(40, 'N');
  const LONG class_id = AllocateBlackboxClass(long_name.c_str());
  ASSERT_EQ(class_id, 1);
  LONG plain = -1;
  LONG array = -1;
  ASSERT_EQ(RegisterBlackboxFeeder(long_name.c_str(), class_id, 1u << 25, 976, &plain), 0);
  ASSERT_EQ(RegisterBlackboxArrayFeeder("TLR", class_id, 0, 2, 256, &array), 0);
  ASSERT_GT(plain, 0);
  ASSERT_GT(array, 0);
  const DWORD p = static_cast<DWORD>(plain);
  const DWORD a = static_cast<DWORD>(array);
  Bytes descriptor(96, 0);
  descriptor[0] = 0x84;
  descriptor[1] = 1;
  descriptor[2] = 200;
  descriptor[8] = 'X';
  Bytes field = descriptor;
  field[0] = 0x8C;
  EXPECT_EQ(SetBlackboxFeederCode(plain, 200), 0);
  EXPECT_EQ(DescribeBlackboxCode(plain, 96, descriptor.data()), 0);
  EXPECT_EQ(DescribeBlackboxField(plain, 96, field.data()), 0);
  EXPECT_EQ(LogBlackboxData(plain, "abc", 4), 0);
  EXPECT_EQ(LogBlackboxData(plain, nullptr, 0), 0);
  EXPECT_EQ(LogBlackboxDataStatic(plain, "xy", 2), 0);
  EXPECT_EQ(SetBlackboxFeederCode(array, 255), 0);
  EXPECT_EQ(LogBlackboxDataArray(array, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(UnregisterBlackboxFeeder(array), 0);

  const std::string name31(31, 'N');
  const std::string desc(reinterpret_cast<const char*>(descriptor.data()), 96);
  const std::string fdesc(reinterpret_cast<const char*>(field.data()), 96);
  const std::vector<Expected> expected = {
      {1, 2, 13, {}, 20, name31},
      {2, 2, 1, {{48, 1}, {52, 1u << 25}, {56, 976}, {60, 0}}, 16, name31},
      {3, 2, 1, {{48, 1}, {52, (1u << 27)}, {56, 2}, {60, 256}}, 16, "TLR"},
      {4, 2, 3, {{16, p}, {20, 2}, {28, 200}}},
      {5, 2, 4, {{16, p}, {20, 2}, {24, 96}}, 28, desc},
      {6, 2, 4, {{16, p}, {20, 3}, {24, 96}}, 28, fdesc},
      {7, 2, 6, {{16, p}, {20, 4}}, 32, std::string("abc\0", 4)},
      {8, 2, 6, {{16, p}, {20, 0}}},
      {9, 2, 11, {{16, p}, {20, 2}}, 32, "xy"},
      {10, 2, 3, {{16, a}, {20, 2}, {28, 255}}},
      {11, 2, 7, {{16, a}, {20, 4}}, 32, "\x01\x02\x03\x04"},
      {12, 2, 2, {{16, a}}},
  };
  const auto log = Log();
  ASSERT_EQ(log.size(), expected.size());
  // The counter is the process's: earlier cases of this process advanced it, so the numbers are
  // checked from the first request of this case on (1 when it is the process's first request).
  const WORD base = static_cast<WORD>(SequenceOf(log[0]) - 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    Expected want = expected[i];
    want.sequence = static_cast<WORD>(want.sequence + base);
    EXPECT_EQ(log[i], want.Build()) << "request " << i;
  }
}

TEST_F(BlackboxClientTest, RefusedArgumentsSendNothing) {
  const LONG h = Feeder();
  const std::size_t before = Log().size();
  Bytes descriptors(11 * 96, 0);
  BYTE data[977] = {};
  LONG out = 0;
  const std::vector<std::pair<const char*, std::function<LONG()>>> cases = {
      {"null class name", [] { return AllocateBlackboxClass(nullptr); }},
      {"null feeder name", [&] { return RegisterBlackboxFeeder(nullptr, 1, 0, 10, &out); }},
      {"class 0", [&] { return RegisterBlackboxFeeder("a", 0, 0, 10, &out); }},
      {"class 256", [&] { return RegisterBlackboxFeeder("a", 256, 0, 10, &out); }},
      {"size 0", [&] { return RegisterBlackboxFeeder("a", 1, 0, 0, &out); }},
      {"null handle out", [&] { return RegisterBlackboxFeeder("a", 1, 0, 10, nullptr); }},
      {"array bit given", [&] { return RegisterBlackboxFeeder("a", 1, 1u << 27, 10, &out); }},
      {"array count 0", [&] { return RegisterBlackboxArrayFeeder("a", 1, 0, 2, 0, &out); }},
      {"array size -1", [&] { return RegisterBlackboxArrayFeeder("a", 1, 0, -1, 4, &out); }},
      {"unregister 0", [] { return UnregisterBlackboxFeeder(0); }},
      {"code handle 0", [] { return SetBlackboxFeederCode(0, 1); }},
      {"code 256", [&] { return SetBlackboxFeederCode(h, 256); }},
      {"code -1", [&] { return SetBlackboxFeederCode(h, -1); }},
      {"describe handle 0", [&] { return DescribeBlackboxCode(0, 96, descriptors.data()); }},
      {"describe 95", [&] { return DescribeBlackboxCode(h, 95, descriptors.data()); }},
      {"describe 100", [&] { return DescribeBlackboxField(h, 100, descriptors.data()); }},
      {"describe eleven", [&] { return DescribeBlackboxField(h, 11 * 96, descriptors.data()); }},
      {"describe null", [&] { return DescribeBlackboxField(h, 96, nullptr); }},
      {"log handle 0", [&] { return LogBlackboxData(0, data, 1); }},
      {"log 977", [&] { return LogBlackboxData(h, data, 977); }},
      {"log -1", [&] { return LogBlackboxDataArray(h, data, -1); }},
      {"log null data", [&] { return LogBlackboxDataStatic(h, nullptr, 1); }},
  };
  for (const auto& [name, call] : cases)
    EXPECT_EQ(call(), -1) << name;
  EXPECT_EQ(Log().size(), before);
  // Ten descriptors, the most a packet holds, go.
  EXPECT_NE(DescribeBlackboxCode(h, 10 * 96, descriptors.data()), -1);
  EXPECT_EQ(Log().size(), before + 1);
}

TEST_F(BlackboxClientTest, StatusQueriesCarrySequenceZeroAndAnswerTheLogState) {
  const LONG h = Feeder();  // requests 1 and 2
  EXPECT_EQ(IsBlackboxCleared(h), 0);
  EXPECT_EQ(IsBlackboxDisabled(h), 0);
  ASSERT_EQ(simulator_.Command("rdq-clear"), "ok\n");
  ASSERT_EQ(simulator_.Command("rdq-disable"), "ok\n");
  EXPECT_EQ(IsBlackboxCleared(h), 1);
  EXPECT_EQ(IsBlackboxDisabled(h), 1);
  EXPECT_EQ(UnregisterBlackboxFeeder(h), 0);
  const auto log = Log();
  ASSERT_EQ(log.size(), 7u);
  const DWORD handle = static_cast<DWORD>(h);
  EXPECT_EQ(log[2], (Expected{0, 3, 11, {{16, handle}}}.Build()));
  EXPECT_EQ(log[3], (Expected{0, 3, 7, {{16, handle}}}.Build()));
  // The counter advanced for the four queries: the next feeder request carries the class request's
  // number plus 6.
  EXPECT_EQ(log[6], (Expected{static_cast<WORD>(SequenceOf(log[0]) + 6), 2, 2, {{16, handle}}}.Build()));
}

// A failed exchange is repeated once after a channel reset, and only when the channel asks for one.
TEST_F(BlackboxClientTest, AFailedExchangeIsRepeatedOnceAfterAResetOnlyWhenOneIsNeeded) {
  const LONG h = Feeder();
  const std::size_t before = Log().size();
  // The adapter was reset: the channel needs a reset, gets it, and the request goes once.
  ASSERT_EQ(simulator_.Command("fault reset"), "ok\n");
  EXPECT_EQ(SetBlackboxFeederCode(h, 9), 0);
  auto log = Log();
  ASSERT_EQ(log.size(), before + 1) << "the repeat is the only copy that arrived";
  EXPECT_EQ(
      log.back(),
      (Expected{SequenceOf(log.back()), 2, 3, {{16, static_cast<DWORD>(h)}, {20, 2}, {28, 9}}}.Build()));

  // Silence: the exchange times out, which needs no reset, so the request fails at once without a
  // second exchange (the processor saw one copy).
  ASSERT_EQ(simulator_.Command("fault silence 12000"), "ok\n");
  EXPECT_EQ(SetBlackboxFeederCode(h, 10), -1);
  EXPECT_EQ(Log().size(), before + 2);
  ASSERT_EQ(simulator_.Command("fault clear"), "ok\n");

  // The driver is gone: the reset fails too, and so does the request; once it is back, requests go.
  ASSERT_EQ(simulator_.Command("fault absent"), "ok\n");
  EXPECT_EQ(SetBlackboxFeederCode(h, 11), -1);
  ASSERT_EQ(simulator_.Command("fault present"), "ok\n");
  EXPECT_EQ(SetBlackboxFeederCode(h, 11), 0);
  EXPECT_EQ(Log().size(), before + 3);
  EXPECT_EQ(Log().back()[28], 11);
}

TEST_F(BlackboxClientTest, ForgottenFeederAnswersFive) {
  const LONG h = Feeder();
  ASSERT_EQ(SetBlackboxFeederCode(h, 1), 0);
  ASSERT_EQ(simulator_.Command("rdq-status5"), "ok\n");
  EXPECT_EQ(LogBlackboxData(h, "a", 1), BLACKBOX_STATUS_UNKNOWN_FEEDER);
  EXPECT_EQ(SetBlackboxFeederCode(h, 1), BLACKBOX_STATUS_UNKNOWN_FEEDER);
  ASSERT_EQ(simulator_.Command("rdq-refuse 9"), "ok\n");
  const LONG again = Feeder();
  ASSERT_EQ(SetBlackboxFeederCode(again, 1), 0);
  EXPECT_EQ(LogBlackboxData(again, "a", 1), 9);
  EXPECT_EQ(LogBlackboxData(again, "a", 1), 0);
}

TEST(BlackboxClientLifecycle, WithoutProcessorEveryRequestFailsAndCountsBalance) {
  winhost::testing::TempHostRoot root;
  setenv("WINHOST_TIME_SCALE", "20", 1);
  winhost::clock::UseScaledClock(20);
  EXPECT_EQ(ExecuteBlackboxRequest(nullptr, nullptr), 0);
  TerminateBlackboxLibrary();  // at 0: nothing
  const int first = InitializeBlackboxLibrary();
  EXPECT_EQ(InitializeBlackboxLibrary(), first);
  EXPECT_EQ(AllocateBlackboxClass("TLR"), -1);
  EXPECT_EQ(IsBlackboxCleared(1), 0);
  EXPECT_EQ(IsBlackboxDisabled(1), 0);
  TerminateBlackboxLibrary();
  EXPECT_EQ(AllocateBlackboxClass("TLR"), -1);
  TerminateBlackboxLibrary();
  BlackboxRequest request;
  BlackboxReply reply;
  EXPECT_EQ(ExecuteBlackboxRequest(&request, &reply), 0);
}

}  // namespace
