// For tests and benchmarks: fibre-array records as their writers lay them out (the service's
// fibre-channel collector for the host controllers; the agent's own layouts for the thirteen keys
// nothing in the package writes), and the MIB-store keys they go into.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "agents/framework/testing/column_cases.h"
#include "agents/framework/testing/mib_store_rows.h"
#include "common/records/fca_records.h"
#include "common/records/record_bytes.h"
#include "platform/base/text.h"

namespace fibre_array_testing {

using column_testing::Record;

// The MIB-store key indexes of the group's tables.
inline constexpr DWORD kArrayControllerKey = 105;
inline constexpr DWORD kAcceleratorKey = 106;
inline constexpr DWORD kLogicalKey = 107;
inline constexpr DWORD kSpareKey = 108;
inline constexpr DWORD kPhysicalKey = 109;
inline constexpr DWORD kThresholdKey = 110;
inline constexpr DWORD kHostControllerKey = 111;
inline constexpr DWORD kSwitchKey = 140;
inline constexpr DWORD kResourceVolumeKey = 141;

// A fibre-channel host controller as the collector knows it.
struct HostControllerData {
  DWORD index = 0;
  BYTE slot = 0;
  BYTE model = 18;
  BYTE status = 1;
  BYTE condition = 1;
  BYTE overall_condition = 1;
  std::string node_wwn;
  std::string serial;
  std::string location;
  std::string port_wwn;
  std::string firmware;
  std::string option_rom;
  BYTE bus = 0;
  BYTE device = 0;
  BYTE function = 0;
};

// Its record as the collector writes it: zero-filled, texts cut to the writer's field less one byte,
// the unit lists left zero, the PCI location made from bus, device and function.
inline Record HostController(const HostControllerData& c) {
  namespace r = fca_host_controller_record;
  Record record(r::kSize, 0);
  records::PutU32(&record[r::kIndex], c.index);
  record[r::kColumn2] = c.slot;
  record[r::kColumn3] = c.model;
  record[r::kColumn5] = c.condition;
  record[r::kColumn8] = c.overall_condition;
  record[r::kColumn4] = c.status;
  records::PutText(&record[r::kText6], r::kText6Size, c.node_wwn);
  records::PutText(&record[r::kText10], r::kText10Size, c.serial);
  records::PutText(&record[r::kText12], r::kText12WriterSize, c.port_wwn);
  records::PutText(&record[r::kText11], r::kText11Size, c.location);
  records::PutText(&record[r::kText13], r::kText13Size, c.firmware);
  records::PutText(&record[r::kText14], r::kText14WriterSize, c.option_rom);
  char location[32];
  std::snprintf(location, sizeof(location), r::kPciLocationFormat, c.bus, c.device, c.function);
  records::PutText(&record[r::kText15], r::kText15Size, location);
  return record;
}

// The host controllers as the collector stores them: values "Controller%.3X" named by their index.
inline bool WriteHostControllers(const std::vector<Record>& records) {
  std::vector<agent_testing::StoreValue> values;
  for (const Record& record : records) {
    char name[32];
    std::snprintf(name, sizeof(name), fca_host_controller_record::kValueNameFormat,
                  records::GetU32(&record[fca_host_controller_record::kIndex]));
    values.push_back({winhost::AnsiToWide(name), REG_BINARY, record});
  }
  return agent_testing::WriteTable(kHostControllerKey, values);
}

// Rows of any other key as values "<prefix>000", "<prefix>001", ...
inline bool WriteRows(DWORD key_index, std::u16string_view prefix, const std::vector<Record>& rows) {
  std::vector<agent_testing::StoreValue> values;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof(number), "%.3zX", i);
    values.push_back({std::u16string(prefix) + winhost::AnsiToWide(number), REG_BINARY, rows[i]});
  }
  return agent_testing::WriteTable(key_index, values);
}

// An array controller: its index and model text (column 9).
inline Record ArrayController(WORD index1, BYTE index2, std::string_view model = {}) {
  namespace r = fca_array_controller_record;
  Record record(r::kSize, 0);
  records::PutU16(&record[r::kIndex1], index1);
  record[r::kIndex2] = index2;
  records::PutText(&record[r::kText9], r::kText9Size, model);
  return record;
}

// A logical drive: its index (the half-words at 0 and 438) and its text (column 13).
inline Record Logical(WORD index1, WORD index2, std::string_view text = {}) {
  namespace r = fca_logical_record;
  Record record(r::kSize, 0);
  records::PutU16(&record[r::kIndex1], index1);
  records::PutU16(&record[r::kIndex2], index2);
  records::PutText(&record[r::kText13], r::kText13Size, text);
  return record;
}

// A physical drive: its index, model text (column 3) and the five threshold bytes (237 to 241).
inline Record Physical(WORD index1, BYTE index2, std::string_view model = {},
                       std::vector<BYTE> threshold_bytes = {}) {
  namespace r = fca_physical_record;
  Record record(r::kSize, 0);
  records::PutU16(&record[r::kIndex1], index1);
  record[r::kIndex2] = index2;
  records::PutText(&record[r::kText3], r::kText3Size, model);
  for (std::size_t i = 0; i < threshold_bytes.size() && i < r::kThresholdByteCount; ++i)
    record[r::kThresholdBytes + i] = threshold_bytes[i];
  return record;
}

// A drive threshold: its index and the word of column 3.
inline Record Threshold(WORD index1, BYTE index2, DWORD column3 = 0) {
  namespace r = fca_threshold_record;
  Record record(r::kSize, 0);
  records::PutU16(&record[r::kIndex1], index1);
  record[r::kIndex2] = index2;
  records::PutU32(&record[8], column3);
  return record;
}

// A switch: its index and name (column 10).
inline Record Switch(WORD index, std::string_view name = {}) {
  namespace r = fca_switch_record;
  Record record(r::kSize, 0);
  records::PutU16(&record[r::kIndex], index);
  records::PutText(&record[r::kText10], r::kText10Size, name);
  return record;
}

// A resource volume: its index and the two 33-byte fields (the text, then NUL bytes).
inline Record ResourceVolume(WORD index1, WORD index2, std::string_view field6 = {},
                             std::string_view field7 = {}) {
  namespace r = fca_resource_volume_record;
  Record record(r::kSize, 0);
  records::PutU16(&record[r::kIndex1], index1);
  records::PutU16(&record[r::kIndex2], index2);
  records::PutText(&record[r::kBytes6], r::kBytesSize, field6);
  records::PutText(&record[r::kBytes7], r::kBytesSize, field7);
  return record;
}

}  // namespace fibre_array_testing
