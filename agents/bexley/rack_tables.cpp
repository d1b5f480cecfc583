// The rack group's tables under 2.3.2 to 2.6: 2.3.2.1.1 and 2.3.3.1.1 (two index numbers), 2.4.1.1.1,
// 2.5.1.1.1 and 2.6.1.1.1 (three). Read-only; texts run to their first NUL or the record's end and are
// answered through the engine.
#include "agents/bexley/rack.h"

namespace {

namespace rr = rack_records;
using namespace rack_columns;  // NOLINT(google-build-using-namespace): the table vocabulary

// Lays out five further rack tables at compile time and exposes them as kRackOtherTables. Each
// builder starts from RackTable, which sets the record size and the index columns, and then adds
// texts and runs of numbers. Nothing is registered here: the table list in rack.cpp points at the
// entries by position and installs them with the rest of the group.
constexpr DWORD kRack2321Key = 36;
constexpr DWORD kRack2331Key = 37;
constexpr DWORD kRack2411Key = 41;
constexpr DWORD kRack2511Key = 42;
constexpr DWORD kRack2611Key = 43;

constexpr ColumnTable Rack2321Columns() {
  namespace r = rr::rack2321;
  ColumnTable t = RackTable(kRack2321Table, kRack2321Key, r::kSize, 6, 2);
  t.columns[3] = RackText(t, r::kText3);
  NumberColumns(t, 4, 6, 2);
  return t;
}

constexpr ColumnTable Rack2331Columns() {
  namespace r = rr::rack2331;
  ColumnTable t = RackTable(kRack2331Table, kRack2331Key, r::kSize, 9, 2);
  t.columns[3] = RackText(t, r::kText3);
  t.columns[4] = RackText(t, r::kText4);
  // Numbers 2 to 6, at 8 to 24; no column reads bytes 28 to 59.
  NumberColumns(t, 5, 9, 2);
  return t;
}

constexpr ColumnTable Rack2411Columns() {
  namespace r = rr::rack2411;
  ColumnTable t = RackTable(kRack2411Table, kRack2411Key, r::kSize, 20, 3);
  for (UINT c = 4; c <= 7; ++c)
    t.columns[c] = RackText(t, r::kTexts4To7[c - 4]);
  // The twelve numbers are consecutive in the record but not in the columns: 8 to 13 take numbers
  // 3 to 8, column 15 takes number 9 at 36, and columns 19 and 20 take numbers 10 and 11 at 40 and
  // 44.
  NumberColumns(t, 8, 13, 3);
  t.columns[14] = RackText(t, r::kText14);
  t.columns[15] = Word(static_cast<UINT>(rr::Number(9)));
  t.columns[16] = RackText(t, r::kText16);
  t.columns[17] = RackText(t, r::kText17);
  t.columns[18] = RackText(t, r::kText18);
  NumberColumns(t, 19, 20, 10);
  return t;
}

// Column 18 is the text at 52, before the texts of columns 4 to 8.
constexpr ColumnTable Rack2511Columns() {
  namespace r = rr::rack2511;
  ColumnTable t = RackTable(kRack2511Table, kRack2511Key, r::kSize, 18, 3);
  for (UINT c = 4; c <= 8; ++c)
    t.columns[c] = RackText(t, r::kTexts4To8[c - 4]);
  NumberColumns(t, 9, 17, 3);
  // With no NUL this text is 316 - 52 = 264 bytes long and takes in the texts of columns 4 to 8.
  t.columns[18] = RackText(t, r::kText18);
  return t;
}

constexpr ColumnTable Rack2611Columns() {
  namespace r = rr::rack2611;
  ColumnTable t = RackTable(kRack2611Table, kRack2611Key, r::kSize, 15, 3);
  for (UINT c = 4; c <= 10; ++c)
    t.columns[c] = RackText(t, r::kTexts4To10[c - 4]);
  t.columns[11] = Word(static_cast<UINT>(rr::Number(3)));
  t.columns[12] = RackText(t, r::kText12);
  // Column 11 used number 3, so these go on with numbers 4 and 5, at 16 and 20.
  NumberColumns(t, 13, 14, 4);
  t.columns[15] = RackText(t, r::kText15);
  return t;
}

constexpr ColumnTable kRack2321 = Rack2321Columns();
constexpr ColumnTable kRack2331 = Rack2331Columns();
constexpr ColumnTable kRack2411 = Rack2411Columns();
constexpr ColumnTable kRack2511 = Rack2511Columns();
constexpr ColumnTable kRack2611 = Rack2611Columns();
static_assert(column::IsSound(kRack2321) && column::IsSound(kRack2331) && column::IsSound(kRack2411) &&
              column::IsSound(kRack2511) && column::IsSound(kRack2611));

}  // namespace

// The order must match the indexes used in kRackDefs.
const ServedColumnTable kRackOtherTables[5] = {
    ServerTable<kRack2321>("Rack2321"), ServerTable<kRack2331>("Rack2331"),
    ServerTable<kRack2411>("Rack2411"), ServerTable<kRack2511>("Rack2511"),
    ServerTable<kRack2611>("Rack2611"),
};
