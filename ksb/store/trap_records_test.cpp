#include "ksb/store/trap_records.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/byte_layout.h"
#include "common/regkey.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using Bytes = std::vector<BYTE>;

bool g_network_order = false;  // the PDUs built here are in network byte order

void PutU32(Bytes& out, DWORD value) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  AxPutU32(out.data() + at, value);
  if (g_network_order) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
}

// An OID in prefix form: header (count, prefix, include 0, 0) and the sub-identifiers.
void PutOid(Bytes& out, BYTE prefix, const std::vector<DWORD>& ids) {
  out.insert(out.end(), {static_cast<BYTE>(ids.size()), prefix, 0, 0});
  for (DWORD id : ids)
    PutU32(out, id);
}

void PutBindingHeader(Bytes& out, WORD type) {
  if (g_network_order) {
    out.insert(out.end(), {static_cast<BYTE>(type >> 8), static_cast<BYTE>(type), 0, 0});
  } else {
    out.insert(out.end(), {static_cast<BYTE>(type), static_cast<BYTE>(type >> 8), 0, 0});
  }
}

// The Notify's bindings: sysUpTime.0, snmpTrapOID.0 = tornel.0.`trap`, then `extra` octet strings
// of `octets` bytes each.
Bytes NotifyBindings(DWORD trap, std::size_t extra, std::size_t octets) {
  Bytes out;
  PutBindingHeader(out, 67);
  PutOid(out, 2, {1, 1, 3, 0});
  PutU32(out, 1234);
  PutBindingHeader(out, 6);
  PutOid(out, 6, {3, 1, 1, 4, 1, 0});
  PutOid(out, 4, {1, TORNEL_ENTERPRISE, 0, trap});
  for (std::size_t i = 0; i < extra; ++i) {
    PutBindingHeader(out, 4);
    PutOid(out, 4, {1, static_cast<DWORD>(i)});
    PutU32(out, static_cast<DWORD>(octets));
    for (std::size_t b = 0; b < (octets + 3) / 4 * 4; ++b)
      out.push_back(static_cast<BYTE>(b < octets ? 'a' + i % 26 : 0));
  }
  return out;
}

// A block as the channel keeps it: status word, PDU length, the Notify PDU (cut at `max` bytes).
Bytes Block(const Bytes& bindings, DWORD status = 0, std::size_t max = 4060) {
  Bytes out;
  const bool network_order = g_network_order;
  g_network_order = false;  // the channel's words are little-endian
  PutU32(out, status);
  PutU32(out, static_cast<DWORD>(20 + bindings.size()));
  g_network_order = network_order;
  out.insert(out.end(), {1, 12, static_cast<BYTE>(network_order ? 0x10 : 0), 0});
  PutU32(out, 51);
  PutU32(out, 7);
  PutU32(out, 8);
  PutU32(out, static_cast<DWORD>(bindings.size()));
  out.insert(out.end(), bindings.begin(), bindings.end());
  if (out.size() > max) out.resize(max);
  return out;
}

class TrapRecordsTest : public ::testing::Test {
 protected:
  void TearDown() override { winhost::clock::UseRealClock(); }

  // Every record of the store: name and bytes, in the order they were made.
  static std::vector<std::pair<std::u16string, Bytes>> Records() {
    std::vector<std::pair<std::u16string, Bytes>> records;
    RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey, KEY_READ);
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD length = static_cast<DWORD>(std::size(name));
      Bytes data(8192);
      DWORD size = static_cast<DWORD>(data.size());
      DWORD type = 0;
      if (RegEnumValueW(key, i, name, &length, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
      data.resize(size);
      records.emplace_back(std::u16string(name, length), std::move(data));
    }
    return records;
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(TrapRecordsTest, ABlockBecomesARecordWithItsTrapNumberWhereTheServicePutsIt) {
  // A 200-byte packet: its block is the packet's bytes 8 to 199.
  const Bytes block = Block(NotifyBindings(9001, 1, 64), 0x11223344);
  ASSERT_EQ(block.size(), 192u);
  winhost::clock::UseManualClock();
  StoreTraps({block});
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(records[0].first, TrapRecordName(now));
  const Bytes& record = records[0].second;
  ASSERT_EQ(record.size(), kTrapRecordSize);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), record.begin()));
  EXPECT_TRUE(std::all_of(record.begin() + 192, record.end(), [](BYTE b) { return b == 0; }));
  EXPECT_EQ(record.size() - 192, 3868u);
  EXPECT_EQ(AxGetU32(record.data() + 0), 0x11223344u);
  EXPECT_EQ(AxGetU32(record.data() + 104), 9001u);
}

TEST_F(TrapRecordsTest, BlocksInOneMillisecondKeepTheirOwnRecords) {
  winhost::clock::UseManualClock();
  StoreTraps(
      {Block(NotifyBindings(1, 0, 0)), Block(NotifyBindings(2, 0, 0)), Block(NotifyBindings(3, 0, 0))});
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::u16string name = TrapRecordName(now);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  const std::vector<std::u16string> names = {name, name + u"_1", name + u"_2"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].first, names[i]);
    EXPECT_EQ(AxGetU32(records[i].second.data() + 104), i + 1);
  }
  // An empty list and a block too short for its lengths write nothing.
  StoreTraps({});
  StoreTraps({Bytes{1, 2, 3}});
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(TrapRecordsTest, ANotifyLongerThanTheRecordKeepsWholeBindingsAndLengthsThatSaySo) {
  // A Notify PDU of 4100 bytes: header, the two first bindings (80 bytes), four bindings of 1000.
  const Bytes bindings = NotifyBindings(7, 4, 980);
  const Bytes whole = Block(bindings, 0, 1 << 20);
  ASSERT_EQ(whole.size() - 8, 20 + bindings.size());
  ASSERT_GT(whole.size() - 8, 4052u);
  const Bytes cut(whole.begin(), whole.begin() + 4060);  // as the channel keeps it

  NotifyRecordBytes record;
  ASSERT_TRUE(BuildNotifyRecord(cut, record));
  // Three of the four extra bindings fit: 80 bytes of the first two, then 1000 bytes each.
  const std::size_t kept = 20 + 80 + 3 * 1000;
  EXPECT_EQ(AxGetU32(record.data() + 4), kept);
  EXPECT_EQ(AxGetU32(record.data() + 8 + 16), kept - 20);
  EXPECT_TRUE(std::equal(record.begin() + 28, record.begin() + 8 + kept, whole.begin() + 28));
  EXPECT_TRUE(std::all_of(record.begin() + 8 + kept, record.end(), [](BYTE b) { return b == 0; }));

  // The same Notify in network byte order is cut the same way, its payload length big-endian.
  g_network_order = true;
  const Bytes network_whole = Block(NotifyBindings(7, 4, 980), 0, 1 << 20);
  g_network_order = false;
  const Bytes network(network_whole.begin(), network_whole.begin() + 4060);
  ASSERT_TRUE(BuildNotifyRecord(network, record));
  EXPECT_EQ(AxGetU32(record.data() + 4), kept);
  EXPECT_EQ(record[8 + 16], 0);
  EXPECT_EQ((record[8 + 18] << 8) | record[8 + 19], kept - 20);
}

// The other writer: when run by TwoProcessesInOneMillisecond, stores records of its own.
TEST(TrapStoreSecondWriter, StoresRecordsWhenAsked) {
  const char* count = std::getenv("KSB_TRAP_SECOND_WRITER");
  if (count == nullptr) GTEST_SKIP() << "run by TwoWritersNeverShareAName";
  NotifyRecordBytes record{};
  for (int i = 0; i < std::atoi(count); ++i) {
    ASSERT_TRUE(BuildNotifyRecord(Block(NotifyBindings(100000 + static_cast<DWORD>(i), 0, 0)), record));
    ASSERT_TRUE(StoreTrapRecordBytes(record.data()).stored);
  }
}

TEST_F(TrapRecordsTest, TwoWritersNeverShareAName) {
  // Two processes store as fast as they can; many of their records fall in one millisecond.
  constexpr int kEach = 240;
  setenv("KSB_TRAP_SECOND_WRITER", std::to_string(kEach).c_str(), 1);
  winhost::testing::ChildProcess other(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=TrapStoreSecondWriter.*"});
  unsetenv("KSB_TRAP_SECOND_WRITER");
  NotifyRecordBytes record{};
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(BuildNotifyRecord(Block(NotifyBindings(static_cast<DWORD>(i), 0, 0)), record));
    ASSERT_TRUE(StoreTrapRecordBytes(record.data()).stored);
  }
  ASSERT_EQ(other.Wait(), 0);
  const auto records = Records();
  std::set<DWORD> numbers;
  for (const auto& [name, bytes] : records)
    numbers.insert(AxGetU32(bytes.data() + 104));
  EXPECT_EQ(records.size(), 2u * kEach);
  EXPECT_EQ(numbers.size(), 2u * kEach) << "every record of both writers is in the store";
}

}  // namespace
