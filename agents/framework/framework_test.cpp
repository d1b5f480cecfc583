// The framework's shared loader, its own MIB-store reader, the set sequence and the answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/framework/answers.h"
#include "agents/framework/set_sequence.h"
#include "agents/framework/table_rows.h"
#include "common/mib_store.h"
#include "common/mib_store_keys.h"
#include "platform/base/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// Rows of 6-byte records: a 16-bit index and a 4-byte text kept as a string of the row's own.
struct TextRow {
  UINT index;
  BYTE* text;
  UINT length;
};

// The structure goes into the entry before anything else can fail, so a row left half built by a
// failed text or index allocation is still reachable from its entry.
bool BuildTextRow(const BYTE* record, MibRowEntry* entry) {
  auto* row = static_cast<TextRow*>(AllocateRow(sizeof(TextRow)));
  entry->row = row;
  if (row == nullptr) return false;
  // The index is stored low byte first: {2, 0} gives 2 and {0, 1} would give 256.
  row->index = static_cast<UINT>(record[0] | (record[1] << 8));
  row->text = static_cast<BYTE*>(SnmpUtilMemAlloc(4));
  if (row->text == nullptr) return false;
  std::memcpy(row->text, record + 2, 4);
  row->length = 4;
  return SetRowIndex(entry, {row->index});
}

void ReleaseTextRow(void* row) {
  SnmpUtilMemFree(static_cast<TextRow*>(row)->text);
}

constexpr RowBuilder kTextRows{6, BuildTextRow, ReleaseTextRow};

// The ReadMibStoreValues test reaches this key through entry 24 of kNames, so this path and the
// index 24 used by the tests must change together.
const std::u16string kTableKey = std::u16string(kMibStoreKey) + u"\\TornelStorage\\DriveArray\\Controller";

LONG OpenTestKey(DWORD key_index, HKEY* key) {
  EXPECT_EQ(key_index, 24u);
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTableKey.c_str(), 0, KEY_READ, key);
}

struct Value {
  DWORD type;
  std::vector<BYTE> data;
};

// Starts from a deleted tree, so values from an earlier call cannot survive into a shorter list.
// An empty list leaves a key without values, which the tests keep apart from a missing key.
void WriteTable(const std::vector<Value>& values) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTableKey.c_str());
  HKEY key = nullptr;
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTableKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The single digit holds for up to ten values, 0 to 9; an eleventh would be named with ':'.
    const std::u16string name = u"Controller" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    RegSetValueExW(key, name.c_str(), 0, values[i].type, values[i].data.data(),
                   static_cast<DWORD>(values[i].data.size()));
  }
  RegCloseKey(key);
}

class SharedLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock stands still between Advance calls, so load times can be compared for
    // equality.
    winhost::clock::UseManualClock();
    descriptor_.key_index = 24;
    descriptor_.one = 1;
  }
  void TearDown() override { FreeTableRows(&descriptor_, kTextRows); }

  // Returns the rows in table order, unsorted, so the caller's comparison covers the order too. On
  // the way it checks that each index identifier is one arc equal to the row's own index.
  std::vector<std::pair<UINT, std::string>> Rows() const {
    std::vector<std::pair<UINT, std::string>> out;
    for (UINT i = 0; i < descriptor_.row_count; ++i) {
      const auto* row = static_cast<const TextRow*>(descriptor_.rows[i].row);
      EXPECT_EQ(descriptor_.rows[i].index.idLength, 1u);
      EXPECT_EQ(descriptor_.rows[i].index.ids[0], row->index);
      out.emplace_back(row->index, std::string(reinterpret_cast<const char*>(row->text), row->length));
    }
    return out;
  }

  winhost::testing::TempHostRoot root_;
  MibTableDescriptor descriptor_{};
};

TEST_F(SharedLoader, RowsOnlyFromBinaryValuesOfTheRecordSize) {
  WriteTable({{REG_BINARY, {2, 0, 'a', 'b', 'c', 'd'}},
              {REG_BINARY, {1, 0, 'e', 'f', 'g'}},            // short
              {REG_BINARY, {3, 0, 'h', 'i', 'j', 'k', 'l'}},  // long
              {REG_DWORD, {4, 0, 'm', 'n', 'o', 'p'}},        // not binary
              {REG_BINARY, {1, 0, 'q', 'r', 's', 't'}}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadTableRows(&descriptor_, kTextRows, OpenTestKey), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One newline means one message for all three skipped values, not one for each.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("3 value(s)"), std::string::npos) << err;
  // The rows keep the order of the values, 2 before 1, and are not sorted by index.
  EXPECT_EQ(Rows(), (std::vector<std::pair<UINT, std::string>>{{2, "abcd"}, {1, "qrst"}}));
  // The unary plus passes a copy: gtest binds its arguments by reference, and a 64-bit field in a
  // struct packed to 4 bytes may not be aligned for that.
  EXPECT_EQ(+descriptor_.load_time, CurrentTime64());
}

TEST_F(SharedLoader, EmptyAndMissingKeys) {
  WriteTable({{REG_BINARY, {2, 0, 'a', 'b', 'c', 'd'}}});
  ASSERT_EQ(LoadTableRows(&descriptor_, kTextRows, OpenTestKey), 0u);
  const LONGLONG first = descriptor_.load_time;
  winhost::clock::Advance(5000);
  // No values: no rows, a fresh load time.
  WriteTable({});
  EXPECT_EQ(LoadTableRows(&descriptor_, kTextRows, OpenTestKey), 0u);
  EXPECT_EQ(descriptor_.row_count, 0u);
  EXPECT_EQ(+descriptor_.load_time, first + 5);
  // No key: the old rows are gone, the load time stays, the error comes back.
  WriteTable({{REG_BINARY, {2, 0, 'a', 'b', 'c', 'd'}}});
  ASSERT_EQ(LoadTableRows(&descriptor_, kTextRows, OpenTestKey), 0u);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTableKey.c_str());
  // The clock now stands at first + 10, so a load time still at first + 5 proves that the failed
  // load did not renew it.
  winhost::clock::Advance(5000);
  EXPECT_EQ(LoadTableRows(&descriptor_, kTextRows, OpenTestKey), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(descriptor_.row_count, 0u);
  EXPECT_EQ(+descriptor_.rows, nullptr);
  EXPECT_EQ(+descriptor_.load_time, first + 5);
}

TEST_F(SharedLoader, EveryFailedAllocationLeavesTheTableEmpty) {
  WriteTable({{REG_BINARY, {2, 0, 'a', 'b', 'c', 'd'}}, {REG_BINARY, {1, 0, 'q', 'r', 's', 't'}}});
  descriptor_.load_time = 77;
  // Rows array, then per row: structure, text, index: seven allocations; each one fails once.
  for (unsigned n = 1; n <= 7; ++n) {
    // n = 3 fails the first row's text after its structure exists; n = 7 fails the second row's
    // index while the first row is complete, so whole and half-built rows both have to be
    // released.
    winhost::snmpapi::FailNthAllocation(n);
    EXPECT_EQ(LoadTableRows(&descriptor_, kTextRows, OpenTestKey), ERROR_NOT_ENOUGH_MEMORY) << n;
    EXPECT_EQ(descriptor_.row_count, 0u) << n;
    EXPECT_EQ(+descriptor_.rows, nullptr) << n;
    EXPECT_EQ(+descriptor_.load_time, 77) << n;
  }
  winhost::snmpapi::FailNthAllocation(0);
  EXPECT_EQ(LoadTableRows(&descriptor_, kTextRows, OpenTestKey), 0u);
  EXPECT_EQ(descriptor_.row_count, 2u);
}

// Evaluated at compile time, so a name of 128 characters or more stops the build instead of
// throwing.
constexpr MibKeyNameTable kNames = MakeMibKeyNameTable(kMibKeyNames);

TEST_F(SharedLoader, ReadMibStoreValuesZeroFillsWhatTheValuesDoNotTake) {
  WriteTable({{REG_BINARY, {1, 2, 3, 4, 5, 6}}, {REG_BINARY, {7, 8}}});
  DWORD length = 0;
  DWORD longest = 0;
  DWORD count = 0;
  EXPECT_EQ(
      ReadMibStoreValues(kNames, nullptr, 24, nullptr, kMibStoreKey, nullptr, &length, &longest, &count),
      ERROR_MORE_DATA);
  // The size asked for is count times longest, 2 * 6 = 12, though the values hold only 8 bytes.
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(longest, 6u);
  EXPECT_EQ(count, 2u);
  // The 0xEE fill tells bytes written as zero from bytes not written: after 8 bytes of data come 4
  // zeros up to 12, and the last 4 keep the fill.
  std::vector<BYTE> buffer(16, 0xEE);
  length = 16;
  EXPECT_EQ(ReadMibStoreValues(kNames, nullptr, 24, nullptr, kMibStoreKey, buffer.data(), &length, &longest,
                               &count),
            ERROR_SUCCESS);
  EXPECT_EQ(length, 16u) << "the length stays as given";
  EXPECT_EQ(buffer, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  // No memory for the work buffer: 8, nothing thrown, the buffer untouched.
  std::fill(buffer.begin(), buffer.end(), BYTE{0xEE});
  winhost::snmpapi::FailNthAllocation(1);
  EXPECT_EQ(ReadMibStoreValues(kNames, nullptr, 24, nullptr, kMibStoreKey, buffer.data(), &length, &longest,
                               &count),
            ERROR_NOT_ENOUGH_MEMORY);
  winhost::snmpapi::FailNthAllocation(0);
  EXPECT_EQ(buffer, std::vector<BYTE>(16, 0xEE));
  length = 11;
  EXPECT_EQ(ReadMibStoreValues(kNames, nullptr, 24, nullptr, kMibStoreKey, buffer.data(), &length, &longest,
                               &count),
            ERROR_MORE_DATA);
  EXPECT_EQ(
      ReadMibStoreValues(kNames, nullptr, 25, nullptr, kMibStoreKey, nullptr, &length, &longest, &count),
      ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(
      ReadMibStoreValues(kNames, u"far-away", 24, nullptr, kMibStoreKey, nullptr, &length, &longest, &count),
      ERROR_BAD_NETPATH);
}

// A reader whose first answer is scripted.
LONG g_first_answer = 0;
LONG ScriptedReader(DWORD, BYTE*, DWORD* length, DWORD*, DWORD* count) {
  *length = 0;
  *count = 0;
  return g_first_answer;
}

// Success as the reader's first answer also ends the load with no rows and the old load time,
// unlike a load from an existing key without values, which renews the time.
TEST_F(SharedLoader, TheReadersFirstAnswerEndsTheLoadAsItIs) {
  descriptor_.load_time = 77;
  for (LONG answer : {LONG{ERROR_SUCCESS}, LONG{ERROR_FILE_NOT_FOUND}, LONG{ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(answer);
    g_first_answer = answer;
    EXPECT_EQ(LoadTableRowsThrough(&descriptor_, kTextRows, ScriptedReader), static_cast<UINT>(answer));
    EXPECT_EQ(descriptor_.row_count, 0u);
    EXPECT_EQ(+descriptor_.load_time, 77);
  }
}

// A SET-command library standing in for the engine's loading: records its calls.
std::vector<std::vector<UINT>> g_instances;
UINT g_library_result = 0;
UINT RecordCommand(UINT command, AsnObjectIdentifier* instance, AsnAny* value) {
  std::vector<UINT> call = {command};
  call.insert(call.end(), instance->ids, instance->ids + instance->idLength);
  call.push_back(static_cast<UINT>(value->asnValue.number));
  g_instances.push_back(call);
  return g_library_result;
}
UINT g_load_result = 0;
UINT LoadRecordingLibrary(MibSetLibrary* library) {
  if (g_load_result != 0) return g_load_result;
  library->entry = RecordCommand;
  library->loaded = 1;
  return 0;
}

TEST(SetSequence, Steps) {
  EngineFunctionTable engine{};
  engine.LoadSetLibrary = LoadRecordingLibrary;
  MibSetLibrary library = {"halwick.dll", nullptr, 0, {}};
  MibTableDescriptor a{};
  MibTableDescriptor b{};
  SnmpVarBind bind{};
  bind.value.asnType = ASN_INTEGER;
  bind.value.asnValue.number = 9;
  const SetCommand command{&library, 306, 5, {&a, &b}};

  struct Case {
    const char* what;
    UINT load_result;
    UINT library_result;
    UINT column;
    std::initializer_list<UINT> index;
    UINT status;
    std::vector<UINT> call;  // empty: the library is not called
    bool stale;
  };
  // The index is filled up to two parts: {7} becomes 5.7.0 and {7, 3} becomes 5.7.3. A refusal by
  // the library turns into 5 and still makes both tables stale, whereas a failed load or another
  // column leaves their load times alone.
  const Case cases[] = {
      {"library does not load", 1, 0, 5, {7}, 5, {}, false},
      {"another column", 0, 0, 4, {7}, 2, {}, false},
      {"one-part index", 0, 0, 5, {7}, 0, {306, 5, 7, 0, 9}, true},
      {"two-part index", 0, 0, 5, {7, 3}, 0, {306, 5, 7, 3, 9}, true},
      {"the library refuses", 0, 1, 5, {7}, 5, {306, 5, 7, 0, 9}, true},
  };
  for (const Case& c : cases) {
    library.loaded = 0;
    library.entry = nullptr;
    a.load_time = b.load_time = 100;
    g_instances.clear();
    g_load_result = c.load_result;
    g_library_result = c.library_result;
    EXPECT_EQ(RunSetCommand(&engine, command, c.column, c.index, &bind), c.status) << c.what;
    if (c.call.empty()) {
      EXPECT_TRUE(g_instances.empty()) << c.what;
    } else {
      EXPECT_EQ(g_instances, std::vector<std::vector<UINT>>{c.call}) << c.what;
    }
    EXPECT_EQ(a.load_time == 0 && b.load_time == 0, c.stale) << c.what;
  }
}

TEST(Answers, TextsStringsAndTheUnservedColumn) {
  SnmpVarBind bind{};
  const BYTE field[6] = {'a', 'b', 0, 'c', 'd', 'e'};
  // The text ends at the first NUL, so 'c', 'd' and 'e' are dropped; a field without a NUL, such
  // as the three bytes below, is taken whole.
  EXPECT_EQ(AnswerText(&bind, field, 6), 0u);
  EXPECT_EQ(bind.value.asnValue.string.length, 2u);
  EXPECT_TRUE(bind.value.asnValue.string.dynamic);
  const BYTE full[3] = {'x', 'y', 'z'};
  EXPECT_EQ(AnswerText(&bind, full, 3), 0u);  // replaces (and frees) the previous answer
  EXPECT_EQ(bind.value.asnValue.string.length, 3u);
  EXPECT_EQ(AnswerUnsigned(&bind, ASN_COUNTER32, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(bind.value.asnType, ASN_COUNTER32);
  winhost::snmpapi::FailNthAllocation(1);
  EXPECT_EQ(AnswerOctets(&bind, full, 3), 5u);
  winhost::snmpapi::FailNthAllocation(0);
  SnmpUtilVarBindFree(&bind);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AnswerColumnNotServed(), 2u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Internal Error Services Table\n");
}

}  // namespace
