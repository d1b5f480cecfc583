// The server trap decoder over fixture records: every layout family expanded over its numbers, the
// collection service's own forms, the mutations that must be refused (and why), and the known-trap
// table. The expected names are this test's own copy of the trap tables, not the agent's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "agents/bexley/traps/server_traps.h"
#include "agents/framework/trap_pipeline.h"
#include "tests/support/server_trap_rows.h"
#include "tests/support/trap_fixture.h"
#include "tornel_config.h"

namespace {

using namespace trap_fixture;

// Puts the enterprise prefix before a dotted text, so "11.2.11.1.0" becomes 7 + 5 = 12
// sub-identifiers. An empty text gives the bare enterprise, because the first getline already
// fails; the tests use that for the trap's enterprise. A part that is not a number makes stoul
// throw, which fails the test.
std::vector<UINT> Tornel(const std::string& arcs) {
  std::vector<UINT> ids = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  std::istringstream parts(arcs);
  std::string arc;
  while (std::getline(parts, arc, '.'))
    ids.push_back(static_cast<UINT>(std::stoul(arc)));
  return ids;
}

// Splits at any run of white space, so an empty text gives no words and a trap without varbinds of
// its own gets no extra names.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word)
    words.push_back(word);
  return words;
}

// Maps each decoded trap number to the full list of names it must be sent with. The numbers of a
// row share one list: the two leading names, then the row's own in order.
std::map<DWORD, std::vector<std::vector<UINT>>> EmittedNames() {
  std::map<DWORD, std::vector<std::vector<UINT>>> names;
  for (const EmittedTrap& row : kServerTrapEmitted) {
    for (DWORD number : row.numbers) {
      // The first name is sysName.0 of the standard system group. ExpectTrap counts on these two
      // standing at positions 0 and 1.
      std::vector<std::vector<UINT>> list = {{1, 3, 6, 1, 2, 1, 1, 5, 0}, Tornel("11.2.11.1.0")};
      for (const std::string& word : Words(row.names))
        list.push_back(Tornel(word));
      names[number] = list;
    }
  }
  return names;
}

// Finds the varbind text for a number by a linear search. An unknown number throws instead of
// giving an empty text, since an empty text is a valid family of its own and a mistyped number
// would otherwise build a plausible record.
const std::string& FamilyOf(DWORD trap_number) {
  for (const LayoutRow& row : kServerTrapFamilies)
    for (DWORD number : row.trap_numbers)
      if (number == trap_number) return row.varbinds;
  throw std::invalid_argument("no family");
}

// One decoded trap as the service receives it.
struct Value {
  // The name as sent, which comes from the agent's tables and can differ from the name in the
  // record.
  std::vector<UINT> name;
  BYTE type = 0;
  // Filled only when type is ASN_INTEGER, just as text is only for ASN_OCTETSTRING; otherwise both
  // keep their defaults.
  LONG number = 0;
  std::string text;
};
// Owns copies of everything it holds, so it can be examined after the queue entry has been freed.
struct Decoded {
  // 0 means decoded. It starts at 1, so a record dropped before the decoder runs reads as refused.
  LONG result = 1;
  std::vector<UINT> enterprise;
  LONG specific = 0;
  std::vector<Value> values;
};

// Runs records through the same decode step and known-trap table that the pipeline is described
// with, so the tests cover the route from raw bytes to a queue entry.
class ServerTrapTest : public ::testing::Test {
 protected:
  // The description is a function-local static: it is built on the first call and stays in place
  // for all later tests, whatever pointer to it the pipeline may hold.
  static const TrapPipelineDescription& Pipeline() {
    static const TrapPipelineDescription pipeline = {
        u"Server Agents",
        false,
        nullptr,
        nullptr,
        nullptr,
        BexleyKnownTraps().data(),
        static_cast<UINT>(BexleyKnownTraps().size()),
        DecodeServerTrap,
    };
    return pipeline;
  }
  // GoogleTest calls this before each TEST_F body, so the pipeline is set up ahead of the first
  // Decode.
  void SetUp() override { UseTrapPipelineWithoutThread(Pipeline()); }

  // The record in the poll's zero-filled 4096-byte buffer through the pipeline's decode step.
  static Decoded Decode(const std::vector<BYTE>& record) {
    std::vector<BYTE> buffer(kTrapDataRoom, 0);
    // A record longer than the buffer is cut at its end; a shorter one leaves zeros behind it.
    std::copy(record.begin(), record.begin() + std::min(record.size(), buffer.size()), buffer.begin());
    DWORD number = 0;
    // memcpy reads the number without asking for a DWORD-aligned address.
    std::memcpy(&number, buffer.data() + kTrapRecordTrapNumber, 4);
    Decoded out;
    // A number outside the known-trap table ends here with result 1 and never reaches the decoder.
    // The refusal counters then stay as they were, which the mutation test would notice.
    if (FindKnownTrap(number) != 0) return out;
    TrapQueueEntry trap{};
    out.result = DecodeOneRecord(buffer.data(), static_cast<LONG>(buffer.size()), &trap);
    // After a refusal only the result is used; the entry's fields are not read.
    if (out.result != 0) return out;
    out.enterprise.assign(trap.enterprise.ids, trap.enterprise.ids + trap.enterprise.idLength);
    out.specific = trap.specific_trap;
    for (UINT i = 0; i < trap.varbinds.len; ++i) {
      const SnmpVarBind& v = trap.varbinds.list[i];
      Value value{{v.name.ids, v.name.ids + v.name.idLength}, v.value.asnType, 0, {}};
      if (v.value.asnType == ASN_INTEGER) value.number = v.value.asnValue.number;
      // The length is passed explicitly, so a zero byte inside the text would be kept and show up
      // in a comparison instead of silently ending the string.
      if (v.value.asnType == ASN_OCTETSTRING)
        value.text.assign(reinterpret_cast<const char*>(v.value.asnValue.string.stream),
                          v.value.asnValue.string.length);
      out.values.push_back(value);
    }
    // Must come after the loop: names and strings are read through the entry's pointers up to this
    // point.
    FreeTrapQueueEntry(trap);
    return out;
  }
};

// The values a record of `varbinds` (text form) carries, with the emitted names of `trap_number`.
void ExpectTrap(const Decoded& decoded, DWORD trap_number, const std::string& varbinds,
                const std::string& host = "server-host") {
  // A failed ASSERT leaves this function only, not the test that called it. Callers that index
  // into the values afterwards need a check of their own.
  ASSERT_EQ(decoded.result, 0);
  EXPECT_EQ(decoded.enterprise, Tornel(""));
  EXPECT_EQ(decoded.specific, static_cast<LONG>(trap_number));
  // at() throws for a number without emitted names, so a case that expects success must use one of
  // the decoded numbers.
  const std::vector<std::vector<UINT>> names = EmittedNames().at(trap_number);
  const std::vector<VarBind> own = TornelVarBinds(varbinds);
  // This count and the next one guard the indexing below: names[k] needs the first, own[k - 2] the
  // second. For 6032, one varbind of its own gives 3 values.
  ASSERT_EQ(decoded.values.size(), names.size());
  ASSERT_EQ(decoded.values.size(), 2 + own.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE("varbind " + std::to_string(k + 1));
    const Value& value = decoded.values[k];
    // Compared with the emitted name, not the one in the record. This is what shows that a record
    // with instance .1.1 or in the writer's form is still sent under the table's name.
    EXPECT_EQ(value.name, names[k]);
    if (k == 0) {
      EXPECT_EQ(value.type, ASN_OCTETSTRING);
      EXPECT_EQ(value.text, host);
    } else if (k == 1) {
      EXPECT_EQ(value.type, ASN_INTEGER);
      EXPECT_EQ(value.number, 1);
    } else if (own[k - 2].type == 2) {
      EXPECT_EQ(value.type, ASN_INTEGER);
      // LayoutNumber and LayoutText give the value expected at position k, counted from sysName at
      // 0, so the trap's first own varbind is checked with k = 2. Values that depend on the
      // position expose two varbinds that were swapped.
      EXPECT_EQ(value.number, static_cast<LONG>(LayoutNumber(k)));
    } else {
      EXPECT_EQ(value.type, ASN_OCTETSTRING);
      EXPECT_EQ(value.text, LayoutText(k));
    }
  }
}

TEST_F(ServerTrapTest, EveryLayoutFamilyDecodesOverAllItsNumbers) {
  // A set, so a number listed twice cannot make up for one that is absent.
  std::set<DWORD> decoded;
  for (const LayoutRow& row : kServerTrapFamilies) {
    for (DWORD number : row.trap_numbers) {
      SCOPED_TRACE("trap " + std::to_string(number));
      ExpectTrap(Decode(LayoutRecord(number, row.varbinds)), number, row.varbinds);
      decoded.insert(number);
    }
  }
  EXPECT_EQ(decoded.size(), 64u);
}

// The expected names are the same as for the plain forms. For 1017, say, the record ends in
// tornel.1.2.23.1.1.11 +3, yet the value must carry the last name of 1017's emitted list.
TEST_F(ServerTrapTest, TheCollectionServiceFormsOf1010And1015To1018Decode) {
  for (const LayoutRow& row : kServerTrapWriterForms) {
    for (DWORD number : row.trap_numbers) {
      SCOPED_TRACE("trap " + std::to_string(number));
      ExpectTrap(Decode(LayoutRecord(number, row.varbinds)), number, row.varbinds);
    }
  }
}

// A mutation of one family record and whether the decoder accepts it, with the reason when not.
struct Mutation {
  // Shown by SCOPED_TRACE when the case fails, so it should tell the cases apart.
  const char* what;
  DWORD trap_number;
  std::string varbinds;  // empty: the family's own
  // Overwrites bytes of the finished record at absolute offsets, which allows states that the
  // varbind text cannot express, such as a false length.
  std::vector<Patch> patches;
  // kNone means the record must be accepted; any other value must be the single counter that
  // moves.
  ServerTrapRefusal expected;
  std::string host = "server-host";
};

// The one-byte counterpart of the fixture's Word, for types, prefixes and reserved bytes.
Patch Byte(std::size_t offset, BYTE value) {
  return Patch{offset, {value}};
}

TEST_F(ServerTrapTest, MutatedRecordsAreRefusedForTheirReasonOrAccepted) {
  using R = ServerTrapRefusal;
  // Offsets in the records: sysName "server-host" (11 bytes) ends at 148 and tornel.11.2.11.1.0 takes
  // 40 bytes, so the third varbind starts at 188; 9026's string length follows its 36-byte head.
  const std::size_t third = AfterSysName(11) + 40;
  // The head is 8 bytes and seven 4-byte sub-identifiers, so the length word is at 188 + 8 + 28 =
  // 224 and the text starts at 228. A length of 4000 would end at 4228, past the 4096-byte buffer.
  const std::size_t length_9026 = third + 8 + 4 * 7;
  // Limits are tried from both sides: a sysName of 1023 bytes passes and one of 1024 does not. The
  // length 0xFFFFFFFF is there because rounding it up to a word in 32 bits wraps to 0 and would
  // look harmless. A sysName length of 0xFFFFFFF0 must be reported as too long, not as out of
  // bounds, so the order of those two checks is fixed by the test as well.
  const Mutation cases[] = {
      {"up-time binding's type", 6032, "", {Byte(28, 66)}, R::kHeader},
      {"up-time binding's last sub-identifier", 6032, "", {Word(48, 1)}, R::kHeader},
      {"up-time binding's reserved byte", 6032, "", {Byte(35, 1)}, R::kHeader},
      {"trap OID binding's type", 6032, "", {Byte(56, 4)}, R::kHeader},
      {"trap OID name's prefix", 6032, "", {Byte(61, 2)}, R::kHeader},
      {"trap OID value's include 0 at 90", 6032, "", {Byte(90, 0)}, R::kHeader},
      {"trap OID value's enterprise", 6032, "", {Word(96, TORNEL_ENTERPRISE + 1)}, R::kHeader},
      {"trap OID value's 0 before the number", 6032, "", {Word(100, 1)}, R::kHeader},
      {"a non-zero reserved byte of the sysName binding", 6032, "", {Byte(110, 1)}, R::kPattern},
      {"a non-zero reserved byte of a name header", 6032, "", {Byte(third + 7, 1)}, R::kPattern},
      {"include 1 in a name header", 6032, "", {Byte(third + 6, 1)}, R::kPattern},
      {"6033 with a string third varbind", 6033, "s:6.2.9.3.1.1.7.3 i:6.2.9.3.1.2.7.3", {}, R::kPattern},
      {"6032 with one instance sub-identifier too few", 6032, "i:6.2.9.3.1.1.7", {}, R::kPattern},
      {"6074 with .6.3 as fifth own varbind",
       6074,
       "s:11.2.10.6.0 i:6.2.20.2.1.1.2 i:6.2.20.2.1.8.2 i:6.2.20.2.1.4.2 s:6.2.20.2.1.6.3 i:6.2.20.2.1.5.2 "
       "i:6.2.20.2.1.7.2",
       {},
       R::kPattern},
      {"6074 with .8.3 as third own varbind",
       6074,
       "s:11.2.10.6.0 i:6.2.20.2.1.1.2 i:6.2.20.2.1.8.3 i:6.2.20.2.1.4.2 s:6.2.20.2.1.6.0 i:6.2.20.2.1.5.2 "
       "i:6.2.20.2.1.7.2",
       {},
       R::kNone},
      {"6072 with tornel.11.2.10.6.1", 6072, "s:11.2.10.6.1", {}, R::kPattern},
      {"6073 with tornel.11.2.10.6.1", 6073, "s:11.2.10.6.1 s:6.2.19.1.0", {}, R::kNone},
      {"6032 with a record instance other than the name's", 6032, "i:6.2.9.3.1.1.1.1", {}, R::kNone},
      {"known without a layout: 22001", 22001, "", {}, R::kNoLayout},
      {"known without a layout: 1005", 1005, "", {}, R::kNoLayout},
      {"known without a layout: 2008", 2008, "", {}, R::kNoLayout},
      {"known without a layout: 9004", 9004, "", {}, R::kNoLayout},
      {"a string length past 4096", 9026, "", {Word(length_9026, 4000)}, R::kBounds},
      {"a string length of 0xFFFFFFFF", 9026, "", {Word(length_9026, 0xFFFFFFFF)}, R::kBounds},
      {"a sysName length of 0xFFFFFFF0",
       6026,
       "",
       {Word(kTrapRecordBindings + 24, 0xFFFFFFF0)},
       R::kNameTooLong},
      {"a 1024-byte sysName", 6026, "", {}, R::kNameTooLong, std::string(1024, 'h')},
      {"a 1023-byte sysName", 6026, "", {}, R::kNone, std::string(1023, 'h')},
      {"anything at bytes 0-27 and 52-55",
       6032,
       "",
       {Patch{0, std::vector<BYTE>(28, 0xA5)}, Word(52, 0xFFFFFFFF)},
       R::kNone},
      {"an empty sysName", 6032, "", {}, R::kNone, ""},
      {"a 1015 ending in tornel.1.2.23.1.1.11 +3", 1015, kServerTrapWriterForms[1].varbinds, {}, R::kNone},
  };
  for (const Mutation& c : cases) {
    SCOPED_TRACE(c.what);
    // The four numbers without a layout keep their empty text, because FamilyOf would throw for
    // them. A new kNoLayout case with an empty text has to be added to this condition.
    const std::string varbinds = c.varbinds.empty() && c.trap_number != 22001 && c.trap_number != 1005 &&
                                         c.trap_number != 2008 && c.trap_number != 9004
                                     ? FamilyOf(c.trap_number)
                                     : c.varbinds;
    const std::vector<BYTE> record = LayoutRecord(c.trap_number, varbinds, c.host, 1, c.patches);
    // The counters run on across cases, so only the difference between two snapshots says what
    // this one record did.
    const ServerTrapRefusalCounts before = ServerTrapRefusals();
    const Decoded decoded = Decode(record);
    const ServerTrapRefusalCounts after = ServerTrapRefusals();
    // An accepted record is checked in full, values and names, and the counter checks are skipped.
    if (c.expected == R::kNone) {
      ExpectTrap(decoded, c.trap_number, varbinds, c.host);
      continue;
    }
    // The five differences together require one count under the expected reason and none under the
    // others. A number with two layouts must therefore not be counted once for each layout tried.
    EXPECT_EQ(decoded.result, 1);
    EXPECT_EQ(after.header - before.header, c.expected == R::kHeader ? 1u : 0u);
    EXPECT_EQ(after.no_layout - before.no_layout, c.expected == R::kNoLayout ? 1u : 0u);
    EXPECT_EQ(after.pattern - before.pattern, c.expected == R::kPattern ? 1u : 0u);
    EXPECT_EQ(after.bounds - before.bounds, c.expected == R::kBounds ? 1u : 0u);
    EXPECT_EQ(after.name_too_long - before.name_too_long, c.expected == R::kNameTooLong ? 1u : 0u);
  }
}

TEST_F(ServerTrapTest, HostNameIsTheTextUpToItsFirstZeroByte) {
  // The explicit length of 8 (4 + 1 + 3) keeps the zero byte and the text behind it; built from
  // the literal alone, the string would stop at "abcd".
  const std::string host("abcd\0xyz", 8);
  const Decoded decoded = Decode(LayoutRecord(6032, FamilyOf(6032), host));
  ExpectTrap(decoded, 6032, FamilyOf(6032), "abcd");
  // Needed although ExpectTrap checks the size: its ASSERT returns only from ExpectTrap, and
  // values[0] on an empty vector is undefined.
  ASSERT_FALSE(decoded.values.empty());
  EXPECT_EQ(decoded.values[0].text.size(), 4u);
}

// Strings of 5 and 8 bytes both take 12 bytes after their length word; 1 to 8 bytes round up to the
// next word from the record's start. The varbind after each is found where the walk puts it.
TEST_F(ServerTrapTest, StringsAdvanceToTheNextWordFromTheRecordStart) {
  // The lengths lie on both sides of each word boundary: 0 needs no padding, 1 and 3 pad to 4 like
  // 4 itself, and 5 and 7 pad to 8 like 8 itself.
  for (std::size_t length : {0u, 1u, 3u, 4u, 5u, 7u, 8u}) {
    SCOPED_TRACE("string of " + std::to_string(length));
    const std::string text(length, 'x');
    // The tested string is the last varbind, so the end of its padding is also the end of the
    // record's used bytes.
    std::vector<VarBind> varbinds = {SysName("h"), TrapHost(1), TornelInteger({9, 2, 2, 35}, {0}, 5),
                                     TornelText({9, 2, 2, 36}, {0}, text)};
    std::vector<BYTE> record = Record(9028, varbinds);
    // The layout is looked up and decoded directly, not through Decode, because Decode passes the
    // full buffer size and this test has to choose the length.
    const ServerTrapLayoutChoice choice = ServerTrapLayoutsOf(9028);
    ASSERT_EQ(choice.count, 1u);
    // Exactly the bytes up to the string's padded end: one byte less is past the end.
    // sysName, tornel.11.2.11.1.0 (40 bytes), the integer (36 + 4), the string's 36-byte head.
    const std::size_t string_value = AfterSysName(1) + 40 + 40 + 36;
    // Adds the 4-byte length word and the text rounded up to a multiple of 4. For 5 bytes, (5 + 3)
    // & ~3 = 8, so the end is 12 bytes after string_value; for an empty text it is 4.
    const std::size_t end = string_value + 4 + ((length + 3) & ~std::size_t{3});
    ServerTrapValues values =
        DecodeServerTrapValues(record.data(), static_cast<LONG>(end), *choice.layouts[0]);
    ASSERT_EQ(values.refusal, ServerTrapRefusal::kNone);
    // sysName, tornel.11.2.11.1.0 and the two varbinds of 9028, which leaves the string at index
    // 3.
    ASSERT_EQ(values.values.size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(values.values[3].asnValue.string.stream),
                          values.values[3].asnValue.string.length),
              text);
    // What the lost byte belongs to depends on the length: the length word for 0, the padding for
    // 1, 3, 5 and 7, the text itself for 4 and 8. Padding thus has to be inside the record too,
    // even though it carries no data.
    EXPECT_EQ(DecodeServerTrapValues(record.data(), static_cast<LONG>(end - 1), *choice.layouts[0]).refusal,
              ServerTrapRefusal::kBounds);
  }
}

// Tries each length from 0 upward until the record is accepted for the first time. Up to there the
// reason must be kBounds, so a cut record may not be mistaken for one with a wrong header or
// pattern.
TEST_F(ServerTrapTest, AShortRecordIsRefusedAtEveryCutWithoutAReadPastIt) {
  const std::vector<BYTE> full = LayoutRecord(6048, FamilyOf(6048));
  const ServerTrapLayoutChoice choice = ServerTrapLayoutsOf(6048);
  ASSERT_EQ(choice.count, 1u);
  // The record's used bytes: up to the last string's padded end.
  std::size_t used = 0;
  // Ends at the first accepted cut; the limit of 1200 keeps the loop finite if none is accepted.
  for (std::size_t cut = 0; cut <= 1200 && used == 0; ++cut) {
    // Each cut is a buffer of its own size, so a read past it is caught by the address sanitizer.
    std::vector<BYTE> exact(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    const ServerTrapValues values =
        DecodeServerTrapValues(exact.data(), static_cast<LONG>(exact.size()), *choice.layouts[0]);
    if (values.refusal == ServerTrapRefusal::kNone) {
      used = cut;
    } else {
      EXPECT_EQ(values.refusal, ServerTrapRefusal::kBounds) << "cut at " << cut;
    }
  }
  // Also fails when no cut was accepted, since used is then still 0.
  EXPECT_GT(used, kTrapRecordBindings);
  // The length is signed. Converted to unsigned, -1 would be a huge size that passes any
  // upper-bound check, so a negative length has to be refused as such.
  EXPECT_EQ(DecodeServerTrapValues(full.data(), -1, *choice.layouts[0]).refusal, ServerTrapRefusal::kBounds);
}

// The known-trap table as the trap tables give it: the order, each entry's varbind count, the
// enterprise, the first two names, and the event ids that are not 0.
TEST(ServerKnownTrapTable, Holds141EntriesInOrderWithTheirCountsAndNames) {
  // The expected order is not ascending: 9009 to 9016 follow 9028, and 1005 to 2001 come after
  // them.
  std::vector<DWORD> order = {1010};
  // Both ends are included, so range(1015, 1020) adds six numbers.
  auto range = [&](DWORD first, DWORD last) {
    for (DWORD n = first; n <= last; ++n)
      order.push_back(n);
  };
  range(1015, 1020);
  range(6016, 6029);
  range(6032, 6055);
  range(6061, 6098);
  range(9003, 9008);
  range(9024, 9028);
  for (DWORD n : {9009, 9010, 9015, 9016, 1005, 1008, 1009, 2001})
    order.push_back(n);
  range(2008, 2010);
  range(22001, 22036);
  // Checks the list built above, 1 + 6 + 14 + 24 + 38 + 6 + 5 + 8 + 3 + 36 = 141, before order[i]
  // is indexed by table position.
  ASSERT_EQ(order.size(), 141u);

  // Holds only the exceptions; a number not listed is expected to have 2 varbinds. The counts
  // include the leading names, and 9015 and 9016 with 1 have sysName alone.
  const std::map<DWORD, UINT> counts_not_two = {
      {1010, 11},  {1015, 8},   {1016, 8},   {1017, 7},   {1018, 7},   {1019, 5},   {1020, 5},   {6016, 3},
      {6018, 3},   {6020, 3},   {6032, 3},   {6033, 4},   {6034, 4},   {6035, 4},   {6036, 4},   {6037, 3},
      {6038, 4},   {6039, 4},   {6040, 4},   {6041, 5},   {6042, 4},   {6043, 5},   {6044, 5},   {6045, 3},
      {6048, 11},  {6049, 11},  {6050, 11},  {6054, 3},   {6055, 3},   {6064, 9},   {6065, 5},   {6066, 5},
      {6067, 5},   {6069, 11},  {6070, 9},   {6071, 5},   {6072, 3},   {6073, 4},   {6074, 9},   {6075, 6},
      {6076, 8},   {6077, 8},   {6078, 8},   {6080, 8},   {6081, 8},   {6082, 8},   {6083, 4},   {6084, 8},
      {6085, 4},   {6086, 8},   {6087, 8},   {6088, 8},   {6089, 8},   {6090, 4},   {6091, 8},   {9003, 3},
      {9005, 3},   {9024, 3},   {9025, 3},   {9026, 3},   {9027, 3},   {9028, 4},   {9015, 1},   {9016, 1},
      {1005, 7},   {1008, 4},   {1009, 4},   {2008, 4},   {2009, 4},   {2010, 5},   {22001, 6},  {22002, 9},
      {22003, 9},  {22004, 9},  {22005, 9},  {22006, 9},  {22007, 9},  {22008, 9},  {22009, 9},  {22010, 9},
      {22011, 9},  {22012, 9},  {22013, 11}, {22014, 11}, {22015, 11}, {22016, 11}, {22017, 11}, {22018, 7},
      {22019, 11}, {22020, 8},  {22021, 9},  {22022, 9},  {22023, 9},  {22024, 9},  {22025, 9},  {22026, 9},
      {22027, 9},  {22028, 10}, {22029, 10}, {22030, 8},  {22031, 8},  {22032, 8},  {22033, 6},  {22034, 8},
      {22035, 7},  {22036, 8}};
  // A sample that includes three entries whose id must be 0. Event ids of numbers not listed here
  // are not compared.
  const std::map<DWORD, DWORD> some_event_ids = {{6016, 0x84350430}, {6062, 0x0435049C}, {6069, 0xC43504A0},
                                                 {9016, 0x443504A2}, {1009, 0x4435049F}, {22036, 0x8435049A},
                                                 {1010, 0},          {6070, 0},          {9028, 0}};
  const std::span<const KnownTrapTable> table = BexleyKnownTraps();
  // An ASSERT, because a longer table would run past the end of order in the loop.
  ASSERT_EQ(table.size(), 141u);
  const std::map<DWORD, std::vector<std::vector<UINT>>> emitted = EmittedNames();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const KnownTrapTable& entry = table[i];
    SCOPED_TRACE("entry " + std::to_string(i) + ", trap " + std::to_string(entry.trap_number));
    EXPECT_EQ(entry.trap_number, order[i]);
    const auto count = counts_not_two.find(entry.trap_number);
    EXPECT_EQ(entry.varbind_count, count == counts_not_two.end() ? 2u : count->second);
    EXPECT_EQ(std::vector<UINT>(entry.enterprise.ids, entry.enterprise.ids + entry.enterprise.idLength),
              Tornel(""));
    // Stops before names[0] is read from an entry without names.
    ASSERT_GE(entry.varbind_count, 1u);
    EXPECT_EQ(std::vector<UINT>(entry.names[0].ids, entry.names[0].ids + entry.names[0].idLength),
              (std::vector<UINT>{1, 3, 6, 1, 2, 1, 1, 5, 0}));
    // Entries with a single varbind have no second name to compare.
    if (entry.varbind_count >= 2) {
      EXPECT_EQ(std::vector<UINT>(entry.names[1].ids, entry.names[1].ids + entry.names[1].idLength),
                Tornel("11.2.11.1.0"));
    }
    const auto event = some_event_ids.find(entry.trap_number);
    if (event != some_event_ids.end()) {
      EXPECT_EQ(entry.event_id, event->second);
    }
    // Only the 64 decoded numbers have emitted names. For these the known-trap entry must agree
    // name by name, which ties the table to what the decoder sends.
    const auto names = emitted.find(entry.trap_number);
    if (names != emitted.end()) {
      ASSERT_EQ(entry.varbind_count, names->second.size());
      for (UINT k = 0; k < entry.varbind_count; ++k)
        EXPECT_EQ(std::vector<UINT>(entry.names[k].ids, entry.names[k].ids + entry.names[k].idLength),
                  names->second[k]);
    }
  }
  // Instances where the tables carry them: 1008 names tornel.1.2.15.1.1.1.1 and .5.1.
  for (const KnownTrapTable& entry : table) {
    // 1008 has no layout and so no emitted names, which is why its instance names are checked
    // separately. The order check above already requires the entry to be present.
    if (entry.trap_number != 1008) continue;
    ASSERT_EQ(entry.varbind_count, 4u);
    EXPECT_EQ(std::vector<UINT>(entry.names[2].ids, entry.names[2].ids + entry.names[2].idLength),
              Tornel("1.2.15.1.1.1.1"));
    EXPECT_EQ(std::vector<UINT>(entry.names[3].ids, entry.names[3].ids + entry.names[3].idLength),
              Tornel("1.2.15.1.1.5.1"));
  }
}

// Exactly the 64 decoded numbers have a layout, and each layout yields its number's varbind count.
TEST(ServerTrapLayouts, CoverExactlyTheDecodedNumbersWithTheirVarBindCounts) {
  std::set<DWORD> expected;
  for (const EmittedTrap& row : kServerTrapEmitted)
    expected.insert(row.numbers.begin(), row.numbers.end());
  // Makes sure the test's own table lists 64 distinct numbers before it serves as the measure for
  // the layouts.
  ASSERT_EQ(expected.size(), 64u);
  std::map<DWORD, UINT> counts;
  for (const KnownTrapTable& entry : BexleyKnownTraps())
    counts[entry.trap_number] = entry.varbind_count;
  std::set<DWORD> with_layout;
  // Writer-form rows are walked too, so both forms of a number are held to the one count in the
  // known-trap table.
  for (const ServerTrapLayout& layout : ServerTrapLayouts()) {
    for (BYTE i = 0; i < layout.number_count; ++i) {
      with_layout.insert(layout.numbers[i]);
      // ValueCount includes the two leading values: 6048 has nine patterns and must give 11. A
      // layout number that is not in the known-trap table makes at() throw.
      EXPECT_EQ(layout.ValueCount(), counts.at(layout.numbers[i])) << "trap " << layout.numbers[i];
    }
  }
  // Set equality works in both directions, catching a decoded number without a layout as well as a
  // layout for a number that has no emitted names.
  EXPECT_EQ(with_layout, expected);
}

}  // namespace
