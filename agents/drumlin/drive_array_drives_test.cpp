// The drive-array spare, physical-drive, physical-path and threshold tables: every column from bytes
// poked into a zero record (the threshold's columns 30 to 34 into its paired physical-drive record),
// the index forms, and the threshold table's pairing by position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/drumlin/testing/drive_array_fixture.h"

namespace drive_array_testing {
namespace {

// One numeric column and the byte offset in the record where its value is poked. The offsets are
// written out as numbers, not taken from the record constants, so a wrong constant makes a test
// fail.
struct Field {
  UINT column;
  std::size_t offset;
};

// Cases for numeric columns of one kind: a distinct value for each; with `minus_one` also the stored
// all-ones value (255 or 65535) answered as -1.
void AddWords(std::vector<ColumnCase>* cases, std::initializer_list<Field> fields, BYTE type) {
  // Column 8 gets 0x08080001, stored as the bytes 01 00 08 08. The value differs for each column
  // and changes if the read is shifted or narrower, so swapped columns and wrong offsets both
  // show.
  for (const Field& f : fields)
    cases->push_back(
        {f.column, {{f.offset, Le32(0x01010000u * f.column + 1)}}, type, ULONG{0x01010000u * f.column + 1}});
}
void AddHalves(std::vector<ColumnCase>* cases, std::initializer_list<Field> fields, BYTE type,
               bool minus_one) {
  for (const Field& f : fields) {
    // The value stays above 255 so that a byte read cannot pass: column 26 stores 0x011A and must
    // answer 282, where its low byte alone would give 26.
    cases->push_back({f.column,
                      {{f.offset, Le16(static_cast<WORD>(0x0100 + f.column))}},
                      type,
                      ULONG{0x0100u + f.column}});
    // Tests both sides of the comparison: 65535 must become -1 and 65534 must stay a number.
    if (minus_one) {
      cases->push_back({f.column, {{f.offset, Le16(0xFFFF)}}, type, kMinusOne});
      cases->push_back({f.column, {{f.offset, Le16(0xFFFE)}}, type, 65534u});
    }
  }
}
void AddBytes(std::vector<ColumnCase>* cases, std::initializer_list<Field> fields, BYTE type, bool minus_one,
              bool paired = false) {
  for (const Field& f : fields) {
    // The byte is the column's own number, so a mix-up of neighbouring columns gives a wrong
    // answer. With `paired` it is poked into the physical-drive record instead of the table's own.
    cases->push_back({f.column, {{f.offset, {static_cast<BYTE>(f.column)}, paired}}, type, ULONG{f.column}});
    // 255 must become -1, and 254 shows that no other high value is caught with it.
    if (minus_one) {
      cases->push_back({f.column, {{f.offset, {255}, paired}}, type, kMinusOne});
      cases->push_back({f.column, {{f.offset, {254}, paired}}, type, 254u});
    }
  }
}

// Besides the values, checks the columns just outside the table and, from a row written to the
// registry, the order of the index parts.
TEST_F(DriveArrayColumns, SpareDrvColumns) {
  std::vector<ColumnCase> cases = {
      {1, {{144, Le32(1)}}, ASN_INTEGER, 1u},
      {2, {{148, Le16(4)}}, ASN_INTEGER, 4u},
      {3, {{2, {3}}}, ASN_INTEGER, 3u},
      // The half-word is compared with 255: 65535 is a number like any other.
      {4, {{150, Le16(255)}}, ASN_INTEGER, kMinusOne},
      {4, {{150, Le16(65535)}}, ASN_INTEGER, 65535u},
      {4, {{150, Le16(2)}}, ASN_INTEGER, 2u},
      {5, {{4, Le32(0xFFFFFFFFu)}}, ASN_COUNTER32, 4294967295u},
      {6, {{8, {6}}}, ASN_INTEGER, 6u},
      {12, {{152, Bytes("Bay 4, dedicated spare")}}, ASN_OCTETSTRING, std::string("Bay 4, dedicated spare")},
      {12, {{152, Bytes(std::string(64, 's'))}}, ASN_OCTETSTRING, std::string(64, 's')},
  };
  // Column 7 reads the byte at 11, column 8 the one at 10.
  AddBytes(&cases, {{7, 11}, {8, 10}, {9, 12}, {10, 13}}, ASN_INTEGER, true);
  // The same -1 rule under an unsigned type, where the answer keeps the GAUGE32 type.
  AddBytes(&cases, {{11, 14}}, ASN_GAUGE32, true);
  CheckColumns(kDaSpareDrvTable, cases);
  // The numbers on either side of the served range 1 to 12.
  CheckUnserved(kDaSpareDrvTable, {0, 13});
  // The index is checked on a loaded row, so the row is first written under key 27, the key index
  // in the table's descriptor.
  ASSERT_TRUE(WriteRows(27, u"SpareDrvInfo", {SpareDrive(1, 4, "Bay 4")}));
  ASSERT_EQ(Table(kDaSpareDrvTable).load(), 0u);
  EXPECT_EQ(IndexOf(kDaSpareDrvTable, 0), (std::vector<UINT>{1, 4}));
}

// Text fields are tested when full and with a nonzero byte straight after them: 41 characters at
// 32 with a 1 at 73 must still answer 41 characters, which fails if the read looks for a NUL
// beyond the field.
TEST_F(DriveArrayColumns, PhysicalColumns) {
  std::vector<ColumnCase> cases = {
      {3,
       {{32, Bytes("TNL-HD1200S 1.2TB 10K SAS")}},
       ASN_OCTETSTRING,
       std::string("TNL-HD1200S 1.2TB 10K SAS")},
      {3, {{32, Bytes(std::string(41, 'M'))}, {73, {1}}}, ASN_OCTETSTRING, std::string(41, 'M')},
      {4, {{23, Bytes("TN04")}}, ASN_OCTETSTRING, std::string("TN04")},
      {4, {{23, Bytes("123456789")}, {32, {'x'}}}, ASN_OCTETSTRING, std::string("123456789")},
      {51, {{229, Bytes("Port 1I Box 1 Bay 1")}}, ASN_OCTETSTRING, std::string("Port 1I Box 1 Bay 1")},
      {62, {{416, Bytes("1IXY")}, {420, {9}}}, ASN_OCTETSTRING, std::string("1IXY")},
      {64, {{424, Bytes("WWID 5000C500A1B2C3D4")}}, ASN_OCTETSTRING, std::string("WWID 5000C500A1B2C3D4")},
      // 65535 at 162 is answered as -1, 0 as 0.
      {28, {{162, Le16(0xFFFF)}}, ASN_COUNTER32, 4294967295u},
      {28, {}, ASN_COUNTER32, 0u},
  };
  AddWords(&cases, {{1, 408}, {7, 148}, {45, 216}, {70, 491}, {71, 495}, {72, 499}}, ASN_INTEGER);
  // The counters' words stand out of offset order.
  AddWords(&cases, {{8, 152},  {9, 78},   {10, 86},  {11, 82},  {12, 110}, {13, 106}, {14, 126}, {15, 122},
                    {16, 90},  {17, 94},  {18, 114}, {19, 118}, {20, 134}, {21, 130}, {33, 172}, {34, 176},
                    {38, 188}, {46, 184}, {47, 180}, {56, 276}, {74, 504}, {76, 512}},
           ASN_COUNTER32);
  AddWords(&cases, {{75, 508}}, ASN_GAUGE32);
  // The index half-word has no -1 cases because its column is declared without k65535.
  AddHalves(&cases, {{2, 489}}, ASN_INTEGER, false);
  AddHalves(&cases, {{22, 142}}, ASN_INTEGER, true);
  AddHalves(&cases,
            {{26, 156},
             {27, 158},
             {28, 162},
             {29, 164},
             {30, 166},
             {31, 168},
             {32, 170},
             {39, 206},
             {40, 208},
             {41, 210},
             {42, 212},
             {43, 214}},
            ASN_COUNTER32, true);
  // Three neighbouring bytes with the GAUGE32 type; each has its own value, so a slip by one
  // offset is seen.
  AddBytes(&cases, {{23, 145}, {24, 146}, {25, 147}}, ASN_GAUGE32, true);
  AddBytes(&cases,
           {{5, 73},   {6, 74},   {35, 75},  {36, 76},  {37, 77},  {44, 523}, {48, 227}, {49, 205}, {52, 270},
            {53, 271}, {54, 272}, {55, 273}, {57, 274}, {58, 275}, {59, 412}, {60, 413}, {61, 414}, {65, 420},
            {66, 421}, {67, 422}, {68, 423}, {69, 488}, {73, 503}, {77, 520}, {80, 521}},
           ASN_INTEGER, false);
  AddBytes(&cases, {{50, 228}, {63, 415}, {78, 518}, {79, 519}}, ASN_INTEGER, true);
  CheckColumns(kDaPhysicalTable, cases);
  CheckUnserved(kDaPhysicalTable, {0, 81});
  // Every column has its case.
  std::vector<bool> seen(81);
  // Marks the columns that have a case; the vector has 81 places so that column numbers 1 to 80
  // index it directly.
  for (const ColumnCase& c : cases)
    seen[c.column] = true;
  // A column missing from the lists above fails here with its number printed, so a new column
  // needs a case as well as a wider range here.
  for (UINT c = 1; c <= 80; ++c)
    EXPECT_TRUE(seen[c]) << c;
}

TEST_F(DriveArrayColumns, PhysicalPathColumnsAndIndex) {
  // The 9 at offset 79 lies just behind column 2's half-word: a four-byte read would answer 589827
  // (9 * 65536 + 3) instead of 3. The 7 at 76 does the same for the four-character text of column
  // 6.
  CheckColumns(kDaPhysicalPathTable,
               {
                   {1, {{0, Le32(1)}}, ASN_INTEGER, 1u},
                   {2, {{77, Le16(3)}, {79, {9}}}, ASN_INTEGER, 3u},
                   {3, {{5, {2}}}, ASN_INTEGER, 2u},
                   {4, {{6, {4}}}, ASN_INTEGER, 4u},
                   {5, {{7, {5}}}, ASN_INTEGER, 5u},
                   {6, {{72, Bytes("1I")}}, ASN_OCTETSTRING, std::string("1I")},
                   {6, {{72, Bytes("ABCD")}, {76, {7}}}, ASN_OCTETSTRING, std::string("ABCD")},
                   {7, {{76, {7}}}, ASN_INTEGER, 7u},
                   {8, {{8, Bytes("path eight")}}, ASN_OCTETSTRING, std::string("path eight")},
               });
  CheckUnserved(kDaPhysicalPathTable, {0, 9});
  // Three different index numbers, so that any exchange of the parts changes the result.
  ASSERT_TRUE(WriteRows(2, u"Path", {PhysicalPath(1, 3, 2)}));
  ASSERT_EQ(Table(kDaPhysicalPathTable).load(), 0u);
  EXPECT_EQ(IndexOf(kDaPhysicalPathTable, 0), (std::vector<UINT>{1, 3, 2}));
}

TEST_F(DriveArrayColumns, ThresholdColumns) {
  std::vector<ColumnCase> cases;
  // The words do not follow column order, for example column 9 at 34 and column 10 at 30, so the
  // offsets are spelled out for each column.
  AddWords(&cases,
           {{1, 104},
            {3, 44},
            {4, 2},
            {5, 6},
            {6, 10},
            {7, 22},
            {8, 26},
            {9, 34},
            {10, 30},
            {22, 64},
            {23, 68},
            {24, 80},
            {35, 76},
            {36, 72}},
           ASN_INTEGER);
  AddHalves(&cases, {{2, 102}}, ASN_INTEGER, false);
  AddHalves(&cases,
            {{11, 42},
             {15, 48},
             {16, 50},
             {17, 54},
             {18, 56},
             {19, 58},
             {20, 60},
             {21, 62},
             {25, 88},
             {26, 90},
             {27, 92},
             {28, 94},
             {29, 96}},
            ASN_INTEGER, true);
  AddBytes(&cases, {{12, 99}, {13, 100}, {14, 101}}, ASN_INTEGER, true);
  // Columns 30 to 34 from the physical-drive record at the same position.
  AddBytes(&cases, {{30, 220}, {31, 221}, {32, 223}, {33, 224}, {34, 225}}, ASN_INTEGER, true, true);
  CheckColumns(kDaThresholdTable, cases);
  // Column 37 is the first past the end of the 36 served.
  CheckUnserved(kDaThresholdTable, {0, 37});
}

// Adds to the column fixture a way to read the five paired columns of one loaded row together.
class ThresholdPairing : public DriveArrayColumns {
 protected:
  // Returns the answers as text in column order 30 to 34, so a whole row compares with one list;
  // -1 appears as "4294967295".
  std::vector<std::string> PairedColumns(UINT row) {
    std::vector<std::string> answers;
    for (UINT c = 30; c <= 34; ++c)
      answers.push_back(Answer(kDaThresholdTable, row, c));
    return answers;
  }
};

TEST_F(ThresholdPairing, RowsPairByPositionWhateverTheirIndexes) {
  // The thresholds are written as drives 1 and 2, the physical drives below as 2 and 1, so
  // matching by index would give other answers than matching by position.
  ASSERT_TRUE(WriteRows(60, u"Threshold", {Threshold(1, 1), Threshold(1, 2)}));
  ASSERT_TRUE(WriteRows(
      28, u"PhyDrvInfo",
      {PhysicalDrive(1, 2, "", 0, {21, 22, 23, 24, 25}), PhysicalDrive(1, 1, "", 0, {11, 12, 13, 14, 255})}));
  // The threshold loader is the one call made: it reads the paired records itself, and the
  // physical table need not be loaded first.
  ASSERT_EQ(Table(kDaThresholdTable).load(), 0u);
  ASSERT_EQ(Descriptor(kDaThresholdTable).row_count, 2u);
  EXPECT_EQ(IndexOf(kDaThresholdTable, 0), (std::vector<UINT>{1, 1}));
  // Row 0 is threshold (1, 1) but answers the bytes of the first physical-drive record, which is
  // drive (1, 2).
  EXPECT_EQ(PairedColumns(0), (std::vector<std::string>{"21", "22", "23", "24", "25"}));
  // The last byte stored is 255, so the -1 rule also holds for a value read through the pairing.
  EXPECT_EQ(PairedColumns(1), (std::vector<std::string>{"11", "12", "13", "14", "4294967295"}));
}

// Fewer physical-drive records than thresholds: the rows without one answer -1 and nothing is read
// past the records there are.
TEST_F(ThresholdPairing, RowsWithoutAPhysicalDriveAnswerMinusOne) {
  // Three thresholds against two drives; the 33 given to the third is its own column 3, checked
  // below.
  ASSERT_TRUE(WriteRows(60, u"Threshold", {Threshold(1, 1), Threshold(1, 2), Threshold(1, 3, 33)}));
  ASSERT_TRUE(
      WriteRows(28, u"PhyDrvInfo",
                {PhysicalDrive(1, 1, "", 0, {1, 2, 3, 4, 5}), PhysicalDrive(1, 2, "", 0, {6, 7, 8, 9, 10})}));
  ASSERT_EQ(Table(kDaThresholdTable).load(), 0u);
  // The threshold records alone set the number of rows; the shorter paired key does not cut it to
  // 2.
  ASSERT_EQ(Descriptor(kDaThresholdTable).row_count, 3u);
  EXPECT_EQ(PairedColumns(1), (std::vector<std::string>{"6", "7", "8", "9", "10"}));
  EXPECT_EQ(PairedColumns(2), std::vector<std::string>(5, "4294967295"));
  // A row without a drive record still answers its own columns and keeps its index.
  EXPECT_EQ(Answer(kDaThresholdTable, 2, 3), "33");
  EXPECT_EQ(IndexOf(kDaThresholdTable, 2), (std::vector<UINT>{1, 3}));
}

// Either key missing: 1, no rows, the load time unchanged so that the next request loads again.
TEST_F(ThresholdPairing, AMissingKeyIsOneAndIsRetried) {
  // A reference to the live descriptor, so the checks after each load see what that load left in
  // it.
  MibTableDescriptor& d = Descriptor(kDaThresholdTable);
  ASSERT_TRUE(WriteRows(60, u"Threshold", {Threshold(1, 1)}));
  // Leaves the threshold key as the one present, so the failure comes from the paired key.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, TableKeyPath(28).c_str());
  // Gives the load time a known value, so that the check after the failed load can tell it was not
  // touched.
  d.load_time = 0;
  EXPECT_EQ(Table(kDaThresholdTable).load(), 1u);
  EXPECT_EQ(d.row_count, 0u);
  EXPECT_EQ(d.rows, nullptr);
  EXPECT_EQ(d.load_time, 0);
  // With the drive records back, the same loader succeeds with no reset in between.
  ASSERT_TRUE(WriteRows(28, u"PhyDrvInfo", {PhysicalDrive(1, 1)}));
  EXPECT_EQ(Table(kDaThresholdTable).load(), 0u);
  EXPECT_EQ(d.row_count, 1u);
  // Now the table's own key is the missing one, after a successful load: the row held until then
  // must be dropped, not served on as stale data.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, TableKeyPath(60).c_str());
  EXPECT_EQ(Table(kDaThresholdTable).load(), 1u);
  EXPECT_EQ(d.row_count, 0u);
}

}  // namespace
}  // namespace drive_array_testing
