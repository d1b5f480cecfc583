// Fuzzes the iSCSI agent's tables with random MIB-store values: byte 0 picks one of the twelve tables,
// the rest are values of any type and size under its key (the Instance, Portal, Node, Initiator,
// Session or Connection records), through the table's loader and every column's get handler
// (fuzz/column_table_fuzz.h says what is checked: every answer lies inside its own record's field,
// an OID's count is at most 32, nothing leaks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agents/brackley/brackley.h"
#include "fuzz/column_table_fuzz.h"

// The varbind records use 4-byte packing, so an identifier's ids pointer sits at offset 4 of its
// record (a table's row index): the leak checker must look for pointers at every 4-byte offset.
extern "C" const char* __lsan_default_options() {
  return "use_unaligned=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char root[] = "/tmp/brackley-rows-fuzz-XXXXXX";
  if (::mkdtemp(root) != nullptr) ::setenv("WINHOST_ROOT", root, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const ServedColumnTable& table = kIscsiTables[data[0] % kIscsiTableCount];
  column_fuzz::FuzzColumnTable(data + 1, size - 1, table, g_brackley_descriptors[table.columns->descriptor]);
  FreeIscsiRows();
  return 0;
}
