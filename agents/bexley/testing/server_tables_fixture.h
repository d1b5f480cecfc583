// For tests: the server groups' tables (standard equipment, system information, health) with the real engine
// (for the strings it stores and returns), their keys where ravelin puts them, and their rows freed after
// each case.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/bexley/health.h"
#include "agents/bexley/server_tables.h"
#include "agents/bexley/testing/store_keys.h"
#include "agents/framework/testing/column_cases.h"
#include "platform/base/clock.h"
#include "platform/loader/loader.h"
#include "platform/testing/host_root.h"

namespace server_tables_testing {

using namespace column_testing;  // NOLINT(google-build-using-namespace): the case vocabulary

// The full path of the MIB-store key that ravelin names by `key_index`.
inline std::u16string KeyPath(DWORD key_index) {
  std::u16string path = server_store_testing::KeyPath(key_index);
  if (path.empty()) ADD_FAILURE() << "no key for index " << key_index;
  return path;
}

class ServerTables : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    engine_module_ = LoadLibraryA("corrow.dll");
    ASSERT_NE(engine_module_, nullptr);
    g_bexley.engine = reinterpret_cast<const EngineFunctionTable*>(
        GetProcAddress(engine_module_, kEngineFunctionTableExport));
    ASSERT_NE(g_bexley.engine, nullptr);
  }
  void TearDown() override {
    FreeServerTableRows(StdEquipmentTables());
    FreeServerTableRows(SystemInfoTables());
    FreeServerTableRows(HealthTables());
    g_bexley.engine = nullptr;
    if (engine_module_ != nullptr) FreeLibrary(engine_module_);
  }

  static const ServedColumnTable& Table(UINT descriptor) { return *ServerTableOf(descriptor); }
  static MibTableDescriptor& Descriptor(UINT descriptor) { return g_bexley_descriptors[descriptor]; }
  static std::u16string TableKey(UINT descriptor) { return KeyPath(Table(descriptor).columns->key_index); }

  void CheckColumns(UINT descriptor, const std::vector<ColumnCase>& cases) {
    column_testing::CheckColumns(Table(descriptor), Descriptor(descriptor), KeyPath, cases);
  }
  void CheckUnserved(UINT descriptor, const std::vector<UINT>& columns) {
    column_testing::CheckUnserved(Table(descriptor), Descriptor(descriptor), KeyPath, columns);
  }

  // The index of row `row`.
  static std::vector<UINT> IndexOf(UINT descriptor, UINT row) {
    return RowIndex(Descriptor(descriptor), row);
  }
  // What column `column` of row `row` answers (see column_testing::AnswerText).
  static std::string Answer(UINT descriptor, UINT row, UINT column) {
    return RowAnswer(Table(descriptor), Descriptor(descriptor), row, column);
  }

  winhost::testing::TempHostRoot root_;
  HMODULE engine_module_ = nullptr;
};

}  // namespace server_tables_testing
