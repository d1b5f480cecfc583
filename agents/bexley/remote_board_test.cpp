// The remote-management board: the controller's 32 items present and absent, its SETs and the event-log
// count's through a recording morvane, the count's loads, the gateway as the bridge service writes it,
// and the nine tables column by column with their unserved columns' lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/bexley/remote_board.h"
#include "agents/bexley/testing/recording_set_library.h"
#include "agents/bexley/testing/scalar_answers.h"
#include "agents/bexley/testing/server_tables_fixture.h"
#include "common/records/remote_board.h"
#include "platform/snmpapi/snmpapi.h"

namespace {

using namespace server_tables_testing;  // NOLINT(google-build-using-namespace)
using namespace scalar_testing;         // NOLINT(google-build-using-namespace): the answers' vocabulary
namespace slt = set_library_testing;
namespace ctl = rs_controller;

// Calls the board's scalar handlers directly and loads its tables, comparing the answers with
// literal expected values. A test writes registry data through Put or WriteRecords under
// KeyPath(index), then has a handler or a table's load read it back, so the write has to come
// before the call. SETs go to a RecordingSetLibrary standing in morvane's slot, which logs into
// slt::g_calls and answers with slt::g_result. Those two, the table descriptors and
// g_bexley.current_descriptor are shared state, so the order of steps inside a test matters.
constexpr BYTE kInt = ASN_INTEGER;
constexpr BYTE kOctets = ASN_OCTETSTRING;
// This index and kGatewayKey repeat constants that remote_board.cpp keeps in an unnamed namespace,
// so a change there has to be made here too.
constexpr DWORD kControllerKey = 32;
constexpr DWORD kEventLogKey = 34;
constexpr DWORD kGatewayKey = 154;

// Built from a count because a literal such as "\0\0" would end at its first NUL and give an empty
// string.
std::string Zeros(std::size_t count) {
  return std::string(count, '\0');
}

class RemoteBoard : public ServerTables {
 protected:
  void TearDown() override {
    // The descriptors are global and outlive a test. EventLogCount, for one, relies on starting
    // with no rows, because a non-zero row_count suppresses the load it checks.
    FreeServerTableRows(RemoteBoardTables());
    ServerTables::TearDown();
  }
  static void Put(DWORD key_index, const std::u16string& name, const std::vector<BYTE>& data,
                  DWORD type = REG_BINARY) {
    // A fatal assertion leaves only the function it stands in, so after a failed write the calling
    // test still runs on with the value missing.
    ASSERT_TRUE(WriteKeyValues(KeyPath(key_index), {{name, type, data}}));
  }
  static void PutController(const std::vector<BYTE>& record) { Put(kControllerKey, u"Controller", record); }

  // A controller record whose every number is its item id and every text names its item.
  static std::vector<BYTE> FullController() {
    std::vector<BYTE> r(ctl::kSize, 0);
    const auto word = [&](std::size_t at, DWORD v) { records::PutU32(r.data() + at, v); };
    // Copies no terminator: a shorter text ends at the zeros the record was filled with, and one
    // as long as its field has no NUL at all.
    const auto text = [&](std::size_t at, const std::string& t) {
      std::copy(t.begin(), t.end(), r.begin() + at);
    };
    text(ctl::kText1, "3.10");
    text(ctl::kText2, "TMP4");
    // Words 3 to 10 belong to items 908 to 915, hence 905 + n; a handler reading a neighbouring
    // word would answer a number that is visibly off by one.
    for (unsigned n = 3; n <= 10; ++n)
      word(ctl::WordOffset3To10(n), 905 + n);
    word(ctl::kWord12, 917);
    word(ctl::kWord13, 918);
    // Reads as -2 when taken as signed. The item's default is -1, so a present value cannot be
    // mistaken for an absent one.
    word(ctl::kWord14, 0xFFFFFFFEu);
    text(ctl::kText15, "XMC-ABCDEFGHIJKLMNOP");  // all 20 bytes, no NUL
    word(ctl::kWord16, 921);
    word(ctl::kWord17, 922);
    word(ctl::kWord19, 924);
    text(ctl::kText18, "XMC-ADV");
    r[ctl::kAddress20] = 192;
    r[ctl::kAddress20 + 1] = 0;
    r[ctl::kAddress20 + 2] = 2;
    r[ctl::kAddress20 + 3] = 40;
    word(ctl::kWord21, 935);
    word(ctl::kWord22, 936);
    word(ctl::kWord23, 937);
    word(ctl::kWord24, 938);
    word(ctl::kWord25, 939);
    text(ctl::kText26, "TNL4Q8J2X3-XMC");
    // Words 27 to 30 belong to items 941 to 944, which gives 914 + n.
    for (unsigned n = 27; n <= 30; ++n)
      word(ctl::WordOffset27To30(n), 914 + n);
    text(ctl::kBytes31, "srv.example.com");
    word(ctl::kWord32, 946);
    return r;
  }
};

// Every item absent, then present; 916 never depends on the record.
TEST_F(RemoteBoard, ControllerItemsPresentAndAbsent) {
  // One row per item with both expected answers. The absent pass has to run first, because the
  // record written afterwards stays for the rest of the test.
  const struct {
    UINT item;
    ScalarAnswer absent;
    ScalarAnswer present;
  } cases[] = {
      {906, S(""), S("3.10")},
      {907, S(""), S("TMP4")},
      {908, N(1), N(908)},
      {909, N(1), N(909)},
      {910, N(1), N(910)},
      {911, N(0), N(911)},
      {912, N(1), N(912)},
      {913, N(1), N(913)},
      {914, N(0), N(914)},
      {915, N(1), N(915)},
      {916, S(Zeros(7)), S(Zeros(7))},
      {917, N(1), N(917)},
      {918, N(1), N(918)},
      {919, N(-1), N(-2)},
      {920, S(""), S("XMC-ABCDEFGHIJKLMNOP")},
      {921, N(1), N(921)},
      {922, N(1), N(922)},
      {923, S(""), S("XMC-ADV")},
      {924, N(1), N(924)},
      {930, S(Zeros(4)), S(std::string("\xC0\x00\x02\x28", 4))},
      {935, N(1), N(935)},
      {936, N(0), N(936)},
      {937, N(1), N(937)},
      {938, N(1), N(938)},
      {939, N(1), N(939)},
      {940, S(""), S("TNL4Q8J2X3-XMC")},
      {941, N(1), N(941)},
      {942, N(0), N(942)},
      {943, N(0), N(943)},
      {944, N(1), N(944)},
      {945, S(""), S("srv.example.com" + Zeros(15))},
      {946, N(1), N(946)},
  };
  // Matches the size of kControllerItems, so a new item needs a row here as well.
  ASSERT_EQ(std::size(cases), 32u);
  for (const auto& c : cases)
    EXPECT_EQ(Get(HandleRsControllerScalar, c.item), c.absent) << c.item;
  // From here the same items are read from a full record. 945 is the one to note: its 15
  // characters come back with 15 NULs behind them, as the field is answered at its whole width of
  // 30.
  PutController(FullController());
  for (const auto& c : cases)
    EXPECT_EQ(Get(HandleRsControllerScalar, c.item), c.present) << c.item;
  // The address is answered as an IpAddress; other requests and items answer nothing.
  MibValueRecord* address = HandleRsControllerScalar(SNMP_PDU_GET, 930, nullptr);
  // S(...) in the table takes bytes and no type, so the type that ControllerAnswer puts on the
  // address is checked on the record itself.
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->asn_type, ASN_IPADDRESS);
  Take(address);
  // A GETNEXT is neither of the two request types the handler serves. 925 falls inside the numeric
  // range of the controller's items but has no entry among them, so it is refused like 949.
  EXPECT_EQ(Take(HandleRsControllerScalar(SNMP_PDU_GETNEXT, 906, nullptr)), std::nullopt);
  EXPECT_EQ(Get(HandleRsControllerScalar, 925), std::nullopt);
  EXPECT_EQ(Get(HandleRsControllerScalar, 949), std::nullopt);
}

// The edge cases of the fields: a text without NUL fills its field; 940 with 17 characters answers
// them all; 945 answers its 30 octets NULs and all; a value over 197 bytes answers every default.
TEST_F(RemoteBoard, ControllerFieldEdges) {
  // Each of the three fields is filled to its last byte while the bytes between them stay zero, so
  // an answer running past its field would be longer than the expected 11, 17 or 30.
  std::vector<BYTE> r(ctl::kSize, 0);
  std::fill(r.begin() + ctl::kText1, r.begin() + ctl::kText1 + ctl::kText1Size, 'a');
  std::fill(r.begin() + ctl::kText26, r.begin() + ctl::kText26 + ctl::kText26Size, 'b');
  std::fill(r.begin() + ctl::kBytes31, r.begin() + ctl::kBytes31 + ctl::kBytes31Size, 'c');
  // Stored -1 equals the default of 919, so this line shows only that the bits pass through
  // unchanged; the full record's -2 is what proves the word is read.
  records::PutU32(r.data() + ctl::kWord14, 0xFFFFFFFFu);
  PutController(r);
  EXPECT_EQ(Get(HandleRsControllerScalar, 906), S(std::string(11, 'a')));
  EXPECT_EQ(Get(HandleRsControllerScalar, 940), S(std::string(17, 'b')));
  EXPECT_EQ(Get(HandleRsControllerScalar, 945), S(std::string(30, 'c')));
  EXPECT_EQ(Get(HandleRsControllerScalar, 919), N(-1));
  // A short value: the bytes behind it read as zero.
  PutController({'x', 0});
  EXPECT_EQ(Get(HandleRsControllerScalar, 906), S("x"));
  // The default of 908 is 1, so a 0 shows that a two-byte value counts as present and its missing
  // word is read from the zeroed buffer.
  EXPECT_EQ(Get(HandleRsControllerScalar, 908), N(0));
  EXPECT_EQ(Get(HandleRsControllerScalar, 945), S(Zeros(30)));
  // One byte more than ctl::kSize makes the whole value unreadable. The fields are not answered
  // from the part that would have fitted.
  std::vector<BYTE> longer = FullController();
  longer.push_back(1);
  PutController(longer);
  EXPECT_EQ(Get(HandleRsControllerScalar, 906), S(""));
  EXPECT_EQ(Get(HandleRsControllerScalar, 908), N(1));
  EXPECT_EQ(Get(HandleRsControllerScalar, 930), S(Zeros(4)));
}

// The writable items reach morvane with the item as command and no instance; 923 as a copy with a NUL
// behind it; a value of another type, a read-only item or a refusal answer null; nothing is stale.
TEST_F(RemoteBoard, ControllerSets) {
  // Has to exist before the first SET, so that the commands land in slt::g_calls.
  slt::RecordingSetLibrary morvane(kMorvaneLibrary);
  const std::string text = "ABCDE";
  std::string bytes = text;
  AsnAny five = slt::Integer(5);
  AsnAny octets = slt::Octets(bytes);
  EXPECT_NE(HandleRsControllerScalar(SNMP_PDU_SET, 918, &five), nullptr);
  EXPECT_NE(HandleRsControllerScalar(SNMP_PDU_SET, 923, &octets), nullptr);
  for (UINT item : {909u, 912u, 913u, 943u})
    EXPECT_NE(HandleRsControllerScalar(SNMP_PDU_SET, item, &five), nullptr) << item;
  // The calls are logged in order: 918, 923, then 909, 912, 913 and 943, which puts 943 at index
  // 5.
  ASSERT_EQ(slt::g_calls.size(), 6u);
  EXPECT_EQ(slt::g_calls[0].command, 918u);
  EXPECT_EQ(slt::g_calls[0].instance, std::nullopt);
  EXPECT_EQ(slt::g_calls[0].type, ASN_INTEGER);
  EXPECT_EQ(slt::g_calls[0].number, 5);
  EXPECT_EQ(slt::g_calls[1].command, 923u);
  EXPECT_EQ(slt::g_calls[1].type, ASN_OCTETSTRING);
  EXPECT_EQ(slt::g_calls[1].bytes, text);
  EXPECT_TRUE(slt::g_calls[1].nul_after) << "a buffer of 6 bytes, length 5";
  EXPECT_EQ(slt::g_calls[5].command, 943u);
  // Emptied so that the refusals below can be proved by an empty log, and not only by their null
  // answers.
  slt::g_calls.clear();
  // Refused without a call.
  EXPECT_EQ(HandleRsControllerScalar(SNMP_PDU_SET, 918, &octets), nullptr) << "an OCTET STRING to 918";
  EXPECT_EQ(HandleRsControllerScalar(SNMP_PDU_SET, 923, &five), nullptr) << "an INTEGER to 923";
  EXPECT_EQ(HandleRsControllerScalar(SNMP_PDU_SET, 908, &five), nullptr) << "a read-only item";
  EXPECT_EQ(HandleRsControllerScalar(SNMP_PDU_SET, 918, nullptr), nullptr) << "no value";
  EXPECT_TRUE(slt::g_calls.empty());
  // A non-zero result is a refusal by the library. The call is still made, which is why the log
  // grows to one entry while the handler answers null.
  slt::g_result = 1;
  EXPECT_EQ(HandleRsControllerScalar(SNMP_PDU_SET, 918, &five), nullptr);
  EXPECT_EQ(slt::g_calls.size(), 1u);
  // With the library unloadable the SET fails before any call, so the log stays at the one entry
  // from the refusal.
  morvane.MakeUnloadable();
  EXPECT_EQ(HandleRsControllerScalar(SNMP_PDU_SET, 918, &five), nullptr);
  EXPECT_EQ(slt::g_calls.size(), 1u);
}

// Builds a full-size event record with only its index and text set. The text is copied without a
// bounds check, so it must fit between kText4 and the end of the record.
std::vector<BYTE> EventRecord(DWORD index, const std::string& text) {
  std::vector<BYTE> r(rs_event::kSize, 0);
  records::PutU32(r.data() + rs_event::kIndex, index);
  std::copy(text.begin(), text.end(), r.begin() + rs_event::kText4);
  return r;
}

// The count loads the log only while it has no rows: 12 rows answer 12 without a read, however the key
// changed; an empty log is tried again on every GET.
TEST_F(RemoteBoard, EventLogCount) {
  MibTableDescriptor& events = Descriptor(kRsEventLogTable);
  // A descriptor that belongs to no table. The handler points current_descriptor at the event log
  // while loading, and finding this address again afterwards shows that it put the old one back.
  MibTableDescriptor marker{};
  g_bexley.current_descriptor = &marker;
  EXPECT_EQ(Get(HandleRsEventLogCount, 925), N(0)) << "no key";
  EXPECT_EQ(g_bexley.current_descriptor, &marker) << "restored";
  std::vector<Record> rows;
  for (DWORD i = 1; i <= 12; ++i)
    rows.push_back(EventRecord(i, "event " + std::to_string(i)));
  // The first GET found no key and left row_count at 0, so the next GET tries the load again and
  // sees these rows.
  ASSERT_TRUE(WriteRecords(KeyPath(kEventLogKey), rows));
  EXPECT_EQ(Get(HandleRsEventLogCount, 925), N(12));
  EXPECT_EQ(g_bexley.current_descriptor, &marker);
  const LONGLONG loaded = events.load_time;
  EXPECT_NE(loaded, 0);
  // The key now holds one row, but row_count is 12 and the handler loads only at 0. The unchanged
  // load_time confirms that nothing was read.
  ASSERT_TRUE(WriteRecords(KeyPath(kEventLogKey), {EventRecord(1, "one")}));
  EXPECT_EQ(Get(HandleRsEventLogCount, 925), N(12)) << "answered from the rows in memory";
  EXPECT_EQ(events.load_time, loaded);
  // 926 is the id of the log's table node, which this handler does not serve.
  EXPECT_EQ(Get(HandleRsEventLogCount, 926), std::nullopt);
  // The marker is a local, so the global must not go on pointing at it once the test returns.
  g_bexley.current_descriptor = nullptr;
}

// SET of 925: morvane loaded, the log made stale, then the call; a refusal still leaves it stale; a
// library that cannot be loaded leaves it valid; only INTEGER values reach the library.
TEST_F(RemoteBoard, EventLogCountSet) {
  slt::RecordingSetLibrary morvane(kMorvaneLibrary);
  MibTableDescriptor& events = Descriptor(kRsEventLogTable);
  ASSERT_TRUE(WriteRecords(KeyPath(kEventLogKey), {EventRecord(1, "one")}));
  // A non-zero load_time is the starting point; without it the drop to 0 after the SET would prove
  // nothing.
  ASSERT_EQ(Table(kRsEventLogTable).load(), 0u);
  ASSERT_NE(events.load_time, 0);
  AsnAny two = slt::Integer(2);
  // The library refuses, so the answer is null, yet the log is already stale because it is marked
  // before the call.
  slt::g_result = 5;
  EXPECT_EQ(HandleRsEventLogCount(SNMP_PDU_SET, 925, &two), nullptr);
  ASSERT_EQ(slt::g_calls.size(), 1u);
  EXPECT_EQ(slt::g_calls[0].command, 925u);
  EXPECT_EQ(slt::g_calls[0].instance, std::nullopt);
  EXPECT_EQ(slt::g_calls[0].number, 2);
  EXPECT_EQ(events.load_time, 0) << "the next access reloads it";
  // Loads again so that load_time is non-zero for the wrong-type check that follows.
  ASSERT_EQ(Table(kRsEventLogTable).load(), 0u);
  // The library would now accept, so the null answer below comes from the value's type. The table
  // stays valid too, as the type is checked before anything is marked stale.
  slt::g_result = 0;
  std::string text = "2";
  AsnAny octets = slt::Octets(text);
  EXPECT_EQ(HandleRsEventLogCount(SNMP_PDU_SET, 925, &octets), nullptr);
  EXPECT_NE(events.load_time, 0);
  EXPECT_NE(HandleRsEventLogCount(SNMP_PDU_SET, 925, &two), nullptr);
  // The refused SET and the accepted one make two calls; the OCTET STRING added none.
  EXPECT_EQ(slt::g_calls.size(), 2u);
  // The accepted SET made the log stale again, so it is reloaded before the unloadable case.
  ASSERT_EQ(Table(kRsEventLogTable).load(), 0u);
  morvane.MakeUnloadable();
  EXPECT_EQ(HandleRsEventLogCount(SNMP_PDU_SET, 925, &two), nullptr);
  EXPECT_NE(events.load_time, 0) << "not stale when the library cannot be loaded";
  EXPECT_EQ(slt::g_calls.size(), 2u);
}

// The gateway as the bridge service writes it (a REG_SZ in UTF-16): its text; another type: its bytes
// before the first zero; absent or longer than 256 bytes: empty.
TEST_F(RemoteBoard, Ipv6Gateway) {
  EXPECT_EQ(Get(HandleRsIpv6Gateway, 949), S(""));
  const std::u16string gateway = u"fe80::1";
  // The copy includes the terminator, 8 units or 16 bytes. Read through RegQueryValueExA that
  // becomes 8 bytes, and the handler cuts at the NUL in position 7, leaving "fe80::1".
  std::vector<BYTE> wide(reinterpret_cast<const BYTE*>(gateway.c_str()),
                         reinterpret_cast<const BYTE*>(gateway.c_str() + gateway.size() + 1));
  Put(kGatewayKey, u"Ipv6Gateway", wide, REG_SZ);
  EXPECT_EQ(Get(HandleRsIpv6Gateway, 949), S("fe80::1"));
  // Binary data is not converted, so the handler gets these four bytes as they are and stops at
  // the zero in position 2.
  Put(kGatewayKey, u"Ipv6Gateway", {'a', 'b', 0, 'c'}, REG_BINARY);
  EXPECT_EQ(Get(HandleRsIpv6Gateway, 949), S("ab"));
  // 300 characters and the NUL need 301 bytes after conversion, more than the 256 the handler
  // offers. The query fails, the length stays 0 and the answer is empty.
  const std::u16string longer(300, u'f');
  std::vector<BYTE> long_wide(reinterpret_cast<const BYTE*>(longer.c_str()),
                              reinterpret_cast<const BYTE*>(longer.c_str() + longer.size() + 1));
  Put(kGatewayKey, u"Ipv6Gateway", long_wide, REG_SZ);
  EXPECT_EQ(Get(HandleRsIpv6Gateway, 949), S(""));
  EXPECT_EQ(Take(HandleRsIpv6Gateway(SNMP_PDU_SET, 949, nullptr)), std::nullopt);
  EXPECT_EQ(Get(HandleRsIpv6Gateway, 948), std::nullopt);
}

// Takes the bytes as a list so that zeros inside an expected value are kept.
std::string Str(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(RemoteBoard, EventLogAndCommColumns) {
  namespace e = rs_event;
  // A row gives the column, the bytes to place at an offset in the record, and the type and value
  // expected back. An empty list of bytes stands for a field left untouched. The zero at position
  // 2 of column 3 shows that its seven bytes are not treated as text.
  CheckColumns(kRsEventLogTable,
               {
                   {1, {{e::kIndex, Le32(7)}}, kInt, 7u},
                   {2, {{e::kColumn2, Le32(0xFFFFFFFFu)}}, kInt, kMinusOne},
                   {3, {{e::kBytes3, {7, 0xE8, 0, 14, 9, 0, 0}}}, kOctets, Str({7, 0xE8, 0, 14, 9, 0, 0})},
                   {4, {{e::kText4, Bytes("Server reset")}}, kOctets, std::string("Server reset")},
                   {4, {}, kOctets, std::string()},
                   {4, {{e::kText4, Fill(100, 'e')}}, kOctets, std::string(100, 'e')},
               });
  // 0 and 5 lie just outside the served columns 1 to 4; the later CheckUnserved calls probe both
  // ends in the same way.
  CheckUnserved(kRsEventLogTable, {0, 5});
  // Rows are chosen at the ends of runs of four-byte words: column 6 at 20 is 4 * 5 after column
  // 1, and column 19 at 224 is 4 * 8 after column 11 at 192. Column 10 takes 42 bytes from 150 and
  // so ends exactly where column 11 begins.
  CheckColumns(kRsCommTable, {
                                 {1, {{0, Le32(1)}}, kInt, 1u},
                                 {6, {{20, Le32(6)}}, kInt, 6u},
                                 {7, {{24, Bytes("modem")}}, kOctets, std::string("modem")},
                                 {10, {{150, Fill(42, 'm')}}, kOctets, std::string(42, 'm')},
                                 {11, {{192, Le32(11)}}, kInt, 11u},
                                 {19, {{224, Le32(19)}}, kInt, 19u},
                                 {20, {{228, Fill(80, 'n')}}, kOctets, std::string(80, 'n')},
                             });
  CheckUnserved(kRsCommTable, {0, 21});
}

TEST_F(RemoteBoard, NicColumns) {
  namespace n = nic_config;
  // The hardware address and the first IP address contain or end in zero bytes, which must
  // survive. Column 6 is left unset and still answers four zero bytes, not an empty value. Columns
  // 7 and 12 are the two ends of the run computed by ColumnOffset7To12.
  CheckColumns(
      kRsNicConfigTable,
      {
          {1, {{n::kIndex, Le32(2)}}, kInt, 2u},
          {2, {{n::kText2, Bytes("Dedicated port")}}, kOctets, std::string("Dedicated port")},
          {3, {{n::kColumn3, Le32(3)}}, kInt, 3u},
          {4, {{n::kHardwareAddress4, {0, 0x1A, 0, 0x10, 0, 0}}}, kOctets, Str({0, 0x1A, 0, 0x10, 0, 0})},
          {5, {{n::kAddress5, {192, 0, 2, 0}}}, ASN_IPADDRESS, Str({192, 0, 2, 0})},
          {6, {}, ASN_IPADDRESS, Zeros(4)},
          {7, {{n::ColumnOffset7To12(7), Le32(7)}}, kInt, 7u},
          {12, {{n::ColumnOffset7To12(12), Le32(12)}}, kInt, 12u},
          {13, {{n::kAddress13, {10, 0, 0, 1}}}, ASN_IPADDRESS, Str({10, 0, 0, 1})},
          {14, {{n::kText14, Fill(180, 'd')}}, kOctets, std::string(180, 'd')},
      });
  CheckUnserved(kRsNicConfigTable, {0, 15});
  // Column 15 sits at 56, which is 4 * 14. As a counter, 0xFFFFFFFF in column 3 stays unsigned,
  // unlike the event log's column 2, where the same bits answer -1.
  CheckColumns(kRsNicStatsTable, {
                                     {1, {{0, Le32(1)}}, kInt, 1u},
                                     {2, {{4, Le32(2)}}, ASN_COUNTER32, 2u},
                                     {3, {{8, Le32(0xFFFFFFFFu)}}, ASN_COUNTER32, 0xFFFFFFFFu},
                                     {15, {{56, Le32(15)}}, ASN_COUNTER32, 15u},
                                 });
  CheckUnserved(kRsNicStatsTable, {0, 16});
}

TEST_F(RemoteBoard, Ipv6Columns) {
  CheckColumns(kRsIpv6ConfigTable, {
                                       {1, {{0, Le32(4)}}, kInt, 4u},
                                       {2, {{4, Bytes("dhcp")}}, kOctets, std::string("dhcp")},
                                       {2, {{4, Fill(39, 'c')}}, kOctets, std::string(39, 'c')},
                                   });
  CheckUnserved(kRsIpv6ConfigTable, {0, 3});
  namespace a = ipv6_address;
  // The three tables use one record layout, so the same rows hold for each. Comparing the get
  // pointers also pins the shared handler: a change to it reaches all three.
  for (UINT table : {kRsIpv6AddressTable, kRsIpv6DhcpTable, kRsIpv6SlaacTable}) {
    CheckColumns(table, {
                            {1, {{a::kIndex, Le32(1)}}, kInt, 1u},
                            {2, {{a::kText2, Bytes("fe80::1")}}, kOctets, std::string("fe80::1")},
                            {2, {{a::kText2, Fill(256, 'a')}}, kOctets, std::string(256, 'a')},
                            {3, {{a::kText3, Bytes("64")}}, kOctets, std::string("64")},
                            {4, {{a::kColumn4, Le32(4)}}, kInt, 4u},
                        });
    CheckUnserved(table, {0, 5});
    EXPECT_EQ(Table(table).get, Table(kRsIpv6AddressTable).get) << "one get handler";
  }
  // Column 4 is placed with the address record's offset, so the test also holds the route layout
  // to it; columns 5 and 6 use offsets of the route's own.
  CheckColumns(kRsIpv6RouteTable,
               {
                   {1, {{0, Le32(9)}}, kInt, 9u},
                   {4, {{a::kColumn4, Le32(4)}}, kInt, 4u},
                   {5, {{ipv6_route::kText5, Bytes("::")}}, kOctets, std::string("::")},
                   {6, {{ipv6_route::kText6, Fill(256, 'r')}}, kOctets, std::string(256, 'r')},
               });
  CheckUnserved(kRsIpv6RouteTable, {0, 7});
}

// The DHCP table reads its own key only; rows of a wrong size are skipped.
TEST_F(RemoteBoard, TablesReadTheirOwnKeys) {
  std::vector<BYTE> row(ipv6_address::kSize, 0);
  row[0] = 5;
  // Key 150 is not the DHCP table's, so its load must report a missing key and keep no row, even
  // though a well-formed record lies next door.
  ASSERT_TRUE(WriteRecords(KeyPath(150), {row}));
  ASSERT_EQ(Table(kRsIpv6DhcpTable).load(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Descriptor(kRsIpv6DhcpTable).row_count, 0u);
  // The 519-byte record stands between two of the proper size, so a count of 2 shows that loading
  // carries on past it.
  ASSERT_TRUE(WriteRecords(KeyPath(151), {row, std::vector<BYTE>(519, 0), row}));
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Table(kRsIpv6DhcpTable).load(), 0u);
  // The load succeeds in spite of the skipped record, so text on stderr is the only sign of it;
  // the capture has to start before the load.
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Descriptor(kRsIpv6DhcpTable).row_count, 2u);
}

}  // namespace
