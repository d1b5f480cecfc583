// The iSCSI agent: its scalars, requests through the engine pelham in-process (the group choice, the
// walk leaving the agent, the new start on the status word 2), and the library's entry points over
// the test engines (what Init hands the engine, the settings, the refusal without an engine).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agents/brackley/brackley.h"
#include "agents/brackley/testing/iscsi_records.h"
#include "agents/drumlin/testing/recording_engine.h"
#include "agents/framework/testing/agent_library.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/handles.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using Names = std::vector<std::vector<UINT>>;

using agent_testing::Arcs;
using agent_testing::Tornel;

bool WriteDword(DWORD key_index, const std::u16string& name, DWORD value) {
  std::vector<BYTE> data(4);
  records::PutU32(data.data(), value);
  return agent_testing::SetStoreValue(key_index, name, REG_DWORD, data);
}

// The scalar handler's value, -999 for none.
LONG Value(MibValueRecord* record) {
  if (record == nullptr) return -999;
  const LONG number = record->value.number;
  SnmpUtilMemFree(record);
  return number;
}

// The agent's core in this process over the engine pelham, started afresh for each test.
class IscsiAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    for (MibTableDescriptor& descriptor : g_brackley_descriptors)
      descriptor.load_time = 0;
    g_brackley_groups[kIscsiGroup].state = kMibGroupNotEnabled;
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    ASSERT_TRUE(BrackleyInit(0, &event, &region));
    EXPECT_EQ(Arcs(region), Tornel({169}));
    SnmpUtilOidFree(&region);
    CloseHandle(event);
  }
  void TearDown() override { FreeIscsiRows(); }

  agent_testing::QueryOutcome Query(BYTE request, const Names& names) {
    return agent_testing::RunQuery(BrackleyQuery, request, names);
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(IscsiAgent, ScalarsAnswerGetOnly) {
  // The revision is 1.3 whatever the store says.
  ASSERT_TRUE(WriteDword(kIscsiGroupKeyIndex, u"RevMajor", 7));
  ASSERT_TRUE(WriteDword(kIscsiGroupKeyIndex, u"RevMinor", 11));
  EXPECT_EQ(Value(GetIscsiRevision(SNMP_PDU_GET, kItemIscsiRevMajor)), 1);
  EXPECT_EQ(Value(GetIscsiRevision(SNMP_PDU_GET, kItemIscsiRevMinor)), 3);
  EXPECT_EQ(Value(GetIscsiRevision(SNMP_PDU_GETNEXT, kItemIscsiRevMajor)), -999);
  EXPECT_EQ(Value(GetIscsiRevision(SNMP_PDU_GET, kItemIscsiCondition)), -999);
  // No MibStats, then the condition and the interval from it; no other item.
  EXPECT_EQ(Value(GetIscsiStatsScalar(SNMP_PDU_GET, kItemIscsiCondition)), -999);
  ASSERT_TRUE(iscsi_testing::WriteMibStats(2, 300));
  EXPECT_EQ(Value(GetIscsiStatsScalar(SNMP_PDU_GET, kItemIscsiCondition)), 2);
  EXPECT_EQ(Value(GetIscsiStatsScalar(SNMP_PDU_GET, kItemIscsiPollInterval)), 300);
  EXPECT_EQ(Value(GetIscsiStatsScalar(SNMP_PDU_GET, kItemIscsiRevMajor)), -999);
  EXPECT_EQ(Value(GetIscsiStatsScalar(SNMP_PDU_SET, kItemIscsiCondition)), -999);
  // A MibStats of another size, and no group key at all: no value.
  for (std::size_t size : {5u, 7u}) {
    ASSERT_TRUE(agent_testing::SetStoreValue(kIscsiGroupKeyIndex, u"MibStats", REG_BINARY,
                                             std::vector<BYTE>(size, 1)));
    EXPECT_EQ(Value(GetIscsiStatsScalar(SNMP_PDU_GET, kItemIscsiCondition)), -999) << size;
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, agent_testing::TableKeyPath(kIscsiGroupKeyIndex).c_str());
  EXPECT_EQ(Value(GetIscsiStatsScalar(SNMP_PDU_GET, kItemIscsiCondition)), -999);
}

TEST_F(IscsiAgent, RequestsGoToTheGroupBeforeAndInsideTornel169) {
  ASSERT_TRUE(iscsi_testing::WriteSampleRows());
  ASSERT_TRUE(iscsi_testing::WriteMibStats(2));
  struct Case {
    const char* what;
    BYTE request;
    std::vector<UINT> name;
    AsnInteger32 status;
    std::vector<UINT> name_after;
    LONG number;  // checked when the status is 0
  };
  const Case cases[] = {
      {"a name before tornel.169 walks to its first object", SNMP_PDU_GETNEXT, Tornel({18, 2}), 0,
       Tornel({169, 1, 1, 0}), 1},
      {"so does the start of the tree", SNMP_PDU_GETNEXT, {1, 3}, 0, Tornel({169, 1, 1, 0}), 1},
      {"the revision's minor part", SNMP_PDU_GET, Tornel({169, 1, 2, 0}), 0, Tornel({169, 1, 2, 0}), 3},
      {"the condition", SNMP_PDU_GET, Tornel({169, 1, 3, 0}), 0, Tornel({169, 1, 3, 0}), 2},
      {"after the scalars, the first instance", SNMP_PDU_GETNEXT, Tornel({169, 1, 3, 0}), 0,
       Tornel({169, 2, 2, 1, 1, 1, 0}), 0},
      {"portal 3.7 of the second portal table", SNMP_PDU_GET, Tornel({169, 2, 5, 1, 1, 3, 3, 7}), 0,
       Tornel({169, 2, 5, 1, 1, 3, 3, 7}), 7},
      {"past the last connection: tornel.170", SNMP_PDU_GETNEXT, Tornel({169, 2, 12, 1, 1, 20, 0, 0, 0, 1}),
       0, Tornel({170}), 0},
      {"inside the region, past the last object", SNMP_PDU_GETNEXT, Tornel({169, 3}), 0, Tornel({170}), 0},
      {"a GET before tornel.169 finds nothing", SNMP_PDU_GET, Tornel({18, 1, 1, 0}), 2, Tornel({18, 1, 1, 0}),
       0},
      {"a GET after tornel.169", SNMP_PDU_GET, Tornel({170, 1, 0}), 2, Tornel({170, 1, 0}), 0},
      {"a GETNEXT after tornel.169 moves its last arc", SNMP_PDU_GETNEXT, Tornel({170, 5}), 0,
       Tornel({170, 6}), 0},
      {"a SET is refused", SNMP_PDU_SET, Tornel({169, 1, 1, 0}), 2, Tornel({169, 1, 1, 0}), 0},
  };
  for (const Case& c : cases) {
    const auto outcome = Query(c.request, {c.name});
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.index, c.status == 0 ? 0 : 1) << c.what;
    EXPECT_EQ(outcome.names.at(0), c.name_after) << c.what;
    if (c.status == 0 && c.name_after.size() > 8) {
      EXPECT_EQ(outcome.numbers.at(0), c.number) << c.what;
    }
  }
  // The first failing varbind ends the request with its index.
  const auto outcome =
      Query(SNMP_PDU_GET, {Tornel({169, 1, 1, 0}), Tornel({170, 1}), Tornel({169, 1, 2, 0})});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.index, 2);
}

TEST_F(IscsiAgent, StatusTwoStartsTheGroupAgainAndLeavesNoKeyOpen) {
  ASSERT_TRUE(iscsi_testing::WriteMibStats(2));  // the group key, which the start opens, is there
  const Names revision = {Tornel({169, 1, 2, 0})};
  g_brackley_groups[kIscsiGroup].state = kMibGroupNotEnabled;
  EXPECT_EQ(Query(SNMP_PDU_GET, revision).status, 2);
  // Status 1: nothing happens.
  ASSERT_TRUE(WriteDword(kMibStoreRootKeyIndex, u"Status", 1));
  EXPECT_EQ(Query(SNMP_PDU_GET, revision).status, 2);
  // Status 2: the group is enabled and handed to InitGroup again with record 1, before the request,
  // on every request while it stays 2; each start closes the group key it opened.
  ASSERT_TRUE(WriteDword(kMibStoreRootKeyIndex, u"Status", 2));
  for (int request = 0; request < 3; ++request) {
    for (UINT g : {1u, 2u})
      g_brackley_groups[g].work_area1 = 0;
    const std::size_t open_keys = winhost::registry::OpenKeyHandleCount();
    const auto outcome = Query(SNMP_PDU_GET, revision);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.numbers.at(0), 3);
    EXPECT_EQ(g_brackley_groups[kIscsiGroup].state, kMibGroupServed);
    EXPECT_EQ(g_brackley_groups[1].work_area1, 1u);  // pelham marks the groups it initialised
    EXPECT_EQ(g_brackley_groups[kIscsiGroup].work_area1, 1u);
    EXPECT_EQ(winhost::registry::OpenKeyHandleCount(), open_keys);
  }
  EXPECT_EQ(g_brackley_groups[0].work_area1, 0u);  // record 0 is never handed over
}

// The shipped library over the test engines.
class BrackleyLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Load("recording")); }

  void Load(const std::string& engines) {
    ASSERT_TRUE(library_.Load("brackley.dll", std::string(TORNEL_TEST_ENGINES_DIR) + "/" + engines));
  }
  // Init; the recording engine's record.
  EngineRecording& Start() {
    AsnObjectIdentifier region{};
    HANDLE event = nullptr;
    EXPECT_TRUE(library_.init(1234, &event, &region));
    EXPECT_NE(event, nullptr);
    EXPECT_EQ(Arcs(region), Tornel({169}));
    SnmpUtilOidFree(&region);
    return LoadedRecording();
  }

  winhost::testing::TempHostRoot root_;
  agent_testing::AgentLibrary library_;
};

TEST_F(BrackleyLibrary, InitStartsRecordsOneAndTwoAndRegistersOneRegion) {
  EngineRecording& recording = Start();
  ASSERT_GE(recording.init_groups.size(), 2u);
  const auto calls =
      std::vector<RecordedInitGroup>(recording.init_groups.end() - 2, recording.init_groups.end());
  EXPECT_EQ(calls[0].group->node_count, 1u);  // the placeholder
  EXPECT_EQ(calls[1].group->node_count, kIscsiNodeCount);
  for (const RecordedInitGroup& call : calls) {
    EXPECT_EQ(Arcs(call.group->oid), Tornel({169}));
    EXPECT_EQ(call.group->state, kMibGroupServed);
    EXPECT_EQ(call.one, 1u);
  }
  AsnObjectIdentifier region{};
  EXPECT_FALSE(library_.init_ex(&region));
  AsnObjectIdentifier enterprise{};
  AsnInteger32 generic = 0;
  AsnInteger32 specific = 0;
  AsnTimeticks stamp = 0;
  SnmpVarBindList binds{};
  EXPECT_FALSE(library_.trap(&enterprise, &generic, &specific, &stamp, &binds));
}

TEST_F(BrackleyLibrary, TimeOutInSecondsWithoutFloorAndSetsNeverEnabled) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, DWORD>> settings;
    UINT timeout;
  };
  const Case cases[] = {
      {"no settings key", {}, 120},
      {"500 ms is 0 s", {{u"TimeOut", 500}}, 0},
      {"45000 ms", {{u"TimeOut", 45000}, {u"SetsEnabled", 1}}, 45},
  };
  for (const Case& c : cases) {
    winhost::testing::TempHostRoot fresh;
    ASSERT_NO_FATAL_FAILURE(Load("recording"));
    for (const auto& [name, value] : c.settings) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBrackleySettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
      RegCloseKey(key);
    }
    EngineRecording& recording = Start();
    recording.varbinds.clear();
    recording.statuses.clear();
    agent_testing::RunQuery(library_.query, SNMP_PDU_GET, {Tornel({169, 1, 1, 0})});
    ASSERT_EQ(recording.varbinds.size(), 1u) << c.what;
    EXPECT_EQ(recording.varbinds[0].timeout_seconds, c.timeout) << c.what;
    EXPECT_EQ(recording.varbinds[0].sets_enabled, 0u) << c.what;
    EXPECT_EQ(Arcs(recording.varbinds[0].group->oid), Tornel({169})) << c.what;
    EXPECT_EQ(recording.varbinds[0].group->node_count, kIscsiNodeCount) << c.what;
    EXPECT_TRUE(agent_testing::EventReports().empty()) << c.what;  // no settings key is no report
  }
}

// The engine's path is expanded into 260 characters; a longer one, or an engine without its function
// table, is refused and reported.
TEST_F(BrackleyLibrary, InitRefusesAnEngineItCannotBind) {
  struct Case {
    const char* engines;        // the test engines' folder found first
    std::string program_files;  // %ProgramFiles%, empty for the host's own
    const char* data;           // the system error reported, little-endian hexadecimal
  };
  const Case cases[] = {
      {"recording", "C:\\" + std::string(260, 'x'), "7a000000"},  // 122: the path does not fit
      {"without-table", "", "7f000000"},                          // 127: the function table is not there
  };
  for (const Case& c : cases) {
    winhost::testing::TempHostRoot fresh;
    ASSERT_NO_FATAL_FAILURE(Load(c.engines));
    std::optional<agent_testing::ScopedEnv> program_files;
    if (!c.program_files.empty()) program_files.emplace("ProgramFiles", c.program_files);
    AsnObjectIdentifier region{};
    HANDLE event = nullptr;
    EXPECT_FALSE(library_.init(0, &event, &region)) << c.engines;
    const auto lines = winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath());
    ASSERT_EQ(lines.size(), 1u) << c.engines;
    EXPECT_EQ(lines[0]["source"], "Storage Agents") << c.engines;
    EXPECT_EQ(lines[0]["event_id"], kEventEngineNotBound) << c.engines;
    EXPECT_EQ(lines[0]["data"], c.data) << c.engines;
  }
}

}  // namespace
