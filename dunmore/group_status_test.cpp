// The group status array from the store's group keys, its summary flags, and the health summary in
// OSInformation from the twelve plain-HKLM values.
#include "dunmore/group_status.h"

#include <vector>

#include "common/records/mib_stats.h"
#include "dunmore/test_host.h"
#include "platform/sync/sync.h"

namespace dunmore {
namespace {

namespace msa = mib_status_array;

// Writes group keys into a test store and builds the array from them. record_ starts zeroed and is
// kept between the builds of one test, so a share count put there reaches the next build.
class GroupStatusTest : public testing::HostTest {
 protected:
  // A group key below the store with MibStats {arc, condition} and, when `running` is given, a
  // SoftwareRevisions head {running, revision}.
  static void Group(const std::u16string& key, BYTE arc, BYTE condition, int running = -1,
                    BYTE revision = 0) {
    RegKey group = StoreKey(key);
    const mib_stats::Record stats = mib_stats::Make(arc, condition, 60);
    ASSERT_TRUE(group.SetValue(u"MibStats", stats.data(), static_cast<DWORD>(stats.size())));
    if (running >= 0) {
      const BYTE head[3] = {static_cast<BYTE>(running), revision, 0};
      ASSERT_TRUE(group.SetValue(u"SoftwareRevisions", head, 3));
    }
  }
  // The four bytes of entry g: present mark, condition, running, revision. {0, 0, 0, 0} means that
  // no group filled it.
  static std::vector<BYTE> Entry(const MibStatusArray& array, unsigned g) {
    return std::vector<BYTE>(array.begin() + msa::EntryOffset(g), array.begin() + msa::EntryOffset(g) + 4);
  }
  MibStatusArray Build() {
    // The component key has to exist before the build, which returns an error without it.
    RegKey component = StoreKey(msa::kSubKey);
    MibStatusArray array{};
    EXPECT_EQ(BuildGroupStatusArray(record_, &array), 0u);
    EXPECT_EQ(Binary(component, msa::kValueName), std::vector<BYTE>(array.begin(), array.end()));
    return array;
  }
  os_information::Record record_{};
};

// The same five groups are in place for both builds, so only the build's turn explains the
// difference: host groups 11 and 21 give an overall condition of 2, then server group 6 with
// condition 3 raises it to 3.
TEST_F(GroupStatusTest, TheFirstBuildTakesTheHostGroupsOnlyAndLaterOnesTheRest) {
  Group(u"TornelHost\\Host", 11, 2, 1, 42);
  Group(u"TornelHost\\Appliance", 21, 1, 1, 0);
  Group(u"TornelServer\\Health", 6, 3, 1, 7);
  Group(u"TornelStorage\\DriveArray", 3, 2);  // without SoftwareRevisions
  Group(u"KPZNIC\\Ethernet", 18, 2, 1, 48);
  MibStatusArray first = Build();
  EXPECT_EQ(Entry(first, 11), (std::vector<BYTE>{1, 2, 1, 42}));
  EXPECT_EQ(Entry(first, 21), (std::vector<BYTE>{1, 1, 1, 0}));
  EXPECT_EQ(Entry(first, 6), (std::vector<BYTE>{0, 0, 0, 0}));
  EXPECT_EQ(first[msa::kOverallCondition], 2);

  MibStatusArray second = Build();
  EXPECT_EQ(Entry(second, 6), (std::vector<BYTE>{1, 3, 1, 7}));
  EXPECT_EQ(Entry(second, 3), (std::vector<BYTE>{1, 2, 0, 0})) << "no SoftwareRevisions";
  EXPECT_EQ(Entry(second, 18), (std::vector<BYTE>{1, 2, 1, 48}));
  EXPECT_EQ(second[msa::kSummaryPresent], 1);
  EXPECT_EQ(second[msa::kOverallCondition], 3);
}

// Three groups carry a condition of 4 that must not reach the overall condition: 15 is shown but
// not counted, 27 is out of range, and 12 can't be read. That leaves 2 from arc 11 and 3 from arc
// 13, so the result is 3.
TEST_F(GroupStatusTest, ArcFifteenStaysOutOfTheOverallConditionAndArcsFromTwentySevenAreIgnored) {
  Group(u"TornelHost\\Host", 11, 2);
  Group(u"TornelHost\\Agent", 15, 4, 1, 9);
  Group(u"TornelHost\\Far", 27, 4, 1, 9);
  // Values of other sizes: a longer MibStats skips the group, a longer SoftwareRevisions reads as zeros.
  RegKey odd = StoreKey(u"TornelHost\\Odd");
  // One byte more than the six of a MibStats, so the read fails and entry 12 stays empty.
  const BYTE long_stats[7] = {12, 4, 0, 0, 0, 0, 0};
  ASSERT_TRUE(odd.SetValue(u"MibStats", long_stats, 7));
  RegKey long_revisions = StoreKey(u"TornelHost\\Long");
  const mib_stats::Record stats = mib_stats::Make(13, 3, 1);
  ASSERT_TRUE(long_revisions.SetValue(u"MibStats", stats.data(), 6));
  // Filled with 1s so that a partial read would show in entry 13; its two zeros prove that nothing
  // of the long value was taken.
  const std::vector<BYTE> revisions(4000, 1);
  ASSERT_TRUE(long_revisions.SetValue(u"SoftwareRevisions", revisions.data(), 4000));

  const MibStatusArray array = Build();
  EXPECT_EQ(Entry(array, 15), (std::vector<BYTE>{1, 4, 1, 9}));
  EXPECT_EQ(Entry(array, 12), (std::vector<BYTE>{0, 0, 0, 0}));
  EXPECT_EQ(Entry(array, 13), (std::vector<BYTE>{1, 3, 0, 0}));
  EXPECT_EQ(array[msa::kOverallCondition], 3) << "15's 4 and 27's 4 don't count";
}

TEST_F(GroupStatusTest, SummaryFlags) {
  Group(u"TornelHost\\Host", 11, 2);
  MibStatusArray array = Build();
  EXPECT_EQ(array[msa::kFlags], 0) << "no structure 198, no IRC, no shares, no web agent";
  EXPECT_EQ(array[msa::kSmbiosStatus], 0);

  // The SMBIOS status is kept between builds, so without this reset the structure added below
  // would not be noticed.
  ResetGroupStatusForTesting();
  std::vector<BYTE> type198(11, 0);
  type198[10] = 2;  // failed, reported as 3
  testing::SmbiosBuilder().Add(198, type198).Serve();
  ResetHostIdentityForTesting();
  RegKey irc = StoreKey(u"TornelServer\\Health\\Component\\IRC");
  const BYTE four = 4;
  ASSERT_TRUE(irc.SetValue(u"IRC", &four, 1));
  // The build takes the share count from the record instead of listing shares, so a nonzero number
  // here is enough for the flag.
  records::PutU32(record_.data() + os_information::kShareCount, 2);
  // Left unsignalled, since existence alone sets the flag. The handle stays open across the build
  // because a named event goes away with its last handle.
  HANDLE web = CreateEventW(nullptr, TRUE, FALSE, kWebAgentEvent);
  ASSERT_NE(web, nullptr);
  array = Build();
  CloseHandle(web);
  EXPECT_EQ(array[msa::kFlags],
            msa::kFlagSmbiosStatus | msa::kFlagIrcDegraded | msa::kFlagShares | msa::kFlagWebAgent);
  EXPECT_EQ(array[msa::kSmbiosStatus], 3);
}

// Creating TornelHost\Host also creates TornelHost, so the second call gets past that key and
// fails at the component key.
TEST_F(GroupStatusTest, WithoutTheHostKeysTheOpensErrorIsReturned) {
  EXPECT_EQ(BuildGroupStatusArray(record_), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Group(u"TornelHost\\Host", 11, 2);
  EXPECT_EQ(BuildGroupStatusArray(record_), static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
      << "TornelHost\\Host\\Component is missing";
}

class HealthSummaryTest : public GroupStatusTest {
 protected:
  static void Value(const std::u16string& key, const char16_t* name, std::vector<BYTE> data) {
    RegKey reg;
    ASSERT_TRUE(reg.Create(HKEY_LOCAL_MACHINE, key, REG_OPTION_NON_VOLATILE));
    ASSERT_TRUE(reg.SetValue(name, data.data(), static_cast<DWORD>(data.size())));
  }
  static std::vector<BYTE> Sized(std::size_t size, std::vector<std::pair<std::size_t, BYTE>> bytes) {
    std::vector<BYTE> data(size, 0);
    for (auto [at, value] : bytes)
      data[at] = value;
    return data;
  }
  static void WriteAll() {
    Value(u"SYSTEM\\TornelServer\\Std_Equip\\Component\\Processor", u"cpuStatus", {2});
    // LastCriticalErr and Thermal's Status each feed two fields, which is how twelve values fill
    // the fourteen bytes 1126-1139.
    Value(u"SYSTEM\\TornelServer\\Health\\Component", u"LastCriticalErr", Sized(628, {{568, 3}, {288, 5}}));
    Value(u"SYSTEM\\TornelServer\\Health\\Component\\Thermal", u"Status", Sized(20, {{3, 2}, {2, 4}}));
    Value(u"SYSTEM\\TornelServer\\Health\\Component\\Ftps", u"Ftps", {2, 0, 0});
    Value(u"SYSTEM\\TornelServer\\Health\\Component\\CPR", u"Cpr", Sized(30, {{26, 2}}));
    const char16_t* stores[] = {u"SYSTEM\\TornelStorage\\DriveArray",    u"SYSTEM\\TornelStorage\\SCSI",
                                u"SYSTEM\\TornelStorage\\StorageSystem", u"SYSTEM\\TornelStorage\\Ide",
                                u"SYSTEM\\TornelStorage\\FCA",           u"SYSTEM\\KPZNIC\\Ethernet",
                                u"SYSTEM\\TornelServer\\RemoteSeerwell"};
    for (const char16_t* key : stores)
      Value(key, u"MibStats", {1, 2, 0, 0, 0, 0});
    Value(u"SYSTEM\\TornelStorage\\FCA", u"MibStats", {1, 6, 0, 0, 0, 0});
  }
};

// 1124 is 4, from byte 2 of Thermal's Status. The 5 at offset 288 of LastCriticalErr lands in 1131
// and doesn't raise 1124. 1125 is 6, from FCA's condition in 1137.
TEST_F(HealthSummaryTest, AllTwelveValuesGiveTheSummary) {
  WriteAll();
  UpdateHealthSummary(record_);
  const std::vector<BYTE> summary(record_.begin() + 1124, record_.begin() + 1140);
  EXPECT_EQ(summary, (std::vector<BYTE>{4, 6, 2, 3, 2, 4, 2, 5, 2, 2, 2, 2, 2, 6, 2, 2}));
}

TEST_F(HealthSummaryTest, TheFirstMissingValueEndsTheUpdate) {
  UpdateHealthSummary(record_);
  EXPECT_EQ(std::vector<BYTE>(record_.begin() + 1124, record_.begin() + 1140),
            (std::vector<BYTE>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
      << "nothing writes these keys: the usual summary";

  WriteAll();
  // The four values read before Cpr still fill 1126-1131; the seven after it are present but not
  // read.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, u"SYSTEM\\TornelServer\\Health\\Component\\CPR");
  // 0xEE marks bytes the update leaves alone. The fill starts at 1126 because 1124 and 1125 become
  // 1 whatever can be read.
  std::fill(record_.begin() + 1126, record_.begin() + 1140, BYTE{0xEE});
  UpdateHealthSummary(record_);
  EXPECT_EQ(std::vector<BYTE>(record_.begin() + 1124, record_.begin() + 1140),
            (std::vector<BYTE>{1, 1, 2, 3, 2, 4, 2, 5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // A value longer than its buffer can't be read either.
  WriteAll();
  // WriteAll has restored Cpr, so this is the only unreadable value, and being the first in order
  // it leaves even 1126 untouched.
  Value(u"SYSTEM\\TornelServer\\Std_Equip\\Component\\Processor", u"cpuStatus", {2, 2});
  std::fill(record_.begin() + 1126, record_.begin() + 1140, BYTE{0xEE});
  UpdateHealthSummary(record_);
  EXPECT_EQ(record_[1126], 0xEE);
  EXPECT_EQ(record_[1124], 1);
}

}  // namespace
}  // namespace dunmore
