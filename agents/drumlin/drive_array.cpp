// The drive-array group: nodes, descriptors and the controller-level tables.
#include "agents/drumlin/drive_array.h"

#include <cstring>

#include "agents/drumlin/drumlin.h"
#include "agents/framework/answers.h"
#include "agents/framework/description.h"
#include "agents/framework/set_sequence.h"
#include "agents/framework/table_rows.h"
#include "common/records/drive_array.h"
#include "common/records/record_bytes.h"

namespace {

// How a column's value comes out of its record.
enum class Source : BYTE { kNone, kByte, kHalf, kWord, kText };

struct ColumnSpec {
  Source source = Source::kNone;
  BYTE asn_type = 0;
  bool all_ones_is_minus_one = false;  // 255 (byte) or 65535 (half-word) answered as -1
  UINT offset = 0;
  UINT width = 0;  // text fields
};

constexpr UINT kMaxColumns = 43;

struct TableSpec {
  UINT descriptor;
  UINT record_size;
  UINT highest_column;
  ColumnSpec columns[kMaxColumns + 1];  // by column number; [0] unused
  UINT index_columns[2];                // the index parts in order; 0 = none
};

constexpr ColumnSpec Int8(UINT offset, bool minus_one = false) {
  return {Source::kByte, ASN_INTEGER, minus_one, offset, 0};
}
constexpr ColumnSpec Int32(UINT offset) {
  return {Source::kWord, ASN_INTEGER, false, offset, 0};
}
constexpr ColumnSpec Text(UINT offset, UINT width) {
  return {Source::kText, ASN_OCTETSTRING, false, offset, width};
}

constexpr TableSpec ControllerSpec() {
  namespace r = controller_info;
  TableSpec t{kDaControllerTable, r::kSize, 43, {}, {1, 0}};
  t.columns[1] = Int32(r::kIndex);
  t.columns[2] = Int8(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Int8(r::kColumn4);
  t.columns[5] = Int8(r::kColumn5);
  t.columns[6] = Int8(r::kColumn6);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Int8(r::kColumn8, true);
  for (UINT c = 9; c <= 14; ++c)
    t.columns[c] = Int8(c + 8);
  t.columns[15] = Text(r::kText15, r::kText15Size);
  for (UINT c = 16; c <= 19; ++c)
    t.columns[c] = Int8(c + 39);
  t.columns[20] = Text(r::kText20, r::kText20Size);
  t.columns[21] = Int8(r::kColumn21, true);
  t.columns[22] = {Source::kWord, ASN_COUNTER32, false, r::kColumn22, 0};
  t.columns[23] = Int8(r::kColumn23);
  t.columns[24] = Int8(r::kColumn24);
  t.columns[25] = Int8(r::kColumn25);
  t.columns[26] = Int8(r::kColumn26);
  t.columns[27] = Int8(r::kColumn27);
  t.columns[28] = Text(r::kText28, r::kText28Size);
  t.columns[29] = Text(r::kText29, r::kText29Size);
  t.columns[30] = Text(r::kText30, r::kText30Size);
  t.columns[31] = Text(r::kText31, r::kText31Size);
  t.columns[32] = Int32(r::kColumn32);
  t.columns[33] = Int32(r::kColumn33);
  for (UINT c = 34; c <= 43; ++c)
    t.columns[c] = Int8(c + 275);
  return t;
}
static_assert(controller_info::kBytes9To14 == 9 + 8 && controller_info::kBytes16To19 == 16 + 39 &&
              controller_info::kBytes34To43 == 34 + 275);

constexpr TableSpec AcceleratorSpec() {
  namespace r = accel_info;
  TableSpec t{kDaAcceleratorTable, r::kSize, 20, {}, {1, 0}};
  t.columns[1] = Int32(r::kIndex);
  t.columns[2] = Int8(r::kColumn2);
  t.columns[3] = Int32(r::kColumn3);
  t.columns[4] = Int8(r::kColumn4);
  t.columns[5] = Int8(r::kColumn5);
  t.columns[6] = Int8(r::kColumn6);
  t.columns[7] = {Source::kHalf, ASN_COUNTER32, true, r::kColumn7, 0};
  t.columns[8] = {Source::kHalf, ASN_COUNTER32, true, r::kColumn8, 0};
  t.columns[9] = Int8(r::kColumn9);
  t.columns[10] = Int32(r::kColumn10);
  t.columns[11] = Text(r::kText11, r::kText11Size);
  t.columns[12] = Int32(r::kColumn12);
  t.columns[13] = {Source::kByte, ASN_GAUGE32, true, r::kColumn13, 0};
  t.columns[14] = {Source::kByte, ASN_GAUGE32, true, r::kColumn14, 0};
  // The field at 232 holds a NUL-terminated text of at most 16 characters, as its writer stores it.
  t.columns[15] = Text(r::kText15, r::kText15Size);
  t.columns[16] = Int8(r::kColumn16);
  t.columns[17] = Int32(r::kColumn17);
  t.columns[18] = Int32(r::kColumn18);
  t.columns[19] = Int32(r::kColumn19);
  t.columns[20] = Int32(r::kColumn20);
  return t;
}

constexpr TableSpec ManagedCableSpec() {
  namespace r = da_managed_cable;
  TableSpec t{kDaManagedCableTable, r::kSize, 9, {}, {2, 1}};
  t.columns[1] = Int8(r::kColumn1);
  t.columns[2] = Int32(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Int8(r::kColumn4);
  t.columns[5] = Int8(r::kColumn5);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = {Source::kHalf, ASN_INTEGER, true, r::kColumn9, 0};
  return t;
}

constexpr TableSpec ControllerPerfSpec() {
  namespace r = da_controller_perf;
  TableSpec t{kDaControllerPerfTable, r::kSize, 7, {}, {1, 2}};
  for (UINT c = 1; c <= r::kColumnCount; ++c)
    t.columns[c] = Int32(static_cast<UINT>(r::ColumnOffset(c)));
  return t;
}

constexpr TableSpec kControllerSpec = ControllerSpec();
constexpr TableSpec kAcceleratorSpec = AcceleratorSpec();
constexpr TableSpec kManagedCableSpec = ManagedCableSpec();
constexpr TableSpec kControllerPerfSpec = ControllerPerfSpec();

// Every field lies inside its record.
constexpr bool FieldsInside(const TableSpec& t) {
  for (UINT c = 1; c <= t.highest_column; ++c) {
    const ColumnSpec& s = t.columns[c];
    const UINT size = s.source == Source::kByte   ? 1
                      : s.source == Source::kHalf ? 2
                      : s.source == Source::kWord ? 4
                      : s.source == Source::kText ? s.width
                                                  : 0;
    if (size == 0 || s.offset + size > t.record_size) return false;
  }
  return true;
}
static_assert(FieldsInside(kControllerSpec) && FieldsInside(kAcceleratorSpec) &&
              FieldsInside(kManagedCableSpec) && FieldsInside(kControllerPerfSpec));

// A row structure: one value per integer column, one copied byte string per text column.
struct DaRow {
  ULONG numbers[kMaxColumns + 1];
  BYTE* texts[kMaxColumns + 1];  // SnmpUtilMemAlloc; null for an empty text
  UINT text_lengths[kMaxColumns + 1];
};

template <const TableSpec& T>
bool BuildRow(const BYTE* record, MibRowEntry* entry) {
  auto* row = static_cast<DaRow*>(AllocateRow(sizeof(DaRow)));
  if (row == nullptr) return false;
  entry->row = row;
  for (UINT c = 1; c <= T.highest_column; ++c) {
    const ColumnSpec& s = T.columns[c];
    const BYTE* field = record + s.offset;
    switch (s.source) {
      case Source::kByte:
        row->numbers[c] = field[0];
        if (s.all_ones_is_minus_one && row->numbers[c] == 0xFFu) row->numbers[c] = 0xFFFFFFFFu;
        break;
      case Source::kHalf:
        row->numbers[c] = records::GetU16(field);
        if (s.all_ones_is_minus_one && row->numbers[c] == 0xFFFFu) row->numbers[c] = 0xFFFFFFFFu;
        break;
      case Source::kWord:
        row->numbers[c] = records::GetU32(field);
        break;
      case Source::kText: {
        const void* nul = std::memchr(field, 0, s.width);
        const UINT length =
            nul == nullptr ? s.width : static_cast<UINT>(static_cast<const BYTE*>(nul) - field);
        if (length != 0) {
          row->texts[c] = static_cast<BYTE*>(SnmpUtilMemAlloc(length));
          if (row->texts[c] == nullptr) return false;
          std::memcpy(row->texts[c], field, length);
        }
        row->text_lengths[c] = length;
        break;
      }
      case Source::kNone:
        break;
    }
  }
  if (T.index_columns[1] == 0) return SetRowIndex(entry, {row->numbers[T.index_columns[0]]});
  return SetRowIndex(entry, {row->numbers[T.index_columns[0]], row->numbers[T.index_columns[1]]});
}

void ReleaseRow(void* row) {
  auto* da_row = static_cast<DaRow*>(row);
  for (BYTE*& text : da_row->texts) {
    SnmpUtilMemFree(text);
    text = nullptr;
  }
}

template <const TableSpec& T>
constexpr RowBuilder kBuilder = {T.record_size, BuildRow<T>, ReleaseRow};

template <const TableSpec& T>
UINT LoadTable() {
  return LoadTableRows(&g_drumlin_descriptors[T.descriptor], kBuilder<T>, kDrumlinAgent.open_key);
}

template <const TableSpec& T>
UINT GetColumn(MibRowEntry* entry, UINT column, SnmpVarBind* varbind) {
  if (entry == nullptr || entry->row == nullptr || varbind == nullptr || column == 0 ||
      column > T.highest_column || T.columns[column].source == Source::kNone)
    return AnswerColumnNotServed();
  const auto* row = static_cast<const DaRow*>(entry->row);
  const ColumnSpec& s = T.columns[column];
  if (s.source == Source::kText) return AnswerOctets(varbind, row->texts[column], row->text_lengths[column]);
  if (s.asn_type == ASN_INTEGER) return AnswerInteger(varbind, static_cast<LONG>(row->numbers[column]));
  return AnswerUnsigned(varbind, s.asn_type, row->numbers[column]);
}

// Node OIDs relative to the group.
UINT kN1[] = {1};
UINT kN1_1_0[] = {1, 1, 0};
UINT kN1_2_0[] = {1, 2, 0};
UINT kN1_3_0[] = {1, 3, 0};
UINT kN2[] = {2};
UINT kN2_1[] = {2, 1};
UINT kN2_1_4[] = {2, 1, 4};
UINT kN2_1_4_1_0[] = {2, 1, 4, 1, 0};
UINT kN2_2[] = {2, 2};
UINT kN2_3[] = {2, 3};
UINT kN2_4[] = {2, 4};
UINT kN2_5[] = {2, 5};
UINT kN2_6[] = {2, 6};
UINT kN2_7[] = {2, 7};
UINT kN2_8[] = {2, 8};
UINT kN2_9[] = {2, 9};
UINT kN2_10[] = {2, 10};
UINT kN2_11[] = {2, 11};

// One table of the group: its table node (2.a.b) and entry node (2.a.b.1).
struct TableDef {
  UINT a;
  UINT b;
  UINT item_id;  // of the table node; the entry node carries item_id + 1
  UINT descriptor;
  bool writable;
  UINT key_index;
  UINT highest_column;
  LONGLONG cache_mode;
};

constexpr UINT kTableCount = 17;
constexpr TableDef kTables[kTableCount] = {
    {2, 1, 306, 0, true, 24, 43, 1},     {2, 2, 308, 1, false, 25, 20, 1},
    {2, 3, 344, 60, false, 9, 9, 1},     {3, 1, 310, 2, true, 26, 25, 1},
    {3, 2, 336, 56, true, 4, 4, 1},      {3, 3, 338, 57, true, 5, 5, 1},
    {3, 4, 340, 58, true, 6, 4, 1},      {3, 5, 342, 59, true, 7, 33, 1},
    {4, 1, 312, 3, false, 27, 12, 1},    {5, 1, 314, 4, true, 28, 80, 1},
    {5, 3, 334, 54, true, 2, 8, 1},      {6, 1, 318, 9, false, 60, 36, 0},
    {7, 1, 324, 13, false, 85, 7, 1},    {8, 1, 326, 14, false, 86, 13, 1},
    {9, 1, 328, 37, false, 132, 22, 1},  {10, 1, 330, 38, false, 133, 9, 1},
    {11, 1, 332, 39, false, 131, 20, 1},
};

// Where each table node stands in the node array (its entry node follows it).
constexpr UINT kTablePosition[kTableCount] = {9,  11, 13, 16, 18, 20, 22, 24, 27,
                                              30, 32, 35, 38, 41, 44, 47, 50};

// The table and entry OIDs, three and four arcs each.
UINT g_table_arcs[kTableCount][3];
UINT g_entry_arcs[kTableCount][4];

constexpr MibNode TableNode(UINT t) {
  // The next accessible node of a table node is its own entry node.
  return Interior(3, g_table_arcs[t], &kDriveArrayNodes[kTablePosition[t] + 1], kTables[t].item_id,
                  kTables[t].descriptor);
}
constexpr MibNode EntryNode(UINT t) {
  return TableEntry(4, g_entry_arcs[t], kTables[t].item_id + 1, kTables[t].descriptor,
                    t + 1 < kTableCount ? &kDriveArrayNodes[kTablePosition[t + 1] + 1] : nullptr,
                    kTables[t].writable ? kMibAccessWritable : 0);
}

bool FillArcs() {
  for (UINT t = 0; t < kTableCount; ++t) {
    g_table_arcs[t][0] = 2;
    g_table_arcs[t][1] = kTables[t].a;
    g_table_arcs[t][2] = kTables[t].b;
    std::memcpy(g_entry_arcs[t], g_table_arcs[t], sizeof(g_table_arcs[t]));
    g_entry_arcs[t][3] = 1;
  }
  InstallDriveArrayDescriptors(g_drumlin_descriptors);
  return true;
}
// The arcs and descriptors are in place before any entry point can run.
const bool kInstalled = FillArcs();

}  // namespace

// Positions: 0 1, 1 1.1.0, 2 1.2.0, 3 1.3.0, 4 2, 5 2.1, 6 2.1.4, 7 2.1.4.1.0, then 2.2 with the
// three tables of 2.2 (8..14), 2.3 with its five (15..25), 2.4 .. 2.11 with one each.
const MibNode kDriveArrayNodes[kDriveArrayNodeCount] = {
    Interior(1, kN1, &kDriveArrayNodes[1]),
    Scalar(3, kN1_1_0, GetMibRevision, 300, &kDriveArrayNodes[2]),
    Scalar(3, kN1_2_0, GetMibRevision, 301, &kDriveArrayNodes[3]),
    Scalar(3, kN1_3_0, GetMibStats, 302, &kDriveArrayNodes[7]),
    Interior(1, kN2, &kDriveArrayNodes[7]),
    Interior(2, kN2_1, &kDriveArrayNodes[7]),
    Interior(3, kN2_1_4, &kDriveArrayNodes[7]),
    Scalar(5, kN2_1_4_1_0, GetMibStats, 303, &kDriveArrayNodes[10]),
    Interior(2, kN2_2, &kDriveArrayNodes[10]),
    TableNode(0),
    EntryNode(0),
    TableNode(1),
    EntryNode(1),
    TableNode(2),
    EntryNode(2),
    Interior(2, kN2_3, &kDriveArrayNodes[17]),
    TableNode(3),
    EntryNode(3),
    TableNode(4),
    EntryNode(4),
    TableNode(5),
    EntryNode(5),
    TableNode(6),
    EntryNode(6),
    TableNode(7),
    EntryNode(7),
    Interior(2, kN2_4, &kDriveArrayNodes[28]),
    TableNode(8),
    EntryNode(8),
    Interior(2, kN2_5, &kDriveArrayNodes[31]),
    TableNode(9),
    EntryNode(9),
    TableNode(10),
    EntryNode(10),
    Interior(2, kN2_6, &kDriveArrayNodes[36]),
    TableNode(11),
    EntryNode(11),
    Interior(2, kN2_7, &kDriveArrayNodes[39]),
    TableNode(12),
    EntryNode(12),
    Interior(2, kN2_8, &kDriveArrayNodes[42]),
    TableNode(13),
    EntryNode(13),
    Interior(2, kN2_9, &kDriveArrayNodes[45]),
    TableNode(14),
    EntryNode(14),
    Interior(2, kN2_10, &kDriveArrayNodes[48]),
    TableNode(15),
    EntryNode(15),
    Interior(2, kN2_11, &kDriveArrayNodes[51]),
    TableNode(16),
    EntryNode(16),
};

void InstallDriveArrayDescriptors(MibTableDescriptor* descriptors) {
  for (UINT t = 0; t < kTableCount; ++t) {
    MibTableDescriptor& d = descriptors[kTables[t].descriptor];
    d = MibTableDescriptor{};
    d.cache_mode = kTables[t].cache_mode;
    d.entry_oid = {4, g_entry_arcs[t]};
    d.key_index = kTables[t].key_index;
    d.one = 1;
    d.highest_column = kTables[t].highest_column;
    d.full_entry_oid_length = kTornelRootLength + 1 + 4;
  }
  MibTableDescriptor& controller = descriptors[kDaControllerTable];
  controller.loader = LoadDaControllerTable;
  controller.get = GetDaController;
  controller.set = SetDaController;
  descriptors[kDaAcceleratorTable].loader = LoadDaAcceleratorTable;
  descriptors[kDaAcceleratorTable].get = GetDaAccelerator;
  descriptors[kDaManagedCableTable].loader = LoadDaManagedCableTable;
  descriptors[kDaManagedCableTable].get = GetDaManagedCable;
  descriptors[kDaControllerPerfTable].loader = LoadDaControllerPerfTable;
  descriptors[kDaControllerPerfTable].get = GetDaControllerPerf;
}

UINT LoadDaControllerTable() {
  return LoadTable<kControllerSpec>();
}
UINT LoadDaAcceleratorTable() {
  return LoadTable<kAcceleratorSpec>();
}
UINT LoadDaManagedCableTable() {
  return LoadTable<kManagedCableSpec>();
}
UINT LoadDaControllerPerfTable() {
  return LoadTable<kControllerPerfSpec>();
}

UINT GetDaController(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return GetColumn<kControllerSpec>(row, column, varbind);
}
UINT GetDaAccelerator(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return GetColumn<kAcceleratorSpec>(row, column, varbind);
}
UINT GetDaManagedCable(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return GetColumn<kManagedCableSpec>(row, column, varbind);
}
UINT GetDaControllerPerf(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return GetColumn<kControllerPerfSpec>(row, column, varbind);
}

UINT SetDaController(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  if (row == nullptr || row->row == nullptr || varbind == nullptr) return SNMP_ERRORSTATUS_GENERR;
  const auto* da_row = static_cast<const DaRow*>(row->row);
  // The command can change the controller, logical-drive and physical-drive tables.
  const SetCommand command{
      &g_drumlin_set_libraries[0],
      kDaControllerSetCommand,
      kDaControllerWritableColumn,
      {&g_drumlin_descriptors[kDaControllerTable], &g_drumlin_descriptors[kDaLogicalTable],
       &g_drumlin_descriptors[kDaPhysicalTable]}};
  return RunSetCommand(g_drumlin.engine, command, column, {da_row->numbers[1]}, varbind);
}

void FreeDriveArrayRows() {
  FreeTableRows(&g_drumlin_descriptors[kDaControllerTable], kBuilder<kControllerSpec>);
  FreeTableRows(&g_drumlin_descriptors[kDaAcceleratorTable], kBuilder<kAcceleratorSpec>);
  FreeTableRows(&g_drumlin_descriptors[kDaManagedCableTable], kBuilder<kManagedCableSpec>);
  FreeTableRows(&g_drumlin_descriptors[kDaControllerPerfTable], kBuilder<kControllerPerfSpec>);
}

namespace {

// The loaded rows belong to the library: they are freed when it unloads (or the process ends), so a
// service that unloads and reloads the agent does not lose them each time.
struct RowsFreedAtUnload {
  ~RowsFreedAtUnload() { FreeDriveArrayRows(); }
} g_rows_freed_at_unload;

}  // namespace
