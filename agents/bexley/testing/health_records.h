// For tests, fuzz seeds and benchmarks: health records as their writers lay them out (the layouts of
// common/records/health.h, and agents/bexley/health_records.h for the rows no program writes), and
// their values written under the keys the server agent reads by index.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agents/bexley/health_records.h"
#include "agents/bexley/testing/store_keys.h"
#include "agents/framework/testing/mib_store_rows.h"
#include "common/records/health.h"
#include "common/records/record_bytes.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace health_testing {

using Record = std::vector<BYTE>;

using server_store_testing::KeyPath;

// Makes `records` the only values of the key, named as the bridge service names rows: the prefix and
// the row number in at least three hexadecimal digits.
inline bool WriteRows(DWORD key_index, const char* prefix, const std::vector<Record>& records) {
  const std::u16string path = KeyPath(key_index);
  if (path.empty()) return false;
  std::vector<agent_testing::StoreValue> values;
  for (std::size_t i = 0; i < records.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s%.3zX", prefix, i);
    values.push_back({winhost::AnsiToWide(name), REG_BINARY, records[i]});
  }
  return agent_testing::WriteKeyValues(path, values);
}

// Writes one value under the key (created when missing); `data` null deletes the value.
inline bool WriteValue(DWORD key_index, const char16_t* name, const Record* data, DWORD type = REG_BINARY) {
  const std::u16string path = KeyPath(key_index);
  HKEY key = nullptr;
  if (path.empty() || RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG status =
      data == nullptr ? RegDeleteValueW(key, name)
                      : RegSetValueExW(key, name, 0, type, data->data(), static_cast<DWORD>(data->size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS || (data == nullptr && status == ERROR_FILE_NOT_FOUND);
}

// A server event as the bridge service writes it: the index and four numbers, both dates, the text,
// the data's length as the processor gave it and at most 128 of its bytes.
inline Record Event(DWORD index, std::string_view text, const std::vector<BYTE>& data,
                    DWORD stored_length = ~0u) {
  namespace r = system_event;
  Record event(r::kSize, 0);
  records::PutU32(&event[r::kIndex], index);
  records::PutU32(&event[r::kColumn2], 2);
  records::PutU32(&event[r::kColumn3], 8);
  records::PutU32(&event[r::kColumn4], index);
  records::PutU32(&event[r::kColumn5], 1);
  const BYTE date[r::kDateSize] = {0x07, 0xE8, 0x0A, 0x05, 0x08, 0x00};
  std::memcpy(&event[r::kBytes6], date, sizeof(date));
  std::memcpy(&event[r::kBytes7], date, sizeof(date));
  records::PutText(&event[r::kText8], r::kText8Size, text);
  records::PutU32(&event[r::kDataCount],
                  stored_length != ~0u ? stored_length : static_cast<DWORD>(data.size()));
  if (!data.empty())
    std::memcpy(&event[r::kData], data.data(), data.size() < r::kDataSize ? data.size() : r::kDataSize);
  return event;
}

// A power supply at chassis `chassis`, bay `bay` with its serial number and model texts.
inline Record PowerSupply(BYTE chassis, BYTE bay, std::string_view serial, std::string_view model) {
  namespace r = ps_info;
  Record supply(r::kSize, 0);
  supply[r::kIndex1] = chassis;
  supply[r::kIndex2] = bay;
  records::PutText(&supply[r::kText10], r::kText10Size, serial);
  records::PutText(&supply[r::kText16], r::kText16Size, model);
  return supply;
}

// A memory module with its location and the text the bridge service writes as column 21.
inline Record MemModule(DWORD index, std::string_view location, std::string_view column21) {
  namespace r = mem_module;
  Record module(r::kSize, 0);
  records::PutU32(&module[r::ColumnOffset(1)], index);
  records::PutText(&module[r::kText9], r::kTextSize, location);
  records::PutText(&module[r::kText21], r::kTextSize, column21);
  return module;
}

// An NVDIMM with the numbers at 0 and 4 and its location text.
inline Record NvDimm(DWORD at0, DWORD at4, std::string_view location) {
  namespace r = nvdimm_info;
  Record nvdimm(r::kSize, 0);
  records::PutU32(&nvdimm[r::ColumnOffset(1)], at0);
  records::PutU32(&nvdimm[r::ColumnOffset(2)], at4);
  records::PutText(&nvdimm[r::TextOffset(13)], r::kTextSize, location);
  return nvdimm;
}

}  // namespace health_testing
