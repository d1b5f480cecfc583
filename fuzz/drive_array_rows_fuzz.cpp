// Fuzzes the drive-array tables with random MIB-store values: byte 0 picks one of the seventeen
// tables, the rest are values under its key (and, for the threshold table, under its paired
// physical-drive key too), through the table's loader and every column's get handler
// (fuzz/column_table_fuzz.h says what is checked).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "fuzz/column_table_fuzz.h"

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
  const auto tables = DriveArrayTables();
  const ServedColumnTable& table = tables[data[0] % tables.size()];
  column_fuzz::FuzzColumnTable(data + 1, size - 1, table, g_drumlin_descriptors[table.columns->descriptor]);
  FreeDriveArrayRows();
  return 0;
}
