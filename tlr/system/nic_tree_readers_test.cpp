// The readers of the network adapter tree: the ready flag of any type and size, record keys of any
// content (only REG_BINARY values of the record's size are records, in enumeration order), a pass
// between the two checks, the bridge list, and `fenwick` gone.
#include "tlr/system/nic_tree_readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tlr/system/nic_host.h"

namespace {

// Drives the readers through real registry calls: the helpers write values of chosen type, size
// and content, and each test compares what a reader returns with what was stored. Set creates the
// key when needed, so a test controls whether a key is absent, empty or filled. The fixture speeds
// up the clock and puts the global hook back after each test. PhysRecord numbers its records,
// which lets a test see a lost, shifted or cut record.
LSTATUS Set(const WCHAR* path, const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return status;
}

// Least significant byte first, as a REG_DWORD is stored: 2 becomes 02 00 00 00. The MemberCount
// cases rely on this, since ReadBridgingInfo looks at the first byte alone.
std::vector<BYTE> Dword(DWORD value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

// Writes UTF-16 with the low byte first. Registry text may come without its terminator, so
// `terminated` lets the tests feed ReadName both forms.
std::vector<BYTE> Wide(const std::u16string& text, bool terminated) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// A failed ASSERT_EQ leaves only this helper: the test is marked as failed but runs on.
void SetReady(DWORD value) {
  ASSERT_EQ(Set(kNicInterfaceKey, kNicReadyValue, REG_DWORD, Dword(value)), ERROR_SUCCESS);
}

// A PhysAdapter record whose first four bytes hold `number`.
std::vector<BYTE> PhysRecord(DWORD number) {
  // The filler makes the tail of a record recognizable, so a test can check a byte far behind the
  // number.
  std::vector<BYTE> record(PhysAdapter::kSize, 0xAB);
  std::memcpy(record.data(), &number, 4);
  return record;
}

// Three upper-case hex digits: 10 gives "00A" and 64 gives "040". Names built this way sort in the
// order of their numbers.
std::u16string RowName(const char16_t* prefix, int n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03X", n);
  return std::u16string(prefix) + std::u16string(digits, digits + 3);
}

class NicTreeReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseScaledClock(1000);  // the 20 reads 1 s apart take 20 ms
    ForgetNicHostForTesting();
  }
  // The hook and the clock scale outlive a test, and a failed ASSERT leaves a test early, so both
  // are put back here and not at the end of the tests.
  void TearDown() override {
    SetNicReaderHookForTesting(nullptr);
    winhost::clock::UseScaledClock(1);
  }
  // The tests count on starting with an empty tree: the first one expects the ready flag to be
  // missing.
  winhost::testing::TempHostRoot root_;
};

TEST_F(NicTreeReadersTest, ReadyFlagCountsOnlyAsANonZeroFourByteDword) {
  EXPECT_EQ(WaitInterfaceDataReady(), 0) << "missing";
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    int ready;
  };
  // The REG_SZ and binary rows are four non-zero bytes long, so only the type check can reject
  // them. The 8-byte row doesn't fit the reader's buffer, and the 2-byte row fails its size check.
  const Case cases[] = {
      {"REG_SZ", REG_SZ, Wide(u"1", true), 0}, {"8 bytes", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"2 bytes", REG_DWORD, {1, 0}, 0},       {"binary 1", REG_BINARY, Dword(1), 0},
      {"0", REG_DWORD, Dword(0), 0},           {"1", REG_DWORD, Dword(1), 1},
      {"7", REG_DWORD, Dword(7), 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Set(kNicInterfaceKey, kNicReadyValue, c.type, c.data), ERROR_SUCCESS);
    EXPECT_EQ(WaitInterfaceDataReady(), c.ready) << c.what;
  }
}

TEST_F(NicTreeReadersTest, RecordReadersTakeOnlyRecordsOfTheirSizeInOrder) {
  // Starts with three rows so that the empty result proves the reader clears old content on
  // failure.
  std::vector<PhysAdapter> rows(3);
  EXPECT_EQ(ReadPhysInterface(rows), kNicDataNotReady);
  EXPECT_TRUE(rows.empty());

  SetReady(1);
  rows.resize(2);
  EXPECT_EQ(ReadPhysInterface(rows), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no key";
  EXPECT_TRUE(rows.empty());

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPhysInterfaceKey, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The first enumeration step already reports the end, which counts as success with no rows,
  // unlike the missing key above.
  EXPECT_EQ(ReadPhysInterface(rows), 0u) << "an empty key";
  EXPECT_TRUE(rows.empty());

  for (int n = 1; n <= 64; ++n) {
    ASSERT_EQ(Set(kPhysInterfaceKey, RowName(u"PhysAdapter", n), REG_BINARY, PhysRecord(n)), ERROR_SUCCESS);
    if (n == 10) {
      // Values that are no records, among them.
      ASSERT_EQ(Set(kPhysInterfaceKey, u"Short", REG_BINARY, std::vector<BYTE>(100, 1)), ERROR_SUCCESS);
      // Too large for the record buffer: the reader must step over ERROR_MORE_DATA and not end the
      // enumeration there.
      ASSERT_EQ(Set(kPhysInterfaceKey, u"Long", REG_BINARY, std::vector<BYTE>(2000, 1)), ERROR_SUCCESS);
      // Has exactly the record's size, so only its type keeps it out.
      ASSERT_EQ(Set(kPhysInterfaceKey, u"Text", REG_SZ, std::vector<BYTE>(PhysAdapter::kSize, 1)),
                ERROR_SUCCESS);
    }
  }
  ASSERT_EQ(ReadPhysInterface(rows), 0u);
  ASSERT_EQ(rows.size(), 64u);
  for (DWORD n = 0; n < 64; ++n) {
    DWORD number;
    std::memcpy(&number, rows[n].bytes.data(), 4);
    EXPECT_EQ(number, n + 1) << "no record shifted";
    // The filler near the end shows that the tail was copied along with the number.
    EXPECT_EQ(rows[n].bytes[963], 0xAB);
  }

  // The other two readers, each with its own key and record size.
  ASSERT_EQ(
      Set(kLogInterfaceMapKey, u"InterfaceMap001", REG_BINARY, std::vector<BYTE>(InterfaceMap::kSize, 2)),
      ERROR_SUCCESS);
  // A full PhysAdapter size is wrong in this key: each reader compares with the size of its own
  // record type, so one row remains.
  ASSERT_EQ(
      Set(kLogInterfaceMapKey, u"InterfaceMap002", REG_BINARY, std::vector<BYTE>(PhysAdapter::kSize, 2)),
      ERROR_SUCCESS);
  std::vector<InterfaceMap> logical;
  EXPECT_EQ(ReadLogInterfaceMap(logical), 0u);
  EXPECT_EQ(logical.size(), 1u);
  std::vector<VlanMap> vlans(1);
  EXPECT_EQ(ReadVlanInterface(vlans), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(vlans.empty());
}

TEST_F(NicTreeReadersTest, PassBetweenTheChecksDiscardsTheRead) {
  SetReady(1);
  ASSERT_EQ(Set(kPhysInterfaceKey, u"PhysAdapter001", REG_BINARY, PhysRecord(1)), ERROR_SUCCESS);
  std::vector<PhysAdapter> rows;

  // The flag is 0 at the second check: a pass runs.
  SetNicReaderHookForTesting([] { SetReady(0); });
  EXPECT_EQ(ReadPhysInterface(rows), kNicDataNotReady);
  EXPECT_TRUE(rows.empty());

  // A whole pass between the checks: the flag reads 1 again, but the read may mix two passes.
  SetReady(1);
  // The flag is 1 again at the second check, so only the reader's watch can notice the pass. That
  // watch covers the Interface key's own values and not its subkeys: the two flag writes set it
  // off, not the record write.
  SetNicReaderHookForTesting([] {
    SetReady(0);
    Set(kPhysInterfaceKey, u"PhysAdapter001", REG_BINARY, PhysRecord(2));
    SetReady(1);
  });
  EXPECT_EQ(ReadPhysInterface(rows), kNicDataNotReady);
  EXPECT_TRUE(rows.empty());

  // The same tree reads normally again, so a discarded read has no lasting effect.
  SetNicReaderHookForTesting(nullptr);
  EXPECT_EQ(ReadPhysInterface(rows), 0u);
  EXPECT_EQ(rows.size(), 1u);
}

TEST_F(NicTreeReadersTest, BridgeMembersAndTheBridge) {
  std::vector<BridgeMemberEntry> list;
  ReadBridgingInfo(list);
  EXPECT_TRUE(list.empty()) << "not ready";
  SetReady(1);
  ReadBridgingInfo(list);
  EXPECT_TRUE(list.empty()) << "no key";

  ASSERT_EQ(Set(kBridgingInfoKey, kMemberCountValue, REG_DWORD, Dword(2)), ERROR_SUCCESS);
  ASSERT_EQ(
      Set(kBridgingInfoKey, u"MemberDeviceName_1", REG_SZ, Wide(u"Quad Port 1GbE Server Adapter", false)),
      ERROR_SUCCESS);
  ASSERT_EQ(Set(kBridgingInfoKey, u"MemberConnectionName_1", REG_SZ, Wide(u"Ethernet 3", true)),
            ERROR_SUCCESS);
  // ReadName cuts the 300 characters to 255 bytes, which leaves room for a terminator within
  // kBridgeNameBytes.
  ASSERT_EQ(Set(kBridgingInfoKey, u"MemberDeviceName_2", REG_SZ, Wide(std::u16string(300, u'x'), false)),
            ERROR_SUCCESS);
  // MemberConnectionName_2 missing: an empty name.
  ASSERT_EQ(Set(kBridgingInfoKey, kBridgeDeviceNameValue, REG_SZ, Wide(u"MAC Bridge Miniport", false)),
            ERROR_SUCCESS);
  ASSERT_EQ(Set(kBridgingInfoKey, kBridgeConnectionNameValue, REG_SZ, Wide(u"Network Bridge", false)),
            ERROR_SUCCESS);
  ReadBridgingInfo(list);
  // Two members in number order, then the bridge itself, which the reader appends last.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].deviceName, "Quad Port 1GbE Server Adapter");
  EXPECT_EQ(list[0].connectionName, "Ethernet 3");
  EXPECT_EQ(list[0].isMember, 1);
  EXPECT_EQ(list[0].isBridge, 0);
  EXPECT_EQ(list[1].deviceName, std::string(255, 'x')) << "cut to 256 bytes with the terminator";
  EXPECT_EQ(list[1].connectionName, "");
  EXPECT_EQ(list[2].deviceName, "MAC Bridge Miniport");
  EXPECT_EQ(list[2].connectionName, "Network Bridge");
  EXPECT_EQ(list[2].isMember, 0);
  EXPECT_EQ(list[2].isBridge, 1);

  struct Count {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::size_t entries;
  };
  // The expected entries are the members plus one for the bridge. 0xFF reads as -1, so no member
  // is listed. The text's first byte is 2, and the type isn't checked, so it gives 2 + 1 = 3. An
  // empty value leaves the count at 0.
  const Count counts[] = {
      {"0", REG_DWORD, Dword(0), 1},
      {"negative as a signed byte", REG_DWORD, Dword(0xFF), 1},
      {"text", REG_SZ, Wide(u"\u0002", true), 3},
      {"empty", REG_BINARY, {}, 1},
  };
  for (const Count& c : counts) {
    ASSERT_EQ(Set(kBridgingInfoKey, kMemberCountValue, c.type, c.data), ERROR_SUCCESS);
    ReadBridgingInfo(list);
    EXPECT_EQ(list.size(), c.entries) << c.what;
  }
  // The last case above left an empty value behind, so it must be deleted to test a missing one.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBridgingInfoKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, kMemberCountValue), ERROR_SUCCESS);
  RegCloseKey(key);
  ReadBridgingInfo(list);
  ASSERT_EQ(list.size(), 1u) << "MemberCount missing: the bridge alone";
  EXPECT_EQ(list[0].isBridge, 1);
}

}  // namespace
