/*
 * Keeps a second description of the mirrored records, apart from the mirrors' own, and checks the
 * registry against a MIB with it. The views are built once. ExpectedRecord works out from a view
 * and a MIB the bytes a mirror should have stored, and the difference functions compare them with
 * what StoreValues reads, returning text that is empty on agreement. MarkerMib turns the same
 * views into a MIB whose values tell one field from another. A view and its mirror must be changed
 * together, or the comparison fails.
 */
#include "ksb/mirror/testing/mirrored_records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "common/mib_store.h"
#include "common/records/drive_array.h"
#include "common/records/health.h"
#include "common/records/mib_status_array.h"
#include "common/records/os_information.h"
#include "common/records/record_bytes.h"
#include "common/records/remote_board.h"
#include "common/records/std_equipment.h"
#include "common/records/storage_system.h"
#include "common/records/system_info.h"
#include "common/regkey.h"
#include "ksb/mirror/box_and_host_mirrors.h"
#include "ksb/mirror/drive_array_mirrors.h"
#include "ksb/mirror/health_scalar_mirrors.h"
#include "ksb/mirror/health_table_mirrors.h"
#include "ksb/mirror/remote_board_mirrors.h"
#include "ksb/mirror/std_equipment_mirrors.h"
#include "ksb/mirror/system_mirrors.h"
#include "platform/base/text.h"
#include "tornel_config.h"

namespace ksb_testing {
namespace {

// Short form for the drive-array tables, where a few four-byte columns take this conversion:
// controller 22, logical drive 15, and physical drive 56 and 74 to 76.
constexpr auto kAllOnes = IntegerConversion::kZeroAsAllOnes;

// The source of a table field is one arc, the column; the rest of the name comes from the view's
// entry and the row's index. The width is the number of bytes kept, lowest first, and may be at
// most 4.
FieldView Int(DWORD column, std::size_t offset, std::size_t width,
              IntegerConversion conversion = IntegerConversion::kNone) {
  return {{column}, offset, width, FieldKind::kInteger, conversion};
}
// The width includes the closing NUL: a field of 18 bytes keeps 17 characters.
FieldView Txt(DWORD column, std::size_t offset, std::size_t width) {
  return {{column}, offset, width, FieldKind::kText};
}
// Octets are copied as they are, NULs included, up to the width. A shorter value leaves the rest
// of the field zero.
FieldView Oct(DWORD column, std::size_t offset, std::size_t width) {
  return {{column}, offset, width, FieldKind::kBytes};
}
// All or nothing: a value shorter than the width leaves the field zero, a longer one is cut to the
// width. This suits dates, which mean nothing in part.
FieldView AtLeast(DWORD column, std::size_t offset, std::size_t width) {
  return {{column}, offset, width, FieldKind::kAtLeastBytes};
}
// The width covers the four-byte count and the data behind it: a capacity of 64 gives a width of
// 68. ExpectedRecord takes the four off again to find the room for data.
FieldView Counted(DWORD column, std::size_t offset, std::size_t capacity) {
  return {{column}, offset, 4 + capacity, FieldKind::kCountedBytes};
}
// The source of a scalar field is the object's whole name below tornel without its closing 0,
// which ExpectedRecord and MarkerMib add.
FieldView IntObject(std::vector<DWORD> arcs, std::size_t offset, std::size_t width) {
  return {std::move(arcs), offset, width, FieldKind::kInteger};
}
FieldView TextObject(std::vector<DWORD> arcs, std::size_t offset, std::size_t width) {
  return {std::move(arcs), offset, width, FieldKind::kText};
}
FieldView OctetsObject(std::vector<DWORD> arcs, std::size_t offset, std::size_t width) {
  return {std::move(arcs), offset, width, FieldKind::kBytes};
}

// Prefix, entry, index length and column count stay empty or zero, as they have a meaning for
// tables only.
RecordView Scalar(Part part, const char* name, const WCHAR* key, const WCHAR* value, std::size_t size,
                  std::vector<FieldView> fields) {
  return {part, name, key, value, "", {}, 0, 0, size, std::move(fields)};
}
// The column count is that of the MIB table, not of the fields. MarkerMib writes a cell for each
// column up to it, so that a mirror also meets columns it has to pass over. Fields are found by
// column number and may stand in any order.
RecordView Table(Part part, const char* name, const WCHAR* key, const char* prefix, std::vector<DWORD> entry,
                 std::size_t index_length, DWORD columns, std::size_t size, std::vector<FieldView> fields) {
  return {part, name, key, u"", prefix, std::move(entry), index_length, columns, size, std::move(fields)};
}

// The health group: the scalar records, "LastCriticalErr" as its three writers' shares, and the ten
// tables.
void AddHealthRecords(std::vector<RecordView>& records) {
  using P = Part;
  namespace cpr = cpr_record;
  // The order of records and fields matters to the markers alone: MarkerMib numbers the scalar
  // fields of a part as it meets them, so moving one shifts the marker values of those after it.
  records.push_back(
      Scalar(P::kHealth, "cpr", cpr::kSubKey, cpr::kValueName, cpr::kSize,
             {IntObject({6, 2, 5, 1}, cpr::kByte5_1, 1), IntObject({6, 2, 5, 2}, cpr::kWord5_2, 4),
              IntObject({6, 2, 5, 3}, cpr::kWord5_3, 4), IntObject({6, 2, 5, 4}, cpr::kWord5_4, 4),
              IntObject({6, 2, 5, 7}, cpr::kByte5_7, 1), IntObject({6, 2, 5, 8}, cpr::kByte5_8, 1),
              IntObject({6, 2, 5, 9}, cpr::kByte5_9, 1), IntObject({6, 2, 5, 10}, cpr::kWord5_10, 4),
              IntObject({6, 2, 5, 17}, cpr::kWord5_17, 4)}));
  // The thermal and utilisation objects both run from 1 to 5 and share a loop; the memory error
  // words run from 1 to 9. The vectors are moved into their views below and must not be used after
  // that.
  std::vector<FieldView> thermal, util, memory_errors;
  for (DWORD n = 1; n <= 5; ++n) {
    thermal.push_back(IntObject({6, 2, 6, n}, thermal_status::ByteOffset(n), 1));
    util.push_back(IntObject({6, 2, 8, n}, sys_util::ColumnOffset(n), 4));
  }
  for (DWORD n = 1; n <= 9; ++n)
    memory_errors.push_back(IntObject({6, 2, 14, n}, last_critical_err::MemoryWordOffset(n), 4));
  records.push_back(Scalar(P::kHealth, "Status", thermal_status::kSubKey, thermal_status::kValueName,
                           thermal_status::kSize, std::move(thermal)));
  records.push_back(Scalar(P::kHealth, "SysUtil", sys_util::kSubKey, sys_util::kValueName, sys_util::kSize,
                           std::move(util)));
  records.push_back(Scalar(P::kHealth, "Ftps", ftps_record::kSubKey, ftps_record::kValueName,
                           ftps_record::kSize,
                           {IntObject({6, 2, 9, 1}, ftps_record::kByte9_1, 1),
                            IntObject({6, 2, 9, 2}, ftps_record::kByte9_2, 1)}));
  records.push_back(Scalar(
      P::kHealth, "PwrMeter", pwr_meter::kSubKey, pwr_meter::kValueName, pwr_meter::kSize,
      {IntObject({6, 2, 15, 1}, pwr_meter::kByte15_1, 1), IntObject({6, 2, 15, 2}, pwr_meter::kByte15_2, 1),
       IntObject({6, 2, 15, 3}, pwr_meter::kWord15_3, 4),
       IntObject({6, 2, 15, 4}, pwr_meter::kWord15_4, 4)}));
  namespace lce = last_critical_err;
  // Makes one writer's view of the common value. The three views have the same key, value name and
  // full size and differ in their fields. shares_record makes the comparison skip bytes that
  // belong to the other two, so a wrong byte is reported under the name of the writer it belongs
  // to.
  const auto share = [&](const char* name, std::vector<FieldView> fields) {
    RecordView view = Scalar(P::kHealth, name, lce::kSubKey, lce::kValueName, lce::kSize, std::move(fields));
    view.shares_record = true;
    records.push_back(std::move(view));
  };
  share("LastCriticalErr (memory)", std::move(memory_errors));
  share("LastCriticalErr (NVDIMM)", {IntObject({6, 2, 22, 1}, lce::kWord22_1, 4)});
  share("LastCriticalErr (failures)",
        {IntObject({6, 2, 11, 1}, lce::kWord11_1, 4), IntObject({6, 2, 11, 2}, lce::kWord11_2, 4),
         IntObject({6, 2, 16, 1}, lce::kWord16_1, 4), IntObject({6, 2, 17, 1}, lce::kWord17_1, 4),
         IntObject({6, 2, 18, 1}, lce::kWord18_1, 4)});
  // A single octet string fills the whole record from offset 0. A shorter answer leaves the tail
  // zero.
  records.push_back(Scalar(P::kHealth, "SysBoardFruStatus", sys_board_fru_status::kSubKey,
                           sys_board_fru_status::kValueName, sys_board_fru_status::kSize,
                           {OctetsObject({6, 2, 19, 1}, 0, sys_board_fru_status::kSize)}));
  records.push_back(Scalar(P::kHealth, "PowerFailureSupported", power_failure_supported::kSubKey,
                           power_failure_supported::kValueName, power_failure_supported::kSize,
                           {IntObject({6, 2, 20, 1}, 0, 4)}));
  records.push_back(Scalar(P::kHealth, "InterlockFailureSupported", interlock_failure_supported::kSubKey,
                           interlock_failure_supported::kValueName, interlock_failure_supported::kSize,
                           {IntObject({6, 2, 21, 1}, 0, 4)}));

  namespace ps = ps_info;
  // A row is named by two arcs, so column 4 of row 2.5 is tornel.6.2.9.3.1.4.2.5. Columns 15 and
  // 17 exist in the table but have no field.
  records.push_back(
      Table(P::kHealth, "PSInfo", ps::kSubKey, ps::kPrefix, {6, 2, 9, 3, 1}, 2, 18, ps::kSize,
            {Int(1, ps::kIndex1, 1), Int(2, ps::kIndex2, 1), Int(3, ps::kColumn3, 1), Int(4, ps::kColumn4, 4),
             Int(5, ps::kColumn5, 4), Int(6, ps::kColumn6, 4), Int(7, ps::kColumn7, 4),
             Int(8, ps::kColumn8, 4), Int(9, ps::kColumn9, 1), Txt(10, ps::kText10, ps::kText10Size),
             Txt(11, ps::kText11, ps::kText11Size), AtLeast(12, ps::kBytes12, ps::kBytes12Size),
             Int(13, ps::kColumn13, 1), Txt(14, ps::kText14, ps::kText14Size),
             Txt(16, ps::kText16, ps::kText16Size), Int(18, ps::kColumn18, 4)}));
  // All ten columns are single bytes; column 10 has an offset constant of its own, outside the
  // function that places the first nine.
  std::vector<FieldView> fans;
  for (DWORD c = 1; c <= 9; ++c)
    fans.push_back(Int(c, fan_info::ByteColumnOffset(c), 1));
  fans.push_back(Int(10, fan_info::kColumn10, 1));
  records.push_back(Table(P::kHealth, "FanInfo", fan_info::kSubKey, fan_info::kPrefix, {6, 2, 6, 7, 1}, 2, 10,
                          fan_info::kSize, std::move(fans)));
  namespace temp = temp_sensor_info;
  records.push_back(Table(P::kHealth, "TempSensorInfo", temp::kSubKey, temp::kPrefix, {6, 2, 6, 8, 1}, 2, 7,
                          temp::kSize,
                          {Int(1, temp::kIndex1, 1), Int(2, temp::kIndex2, 1), Int(3, temp::kColumn3, 1),
                           Int(4, temp::kColumn4, 4), Int(5, temp::kColumn5, 4), Int(6, temp::kColumn6, 1),
                           Int(7, temp::kColumn7, 1)}));
  namespace event = system_event;
  // The field for column 9 starts at the count, not at the data, which lies four bytes further on.
  // Columns 6 and 7 are kept only when the answer has all kDateSize octets.
  records.push_back(
      Table(P::kHealth, "Event", event::kSubKey, event::kPrefix, {6, 2, 11, 3, 1}, 1, 9, event::kSize,
            {Int(1, event::kIndex, 4), Int(2, event::kColumn2, 4), Int(3, event::kColumn3, 4),
             Int(4, event::kColumn4, 4), Int(5, event::kColumn5, 4),
             AtLeast(6, event::kBytes6, event::kDateSize), AtLeast(7, event::kBytes7, event::kDateSize),
             Txt(8, event::kText8, event::kText8Size), Counted(9, event::kDataCount, event::kDataSize)}));
  // The loop ends at the number of columns the record keeps, whereas the 14 passed below is the
  // number the MIB table has.
  std::vector<FieldView> boards;
  for (DWORD c = 1; c <= mem_board::kColumns; ++c)
    boards.push_back(Int(c, mem_board::ColumnOffset(c), 4));
  records.push_back(Table(P::kHealth, "MemBoard", mem_board::kSubKey, mem_board::kPrefix, {6, 2, 14, 12, 1},
                          1, 14, mem_board::kSize, std::move(boards)));
  namespace module = mem_module;
  // Fields are gathered by kind and not by number: eight integers, seven texts, eight more
  // integers and one octet field account for the 24 columns.
  std::vector<FieldView> modules;
  for (DWORD c = 1; c <= 8; ++c)
    modules.push_back(Int(c, module::ColumnOffset(c), 4));
  // The pairs in the braced list must all have one type for the loop to compile. That is why the
  // column numbers are unsigned literals and the offset constants need a common type.
  for (const auto& [column, offset] :
       {std::pair{9u, module::kText9}, std::pair{10u, module::kText10}, std::pair{12u, module::kText12},
        std::pair{13u, module::kText13}, std::pair{17u, module::kText17}, std::pair{18u, module::kText18},
        std::pair{21u, module::kText21}})
    modules.push_back(Txt(column, offset, module::kTextSize));
  for (const auto& [column, offset] : {std::pair{14u, module::kColumn14}, std::pair{15u, module::kColumn15},
                                       std::pair{16u, module::kColumn16}, std::pair{19u, module::kColumn19},
                                       std::pair{20u, module::kColumn20}, std::pair{22u, module::kColumn22},
                                       std::pair{23u, module::kColumn23}, std::pair{24u, module::kColumn24}})
    modules.push_back(Int(column, offset, 4));
  // Column 11 is an all-or-nothing field, unlike the texts around it: too short an answer leaves
  // zeros.
  modules.push_back(AtLeast(11, module::kBytes11, module::kBytes11Size));
  records.push_back(Table(P::kHealth, "MemModule", module::kSubKey, module::kPrefix, {6, 2, 14, 13, 1}, 1, 24,
                          module::kSize, std::move(modules)));
  // Six integers and then five texts of equal size make up the 11 columns; a row is named by two
  // arcs.
  std::vector<FieldView> batteries;
  for (DWORD c = 1; c <= 6; ++c)
    batteries.push_back(Int(c, sys_battery::ColumnOffset(c), 4));
  for (DWORD c = 7; c <= 11; ++c)
    batteries.push_back(Txt(c, sys_battery::TextOffset(c), sys_battery::kTextSize));
  records.push_back(Table(P::kHealth, "SysBattery", sys_battery::kSubKey, sys_battery::kPrefix,
                          {6, 2, 17, 2, 1}, 2, 11, sys_battery::kSize, std::move(batteries)));
  // The text of column 6 breaks the run of integers, so columns 7 and 8 are placed by their own
  // constants after it.
  std::vector<FieldView> power_failures;
  for (DWORD c = 1; c <= 5; ++c)
    power_failures.push_back(Int(c, power_fail::ColumnOffset(c), 4));
  power_failures.push_back(Txt(6, power_fail::kText6, power_fail::kText6Size));
  power_failures.push_back(Int(7, power_fail::kColumn7, 4));
  power_failures.push_back(Int(8, power_fail::kColumn8, 4));
  records.push_back(Table(P::kHealth, "PowerFail", power_fail::kSubKey, power_fail::kPrefix, {6, 2, 20, 2, 1},
                          1, 8, power_fail::kSize, std::move(power_failures)));
  std::vector<FieldView> interlocks;
  for (DWORD c = 1; c <= 4; ++c)
    interlocks.push_back(Int(c, interlock_fail::ColumnOffset(c), 4));
  interlocks.push_back(Txt(5, interlock_fail::kText5, interlock_fail::kText5Size));
  interlocks.push_back(Int(6, interlock_fail::kColumn6, 4));
  records.push_back(Table(P::kHealth, "InterlockFail", interlock_fail::kSubKey, interlock_fail::kPrefix,
                          {6, 2, 21, 2, 1}, 1, 6, interlock_fail::kSize, std::move(interlocks)));
  // Twelve integers and seven texts, 19 columns in all, with two index arcs to a row.
  std::vector<FieldView> nvdimms;
  for (DWORD c = 1; c <= 12; ++c)
    nvdimms.push_back(Int(c, nvdimm_info::ColumnOffset(c), 4));
  for (DWORD c = 13; c <= 19; ++c)
    nvdimms.push_back(Txt(c, nvdimm_info::TextOffset(c), nvdimm_info::kTextSize));
  records.push_back(Table(P::kHealth, "NvDimmInfo", nvdimm_info::kSubKey, nvdimm_info::kPrefix,
                          {6, 2, 22, 2, 1}, 2, 19, nvdimm_info::kSize, std::move(nvdimms)));
}

// The remote-management board: "Controller" and the seven tables ("Ipv6Gateway" is checked apart).
void AddRemoteBoardRecords(std::vector<RecordView>& records) {
  using P = Part;
  namespace ctl = rs_controller;
  // Objects placed by their own constants come first, and the runs 3 to 10 and 27 to 30 are added
  // below; object 11 has no field. Markers follow this order and not the object numbers: object 19
  // is tenth in the list and gets 0x1122330A, while object 3 comes twentieth and gets 0x11223314.
  std::vector<FieldView> controller = {TextObject({9, 2, 2, 1}, ctl::kText1, ctl::kText1Size),
                                       TextObject({9, 2, 2, 2}, ctl::kText2, ctl::kText2Size),
                                       IntObject({9, 2, 2, 12}, ctl::kWord12, 4),
                                       IntObject({9, 2, 2, 13}, ctl::kWord13, 4),
                                       IntObject({9, 2, 2, 14}, ctl::kWord14, 4),
                                       TextObject({9, 2, 2, 15}, ctl::kText15, ctl::kText15Size),
                                       IntObject({9, 2, 2, 16}, ctl::kWord16, 4),
                                       IntObject({9, 2, 2, 17}, ctl::kWord17, 4),
                                       TextObject({9, 2, 2, 18}, ctl::kText18, ctl::kText18Size),
                                       IntObject({9, 2, 2, 19}, ctl::kWord19, 4),
                                       OctetsObject({9, 2, 2, 20}, ctl::kAddress20, ctl::kAddress20Size),
                                       IntObject({9, 2, 2, 21}, ctl::kWord21, 4),
                                       IntObject({9, 2, 2, 22}, ctl::kWord22, 4),
                                       IntObject({9, 2, 2, 23}, ctl::kWord23, 4),
                                       IntObject({9, 2, 2, 24}, ctl::kWord24, 4),
                                       IntObject({9, 2, 2, 25}, ctl::kWord25, 4),
                                       TextObject({9, 2, 2, 26}, ctl::kText26, ctl::kText26Size),
                                       OctetsObject({9, 2, 2, 31}, ctl::kBytes31, ctl::kBytes31Size),
                                       IntObject({9, 2, 2, 32}, ctl::kWord32, 4)};
  for (DWORD n = 3; n <= 10; ++n)
    controller.push_back(IntObject({9, 2, 2, n}, ctl::WordOffset3To10(n), 4));
  for (DWORD n = 27; n <= 30; ++n)
    controller.push_back(IntObject({9, 2, 2, n}, ctl::WordOffset27To30(n), 4));
  records.push_back(Scalar(P::kRemoteBoard, "Controller", ctl::kSubKey, ctl::kValueName, ctl::kSize,
                           std::move(controller)));

  namespace event = rs_event;
  records.push_back(
      Table(P::kRemoteBoard, "RsEvent", event::kSubKey, event::kPrefix, {9, 2, 3, 2, 1}, 1, 4, event::kSize,
            {Int(1, event::kIndex, 4), Int(2, event::kColumn2, 4),
             AtLeast(3, event::kBytes3, event::kBytes3Size), Txt(4, event::kText4, event::kText4Size)}));
  namespace nic = nic_config;
  // Columns 4, 5, 6 and 13 are addresses kept as raw octets, so zeros within them survive. Columns
  // 7 to 12 are added by the loop below.
  std::vector<FieldView> config = {Int(1, nic::kIndex, 4),
                                   Txt(2, nic::kText2, nic::kText2Size),
                                   Int(3, nic::kColumn3, 4),
                                   Oct(4, nic::kHardwareAddress4, nic::kHardwareAddressSize),
                                   Oct(5, nic::kAddress5, nic::kAddressSize),
                                   Oct(6, nic::kAddress6, nic::kAddressSize),
                                   Oct(13, nic::kAddress13, nic::kAddressSize),
                                   Txt(14, nic::kText14, nic::kText14Size)};
  for (DWORD c = 7; c <= 12; ++c)
    config.push_back(Int(c, nic::ColumnOffset7To12(c), 4));
  records.push_back(Table(P::kRemoteBoard, "NicConfig", nic::kSubKey, nic::kPrefix, {9, 2, 5, 1, 1}, 1, 14,
                          nic::kSize, std::move(config)));
  // As with the memory boards, the loop covers the columns kept, and the 15 below is the size of
  // the MIB table.
  std::vector<FieldView> stats;
  for (DWORD c = 1; c <= nic_stat::kColumns; ++c)
    stats.push_back(Int(c, nic_stat::ColumnOffset(c), 4));
  records.push_back(Table(P::kRemoteBoard, "NicStat", nic_stat::kSubKey, nic_stat::kPrefix, {9, 2, 5, 2, 1},
                          1, 15, nic_stat::kSize, std::move(stats)));
  namespace v6 = ipv6_address;
  // Three tables, at 5.3.2, 5.3.3 and 5.3.4, share these columns and this layout. Each view takes
  // a copy, so the list stays whole for the route table as well.
  const std::vector<FieldView> address = {Int(1, v6::kIndex, 4), Txt(2, v6::kText2, v6::kTextSize),
                                          Txt(3, v6::kText3, v6::kTextSize), Int(4, v6::kColumn4, 4)};
  records.push_back(Table(P::kRemoteBoard, "Ipv6Address", v6::kAddressSubKey, v6::kAddressPrefix,
                          {9, 2, 5, 3, 2, 1}, 1, 4, v6::kSize, address));
  records.push_back(Table(P::kRemoteBoard, "Ipv6Dhcp", v6::kDhcpSubKey, v6::kDhcpPrefix, {9, 2, 5, 3, 3, 1},
                          1, 4, v6::kSize, address));
  records.push_back(Table(P::kRemoteBoard, "Ipv6Slaac", v6::kSlaacSubKey, v6::kSlaacPrefix,
                          {9, 2, 5, 3, 4, 1}, 1, 4, v6::kSize, address));
  // A route row begins with the address layout and adds two texts, so a change to the address
  // offsets moves the route fields too.
  std::vector<FieldView> route = address;
  route.push_back(Txt(5, ipv6_route::kText5, v6::kTextSize));
  route.push_back(Txt(6, ipv6_route::kText6, v6::kTextSize));
  records.push_back(Table(P::kRemoteBoard, "Ipv6Route", ipv6_route::kSubKey, ipv6_route::kPrefix,
                          {9, 2, 5, 3, 5, 1}, 1, 6, ipv6_route::kSize, std::move(route)));
}

// The inner blocks keep the namespace aliases apart: ctl stands for controller_info in one of them
// and for rs_controller in the remote-board function.
std::vector<RecordView> BuildRecords() {
  std::vector<RecordView> records;
  {
    using P = Part;
    namespace cpu = cpu_record;
    namespace cache = cache_record;
    records.push_back(Scalar(P::kStdEquipment, "cpuStatus", cpu_status::kSubKey, cpu_status::kValueName,
                             cpu_status::kSize, {IntObject({1, 2, 2, 4}, cpu_status::kStatus, 1)}));
    records.push_back(Scalar(P::kStdEquipment, "Memory", memory_record::kSubKey, memory_record::kValueName,
                             memory_record::kSize,
                             {IntObject({1, 2, 3, 1}, memory_record::kObject1, 4),
                              IntObject({1, 2, 3, 2}, memory_record::kObject2, 4),
                              IntObject({1, 2, 3, 3}, memory_record::kObject3, 4)}));
    records.push_back(Scalar(P::kStdEquipment, "SysRom", sys_rom::kSubKey, sys_rom::kValueName,
                             sys_rom::kSize,
                             {TextObject({1, 2, 6, 1}, sys_rom::kText1, sys_rom::kText1Size),
                              TextObject({1, 2, 6, 4}, sys_rom::kText4, sys_rom::kText4Size)}));
    // The table has 27 columns and the record keeps 19. Columns 11 to 14 and 16 to 19 are the
    // eight without a field.
    records.push_back(
        Table(P::kStdEquipment, "Cpu", cpu::kSubKey, cpu::kPrefix, {1, 2, 2, 1, 1}, 1, 27, cpu::kSize,
              {Int(1, cpu::kIndex, 4), Int(2, cpu::kColumn2, 4), Txt(3, cpu::kText3, cpu::kText3Size),
               Int(4, cpu::kColumn4, 4), Int(5, cpu::kColumn5, 4), Int(6, cpu::kColumn6, 1),
               Int(7, cpu::kColumn7, 4), Int(8, cpu::kColumn8, 1), Int(9, cpu::kColumn9, 4),
               Int(10, cpu::kColumn10, 1, IntegerConversion::kProcessorState), Int(15, cpu::kColumn15, 4),
               Int(20, cpu::kColumn20, 4), Int(21, cpu::kColumn21, 4), Int(22, cpu::kColumn22, 4),
               Txt(23, cpu::kText23, cpu::kText23Size), Int(24, cpu::kColumn24, 4),
               Int(25, cpu::kColumn25, 4), Int(26, cpu::kColumn26, 1), Int(27, cpu::kColumn27, 1)}));
    // The second index is kept in one byte although it is a full arc in the name, so by the rule
    // of ExpectedRecord a column value of 261 (0x105) is expected as 5.
    records.push_back(
        Table(P::kStdEquipment, "Cache", cache::kSubKey, cache::kPrefix, {1, 2, 2, 3, 1}, 2, 6, cache::kSize,
              {Int(1, cache::kIndex1, 4), Int(2, cache::kIndex2, 1), Int(3, cache::kColumn3, 4),
               Int(4, cache::kColumn4, 4), Int(5, cache::kColumn5, 1), Int(6, cache::kColumn6, 1)}));
  }
  {
    using P = Part;
    namespace sec = security_record;
    namespace board = system_board;
    namespace rack = rack_enclosure;
    namespace vir = vir_system;
    records.push_back(Scalar(P::kSystem, "Security", sec::kSubKey, sec::kValueName, sec::kSize,
                             {TextObject({2, 2, 2, 1}, sec::kText2_1, sec::kText2_1Size),
                              TextObject({2, 2, 2, 3}, sec::kText2_3, sec::kText2_3Size),
                              TextObject({2, 2, 2, 5}, sec::kText2_5, sec::kText2_5Size),
                              TextObject({2, 2, 2, 6}, sec::kText2_6, sec::kText2_6Size),
                              IntObject({2, 2, 3, 16}, sec::kByte3_16, 1)}));
    records.push_back(Scalar(
        P::kSystem, "SystemBoard", board::kSubKey, board::kValueName, board::kSize,
        {IntObject({2, 2, 4, 1}, board::kWord4_1, 4),
         TextObject({2, 2, 4, 2}, board::kText4_2, board::kText4_2Size),
         IntObject({2, 2, 2, 2}, board::kByte2_2, 1), IntObject({2, 2, 4, 12}, board::kByte4_12, 1),
         IntObject({2, 2, 4, 24}, board::kByte4_24, 1), IntObject({2, 2, 4, 25}, board::kByte4_25, 1)}));
    records.push_back(
        Scalar(P::kSystem, "RackEnclosure", rack::kSubKey, rack::kValueName, rack::kSize,
               {IntObject({2, 2, 14, 1}, rack::kWord14_1, 4), IntObject({2, 2, 14, 2}, rack::kWord14_2, 4),
                IntObject({2, 2, 14, 3}, rack::kWord14_3, 4),
                TextObject({2, 2, 15, 2}, rack::kText15_2, rack::kText15_2Size),
                TextObject({2, 2, 15, 1}, rack::kText15_1, rack::kText15_1Size)}));
    records.push_back(Table(P::kSystem, "VirSystem", vir::kSubKey, vir::kPrefix, {2, 2, 2, 8, 1}, 1, 3,
                            vir::kSize,
                            {Int(1, vir::kIndex, 4), Txt(2, vir::kText2, vir::kText2Size),
                             Txt(3, vir::kText3, vir::kText3Size)}));
  }
  {
    using P = Part;
    namespace ctl = controller_info;
    // Twenty-three fields are listed and the three loops below add runs of single bytes: 6, 4 and
    // 10, which makes up the 43 columns.
    std::vector<FieldView> fields = {Int(1, ctl::kIndex, 4),
                                     Int(2, ctl::kColumn2, 1),
                                     Txt(3, ctl::kText3, ctl::kText3Size),
                                     Int(4, ctl::kColumn4, 1),
                                     Int(5, ctl::kColumn5, 1),
                                     Int(6, ctl::kColumn6, 1),
                                     Txt(7, ctl::kText7, ctl::kText7Size),
                                     Int(8, ctl::kColumn8, 1),
                                     Txt(15, ctl::kText15, ctl::kText15Size),
                                     Txt(20, ctl::kText20, ctl::kText20Size),
                                     Int(21, ctl::kColumn21, 1),
                                     Int(22, ctl::kColumn22, 4, kAllOnes),
                                     Int(23, ctl::kColumn23, 1),
                                     Int(24, ctl::kColumn24, 1),
                                     Int(25, ctl::kColumn25, 1),
                                     Int(26, ctl::kColumn26, 1),
                                     Int(27, ctl::kColumn27, 1),
                                     Txt(28, ctl::kText28, ctl::kText28Size),
                                     Txt(29, ctl::kText29, ctl::kText29Size),
                                     Txt(30, ctl::kText30, ctl::kText30Size),
                                     Txt(31, ctl::kText31, ctl::kText31Size),
                                     Int(32, ctl::kColumn32, 4),
                                     Int(33, ctl::kColumn33, 4)};
    // The bytes of a run adjoin, so one constant places them all: column 11 lies at kBytes9To14 +
    // 2.
    for (DWORD c = 9; c <= 14; ++c)
      fields.push_back(Int(c, ctl::kBytes9To14 + (c - 9), 1));
    for (DWORD c = 16; c <= 19; ++c)
      fields.push_back(Int(c, ctl::kBytes16To19 + (c - 16), 1));
    // The last run has ten bytes; column 43 lies at kBytes34To43 + 9.
    for (DWORD c = 34; c <= 43; ++c)
      fields.push_back(Int(c, ctl::kBytes34To43 + (c - 34), 1));
    records.push_back(Table(P::kDriveArray, "ControllerInfo", ctl::kSubKey, ctl::kPrefix, {3, 2, 2, 1, 1}, 1,
                            43, ctl::kSize, std::move(fields)));

    namespace acc = accel_info;
    // Columns 7 and 8 keep two bytes: the marker 0x11223307 of row 0 is stored as 07 33.
    records.push_back(Table(P::kDriveArray, "AccelInfo", acc::kSubKey, acc::kPrefix, {3, 2, 2, 2, 1}, 1, 20,
                            acc::kSize,
                            {Int(1, acc::kIndex, 4),
                             Int(2, acc::kColumn2, 1),
                             Int(3, acc::kColumn3, 4),
                             Int(4, acc::kColumn4, 1),
                             Int(5, acc::kColumn5, 1),
                             Int(6, acc::kColumn6, 1),
                             Int(7, acc::kColumn7, 2),
                             Int(8, acc::kColumn8, 2),
                             Int(9, acc::kColumn9, 1),
                             Int(10, acc::kColumn10, 4),
                             Txt(11, acc::kText11, acc::kText11Size),
                             Int(12, acc::kColumn12, 4),
                             Int(13, acc::kColumn13, 1),
                             Int(14, acc::kColumn14, 1),
                             Txt(15, acc::kText15, acc::kText15Size),
                             Int(16, acc::kColumn16, 1),
                             Int(17, acc::kColumn17, 4),
                             Int(18, acc::kColumn18, 4),
                             Int(19, acc::kColumn19, 4),
                             Int(20, acc::kColumn20, 4)}));

    namespace ld = log_drv_info;
    // Column 16 has no field. The conversion of column 12 works on the full integer, before it is
    // cut to one byte.
    records.push_back(Table(P::kDriveArray, "LogDrvInfo", ld::kSubKey, ld::kPrefix, {3, 2, 3, 1, 1}, 2, 25,
                            ld::kSize,
                            {Int(1, ld::kIndex1, 4),
                             Int(2, ld::kIndex2, 1),
                             Int(3, ld::kColumn3, 1),
                             Int(4, ld::kColumn4, 1),
                             Int(5, ld::kColumn5, 4),
                             Int(6, ld::kColumn6, 4),
                             Int(7, ld::kColumn7, 1),
                             Txt(8, ld::kText8, ld::kText8Size),
                             Int(9, ld::kColumn9, 4),
                             Txt(10, ld::kText10, ld::kText10Size),
                             Int(11, ld::kColumn11, 1),
                             Int(12, ld::kColumn12, 1, IntegerConversion::kZeroAs255),
                             Int(13, ld::kColumn13, 4),
                             Txt(14, ld::kText14, ld::kText14Size),
                             Int(15, ld::kColumn15, 4, kAllOnes),
                             Int(17, ld::kColumn17, 1),
                             Int(18, ld::kColumn18, 1),
                             Int(19, ld::kColumn19, 1),
                             Int(20, ld::kColumn20, 1),
                             Int(21, ld::kColumn21, 1),
                             Int(22, ld::kColumn22, 4),
                             Int(23, ld::kColumn23, 1),
                             Int(24, ld::kColumn24, 1),
                             Int(25, ld::kColumn25, 1)}));

    namespace sp = spare_drv_info;
    records.push_back(
        Table(P::kDriveArray, "SpareDrvInfo", sp::kSubKey, sp::kPrefix, {3, 2, 4, 1, 1}, 2, 12, sp::kSize,
              {Int(1, sp::kIndex1, 4), Int(2, sp::kIndex2, 2), Int(3, sp::kColumn3, 1),
               Int(4, sp::kColumn4, 2), Int(5, sp::kColumn5, 4), Int(6, sp::kColumn6, 1),
               Int(7, sp::kColumn7, 1), Int(8, sp::kColumn8, 1), Int(9, sp::kColumn9, 1),
               Int(10, sp::kColumn10, 1), Int(11, sp::kColumn11, 1), Txt(12, sp::kText12, sp::kText12Size)}));

    namespace phy = phy_drv_info;
    // Column 32 is the only one of the 80 without a field. The second index is kept in two bytes,
    // while both index arcs are full arcs in the name.
    records.push_back(Table(P::kDriveArray, "PhyDrvInfo", phy::kSubKey, phy::kPrefix, {3, 2, 5, 1, 1}, 2, 80,
                            phy::kSize,
                            {Int(1, phy::kIndex1, 4),
                             Int(2, phy::kIndex2, 2),
                             Txt(3, phy::kText3, phy::kText3Size),
                             Txt(4, phy::kText4, phy::kText4Size),
                             Int(5, phy::kColumn5, 1),
                             Int(6, phy::kColumn6, 1),
                             Int(7, phy::kColumn7, 4),
                             Int(8, phy::kColumn8, 4),
                             Int(9, phy::kColumn9, 4),
                             Int(10, phy::kColumn10, 4),
                             Int(11, phy::kColumn11, 4),
                             Int(12, phy::kColumn12, 4),
                             Int(13, phy::kColumn13, 4),
                             Int(14, phy::kColumn14, 4),
                             Int(15, phy::kColumn15, 4),
                             Int(16, phy::kColumn16, 4),
                             Int(17, phy::kColumn17, 4),
                             Int(18, phy::kColumn18, 4),
                             Int(19, phy::kColumn19, 4),
                             Int(20, phy::kColumn20, 4),
                             Int(21, phy::kColumn21, 4),
                             Int(22, phy::kColumn22, 2),
                             Int(23, phy::kColumn23, 1),
                             Int(24, phy::kColumn24, 1),
                             Int(25, phy::kColumn25, 1),
                             Int(26, phy::kColumn26, 2),
                             Int(27, phy::kColumn27, 2),
                             Int(28, phy::kColumn28, 2),
                             Int(29, phy::kColumn29, 2),
                             Int(30, phy::kColumn30, 2),
                             Int(31, phy::kColumn31, 2),
                             Int(33, phy::kColumn33, 4),
                             Int(34, phy::kColumn34, 4),
                             Int(35, phy::kColumn35, 1),
                             Int(36, phy::kColumn36, 1),
                             Int(37, phy::kColumn37, 1),
                             Int(38, phy::kColumn38, 4),
                             Int(39, phy::kColumn39, 2),
                             Int(40, phy::kColumn40, 2),
                             Int(41, phy::kColumn41, 2),
                             Int(42, phy::kColumn42, 2),
                             Int(43, phy::kColumn43, 2),
                             Int(44, phy::kColumn44, 1),
                             Int(45, phy::kColumn45, 4),
                             Int(46, phy::kColumn46, 4),
                             Int(47, phy::kColumn47, 4),
                             Int(48, phy::kColumn48, 1),
                             Int(49, phy::kColumn49, 1),
                             Int(50, phy::kColumn50, 1),
                             Txt(51, phy::kText51, phy::kText51Size),
                             Int(52, phy::kColumn52, 1),
                             Int(53, phy::kColumn53, 1),
                             Int(54, phy::kColumn54, 1),
                             Int(55, phy::kColumn55, 1),
                             Int(56, phy::kColumn56, 4, kAllOnes),
                             Int(57, phy::kColumn57, 1),
                             Int(58, phy::kColumn58, 1),
                             Int(59, phy::kColumn59, 1),
                             Int(60, phy::kColumn60, 1),
                             Int(61, phy::kColumn61, 1),
                             Txt(62, phy::kText62, phy::kText62Size),
                             Int(63, phy::kColumn63, 1),
                             Txt(64, phy::kText64, phy::kText64Size),
                             Int(65, phy::kColumn65, 1),
                             Int(66, phy::kColumn66, 1),
                             Int(67, phy::kColumn67, 1),
                             Int(68, phy::kColumn68, 1),
                             Int(69, phy::kColumn69, 1),
                             Int(70, phy::kColumn70, 4),
                             Int(71, phy::kColumn71, 4),
                             Int(72, phy::kColumn72, 4),
                             Int(73, phy::kColumn73, 1),
                             Int(74, phy::kColumn74, 4, kAllOnes),
                             Int(75, phy::kColumn75, 4, kAllOnes),
                             Int(76, phy::kColumn76, 4, kAllOnes),
                             Int(77, phy::kColumn77, 1),
                             Int(78, phy::kColumn78, 1),
                             Int(79, phy::kColumn79, 1),
                             Int(80, phy::kColumn80, 1)}));
  }
  {
    using P = Part;
    namespace box = box_record;
    // The loop below adds columns 7 to 16 as single bytes, which completes the 29 columns.
    std::vector<FieldView> fields = {Int(1, box::kIndex1, 4),
                                     Int(2, box::kIndex2, 1),
                                     Int(3, box::kColumn3, 1),
                                     Txt(4, box::kText4, box::kText4Size),
                                     Txt(5, box::kText5, box::kText5Size),
                                     Txt(6, box::kText6, box::kText6Size),
                                     Txt(17, box::kText17, box::kText17Size),
                                     Txt(18, box::kText18, box::kText18Size),
                                     Int(19, box::kColumn19, 1),
                                     Int(20, box::kColumn20, 1),
                                     Txt(21, box::kText21, box::kText21Size),
                                     Int(22, box::kColumn22, 1),
                                     Txt(23, box::kText23, box::kText23Size),
                                     Txt(24, box::kText24, box::kText24Size),
                                     Txt(25, box::kText25, box::kText25Size),
                                     Txt(26, box::kText26, box::kText26Size),
                                     Txt(27, box::kText27, box::kText27Size),
                                     Int(28, box::kColumn28, 1),
                                     Int(29, box::kColumn29, 1)};
    for (DWORD c = 7; c <= 16; ++c)
      fields.push_back(Int(c, box::ByteColumnOffset(c), 1));
    records.push_back(Table(P::kBoxAndHost, "Box", box::kSubKey, box::kPrefix, {8, 2, 1, 1}, 2, 29,
                            box::kSize, std::move(fields)));

    namespace osi = os_information;
    // The fields come from three groups below tornel.11.2: 2, 4 and 10. Those under 10 other than
    // the port are taken as octets, so a value that fills its field has no closing NUL and a NUL
    // inside it does not end it.
    records.push_back(
        Scalar(P::kBoxAndHost, "OSInformation", osi::kSubKey, osi::kValueName, osi::kSize,
               {TextObject({11, 2, 2, 1}, osi::kOsName, osi::kOsNameWidth),
                TextObject({11, 2, 2, 2}, osi::kOsVersion, osi::kOsVersionWidth),
                TextObject({11, 2, 2, 3}, osi::kOsBuild, osi::kOsBuildWidth),
                IntObject({11, 2, 2, 4}, osi::kOsType, 1), IntObject({11, 2, 2, 5}, osi::kTelnetState, 1),
                TextObject({11, 2, 2, 12}, osi::kHostName, osi::kHostNameWidth),
                IntObject({11, 2, 4, 2}, osi::kFileSystemCondition, 4),
                OctetsObject({11, 2, 10, 3}, osi::kHostGuid, osi::kHostGuidWidth),
                IntObject({11, 2, 10, 5}, osi::kHttpPort, 4),
                OctetsObject({11, 2, 10, 6}, osi::kHostGuidText, osi::kHostGuidTextWidth),
                OctetsObject({11, 2, 10, 7}, osi::kHealthStatus, osi::kHealthStatusWidth)}));
    // One object supplies the whole array; there is no field structure to check beyond the copied
    // octets.
    records.push_back(Scalar(P::kBoxAndHost, "MibStatusArray", mib_status_array::kSubKey,
                             mib_status_array::kValueName, mib_status_array::kSize,
                             {OctetsObject({11, 2, 10, 1}, 0, mib_status_array::kSize)}));

    namespace fw = firmware_version;
    // Checks looks for the name FwRev to add the comparison of the readable copies, so renaming
    // this view would drop that check. The copies are compared with the texts of columns 4, 5 and
    // 8 as this record keeps them.
    records.push_back(Table(P::kBoxAndHost, "FwRev", fw::kSubKey, fw::kPrefix, {11, 2, 14, 1, 1}, 1, 9,
                            fw::kSize,
                            {Int(1, fw::kIndex, 4), Int(2, fw::kColumn2, 4), Int(3, fw::kColumn3, 4),
                             Txt(4, fw::kText4, fw::kText4Size), Txt(5, fw::kText5, fw::kText5Size),
                             Txt(6, fw::kText6, fw::kText6Size), Txt(7, fw::kText7, fw::kText7Size),
                             Txt(8, fw::kText8, fw::kText8Size), Int(9, fw::kColumn9, 4)}));
  }
  AddHealthRecords(records);
  AddRemoteBoardRecords(records);
  return records;
}

// The pointer leads into the map and holds only as long as the cell stays there; null means that
// the processor lacks the object.
const Cell* Find(const std::map<Oid, Cell>& mib, const Oid& name) {
  const auto found = mib.find(name);
  return found == mib.end() ? nullptr : &found->second;
}

// A cell comes in two forms: with its value encoded, or with the integer set directly. An encoding
// of fewer than four bytes holds no integer, and the integer member is used in its place.
DWORD CellInteger(const Cell& cell) {
  return cell.encoded && cell.encoded->size() >= 4 ? records::GetU32(cell.encoded->data()) : cell.integer;
}

// An encoded string is a four-byte length followed by the octets. Without an encoding the octets
// member is the value.
Bytes CellOctets(const Cell& cell) {
  if (!cell.encoded) return cell.octets;
  const Bytes& data = *cell.encoded;
  if (data.size() < 4) return {};
  // The length is limited to the bytes that follow it, so a stated length of 20 with 8 bytes
  // behind it gives 8 octets. Padding after the stated length is left out.
  const std::size_t length = std::min<std::size_t>(records::GetU32(data.data()), data.size() - 4);
  return Bytes(data.begin() + 4, data.begin() + 4 + static_cast<std::ptrdiff_t>(length));
}

// The text a requester makes of an OCTET STRING: up to its first NUL (a Get keeps none of a value
// over 1024 octets).
std::string CellText(const Cell& cell, bool get) {
  const Bytes octets = CellOctets(cell);
  // The limit applies to the whole value, before the cut at the NUL: 1100 octets that begin with
  // "ab" and a NUL give an empty text for a Get, but "ab" for a walk.
  if (get && octets.size() > kGetTextLimit) return {};
  const auto end = std::find(octets.begin(), octets.end(), BYTE{0});
  return std::string(octets.begin(), end);
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  // Room for two digits, the space and the NUL.
  char digits[4];
  for (BYTE b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", b);
    text += digits;
  }
  return text;
}

// Rows are numbered from zero in upper-case hexadecimal, padded to three digits: with the prefix
// Cpu, row 1 is Cpu001 and row 10 is Cpu00A. The names made here must match the mirrors' names
// exactly, since rows are looked up by them.
std::string RowName(const std::string& prefix, std::size_t row) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%.3zX", prefix.c_str(), row);
  return name;
}

// Gives one line with both sizes and, where the contents differ within the common length, up to
// eight bytes of each from the first difference on.
std::string RecordDifference(const std::string& what, const Bytes& stored, const Bytes& expected) {
  if (stored == expected) return {};
  std::ostringstream out;
  out << what << ": " << stored.size() << " bytes stored, " << expected.size() << " expected";
  // When one record is merely the start of the other, the loop finds nothing and the two sizes
  // alone show the difference.
  for (std::size_t i = 0; i < std::min(stored.size(), expected.size()); ++i) {
    if (stored[i] != expected[i]) {
      // The window stops at the end of each record: a difference at byte 9 of 12 prints bytes 9 to
      // 11. Hex leaves a space at its end, which parts the stored bytes from the next word.
      out << "; first difference at " << i << ": stored "
          << Hex(Bytes(stored.begin() + i, stored.begin() + std::min(stored.size(), i + 8))) << "expected "
          << Hex(Bytes(expected.begin() + i, expected.begin() + std::min(expected.size(), i + 8)));
      break;
    }
  }
  return out.str() + "\n";
}

// Record keys are kept relative to the store; this gives the full path below the local machine
// key.
std::u16string StoreKey(const std::u16string& key) {
  return std::u16string(kMibStoreKey) + u"\\" + key;
}

// The path must be complete: callers add StoreKey for values in the store, while the server role
// key is passed as it stands. present is needed because an absent value and an empty one can both
// come back as an empty text.
std::u16string StringValue(const std::u16string& path, const std::u16string& name, bool* present) {
  RegKey key(HKEY_LOCAL_MACHINE, path, KEY_READ);
  std::u16string value;
  *present = key.GetValue(name, value);
  return value;
}

}  // namespace

// Lists the calls that fill the records of a part. They are not one to a record:
// MirrorSecurityAndBoard writes two, so the system part has three calls for four views.
std::vector<GroupMirror> PartMirrors(Part part) {
  switch (part) {
    case Part::kStdEquipment:
      return {MirrorCpuStatus, MirrorCpuTable, MirrorCacheTable, MirrorMemory, MirrorSysRom};
    case Part::kSystem:
      return {MirrorSecurityAndBoard, MirrorVirSystemTable, MirrorRackEnclosure};
    case Part::kDriveArray:
      return {MirrorDaControllerTable, MirrorDaAcceleratorTable, MirrorDaLogicalDriveTable,
              MirrorDaSpareDriveTable, MirrorDaPhysicalDriveTable};
    case Part::kHealth:
      return {MirrorCpr,
              MirrorThermalStatus,
              MirrorSysUtil,
              MirrorFtps,
              MirrorPowerSupplyTable,
              MirrorRedundantFanTable,
              MirrorTemperatureTable,
              MirrorEventLogTable,
              MirrorMemoryCriticalErr,
              MirrorMemBoardTable,
              MirrorMemModuleTable,
              MirrorPowerMeter,
              MirrorSysBatteryTable,
              MirrorPowerFailureTable,
              MirrorInterlockFailureTable,
              MirrorNvdimmCriticalErr,
              MirrorNvdimmTable,
              MirrorHealthFailures};
    case Part::kBoxAndHost:
      return {MirrorStorageBoxTable, MirrorOsInformation, MirrorFirmwareVersionTable};
    case Part::kRemoteBoard:
      return {MirrorRsController,    MirrorRsEventLogTable,  MirrorRsNicConfigTable,
              MirrorRsNicStatsTable, MirrorRsIpv6Gateway,    MirrorRsIpv6AddressTable,
              MirrorRsIpv6DhcpTable, MirrorRsIpv6SlaacTable, MirrorRsIpv6RouteTable};
  }
  // Reached only by a value outside the cases above; the caller then has no mirror to run.
  return {};
}

// Built at the first call and kept until the program ends, so the views never move. The checks
// hold references to them, and SharedBytes tells one view from another by address.
const std::vector<RecordView>& MirroredRecords() {
  static const std::vector<RecordView> records = BuildRecords();
  return records;
}

// The name must match exactly. An unknown one is a mistake in the test and ends the program, as
// there is no view to return.
const RecordView& MirroredRecord(const std::string& name) {
  const auto& records = MirroredRecords();
  const auto found =
      std::find_if(records.begin(), records.end(), [&](const RecordView& view) { return view.name == name; });
  if (found == records.end()) std::abort();
  return *found;
}

// Names in the MIB map leave out the leading 1.3.6.1.4: Tornel({9, 2}) is 1, the enterprise
// number, 9, 2, where MarkerMib writes the same name in full.
Oid Tornel(const std::vector<DWORD>& arcs) {
  Oid oid = {1, TORNEL_ENTERPRISE};
  oid.insert(oid.end(), arcs.begin(), arcs.end());
  return oid;
}

// Begins with zeros and lays the fields over them, so gaps, missing objects and answers of an
// unfit type all stay zero. The index is used for tables only. Offsets are not tested here: a view
// must place each field, with its full width, inside its size.
Bytes ExpectedRecord(const RecordView& view, const std::map<Oid, Cell>& mib, const Oid& index) {
  Bytes record(view.size, 0);
  for (const FieldView& field : view.fields) {
    // For a table the name is entry, column, index: column 3 of cache row 2.5 is
    // tornel.1.2.2.3.1.3.2.5. For a scalar it is the source with a 0 after it, such as
    // tornel.1.2.3.2.0.
    Oid name = Tornel(view.IsTable() ? view.entry : field.source);
    if (view.IsTable()) {
      name.push_back(field.source.at(0));
      name.insert(name.end(), index.begin(), index.end());
    } else {
      name.push_back(0);
    }
    // An object the processor lacks answers noSuchObject: the field stays zero, as a cell the walk
    // did not bring does.
    const Cell* cell = Find(mib, name);
    if (cell == nullptr) continue;
    BYTE* at = record.data() + field.offset;
    switch (field.kind) {
      case FieldKind::kInteger: {
        // A walk takes INTEGER, Counter32 and Gauge32 as integers, a Get INTEGER only.
        const bool integer = cell->type == 2 || (view.IsTable() && (cell->type == 65 || cell->type == 66));
        if (!integer) break;
        // The conversion sees all 32 bits and the width is applied afterwards. Lowest bytes come
        // first, so 0x11223386 in a one-byte field leaves 86. The buffer has four bytes, which
        // bounds the width of an integer field.
        Bytes bytes(4);
        records::PutU32(bytes.data(), ConvertInteger(field.conversion, CellInteger(*cell)));
        std::copy_n(bytes.begin(), field.width, at);
        break;
      }
      case FieldKind::kText:
        // Scalars are fetched with a Get and tables with a walk, so being a table or not also
        // decides whether the length limit for Get texts applies.
        if (cell->type == 4) records::PutText(at, field.width, CellText(*cell, !view.IsTable()));
        break;
      case FieldKind::kBytes:
      case FieldKind::kAtLeastBytes:
      case FieldKind::kCountedBytes: {
        // An IpAddress is taken as well as an OCTET STRING, since its four octets are read in the
        // same way. Another type leaves the field zero, and a counted field then has the count 0.
        if (cell->type != 4 && cell->type != 64) break;
        const Bytes octets = CellOctets(*cell);
        if (field.kind == FieldKind::kBytes) {
          std::copy_n(octets.begin(), std::min(octets.size(), field.width), at);
        } else if (field.kind == FieldKind::kAtLeastBytes) {
          // One octet too few and nothing is copied, not even the part that came.
          if (octets.size() >= field.width) std::copy_n(octets.begin(), field.width, at);
        } else {
          // The count tells what was kept, not what was sent: 100 octets for a width of 68 give a
          // count of 64 and 64 octets.
          const std::size_t count = std::min(octets.size(), field.width - 4);
          records::PutU32(at, static_cast<DWORD>(count));
          std::copy_n(octets.begin(), count, at + 4);
        }
        break;
      }
    }
  }
  return record;
}

// Reads the text as a walk would, without the length limit of a Get and without a cut to any field
// width, so tests shorten it themselves. An absent object and one of another type both give an
// empty text.
std::string MibText(const std::map<Oid, Cell>& mib, const Oid& name) {
  const Cell* cell = Find(mib, name);
  return cell != nullptr && cell->type == 4 ? CellText(*cell, false) : std::string();
}

// Unlike MibText this keeps NULs and takes an IpAddress too. Empty stands for an absent object, an
// unfit type or a value without octets.
Bytes MibOctets(const std::map<Oid, Cell>& mib, const Oid& name) {
  const Cell* cell = Find(mib, name);
  return cell != nullptr && (cell->type == 4 || cell->type == 64) ? CellOctets(*cell) : Bytes();
}

// Finds the rows of a table from its cells. The map is sorted arc by arc, so the names below the
// entry lie together and the first one outside ends the search.
std::vector<Oid> TableIndexes(const RecordView& view, const std::map<Oid, Cell>& mib) {
  const Oid entry = Tornel(view.entry);
  // The set merges the cells of different columns into one row and sorts the rows by index. A row
  // therefore exists as soon as one column has it, and its place in this order is the number in
  // its stored name.
  std::set<Oid> indexes;
  for (auto it = mib.lower_bound(entry); it != mib.end(); ++it) {
    const Oid& name = it->first;
    if (name.size() < entry.size() || !std::equal(entry.begin(), entry.end(), name.begin())) break;
    // A cell has the entry, one column arc and the index, no more and no less: the cache entry has
    // 7 arcs, so its cells have 7 + 1 + 2 = 10. Names of other lengths are passed over.
    if (name.size() == entry.size() + 1 + view.index_length)
      indexes.insert(Oid(name.begin() + static_cast<std::ptrdiff_t>(entry.size()) + 1, name.end()));
  }
  return std::vector<Oid>(indexes.begin(), indexes.end());
}

// Reads all values below one store key into a map by name, and their types too when asked. A key
// that is missing gives an empty map, because the first enumeration call already fails.
std::map<std::u16string, Bytes> StoreValues(const std::u16string& key,
                                            std::map<std::u16string, DWORD>* types) {
  std::map<std::u16string, Bytes> values;
  RegKey reg(HKEY_LOCAL_MACHINE, StoreKey(key), KEY_READ);
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Set anew for each value, because the call reads it as the room in the buffer, NUL included,
    // and returns the length without the NUL. The data size is handled alike. Names must fit in
    // 255 characters and data in 8192 bytes, as a failed call ends the loop.
    DWORD length = static_cast<DWORD>(std::size(name));
    Bytes data(8192);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueW(reg, i, name, &length, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    // The size now holds the bytes actually read, so the record is cut to its stored length and a
    // wrong length shows in the comparison.
    data.resize(size);
    const std::u16string value_name(name, length);
    values[value_name] = std::move(data);
    if (types != nullptr) (*types)[value_name] = type;
  }
  return values;
}

namespace {

// A shared record's bytes that `view` answers for: its own fields, and the bytes none of the views
// sharing the record writes.
std::vector<bool> SharedBytes(const RecordView& view) {
  // Marks what the other writers cover first; the flip at the end turns the marks into the bytes
  // to compare.
  std::vector<bool> others(view.size, false);
  for (const RecordView& other : MirroredRecords()) {
    // The view is recognised by its address, so it has to be an element of MirroredRecords. A copy
    // would be treated as one more writer.
    if (&other == &view || !other.shares_record || other.key != view.key ||
        other.value_name != view.value_name)
      continue;
    for (const FieldView& field : other.fields)
      std::fill_n(others.begin() + static_cast<std::ptrdiff_t>(field.offset), field.width, true);
  }
  // Cleared after the others are marked, so a byte claimed by two views is still checked by both.
  // Bytes that nobody claims were never marked and are checked by each view, against zero.
  for (const FieldView& field : view.fields)
    std::fill_n(others.begin() + static_cast<std::ptrdiff_t>(field.offset), field.width, false);
  others.flip();
  return others;
}

// What the registry holds differently from `mib` for one record (a scalar value, or a table key with
// its rows); empty when they agree.
std::string RecordViewDifferences(const RecordView& view, const std::map<Oid, Cell>& mib) {
  std::string out;
  std::map<std::u16string, DWORD> types;
  const auto values = StoreValues(view.key, &types);
  if (!view.IsTable()) {
    const auto stored = values.find(view.value_name);
    // With nothing stored there is nothing to compare, so the type and content checks are skipped.
    if (stored == values.end()) return view.name + ": not stored\n";
    // A wrong type is noted, but the content is still compared, so one run reports both.
    if (types[view.value_name] != REG_BINARY) out += view.name + ": not REG_BINARY\n";
    Bytes expected = ExpectedRecord(view, mib);
    Bytes compared = stored->second;
    // The mask has one entry for each byte of the expected record and fits the stored one only
    // when the sizes agree. With different sizes it is left out, and the comparison below reports
    // the sizes.
    if (view.shares_record && compared.size() == expected.size()) {
      // The other writers' bytes are theirs to check.
      const std::vector<bool> own = SharedBytes(view);
      for (std::size_t i = 0; i < own.size(); ++i)
        if (!own[i]) compared[i] = expected[i] = 0;
    }
    return out + RecordDifference(view.name, compared, expected);
  }
  const std::vector<Oid> indexes = TableIndexes(view, mib);
  // This finds rows left over from an earlier, longer table; the loop below looks only for the
  // rows that should be there.
  if (values.size() != indexes.size())
    out += view.name + ": " + std::to_string(values.size()) + " rows stored, " +
           std::to_string(indexes.size()) + " expected\n";
  // Rows are named by their place and not by their index: with the indexes 3 and 7, the row of 7
  // is number 1 and its name ends in 001.
  for (std::size_t row = 0; row < indexes.size(); ++row) {
    const std::string name = RowName(view.prefix, row);
    const auto stored = values.find(winhost::AnsiToWide(name));
    if (stored == values.end()) {
      out += name + ": not stored\n";
      // A missing row does not end the check, so later rows are reported as well.
      continue;
    }
    out += RecordDifference(name, stored->second, ExpectedRecord(view, mib, indexes[row]));
  }
  return out;
}

// The server role values and UseSMBIOSGuid.
std::string ServerRoleDifferences(const std::map<Oid, Cell>& mib) {
  // Unlike the records, these are plain values under a key of their own outside the store, so the
  // path is used without StoreKey.
  std::string out;
  for (const auto& [name, arcs] : {std::pair{kServerRoleValue, std::vector<DWORD>{11, 2, 2, 6}},
                                   std::pair{kServerRoleDetailValue, std::vector<DWORD>{11, 2, 2, 7}}}) {
    Oid object = Tornel(arcs);
    object.push_back(0);
    const Cell* cell = Find(mib, object);
    // The text is cut to 255 characters after the Get rules have been applied. An object that is
    // absent or not a string is expected as an empty value, not as a missing one.
    const std::string text = cell != nullptr && cell->type == 4 ? CellText(*cell, true).substr(0, 255) : "";
    bool present = false;
    const std::u16string stored = StringValue(kServerRoleKey, name, &present);
    if (!present || stored != winhost::AnsiToWide(text))
      out += winhost::WideToUtf8(name) + ": \"" + winhost::WideToUtf8(stored) + "\", expected \"" + text +
             "\"\n";
  }
  RegKey key(HKEY_LOCAL_MACHINE, kServerRoleKey, KEY_READ);
  // Starts at 1 so that a value which is read without being filled in cannot pass for the 0 that
  // is expected.
  DWORD use_smbios = 1;
  if (!key.GetValue(kUseSmbiosGuidValue, use_smbios) || use_smbios != 0) out += "UseSMBIOSGuid is not 0\n";
  return out;
}

// "Ipv6Gateway": the text of tornel.9.2.5.3.1.0 as a Get keeps it, at most 255 characters; empty
// when the processor has none.
std::string Ipv6GatewayDifferences(const std::map<Oid, Cell>& mib) {
  const Cell* cell = Find(mib, Tornel({9, 2, 5, 3, 1, 0}));
  const std::string text = cell != nullptr && cell->type == 4 ? CellText(*cell, true).substr(0, 255) : "";
  bool present = false;
  const std::u16string stored =
      StringValue(StoreKey(ipv6_gateway::kSubKey), ipv6_gateway::kValueName, &present);
  // An empty text must still be stored: a missing value is a difference even when nothing is
  // expected in it, and the message marks it as absent.
  if (present && stored == winhost::AnsiToWide(text)) return {};
  return "Ipv6Gateway: \"" + winhost::WideToUtf8(stored) + "\"" + (present ? "" : " (absent)") +
         ", expected \"" + text + "\"\n";
}

// The firmware rows' readable copies.
std::string FirmwareCopyDifferences(const RecordView& firmware, const std::map<Oid, Cell>& mib) {
  // Each firmware row also has a sub-key with three of its texts as strings. The number of
  // sub-keys is checked first, to find ones left from rows that are gone; then each expected row
  // is looked up by the same name as its record.
  std::string out;
  const std::vector<Oid> rows = TableIndexes(firmware, mib);
  std::size_t copies = 0;
  {
    RegKeyEnum children(HKEY_LOCAL_MACHINE, StoreKey(firmware_version::kAsciiSubKey));
    std::u16string child;
    while (children.GetNext(child))
      ++copies;
  }
  if (copies != rows.size())
    out += "FirmwareVersionASCII: " + std::to_string(copies) + " sub-keys, " + std::to_string(rows.size()) +
           " expected\n";
  namespace fw = firmware_version;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // The expected texts are taken from the record and not from the MIB, so the copies are held to
    // the record's field widths: a text of 300 characters is expected in its shortened form.
    const Bytes record = ExpectedRecord(firmware, mib, rows[row]);
    const std::string name = RowName(firmware.prefix, row);
    const std::u16string path = StoreKey(fw::kAsciiSubKey) + u"\\" + winhost::AnsiToWide(name);
    // The tuple holds the name literals as pointers, so names of different length still give
    // tuples of one type, as the braced list needs.
    for (const auto& [value, offset, width] : {std::tuple{u"description", fw::kText4, fw::kText4Size},
                                               std::tuple{u"FirmwareRev", fw::kText5, fw::kText5Size},
                                               std::tuple{u"key", fw::kText8, fw::kText8Size}}) {
      bool present = false;
      const std::string expected = records::GetText(record.data() + offset, width);
      const std::u16string stored = StringValue(path, value, &present);
      if (!present || stored != winhost::AnsiToWide(expected))
        out += name + "\\" + winhost::WideToUtf8(value) + ": \"" + winhost::WideToUtf8(stored) +
               "\", expected \"" + expected + "\"\n";
    }
  }
  return out;
}

// Every check of `part` (all parts when none), each as a function of the MIB.
std::vector<std::function<std::string(const std::map<Oid, Cell>&)>> Checks(std::optional<Part> part) {
  // The checks are gathered as functions so that the same set can be run against one MIB or
  // against two. Each captures its view by reference, which holds because the views live until the
  // program ends.
  std::vector<std::function<std::string(const std::map<Oid, Cell>&)>> checks;
  for (const RecordView& view : MirroredRecords()) {
    if (part && view.part != *part) continue;
    checks.push_back([&view](const std::map<Oid, Cell>& mib) { return RecordViewDifferences(view, mib); });
    // The readable copies belong to this table alone and are checked right after its records.
    if (view.name == "FwRev")
      checks.push_back(
          [&view](const std::map<Oid, Cell>& mib) { return FirmwareCopyDifferences(view, mib); });
  }
  // The server role values and the gateway have no view, so the loop cannot reach them and they
  // are added by part.
  if (!part || *part == Part::kBoxAndHost) checks.push_back(ServerRoleDifferences);
  if (!part || *part == Part::kRemoteBoard) checks.push_back(Ipv6GatewayDifferences);
  return checks;
}

}  // namespace

// Joins the findings of all checks of the part. An empty result means that the registry agrees
// with the MIB, so tests compare it with an empty text.
std::string MirrorDifferences(const std::map<Oid, Cell>& mib, std::optional<Part> part) {
  std::string out;
  for (const auto& check : Checks(part))
    out += check(mib);
  return out;
}

// Serves a registry filled while the processor's values went from one MIB to another. Each check
// may agree with either, and only one that fits neither is reported, with its difference from the
// first. A single record that mixes values of both fits neither. Both counters must point to
// storage, as they are set without a test.
std::string MirrorDifferencesFromBoth(const std::map<Oid, Cell>& first, const std::map<Oid, Cell>& second,
                                      std::size_t* from_first, std::size_t* from_second) {
  std::string out;
  *from_first = *from_second = 0;
  for (const auto& check : Checks(std::nullopt)) {
    const std::string a = check(first);
    const std::string b = check(second);
    // A check that agrees with both MIBs is counted twice, so the two counts can add up to more
    // than the number of checks.
    if (a.empty()) ++*from_first;
    if (b.empty()) ++*from_second;
    if (!a.empty() && !b.empty()) out += a;
  }
  return out;
}

// Writes a MIB in the numeric form of an SNMP walk listing, one object to a line, with values that
// give away their origin. Strings are longer than their fields, so that the cuts are tested too.
// The scalar numbering and the row indexes chosen here are relied on by the expected values in the
// tests.
std::string MarkerMib(Part part) {
  std::ostringstream out;
  const std::string tornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  const auto name = [&](const Oid& below_tornel) {
    std::string text = tornel;
    for (DWORD arc : below_tornel)
      text += "." + std::to_string(arc);
    return text;
  };
  // The tag comes first and shows which object a stored text came from. Letters that depend on the
  // position fill it up to 300 characters, so a shifted copy differs: the tag c3r0 gives
  // "c3r0-fghi" and so on.
  const auto text_marker = [](const std::string& tag) {
    std::string text = tag + "-";
    while (text.size() < 300)
      text += static_cast<char>('a' + text.size() % 26);
    return text;
  };
  const auto octets_marker = [](std::size_t tag, std::size_t width) {
    std::string hex;
    char digits[4];
    // Eight octets more than the field holds, so a copy that runs on would reach the next field.
    // Apart from the fourth octet the values lie between 1 and 255: tag 1 gives 1E 1F 20 00 22.
    for (std::size_t i = 0; i < width + 8; ++i) {
      // A NUL among them: octets are copied as they are.
      std::snprintf(digits, sizeof digits, "%02X ",
                    i == 3 ? 0u : static_cast<unsigned>((tag * 29 + i) % 255 + 1));
      hex += digits;
    }
    return hex;
  };
  // Counts on across the scalar records of the part, so two of them do not share a marker number.
  DWORD scalar = 0;
  for (const RecordView& view : MirroredRecords()) {
    if (view.part != part) continue;
    if (!view.IsTable()) {
      for (const FieldView& field : view.fields) {
        // Raised before use, so the first field has number 1.
        ++scalar;
        Oid object = field.source;
        object.push_back(0);
        out << name(object) << " = ";
        if (field.kind == FieldKind::kInteger) {
          // The four bytes differ from one another for most numbers, as in 11 22 33 0A, so a wrong
          // width or offset shows. The value stays below 0x80000000 and is printed as a positive
          // number.
          out << "INTEGER: " << static_cast<int>(0x11223300u + scalar) << "\n";
        } else if (field.kind == FieldKind::kText) {
          out << "STRING: \"" << text_marker("o" + std::to_string(scalar)) << "\"\n";
        } else {
          out << "Hex-STRING: " << octets_marker(scalar, field.width) << "\n";
        }
      }
      continue;
    }
    // The indexes have gaps on purpose: a mirror that named rows by index instead of by place
    // would write row 3 where row 0 is expected. With two arcs the first stays the same and the
    // second tells the rows apart.
    const std::vector<Oid> indexes =
        view.index_length == 1 ? std::vector<Oid>{{3}, {7}} : std::vector<Oid>{{2, 5}, {2, 9}};
    for (DWORD column = 1; column <= view.columns; ++column) {
      const auto field = std::find_if(view.fields.begin(), view.fields.end(),
                                      [&](const FieldView& f) { return f.source.at(0) == column; });
      // A column without a field is written as an integer, so the walk meets a cell that has no
      // place in the record.
      const FieldKind kind = field != view.fields.end() ? field->kind : FieldKind::kInteger;
      for (std::size_t row = 0; row < indexes.size(); ++row) {
        // Index columns get a marker like the rest, so their stored value is not the arc in the
        // row's name: column 1 of the row with index 3 holds 0x11223301.
        Oid cell = view.entry;
        cell.push_back(column);
        cell.insert(cell.end(), indexes[row].begin(), indexes[row].end());
        out << name(cell) << " = ";
        if (kind == FieldKind::kText) {
          out << "STRING: \"" << text_marker("c" + std::to_string(column) + "r" + std::to_string(row))
              << "\"\n";
        } else if (kind != FieldKind::kInteger) {
          // Using the field is sound here because a column without one has the kind kInteger and
          // does not come this way. The tag keeps the rows apart in the same manner as the
          // integers do.
          out << "Hex-STRING: " << octets_marker(128 * row + column, field->width) << "\n";
        } else {
          // Raising row 1 by 128 keeps the rows apart as long as a table has fewer than 128
          // columns. The largest has 80, and 128 + 80 = 208 still fits the low byte, so even
          // one-byte fields differ between the rows.
          out << "INTEGER: " << static_cast<int>(0x11223300u + 128 * row + column) << "\n";
        }
      }
    }
  }
  // The board's IPv6 gateway, longer than the value keeps.
  if (part == Part::kRemoteBoard) out << tornel << ".9.2.5.3.1.0 = STRING: \"" << text_marker("gw") << "\"\n";
  // The server role texts, longer than a role keeps.
  if (part == Part::kBoxAndHost) {
    out << tornel << ".11.2.2.6.0 = STRING: \"" << text_marker("role") << "\"\n";
    out << tornel << ".11.2.2.7.0 = STRING: \"" << text_marker("detail") << "\"\n";
  }
  return out.str();
}

}  // namespace ksb_testing
