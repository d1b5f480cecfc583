// The group scalars per item and per form of the stored value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "common/mib_store.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// Integer division drops the item's last two digits, so 1403 gives 14 and the IDE key. The fibre
// array key is the default, so items of any further group would land there unless they get a case
// of their own.
const char16_t* GroupKeyOf(UINT item) {
  switch (item / 100) {
    case 3:
      return kDriveArrayGroupKey;
    case 5:
      return kScsiGroupKey;
    case 8:
      return kStorageSystemGroupKey;
    case 14:
      return kIdeGroupKey;
    default:
      return kFibreArrayGroupKey;
  }
}

// A null name creates the group key and stores no value, which is how the missing-value form is
// set up. The ASSERT macros return from this helper only, so the calling test still runs on after
// a failure here.
void WriteValue(const char16_t* group_key, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + group_key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  if (name != nullptr) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// The INTEGER a handler answers, or nothing.
std::optional<LONG> Answer(MibValueRecord* record) {
  // No record becomes nullopt, which keeps a refused request distinct from an answer of 0. The
  // number is copied out before the record is freed, so callers have nothing to release.
  if (record == nullptr) return std::nullopt;
  EXPECT_EQ(record->asn_type, ASN_INTEGER);
  const LONG value = record->value.number;
  SnmpUtilMemFree(record);
  return value;
}

// Only kOk holds a usable value. kMissing has the key without the value, kShort the right type
// with too few bytes, kWrongType the same bytes under another type, and kNoKey not even the key.
enum class Form { kOk, kMissing, kShort, kWrongType, kNoKey };
constexpr Form kForms[] = {Form::kOk, Form::kMissing, Form::kShort, Form::kWrongType, Form::kNoKey};

TEST(GroupScalars, RevisionPerItemAndForm) {
  struct Item {
    UINT id;
    bool major;
    LONG fallback;
  };
  const Item items[] = {{300, true, 1},  {301, false, 89}, {500, true, 1},  {501, false, 43},
                        {800, true, 1},  {801, false, 32}, {1400, true, 1}, {1401, false, 12},
                        {1600, true, 1}, {1601, false, 34}};
  for (const Item& item : items) {
    for (Form form : kForms) {
      // A new root for each form keeps a value stored by one form from answering for the next.
      // kNoKey depends on this, since it writes nothing and expects to find nothing.
      winhost::testing::TempHostRoot root;
      const char16_t* name = item.major ? kRevMajorValue : kRevMinorValue;
      switch (form) {
        case Form::kOk:
          WriteValue(GroupKeyOf(item.id), name, REG_DWORD, {7, 1, 0, 0});
          break;
        case Form::kMissing:
          WriteValue(GroupKeyOf(item.id), nullptr, 0, {});
          break;
        case Form::kShort:
          WriteValue(GroupKeyOf(item.id), name, REG_DWORD, {7, 1});
          break;
        case Form::kWrongType:
          WriteValue(GroupKeyOf(item.id), name, REG_BINARY, {7, 1, 0, 0});
          break;
        case Form::kNoKey:
          break;
      }
      // The bytes 7, 1, 0, 0 read as a little-endian DWORD are 0x107, or 263, which matches none
      // of the fallbacks. A stored value therefore can't be mistaken for a default.
      const LONG expected = form == Form::kOk ? 0x107 : item.fallback;
      EXPECT_EQ(Answer(GetMibRevision(SNMP_PDU_GET, item.id)), expected)
          << item.id << " form " << static_cast<int>(form);
      EXPECT_EQ(Answer(GetMibRevision(SNMP_PDU_GETNEXT, item.id)), std::nullopt) << item.id;
      EXPECT_EQ(Answer(GetMibRevision(SNMP_PDU_SET, item.id)), std::nullopt) << item.id;
    }
  }
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(Answer(GetMibRevision(SNMP_PDU_GET, 302)), 0);  // not a revision item
  EXPECT_EQ(Answer(GetMibRevision(SNMP_PDU_GET, 0)), 0);
}

TEST(GroupScalars, StatsPerItemAndForm) {
  struct Item {
    UINT id;
    bool number;
  };
  const Item items[] = {{302, false},  {303, true},  {502, false},  {503, true}, {808, false},
                        {1402, false}, {1403, true}, {1602, false}, {1603, true}};
  // The byte at offset 1 is the condition, here 4, and the four bytes from offset 2 are the
  // little-endian number 0x8002012C. The first byte differs from the condition, so reading the
  // wrong offset would show.
  const std::vector<BYTE> stats = {3, 4, 0x2C, 0x01, 0x02, 0x80};
  for (const Item& item : items) {
    for (Form form : kForms) {
      winhost::testing::TempHostRoot root;
      switch (form) {
        case Form::kOk:
          WriteValue(GroupKeyOf(item.id), kMibStatsValue, REG_BINARY, stats);
          break;
        case Form::kMissing:
          WriteValue(GroupKeyOf(item.id), nullptr, 0, {});
          break;
        case Form::kShort:
          WriteValue(GroupKeyOf(item.id), kMibStatsValue, REG_BINARY, {3, 4, 0x2C});
          break;
        case Form::kWrongType:
          WriteValue(GroupKeyOf(item.id), kMibStatsValue, REG_SZ, stats);
          break;
        case Form::kNoKey:
          break;
      }
      std::optional<LONG> expected;
      // The number has its top bit set, so as a LONG it is -2147352276, which checks that all 32
      // bits come through. The other forms leave expected empty because these items have no
      // fallback.
      if (form == Form::kOk) expected = item.number ? static_cast<LONG>(0x8002012Cu) : 4;
      EXPECT_EQ(Answer(GetMibStats(SNMP_PDU_GET, item.id)), expected)
          << item.id << " form " << static_cast<int>(form);
      // GETNEXT is tried only where GET has an answer, so an empty result here must come from the
      // request type.
      if (form == Form::kOk) {
        EXPECT_EQ(Answer(GetMibStats(SNMP_PDU_GETNEXT, item.id)), std::nullopt) << item.id;
      }
    }
  }
  // A value longer than 6 bytes is not read; an item outside the table has no answer.
  winhost::testing::TempHostRoot root;
  // The first two bytes match the good value and a condition of 4 is present, so only the seventh
  // byte can cause the refusal.
  WriteValue(kDriveArrayGroupKey, kMibStatsValue, REG_BINARY, {3, 4, 0, 0, 0, 0, 9});
  EXPECT_EQ(Answer(GetMibStats(SNMP_PDU_GET, 302)), std::nullopt);
  // With a valid value stored under the group's key, the empty answer for 803 shows that the item
  // itself is not served.
  WriteValue(kStorageSystemGroupKey, kMibStatsValue, REG_BINARY, stats);
  EXPECT_EQ(Answer(GetMibStats(SNMP_PDU_GET, 803)), std::nullopt);
  EXPECT_EQ(Answer(GetMibStats(SNMP_PDU_GET, 300)), std::nullopt);
}

}  // namespace
