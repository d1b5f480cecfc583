// For tests: the storage agent's tables one column at a time, with the real engine (for the strings it
// stores and returns) and their rows freed after each case: `EngineColumns` over a group's table lookup
// and row release; `StorageColumns` for the SCSI, storage-system and IDE groups.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/storage_groups.h"
#include "agents/drumlin/testing/storage_records.h"
#include "platform/base/clock.h"
#include "platform/loader/loader.h"
#include "platform/testing/host_root.h"

namespace storage_testing {

using namespace column_testing;  // NOLINT(google-build-using-namespace): the case vocabulary

template <const ServedColumnTable* (*TableOf)(UINT descriptor), void (*FreeRows)()>
class EngineColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    engine_module_ = LoadLibraryA("pelham.dll");
    ASSERT_NE(engine_module_, nullptr);
    g_drumlin.engine = reinterpret_cast<const EngineFunctionTable*>(
        GetProcAddress(engine_module_, kEngineFunctionTableExport));
    ASSERT_NE(g_drumlin.engine, nullptr);
  }
  void TearDown() override {
    FreeRows();
    g_drumlin.engine = nullptr;
    g_drumlin.current_descriptor = nullptr;
    if (engine_module_ != nullptr) FreeLibrary(engine_module_);
  }

  static const ServedColumnTable& Table(UINT descriptor) { return *TableOf(descriptor); }
  static MibTableDescriptor& Descriptor(UINT descriptor) { return g_drumlin_descriptors[descriptor]; }
  static std::u16string KeyOf(UINT descriptor) { return TableKeyPath(Table(descriptor).columns->key_index); }

  void CheckColumns(UINT descriptor, const std::vector<ColumnCase>& cases) {
    column_testing::CheckColumns(Table(descriptor), Descriptor(descriptor), TableKeyPath, cases);
  }
  void CheckUnserved(UINT descriptor, const std::vector<UINT>& columns) {
    column_testing::CheckUnserved(Table(descriptor), Descriptor(descriptor), TableKeyPath, columns);
  }
  // Loads the records as the table's only rows; the loader's answer.
  UINT Load(UINT descriptor, const std::vector<Record>& records) {
    EXPECT_TRUE(WriteRecords(KeyOf(descriptor), records));
    return Table(descriptor).load();
  }
  static std::vector<UINT> IndexOf(UINT descriptor, UINT row) {
    return RowIndex(Descriptor(descriptor), row);
  }
  static std::string Answer(UINT descriptor, UINT row, UINT column) {
    return RowAnswer(Table(descriptor), Descriptor(descriptor), row, column);
  }

  winhost::testing::TempHostRoot root_;
  HMODULE engine_module_ = nullptr;
};

using StorageColumns = EngineColumns<StorageGroupTable, FreeStorageGroupRows>;

}  // namespace storage_testing
