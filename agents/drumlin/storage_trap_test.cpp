// The storage agent's trap pipeline with its decoder: records in the trap store, the poll thread on the
// manual clock, and this test's thread in the SNMP service's place.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agents/drumlin/storage_traps.h"
#include "agents/framework/trap_pipeline.h"
#include "platform/base/clock.h"
#include "platform/base/host.h"
#include "platform/base/time.h"
#include "platform/eventlog/eventlog.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/support/trap_fixture.h"
#include "tornel_config.h"

namespace {

using namespace trap_fixture;

// These equal ASN_INTEGER and ASN_OCTETSTRING, so a row's type can be compared directly with the
// asnType of a received value.
constexpr WORD kInt = 2;
constexpr WORD kStr = 4;

// One expected row as the drive-array trap tables give it: type, arcs after tornel, index count.
struct Row {
  WORD type;
  std::vector<DWORD> arcs;
  // Build turns a count of 1 into the index {3} and any other count into {3, 9}.
  int index_count;
};

// The lists, written from the trap tables (not from the agent's code).
const std::vector<Row> kList3033 = {{kStr, {3, 2, 2, 1, 1, 20}, 1}, {kInt, {3, 2, 2, 1, 1, 1}, 1},
                                    {kInt, {3, 2, 2, 1, 1, 10}, 1}, {kInt, {3, 2, 2, 1, 1, 2}, 1},
                                    {kStr, {3, 2, 2, 1, 1, 15}, 1}, {kStr, {3, 2, 2, 1, 1, 3}, 1},
                                    {kInt, {3, 2, 2, 2, 1, 12}, 1}};
// Four rows plus the two varbinds that Build puts in front make the six values a 3034 trap
// carries.
const std::vector<Row> kList3034 = {{kStr, {3, 2, 2, 1, 1, 20}, 1},
                                    {kInt, {3, 2, 3, 1, 1, 1}, 2},
                                    {kInt, {3, 2, 3, 1, 1, 2}, 2},
                                    {kInt, {3, 2, 3, 1, 1, 4}, 2}};
const std::vector<Row> kList3038 = {{kStr, {3, 2, 2, 1, 1, 20}, 1}, {kInt, {3, 2, 2, 1, 1, 2}, 1},
                                    {kInt, {3, 2, 2, 2, 1, 1}, 1},  {kStr, {3, 2, 2, 2, 1, 11}, 1},
                                    {kInt, {3, 2, 2, 2, 1, 12}, 1}, {kInt, {3, 2, 2, 2, 1, 2}, 1},
                                    {kInt, {3, 2, 2, 2, 1, 5}, 1}};
// Trap 3040 is checked against this same list, so a change here affects both numbers.
const std::vector<Row> kList3039 = {{kStr, {3, 2, 2, 1, 1, 20}, 1},
                                    {kInt, {3, 2, 2, 1, 1, 2}, 1},
                                    {kInt, {3, 2, 2, 2, 1, 1}, 1},
                                    {kStr, {3, 2, 2, 2, 1, 11}, 1},
                                    {kInt, {3, 2, 2, 2, 1, 12}, 1}};
const std::vector<Row> kList3046 = {
    {kStr, {3, 2, 2, 1, 1, 20}, 1}, {kInt, {3, 2, 5, 1, 1, 1}, 2},  {kInt, {3, 2, 5, 1, 1, 2}, 2},
    {kStr, {3, 2, 5, 1, 1, 64}, 2}, {kInt, {3, 2, 5, 1, 1, 60}, 2}, {kStr, {3, 2, 5, 1, 1, 3}, 2},
    {kStr, {3, 2, 5, 1, 1, 4}, 2},  {kStr, {3, 2, 5, 1, 1, 51}, 2}, {kInt, {3, 2, 5, 1, 1, 55}, 2},
    {kInt, {3, 2, 5, 1, 1, 6}, 2},  {kInt, {3, 2, 5, 1, 1, 50}, 2}};
const std::vector<Row> kList3047 = {{kStr, {3, 2, 2, 1, 1, 20}, 1}, {kInt, {3, 2, 4, 1, 1, 1}, 2},
                                    {kInt, {3, 2, 4, 1, 1, 2}, 2},  {kInt, {3, 2, 4, 1, 1, 3}, 2},
                                    {kStr, {3, 2, 4, 1, 1, 12}, 2}, {kInt, {3, 2, 4, 1, 1, 7}, 2}};
// The first eight rows equal those of 3046. The lists part at the ninth, column 73 here and 55
// there, which is why a 3046 record renumbered to 3049 has to be refused.
const std::vector<Row> kList3049 = {
    {kStr, {3, 2, 2, 1, 1, 20}, 1}, {kInt, {3, 2, 5, 1, 1, 1}, 2},  {kInt, {3, 2, 5, 1, 1, 2}, 2},
    {kStr, {3, 2, 5, 1, 1, 64}, 2}, {kInt, {3, 2, 5, 1, 1, 60}, 2}, {kStr, {3, 2, 5, 1, 1, 3}, 2},
    {kStr, {3, 2, 5, 1, 1, 4}, 2},  {kStr, {3, 2, 5, 1, 1, 51}, 2}, {kInt, {3, 2, 5, 1, 1, 73}, 2}};

// SAS, storage-box, ATA, fibre host controller and iSCSI lists, from their trap tables.
const std::vector<Row> kList5022 = {{kStr, {5, 5, 1, 1, 1, 2}, 1},  {kStr, {5, 5, 2, 1, 1, 3}, 2},
                                    {kInt, {5, 5, 2, 1, 1, 1}, 2},  {kInt, {5, 5, 2, 1, 1, 2}, 2},
                                    {kInt, {5, 5, 2, 1, 1, 5}, 2},  {kInt, {5, 5, 2, 1, 1, 16}, 2},
                                    {kStr, {5, 5, 2, 1, 1, 4}, 2},  {kStr, {5, 5, 2, 1, 1, 7}, 2},
                                    {kStr, {5, 5, 2, 1, 1, 10}, 2}, {kStr, {5, 5, 2, 1, 1, 17}, 2}};
// Like 5022 this has ten rows, so the varbind count cannot tell the two apart. Column 5 is missing
// and column 19 is added at the end, which makes the names differ from varbind 7 on: two fixed
// ones plus the fifth row.
const std::vector<Row> kList5026 = {{kStr, {5, 5, 1, 1, 1, 2}, 1},  {kStr, {5, 5, 2, 1, 1, 3}, 2},
                                    {kInt, {5, 5, 2, 1, 1, 1}, 2},  {kInt, {5, 5, 2, 1, 1, 2}, 2},
                                    {kInt, {5, 5, 2, 1, 1, 16}, 2}, {kStr, {5, 5, 2, 1, 1, 4}, 2},
                                    {kStr, {5, 5, 2, 1, 1, 7}, 2},  {kStr, {5, 5, 2, 1, 1, 10}, 2},
                                    {kStr, {5, 5, 2, 1, 1, 17}, 2}, {kInt, {5, 5, 2, 1, 1, 19}, 2}};
// `ninth` is the column of the seventh row, which becomes the ninth varbind once the two fixed
// ones stand in front. It is the one place where 8029, 8030 and 8031 differ, and the names here
// have five arcs after tornel instead of six.
std::vector<Row> BoxRows(DWORD ninth) {
  return {{kStr, {8, 2, 1, 1, 18}, 2},    {kInt, {8, 2, 1, 1, 1}, 2}, {kInt, {8, 2, 1, 1, 2}, 2},
          {kStr, {8, 2, 1, 1, 6}, 2},     {kStr, {8, 2, 1, 1, 4}, 2}, {kStr, {8, 2, 1, 1, 17}, 2},
          {kInt, {8, 2, 1, 1, ninth}, 2}, {kStr, {8, 2, 1, 1, 23}, 2}};
}
const std::vector<Row> kList8029 = BoxRows(7);
const std::vector<Row> kList8030 = BoxRows(9);
const std::vector<Row> kList8031 = BoxRows(11);
// The first six rows match BoxRows. The list then goes its own way with column 28 and ends with
// two more texts, so it is written out in full.
const std::vector<Row> kList8032 = {{kStr, {8, 2, 1, 1, 18}, 2}, {kInt, {8, 2, 1, 1, 1}, 2},
                                    {kInt, {8, 2, 1, 1, 2}, 2},  {kStr, {8, 2, 1, 1, 6}, 2},
                                    {kStr, {8, 2, 1, 1, 4}, 2},  {kStr, {8, 2, 1, 1, 17}, 2},
                                    {kInt, {8, 2, 1, 1, 28}, 2}, {kStr, {8, 2, 1, 1, 23}, 2},
                                    {kStr, {8, 2, 1, 1, 25}, 2}, {kStr, {8, 2, 1, 1, 26}, 2}};
const std::vector<Row> kList14004 = {{kInt, {14, 2, 4, 1, 1, 1}, 2},  {kInt, {14, 2, 4, 1, 1, 2}, 2},
                                     {kStr, {14, 2, 4, 1, 1, 3}, 2},  {kStr, {14, 2, 4, 1, 1, 4}, 2},
                                     {kStr, {14, 2, 4, 1, 1, 5}, 2},  {kInt, {14, 2, 4, 1, 1, 6}, 2},
                                     {kInt, {14, 2, 4, 1, 1, 11}, 2}, {kInt, {14, 2, 4, 1, 1, 12}, 2}};
const std::vector<Row> kList16028 = {{kStr, {16, 2, 7, 1, 1, 11}, 1}, {kInt, {16, 2, 7, 1, 1, 1}, 1},
                                     {kInt, {16, 2, 7, 1, 1, 4}, 1},  {kInt, {16, 2, 7, 1, 1, 3}, 1},
                                     {kStr, {16, 2, 7, 1, 1, 10}, 1}, {kStr, {16, 2, 7, 1, 1, 6}, 1},
                                     {kStr, {16, 2, 7, 1, 1, 12}, 1}};
// A single row, giving three values in all. Trap 169002 shares it.
const std::vector<Row> kList169001 = {{kStr, {169, 2, 2, 1, 1, 2}, 1}};

// Every decodable number with its list.
const std::pair<DWORD, const std::vector<Row>*> kAllLists[] = {
    {3033, &kList3033},     {3034, &kList3034},    {3038, &kList3038},   {3039, &kList3039},
    {3040, &kList3039},     {3046, &kList3046},    {3047, &kList3047},   {3049, &kList3049},
    {5022, &kList5022},     {5026, &kList5026},    {8029, &kList8029},   {8030, &kList8030},
    {8031, &kList8031},     {8032, &kList8032},    {14004, &kList14004}, {16028, &kList16028},
    {169001, &kList169001}, {169002, &kList169001}};

// With no arcs the result is the seven-arc enterprise identifier itself, which the tests compare
// with a trap's enterprise.
std::vector<DWORD> Tornel(const std::vector<DWORD>& arcs) {
  std::vector<DWORD> all{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  all.insert(all.end(), arcs.begin(), arcs.end());
  return all;
}

// One trap as the service receives it.
struct Value {
  std::vector<DWORD> name;
  BYTE type;
  // Stays 0 in a received value that is no integer, just as `text` stays empty in one that is no
  // string.
  LONG number;
  std::string text;
};
// Holds copies rather than pointers into the varbind list, because Drain frees that list before
// the tests look at the trap.
struct Trap {
  std::vector<UINT> enterprise;
  LONG generic;
  LONG specific;
  ULONG stamp;
  std::vector<Value> values;
};

// The record of `trap_number` with the rows' varbinds: integers 100 + row, texts "text<row>"; the
// expected values alongside.
struct Built {
  std::vector<BYTE> record;
  std::vector<Value> expected;
};
// `patches` overwrite bytes of the finished record and leave `expected` alone. `texts` is indexed
// by row, integer rows included, and rows past its end get the default text.
Built Build(DWORD trap_number, const std::vector<Row>& rows, const std::string& host = "host1",
            const std::vector<Patch>& patches = {}, std::vector<std::string> texts = {}) {
  std::vector<VarBind> varbinds = {SysName(host), TrapHost(7)};
  // The expected sysName ends at the first NUL: the eight bytes "ab\0cdefg" are expected back as
  // "ab". Without a NUL, find returns npos and substr keeps the whole name.
  const std::string host_text = host.substr(0, host.find('\0'));
  std::vector<Value> expected = {{{1, 3, 6, 1, 2, 1, 1, 5, 0}, kStr, 0, host_text},
                                 {Tornel({11, 2, 11, 1, 0}), kInt, 7, {}}};
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const Row& row = rows[j];
    VarBind varbind;
    varbind.type = row.type;
    varbind.arcs = Tornel(row.arcs);
    // The index goes into the record but not into the expected name below: the trap names the
    // column alone, while the record names the instance.
    varbind.index = row.index_count == 1 ? std::vector<DWORD>{3} : std::vector<DWORD>{3, 9};
    // Numbers and texts both depend on the row's position, so two values of one type that changed
    // places would show up as a mismatch.
    varbind.number = static_cast<DWORD>(100 + j);
    varbind.text = j < texts.size() ? texts[j] : "text" + std::to_string(j);
    varbinds.push_back(varbind);
    // The number is kept for string rows too, although a received string has number 0.
    // ExpectValues therefore compares just the member that fits the type.
    expected.push_back({varbind.arcs, static_cast<BYTE>(row.type), static_cast<LONG>(varbind.number),
                        row.type == kStr ? varbind.text : std::string()});
  }
  return {Record(trap_number, varbinds, patches), expected};
}

class StorageTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock has to be in place before the reference is read and the poll thread starts,
    // so that both count on the same clock.
    winhost::clock::UseManualClock();
    // An auto-reset event that starts unset: a successful wait consumes the signal, so one wake-up
    // may stand for several queued traps.
    trap_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Milliseconds divided by 10 give hundredths of a second, the unit of the trap's time stamp.
    reference_ = static_cast<DWORD>(GetTickCount64() / 10);
    ASSERT_TRUE(InitTrapPipeline(kDrumlinTrapPipeline, trap_event_, reference_, 120));
  }
  void TearDown() override {
    // The pipeline was given the event handle, so it is stopped before the handle is closed. The
    // temporary host root goes last, as members are destroyed after TearDown.
    StopTrapPipeline();
    CloseHandle(trap_event_);
  }

  // Takes every queued trap, as the service does when the trap event is set.
  void Drain() {
    // The loop runs until the queue reports empty. That last, failing call matters as well: it
    // signals that the queue was drained, which the poll thread waits for before it removes the
    // records and ends its pass.
    for (;;) {
      AsnObjectIdentifier enterprise{};
      AsnInteger32 generic = 0;
      AsnInteger32 specific = 0;
      AsnTimeticks stamp = 0;
      SnmpVarBindList list{};
      if (!SnmpTrapFromQueue(&enterprise, &generic, &specific, &stamp, &list)) return;
      // The enterprise identifier is copied arc by arc by its length, and the values are filled in
      // below.
      Trap trap{{enterprise.ids, enterprise.ids + enterprise.idLength}, generic, specific, stamp, {}};
      for (UINT i = 0; i < list.len; ++i) {
        const SnmpVarBind& v = list.list[i];
        Value value{{v.name.ids, v.name.ids + v.name.idLength}, v.value.asnType, 0, {}};
        // The value is a union, so the type decides which member may be read.
        if (v.value.asnType == ASN_INTEGER) value.number = v.value.asnValue.number;
        // The text is taken by its length, since an octet string has no terminator. A NUL or
        // padding byte that slipped into the value would thus be seen by the comparison.
        if (v.value.asnType == ASN_OCTETSTRING)
          value.text.assign(reinterpret_cast<const char*>(v.value.asnValue.string.stream),
                            v.value.asnValue.string.length);
        trap.values.push_back(value);
      }
      // The receiver owns the list and its strings and frees them here, after the values were
      // copied.
      SnmpUtilVarBindListFree(&list);
      traps_.push_back(trap);
    }
  }

  // Moves the clock until the poll thread finished one more pass, serving its traps; `serve` false
  // leaves a hand-over pending (the pass then does not finish).
  void Poll(bool serve = true) {
    // Read before the clock moves; otherwise a quick pass could be missed and the loop would wait
    // for another one.
    const ULONG before = TrapPassesDone();
    // One jump may come before the poll thread has begun its timed wait, so the minute's jump is
    // repeated, up to 200 times, until the pass counter changes.
    for (int round = 0; round < 200 && TrapPassesDone() == before; ++round) {
      winhost::clock::Advance(60000);
      // The time limit of a round is real time, because the manual clock stands still while this
      // loop waits.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (TrapPassesDone() == before && std::chrono::steady_clock::now() < until) {
        // A wait of zero only tests the event, but it still consumes the signal when it was set.
        if (WaitForSingleObject(trap_event_, 0) == WAIT_OBJECT_0) {
          // The signal is used up and the traps are still queued, so the caller has to go on with
          // Drain or StopTrapPipeline itself. Another plain Poll would not be woken for them.
          if (!serve) return;
          Drain();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // A fatal assertion in a helper leaves the helper and not the test, so the tests check the
    // size of traps_ themselves before they index it.
    ASSERT_NE(TrapPassesDone(), before) << "the poll thread did not poll";
  }

  winhost::testing::TempHostRoot root_;
  HANDLE trap_event_ = nullptr;
  DWORD reference_ = 0;
  // Collects across polls. A test that expects the traps of one pass alone clears it first.
  std::vector<Trap> traps_;
};

void ExpectValues(const std::vector<Value>& actual, const std::vector<Value>& expected) {
  // Fatal, because the loop below indexes both vectors by the same position.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Counted from 1, to match the way the varbinds are numbered in the case names.
    SCOPED_TRACE("varbind " + std::to_string(i + 1));
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].type, expected[i].type);
    if (expected[i].type == kInt) {
      EXPECT_EQ(actual[i].number, expected[i].number);
    } else {
      EXPECT_EQ(actual[i].text, expected[i].text);
    }
  }
}

struct DecodeCase {
  const char* what;
  DWORD trap_number;
  const std::vector<Row>* rows;
  // A std::string rather than a C string, since one case carries a NUL inside the name.
  std::string host;
  std::vector<std::string> texts;
};

TEST_F(StorageTrapTest, DecodesEveryListIntoItsValues) {
  // The sysName lengths 0, 4 and 5 cover no text, a text that needs no padding and one that needs
  // three bytes. In the case with given texts, positions 0, 4 and 5 are the string rows of 3033;
  // the entries between them belong to integer rows and are not compared.
  const DecodeCase cases[] = {
      {"3033: nine values, the last the accelerator's column 12", 3033, &kList3033, "host1", {}},
      {"3034", 3034, &kList3034, "host1", {}},
      {"3038", 3038, &kList3038, "host1", {}},
      {"3039", 3039, &kList3039, "host1", {}},
      {"3040 by 3039's list", 3040, &kList3039, "host1", {}},
      {"3046", 3046, &kList3046, "host1", {}},
      {"3047", 3047, &kList3047, "host1", {}},
      {"3049", 3049, &kList3049, "host1", {}},
      {"empty sysName", 3034, &kList3034, "", {}},
      {"sysName of 4 bytes", 3034, &kList3034, "abcd", {}},
      {"sysName of 5 bytes", 3034, &kList3034, "abcde", {}},
      {"sysName with a NUL inside", 3034, &kList3034, std::string("ab\0cdefg", 8), {}},
      {"strings of 5 and 7 bytes", 3033, &kList3033, "host1", {"five5", "", "", "", "seven77", "x"}},
      {"5022: twelve values", 5022, &kList5022, "host1", {}},
      {"5026: column 19 last", 5026, &kList5026, "host1", {}},
      {"8029: box column 7", 8029, &kList8029, "host1", {}},
      {"8030: box column 9", 8030, &kList8030, "host1", {}},
      {"8031: box column 11", 8031, &kList8031, "host1", {}},
      {"8032", 8032, &kList8032, "host1", {}},
      {"14004: ATA disk", 14004, &kList14004, "host1", {}},
      {"16028: fibre host controller", 16028, &kList16028, "host1", {}},
      {"169001: three values", 169001, &kList169001, "host1", {}},
      {"169002 by 169001's list", 169002, &kList169001, "host1", {}},
  };
  // One pipeline serves all the cases in turn, so each case relies on the one before having
  // emptied the store. A leftover record would be counted in the next pass.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    traps_.clear();
    const Built built = Build(c.trap_number, *c.rows, c.host, {}, c.texts);
    Store(built.record);
    Poll();
    EXPECT_EQ(LastTrapPassCounts().decoded, 1u);
    ASSERT_EQ(traps_.size(), 1u);
    // Generic trap 6 is enterprise-specific in SNMPv1: the specific number then tells which trap
    // it is.
    EXPECT_EQ(traps_[0].generic, 6);
    EXPECT_EQ(traps_[0].specific, static_cast<LONG>(c.trap_number));
    EXPECT_EQ(traps_[0].enterprise, Tornel({}));
    EXPECT_EQ(traps_[0].values.size(), c.rows->size() + 2);
    ExpectValues(traps_[0].values, built.expected);
    EXPECT_TRUE(StoredRecords().empty()) << "a decoded record leaves the store";
  }
  // Pins the padding of texts to four bytes, on which the patch offsets of the next test rest: 4
  // bytes add 4 to the empty name's 136, and 5 bytes take up 8 and give 144.
  static_assert(AfterSysName(0) == 136 && AfterSysName(4) == 140 && AfterSysName(5) == 144);
}

TEST_F(StorageTrapTest, RefusedAndUnknownRecordsStayAndAreOfferedAgain) {
  // A varbind starts with 8 bytes: type at 0, reserved word at 2, sub-identifier count at 4,
  // include at 6 and a reserved byte at 7. The patches below add these offsets to the start of the
  // varbind.
  const std::size_t second = AfterSysName(5);  // tornel.11.2.11.1.0 for host "host1"
  // The second varbind takes 40 bytes: 8 of header, seven stored sub-identifiers of 4 bytes and
  // the 4-byte integer. With "host1" it starts at 144 and the third at 184.
  const std::size_t third = second + 40;       // the controller's name
  // The controller's name has 14 arcs with its index, nine of which are stored as sub-identifiers.
  // Its string length therefore lies at 184 + 8 + 36 = 228.
  const std::size_t third_length = third + 8 + 4 * 9;
  std::vector<std::vector<BYTE>> refused = {
      Build(3046, kList3046, "host1", {Word(kTrapRecordTrapNumber, 3049)}).record,  // 3049 with column 55
      Build(3034, {kList3034[0], {kInt, {3, 2, 3, 1, 1, 1}, 1}, kList3034[2], kList3034[3]})
          .record,                                                                     // one index
      Build(3034, kList3034, "host1", {{second + 6, {1}}}).record,                     // include 1
      Build(3034, kList3034, "host1", {{second + 2, {1}}}).record,                     // reserved word
      Build(3034, kList3034, "host1", {{second + 7, {1}}}).record,                     // reserved name byte
      Build(3034, kList3034, "host1", {{second + 4, {8}}}).record,                     // n_subid
      Build(3034, kList3034, "host1", {{second, {4}}}).record,                         // type
      Build(3034, kList3034, "host1", {Word(third_length, 4000)}).record,              // string past the end
      Build(3034, kList3034, "host1", {Word(third_length, 0xFFFFFFFF)}).record,        // string length -1
      Build(3034, kList3034, "host1", {Word(kTrapRecordBindings + 24, 1024)}).record,  // sysName >= 1024
      Build(3034, kList3034, "host1", {{kTrapRecordTrapOid + 2, {0}}}).record,         // trap OID include 0
      Build(3034, kList3034, "host1", {{kTrapRecordUpTimeBinding, {68}}}).record,      // sysUpTime type
      Build(3016, kList3034).record,                                                   // known, no list
      Build(8029,
            [] {  // a box name with one index arc
              std::vector<Row> rows = kList8029;
              // Changes a copy of the list, so the record gets the index {3} where the decoder
              // expects two arcs, and all else stays valid.
              rows[0].index_count = 1;
              return rows;
            }())
          .record,
      Build(5026, kList5022).record,                            // laid out like 5022: column 5 as varbind 7
      Build(8030, kList8029).record,                            // column 7 as varbind 9
      Build(169001, {{kStr, {169, 2, 2, 1, 1, 2}, 2}}).record,  // two index arcs
  };
  // Swapped order: the logical drive's column 2 before its column 1.
  {
    std::vector<Row> swapped = kList3034;
    // Both rows are integers with two index arcs, so types and index counts still fit and the
    // order of the names alone is wrong.
    std::swap(swapped[1], swapped[2]);
    refused.push_back(Build(3034, swapped).record);
  }
  // Short: the value ends inside the third varbind; the buffer's tail reads as zeros.
  {
    std::vector<BYTE> short_record = Build(3034, kList3034).record;
    // Keeps the third varbind's header and its first three sub-identifiers, 8 + 12 bytes, so the
    // record ends in the middle of a name.
    short_record.resize(third + 20);
    refused.push_back(short_record);
  }
  // A real sysName of 1100 bytes.
  refused.push_back(Build(3034, kList3034, std::string(1100, 'h')).record);
  std::vector<std::vector<BYTE>> others = {
      Build(18011, kList3034).record,
      [] {  // larger than the read buffer: its number reads as 0
        std::vector<BYTE> record = Build(3034, kList3034).record;
        // The added bytes are zeros and the front of the record is still a valid 3034. It is the
        // size that makes it count among the others.
        record.resize(5000);
        return record;
      }(),
  };
  for (const auto& record : refused)
    Store(record);
  for (const auto& record : others)
    Store(record);
  // The same counts in the second pass show that neither refused nor unknown records were removed
  // or remembered as done.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass + 1));
    // Nothing is handed over in these passes, so they end without the service taking anything.
    Poll();
    const TrapPassCounts counts = LastTrapPassCounts();
    EXPECT_EQ(counts.decoded, 0u);
    EXPECT_EQ(counts.refused, refused.size());
    EXPECT_EQ(counts.others, others.size());
    EXPECT_TRUE(traps_.empty());
    EXPECT_EQ(StoredRecords().size(), refused.size() + others.size());
  }
}

TEST_F(StorageTrapTest, NewestFirstAndRecordsKeptUntilTheServiceTookThem) {
  const Built first = Build(3034, kList3034, "first");
  const Built second = Build(3047, kList3047, "second");
  Store(first.record);
  Store(second.record);
  Store(Build(18011, kList3034).record);
  Poll(/*serve=*/false);
  // Handed over, not yet taken: both records are still there.
  EXPECT_EQ(StoredRecords().size(), 3u);
  // Taken while the hand-over is still pending. After Drain the pass could already be finished,
  // and the loop would then wait for one that never comes.
  const ULONG before = TrapPassesDone();
  Drain();
  // The records are removed on the poll thread after the queue was drained, so the store can be
  // judged once that thread has counted the pass.
  for (int i = 0; i < 2000 && TrapPassesDone() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(traps_.size(), 2u);
  EXPECT_EQ(traps_[0].specific, 3047) << "the trap enumerated last goes first";
  EXPECT_EQ(traps_[1].specific, 3034);
  // What remains is the record of the unknown number 18011, which was never handed over.
  ASSERT_EQ(StoredRecords().size(), 1u);
  EXPECT_EQ(LastTrapPassCounts().others, 1u);
}

TEST_F(StorageTrapTest, StopBeforeTheServiceTookTheTrapKeepsTheRecord) {
  Store(Build(3034, kList3034).record);
  Poll(/*serve=*/false);
  // Stopping has to end the wait for the service without treating the trap as taken.
  StopTrapPipeline();
  EXPECT_EQ(StoredRecords().size(), 1u);
  // Started again, the pipeline raises the trap once more.
  ASSERT_TRUE(InitTrapPipeline(kDrumlinTrapPipeline, trap_event_, reference_, 120));
  Poll();
  // Exactly one: the trap queued before the stop must not come out beside the one raised after the
  // restart.
  ASSERT_EQ(traps_.size(), 1u);
  EXPECT_EQ(traps_[0].specific, 3034);
  EXPECT_TRUE(StoredRecords().empty());
}

TEST_F(StorageTrapTest, StrayCallOnTheEmptyQueueDoesNotCutTheNextHandOverShort) {
  // The queue is empty, so the call answers FALSE and there is nothing to write through the null
  // pointers.
  EXPECT_FALSE(SnmpTrapFromQueue(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(SnmpTrapFromQueue(nullptr, nullptr, nullptr, nullptr, nullptr));
  Store(Build(3034, kList3034).record);
  Poll(/*serve=*/false);
  // The earlier calls left the drained event set; the hand-over waits for this service anyway.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The real 50 ms give the poll thread time to act on a stale drained event. Had it done so, the
  // record would be gone by now.
  EXPECT_EQ(StoredRecords().size(), 1u);
  Drain();
  ASSERT_EQ(traps_.size(), 1u);
  EXPECT_EQ(traps_[0].values.size(), 6u);
}

TEST_F(StorageTrapTest, TimeStampCountsHundredthsSinceTheServiceStarted) {
  Store(Build(3034, kList3034).record);
  // The manual clock moves in Poll alone, so the difference taken afterwards is exactly the time
  // the poll thread saw pass.
  const ULONGLONG start = GetTickCount64();
  Poll();
  ASSERT_EQ(traps_.size(), 1u);
  const ULONGLONG elapsed = GetTickCount64() - start;
  // The first term is the time since `start`, the second the time from the reference to `start`,
  // both in hundredths. A single one-minute jump gives 60000 / 10 = 6000. The cast keeps the low
  // 32 bits, as the reference did.
  EXPECT_EQ(traps_[0].stamp, static_cast<ULONG>(elapsed / 10 + (start / 10 - reference_)));
}

TEST_F(StorageTrapTest, MissingStoreQueuesNothing) {
  // No record was stored before, so the pass has to finish and count even when there is no trap
  // store to read.
  Poll();
  EXPECT_EQ(LastTrapPassCounts().decoded + LastTrapPassCounts().refused + LastTrapPassCounts().others, 0u);
  EXPECT_TRUE(traps_.empty());
}

// Event-log lines of the agent with `event_id`.
int EventCount(DWORD event_id) {
  // Opened anew on each call to see lines added since. A file that does not exist yet yields no
  // lines and so a count of 0.
  std::ifstream in(winhost::HostRoot() + "/eventlog.jsonl");
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions: a line caught half-written becomes a discarded value, which is
    // no object and is skipped until a later call reads it whole.
    const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && json.value("event_id", 0ull) == event_id) ++count;
  }
  return count;
}

// Waits until `event_id` was logged `count` times (it is written right after the pass ends).
bool WaitForEvents(DWORD event_id, int count) {
  for (int i = 0; i < 2000 && EventCount(event_id) < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Compares for equality, so a report logged too often fails the test just as a missing one does
  // after the two seconds or so of waiting.
  return EventCount(event_id) == count;
}

int ForwardedLines() {
  std::ifstream in(winhost::HostRoot() + "/sennet/forwarded.jsonl");
  int count = 0;
  for (std::string line; std::getline(in, line);)
    ++count;
  return count;
}

void SetForwarder(const std::string& json) {
  // The temporary stream is closed at the end of the statement, so the settings are complete on
  // disk before the next Poll. Each call replaces the former settings.
  std::ofstream(winhost::HostPath("sennet/settings.json")) << json;
}

TEST_F(StorageTrapTest, ForwardingFailureReportedOnceUntilAForwardSucceeds) {
  SetForwarder(R"({"enabled": 1, "result": 31})");
  // Three traps fail to be forwarded in a single pass, yet one event is expected for them
  // together.
  for (int i = 0; i < 3; ++i)
    Store(Build(3034, kList3034).record);
  Poll();
  EXPECT_EQ(traps_.size(), 3u) << "the service gets the traps the forwarder refused";
  EXPECT_TRUE(WaitForEvents(kEventTrapForwardFailed, 1));
  EXPECT_EQ(ForwardedLines(), 0);

  SetForwarder(R"({"enabled": 1, "result": 0})");
  Store(Build(3047, kList3047).record);
  Poll();
  EXPECT_EQ(ForwardedLines(), 1);
  // No waiting here: the count must simply have stayed where the first failure left it.
  EXPECT_EQ(EventCount(kEventTrapForwardFailed), 1);

  SetForwarder(R"({"enabled": 1, "result": 31})");
  Store(Build(3047, kList3047).record);
  // A fresh failure after the success is what brings the count to 2.
  Poll();
  EXPECT_TRUE(WaitForEvents(kEventTrapForwardFailed, 2)) << "a success re-arms the report";
}

TEST_F(StorageTrapTest, PollFailureReportedOnlyForARefusedKnownRecord) {
  Store(Build(18011, kList3034).record);
  Poll();
  // Overwrites the type of the first varbind, sysName, with 2 for INTEGER where a string is
  // required. The number 3034 stays known, so the record is refused and not passed over.
  Store(Build(3034, kList3034, "host1", {{kTrapRecordBindings, {2}}}).record);
  Poll();
  EXPECT_TRUE(WaitForEvents(kEventTrapPollFailed, 1))
      << "the unknown record is no failure, the refused one is";
}

TEST(DrumlinKnownTrapsTest, SixtyFourNumbersEighteenTabled) {
  const auto table = DrumlinKnownTraps();
  ASSERT_EQ(table.size(), 64u);
  EXPECT_EQ(table.front().trap_number, 3016u);
  EXPECT_EQ(table[15].trap_number, 3049u);
  EXPECT_EQ(table.back().trap_number, 169002u);
  int tabled = 0;
  for (const KnownTrapTable& entry : table) {
    EXPECT_EQ(entry.enterprise.idLength, 7u);
    // Entries without a list of their own still carry the two fixed names. The check is fatal
    // because names[0] is read next.
    ASSERT_GE(entry.varbind_count, 2u);
    EXPECT_EQ(std::vector<UINT>(entry.names[0].ids, entry.names[0].ids + entry.names[0].idLength),
              (std::vector<UINT>{1, 3, 6, 1, 2, 1, 1, 5, 0}));
    // More than the two fixed names means that the trap has a list. The 18 counted here are the 18
    // entries of kAllLists.
    if (entry.varbind_count > 2) ++tabled;
  }
  EXPECT_EQ(tabled, 18);
  // Each count is the number of rows plus 2, written out by hand so that an error in the lists
  // above is noticed: 3046 has 11 rows and gives 13.
  const std::pair<DWORD, UINT> counts[] = {{3033, 9},  {3034, 6},  {3038, 9},   {3039, 7},  {3040, 7},
                                           {3046, 13}, {3047, 8},  {3049, 11},  {5022, 12}, {5026, 12},
                                           {8029, 10}, {8032, 12}, {14004, 10}, {16028, 9}, {169001, 3}};
  for (const auto& [number, v] : counts) {
    for (const KnownTrapTable& entry : table)
      if (entry.trap_number == number) {
        EXPECT_EQ(entry.varbind_count, v) << number;
      }
  }
}

// The table's names after the first two are the lists' names, list by list, without index.
TEST(DrumlinKnownTrapsTest, NamesOfEveryDecodableTrapAreItsList) {
  const auto table = DrumlinKnownTraps();
  for (const auto& [number, rows] : kAllLists) {
    SCOPED_TRACE(number);
    const KnownTrapTable* entry = nullptr;
    for (const KnownTrapTable& candidate : table)
      if (candidate.trap_number == number) entry = &candidate;
    ASSERT_NE(entry, nullptr);
    // Fatal, since it guards the reads of names[j + 2] below.
    ASSERT_EQ(entry->varbind_count, rows->size() + 2);
    EXPECT_EQ(std::vector<UINT>(entry->names[1].ids, entry->names[1].ids + entry->names[1].idLength),
              Tornel({11, 2, 11, 1, 0}));
    for (std::size_t j = 0; j < rows->size(); ++j) {
      // The two fixed names are skipped. The failure message says j + 3 because varbinds are
      // counted from 1.
      const AsnObjectIdentifier& name = entry->names[j + 2];
      EXPECT_EQ(std::vector<UINT>(name.ids, name.ids + name.idLength), Tornel((*rows)[j].arcs)) << j + 3;
    }
    // The table holds names without types or indexes, so those two are compared with the list the
    // decoder uses.
    const auto list = StorageTrapList(number);
    ASSERT_EQ(list.size(), rows->size());
    for (std::size_t j = 0; j < rows->size(); ++j) {
      EXPECT_EQ(list[j].type, (*rows)[j].type) << j + 3;
      EXPECT_EQ(list[j].index_count, (*rows)[j].index_count) << j + 3;
    }
  }
}

TEST_F(StorageTrapTest, AtaDiskTrapCarriesItsEntryTypes) {
  const Built built = Build(14004, kList14004);
  Store(built.record);
  Poll();
  ASSERT_EQ(traps_.size(), 1u);
  // The first two types belong to sysName and tornel.11.2.11.1.0. Unlike most lists here, this one
  // goes on with two integers and has no controller name in third place.
  const std::vector<BYTE> types = {kStr, kInt, kInt, kInt, kStr, kStr, kStr, kInt, kInt, kInt};
  ASSERT_EQ(traps_[0].values.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i)
    EXPECT_EQ(traps_[0].values[i].type, types[i]) << "varbind " << i + 1;
}

}  // namespace

// A write to the agent's event log ends the first wait: the first poll follows 0.5 s later, not
// after the full first period.
TEST(StorageTrapFirstWait, FirstPollHalfASecondAfterAWriteToTheLog) {
  winhost::testing::TempHostRoot root;
  winhost::clock::UseManualClock();
  HANDLE trap_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InitTrapPipeline(kDrumlinTrapPipeline, trap_event, 0, 120));
  // One second is less than the first period, so the real pause that follows must not bring a
  // pass.
  winhost::clock::Advance(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(TrapPassesDone(), 0u);

  HANDLE source = RegisterEventSourceA(nullptr, "Storage Agents");
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(source);
  // The poll thread has to notice the write and begin its half-second wait before the clock moves.
  // An earlier jump would not count towards that wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the thread now sleeps its 500 ms
  // 499 ms followed by 1 ms brackets the limit: no pass just before 500 ms, and one as soon as it
  // is reached.
  winhost::clock::Advance(499);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(TrapPassesDone(), 0u);
  winhost::clock::Advance(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (TrapPassesDone() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Exactly one pass, as the clock has not moved since and the next period cannot have run out.
  EXPECT_EQ(TrapPassesDone(), 1u);
  StopTrapPipeline();
  CloseHandle(trap_event);
}
