// The drive-array logical-drive tables: logical drives (with the writable column 15), their attach,
// spare-replacement, available-spare and cache-volume extensions, and logical-drive performance.
#include "agents/drumlin/drive_array_tables.h"
#include "common/records/drive_array.h"

namespace {

// Describes the logical drives, indexed by the word of column 1 and then the single byte of column
// 2.
constexpr ColumnTable LogicalColumns() {
  namespace r = log_drv_info;
  ColumnTable t{kDaLogicalTable, 26, r::kSize, 25, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Word(r::kColumn6, ASN_COUNTER32);
  t.columns[7] = Byte(r::kColumn7);
  // Columns 8 and 10 are the texts their writer stores (at 252 and 50), not counted fields.
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = Word(r::kColumn9);
  t.columns[10] = Text(r::kText10, r::kText10Size);
  t.columns[11] = Byte(r::kColumn11);
  t.columns[12] = Byte(r::kColumn12, ASN_GAUGE32, k255);
  t.columns[13] = Word(r::kColumn13, ASN_INTEGER, k65535);  // the word compared with 65535
  t.columns[14] = Text(r::kText14, r::kText14Size);
  // The slot named by kDaLogicalWritableColumn; SetDaLogical passes that number, so the two must
  // stay equal.
  t.columns[15] = Word(r::kColumn15, ASN_COUNTER32);
  // A counted field: its length comes from the stored count, and kUnits16Room bounds the units
  // that may be taken from the record.
  t.columns[16] = column::Counted(r::kCount16, 2, 2, r::kUnits16Room);
  t.columns[17] = Byte(r::kColumn17, ASN_INTEGER, k255);
  t.columns[18] = Byte(r::kColumn18, ASN_INTEGER, k255);
  t.columns[19] = Byte(r::kColumn19, ASN_INTEGER, k255);
  t.columns[20] = Byte(r::kColumn20);
  t.columns[21] = Byte(r::kColumn21);
  t.columns[22] = Word(r::kColumn22);
  t.columns[23] = Byte(r::kColumn23, ASN_GAUGE32, k255);
  t.columns[24] = Byte(r::kColumn24);
  t.columns[25] = Byte(r::kColumn25);
  return t;
}
// The units of column 16 must start right behind their two-byte count, because the column is
// described by the count's offset alone.
static_assert(log_drv_info::kCount16 + 2 == log_drv_info::kUnits16);

// Rows of words only, all INTEGER: column c from the word at offset(c).
constexpr ColumnTable WordColumns(UINT descriptor, DWORD key_index, UINT record_size, UINT count,
                                  std::size_t (*offset)(unsigned), std::initializer_list<UINT> index) {
  ColumnTable t{descriptor, key_index, record_size, count, {}, {}};
  // The index list is copied in order into the first places: {1, 2, 3} sets places 0, 1 and 2,
  // while {1} leaves the others as they were initialised.
  UINT part = 0;
  for (UINT c : index)
    t.index_columns[part++] = c;
  // The offset function is called while the table is built at compile time, so it must be
  // constexpr itself.
  for (UINT c = 1; c <= count; ++c)
    t.columns[c] = Word(static_cast<UINT>(offset(c)));
  return t;
}

constexpr ColumnTable CacheVolAccelColumns() {
  namespace r = da_logical_cache_vol_accel;
  ColumnTable t{kDaLogicalCacheVolAccelTable, 7, r::kSize, 33, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Word(r::kIndex2);
  // Three consecutive bytes: column 5 is read at kColumn3 + 2.
  for (UINT c = 3; c <= 5; ++c)
    t.columns[c] = Byte(r::kColumn3 + (c - 3));
  // Fills the whole range as words, columns 14 and 23 included, which the two lines after the loop
  // replace.
  for (UINT c = 6; c <= 33; ++c)
    t.columns[c] = Word(static_cast<UINT>(r::ColumnOffset(c)));
  // Has to stay after the loop: before it, this byte column would be overwritten with a word.
  t.columns[14] = Byte(r::kColumn14, ASN_GAUGE32, k255);
  t.columns[23] = Byte(r::kColumn23, ASN_GAUGE32, k255);
  return t;
}

constexpr ColumnTable kLogical = LogicalColumns();
namespace attach = da_logical_attach_ext;
namespace replace = da_logical_spare_replace_ext;
namespace avail = da_logical_avail_spare_ext;
namespace perf = da_logical_perf;
// The extension tables use keys 4, 5 and 6 and have column 1 as their whole index.
constexpr ColumnTable kAttachExt =
    WordColumns(kDaLogicalAttachExtTable, 4, attach::kSize, attach::kColumnCount, attach::ColumnOffset, {1});
constexpr ColumnTable kSpareReplaceExt = WordColumns(kDaLogicalSpareReplaceExtTable, 5, replace::kSize,
                                                     replace::kColumnCount, replace::ColumnOffset, {1});
constexpr ColumnTable kAvailSpareExt =
    WordColumns(kDaLogicalAvailSpareExtTable, 6, avail::kSize, avail::kColumnCount, avail::ColumnOffset, {1});
constexpr ColumnTable kCacheVolAccel = CacheVolAccelColumns();
// Unlike the extensions, a performance row is identified by three columns, taken in the order 1,
// 2, 3.
constexpr ColumnTable kLogicalPerf =
    WordColumns(kDaLogicalPerfTable, 86, perf::kSize, perf::kColumnCount, perf::ColumnOffset, {1, 2, 3});
// Also covers the tables made by WordColumns, whose counts and offsets come in as arguments.
static_assert(column::IsSound(kLogical) && column::IsSound(kAttachExt) && column::IsSound(kSpareReplaceExt) &&
              column::IsSound(kAvailSpareExt) && column::IsSound(kCacheVolAccel) &&
              column::IsSound(kLogicalPerf));

}  // namespace

// The four extensions are marked writable in their entry nodes but have no set handler: a SET of them
// is refused by the engine.
const ServedColumnTable kDaLogicalTables[6] = {
    DaTable<kLogical>("Logical", SetDaLogical),          DaTable<kAttachExt>("LogicalAttachExt"),
    DaTable<kSpareReplaceExt>("LogicalSpareReplaceExt"), DaTable<kAvailSpareExt>("LogicalAvailSpareExt"),
    DaTable<kCacheVolAccel>("LogicalCacheVolAccel"),     DaTable<kLogicalPerf>("LogicalPerf"),
};

UINT SetDaLogical(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  // Answers a general error before the record is touched; a row entry may exist and still hold no
  // record pointer.
  if (row == nullptr || row->row == nullptr) return SNMP_ERRORSTATUS_GENERR;
  // Both index columns go with the command, since column 1 alone does not identify a logical
  // drive. The status of RunDriveArraySet is returned unchanged.
  return RunDriveArraySet(kDaLogicalSetCommand, kDaLogicalWritableColumn, column,
                          {ColumnNumber(*row, 1), ColumnNumber(*row, 2)}, varbind);
}
