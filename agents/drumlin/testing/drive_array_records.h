// For tests: drive-array records as their writers lay them out (the bridge service for controllers,
// accelerators, logical, spare and physical drives; the agent's own layouts for the others), and the
// MIB-store keys they go into.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "agents/framework/testing/column_cases.h"
#include "agents/framework/testing/mib_store_rows.h"
#include "common/mib_store.h"
#include "common/records/drive_array.h"
#include "common/records/record_bytes.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace drive_array_testing {

using column_testing::Record;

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

// A logical drive as the bridge service writes it: the index (controller, drive), the name (column 8),
// the identifier (column 10), column 15 (0 stored as 4294967295) and column 12 (0 stored as 255).
inline Record LogicalDrive(DWORD controller, BYTE drive, std::string_view name = {}, std::string_view id = {},
                           DWORD column15 = 0, BYTE column12 = 0) {
  namespace r = log_drv_info;
  Record record = Zero(r::kSize);
  records::PutU32(&record[r::kIndex1], controller);
  record[r::kIndex2] = drive;
  records::PutText(&record[r::kText8], r::kText8Size, name);
  records::PutText(&record[r::kText10], r::kText10Size, id);
  records::PutU32(&record[r::kColumn15], column15 == 0 ? 0xFFFFFFFFu : column15);
  record[r::kColumn12] = column12 == 0 ? 255 : column12;
  return record;
}

// A spare drive: the index (controller, drive) and its location text (column 12).
inline Record SpareDrive(DWORD controller, WORD drive, std::string_view location = {}) {
  namespace r = spare_drv_info;
  Record record = Zero(r::kSize);
  records::PutU32(&record[r::kIndex1], controller);
  records::PutU16(&record[r::kIndex2], drive);
  records::PutText(&record[r::kText12], r::kText12Size, location);
  return record;
}

// A physical drive as the bridge service writes it: the index (controller, drive), the model (column
// 3), column 56 and the counters 74 to 76 (0 stored as 4294967295), and the five bytes the threshold
// table reads at 220 to 225 (column 30 first; byte 222 is not one of them).
inline Record PhysicalDrive(DWORD controller, WORD drive, std::string_view model = {}, DWORD column56 = 0,
                            std::array<BYTE, 5> threshold_bytes = {}) {
  namespace r = phy_drv_info;
  Record record = Zero(r::kSize);
  records::PutU32(&record[r::kIndex1], controller);
  records::PutU16(&record[r::kIndex2], drive);
  records::PutText(&record[r::kText3], r::kText3Size, model);
  records::PutU32(&record[r::kColumn56], column56 == 0 ? 0xFFFFFFFFu : column56);
  for (std::size_t at : {r::kColumn74, r::kColumn75, r::kColumn76})
    records::PutU32(&record[at], 0xFFFFFFFFu);
  for (std::size_t i = 0; i < threshold_bytes.size(); ++i)
    record[da_threshold::kPhysicalBytes30To34[i]] = threshold_bytes[i];
  return record;
}

// A drive threshold: the index (controller, drive) and column 3.
inline Record Threshold(DWORD controller, WORD drive, DWORD column3 = 0) {
  namespace r = da_threshold;
  Record record = Zero(r::kSize);
  records::PutU32(&record[r::kIndex1], controller);
  records::PutU16(&record[r::kIndex2], drive);
  records::PutU32(&record[r::kColumn3], column3);
  return record;
}

inline Record PhysicalPath(DWORD controller, WORD drive, BYTE path, std::string_view column8 = {}) {
  namespace r = da_physical_path;
  Record record = Zero(r::kSize);
  records::PutU32(&record[r::kIndex1], controller);
  records::PutU16(&record[r::kIndex2], drive);
  record[r::kIndex3] = path;
  records::PutText(&record[r::kText8], r::kText8Size, column8);
  return record;
}

// A record of u32 words from offset 0 (the logical-drive extensions and performance rows), the rest
// zero.
inline Record Words(std::size_t size, std::initializer_list<DWORD> words) {
  Record record = Zero(size);
  std::size_t at = 0;
  for (DWORD word : words) {
    records::PutU32(&record[at], word);
    at += 4;
  }
  return record;
}

// A tape device of one of the three tape tables: the word index at `index_offset`, then the bytes at
// 1, 2 and 3.
inline Record Tape(std::size_t size, std::size_t index_offset, DWORD index, BYTE b1, BYTE b2, BYTE b3) {
  Record record = Zero(size);
  records::PutU32(&record[index_offset], index);
  record[kDaTapeIndexBytes] = b1;
  record[kDaTapeIndexBytes + 1] = b2;
  record[kDaTapeIndexBytes + 2] = b3;
  return record;
}

// The keys' paths and values.
using agent_testing::TableKeyPath;
using agent_testing::WriteTable;
using Value = agent_testing::StoreValue;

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
