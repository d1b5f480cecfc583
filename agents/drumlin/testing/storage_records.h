// For tests and benchmarks: records of the SCSI, storage-system and IDE groups as their writers lay
// them out (the bridge service's boxes, the service's SAS and IDE collectors' records; the agent's own
// layouts for the tables nothing writes), and the MIB-store keys they go into.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "agents/framework/testing/column_cases.h"
#include "agents/framework/testing/mib_store_rows.h"
#include "common/records/ide_records.h"
#include "common/records/record_bytes.h"
#include "common/records/sas_records.h"
#include "common/records/storage_system.h"
#include "platform/base/text.h"

namespace storage_testing {

using column_testing::Record;

// A box as the bridge service writes it: its index (column 1, then 2), its name (column 4) and
// serial number (column 18).
inline Record Box(DWORD index1, BYTE index2, std::string_view name = {}, std::string_view serial = {}) {
  namespace r = box_record;
  Record record(r::kSize, 0);
  records::PutU32(&record[r::kIndex1], index1);
  record[r::kIndex2] = index2;
  records::PutText(&record[r::kText4], r::kText4Size, name);
  records::PutText(&record[r::kText18], r::kText18Size, serial);
  return record;
}

// A SAS physical drive as the SAS collector writes it: index, model (column 3), serial (column 4) and
// firmware revision (column 7).
inline Record SasPhyDrv(DWORD adapter, DWORD drive, std::string_view model = {}, std::string_view serial = {},
                        std::string_view firmware = {}) {
  namespace r = sas_phy_drv_record;
  Record record(r::kSize, 0);
  records::PutU32(&record[r::kAdapter], adapter);
  records::PutU32(&record[r::kDrive], drive);
  records::PutText(&record[r::kText3], r::kText3Size, model);
  records::PutText(&record[r::kText4], r::kText4Size, serial);
  records::PutText(&record[r::kText7], r::kText7Size, firmware);
  return record;
}

// An ATA disk as the IDE collector writes it: index, model (column 3), firmware (column 4), serial
// (column 5).
inline Record AtaDisk(BYTE controller, BYTE disk, std::string_view model = {}, std::string_view firmware = {},
                      std::string_view serial = {}) {
  namespace r = ata_disk_record;
  Record record(r::kSize, 0);
  record[r::kController] = controller;
  record[r::kDisk] = disk;
  records::PutText(&record[r::kText3], r::kText3Size, model);
  records::PutText(&record[r::kText4], r::kText4Size, firmware);
  records::PutText(&record[r::kText5], r::kText5Size, serial);
  return record;
}

// The keys' paths, and binary rows named "<prefix>%.3X" as the writers name them.
using agent_testing::TableKeyPath;
inline bool WriteRows(DWORD key_index, std::u16string_view prefix, const std::vector<Record>& rows) {
  std::vector<agent_testing::StoreValue> values;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof(number), "%.3zX", i);
    values.push_back({std::u16string(prefix) + winhost::AnsiToWide(number), REG_BINARY, rows[i]});
  }
  return agent_testing::WriteTable(key_index, values);
}

}  // namespace storage_testing
