// The scalars of the standard-equipment and system-information groups: values present, absent, short
// and long; kept after their first read or read on every GET or call; and the SETs of the five board
// items through a recording SET library and through the engine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/bexley/std_equipment.h"
#include "agents/bexley/std_sysinfo_records.h"
#include "agents/bexley/system_info.h"
#include "agents/bexley/testing/recording_set_library.h"
#include "agents/bexley/testing/scalar_answers.h"
#include "agents/bexley/testing/server_tables_fixture.h"
#include "common/records/pcie_disk.h"
#include "common/records/std_equipment.h"
#include "common/records/system_info.h"

namespace {

using namespace server_tables_testing;  // NOLINT(google-build-using-namespace)

using namespace scalar_testing;  // NOLINT(google-build-using-namespace): the answers' vocabulary
namespace slt = set_library_testing;

class StdSysInfoScalars : public ServerTables {
 protected:
  void SetUp() override {
    ServerTables::SetUp();
    ForgetStdEquipmentValues();
    ForgetSystemInfoValues();
  }
  void TearDown() override {
    ForgetStdEquipmentValues();
    ForgetSystemInfoValues();
    ServerTables::TearDown();
  }
  // Makes `data` the value `name` of the key `key_index` (REG_BINARY unless said otherwise).
  static void Put(DWORD key_index, const std::u16string& name, const std::vector<BYTE>& data,
                  DWORD type = REG_BINARY) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(key_index).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(StdSysInfoScalars, StandardEquipmentWithoutValuesAnswersDefaults) {
  const struct {
    MibScalarHandler handler;
    UINT item;
    ScalarAnswer answer;
  } cases[] = {
      {CpuStatusScalar, 154, N(0)}, {MemoryScalars, 112, N(0)},        {MemoryScalars, 113, N(0)},
      {MemoryScalars, 155, N(0)},   {IsaCmosScalar, 114, S("")},       {SysRomScalars, 131, S("")},
      {SysRomScalars, 134, S("")},  {SysRomScalars, 151, S("")},       {KeyboardScalar, 135, S("")},
      {VideoScalar, 136, S("")},    {PCIeDiskStatusScalar, 158, N(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.handler, c.item), c.answer) << c.item;
    // Only GET is answered, and only the handler's own items.
    EXPECT_EQ(Take(c.handler(SNMP_PDU_GETNEXT, c.item, nullptr)), std::nullopt) << c.item;
    EXPECT_EQ(Take(c.handler(SNMP_PDU_SET, c.item, nullptr)), std::nullopt) << c.item;
    EXPECT_EQ(Get(c.handler, 159), std::nullopt) << c.item;
  }
}

TEST_F(StdSysInfoScalars, StandardEquipmentValuesAreKeptAfterTheirFirstRead) {
  // cpuStatus: a value longer than its byte is not read (the default) and tried again.
  Put(139, u"cpuStatus", {255, 1});
  EXPECT_EQ(Get(CpuStatusScalar, 154), N(0));
  Put(139, u"cpuStatus", {255});
  EXPECT_EQ(Get(CpuStatusScalar, 154), N(255));
  Put(139, u"cpuStatus", {2});
  EXPECT_EQ(Get(CpuStatusScalar, 154), N(255)) << "kept after the first read";
  // A short "Memory": zeros after it; read once, whatever the request type.
  Put(6, u"Memory", {0, 0, 4, 0, 0x80, 0});
  EXPECT_EQ(Take(MemoryScalars(SNMP_PDU_SET, 112, nullptr)), std::nullopt);
  Put(6, u"Memory", std::vector<BYTE>(12, 1));
  EXPECT_EQ(Get(MemoryScalars, 112), N(0x40000));
  EXPECT_EQ(Get(MemoryScalars, 113), N(0x80));
  EXPECT_EQ(Get(MemoryScalars, 155), N(0));
  // 10 bytes of "IsaCmosRaw" answer 64: the 10 and 54 zeros; a rewrite is not seen.
  EXPECT_EQ(Get(IsaCmosScalar, 114), S(""));
  Put(7, u"IsaCmosRaw", Bytes("0123456789"));
  EXPECT_EQ(Get(IsaCmosScalar, 114), S("0123456789" + std::string(54, '\0')));
  Put(7, u"IsaCmosRaw", Bytes("abc"));
  EXPECT_EQ(Get(IsaCmosScalar, 114), S("0123456789" + std::string(54, '\0')));
  // "SysRom": a first text without NUL is its 256 bytes; the raw bytes are all 256; the last text reads
  // to the record's end.
  Record rom = Poked(
      sys_rom::kSize,
      {{sys_rom::kText1, Fill(256, 'b')}, {sys_rom::kBytes3, {0, 1, 2}}, {sys_rom::kText4, Fill(288, 'v')}});
  Put(16, u"SysRom", rom);
  EXPECT_EQ(Get(SysRomScalars, 131), S(std::string(256, 'b')));
  EXPECT_EQ(Get(SysRomScalars, 134), S(std::string("\0\1\2", 3) + std::string(253, '\0')));
  EXPECT_EQ(Get(SysRomScalars, 151), S(std::string(288, 'v')));
  Put(18, u"Keyboard", Bytes("US 105"));
  Put(19, u"Video", Fill(256, 'g'));
  EXPECT_EQ(Get(KeyboardScalar, 135), S("US 105"));
  EXPECT_EQ(Get(VideoScalar, 136), S(std::string(256, 'g')));
}

TEST_F(StdSysInfoScalars, ThePcieDiskStatusFollowsEveryChange) {
  EXPECT_EQ(Get(PCIeDiskStatusScalar, 158), N(1));
  // The writer's name, matched without regard to case.
  Put(142, pcie_disk::kStatusValueName, Le32(3), REG_DWORD);
  EXPECT_EQ(Get(PCIeDiskStatusScalar, 158), N(3));
  Put(142, pcie_disk::kStatusValueName, Le32(2), REG_DWORD);
  EXPECT_EQ(Get(PCIeDiskStatusScalar, 158), N(2));
}

TEST_F(StdSysInfoScalars, SecurityIsKeptAndServesEveryItem) {
  namespace r = security_record;
  EXPECT_EQ(Get(SecurityScalars, 206), S(""));
  for (UINT item : {213u, 214u, 215u, 216u, 259u, 273u, 274u})
    EXPECT_EQ(Get(SecurityScalars, item), N(1)) << item;
  for (UINT item : {208u, 209u, 210u, 211u, 212u, 217u, 999u})
    EXPECT_EQ(Get(SecurityScalars, item), N(0)) << item;
  // As the bridge service writes it: its texts and byte 99; the bytes it leaves zero answer 0.
  Record security(r::kSize, 0);
  records::PutText(&security[r::kText2_1], r::kText2_1Size, "TNL4Q8J2X3");
  records::PutText(&security[r::kText2_3], r::kText2_3Size, "TS-AT-10044");
  records::PutText(&security[r::kText2_5], r::kText2_5Size, "TS2200-G4");
  records::PutText(&security[r::kText2_6], r::kText2_6Size, "0K7R3N");
  security[r::kByte3_16] = 2;
  Put(1, u"Security", security);
  EXPECT_EQ(Get(SecurityScalars, 206), S("TNL4Q8J2X3"));
  EXPECT_EQ(Get(SecurityScalars, 237), S("TS-AT-10044"));
  EXPECT_EQ(Get(SecurityScalars, 254), S("TS2200-G4"));
  EXPECT_EQ(Get(SecurityScalars, 258), S("0K7R3N"));
  for (UINT item : {213u, 214u, 215u, 216u, 259u, 273u})
    EXPECT_EQ(Get(SecurityScalars, item), N(0)) << item;
  EXPECT_EQ(Get(SecurityScalars, 274), N(2));
  EXPECT_EQ(Get(SecurityScalars, 208), N(0));
  // Kept: a rewrite is not seen.
  Put(1, u"Security", Poked(r::kSize, {{0, Fill(23, 'z')}}));
  EXPECT_EQ(Get(SecurityScalars, 206), S("TNL4Q8J2X3"));
  // A first text without NUL reads 23 bytes.
  ForgetSystemInfoValues();
  EXPECT_EQ(Get(SecurityScalars, 206), S(std::string(23, 'z')));
}

TEST_F(StdSysInfoScalars, BoardDateHotPlugAndRackValues) {
  namespace b = system_board;
  const struct {
    UINT item;
    ScalarAnswer answer;
  } board_defaults[] = {
      {218, N(0)},
      {227, N(0)},
      {228, N(0)},
      {219, S("")},
      {220, N(1)},
      {221, N(1)},
      {223, S(std::string(7, '\0'))},
      {224, N(1)},
      {207, N(1)},
      {233, N(1)},
      {234, S("")},
      {247, N(1)},
      {248, N(0)},
      {255, S("")},
      {271, N(0)},
      {272, N(1)},
  };
  for (const auto& c : board_defaults)
    EXPECT_EQ(Get(SystemBoardScalars, c.item), c.answer) << c.item;
  EXPECT_EQ(Get(SystemBoardScalars, 206), std::nullopt);
  // Read on every GET.
  Put(2, u"SystemBoard",
      Poked(b::kSize, {{b::kText4_2, Bytes("TS-2200 Gen4")}, {b::kBytes271, Bytes("1234567")}}));
  EXPECT_EQ(Get(SystemBoardScalars, 219), S("TS-2200 Gen4"));
  EXPECT_EQ(Get(SystemBoardScalars, 223), S("1234567"));
  EXPECT_EQ(Get(SystemBoardScalars, 207), N(0));
  Put(2, u"SystemBoard", Poked(b::kSize, {{b::kText4_2, Bytes("Other")}, {b::kWord4_1, Le32(0xFFFFFFFFu)}}));
  EXPECT_EQ(Get(SystemBoardScalars, 219), S("Other"));
  EXPECT_EQ(Get(SystemBoardScalars, 218), N(-1));
  Put(2, u"SystemBoard", Record(b::kSize + 1, 1));  // too long: the defaults
  EXPECT_EQ(Get(SystemBoardScalars, 219), S(""));
  EXPECT_EQ(Get(SystemBoardScalars, 272), N(1));

  EXPECT_EQ(Get(CurRevDateScalars, 229), S(""));
  EXPECT_EQ(Get(CurRevDateScalars, 230), S(""));
  Put(50, u"CurRevDate", Poked(cur_rev_date::kSize, {{0, Fill(12, 'd')}, {12, Bytes("2024-08-14")}}));
  EXPECT_EQ(Get(CurRevDateScalars, 229), S(std::string(12, 'd')));
  EXPECT_EQ(Get(CurRevDateScalars, 230), S("2024-08-14"));

  EXPECT_EQ(Get(HotPlugScalars, 249), N(1));
  EXPECT_EQ(Get(HotPlugScalars, 250), N(1));
  EXPECT_EQ(Get(HotPlugScalars, 251), N(0));
  Put(97, u"HotPlug", {3, 4, 5, 0, 0, 0});
  EXPECT_EQ(Get(HotPlugScalars, 249), N(3));
  EXPECT_EQ(Get(HotPlugScalars, 250), N(4));
  EXPECT_EQ(Get(HotPlugScalars, 251), N(5));

  namespace re = rack_enclosure;
  EXPECT_EQ(Get(RackEnclosureScalars, 266), N(0));
  EXPECT_EQ(Get(RackEnclosureScalars, 267), N(1));
  EXPECT_EQ(Get(RackEnclosureScalars, 268), N(1));
  EXPECT_EQ(Get(RackEnclosureTextScalars, 264), S(""));
  EXPECT_EQ(Get(RackEnclosureTextScalars, 265), S(""));
  Put(12, u"RackEnclosure",
      Poked(
          re::kSize,
          {{re::kWord14_1, Le32(7)}, {re::kText15_1, Bytes("Lab Rack 4")}, {re::kText15_2, Fill(44, 'e')}}));
  EXPECT_EQ(Get(RackEnclosureScalars, 266), N(7));
  EXPECT_EQ(Get(RackEnclosureScalars, 267), N(0));
  EXPECT_EQ(Get(RackEnclosureTextScalars, 264), S("Lab Rack 4"));
  EXPECT_EQ(Get(RackEnclosureTextScalars, 265), S(std::string(44, 'e')));
}

// The board SETs through a SET library in fernlea's place that records its calls.
class BoardSets : public StdSysInfoScalars {
 protected:
  static bool Set(UINT item, const AsnAny& value) {
    return SystemBoardScalars(SNMP_PDU_SET, item, &value) != nullptr;  // the marker is not freed
  }

  slt::RecordingFernlea fernlea_;
};

TEST_F(BoardSets, TheFiveItemsGoToFernleaAsCommands) {
  std::string abcde = "ABCDE";
  std::string empty;
  EXPECT_TRUE(Set(234, slt::Octets(abcde)));
  EXPECT_TRUE(Set(234, slt::Octets(empty)));
  for (UINT item : {207u, 224u, 233u, 248u})
    EXPECT_TRUE(Set(item, slt::Integer(static_cast<LONG>(item) - 300)));
  ASSERT_EQ(slt::g_calls.size(), 6u);
  EXPECT_EQ(slt::g_calls[0].command, 234u);
  EXPECT_FALSE(slt::g_calls[0].instance.has_value());
  EXPECT_EQ(slt::g_calls[0].type, ASN_OCTETSTRING);
  EXPECT_EQ(slt::g_calls[0].bytes, "ABCDE");
  EXPECT_TRUE(slt::g_calls[0].nul_after);
  EXPECT_EQ(slt::g_calls[1].bytes, "");
  EXPECT_TRUE(slt::g_calls[1].nul_after);
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(slt::g_calls[i].type, ASN_INTEGER);
    EXPECT_EQ(slt::g_calls[i].number, static_cast<LONG>(slt::g_calls[i].command) - 300);
    EXPECT_FALSE(slt::g_calls[i].instance.has_value());
  }
}

TEST_F(BoardSets, RefusalsAndValuesOfAnotherType) {
  std::string text = "7";
  // The library refuses: no result.
  slt::g_result = 5;
  EXPECT_FALSE(Set(207, slt::Integer(1)));
  EXPECT_EQ(slt::g_calls.size(), 1u);
  slt::g_result = 0;
  // An item that is not writable, and values of the other type, never reach the library.
  EXPECT_FALSE(Set(247, slt::Integer(1)));
  EXPECT_FALSE(Set(234, slt::Integer(1)));
  EXPECT_FALSE(Set(207, slt::Octets(text)));
  EXPECT_EQ(SystemBoardScalars(SNMP_PDU_SET, 207, nullptr), nullptr);
  EXPECT_EQ(slt::g_calls.size(), 1u);
  // A library that does not load: no result, nothing called.
  slt::RecordingFernlea::Unloadable();
  EXPECT_FALSE(Set(207, slt::Integer(1)));
  EXPECT_EQ(g_bexley_set_libraries[0].loaded, 0);
}

// Through the engine: a value of another type than the node's is refused (badValue) before the handler.
TEST_F(BoardSets, TheEngineRefusesAValueOfAnotherType) {
  auto process = [](std::vector<UINT> arcs, const AsnAny& value) {
    std::vector<UINT> name(kTornelRoot, kTornelRoot + kTornelRootLength);
    name.push_back(2);
    name.insert(name.end(), arcs.begin(), arcs.end());
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
    SnmpUtilOidCpy(&bind.name, &view);
    SnmpUtilAsnAnyCpy(&bind.value, &value);
    MibGroupRecord& group = g_bexley_groups[2];
    MibTableDescriptor* current = nullptr;
    const UINT status = g_bexley.engine->ProcessVarBind(&bind, SNMP_PDU_SET, &group, &group.oid, 1,
                                                        group.work_area2, &group.work_area1, group.work_area3,
                                                        1, &current, g_bexley_descriptors, 120);
    SnmpUtilVarBindFree(&bind);
    return status;
  };
  std::string text = "ABCDE";
  EXPECT_EQ(process({2, 6, 2, 0}, slt::Integer(1)), UINT{SNMP_ERRORSTATUS_BADVALUE});
  EXPECT_EQ(process({2, 2, 2, 0}, slt::Octets(text)), UINT{SNMP_ERRORSTATUS_BADVALUE});
  EXPECT_TRUE(slt::g_calls.empty());
  EXPECT_EQ(process({2, 6, 2, 0}, slt::Octets(text)), 0u);
  EXPECT_EQ(process({2, 4, 12, 0}, slt::Integer(1)), UINT{SNMP_ERRORSTATUS_NOSUCHNAME})
      << "247 is not writable";
  slt::g_result = 1;
  EXPECT_EQ(process({2, 2, 2, 0}, slt::Integer(3)), UINT{SNMP_ERRORSTATUS_GENERR});
  ASSERT_EQ(slt::g_calls.size(), 2u);
  EXPECT_EQ(slt::g_calls[0].command, 234u);
  EXPECT_EQ(slt::g_calls[1].command, 207u);
}

}  // namespace
