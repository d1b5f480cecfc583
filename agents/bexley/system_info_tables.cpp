// The board-revision, hot-plug slot and rack-enclosure tables of the system-information group
// (tornel.2.2.5.3.1, 2.9.4.1, 2.13.1.1).
#include <cstdio>
#include <cstring>

#include "agents/bexley/server_tables.h"
#include "agents/bexley/std_sysinfo_records.h"
#include "common/records/system_info.h"

namespace {

// The revision letters of a revision byte's low five bits (I, O, Q, S, U and V are not used).
constexpr const char* kRevisionLetters[32] = {" ",  "A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "J", "K",
                                              "L",  "M",  "N",  "P",  "R",  "T",  "W",  "X",  "Y",  "Z", "AA",
                                              "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AJ", "AK", "AL"};
// The digit of its top three bits.
constexpr char kRevisionDigits[8] = {'1', '5', '2', '6', '3', '7', '4', '8'};

// The revision text of a byte: "N/A" for 0 and 255, else the letters and " ver " and the digit.
UINT RevisionText(const BYTE* field, UINT /*width*/, BYTE* text) {
  const BYTE b = field[0];
  char out[16];
  int length = 0;
  if (b == 0 || b == 255) {
    length = std::snprintf(out, sizeof(out), "N/A");
  } else {
    length =
        std::snprintf(out, sizeof(out), "%.2s ver %c", kRevisionLetters[b % 32], kRevisionDigits[b / 32]);
  }
  if (length <= 0) return 0;
  std::memcpy(text, out, static_cast<std::size_t>(length));
  return static_cast<UINT>(length);
}

constexpr ColumnTable BoardRevColumns() {
  namespace r = board_rev;
  ColumnTable t{kBoardRevTable, 51, r::kSize, 5, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Word(r::kIndex2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = column::TextRule(r::kRevision4, 1, RevisionText);
  t.columns[5] = column::TextRule(r::kRevision5, 1, RevisionText);
  t.silent_unserved = true;
  return t;
}

constexpr ColumnTable HotPlugSlotColumns() {
  namespace r = hot_plug_slot;
  ColumnTable t{kHotPlugSlotTable, 98, r::kSize, 6, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Word(r::kIndex2);
  for (UINT c = 3; c <= 6; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::kBytes3 + (c - 3)));
  t.silent_unserved = true;
  return t;
}

// The one "RackEnclosure" value, read in the table's own layout; column 7 is not served.
constexpr ColumnTable RackEnclosureColumns() {
  namespace r = rack_enclosure::table;
  ColumnTable t{kRackEnclosureTable, 12, rack_enclosure::kSize, 13, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Word(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = Text(r::kText9, r::kText9Size);
  t.columns[10] = Text(r::kText10, r::kText10Size);
  t.columns[11] = Text(r::kText11, r::kText11Size);
  t.columns[12] = Word(r::kColumn12);
  t.columns[13] = Text(r::kText13, r::kText13Size);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  t.silent_unserved = true;
  return t;
}

constexpr ColumnTable kBoardRev = BoardRevColumns();
constexpr ColumnTable kHotPlugSlot = HotPlugSlotColumns();
constexpr ColumnTable kRackEnclosure = RackEnclosureColumns();
static_assert(column::IsSound(kBoardRev) && column::IsSound(kHotPlugSlot) && column::IsSound(kRackEnclosure));

}  // namespace

const ServedColumnTable kSystemInfoTables[3] = {
    ServerTable<kBoardRev>("BoardRev"),
    ServerTable<kHotPlugSlot>("HotPlugSlot"),
    ServerTable<kRackEnclosure>("RackEnclosure"),
};
