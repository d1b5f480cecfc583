/*
 * Checks the byte layout of small records and text fields, then the reading, patching and locking
 * of the stored operating-system record. The store tests share a fixture that holds a temporary
 * host root, so each one starts without the value and writes what it needs. Two of them start
 * threads, since the lock matters only between different owners.
 */
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/mib_stats.h"
#include "common/records/os_information.h"
#include "common/records/software_revisions.h"
#include "common/regkey.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

namespace osi = os_information;

TEST(RecordLayoutTest, SmallRecordsAreBuiltAtTheirOffsets) {
  const mib_stats::Record stats = mib_stats::Make(169, 3, 0x01020304);
  // The u32 is stored low byte first, so 0x01020304 becomes 4, 3, 2, 1.
  EXPECT_EQ((mib_stats::Record{169, 3, 4, 3, 2, 1}), stats);
  EXPECT_EQ((software_revisions::Record{1, 0x0B, 0}), software_revisions::Make(1, 0x0B));
}

TEST(RecordLayoutTest, TextFieldsAreCutAndZeroFilled) {
  osi::Record record;
  // A non-zero fill tells bytes the put zeroed from bytes it never touched.
  record.fill(0xEE);
  osi::PutText(record, osi::kOsVersion, osi::kOsVersionWidth, std::string(300, 'v'));
  EXPECT_EQ(std::string(255, 'v'), osi::GetText(record, osi::kOsVersion, osi::kOsVersionWidth));
  EXPECT_EQ(0, record[osi::kOsVersion + 255]);
  EXPECT_EQ(0xEE, record[osi::kOsBuild]);  // the next field is untouched
  osi::PutText(record, osi::kHostName, osi::kHostNameWidth, "tnl");
  for (std::size_t i = 3; i < osi::kHostNameWidth; ++i)
    ASSERT_EQ(0, record[osi::kHostName + i]) << i;
  // A field without a NUL reads up to its end only.
  std::fill_n(record.begin() + osi::kHostGuidText, osi::kHostGuidTextWidth, 'A');
  // The byte after this field is still 0xEE, so a read past the width would lengthen the text.
  EXPECT_EQ(std::string(40, 'A'), osi::GetText(record, osi::kHostGuidText, osi::kHostGuidTextWidth));
}

class OsInformationStoreTest : public ::testing::Test {
 protected:
  static RegKey Component() {
    RegKey key;
    key.Create(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + osi::kSubKey,
               REG_OPTION_NON_VOLATILE);
    return key;
  }
  winhost::testing::TempHostRoot host_;
};

TEST_F(OsInformationStoreTest, ValuesOfAnyLengthReadAsTheRecordSize) {
  osi::Record record;
  EXPECT_FALSE(osi::ReadOsInformation(record));  // absent: zeros
  EXPECT_EQ(osi::Record{}, record);

  // Empty, shorter than the record, exactly its size, and longer.
  for (std::size_t length : {std::size_t{0}, std::size_t{10}, osi::kSize, std::size_t{4000}}) {
    std::vector<BYTE> value(length, 0x5A);
    ASSERT_TRUE(Component().SetValue(osi::kValueName, value.data(), static_cast<DWORD>(length)));
    // Stale 0xFF bytes would survive behind a short value if the read did not clear the record
    // first.
    record.fill(0xFF);
    osi::ReadOsInformation(record);
    for (std::size_t i = 0; i < osi::kSize; ++i)
      ASSERT_EQ(i < length ? 0x5A : 0, record[i]) << "length " << length << " byte " << i;
  }
}

TEST_F(OsInformationStoreTest, PatchKeepsOtherFieldsAndWritesTheWholeRecord) {
  // 900 bytes cover the memory counts at 808 to 823 but end inside the host name field, so the
  // patch must both keep old bytes and extend the value.
  std::vector<BYTE> short_value(900, 0x11);
  ASSERT_TRUE(Component().SetValue(osi::kValueName, short_value.data(), 900));
  ASSERT_TRUE(osi::PatchOsInformation([](osi::Record& r) { osi::PutU32(r, osi::kPhysicalTotalMb, 16385); }));
  std::vector<BYTE> stored(2000);
  DWORD size = 2000;
  ASSERT_TRUE(Component().GetValue(osi::kValueName, stored.data(), size));
  ASSERT_EQ(osi::kSize, size);
  EXPECT_EQ(16385u, records::GetU32(stored.data() + osi::kPhysicalTotalMb));
  EXPECT_EQ(0x11, stored[0]);
  EXPECT_EQ(0x11, stored[osi::kPhysicalAvailMb]);
  // Byte 900 is the first one the old value did not supply.
  EXPECT_EQ(0, stored[900]);
}

TEST_F(OsInformationStoreTest, WritersUnderTheLockLoseNoField) {
  // Each writer owns one u32 of the record and counts it up; without the named lock, one writer's
  // write-back would undo increments of the others.
  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kRounds; ++i) {
        // The result is not checked here; a patch that gave up would leave its counter below 25.
        osi::PatchOsInformation([w](osi::Record& r) {
          // Writers 0 to 3 use offsets 808, 812, 816 and 820; a fifth would run into the GUID text
          // at 824.
          const std::size_t offset = osi::kPhysicalTotalMb + 4 * static_cast<std::size_t>(w);
          osi::PutU32(r, offset, osi::GetU32(r, offset) + 1);
        });
      }
    });
  }
  for (std::thread& t : writers)
    t.join();
  osi::Record record;
  ASSERT_TRUE(osi::ReadOsInformation(record));
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(static_cast<DWORD>(kRounds), osi::GetU32(record, osi::kPhysicalTotalMb + 4 * w)) << w;
}

TEST_F(OsInformationStoreTest, AHeldLockMakesThePatchGiveUp) {
  // TRUE makes this thread the owner from the start.
  HANDLE held = CreateMutexW(nullptr, TRUE, osi::kMutexName);
  ASSERT_NE(nullptr, held);
  std::atomic<bool> owned{true};
  // The attempt needs another thread because a mutex can be taken again by the thread that owns
  // it.
  std::thread other([&] { owned = osi::OsInformationLock(50).Owned(); });
  other.join();
  EXPECT_FALSE(owned.load());
  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_TRUE(osi::OsInformationLock(50).Owned());
}

}  // namespace
