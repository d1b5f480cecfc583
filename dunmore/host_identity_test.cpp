// The host identity: the GUID decision over successive starts, the GUID text (against dmidecode on the
// sample's SMBIOS dump), the share count, the web port and the status of structure 198.
#include "dunmore/host_identity.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "dunmore/test_host.h"
#include "platform/machine/machine.h"
#include "platform/netapi/netapi.h"
#include "platform/testing/child_process.h"

namespace dunmore {
namespace {

using testing::HostTest;
using testing::SmbiosBuilder;
namespace osi = os_information;

// The first three GUID fields are little-endian, so 70 2F 1E 9B prints as 9B1E2F70, 3A 5C as 5C3A
// and 8E 4D as 4D8E; the last eight bytes print in stored order.
const std::vector<BYTE> kUuid = {0x70, 0x2F, 0x1E, 0x9B, 0x3A, 0x5C, 0x8E, 0x4D,
                                 0xA6, 0xF1, 0x2C, 0x7D, 0x40, 0xB8, 0xE9, 0x13};
// A table holding this UUID exists but gives no GUID. That is a different case from no table: here
// the text field is emptied, there it is kept.
const std::vector<BYTE> kOnes(16, 0xFF);
constexpr char kUuidText[] = "9B1E2F70-5C3A-4D8E-A6F1-2C7D40B8E913";

class HostIdentityTest : public HostTest {
 protected:
  static RegKey Agent() { return RegKey(HKEY_LOCAL_MACHINE, kAgentKey); }
  static std::vector<BYTE> Guid(const osi::Record& record) {
    return std::vector<BYTE>(record.begin() + osi::kHostGuid, record.begin() + osi::kHostGuid + 16);
  }
  static std::vector<BYTE> StoredGuid() {
    RegKey agent = Agent();
    return Binary(agent, kHostGuidValue);
  }
  static DWORD StoredFlag() {
    RegKey agent = Agent();
    // Starts at a number that is neither 0 nor 1, so a read that leaves it untouched can't pass
    // for a stored flag.
    DWORD flag = 0xDEAD;
    agent.GetValue(kUseSmbiosGuidValue, flag);
    return flag;
  }
  static void Store(const std::vector<BYTE>& guid, DWORD flag) {
    RegKey agent;
    // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on to its next
    // statement.
    ASSERT_TRUE(agent.Create(HKEY_LOCAL_MACHINE, kAgentKey, REG_OPTION_NON_VOLATILE));
    ASSERT_TRUE(agent.SetValue(kHostGuidValue, guid.data(), static_cast<DWORD>(guid.size())));
    ASSERT_TRUE(agent.SetValue(kUseSmbiosGuidValue, flag));
  }
  static bool Usable(const std::vector<BYTE>& guid) {
    return guid.size() == 16 && guid != std::vector<BYTE>(16, 0) && guid != kOnes;
  }
};

TEST_F(HostIdentityTest, TheGuidOverSuccessiveStarts) {
  const std::vector<BYTE> stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Start {
    const char* label;
    std::vector<BYTE> smbios_uuid;  // empty: no SMBIOS table at all
    bool has_key;
    std::vector<BYTE> stored_guid;
    DWORD stored_flag;
    // Expected:
    const char* published;  // "smbios", "stored" or "new"
    DWORD flag;
    const char* text;  // offset 824 afterwards ("kept": as it was)
  };
  // With flag 0 a usable stored GUID wins over SMBIOS, yet the text still comes from SMBIOS. So in
  // the fifth row the published bytes are `stored` while offset 824 shows kUuidText. With flag 1
  // the SMBIOS GUID replaces the stored one, and without one the flag falls back to 0.
  const Start starts[] = {
      {"first start, SMBIOS UUID all 0xFF", kOnes, false, {}, 0, "new", 0, ""},
      {"first start, valid SMBIOS UUID", kUuid, false, {}, 0, "smbios", 1, kUuidText},
      {"stored zero GUID", kOnes, true, std::vector<BYTE>(16, 0), 0, "new", 0, ""},
      {"stored GUID of another size", kOnes, true, {1, 2, 3}, 0, "new", 0, ""},
      {"later start, flag 0, valid SMBIOS", kUuid, true, stored, 0, "stored", 0, kUuidText},
      {"later start, flag 1, valid SMBIOS", kUuid, true, stored, 1, "smbios", 1, kUuidText},
      {"flag 1 without an SMBIOS GUID keeps the stored one", kOnes, true, stored, 1, "stored", 0, ""},
      {"flag 1 without an SMBIOS GUID or a usable stored one", kOnes, true, kOnes, 1, "new", 0, ""},
      {"no SMBIOS table", {}, true, stored, 0, "stored", 0, "kept"},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.label);
    // UpdateHostIdentity stores what it publishes, so without this a case would start from the
    // GUID and flag the one before it left behind.
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kAgentKey);
    if (start.has_key) Store(start.stored_guid, start.stored_flag);
    if (start.smbios_uuid.empty())
      winhost::firmware::RemoveSmbiosForTesting();
    else
      SmbiosBuilder().System(start.smbios_uuid).Serve();
    osi::Record record{};
    // Seeds the text field so that "kept" (still "before") can be told from emptied.
    osi::PutText(record, osi::kHostGuidText, osi::kHostGuidTextWidth, "before");
    ASSERT_EQ(UpdateHostIdentity(record, true, false), 0u);
    const std::vector<BYTE> published = Guid(record);
    if (std::string(start.published) == "smbios") {
      EXPECT_EQ(published, kUuid);
    } else if (std::string(start.published) == "stored") {
      EXPECT_EQ(published, start.stored_guid);
    } else {
      // A new GUID can't be predicted, so only its properties are checked: 16 bytes, not all zero,
      // not all 0xFF, and not the unusable one that was stored.
      EXPECT_TRUE(Usable(published));
      EXPECT_NE(published, start.stored_guid);
      // The third field is little-endian, so byte 7 is its high byte and the upper four bits hold
      // the UUID version.
      EXPECT_EQ((published[7] >> 4), 4) << "a version-4 UUID";
    }
    EXPECT_EQ(StoredGuid(), published) << "what is published is what is stored";
    EXPECT_EQ(StoredFlag(), start.flag);
    const std::string text = osi::GetText(record, osi::kHostGuidText, osi::kHostGuidTextWidth);
    EXPECT_EQ(text, std::string(start.text) == "kept" ? "before" : start.text);
  }
  EXPECT_TRUE(events_.empty());
}

// Covers both outcomes of a UuidCreate that does not return plain success. A local-only UUID is
// used as it is; with no address the GUID becomes 16 zero bytes, which are published and stored
// with an event, and the call still returns 0.
TEST_F(HostIdentityTest, ANewGuidThatCannotBeMade) {
  SmbiosBuilder().System(kOnes).Serve();
  winhost::rpc::SetUuidCreateStatusForTesting(RPC_S_UUID_LOCAL_ONLY);
  osi::Record record{};
  ASSERT_EQ(UpdateHostIdentity(record, true, false), 0u);
  EXPECT_TRUE(Usable(Guid(record))) << "a local-only UUID serves";
  // The first call stored a usable GUID, which the second would reuse without asking for a new
  // one, so the key has to go first.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kAgentKey);
  winhost::rpc::SetUuidCreateStatusForTesting(RPC_S_UUID_NO_ADDRESS);
  ASSERT_EQ(UpdateHostIdentity(record, true, false), 0u);
  EXPECT_EQ(Guid(record), std::vector<BYTE>(16, 0));
  EXPECT_EQ(StoredGuid(), std::vector<BYTE>(16, 0));
  EXPECT_EQ(events_, std::vector<DWORD>{kEventNewGuidFailed});
}

TEST_F(HostIdentityTest, TheSamplesUuidTextIsDmidecodes) {
  osi::Record record{};
  ASSERT_EQ(UpdateHostIdentity(record, true, false), 0u);
  // An independent decoder reads the same dump, which checks the byte order of the text without
  // repeating the formatting code. The test needs dmidecode installed at this path.
  winhost::testing::ChildProcess dmidecode(
      {"/usr/sbin/dmidecode", "--from-dump", winhost::MachineDir() + "/smbios.bin", "-s", "system-uuid"},
      winhost::testing::ChildProcess::Output::kCapture);
  std::string line;
  ASSERT_TRUE(dmidecode.ReadLine(line));
  EXPECT_EQ(dmidecode.Wait(), 0);
  // The case of dmidecode's output doesn't matter after this. The lambda takes unsigned char
  // because toupper is undefined for negative values.
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(osi::GetText(record, osi::kHostGuidText, osi::kHostGuidTextWidth), line);
  EXPECT_EQ(StoredFlag(), 1u);
  EXPECT_EQ(FormatGuidText(HostGuid{}), "");
}

TEST_F(HostIdentityTest, SharesPortConditionAndTheFullPassStamp) {
  ASSERT_TRUE(winhost::netapi::SetShares({{"KPZIS1", "C:\\a", "", 0},
                                          {"kpzis1$", "C:\\b", "", 0},
                                          {"KPZIS10", "C:\\c", "", 0},
                                          {"XKPZIS1", "C:\\d", "", 0},
                                          {"KPZIS", "C:\\e", "", 0}}));
  // "KPZIS1", "kpzis1$" and "KPZIS10" begin with the prefix; "XKPZIS1" has it one character late
  // and "KPZIS" is one short, which makes 3.
  EXPECT_EQ(CountKpzShares(), 3u);
  osi::Record record{};
  // A nonzero start value shows that a full pass writes 0 here and doesn't just leave the field
  // alone.
  osi::PutU32(record, osi::kShareCount, 77);
  ASSERT_EQ(UpdateHostIdentity(record, true, false), 0u);
  EXPECT_EQ(osi::GetU32(record, osi::kShareCount), 0u) << "0 after a full pass";
  EXPECT_EQ(osi::GetU32(record, osi::kHttpPort), 0xFFFFFFFFu) << "no web management service";
  EXPECT_EQ(osi::GetU32(record, osi::kFileSystemCondition), 2u);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The year is stored high byte first: 2024 is 0x07E8, so the bytes are 7 and 232.
  EXPECT_EQ(record[osi::kLastFullPass] << 8 | record[osi::kLastFullPass + 1], now.wYear);
  EXPECT_EQ(record[osi::kLastFullPass + 2], now.wMonth) << "the calendar month itself";

  RegKey web;
  ASSERT_TRUE(web.Create(HKEY_LOCAL_MACHINE, kWebManagementKey, REG_OPTION_NON_VOLATILE));
  ASSERT_TRUE(web.SetValue(u"HTTPPort", DWORD{2301}));
  // This count relies on the full pass above, which left the version that a periodic pass looks
  // at.
  ASSERT_EQ(UpdateHostIdentity(record, false, true), 0u);
  EXPECT_EQ(osi::GetU32(record, osi::kShareCount), 3u) << "a periodic pass counts (version 10 of the sample)";
  EXPECT_EQ(osi::GetU32(record, osi::kHttpPort), 2301u);

  ASSERT_TRUE(winhost::netapi::SetShareFailure("NetShareEnum", 2123));
  EXPECT_EQ(CountKpzShares(), 0u);
  // Being the whole list, this also shows that the passes above raised no event.
  EXPECT_EQ(events_, std::vector<DWORD>{kEventShareListFailed});

  // Before any full pass the version is unknown: no count.
  ResetHostIdentityForTesting();
  // Lets the shares be listed again, so the 0 below can only come from the forgotten version and
  // not from the failed listing.
  ASSERT_TRUE(winhost::netapi::SetShareFailure("NetShareEnum", 0));
  ASSERT_EQ(UpdateHostIdentity(record, false, true), 0u);
  EXPECT_EQ(osi::GetU32(record, osi::kShareCount), 0u);
}

TEST_F(HostIdentityTest, TheStatusOfStructure198) {
  struct Case {
    std::vector<BYTE> structure;  // empty: none
    DWORD status;
  };
  auto with_status = [](BYTE status, std::size_t length = 11) {
    std::vector<BYTE> s(length, 0);
    // Byte 10 exists only from length 11 on. with_status(2, 10) therefore has no status byte and
    // must give 1, where the full-length structure gives 3.
    if (length > 10) s[10] = status;
    return s;
  };
  const Case cases[] = {{{}, 1},
                        {with_status(0), 0},
                        {with_status(1), 1},
                        {with_status(2), 3},
                        {with_status(3), 2},
                        {with_status(9), 1},
                        {with_status(2, 10), 1}};
  for (const Case& c : cases) {
    SmbiosBuilder table;
    table.System(kUuid);
    if (!c.structure.empty()) table.Add(198, c.structure);
    table.Serve();
    EXPECT_EQ(SmbiosType198Status(), c.status);
    // SmbiosType198Status loads the table for itself and must not leave it loaded for the next
    // caller.
    EXPECT_FALSE(IsSmbiosLoaded()) << "freed again";
  }
  winhost::firmware::RemoveSmbiosForTesting();
  EXPECT_EQ(SmbiosType198Status(), 1u);
  EXPECT_FALSE(LoadSmbios());
  SmbiosBuilder().System(kUuid).Serve();
  ASSERT_TRUE(LoadSmbios());
  const SMBIOS_RECORD* system = nullptr;
  EXPECT_TRUE(FindSmbiosStructure(1, 0, &system));
  ASSERT_NE(system, nullptr);
  // The UUID starts at byte 8 of structure 1, so this is kUuid[0].
  EXPECT_EQ(system->GetByte(8), 0x70);
  EXPECT_FALSE(FindSmbiosStructure(1, 1, &system));
  FreeSmbios();
  // After FreeSmbios a lookup fails, and the pointer obtained earlier must no longer be followed.
  EXPECT_FALSE(FindSmbiosStructure(1, 0, &system));
}

}  // namespace
}  // namespace dunmore
