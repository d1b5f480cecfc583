// The NIC engine's exports: its key map, its MIB-store reader with and without a record size, and
// the thirteenth argument of ProcessVarBind.
#include "outside/engines/tenbury/tenbury.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mib_store.h"
#include "platform/base/errors.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// A new fixture object is built for each test, and root_ outlives both SetUp and TearDown, so the
// library is loaded and freed while the temporary host root exists.
class Tenbury : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("C:\\Program Files\\oem\\tlr\\service\\tenbury.dll");
    ASSERT_NE(module_, nullptr);
    // Function_Table is a data export: the address returned is the table itself and is cast to a
    // pointer to it, while the other two exports are functions to call.
    table_ =
        reinterpret_cast<const TenburyFunctionTable*>(GetProcAddress(module_, kTenburyFunctionTableExport));
    get_reginfo_ = winhost::ProcAs<TenburyGetRegInfo>(GetProcAddress(module_, kTenburyGetRegInfoExport));
    open_key_ = winhost::ProcAs<TenburyOpenKey>(GetProcAddress(module_, kTenburyOpenKeyExport));
    // A failed assertion here skips the test body, so the tests use these pointers unchecked.
    // TearDown still runs then, which is why it tests module_ for null.
    ASSERT_TRUE(table_ && get_reginfo_ && open_key_);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // Creates the key when it is missing and writes one value. A failed ASSERT returns from this
  // helper alone, so the calling test carries on after it.
  void Put(const std::u16string& sub_key, const std::u16string& name, DWORD type, std::vector<BYTE> data) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + sub_key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  winhost::testing::TempHostRoot root_;
  HMODULE module_ = nullptr;
  const TenburyFunctionTable* table_ = nullptr;
  TenburyGetRegInfo get_reginfo_ = nullptr;
  TenburyOpenKey open_key_ = nullptr;
};

TEST_F(Tenbury, KeyMap) {
  // Three writes serve five indexes: creating a sub-key also creates its missing parents, so the
  // store root (0) and KPZNIC\Interface (1) exist as well.
  Put(u"KPZNIC\\Interface\\VlanInterface", u"v", REG_BINARY, {1});
  Put(u"KPZNIC\\Interface\\PhysInterface", u"v", REG_BINARY, {1});
  Put(u"KPZNIC\\Interface\\LogInterfaceMap", u"v", REG_BINARY, {1});
  for (DWORD index : {0u, 1u, 2u, 3u, 9u}) {
    HKEY key = nullptr;
    EXPECT_EQ(open_key_(index, &key), ERROR_SUCCESS) << index;
    if (key != nullptr) RegCloseKey(key);
  }
  // 4 and 8 lie inside the ten-entry map but have empty names; 10 is the first index past its end.
  for (DWORD index : {4u, 8u, 10u, 155u}) {
    HKEY key = nullptr;
    EXPECT_EQ(open_key_(index, &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND)) << index;
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(Tenbury, GetRegInfoTakesRecordsOfTheSizeAsked) {
  Put(u"KPZNIC\\Interface\\VlanInterface", u"a", REG_BINARY, {1, 2, 3});
  Put(u"KPZNIC\\Interface\\VlanInterface", u"b", REG_BINARY, {4, 5});
  Put(u"KPZNIC\\Interface\\VlanInterface", u"c", REG_DWORD, {6, 7, 8});
  Put(u"KPZNIC\\Interface\\VlanInterface", u"d", REG_BINARY, {9, 10, 11});
  // Size goes in as the filter, 3 bytes, and comes back as the number of values left out. Values a
  // and d pass, 3 + 3 = 6 bytes; c also has three bytes but is not REG_BINARY.
  DWORD length = 0, size = 3, count = 0;
  EXPECT_EQ(get_reginfo_(9, nullptr, &length, &size, &count), static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(size, 2u);  // left out: the short value and the DWORD
  std::vector<BYTE> buffer(length);
  // The first call overwrote size with 2, so the filter must be set again. Length still holds the
  // 6 bytes asked for.
  size = 3;
  ASSERT_EQ(get_reginfo_(9, buffer.data(), &length, &size, &count), 0);
  EXPECT_EQ(buffer, (std::vector<BYTE>{1, 2, 3, 9, 10, 11}));
  // Without a size: every value, back to back.
  size = 0;
  // A size of 0 turns the filter off, type check included: 3 + 2 + 3 + 3 = 11 bytes from four
  // values.
  length = 0;
  EXPECT_EQ(get_reginfo_(9, nullptr, &length, &size, &count), static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(count, 4u);
  // Too small a buffer.
  length = 5;
  size = 3;
  EXPECT_EQ(get_reginfo_(9, buffer.data(), &length, &size, &count), static_cast<LONG>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 6u);
  // A missing key.
  EXPECT_EQ(get_reginfo_(3, nullptr, &length, &size, &count), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Tenbury, ProcessVarBindRefusesAThirteenthArgument) {
  UINT arcs[] = {1, 3, 6, 1, 4, 1, 99, 18};
  MibGroupRecord group{};
  group.oid = {8, arcs};
  SnmpVarBind varbind{};
  int reserved = 0;
  // The two calls differ in the last argument alone, so the change from GENERR to NOSUCHNAME can
  // come from nothing else.
  EXPECT_EQ(table_->ProcessVarBind(&varbind, SNMP_PDU_GET, &group, &group.oid, 1, group.work_area2,
                                   &group.work_area1, group.work_area3, 0, nullptr, nullptr, 30, &reserved),
            static_cast<UINT>(SNMP_ERRORSTATUS_GENERR));
  EXPECT_EQ(table_->ProcessVarBind(&varbind, SNMP_PDU_GET, &group, &group.oid, 1, group.work_area2,
                                   &group.work_area1, group.work_area3, 0, nullptr, nullptr, 30, nullptr),
            static_cast<UINT>(SNMP_ERRORSTATUS_NOSUCHNAME));
}

}  // namespace
