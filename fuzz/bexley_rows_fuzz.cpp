// Fuzzes the server agent's standard-equipment, system-information, remote-management-board and rack
// data with random MIB-store values: any types and sizes under one table's key, through the table's loader
// and every column's get handler, or as one scalar group value, through the handlers of its items. The tables
// and what each column must answer come from the column tables themselves.
//
// Beyond "no crash" and no leak: exactly the REG_BINARY values of the record size become rows, in the
// key's order; every served column answers 0 with its type; a number is its field (or -1 for its
// all-ones value, or its rule's answer over the field); a text is the start of its own field; fixed
// bytes are the whole field; the index is the index columns' numbers. The three PCI tables come from
// one read: a row per run of a slot's records, per record with a board id, per listed entry (at most
// six a record), the entries' numbers their own. A scalar's text is never longer than its field, and a
// value longer than its record answers what no value answers.
//
// Input: byte 0 picks the table or the scalar value; then values, each a type byte, a two-byte length
// (up to the record size + 2) and that many data bytes (cut at the input's end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/bexley/rack.h"
#include "agents/bexley/remote_board.h"
#include "agents/bexley/server_tables.h"
#include "agents/bexley/std_equipment.h"
#include "agents/bexley/std_sysinfo_records.h"
#include "agents/bexley/system_info.h"
#include "agents/bexley/testing/scalar_answers.h"
#include "agents/bexley/testing/store_keys.h"
#include "common/records/pci_slot.h"
#include "common/records/pcie_disk.h"
#include "common/records/remote_board.h"
#include "common/records/std_equipment.h"
#include "common/records/system_info.h"
#include "fuzz/column_checks.h"
#include "platform/loader/loader.h"

namespace {

using column_checks::Check;
using server_store_testing::KeyPath;

// Every row's index and columns against the records the rows were built from.
void CheckRows(const ServedColumnTable& table, const std::vector<const BYTE*>& records) {
  column_checks::CheckRows(table, g_bexley_descriptors[table.columns->descriptor], records);
}

// The PCI tables from the REG_BINARY records of 304 bytes.
void CheckPciTables(const std::vector<std::vector<BYTE>>& stored) {
  namespace r = pci_slot;
  std::vector<const BYTE*> slots;
  std::vector<const BYTE*> functions;
  std::vector<std::vector<BYTE>> entries;
  BYTE last_bus = 255;
  BYTE last_device = 255;
  for (const std::vector<BYTE>& record : stored) {
    const DWORD bus = records::GetU32(&record[r::kBus]);
    const DWORD device = records::GetU32(&record[r::kDevice]);
    if (bus != last_bus || device != last_device) {
      slots.push_back(record.data());
      last_bus = static_cast<BYTE>(bus);
      last_device = static_cast<BYTE>(device);
    }
    if (record[r::kBoardId] != 255) functions.push_back(record.data());
    const UINT count = record[r::kEntryCount] < r::kMaxEntries ? record[r::kEntryCount] : r::kMaxEntries;
    for (UINT k = 0; k < count; ++k) {
      std::vector<BYTE> row(28);
      std::memcpy(row.data(), &record[r::kBus], 12);
      records::PutU32(&row[12], k);
      std::memcpy(&row[16], &record[r::kEntries + r::kEntrySize * k], r::kEntrySize);
      entries.push_back(row);
    }
  }
  std::vector<const BYTE*> entry_rows;
  for (const std::vector<BYTE>& row : entries)
    entry_rows.push_back(row.data());
  CheckRows(*ServerTableOf(kPciSlotTable), slots);
  CheckRows(*ServerTableOf(kPciFunctionTable), functions);
  CheckRows(*ServerTableOf(kPciEntryTable), entry_rows);
  const LONGLONG loaded = g_bexley_descriptors[kPciSlotTable].load_time;
  Check(g_bexley_descriptors[kPciFunctionTable].load_time == loaded);
  Check(g_bexley_descriptors[kPciEntryTable].load_time == loaded);
}

// A scalar group value and the handlers of its items.
struct ScalarValue {
  DWORD key_index;
  const char16_t* name;
  DWORD size;
  MibScalarHandler handler;
  std::vector<UINT> items;
  std::vector<std::size_t> widths;  // an OCTET STRING item's most bytes, by item
};

const std::vector<ScalarValue>& ScalarValues() {
  static const std::vector<ScalarValue> values = {
      {139, cpu_status::kValueName, cpu_status::kSize, CpuStatusScalar, {154}, {0}},
      {6, memory_record::kValueName, memory_record::kSize, MemoryScalars, {112, 113, 155}, {0, 0, 0}},
      {7, isa_cmos_raw::kValueName, isa_cmos_raw::kSize, IsaCmosScalar, {114}, {64}},
      {16, sys_rom::kValueName, sys_rom::kSize, SysRomScalars, {131, 134, 151}, {256, 256, 288}},
      {18, keyboard_record::kValueName, keyboard_record::kSize, KeyboardScalar, {135}, {256}},
      {19, video_record::kValueName, video_record::kSize, VideoScalar, {136}, {256}},
      {142, u"PCIeDiskStatus", 4, PCIeDiskStatusScalar, {158}, {0}},
      {1,
       security_record::kValueName,
       security_record::kSize,
       SecurityScalars,
       {206, 237, 254, 258, 208, 213, 259, 273, 274},
       {23, 33, 18, 18, 0, 0, 0, 0, 0}},
      {2,
       system_board::kValueName,
       system_board::kSize,
       SystemBoardScalars,
       {218, 219, 220, 223, 224, 207, 233, 234, 247, 248, 255, 271, 272},
       {0, 256, 0, 7, 0, 0, 0, 50, 0, 0, 9, 0, 0}},
      {50, cur_rev_date::kValueName, cur_rev_date::kSize, CurRevDateScalars, {229, 230}, {12, 12}},
      {97, hot_plug::kValueName, hot_plug::kSize, HotPlugScalars, {249, 250, 251}, {0, 0, 0}},
      {12,
       rack_enclosure::kValueName,
       rack_enclosure::kSize,
       RackEnclosureScalars,
       {266, 267, 268},
       {0, 0, 0}},
      {12, rack_enclosure::kValueName, rack_enclosure::kSize, RackEnclosureTextScalars, {264, 265}, {66, 44}},
      {32,
       rs_controller::kValueName,
       rs_controller::kSize,
       HandleRsControllerScalar,
       {906, 907, 908, 916, 919, 920, 923, 930, 940, 945, 946},
       {11, 6, 0, 7, 0, 20, 9, 4, 17, 30, 0}},
  };
  return values;
}

using scalar_testing::ScalarAnswer;

std::vector<ScalarAnswer> Answers(const ScalarValue& scalar) {
  ForgetStdEquipmentValues();
  ForgetSystemInfoValues();
  std::vector<ScalarAnswer> answers;
  for (std::size_t i = 0; i < scalar.items.size(); ++i) {
    MibValueRecord* record = scalar.handler(SNMP_PDU_GET, scalar.items[i], nullptr);
    Check(record != nullptr);
    if (record->asn_type == ASN_OCTETSTRING || record->asn_type == ASN_IPADDRESS) {
      Check(record->length <= scalar.widths[i]);
      answers.emplace_back(std::string(reinterpret_cast<const char*>(record->value.stream), record->length));
      SnmpUtilMemFree(record->value.stream);
    } else {
      Check(record->asn_type == ASN_INTEGER && scalar.widths[i] == 0);
      answers.emplace_back(record->value.number);
    }
    SnmpUtilMemFree(record);
  }
  return answers;
}

const EngineFunctionTable* g_engine = nullptr;

}  // namespace

// The varbind records use 4-byte packing, so an identifier's ids pointer sits at offset 4 of its
// record (a table's row index): the leak checker must look for pointers at every 4-byte offset.
extern "C" const char* __lsan_default_options() {
  return "use_unaligned=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_engine = column_checks::StartRun("bexley-rows-fuzz", "corrow.dll");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || g_engine == nullptr) return 0;
  g_bexley.engine = g_engine;
  std::vector<ServerTableDef> tables;
  for (const ServerTableDef& def : StdEquipmentTables())
    tables.push_back(def);
  for (const ServerTableDef& def : SystemInfoTables())
    tables.push_back(def);
  for (const ServerTableDef& def : RemoteBoardTables())
    tables.push_back(def);
  for (const ServerTableDef& def : RackTables())
    tables.push_back(def);
  const std::size_t targets = tables.size() + ScalarValues().size();
  const std::size_t target = data[0] % targets;
  const bool scalar = target >= tables.size();
  const ScalarValue* value_target = scalar ? &ScalarValues()[target - tables.size()] : nullptr;
  const ServedColumnTable* table = scalar ? nullptr : tables[target].table;
  const UINT descriptor = scalar ? 0 : table->columns->descriptor;
  const bool pci = descriptor >= kPciSlotTable && descriptor <= kPciEntryTable;
  const DWORD record_size = scalar ? value_target->size : pci ? pci_slot::kSize : table->columns->record_size;

  std::vector<std::vector<BYTE>> expected;
  const std::vector<column_testing::Value> values = column_checks::Values(
      data, size, 1, record_size, scalar ? 1 : 48, scalar ? value_target->name : nullptr, &expected);

  if (scalar) {
    const std::u16string key = KeyPath(value_target->key_index);
    Check(column_testing::WriteKeyValues(key, {}));
    const std::vector<ScalarAnswer> without = Answers(*value_target);
    Check(column_testing::WriteKeyValues(key, values));
    const std::vector<ScalarAnswer> with = Answers(*value_target);
    if (!values.empty() && values[0].data.size() > record_size) Check(with == without);
    ForgetStdEquipmentValues();
    ForgetSystemInfoValues();
    return 0;
  }

  Check(column_testing::WriteKeyValues(KeyPath(table->columns->key_index), values));
  Check(table->load() == 0);
  if (pci) {
    CheckPciTables(expected);
  } else if (descriptor >= kEisaSlotTable && descriptor <= kEisaLastFunctionTable) {
    Check(g_bexley_descriptors[descriptor].row_count == 0);
  } else {
    std::vector<const BYTE*> records;
    for (const std::vector<BYTE>& record : expected)
      records.push_back(record.data());
    CheckRows(*table, records);
  }
  FreeServerTableRows(StdEquipmentTables());
  FreeServerTableRows(SystemInfoTables());
  FreeServerTableRows(RemoteBoardTables());
  FreeServerTableRows(RackTables());
  return 0;
}
