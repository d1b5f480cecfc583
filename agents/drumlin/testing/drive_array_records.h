// For tests: drive-array controller-level records as their writers lay them out, and the MIB-store
// keys they go into.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "common/mib_store.h"
#include "common/records/drive_array.h"
#include "common/records/record_bytes.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace drive_array_testing {

using Record = std::vector<BYTE>;

// A zero record of `size` bytes.
inline Record Zero(std::size_t size) {
  return Record(size, 0);
}

// A controller record as the bridge service writes it: index, a name (column 3), a serial number
// (column 15) and column 22 (0 stored as 4294967295).
inline Record Controller(DWORD index, std::string_view name = {}, std::string_view serial = {},
                         DWORD column22 = 0) {
  namespace r = controller_info;
  Record record = Zero(r::kSize);
  records::PutU32(&record[r::kIndex], index);
  records::PutText(&record[r::kText3], r::kText3Size, name);
  records::PutText(&record[r::kText15], r::kText15Size, serial);
  records::PutU32(&record[r::kColumn22], column22 == 0 ? 0xFFFFFFFFu : column22);
  return record;
}

// An accelerator record: index and the text of column 15.
inline Record Accelerator(DWORD index, std::string_view column15 = {}) {
  namespace r = accel_info;
  Record record = Zero(r::kSize);
  records::PutU32(&record[r::kIndex], index);
  records::PutText(&record[r::kText15], r::kText15Size, column15);
  return record;
}

inline Record ManagedCable(DWORD controller, BYTE cable) {
  namespace r = da_managed_cable;
  Record record = Zero(r::kSize);
  record[r::kColumn1] = cable;
  records::PutU32(&record[r::kColumn2], controller);
  return record;
}

inline Record ControllerPerf(DWORD first, DWORD second) {
  namespace r = da_controller_perf;
  Record record = Zero(r::kSize);
  records::PutU32(&record[r::ColumnOffset(1)], first);
  records::PutU32(&record[r::ColumnOffset(2)], second);
  return record;
}

// The full path of a table's key below HKEY_LOCAL_MACHINE.
inline std::u16string TableKeyPath(DWORD key_index) {
  const auto& name = kDrumlinKeyNames[key_index];
  return std::u16string(kMibStoreKey) + u"\\" +
         winhost::AnsiToWide(std::string(name.data(), strnlen(name.data(), name.size())));
}

struct Value {
  std::u16string name;
  DWORD type;
  Record data;
};

// Replaces the key's values; false when the registry refuses.
inline bool WriteTable(DWORD key_index, const std::vector<Value>& values) {
  const std::u16string path = TableKeyPath(key_index);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  for (const Value& value : values) {
    ok = ok && RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                              static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

// Binary rows named as the bridge service names them ("<prefix>%.3X").
inline bool WriteRows(DWORD key_index, std::u16string_view prefix, const std::vector<Record>& rows) {
  std::vector<Value> values;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof(number), "%.3zX", i);
    values.push_back({std::u16string(prefix) + winhost::AnsiToWide(number), REG_BINARY, rows[i]});
  }
  return WriteTable(key_index, values);
}

}  // namespace drive_array_testing
