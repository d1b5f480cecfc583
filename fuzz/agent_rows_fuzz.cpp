// Fuzzes the shared table loader with random MIB-store values: any types, sizes and data under a
// table's key, for a record size taken from the input. Beyond "no crash" and no leak: exactly the
// REG_BINARY values of the record size become rows, in the key's order, each built from its own
// bytes; nothing is read past a value.
//
// Input: byte 0 the record size (1 to 64), then values, each a type byte, a length byte and that
// many data bytes (cut at the input's end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/framework/table_rows.h"
#include "common/mib_store.h"
#include "platform/registry/registry.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const std::u16string kKey = std::u16string(kMibStoreKey) + u"\\Fuzz\\Rows";

LONG OpenRowsKey(DWORD, HKEY* key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_READ, key);
}

UINT g_record_size = 1;

// The row keeps a copy of its record, a string of its own, and the first byte as its index.
struct Row {
  BYTE* copy;
  UINT length;
};
bool Build(const BYTE* record, MibRowEntry* entry) {
  auto* row = static_cast<Row*>(AllocateRow(sizeof(Row)));
  entry->row = row;
  if (row == nullptr) return false;
  row->copy = static_cast<BYTE*>(SnmpUtilMemAlloc(g_record_size));
  if (row->copy == nullptr) return false;
  std::memcpy(row->copy, record, g_record_size);
  row->length = g_record_size;
  return SetRowIndex(entry, {record[0], record[g_record_size - 1]});
}
void Release(void* row) {
  SnmpUtilMemFree(static_cast<Row*>(row)->copy);
}

}  // namespace

// The varbind records use 4-byte packing, so an identifier's ids pointer sits at offset 4 of its
// record (a table's row index, a varbind's name): the leak checker must look for pointers at every
// 4-byte offset to see the blocks that the tables still hold.
extern "C" const char* __lsan_default_options() {
  return "use_unaligned=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char root[] = "/tmp/agent-rows-fuzz-XXXXXX";
  if (::mkdtemp(root) != nullptr) ::setenv("WINHOST_ROOT", root, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  g_record_size = 1 + data[0] % 64;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey.c_str());
  HKEY key = nullptr;
  Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS);
  std::vector<std::vector<BYTE>> expected;
  std::size_t at = 1;
  for (int n = 0; at + 2 <= size && n < 64; ++n) {
    const DWORD type = data[at] % 12;
    std::size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    // Value names compare without case: numbers keep them apart.
    const std::string digits = std::to_string(n);
    const std::u16string name = u"v" + std::u16string(digits.begin(), digits.end());
    RegSetValueExW(key, name.c_str(), 0, type, data + at, static_cast<DWORD>(length));
    if (type == REG_BINARY && length == g_record_size) expected.emplace_back(data + at, data + at + length);
    at += length;
  }
  RegCloseKey(key);

  MibTableDescriptor descriptor{};
  const RowBuilder builder{g_record_size, Build, Release};
  Check(LoadTableRows(&descriptor, builder, OpenRowsKey) == 0);
  Check(descriptor.row_count == expected.size());
  for (UINT i = 0; i < descriptor.row_count; ++i) {
    const auto* row = static_cast<const Row*>(descriptor.rows[i].row);
    Check(row->length == g_record_size && std::memcmp(row->copy, expected[i].data(), g_record_size) == 0);
    Check(descriptor.rows[i].index.idLength == 2 && descriptor.rows[i].index.ids[0] == expected[i][0]);
  }
  FreeTableRows(&descriptor, builder);
  return 0;
}
