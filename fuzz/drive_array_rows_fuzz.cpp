// Fuzzes the drive-array controller-level tables with random MIB-store values: any types and sizes
// under one of the four tables' keys, through the table's loader and every column's get handler.
// Beyond "no crash" and no leak: exactly the REG_BINARY values of the record size become rows, in the
// key's order; every answer is 0 with a value of the column's type, and a text answer is the start of
// its own field of its own record, never longer than the field.
//
// Input: byte 0 picks the table, then values, each a type byte, a two-byte length (up to the record
// size + 2) and that many data bytes (cut at the input's end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/testing/drive_array_records.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct TextField {
  UINT column;
  UINT offset;
  UINT width;
};

struct Table {
  UINT descriptor;
  DWORD key_index;
  UINT record_size;
  UINT (*loader)();
  MibGetHandler get;
  std::vector<TextField> texts;
};

const Table kTables[] = {
    {kDaControllerTable,
     24,
     controller_info::kSize,
     LoadDaControllerTable,
     GetDaController,
     {{3, 285, 24},
      {7, 14, 2},
      {15, 23, 32},
      {20, 72, 128},
      {28, 206, 32},
      {29, 238, 5},
      {30, 243, 17},
      {31, 260, 17}}},
    {kDaAcceleratorTable,
     25,
     accel_info::kSize,
     LoadDaAcceleratorTable,
     GetDaAccelerator,
     {{11, 19, 32}, {15, 232, 17}}},
    {kDaManagedCableTable,
     9,
     da_managed_cable::kSize,
     LoadDaManagedCableTable,
     GetDaManagedCable,
     {{3, 5, 3}, {6, 10, 3}, {7, 13, 17}, {8, 30, 17}}},
    {kDaControllerPerfTable,
     85,
     da_controller_perf::kSize,
     LoadDaControllerPerfTable,
     GetDaControllerPerf,
     {}},
};

const TextField* TextOf(const Table& table, UINT column) {
  for (const TextField& text : table.texts)
    if (text.column == column) return &text;
  return nullptr;
}

}  // namespace

// The varbind records use 4-byte packing, so an identifier's ids pointer sits at offset 4 of its
// record (a table's row index): the leak checker must look for pointers at every 4-byte offset.
extern "C" const char* __lsan_default_options() {
  return "use_unaligned=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char root[] = "/tmp/drive-array-rows-fuzz-XXXXXX";
  if (::mkdtemp(root) != nullptr) ::setenv("WINHOST_ROOT", root, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Table& table = kTables[data[0] % 4];
  std::vector<drive_array_testing::Value> values;
  std::vector<std::vector<BYTE>> expected;
  std::size_t at = 1;
  for (int n = 0; at + 3 <= size && n < 32; ++n) {
    const DWORD type = data[at] % 12;
    std::size_t length = (data[at + 1] | (data[at + 2] << 8)) % (table.record_size + 3);
    at += 3;
    if (length > size - at) length = size - at;
    std::vector<BYTE> value(data + at, data + at + length);
    at += length;
    if (type == REG_BINARY && length == table.record_size) expected.push_back(value);
    values.push_back({u"V" + std::u16string(1, static_cast<char16_t>(u'A' + n)), type, value});
  }
  Check(drive_array_testing::WriteTable(table.key_index, values));
  Check(table.loader() == 0);
  const MibTableDescriptor& descriptor = g_drumlin_descriptors[table.descriptor];
  Check(descriptor.row_count == expected.size());
  for (UINT r = 0; r < descriptor.row_count; ++r) {
    for (UINT column = 1; column <= descriptor.highest_column; ++column) {
      SnmpVarBind varbind{};
      Check(table.get(&descriptor.rows[r], column, &varbind) == 0);
      if (const TextField* text = TextOf(table, column)) {
        Check(varbind.value.asnType == ASN_OCTETSTRING);
        const AsnOctetString& s = varbind.value.asnValue.string;
        Check(s.length <= text->width);
        Check(s.length == 0 || std::memcmp(s.stream, expected[r].data() + text->offset, s.length) == 0);
        Check(s.length == text->width || expected[r][text->offset + s.length] == 0);
      } else {
        Check(varbind.value.asnType != ASN_OCTETSTRING);
      }
      SnmpUtilVarBindFree(&varbind);
    }
  }
  FreeDriveArrayRows();
  return 0;
}
