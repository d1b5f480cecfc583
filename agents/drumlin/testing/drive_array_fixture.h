// For tests: the drive-array tables one column at a time. A case pokes bytes into a zero record (or
// into the paired record of a table that has one), loads the one row through the table's loader and
// answers one column through its get handler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/testing/drive_array_records.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"

namespace drive_array_testing {

using column_testing::Bytes;
using column_testing::ColumnCase;
using column_testing::Expected;
using column_testing::kMinusOne;
using column_testing::Le16;
using column_testing::Le32;
using column_testing::Poke;

class DriveArrayColumns : public ::testing::Test {
 protected:
  void SetUp() override { winhost::clock::UseManualClock(); }
  void TearDown() override { FreeDriveArrayRows(); }

  static const ServedColumnTable& Table(UINT descriptor) { return *DriveArrayTable(descriptor); }
  static const ColumnTable& Columns(UINT descriptor) { return *Table(descriptor).columns; }
  static MibTableDescriptor& Descriptor(UINT descriptor) { return g_drumlin_descriptors[descriptor]; }

  // The index of the table's row `row`.
  static std::vector<UINT> IndexOf(UINT descriptor, UINT row) {
    return column_testing::RowIndex(Descriptor(descriptor), row);
  }

  // What column `column` of row `row` answers: its OCTET STRING, or its number; "<status N>" when the
  // handler answers N.
  static std::string Answer(UINT descriptor, UINT row, UINT column) {
    return column_testing::RowAnswer(Table(descriptor), Descriptor(descriptor), row, column);
  }

  // Loads one record built from the pokes (and a paired record, when the table has one) and answers
  // the column of its row.
  void CheckColumns(UINT descriptor, const std::vector<ColumnCase>& cases) {
    column_testing::CheckColumns(Table(descriptor), Descriptor(descriptor), TableKeyPath, cases);
  }

  // Columns the table does not serve answer 2, with the stdout line or, for a silent table, without.
  void CheckUnserved(UINT descriptor, std::vector<UINT> columns) {
    column_testing::CheckUnserved(Table(descriptor), Descriptor(descriptor), TableKeyPath, columns);
  }

  winhost::testing::TempHostRoot root_;
};

}  // namespace drive_array_testing
