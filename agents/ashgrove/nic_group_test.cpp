// The NIC group: its columns per record with the records' edge cases, the loader through the engine's
// get_reginfo, the scalars, the settings, and requests through the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/ashgrove/ashgrove.h"
#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/support/nic_fixture.h"
#include "tornel_config.h"

namespace {

using records::PutU32;

// One column's answer: the status and the value.
struct Answer {
  UINT status = 0;
  BYTE type = 0;
  DWORD number = 0;
  std::string octets;
};

// Drives the row builders, loaders and scalar handlers directly, with the real engine bound. The
// descriptors and g_ashgrove are process-wide, so the fixture resets what one test would otherwise
// hand to the next.
class NicGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BindNicEngine());
    // A load time left by an earlier test would make its table look recently loaded.
    for (MibTableDescriptor& descriptor : g_ashgrove_descriptors)
      descriptor.load_time = 0;
  }
  void TearDown() override {
    // Descriptor 0 is left out because the stub table never holds rows.
    FreeTableRows(&g_ashgrove_descriptors[1], kInterfaceMapRows);
    FreeTableRows(&g_ashgrove_descriptors[2], kPhysAdapterRows);
    FreeTableRows(&g_ashgrove_descriptors[3], kVlanMapRows);
  }

  // The answers of every column 1..highest of one record's row.
  std::vector<Answer> Columns(const RowBuilder& builder, const BYTE* record, UINT highest,
                              UINT (*get)(MibRowEntry*, UINT, SnmpVarBind*)) {
    // Builds the row straight from the record bytes, without the registry or the engine, so a
    // failure here points at the builder or the get handler.
    MibRowEntry entry{};
    EXPECT_TRUE(builder.build(record, &entry));
    // Slot 0 stays unused so that answers are indexed by column number. The extra slot at the end
    // holds the answer for highest + 1, the first column out of range.
    std::vector<Answer> answers(highest + 2);
    for (UINT column = 1; column <= highest + 1; ++column) {
      SnmpVarBind varbind{};
      Answer& answer = answers[column];
      answer.status = get(&entry, column, &varbind);
      answer.type = varbind.value.asnType;
      if (answer.type == ASN_OCTETSTRING) {
        const AsnOctetString& s = varbind.value.asnValue.string;
        // Copied with its length, since octets may hold NUL bytes and the varbind is freed below.
        answer.octets.assign(reinterpret_cast<const char*>(s.stream), s.length);
      } else {
        // A refused column leaves the varbind zeroed, so it reads as type 0 and number 0 here; its
        // status tells it apart.
        answer.number = varbind.value.asnValue.unsigned32;
      }
      SnmpUtilVarBindFree(&varbind);
    }
    // The builder releases what the row holds while the row block still exists; the block and the
    // index OID go after it.
    builder.release(entry.row);
    SnmpUtilMemFree(entry.row);
    SnmpUtilOidFree(&entry.index);
    return answers;
  }

  // Made anew with the fixture for each test. Tests that expect a missing key or a default value
  // count on starting without stored NIC values.
  winhost::testing::TempHostRoot root_;
};

TEST_F(NicGroup, InterfaceMapColumnsOfASampleRecord) {
  const InterfaceMap record = nic_fixture::SampleInterfaceMap(5);
  testing::internal::CaptureStdout();
  const auto a = Columns(kInterfaceMapRows, record.bytes.data(), 23, GetInterfaceMapColumn);
  // Exactly one line, printed for column 24, which Columns asks for on purpose. A second line
  // would mean that a column within 1 to 23 was refused.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Internal Error Services Table\n");
  struct Number {
    UINT column;
    BYTE type;
    DWORD value;
  };
  // Columns 14 and 19 show one stored speed in two units. Column 19 is the speed divided by 10000,
  // so 100000 means a speed of about 1000000000, and a hundred times that no longer fits the 32
  // bits of column 14, which answers 0.
  for (const Number& n : {Number{1, ASN_INTEGER, 5},
                          {4, ASN_INTEGER, 2},
                          {5, ASN_INTEGER, 4},
                          {6, ASN_INTEGER, 3},
                          {9, ASN_INTEGER, 1},
                          {10, ASN_INTEGER, 2},
                          {11, ASN_INTEGER, 4},
                          {12, ASN_COUNTER32, 1234},
                          {14, ASN_GAUGE32, 0},
                          {15, ASN_INTEGER, 3},
                          {17, ASN_TIMETICKS, 4200},
                          {18, ASN_INTEGER, 7},
                          {19, ASN_GAUGE32, 100000},
                          {22, ASN_INTEGER, 9}}) {
    EXPECT_EQ(a[n.column].status, 0u) << n.column;
    EXPECT_EQ(a[n.column].type, n.type) << n.column;
    EXPECT_EQ(a[n.column].number, n.value) << n.column;
  }
  // Two members of four bytes each, low byte first: 1 and 2.
  EXPECT_EQ(a[2].octets, std::string("\1\0\0\0\2\0\0\0", 8));
  EXPECT_EQ(a[3].octets, "Team 5");
  EXPECT_EQ(a[7].octets, "\xA0\xA1\xA2\xA3");
  EXPECT_EQ(a[8].octets, std::string("\x00\x1B\x21\x3C\x4D\x05", 6));
  EXPECT_EQ(a[13].octets, "Y");
  EXPECT_EQ(a[16].octets, "abc");
  EXPECT_EQ(a[20].octets, "10.0.0.5");
  EXPECT_EQ(a[21].octets, "255.255.255.0");
  EXPECT_EQ(a[23].octets, "Local Area Connection 5");
  EXPECT_EQ(a[24].status, 2u);  // past the highest column
}

TEST_F(NicGroup, InterfaceMapEdgeCases) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, so each case can carry
    // its own change to the record.
    void (*patch)(BYTE*);
    UINT column;
    // Only the one of octets and number that matches the answer's type is compared; the other is
    // filler.
    std::string octets;
    DWORD number;
  };
  const Case cases[] = {
      {"byte 521 zero: column 5 = 0", [](BYTE* r) { r[InterfaceMap::kField523Length] = 0; }, 5, "", 0},
      {"byte 521 zero: column 7 empty", [](BYTE* r) { r[InterfaceMap::kField523Length] = 0; }, 7, "", 0},
      {"byte 521 past the field: 16 bytes",
       [](BYTE* r) {
         // The length byte claims 200 where the field has 16 bytes. All 16 are filled so that a
         // read past the field would show as a longer or different string. Column 5 still reports
         // the 200, as the next case checks.
         r[InterfaceMap::kField523Length] = 200;
         std::memset(r + InterfaceMap::kField523, 'x', 16);
       },
       7, std::string(16, 'x'), 0},
      {"byte 521 past the field: column 5 as stored", [](BYTE* r) { r[InterfaceMap::kField523Length] = 200; },
       5, "", 200},
      {"byte 561 past the field: 64 bytes",
       [](BYTE* r) {
         // The same clamp for the 64-byte field: the largest length a byte can hold, 255, is cut
         // to 64.
         r[InterfaceMap::kField562Length] = 255;
         std::memset(r + InterfaceMap::kField562, 'y', 64);
       },
       16, std::string(64, 'y'), 0},
      {"count past the array: 64 entries",
       [](BYTE* r) {
         // The largest count possible, which times four would also overflow 32 bits. The answer
         // stops at 64 entries of four bytes, 256 bytes in all.
         PutU32(r + InterfaceMap::kMemberCount, 0xFFFFFFFF);
         std::memset(r + InterfaceMap::kMembers, 'z', 256);
       },
       2, std::string(256, 'z'), 0},
      {"zero address: empty", [](BYTE* r) { std::memset(r + InterfaceMap::kMacAddress, 0, 6); }, 8, "", 0},
      {"speed 42949672: hundreds", [](BYTE* r) { PutU32(r + InterfaceMap::kSpeed, 42949672); }, 14, "",
       4294967200u},
      {"speed 42949673: 0", [](BYTE* r) { PutU32(r + InterfaceMap::kSpeed, 42949673); }, 14, "", 0},
      {"speed 42949673: column 19 divided", [](BYTE* r) { PutU32(r + InterfaceMap::kSpeed, 42949673); }, 19,
       "", 4294},
      {"byte 552 zero: empty", [](BYTE* r) { r[InterfaceMap::kText552] = 0; }, 13, "", 0},
      {"text filling its field: cut at the field",
       [](BYTE* r) { std::memset(r + InterfaceMap::kText264, 't', 256); }, 3, std::string(256, 't'), 0},
  };
  for (const Case& c : cases) {
    // A fresh sample for every case, so that changes do not add up.
    InterfaceMap record = nic_fixture::SampleInterfaceMap(1);
    c.patch(record.bytes.data());
    testing::internal::CaptureStdout();
    const auto a = Columns(kInterfaceMapRows, record.bytes.data(), 23, GetInterfaceMapColumn);
    // The captured text is dropped: it holds the line for column 24, which the first test already
    // checks.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(a[c.column].status, 0u) << c.name;
    if (a[c.column].type == ASN_OCTETSTRING) {
      // The speed cases stand on both sides of the 32-bit limit: 42949672 * 100 = 4294967200 fits,
      // 42949673 * 100 = 4294967300 does not and gives 0. Column 19 still answers then, with
      // 42949673 / 10000 = 4294.
      EXPECT_EQ(a[c.column].octets, c.octets) << c.name;
    } else {
      EXPECT_EQ(a[c.column].number, c.number) << c.name;
    }
  }
}

// One sample record is checked column by column, then changed in place and read again for the edge
// cases.
TEST_F(NicGroup, PhysAdapterColumnsAndEdgeCases) {
  PhysAdapter record = nic_fixture::SamplePhysAdapter(3);
  testing::internal::CaptureStdout();
  auto a = Columns(kPhysAdapterRows, record.bytes.data(), 43, GetPhysAdapterColumn);
  // 37, 38 and 44 are not served: one line each.
  std::string three;
  for (int i = 0; i < 3; ++i)
    three += "Internal Error Services Table\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), three);
  // 37 and 38 lie inside the range 1 to 43 and still answer status 2, so the highest column alone
  // does not tell which columns exist.
  EXPECT_EQ(a[37].status, 2u);
  EXPECT_EQ(a[38].status, 2u);
  EXPECT_EQ(a[1].number, 3u);
  EXPECT_EQ(a[2].octets, std::string("\x0A\x00\x00\x03", 4));
  EXPECT_EQ(a[3].number, 3u);
  EXPECT_EQ(a[4].octets, std::string("\x00\x1B\x21\x00\x00\x03", 6));
  EXPECT_EQ(a[5].number, 15u);
  EXPECT_EQ(a[6].number, 19u);
  EXPECT_EQ(a[7].number, 23u);
  EXPECT_EQ(a[8].number, 31u);  // 8 takes the u32 at 31, 9 the one at 27
  EXPECT_EQ(a[9].number, 27u);
  // Six fields in a row: column 10 expects 35 and column 15 expects 40.
  for (UINT column = 10; column <= 15; ++column)
    EXPECT_EQ(a[column].number, 25u + column) << column;
  // Fifteen counters in record order, from 1000 in column 16 to 1014 in column 30. The distinct
  // values reveal two swapped columns.
  for (UINT column = 16; column <= 30; ++column) {
    EXPECT_EQ(a[column].type, ASN_COUNTER32) << column;
    EXPECT_EQ(a[column].number, 1000u + column - 16) << column;
  }
  // Column 31 is served with an empty string, unlike 37 and 38, which are refused. The status is
  // what separates the two.
  EXPECT_EQ(a[31].status, 0u);
  EXPECT_EQ(a[31].type, ASN_OCTETSTRING);
  EXPECT_EQ(a[31].octets, "");
  EXPECT_EQ(a[32].octets, "1.2.3");
  // The speed again in two units: 33 is a hundred times the stored value and 36 its
  // ten-thousandth, so a slow adapter shows 100000 and 0.
  EXPECT_EQ(a[33].type, ASN_GAUGE32);
  EXPECT_EQ(a[33].number, 100000u);
  EXPECT_EQ(a[36].number, 0u);
  EXPECT_EQ(a[34].number, 402u);
  EXPECT_EQ(a[35].number, 406u);
  EXPECT_EQ(a[39].octets, "Ethernet Adapter 3");
  EXPECT_EQ(a[40].number, 667u);
  EXPECT_EQ(a[41].octets, "2.4.6");
  EXPECT_EQ(a[42].number, 704u);
  EXPECT_EQ(a[43].octets, "PCI Slot 3");

  // Zero address bytes and MAC give empty strings; a large speed 0 and its ten-thousandths; a name
  // filling its 257 bytes is served with 256.
  PutU32(record.bytes.data() + PhysAdapter::kAddressBytes, 0);
  std::memset(record.bytes.data() + PhysAdapter::kMacAddress, 0, 6);
  // Times a hundred this is 10000000000, past 32 bits, so column 33 falls to 0 while column 36
  // gives 100000000 / 10000 = 10000.
  PutU32(record.bytes.data() + PhysAdapter::kSpeed, 100000000);
  std::memset(record.bytes.data() + PhysAdapter::kName, 'n', PhysAdapter::kNameWidth);
  testing::internal::CaptureStdout();
  a = Columns(kPhysAdapterRows, record.bytes.data(), 43, GetPhysAdapterColumn);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(a[2].octets, "");
  EXPECT_EQ(a[4].octets, "");
  EXPECT_EQ(a[33].number, 0u);
  EXPECT_EQ(a[36].number, 10000u);
  EXPECT_EQ(a[39].octets, std::string(256, 'n'));
}

TEST_F(NicGroup, VlanMapColumns) {
  VlanMap record = nic_fixture::SampleVlanMap(2);
  // Filled to the last byte. Unlike the adapter name, which loses one byte of its field, this text
  // is served at its full width of 512.
  std::memset(record.bytes.data() + VlanMap::kText16, 'v', VlanMap::kText16Width);  // no NUL in the field
  testing::internal::CaptureStdout();
  const auto a = Columns(kVlanMapRows, record.bytes.data(), 7, GetVlanMapColumn);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(a[1].number, 2u);
  EXPECT_EQ(a[2].number, 102u);
  EXPECT_EQ(a[3].number, 2u);
  EXPECT_EQ(a[4].number, 1u);
  EXPECT_EQ(a[5].octets, std::string(512, 'v'));
  EXPECT_EQ(a[6].octets, "192.168.100.2");
  EXPECT_EQ(a[7].octets, "255.255.255.0");
  // Column 8 is one past the highest.
  EXPECT_EQ(a[8].status, 2u);
}

TEST_F(NicGroup, LoaderReadsThroughTheEngine) {
  MibTableDescriptor& table = g_ashgrove_descriptors[3];
  // The loader takes no argument and works on this pointer. The engine sets it during a request; a
  // direct call has to set it first.
  g_ashgrove.current_descriptor = &table;
  // Missing key: the table stays empty with its old time.
  table.load_time = 7;
  // The old time of 7 is a marker: a failed load must not make the table look fresh.
  EXPECT_NE(LoadVlanMapTable(), 0u);
  EXPECT_EQ(table.row_count, 0u);
  EXPECT_EQ(table.load_time, 7);
  // Empty key: no rows and a fresh time.
  HKEY key = nullptr;
  // Only the key is created, with no values in it, which separates an empty table from a missing
  // one.
  const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + nic_fixture::kVlanInterfaceKey;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(LoadVlanMapTable(), 0u);
  EXPECT_EQ(table.row_count, 0u);
  EXPECT_GT(table.load_time, 7);
  // Rows from the records of the right size; a short, a long and a text value are skipped.
  ASSERT_TRUE(nic_fixture::WriteRow(nic_fixture::SampleVlanMap(1)));
  // One byte short of the record size.
  ASSERT_TRUE(nic_fixture::PutValue(nic_fixture::kVlanInterfaceKey, u"VlanMapShort", REG_BINARY,
                                    std::vector<BYTE>(VlanMap::kSize - 1, 1)));
  ASSERT_TRUE(nic_fixture::PutValue(nic_fixture::kVlanInterfaceKey, u"VlanMapLong", REG_BINARY,
                                    std::vector<BYTE>(VlanMap::kSize + 1, 1)));
  // The right size but the wrong type, so the size check alone would let it through.
  ASSERT_TRUE(nic_fixture::PutValue(nic_fixture::kVlanInterfaceKey, u"VlanMapText", REG_SZ,
                                    std::vector<BYTE>(VlanMap::kSize, 1)));
  ASSERT_TRUE(nic_fixture::WriteRow(nic_fixture::SampleVlanMap(4)));
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadVlanMapTable(), 0u);
  const std::string errors = testing::internal::GetCapturedStderr();
  // One message for the whole load: the 1039-byte, the 1041-byte and the text value make 3. The
  // good records stored before and after them still load.
  EXPECT_EQ(errors, "MIB-store key 9: 3 value(s) skipped, not REG_BINARY of 1040 bytes\n");
  ASSERT_EQ(table.row_count, 2u);
  // The index is a single arc taken from the record's own number, so it is 1 and 4 rather than the
  // position in the array.
  EXPECT_EQ(table.rows[0].index.idLength, 1u);
  EXPECT_EQ(table.rows[0].index.ids[0], 1u);
  EXPECT_EQ(table.rows[1].index.ids[0], 4u);
}

TEST_F(NicGroup, RevisionDefaultsAndStoredValues) {
  auto value = [](MibValueRecord* record) -> LONG {
    // -999 stands for a handler that returned no record, a value none of these scalars is stored
    // with.
    if (record == nullptr) return -999;
    const LONG number = record->value.number;
    // The caller owns the returned record, so the number is copied out before it is freed.
    SnmpUtilMemFree(record);
    return number;
  };
  // With nothing stored the two revisions fall back to 1 and 48, whereas condition and table
  // information have no default and return null.
  EXPECT_EQ(value(GetNicRevision(SNMP_PDU_GET, kItemRevMajor)), 1);
  EXPECT_EQ(value(GetNicRevision(SNMP_PDU_GET, kItemRevMinor)), 48);
  EXPECT_EQ(value(GetNicStatsScalar(SNMP_PDU_GET, kItemCondition)), -999);
  EXPECT_EQ(value(GetIfTableInformation(SNMP_PDU_GET, kItemIfTableInformation)), -999);
  nic_fixture::GroupValues values;
  values.rev_major = 2;
  // The second argument is the condition and the third the poll interval, read back below as 3 and
  // 300.
  values.mib_stats = nic_fixture::MibStats(18, 3, 300);
  values.if_table_information = std::vector<BYTE>{5};
  ASSERT_TRUE(nic_fixture::WriteGroup(values));
  // Four bytes, as a DWORD has, but stored as binary: the type is checked too, and the default 48
  // is given instead of 7.
  ASSERT_TRUE(nic_fixture::PutValue(nic_fixture::kInterfaceKey, u"RevMinor", REG_BINARY, {7, 0, 0, 0}));
  EXPECT_EQ(value(GetNicRevision(SNMP_PDU_GET, kItemRevMajor)), 2);
  EXPECT_EQ(value(GetNicRevision(SNMP_PDU_GET, kItemRevMinor)), 48);  // not a DWORD
  // The revision handler gives no value for a direct GETNEXT, even though one is stored.
  EXPECT_EQ(value(GetNicRevision(SNMP_PDU_GETNEXT, kItemRevMajor)), -999);
  EXPECT_EQ(value(GetNicStatsScalar(SNMP_PDU_GET, kItemCondition)), 3);
  EXPECT_EQ(value(GetNicStatsScalar(SNMP_PDU_GET, kItemPollInterval)), 300);
  // This handler does answer a request type other than GET, here SET, with the stored 5.
  EXPECT_EQ(value(GetIfTableInformation(SNMP_PDU_SET, kItemIfTableInformation)), 5);
  // Values of another size give no value.
  values = {};
  // Seven bytes that begin with the same 18 and 3 as the good value. A wrong size drops the whole
  // value, so the condition is not taken from its start.
  values.mib_stats = std::vector<BYTE>{18, 3, 1, 0, 0, 0, 0};
  // Two bytes where the accepted value above had one.
  values.if_table_information = std::vector<BYTE>{5, 0};
  ASSERT_TRUE(nic_fixture::WriteGroup(values));
  EXPECT_EQ(value(GetNicStatsScalar(SNMP_PDU_GET, kItemCondition)), -999);
  EXPECT_EQ(value(GetIfTableInformation(SNMP_PDU_GET, kItemIfTableInformation)), -999);
}

// Each item reflects a named event: -1 when no such event exists, 1 when it is not signalled and 2
// when it is.
TEST_F(NicGroup, VirusThrottleEventStates) {
  auto value = [](UINT item) {
    MibValueRecord* record = GetNicVtEventState(SNMP_PDU_GET, item);
    EXPECT_NE(record, nullptr);
    const LONG number = record != nullptr ? record->value.number : -999;
    SnmpUtilMemFree(record);
    return number;
  };
  EXPECT_EQ(value(kItemVtInstalled), -1);  // no such event
  // Manual-reset, so a wait that looks at the event does not clear it. This one starts signalled
  // and the next one does not.
  HANDLE installed = CreateEventA(nullptr, TRUE, TRUE, "kpznic.vt.installed");
  HANDLE enabled = CreateEventA(nullptr, TRUE, FALSE, "kpznic.vt.enabled");
  ASSERT_NE(installed, nullptr);
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(value(kItemVtInstalled), 2);
  EXPECT_EQ(value(kItemVtEnabled), 1);
  // No event was created for this item, so the two existing ones must not influence it.
  EXPECT_EQ(value(kItemVtVirusActive), -1);
  // 1812 belongs to a table node. An item id outside the three gives -1 in a record, not null.
  EXPECT_EQ(value(1812), -1);
  // A named event lasts as long as a handle to it is open. Left open, these would change the -1
  // that the request test expects for 2.5.1.0.
  CloseHandle(installed);
  CloseHandle(enabled);
}

TEST_F(NicGroup, TimeOutFromTheNicKey) {
  struct Case {
    const char* name;
    std::vector<BYTE> stored;  // empty: none
    DWORD type;
    UINT seconds;
  };
  const Case cases[] = {
      {"missing", {}, REG_DWORD, 30},
      {"5000 ms", {0x88, 0x13, 0, 0}, REG_DWORD, 30},
      {"120000 ms", {0xC0, 0xD4, 0x01, 0}, REG_DWORD, 120},
      {"not a DWORD", {0xC0, 0xD4, 0x01, 0}, REG_BINARY, 30},
  };
  for (const Case& c : cases) {
    // A root for each case keeps the value of one from reaching the next.
    winhost::testing::TempHostRoot root;
    if (!c.stored.empty()) {
      ASSERT_TRUE(nic_fixture::PutValue(nic_fixture::kNicKey, u"TimeOut", c.type, c.stored));
    }
    // Zero is a result EnableNicGroup can't give, so an expected 30 has to be written by this call
    // and can't be left over.
    g_ashgrove.timeout_seconds = 0;
    EXPECT_EQ(EnableNicGroup(), 0u);
    EXPECT_EQ(g_ashgrove.timeout_seconds, c.seconds) << c.name;
    EXPECT_EQ(g_ashgrove_groups[kNicGroup].state, kMibGroupServed);
  }
}

// Requests through the engine, as the SNMP service makes them.
class NicQuery : public NicGroup {
 protected:
  struct Reply {
    AsnInteger32 status;
    std::string name;
    LONG number;
  };
  // Sends one varbind through AshgroveQuery, with the arcs given relative to the enterprise.
  Reply Ask(BYTE request, std::vector<UINT> arcs) {
    std::vector<UINT> name = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
    name.insert(name.end(), arcs.begin(), arcs.end());
    SnmpVarBind bind{};
    // The view borrows the vector's storage. The varbind needs its own copy, because the query may
    // free the name and put another in its place.
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
    SnmpUtilOidCpy(&bind.name, &view);
    if (request == SNMP_PDU_SET) {
      bind.value.asnType = ASN_INTEGER;
      bind.value.asnValue.number = 5;
    }
    SnmpVarBindList list{&bind, 1};
    // Neither value can come from a successful request, so a reply with status 0 proves that the
    // query wrote it.
    AsnInteger32 status = -1;
    AsnInteger32 index = -1;
    EXPECT_TRUE(AshgroveQuery(request, &list, &status, &index));
    // Read before SnmpUtilVarBindFree clears the varbind.
    Reply reply{status, "", bind.value.asnValue.number};
    // Skips the seven arcs up to and including the enterprise.
    for (UINT i = 7; i < bind.name.idLength; ++i)
      reply.name += (i > 7 ? "." : "") + std::to_string(bind.name.ids[i]);
    SnmpUtilVarBindFree(&bind);
    return reply;
  }
};

TEST_F(NicQuery, GetGetNextAndSet) {
  // The group starts out not enabled, so requests need this call first.
  ASSERT_EQ(InitMibGroups(), 0u);
  EXPECT_EQ(g_ashgrove_groups[0].oid.idLength, 0u) << "record 0 carries an empty OID";
  ASSERT_TRUE(nic_fixture::WriteRow(nic_fixture::SampleVlanMap(6)));
  ASSERT_TRUE(nic_fixture::WriteRow(nic_fixture::SampleVlanMap(3)));
  Reply reply = Ask(SNMP_PDU_GET, {18, 1, 2, 0});
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.number, 48);
  // The missing event is still a good answer: status 0 with the value -1.
  reply = Ask(SNMP_PDU_GET, {18, 2, 5, 1, 0});
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.number, -1);
  reply = Ask(SNMP_PDU_GETNEXT, {18, 2, 4, 1});
  EXPECT_EQ(reply.status, 0);
  // Column 1, index 3. Record 6 was stored first, so the rows are walked by index and not in the
  // order they were written. The start, 2.4.1, is an interior node without a value of its own.
  EXPECT_EQ(reply.name, "18.2.4.1.1.1.3");
  EXPECT_EQ(reply.number, 3);
  // Refused for a scalar and for a table cell alike, since sets_enabled stays 0.
  EXPECT_EQ(Ask(SNMP_PDU_SET, {18, 1, 1, 0}).status, SNMP_ERRORSTATUS_NOSUCHNAME);
  EXPECT_EQ(Ask(SNMP_PDU_SET, {18, 2, 4, 1, 1, 2, 3}).status, SNMP_ERRORSTATUS_NOSUCHNAME);
  // The status word 2 starts the group again before the request.
  g_ashgrove_groups[kNicGroup].state = kMibGroupNotEnabled;
  EXPECT_EQ(Ask(SNMP_PDU_GET, {18, 1, 2, 0}).status, SNMP_ERRORSTATUS_NOSUCHNAME);
  reply = Ask(SNMP_PDU_GETNEXT, {18, 1, 2, 0});
  EXPECT_EQ(reply.status, SNMP_ERRORSTATUS_NOSUCHNAME) << "a group not served takes no GETNEXT either";
  // The name is untouched: stepping on to the next group is done only for a served group.
  EXPECT_EQ(reply.name, "18.1.2.0");
  ASSERT_TRUE(nic_fixture::PutValue(u"", u"Status", REG_DWORD, {2, 0, 0, 0}));
  // The request that finds the status word is itself answered, because the restart runs before the
  // group's state is checked.
  EXPECT_EQ(Ask(SNMP_PDU_GET, {18, 1, 2, 0}).status, 0);
  EXPECT_EQ(g_ashgrove_groups[kNicGroup].state, kMibGroupServed);
  // Past the group: the name moves on to tornel.19.
  reply = Ask(SNMP_PDU_GETNEXT, {18, 2, 5, 3, 0});
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.name, "19");
}

}  // namespace
