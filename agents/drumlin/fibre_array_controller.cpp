// The fibre-array controller-level tables: array controllers (with the writable column 13), their
// accelerators, and the fibre-channel host controllers that the service's collector stores. Texts and
// counted data are the agent's own copies, each ending at its field: a count past its room is cut to
// the room.
#include "agents/drumlin/fibre_array_tables.h"
#include "common/records/fca_records.h"

namespace fibre_array {
namespace {

constexpr ColumnTable ArrayControllerColumns() {
  namespace r = fca_array_controller_record;
  ColumnTable t = Columns(kFcaArrayControllerTable, 105, r::kSize, 16, {1, 2});
  t.columns[1] = Half(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = Text(r::kText9, r::kText9Size);
  t.columns[10] = Byte(r::kColumn10);
  t.columns[11] = Byte(r::kColumn11);
  t.columns[12] = Byte(r::kColumn12);
  t.columns[13] = Word(r::kColumn13, kCounter);
  t.columns[14] = Text(r::kText14, r::kText14Size);
  t.columns[15] = Byte(r::kColumn15);
  t.columns[16] = Byte(r::kColumn16);
  return t;
}

constexpr ColumnTable AcceleratorColumns() {
  namespace r = fca_accelerator_record;
  ColumnTable t = Columns(kFcaAcceleratorTable, 106, r::kSize, 14, {1, 2});
  t.columns[1] = Half(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Byte(93);
  t.columns[4] = Byte(4);
  t.columns[5] = Byte(5);
  t.columns[6] = Byte(6);
  t.columns[7] = Word(8, kCounter);
  t.columns[8] = Word(12, kCounter);
  t.columns[9] = Byte(7);
  t.columns[10] = Word(16);
  t.columns[11] = Word(20);
  t.columns[12] = Text(r::kText12, r::kText12Size);
  t.columns[13] = Word(96);
  t.columns[14] = column::Counted(r::kCounted14, 1, 1, r::kCounted14Room);
  return t;
}

constexpr ColumnTable HostControllerColumns() {
  namespace r = fca_host_controller_record;
  ColumnTable t = Columns(kFcaHostControllerTable, 111, r::kSize, 15, {1});
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Byte(r::kColumn2);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  // Columns 7 and 9: a count byte, one byte not read, then the two-byte units.
  t.columns[7] = column::Counted(r::kUnits7Count, 1, 2, r::kUnits7Room, 1);
  t.columns[8] = Byte(r::kColumn8);
  t.columns[9] = column::Counted(r::kUnits9Count, 1, 2, r::kUnits9Room, 1);
  t.columns[10] = Text(r::kText10, r::kText10Size);
  t.columns[11] = Text(r::kText11, r::kText11Size);
  t.columns[12] = Text(r::kText12, r::kText12Size);
  t.columns[13] = Text(r::kText13, r::kText13Size);
  t.columns[14] = Text(r::kText14, r::kText14Size);
  t.columns[15] = Text(r::kText15, r::kText15Size);
  return t;
}
static_assert(fca_host_controller_record::kUnits7 == fca_host_controller_record::kUnits7Count + 2 &&
              fca_host_controller_record::kUnits9 == fca_host_controller_record::kUnits9Count + 2);

constexpr ColumnTable kArrayController = ArrayControllerColumns();
constexpr ColumnTable kAccelerator = AcceleratorColumns();
constexpr ColumnTable kHostController = HostControllerColumns();
static_assert(column::IsSound(kArrayController) && column::IsSound(kAccelerator) &&
              column::IsSound(kHostController));

}  // namespace

const ServedColumnTable kControllerTables[3] = {
    Served<kArrayController>("ArrayController", SetFcaArrayController),
    Served<kAccelerator>("Accelerator"),
    Served<kHostController>("HostController"),
};

}  // namespace fibre_array
