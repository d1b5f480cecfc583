/*
 * Exercises the utility library's C functions against a temporary host: opening store keys by
 * index, reading a key's values in one piece, SNMP memory and event-log reports. WriteKey fills
 * the store through the registry calls, and the tests then check the status, sizes and bytes that
 * come back. The sub-key paths written must agree with the key-name list behind the indexes: 24 is
 * the Controller key and 26 the Logical key. Reports are checked by reading back the event log's
 * sink as JSON lines.
 */
#include "outside/mibutil/quenby/quenby.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/snmpapi/snmpapi.h"
#include "platform/testing/host_root.h"

namespace {

// Each test gets its own fixture object and so its own root_; keys written by one test must not be
// counted on in another.
class QuenbyTest : public ::testing::Test {
 protected:
  // Creates a key below the store's root and writes binary values into it, in order.
  void WriteKey(const std::u16string& sub_key, const std::vector<std::vector<BYTE>>& values) {
    HKEY key = nullptr;
    // An empty sub_key addresses the store root itself, without a trailing separator.
    const std::u16string path = std::u16string(kMibStoreKey) + (sub_key.empty() ? u"" : u"\\" + sub_key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Names run RowA, RowB and so on by position. They must differ, because a repeated name
      // would overwrite the earlier value instead of adding one.
      const std::u16string name = u"Row" + std::u16string(1, static_cast<char16_t>(u'A' + i));
      ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, values[i].data(),
                               static_cast<DWORD>(values[i].size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(QuenbyTest, OpenKeyByIndex) {
  WriteKey(u"", {});
  WriteKey(u"TornelStorage\\DriveArray\\Controller", {});
  WriteKey(u"TornelStorage\\SCSI\\SASTapeDrv", {});
  struct Case {
    DWORD index;
    LONG status;
  };
  // 26 has a name in the list, but its key is not created in this test, so a named key that is
  // absent gives the same status as an index that names nothing.
  const Case cases[] = {{0, ERROR_SUCCESS},        {24, ERROR_SUCCESS},         {154, ERROR_SUCCESS},
                        {1, ERROR_FILE_NOT_FOUND}, {155, ERROR_FILE_NOT_FOUND}, {26, ERROR_FILE_NOT_FOUND}};
  for (const Case& c : cases) {
    // Starting from a non-null handle shows that openKey itself clears the output on failure.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(openKey(c.index, &key), c.status) << c.index;
    if (c.status == ERROR_SUCCESS) {
      EXPECT_NE(key, nullptr);
      RegCloseKey(key);
    } else {
      EXPECT_EQ(key, nullptr) << c.index;
    }
  }
}

TEST_F(QuenbyTest, GetRegInfoBuffers) {
  WriteKey(u"TornelStorage\\DriveArray\\Controller", {{1, 2, 3, 4}, {5, 6}, {7, 8, 9}});
  DWORD length = 0;
  DWORD longest = 0;
  DWORD count = 0;
  // No buffer: the size is count x longest.
  EXPECT_EQ(get_reginfo(nullptr, 24, nullptr, kMibStoreKey, nullptr, &length, &longest, &count),
            ERROR_MORE_DATA);
  // Three values times the longest, 4 bytes, gives 12, although the values hold 4 + 2 + 3 = 9
  // bytes in all.
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(longest, 4u);
  EXPECT_EQ(count, 3u);
  // A short buffer: the same, nothing written.
  std::vector<BYTE> buffer(12, 0xEE);
  // 11 bytes would hold the 9 of real data, but the check is against the product 12, so the call
  // is refused and the 0xEE fill stays.
  length = 11;
  EXPECT_EQ(get_reginfo(nullptr, 24, nullptr, kMibStoreKey, buffer.data(), &length, &longest, &count),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(buffer[0], 0xEE);
  // Enough: the values back to back, the length the bytes written, the rest zero.
  length = 12;
  ASSERT_EQ(get_reginfo(nullptr, 24, nullptr, kMibStoreKey, buffer.data(), &length, &longest, &count),
            ERROR_SUCCESS);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(buffer, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
  // A sub-key given by name wins over the index.
  length = 0;
  // Index 0 alone would mean the store root, which has no values here and would give a length of
  // 0; the 12 shows that the name was used.
  EXPECT_EQ(get_reginfo(nullptr, 0, u"TornelStorage\\DriveArray\\Controller", kMibStoreKey, nullptr, &length,
                        &longest, &count),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, 12u);
}

TEST_F(QuenbyTest, GetRegInfoEmptyMissingAndRemoteKeys) {
  WriteKey(u"TornelStorage\\DriveArray\\Logical", {});
  // The non-zero start values show that the zeros checked below were really written.
  DWORD length = 99;
  DWORD longest = 99;
  DWORD count = 99;
  EXPECT_EQ(get_reginfo(nullptr, 26, nullptr, kMibStoreKey, nullptr, &length, &longest, &count),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(count, 0u);
  BYTE unused = 0;
  // Zero bytes are needed and zero are offered, so a non-null buffer is enough for success; the
  // variable serves just to supply that pointer.
  length = 0;
  EXPECT_EQ(get_reginfo(nullptr, 26, nullptr, kMibStoreKey, &unused, &length, &longest, &count),
            ERROR_SUCCESS);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(get_reginfo(nullptr, 27, nullptr, kMibStoreKey, nullptr, &length, &longest, &count),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(get_reginfo(nullptr, 155, nullptr, kMibStoreKey, nullptr, &length, &longest, &count),
            ERROR_FILE_NOT_FOUND);
  // Index 26 has just been read on this host, so the error comes from the machine name. The
  // connection is tried before any key is looked up.
  EXPECT_EQ(get_reginfo(u"\\\\elsewhere", 26, nullptr, kMibStoreKey, nullptr, &length, &longest, &count),
            ERROR_BAD_NETPATH);
}

TEST_F(QuenbyTest, TrapMemoryIsReleasedByTheSnmpUtilities) {
  // A varbind list built as the trap pipeline builds it: every block from KpzSnmpAlloc, released by
  // SnmpUtilVarBindListFree alone (the leak checker sees anything left).
  auto* list = static_cast<SnmpVarBind*>(KpzSnmpAlloc(2 * sizeof(SnmpVarBind)));
  ASSERT_NE(list, nullptr);
  // The block may move when it grows, so the returned pointer replaces the old one before any
  // element is filled in.
  list = static_cast<SnmpVarBind*>(KpzSnmpRealloc(list, 3 * sizeof(SnmpVarBind)));
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 3; ++i) {
    list[i].name.ids = static_cast<UINT*>(KpzSnmpAlloc(4 * sizeof(UINT)));
    list[i].name.idLength = 4;
    list[i].value.asnType = ASN_OCTETSTRING;
    // TRUE marks the string as dynamically allocated; without it the list's release would leave
    // this 16-byte block behind.
    list[i].value.asnValue.string = {static_cast<BYTE*>(KpzSnmpAlloc(16)), 16, TRUE};
  }
  SnmpVarBindList varbinds{list, 3};
  SnmpUtilVarBindListFree(&varbinds);
  AsnObjectIdentifier enterprise{2, static_cast<UINT*>(KpzSnmpAlloc(2 * sizeof(UINT)))};
  SnmpUtilOidFree(&enterprise);
  // A request for zero bytes must give something that KpzSnmpFree accepts.
  KpzSnmpFree(KpzSnmpAlloc(0));
}

TEST_F(QuenbyTest, ReportsGoToTheEventLog) {
  // The top two bits of the id choose the type: 0xC4 starts with 11 for error, 0x84 with 10 for
  // warning, 0x44 with 01 for information.
  KpzMgmtReportError(0xC435070Bu, nullptr, 126);
  KpzMgmtReportErrorDebug(0x84350702u, u"poll", 5);
  KpzMgmtReportError(0x44350710u, u"line busy", 0);
  const auto lines = winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["source"], "Storage Agents");
  EXPECT_EQ(lines[0]["event_id"], 0xC435070Bu);
  EXPECT_EQ(lines[0]["type"], "error");
  EXPECT_EQ(lines[0]["category"], kQuenbyReportCategory);
  // 126 is 0x7E, and the four data bytes appear in memory order, lowest first.
  EXPECT_EQ(lines[0]["data"], "7e000000");
  EXPECT_TRUE(lines[0]["strings"].empty());
  EXPECT_EQ(lines[1]["type"], "warning");
  EXPECT_EQ(lines[1]["category"], kQuenbyDebugCategory);
  EXPECT_EQ(lines[1]["strings"], nlohmann::json::array({"poll"}));
  EXPECT_EQ(lines[2]["type"], "information");
}

}  // namespace
