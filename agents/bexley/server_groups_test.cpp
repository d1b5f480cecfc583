// The server agent's group set-up, scalars, agent-revision table and dispatch, against the registry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agents/bexley/bexley.h"
#include "common/mib_store.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// Each test builds a registry under a temporary host root, calls the agent's functions directly
// and compares what they return or leave in the globals. WriteAt and WriteStore put keys and
// values in place, Reports reads back the event log, and Answer unpacks and frees a returned
// record. The group test runs a table of cases through EnableServerMibGroups; the scalar tests
// cross their items with six stored forms of a value. The agent's globals outlive a host root, so
// the group test calls ResetGroups before it enables the groups.
constexpr char16_t kStdEquipmentKey[] = u"TornelServer\\Std_Equip";
constexpr char16_t kSystemKey[] = u"TornelServer\\System";
constexpr char16_t kHealthKey[] = u"TornelServer\\Health";
constexpr char16_t kRemoteBoardKey[] = u"TornelServer\\RemoteSeerwell";
constexpr char16_t kRackKey[] = u"TornelServer\\Rack";

// A null name creates the key alone. RegCreateKeyExW opens a key that exists already, so repeated
// calls can add values to one key. The ASSERT macros need a void function and leave only this
// helper when they fail, not the calling test.
void WriteAt(HKEY root, const std::u16string& path, const char16_t* name, DWORD type,
             const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (name != nullptr) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// A group key of the MIB store, with one value when `name` is given.
void WriteStore(const char16_t* group_key, const char16_t* name = nullptr, DWORD type = REG_BINARY,
                const std::vector<BYTE>& data = {}) {
  WriteAt(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + group_key, name, type, data);
}

// Lowest byte first, as a REG_DWORD is stored: 263 is 0x107 and gives {7, 1, 0, 0}.
std::vector<BYTE> Dword(DWORD value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

// The reports written so far: (event id, text).
std::vector<std::tuple<DWORD, std::string>> Reports() {
  std::vector<std::tuple<DWORD, std::string>> out;
  for (const auto& line : winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath())) {
    // EXPECT, since an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(line["source"], "Server Agents");
    EXPECT_EQ(line["data"], "00000000");
    // An event without strings gives an empty text instead of indexing an empty list.
    std::string text = line["strings"].empty() ? "" : line["strings"][0].get<std::string>();
    out.emplace_back(line["event_id"].get<DWORD>(), text);
  }
  return out;
}

// The order must stay that of Case::states, as the two are compared index by index.
constexpr UINT kServerArcs[] = {kStdEquipmentArc, kSystemInfoArc, kHealthArc, kRemoteBoardArc, kRackArc};

// EnableGroup writes a state only when the key opens and never clears one, so a group served in an
// earlier case would still look served without this. The zeroed time-out shows that a 120 seen
// afterwards was written by the call.
void ResetGroups() {
  for (UINT arc : kServerArcs)
    g_bexley_groups[arc].state = kMibGroupNotEnabled;
  g_bexley.timeout_seconds = 0;
}

const std::string kRack = "Rack and Enclosure Collection Sub-Service";
const std::string kBase = "Base Collection Sub-Service";

TEST(ServerGroups, EnablingReportsAndTimeOut) {
  using Reported = std::vector<std::tuple<DWORD, std::string>>;
  // One registry set-up and what enabling must make of it. A revisions value holds the running
  // flag in byte 0 and the revision code in byte 1. In states, 1 is a served group and 2 one left
  // as ResetGroups set it. The reports are compared in order: rack before system, and for each the
  // revision before the running state.
  struct Case {
    const char* what;
    std::optional<std::vector<BYTE>> rack_revisions;    // nullopt: the value is missing
    std::optional<std::vector<BYTE>> system_revisions;  // nullopt: the value is missing
    std::vector<const char16_t*> missing_keys;
    // An empty vector creates the settings key without a TimeOut value, which must also end in the
    // default.
    std::optional<std::vector<BYTE>> timeout;  // REG_DWORD bytes; nullopt: no settings key
    BYTE states[5];                            // groups 1, 2, 6, 9, 22
    Reported reports;
    UINT timeout_seconds;
  };
  const std::vector<BYTE> good_rack = {1, 16};
  const std::vector<BYTE> good_system = {1, 40};
  // The time-outs are whole seconds: 45000 / 1000 gives 45 and 999 / 1000 gives 0. The two bytes
  // 0x10, 0x27 would be 10000 ms if padded, but a value that is not 4 bytes long gives the default
  // of 120. The 3974 zero bytes would cause two rack reports if they were read; they do not fit
  // the buffer, so there are none.
  const Case cases[] = {
      {"all good", good_rack, good_system, {}, std::nullopt, {1, 1, 1, 1, 1}, {}, 120},
      {"rack not running",
       std::vector<BYTE>{0, 16},
       good_system,
       {},
       std::nullopt,
       {1, 1, 1, 1, 1},
       {{0x84350704, kRack}},
       120},
      {"system revision 39",
       good_rack,
       std::vector<BYTE>{1, 39},
       {},
       std::nullopt,
       {1, 1, 1, 1, 1},
       {{0x84350703, kBase}},
       120},
      {"both wrong",
       std::vector<BYTE>{0, 15},
       std::vector<BYTE>{2, 41},
       {},
       std::nullopt,
       {1, 1, 1, 1, 1},
       {{0x84350703, kRack}, {0x84350704, kRack}, {0x84350703, kBase}, {0x84350704, kBase}},
       120},
      {"values missing", std::nullopt, std::nullopt, {}, std::nullopt, {1, 1, 1, 1, 1}, {}, 120},
      // A 1-byte value: the revision byte reads as zero, never as what the heap held.
      {"1-byte values",
       std::vector<BYTE>{1},
       std::vector<BYTE>{1},
       {},
       std::nullopt,
       {1, 1, 1, 1, 1},
       {{0x84350703, kRack}, {0x84350703, kBase}},
       120},
      {"empty values",
       std::vector<BYTE>{},
       std::vector<BYTE>{},
       {},
       std::nullopt,
       {1, 1, 1, 1, 1},
       {{0x84350703, kRack}, {0x84350704, kRack}, {0x84350703, kBase}, {0x84350704, kBase}},
       120},
      {"over 3973 bytes",
       std::vector<BYTE>(3974, 0),
       good_system,
       {},
       std::nullopt,
       {1, 1, 1, 1, 1},
       {},
       120},
      {"3973 bytes",
       [] {
         // The longest value that still fits the buffer. Its first two bytes are good and the
         // zeros after them cause no report.
         std::vector<BYTE> v(3973, 0);
         v[0] = 1;
         v[1] = 16;
         return v;
       }(),
       good_system,
       {},
       std::nullopt,
       {1, 1, 1, 1, 1},
       {},
       120},
      {"health key missing", good_rack, good_system, {kHealthKey}, std::nullopt, {1, 1, 2, 1, 1}, {}, 120},
      {"board key missing",
       good_rack,
       good_system,
       {kRemoteBoardKey},
       std::nullopt,
       {1, 1, 1, 1, 1},
       {},
       120},
      {"rack and system missing",
       good_rack,
       good_system,
       {kRackKey, kSystemKey},
       std::nullopt,
       {1, 2, 1, 1, 2},
       {},
       120},
      {"standard equipment missing",
       good_rack,
       good_system,
       {kStdEquipmentKey},
       std::nullopt,
       {2, 1, 1, 1, 1},
       {},
       120},
      {"TimeOut 45000", good_rack, good_system, {}, Dword(45000), {1, 1, 1, 1, 1}, {}, 45},
      {"TimeOut 999", good_rack, good_system, {}, Dword(999), {1, 1, 1, 1, 1}, {}, 0},
      {"TimeOut missing in the key",
       good_rack,
       good_system,
       {},
       std::vector<BYTE>{},
       {1, 1, 1, 1, 1},
       {},
       120},
      {"TimeOut short", good_rack, good_system, {}, std::vector<BYTE>{0x10, 0x27}, {1, 1, 1, 1, 1}, {}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int run = 0; run < 2; ++run) {  // the same reports every run
      winhost::testing::TempHostRoot root;
      for (const char16_t* key : {kStdEquipmentKey, kSystemKey, kHealthKey, kRemoteBoardKey, kRackKey}) {
        bool missing = false;
        // Compared by content, as the case holds plain pointers.
        for (const char16_t* m : c.missing_keys)
          missing = missing || std::u16string(m) == key;
        if (missing) continue;
        // The key is made first without a value, so a case with nullopt revisions still has a key
        // that opens.
        WriteStore(key);
        // Comparing pointers is enough here, because the loop runs over these same arrays.
        if (key == kRackKey && c.rack_revisions)
          WriteStore(kRackKey, u"SoftwareRevisions", REG_BINARY, *c.rack_revisions);
        if (key == kSystemKey && c.system_revisions)
          WriteStore(kSystemKey, u"SoftwareRevisions", REG_BINARY, *c.system_revisions);
      }
      if (c.timeout) {
        WriteAt(HKEY_LOCAL_MACHINE, kBexleySettingsKey, c.timeout->empty() ? nullptr : u"TimeOut", REG_DWORD,
                *c.timeout);
      }
      ResetGroups();
      EXPECT_EQ(EnableServerMibGroups(), 0u);
      for (UINT i = 0; i < 5; ++i)
        EXPECT_EQ(g_bexley_groups[kServerArcs[i]].state, c.states[i]) << "group " << kServerArcs[i];
      EXPECT_EQ(Reports(), c.reports);
      EXPECT_EQ(g_bexley.timeout_seconds, c.timeout_seconds);
    }
  }
  // Leaves the shared group states and time-out reset for the tests that follow.
  ResetGroups();
}

// The INTEGER a handler answers, or nothing.
std::optional<LONG> Answer(MibValueRecord* record) {
  // Nothing is kept apart from an INTEGER 0, which some items do answer.
  if (record == nullptr) return std::nullopt;
  EXPECT_EQ(record->asn_type, ASN_INTEGER);
  // Copied out before the record that holds it is freed.
  const LONG value = record->value.number;
  SnmpUtilMemFree(record);
  return value;
}

// The item number divided by 100 picks the group: 901 gives 9, the remote board. The health items
// 6000 to 6003 give 60 and take the default branch.
const char16_t* GroupKeyOfItem(UINT item) {
  switch (item / 100) {
    case 1:
      return kStdEquipmentKey;
    case 2:
      return kSystemKey;
    case 9:
      return kRemoteBoardKey;
    case 22:
      return kRackKey;
    default:
      return kHealthKey;
  }
}

// What the registry holds for an item: a good value, a key without the value, no key, too few
// bytes, too many bytes, or the right bytes under another type.
enum class Form { kValue, kMissing, kNoKey, kShort, kLong, kWrongType };
constexpr Form kForms[] = {Form::kValue, Form::kMissing, Form::kNoKey,
                           Form::kShort, Form::kLong,    Form::kWrongType};

// Only a REG_DWORD of exactly 4 bytes is answered; the other forms give the item's fallback, and
// GETNEXT and SET give no answer in any form.
TEST(ServerScalars, RevisionPerItemAndForm) {
  struct Item {
    UINT id;
    LONG fallback;
  };
  const Item items[] = {{100, 1},  {101, 31}, {200, 1},   {201, 40}, {900, 1},
                        {901, 48}, {2200, 1}, {2201, 16}, {6000, 1}, {6001, 60}};
  for (const Item& item : items) {
    // Even items are the major revision and odd ones the minor: 2200 reads kRevMajorValue, 2201
    // kRevMinorValue.
    const char16_t* name = item.id % 2 == 0 ? kRevMajorValue : kRevMinorValue;
    for (Form form : kForms) {
      SCOPED_TRACE(testing::Message() << item.id << " form " << static_cast<int>(form));
      winhost::testing::TempHostRoot root;
      switch (form) {
        case Form::kValue:
          // 263 equals none of the fallbacks and needs two bytes, so neither a default nor a
          // one-byte read can pass for it.
          WriteStore(GroupKeyOfItem(item.id), name, REG_DWORD, Dword(263));
          break;
        case Form::kMissing:
          WriteStore(GroupKeyOfItem(item.id));
          break;
        case Form::kNoKey:
          break;
        case Form::kShort:
          // Padded with zeros these bytes would be 263 too, so the fallback proves that a short
          // value is refused.
          WriteStore(GroupKeyOfItem(item.id), name, REG_DWORD, {7, 1});
          break;
        case Form::kLong:
          // The first four bytes are again 263; the fifth alone must make the value unusable.
          WriteStore(GroupKeyOfItem(item.id), name, REG_DWORD, {7, 1, 0, 0, 9});
          break;
        case Form::kWrongType:
          WriteStore(GroupKeyOfItem(item.id), name, REG_BINARY, Dword(263));
          break;
      }
      EXPECT_EQ(Answer(GetServerMibRevision(SNMP_PDU_GET, item.id)),
                form == Form::kValue ? 263 : item.fallback);
      EXPECT_EQ(Answer(GetServerMibRevision(SNMP_PDU_GETNEXT, item.id)), std::nullopt);
      EXPECT_EQ(Answer(GetServerMibRevision(SNMP_PDU_SET, item.id)), std::nullopt);
    }
  }
  winhost::testing::TempHostRoot root;
  // Items outside the ten above are answered with 0, not with a null record.
  EXPECT_EQ(Answer(GetServerMibRevision(SNMP_PDU_GET, 102)), 0);
  EXPECT_EQ(Answer(GetServerMibRevision(SNMP_PDU_GET, 300)), 0);
}

// The two halves are read independently: a stored major of 2 does not change the minor's fallback
// of 48.
TEST(ServerScalars, RevisionMinorMissingKeepsItsDefault) {
  winhost::testing::TempHostRoot root;
  WriteStore(kRemoteBoardKey, kRevMajorValue, REG_DWORD, Dword(2));
  EXPECT_EQ(Answer(GetServerMibRevision(SNMP_PDU_GET, 900)), 2);
  EXPECT_EQ(Answer(GetServerMibRevision(SNMP_PDU_GET, 901)), 48);
}

TEST(ServerScalars, StatsPerItemAndForm) {
  // Item base + 2 answers byte 1, here 3. Item base + 3 answers bytes 2 to 5, lowest first:
  // 0x84030201. Its top bit is set, so the LONG is negative and shows that the bits pass
  // unchanged.
  const std::vector<BYTE> stats = {6, 3, 0x01, 0x02, 0x03, 0x84};
  for (UINT base : {100u, 200u, 900u, 2200u, 6000u}) {
    for (UINT item : {base + 2, base + 3}) {
      const LONG expected = item == base + 2 ? 3 : static_cast<LONG>(0x84030201u);
      for (Form form : kForms) {
        SCOPED_TRACE(testing::Message() << item << " form " << static_cast<int>(form));
        winhost::testing::TempHostRoot root;
        switch (form) {
          case Form::kValue:
            WriteStore(GroupKeyOfItem(item), kMibStatsValue, REG_BINARY, stats);
            break;
          case Form::kMissing:
            WriteStore(GroupKeyOfItem(item));
            break;
          case Form::kNoKey:
            break;
          case Form::kShort:
            // Byte 1 is present, yet base + 2 must stay unanswered too: the value counts only as a
            // whole of 6 bytes.
            WriteStore(GroupKeyOfItem(item), kMibStatsValue, REG_BINARY, {6, 3, 1});
            break;
          case Form::kLong:
            WriteStore(GroupKeyOfItem(item), kMibStatsValue, REG_BINARY, {6, 3, 1, 2, 3, 4, 5});
            break;
          case Form::kWrongType:
            WriteStore(GroupKeyOfItem(item), kMibStatsValue, REG_SZ, stats);
            break;
        }
        // Unlike the revisions, the statistics have no fallback, so any form but the good one
        // gives no record.
        EXPECT_EQ(Answer(GetServerMibStats(SNMP_PDU_GET, item)),
                  form == Form::kValue ? std::optional<LONG>(expected) : std::nullopt);
        EXPECT_EQ(Answer(GetServerMibStats(SNMP_PDU_GETNEXT, item)), std::nullopt);
      }
    }
  }
  winhost::testing::TempHostRoot root;
  WriteStore(kStdEquipmentKey, kMibStatsValue, REG_BINARY, stats);
  // Even with good statistics stored for group 1, a revision item (100) and an item past the last
  // (104) get no answer.
  EXPECT_EQ(Answer(GetServerMibStats(SNMP_PDU_GET, 100)), std::nullopt);
  EXPECT_EQ(Answer(GetServerMibStats(SNMP_PDU_GET, 104)), std::nullopt);
}

TEST(ServerScalars, QueryGroupValue) {
  winhost::testing::TempHostRoot root;
  BYTE buffer[8] = {};
  // The length goes in as the buffer's size and comes back as the value's, so it is set again
  // before a read that depends on it.
  DWORD length = sizeof(buffer);
  // No key exists yet; a missing key and, further down, a missing value give the same error.
  EXPECT_EQ(QueryGroupValue(kHealthKeyIndex, u"Memory", buffer, &length), ERROR_FILE_NOT_FOUND);
  WriteStore(kHealthKey, u"Memory", REG_BINARY, {1, 2, 3});
  length = sizeof(buffer);
  EXPECT_EQ(QueryGroupValue(kHealthKeyIndex, u"Memory", buffer, &length), ERROR_SUCCESS);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer[2], 3);
  // One byte less than the stored three: the call reports ERROR_MORE_DATA and not a cut-off
  // success.
  length = 2;
  EXPECT_EQ(QueryGroupValue(kHealthKeyIndex, u"Memory", buffer, &length), ERROR_MORE_DATA);
  EXPECT_EQ(QueryGroupValue(kHealthKeyIndex, u"Absent", buffer, &length), ERROR_FILE_NOT_FOUND);
  // The key was closed each time: it can go at once.
  HKEY server = nullptr;
  // RegDeleteKeyW takes the name of a subkey, so the parent of Health is opened.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMibStoreKey) + u"\\TornelServer").c_str(), 0,
                          KEY_ALL_ACCESS, &server),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(server, u"Health"), ERROR_SUCCESS);
  RegCloseKey(server);
}

}  // namespace
