// The standard-equipment and system-information tables column by column, with the edge cases of their
// records, their unserved columns, and the loader's rules (one set of rows, empty and missing keys,
// values of another size).
#include <string>
#include <vector>

#include "agents/bexley/std_sysinfo_records.h"
#include "agents/bexley/testing/server_tables_fixture.h"
#include "common/records/pcie_disk.h"
#include "common/records/std_equipment.h"
#include "common/records/system_info.h"
#include "platform/base/debug_output.h"
#include "platform/base/host.h"

namespace {

using namespace server_tables_testing;  // NOLINT(google-build-using-namespace)

// These short names fill the third place of each column case below: the column number, the bytes
// poked into a record as offset and value, the expected ASN type, then the expected value. A
// column that answers the right number under the wrong type is therefore a failure as well.
constexpr BYTE kInt = ASN_INTEGER;
constexpr BYTE kOctets = ASN_OCTETSTRING;
constexpr BYTE kCounter = ASN_COUNTER32;
constexpr BYTE kGauge = ASN_GAUGE32;

// The fixture adds nothing of its own. It gives the tests here their own suite name while the
// store, the descriptors and the Check helpers come from ServerTables.
class StdSysInfoTables : public ServerTables {};

TEST_F(StdSysInfoTables, ProcessorColumns) {
  namespace r = cpu_record;
  // Most columns get a value of their own, so a column that read its neighbour's offset would show
  // the wrong number. 0x80000000 must keep its top bit, and the 256 letters must come back uncut.
  // Column 10 translates its byte: 255 answers 1, 0 answers 2 and the other value tried, 7,
  // answers 3. Column 27 hands its byte 255 through as 255, so it must not be widened as a signed
  // value.
  CheckColumns(kCpuTable, {
                              {1, {{r::kIndex, Le32(7)}}, kInt, 7u},
                              {2, {{r::kColumn2, Le32(0x80000000u)}}, kInt, 0x80000000u},
                              {3, {{r::kText3, Bytes("Kion")}}, kOctets, std::string("Kion")},
                              {3, {{r::kText3, Fill(256, 'x')}}, kOctets, std::string(256, 'x')},
                              {4, {{r::kColumn4, Le32(2000)}}, kInt, 2000u},
                              {5, {{r::kColumn5, Le32(5)}}, kInt, 5u},
                              {6, {{r::kColumn6, {6}}}, kInt, 6u},
                              {7, {{r::kColumn7, Le32(77)}}, kInt, 77u},
                              {8, {{r::kColumn8, {8}}}, kInt, 8u},
                              {9, {{r::kColumn9, Le32(99)}}, kInt, 99u},
                              {10, {{r::kColumn10, {255}}}, kInt, 1u},
                              {10, {{r::kColumn10, {0}}}, kInt, 2u},
                              {10, {{r::kColumn10, {7}}}, kInt, 3u},
                              {15, {{r::kColumn15, Le32(15)}}, kInt, 15u},
                              {20, {{r::kColumn20, Le32(20)}}, kInt, 20u},
                              {21, {{r::kColumn21, Le32(21)}}, kInt, 21u},
                              {22, {{r::kColumn22, Le32(22)}}, kInt, 22u},
                              {23, {{r::kText23, Bytes("CPU2")}}, kOctets, std::string("CPU2")},
                              {24, {{r::kColumn24, Le32(24)}}, kInt, 24u},
                              {25, {{r::kColumn25, Le32(25)}}, kInt, 25u},
                              {26, {{r::kColumn26, {26}}}, kInt, 26u},
                              {27, {{r::kColumn27, {255}}}, kInt, 255u},
                          });
  // The processor table says nothing of the columns it does not store; the others print the line.
  CheckUnserved(kCpuTable, {0, 11, 12, 13, 14, 16, 17, 18, 19, 28});
  namespace f = fpu_record;
  // Both index fields are also readable as columns 1 and 2. Column 6 is poked with a single byte,
  // the other numbers with four.
  CheckColumns(kFpuTable, {
                              {1, {{f::kIndex1, Le32(1)}}, kInt, 1u},
                              {2, {{f::kIndex2, Le32(2)}}, kInt, 2u},
                              {3, {{f::kColumn3, Le32(3)}}, kInt, 3u},
                              {4, {{f::kText4, Bytes("x87")}}, kOctets, std::string("x87")},
                              {5, {{f::kColumn5, Le32(5)}}, kInt, 5u},
                              {6, {{f::kColumn6, {6}}}, kInt, 6u},
                          });
  // 0 and 7 lie just outside the served range 1 to 6, so both ends of the column check are tried.
  CheckUnserved(kFpuTable, {0, 7});
  namespace c = cache_record;
  // Columns 2, 5 and 6 are poked with one byte and the others with four. 40960 in column 3 needs
  // more than one byte, so a narrow read of it would be noticed.
  CheckColumns(kCacheTable, {
                                {1, {{c::kIndex1, Le32(3)}}, kInt, 3u},
                                {2, {{c::kIndex2, {2}}}, kInt, 2u},
                                {3, {{c::kColumn3, Le32(40960)}}, kInt, 40960u},
                                {4, {{c::kColumn4, Le32(2)}}, kInt, 2u},
                                {5, {{c::kColumn5, {3}}}, kInt, 3u},
                                {6, {{c::kColumn6, {1}}}, kInt, 1u},
                            });
  CheckUnserved(kCacheTable, {0, 7});
  // A cache record with 3 at 0 and 2 at 4 is row 3.2.
  ASSERT_TRUE(
      WriteRecords(TableKey(kCacheTable), {Poked(c::kSize, {{c::kIndex1, Le32(3)}, {c::kIndex2, {2}}})}));
  // The rows exist only after a load, so it has to succeed before the index of row 0 can be looked
  // at.
  ASSERT_EQ(Table(kCacheTable).load(), 0u);
  // The two index parts have different widths in the record, four bytes for the 3 and one byte for
  // the 2, yet each becomes one number of the row index.
  EXPECT_EQ(IndexOf(kCacheTable, 0), (std::vector<UINT>{3, 2}));
}

TEST_F(StdSysInfoTables, PortDriveAnd215Columns) {
  namespace p = port_record;
  // Both port tables are checked with the same offsets and cases, so a change to the port record
  // has to suit the two of them.
  for (UINT descriptor : {kSerialTable, kParallelTable}) {
    CheckColumns(descriptor, {
                                 {1, {{p::kIndex, Le32(2)}}, kInt, 2u},
                                 {2, {{p::kColumn2, Le32(0)}}, kInt, 0u},
                                 {3, {{p::kText3, Bytes("COM2")}}, kOctets, std::string("COM2")},
                             });
    CheckUnserved(descriptor, {0, 4});
  }
  // This record has no named offsets here: column 1 is the word at 0 and column 2 the word at 4.
  CheckColumns(kFloppyTable, {{1, {{0, Le32(1)}}, kInt, 1u}, {2, {{4, Le32(3)}}, kInt, 3u}});
  CheckUnserved(kFloppyTable, {0, 3});
  // The six columns are consecutive four-byte words, so column n lies at 4 * (n - 1). Column 3,
  // for example, is poked at offset 8 with 33 and must answer 33. The factor 11 keeps the six
  // values apart from each other and from the column numbers.
  for (UINT column = 1; column <= 6; ++column)
    CheckColumns(kFixedDiskTable, {{column, {{4 * (column - 1), Le32(column * 11)}}, kInt, column * 11}});
  // Column 7 would be the word at 24 by the same rule, but the table ends at 6 and must refuse it.
  CheckUnserved(kFixedDiskTable, {0, 7});
  namespace s = std_equip_2151;
  // A text that fills its 32 bytes is answered whole; the byte at 40 and the text at 41 stay out of it.
  CheckColumns(kStdEquip2151Table,
               {
                   {1, {{s::kIndex, Le32(4)}}, kInt, 4u},
                   {2, {{s::kColumn2, Le32(9)}}, kInt, 9u},
                   {3,
                    {{s::kText3, Fill(32, 'a')}, {s::kColumn4, {7}}, {s::kText5, Bytes("b")}},
                    kOctets,
                    std::string(32, 'a')},
                   {4, {{s::kColumn4, {7}}}, kInt, 7u},
                   {5, {{s::kText5, Fill(128, 'z')}}, kOctets, std::string(128, 'z')},
               });
  // Column 6 follows the last text, column 5, and is the first number the table must refuse.
  CheckUnserved(kStdEquip2151Table, {0, 6});
}

// The EISA tables hold no row whatever the store holds; their get handlers answer fixed values.
TEST_F(StdSysInfoTables, EisaTablesAreAlwaysEmpty) {
  // The keys are filled first so that the empty tables below cannot be explained by an empty
  // store.
  ASSERT_TRUE(WriteRecords(KeyPath(9), {Record(16, 1)}));
  ASSERT_TRUE(WriteRecords(KeyPath(10), {Record(16, 1), Record(8, 2)}));
  // Each entry gives the descriptor, its last column and the columns that answer an empty text;
  // the rest answer integer 0. For descriptor 2 that means texts in columns 2 to 5 and zeros in
  // columns 1 and 6.
  const struct {
    UINT descriptor;
    UINT highest;
    std::vector<UINT> octets;
  } tables[] = {{2, 6, {2, 3, 4, 5}}, {3, 7, {4, 5, 6}}, {4, 11, {}}, {5, 6, {}},
                {6, 8, {}},           {7, 6, {}},        {8, 3, {3}}, {9, 8, {}}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.descriptor);
    const ServedColumnTable& table = Table(t.descriptor);
    // The load reports success although it yields no row, and the load time stays at 0 rather than
    // taking the clock's time.
    EXPECT_EQ(table.load(), 0u);
    EXPECT_EQ(Descriptor(t.descriptor).row_count, 0u);
    EXPECT_EQ(Descriptor(t.descriptor).load_time, 0);
    EXPECT_EQ(Descriptor(t.descriptor).highest_column, t.highest);
    // A row never reaches the handler; should one, it answers the columns' fixed values.
    const BYTE nothing = 0;
    // The row is built by hand from a single byte because the load produces none. It owns memory
    // that is released at the end of the loop body.
    MibRowEntry row{};
    ASSERT_TRUE(BuildColumnRow(*table.columns, &nothing, nullptr, &row));
    for (UINT column = 1; column <= t.highest; ++column) {
      SnmpVarBind varbind{};
      // The varbind starts out zeroed for each column and is freed after its check, so no answer
      // can be left over from the column before.
      ASSERT_EQ(table.get(&row, column, &varbind), 0u);
      const bool octets = std::find(t.octets.begin(), t.octets.end(), column) != t.octets.end();
      // The expected type and the expected value are chosen by the same flag, so a text column
      // must give an empty octet string and not a 0.
      ExpectAnswer(varbind, octets ? kOctets : kInt, octets ? Expected(std::string()) : Expected(0u));
      SnmpUtilVarBindFree(&varbind);
    }
    // The numbers just below and just above the range are refused. For descriptor 8, whose last
    // column is 3, these are 0 and 4.
    for (UINT column : {0u, t.highest + 1}) {
      SnmpVarBind varbind{};
      ::testing::internal::CaptureStdout();
      // Status 2 is SNMP's noSuchName. Standard output is captured around the call because the
      // printed line is part of what is checked.
      EXPECT_EQ(table.get(&row, column, &varbind), 2u);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Internal Error Services Table\n");
    }
    // The index and the row data are separate allocations, so both must be released, and only
    // after the last call that uses the row.
    SnmpUtilOidFree(&row.index);
    SnmpUtilMemFree(row.row);
  }
}

TEST_F(StdSysInfoTables, PcieDiskColumns) {
  namespace d = pcie_disk;
  // Shortens the text cases: it turns an offset and a string into one poke, so a case can list
  // several texts side by side.
  auto text = [](std::size_t at, std::string_view value) { return Poke{at, Bytes(value)}; };
  // The size case stores 5 in the low word and 1 in the high word, and only the 5 is answered.
  // Column 8 compares the whole text, so "okay" is not "ok" and falls through to the test of the
  // text at 256. The temperature -5 travels as the unsigned 0xFFFFFFFB. Column 12 is a built text
  // with a signed number, which is why 0xFFFFFFFF reads "Disk -1".
  CheckColumns(kPcieDiskTable,
               {
                   {1, {{d::kBus, Le32(0x17)}}, kInt, 0x17u},
                   {2, {{d::kDevice, Le32(2)}}, kInt, 2u},
                   {3, {{d::kFunction, Le32(1)}}, kInt, 1u},
                   {4, {text(d::kModel, "NVMe Drive")}, kOctets, std::string("NVMe Drive")},
                   {5, {text(d::kFirmwareRevision, "1.2")}, kOctets, std::string("1.2")},
                   {6, {text(d::kSerialNumber, "SN1")}, kOctets, std::string("SN1")},
                   // The low half of the 64-bit size.
                   {7, {{d::kSizeMb, Le32(5)}, {d::kSizeMb + 4, Le32(1)}}, kGauge, 5u},
                   // "ok" in any case answers 2; otherwise an empty text at 256 answers 1, any other 3.
                   {8, {text(d::kControllerStatus, "OK")}, kInt, 2u},
                   {8, {text(d::kControllerStatus, "oK"), text(d::kAlwaysEmpty, "x")}, kInt, 2u},
                   {8, {text(d::kControllerStatus, "Degraded"), text(d::kAlwaysEmpty, "x")}, kInt, 3u},
                   {8, {text(d::kControllerStatus, "okay")}, kInt, 1u},
                   {8, {}, kInt, 1u},
                   {9, {{d::kTemperature, Le32(static_cast<DWORD>(-5))}}, kInt, static_cast<ULONG>(-5)},
                   {10, {{d::kReferenceTemperature, Le32(70)}}, kInt, 70u},
                   {11, {text(d::kSlotText, "PCI Slot 3")}, kOctets, std::string("PCI Slot 3")},
                   {12, {{d::kDiskIndex, Le32(3)}}, kOctets, std::string("Disk 3")},
                   {12, {{d::kDiskIndex, Le32(0xFFFFFFFFu)}}, kOctets, std::string("Disk -1")},
                   {13, {{d::kStateCode, Le32(4)}}, kInt, 4u},
                   {14, {{d::kPowerOnHours, Le32(1234)}}, kCounter, 1234u},
                   {15, {{d::kPercentageUsed, Le32(97)}}, kGauge, 97u},
               });
  CheckUnserved(kPcieDiskTable, {0, 16});
  // Two disks, indexed by the numbers at 2840, 2844 and 2848 of each.
  ASSERT_TRUE(
      WriteRecords(TableKey(kPcieDiskTable),
                   {Poked(d::kSize, {{d::kBus, Le32(1)}, {d::kDevice, Le32(2)}, {d::kFunction, Le32(3)}}),
                    Poked(d::kSize, {{d::kBus, Le32(4)}, {d::kDevice, Le32(5)}, {d::kFunction, Le32(6)}})}));
  // One load has to turn both stored records into rows; the count is asserted before the rows are
  // looked at by position.
  ASSERT_EQ(Table(kPcieDiskTable).load(), 0u);
  ASSERT_EQ(Descriptor(kPcieDiskTable).row_count, 2u);
  // The three words become the index in the order bus, device, function, and the rows stand in the
  // order in which the records were written.
  EXPECT_EQ(IndexOf(kPcieDiskTable, 0), (std::vector<UINT>{1, 2, 3}));
  EXPECT_EQ(IndexOf(kPcieDiskTable, 1), (std::vector<UINT>{4, 5, 6}));
}

TEST_F(StdSysInfoTables, SystemInformationColumns) {
  namespace b = board_rev;
  // In column 4 the low five bits of the byte give the letter and the top three the version. 0x21
  // has 1 in both and answers "A ver 5"; 0xE0 has 0 and 7 and answers two spaces and version 8.
  // The versions here fit the top bits read in reverse plus one: 001 gives 5, 111 gives 8, 000
  // gives 1. 0x00 and 0xFF are caught before that and answer "N/A".
  CheckColumns(kBoardRevTable, {
                                   {1, {{b::kIndex1, Le32(1)}}, kInt, 1u},
                                   {2, {{b::kIndex2, Le32(2)}}, kInt, 2u},
                                   {3, {{b::kText3, Fill(16, 'r')}}, kOctets, std::string(16, 'r')},
                                   {4, {{b::kRevision4, {0x21}}}, kOctets, std::string("A ver 5")},
                                   {4, {{b::kRevision4, {0x00}}}, kOctets, std::string("N/A")},
                                   {4, {{b::kRevision4, {0xFF}}}, kOctets, std::string("N/A")},
                                   {4, {{b::kRevision4, {0xE0}}}, kOctets, std::string("  ver 8")},
                                   {5, {{b::kRevision5, {0x1F}}}, kOctets, std::string("AL ver 1")},
                               });
  CheckUnserved(kBoardRevTable, {0, 6});
  ASSERT_TRUE(WriteRecords(TableKey(kBoardRevTable), {Poked(b::kSize, {{0, Le32(1)}, {4, Le32(2)}})}));
  ASSERT_EQ(Table(kBoardRevTable).load(), 0u);
  // The words at 0 and 4, which columns 1 and 2 also answer, form the two-part index.
  EXPECT_EQ(IndexOf(kBoardRevTable, 0), (std::vector<UINT>{1, 2}));

  namespace h = hot_plug_slot;
  // Columns 3 to 6 are four adjacent single bytes. The 0xEE at offset 12 in the last case must not
  // turn up in column 6, which would happen if more than one byte were read.
  CheckColumns(kHotPlugSlotTable, {
                                      {1, {{h::kIndex1, Le32(1)}}, kInt, 1u},
                                      {2, {{h::kIndex2, Le32(9)}}, kInt, 9u},
                                      {3, {{h::kBytes3, {3}}}, kInt, 3u},
                                      {4, {{h::kBytes3 + 1, {4}}}, kInt, 4u},
                                      {5, {{h::kBytes3 + 2, {5}}}, kInt, 5u},
                                      {6, {{h::kBytes3 + 3, {6}}, {12, {0xEE}}}, kInt, 6u},
                                  });
  CheckUnserved(kHotPlugSlotTable, {0, 7});

  namespace re = rack_enclosure::table;
  // The texts of 16 and 33 letters in columns 3 and 8 must come back at full length. The cases
  // step from 6 to 8 because the table has no column 7.
  CheckColumns(kRackEnclosureTable, {
                                        {1, {{re::kIndex, Le32(1)}}, kInt, 1u},
                                        {2, {{re::kColumn2, Le32(2)}}, kInt, 2u},
                                        {3, {{re::kText3, Fill(16, 'c')}}, kOctets, std::string(16, 'c')},
                                        {4, {{re::kText4, Bytes("four")}}, kOctets, std::string("four")},
                                        {5, {{re::kColumn5, Le32(5)}}, kInt, 5u},
                                        {6, {{re::kText6, Bytes("six")}}, kOctets, std::string("six")},
                                        {8, {{re::kText8, Fill(33, 'e')}}, kOctets, std::string(33, 'e')},
                                        {9, {{re::kText9, Bytes("nine")}}, kOctets, std::string("nine")},
                                        {10, {{re::kText10, Bytes("ten")}}, kOctets, std::string("ten")},
                                        {11, {{re::kText11, Bytes("11")}}, kOctets, std::string("11")},
                                        {12, {{re::kColumn12, Le32(12)}}, kInt, 12u},
                                        {13, {{re::kText13, Bytes("13")}}, kOctets, std::string("13")},
                                    });
  // Column 7 is a gap inside the range, so it is refused just like the two numbers outside it.
  CheckUnserved(kRackEnclosureTable, {0, 7, 14});
  // As the bridge service writes it: one row, index 0, 0 or empty in every column.
  namespace rs = rack_enclosure;
  // The record is laid out by the scalars' offsets, while the table reads the same value by the
  // offsets in the nested table namespace. The two words and two texts set here must therefore not
  // appear in any table column.
  Record written(rs::kSize, 0);
  records::PutU32(&written[rs::kWord14_2], 1);
  records::PutU32(&written[rs::kWord14_3], 1);
  records::PutText(&written[rs::kText15_1], rs::kText15_1Size, "Lab Rack 4");
  records::PutText(&written[rs::kText15_2], rs::kText15_2Size, "TNL-ENC-0402");
  // The record is stored under its own value name, as a single binary value, and still has to
  // count as one row of the table.
  ASSERT_TRUE(WriteKeyValues(TableKey(kRackEnclosureTable), {{u"RackEnclosure", REG_BINARY, written}}));
  ASSERT_EQ(Table(kRackEnclosureTable).load(), 0u);
  ASSERT_EQ(Descriptor(kRackEnclosureTable).row_count, 1u);
  EXPECT_EQ(IndexOf(kRackEnclosureTable, 0), (std::vector<UINT>{0}));
  for (UINT column = 1; column <= 13; ++column) {
    if (column == 7) continue;
    // A number column shows as "0" and a text column as an empty string; either is accepted, so
    // the loop need not know the column types.
    const std::string answer = Answer(kRackEnclosureTable, 0, column);
    EXPECT_TRUE(answer.empty() || answer == "0") << column << ": " << answer;
  }
}

TEST_F(StdSysInfoTables, OptionRomProcessorPatchAndVirtualSystemColumns) {
  // The words are at 0 and 4. 0xC8000 does not fit in 16 bits, so it shows that column 2 is read
  // at full width.
  CheckColumns(kOptRomTable, {{1, {{0, Le32(3)}}, kInt, 3u}, {2, {{4, Le32(0xC8000)}}, kInt, 0xC8000u}});
  CheckUnserved(kOptRomTable, {0, 3});
  namespace p = cpu_patch;
  // The seven-byte case passes its length to std::string explicitly, because the constructor
  // without a length would stop at the first zero byte. The counter at 0xFFFFFFFF checks that the
  // largest value passes unchanged.
  CheckColumns(kCpuPatchTable,
               {
                   {1, {{p::kIndex, Le32(5)}}, kInt, 5u},
                   {2, {{p::kColumn2, Le32(0xFFFFFFFFu)}}, kCounter, 0xFFFFFFFFu},
                   // Fixed-size fields keep their size, zeros included.
                   {3, {{p::kBytes3, {1, 0, 3}}}, kOctets, std::string("\x01\x00\x03\0\0\0\0", 7)},
                   {4, {{p::kBytes4, {9, 8, 7}}}, kOctets, std::string("\x09\x08\x07")},
               });
  CheckUnserved(kCpuPatchTable, {0, 5});
  // Two records with first fields 5 and 2: rows indexed 5 and 2.
  ASSERT_TRUE(WriteRecords(TableKey(kCpuPatchTable),
                           {Poked(p::kSize, {{0, Le32(5)}}), Poked(p::kSize, {{0, Le32(2)}})}));
  ASSERT_EQ(Table(kCpuPatchTable).load(), 0u);
  // The rows keep the order of the records and are not sorted by index: 5 stays ahead of 2.
  EXPECT_EQ(IndexOf(kCpuPatchTable, 0), (std::vector<UINT>{5}));
  EXPECT_EQ(IndexOf(kCpuPatchTable, 1), (std::vector<UINT>{2}));

  namespace v = vir_system;
  // Column 3 is tried with 39 letters and with all 40 of its field, column 2 with 18. At 40
  // letters the neighbouring text is also set, so reading past the field would add to the answer.
  CheckColumns(kVirSystemTable,
               {
                   {1, {{v::kIndex, Le32(1)}}, kInt, 1u},
                   {2, {{v::kText2, Bytes("ABCD")}}, kOctets, std::string("ABCD")},
                   {3, {{v::kText3, Bytes("abcdef")}}, kOctets, std::string("abcdef")},
                   {3, {{v::kText3, Fill(39, 'u')}}, kOctets, std::string(39, 'u')},
                   // A text without its NUL stops at its field.
                   {3, {{v::kText3, Fill(40, 'u')}, {v::kText2, Bytes("S")}}, kOctets, std::string(40, 'u')},
                   {2, {{v::kText2, Fill(18, 's')}}, kOctets, std::string(18, 's')},
               });
  // A column it does not have goes to the debugger output too.
  CheckUnserved(kVirSystemTable, {0, 4});
  std::string debugger;
  {
    // The host environment keeps debugger output in a file, so the test reads it back from there.
    std::FILE* file = std::fopen(winhost::HostPath("debug/output.txt").c_str(), "r");
    ASSERT_NE(file, nullptr);
    char buffer[256];
    // fgets returns at most 255 characters at a time, so the pieces are joined until the file
    // ends.
    while (std::fgets(buffer, sizeof(buffer), file) != nullptr)
      debugger += buffer;
    std::fclose(file);
  }
  // Columns 0 and 4 each write the message once, without a line break, which gives the text twice
  // in a row. The comparison is exact, so any other debugger output during this test would fail
  // it.
  EXPECT_EQ(debugger, "default from getdfata code default from getdfata code ");
}

// The loader's rules, on the processor table: two loads leave one set of rows; a key without values
// gives no rows and a fresh load time; a missing key leaves the rows and time as they were; values of
// another size or type are no rows (one stderr line per load).
TEST_F(StdSysInfoTables, LoadsReplaceTheirRows) {
  namespace r = cpu_record;
  const std::u16string key = TableKey(kCpuTable);
  MibTableDescriptor& d = Descriptor(kCpuTable);
  // The first fields 0 and 1 make two rows with different indexes, so the count after the second
  // load shows whether rows were replaced or added.
  ASSERT_TRUE(WriteRecords(key, {Poked(r::kSize, {{0, Le32(0)}}), Poked(r::kSize, {{0, Le32(1)}})}));
  winhost::clock::Advance(1000);
  ASSERT_EQ(Table(kCpuTable).load(), 0u);
  // The second load reads the same two records. If it appended instead of replacing, the count
  // below would be 4.
  ASSERT_EQ(Table(kCpuTable).load(), 0u);
  EXPECT_EQ(d.row_count, 2u);
  // Later load times are compared with this one, so the test does not depend on where the clock
  // starts.
  const LONGLONG first = d.load_time;
  // Only the last of the three values qualifies: the first is one byte short and the second is a
  // DWORD. Good and bad values share the key to show that a bad one does not stop the load.
  ASSERT_TRUE(WriteKeyValues(key, {{u"Cpu000", REG_BINARY, Record(r::kSize - 1, 0)},
                                   {u"Cpu001", REG_DWORD, Le32(4)},
                                   {u"Cpu002", REG_BINARY, Poked(r::kSize, {{0, Le32(9)}})}}));
  winhost::clock::Advance(3000);
  ::testing::internal::CaptureStderr();
  // The load still reports success, and both skipped values are counted in a single line on
  // stderr.
  ASSERT_EQ(Table(kCpuTable).load(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "MIB-store key 4: 2 value(s) skipped, not REG_BINARY of 574 bytes\n");
  // Row 0 is read next, so the test stops here if it does not exist.
  ASSERT_EQ(d.row_count, 1u);
  EXPECT_EQ(IndexOf(kCpuTable, 0), (std::vector<UINT>{9}));
  // The clock is advanced in milliseconds and the load time counts seconds: 3000 on the clock is 3
  // here.
  EXPECT_EQ(d.load_time, first + 3);
  // This leaves the key in place without values, which the loader must tell apart from a key that
  // is not there.
  ASSERT_TRUE(WriteKeyValues(key, {}));
  winhost::clock::Advance(1000);
  ASSERT_EQ(Table(kCpuTable).load(), 0u);
  EXPECT_EQ(d.row_count, 0u);
  // The successful but empty load stamps a new time: 3 seconds from before and 1 more make 4.
  EXPECT_EQ(d.load_time, first + 4);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  winhost::clock::Advance(1000);
  // With the key gone, the load hands back the Windows error code instead of 0.
  EXPECT_EQ(Table(kCpuTable).load(), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(d.row_count, 0u);
  // The clock has moved on another second, but the time stays at 4. The row count was already 0,
  // so it is the time that shows the failed load left the table alone.
  EXPECT_EQ(d.load_time, first + 4);
}

}  // namespace
