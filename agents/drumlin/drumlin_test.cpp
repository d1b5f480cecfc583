// The storage agent's entry points in-process, over a recording engine: what the agent hands the
// engine, the regions, the group choice and roll-over, the settings and the refusals at Init.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/testing/recording_engine.h"
#include "agents/framework/extension_agent.h"
#include "agents/framework/testing/agent_library.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using agent_testing::Arcs;
using agent_testing::Tornel;

using agent_testing::ScopedEnv;

std::vector<std::pair<DWORD, std::string>> Reports() {
  return agent_testing::EventReports();
}

// The first value written creates the settings key, so a test that writes nothing runs without the
// key. ASSERT leaves only this helper, not the test that called it.
void WriteSetting(const WCHAR* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrumlinSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void WriteDwordSetting(const WCHAR* name, DWORD value) {
  WriteSetting(name, REG_DWORD, &value, sizeof(value));
}

class DrumlinAgent : public ::testing::Test {
 protected:
  void SetUp() override { UseEngine("recording"); }
  void TearDown() override { Unload(); }

  // The four pointers lead into the loaded library, so they are fetched again at each load.
  // Pointers kept from an earlier load must not be called.
  void UseEngine(const std::string& folder) {
    ASSERT_TRUE(library_.Load("drumlin.dll", std::string(TORNEL_TEST_ENGINES_DIR) + "/" + folder));
    init_ = library_.init;
    init_ex_ = library_.init_ex;
    query_ = library_.query;
    trap_ = library_.trap;
  }

  void Unload() { library_.Unload(); }

  // Init; the recording engine's record, emptied.
  EngineRecording& Start() {
    AsnObjectIdentifier region{};
    HANDLE event = nullptr;
    // Init itself gives the first served region, arc 3. The caller owns the returned OID and frees
    // it.
    EXPECT_TRUE(init_(1234, &event, &region));
    EXPECT_NE(event, nullptr);
    EXPECT_EQ(Arcs(region), Tornel({3}));
    SnmpUtilOidFree(&region);
    return LoadedRecording();
  }

  // One request over the names; the names and statuses after it.
  using Outcome = agent_testing::QueryOutcome;
  Outcome Query(BYTE request, const std::vector<std::vector<UINT>>& names) {
    return agent_testing::RunQuery(query_, request, names);
  }

  // Declared before the library so that it is built first and destroyed last: the agent's host
  // outlives the agent.
  winhost::testing::TempHostRoot root_;
  agent_testing::AgentLibrary library_;
  PFNSNMPEXTENSIONINIT init_ = nullptr;
  PFNSNMPEXTENSIONINITEX init_ex_ = nullptr;
  PFNSNMPEXTENSIONQUERY query_ = nullptr;
  PFNSNMPEXTENSIONTRAP trap_ = nullptr;
};

TEST_F(DrumlinAgent, InitHandsTheServedGroupsToTheEngineAndInitExYieldsTheRegions) {
  EngineRecording& recording = Start();
  recording.varbinds.clear();
  // InitGroup ran at Init, before the record was emptied here: it saw the five storage groups.
  std::vector<UINT> arcs;
  for (const RecordedInitGroup& call : recording.init_groups) {
    ASSERT_NE(call.group, nullptr);
    // The last arc of a group's OID is its number under the root, for example 14 for tornel.14.
    arcs.push_back(call.group->oid.ids[call.group->oid.idLength - 1]);
    EXPECT_EQ(call.one, 1u);
    EXPECT_EQ(call.group->state, kMibGroupServed);
    EXPECT_EQ(call.work_area3, call.group->work_area3);
    // The first work area is passed by address, the other two by value.
    EXPECT_EQ(call.work_area1, &call.group->work_area1);
    EXPECT_EQ(call.work_area2, call.group->work_area2);
  }
  EXPECT_EQ(arcs, (std::vector<UINT>{3, 5, 8, 14, 16}));
  recording.init_groups.clear();

  std::vector<std::vector<UINT>> regions;
  AsnObjectIdentifier region{};
  // Init has already handed out arc 3, so InitEx yields the remaining four, one per call, and then
  // FALSE. A further call must stay FALSE and not start over.
  while (init_ex_(&region)) {
    regions.push_back(Arcs(region));
    SnmpUtilOidFree(&region);
  }
  EXPECT_EQ(regions, (std::vector<std::vector<UINT>>{Tornel({5}), Tornel({8}), Tornel({14}), Tornel({16})}));
  EXPECT_FALSE(init_ex_(&region));

  // The trap side has nothing to give yet.
  AsnObjectIdentifier enterprise{};
  AsnInteger32 generic = 0;
  AsnInteger32 specific = 0;
  AsnTimeticks stamp = 0;
  SnmpVarBindList binds{};
  EXPECT_FALSE(trap_(&enterprise, &generic, &specific, &stamp, &binds));
}

TEST_F(DrumlinAgent, QueryPassesTheTwelveArgumentsInOrder) {
  WriteDwordSetting(u"SetsEnabled", 1);
  // The setting is divided by 1000 on its way to the engine: 45000 arrives as 45 seconds.
  WriteDwordSetting(u"TimeOut", 45000);
  EngineRecording& recording = Start();
  // The groups reach the engine in arc order, so the first one recorded is arc 3. Later
  // comparisons are by pointer: a query must pass the same group record that Init passed, not a
  // copy.
  MibGroupRecord* drive_array = recording.init_groups.at(0).group;
  recording.varbinds.clear();
  Outcome outcome = Query(SNMP_PDU_SET, {Tornel({3, 1, 1, 0})});
  EXPECT_EQ(outcome.status, 0);
  ASSERT_EQ(recording.varbinds.size(), 1u);
  const RecordedVarBind& call = recording.varbinds[0];
  EXPECT_EQ(call.name, Tornel({3, 1, 1, 0}));
  EXPECT_EQ(call.request_type, SNMP_PDU_SET);
  EXPECT_EQ(call.group, drive_array);
  EXPECT_EQ(call.group_oid, &drive_array->oid);
  EXPECT_EQ(call.one, 1u);
  EXPECT_EQ(call.work_area2, drive_array->work_area2);
  EXPECT_EQ(call.work_area1, &drive_array->work_area1);
  EXPECT_EQ(call.work_area3, drive_array->work_area3);
  EXPECT_EQ(call.sets_enabled, 1u);
  EXPECT_NE(call.current_descriptor, nullptr);
  EXPECT_NE(call.descriptors, nullptr);
  EXPECT_EQ(call.timeout_seconds, 45u);
}

// A GETNEXT that the engine answers with 2 (noSuchName) is no error to the caller: the name
// becomes the next arc under the root and the status is 0, so 3.99 turns into 4. A GET keeps its
// name and reports the status with index 1. Where no served group matches, the engine is not
// called, and GETNEXT raises an arc by one: 7.1.0 gives 8, 99.5 gives 99.6.
TEST_F(DrumlinAgent, GroupChoiceAndRollOver) {
  struct Case {
    const char* what;
    BYTE request;
    std::vector<UINT> name;
    std::vector<UINT> engine_statuses;
    long engine_group;  // arc of the group the engine saw, -1: not called
    AsnInteger32 status;
    AsnInteger32 index;
    std::vector<UINT> name_after;
  };
  // One arc short of the agent's root, so it sorts before everything the agent serves.
  const std::vector<UINT> enterprises = {1, 3, 6, 1, 4, 1};
  const std::vector<Case> cases = {
      {"GETNEXT past the group's objects rolls over",
       SNMP_PDU_GETNEXT,
       Tornel({3, 99}),
       {2},
       3,
       0,
       0,
       Tornel({4})},
      {"GETNEXT before the root goes to group 3", SNMP_PDU_GETNEXT, enterprises, {0}, 3, 0, 0, enterprises},
      {"the root itself goes to group 3", SNMP_PDU_GET, Tornel({}), {0}, 3, 0, 0, Tornel({})},
      {"an arc without a served group", SNMP_PDU_GET, Tornel({7, 1, 0}), {}, -1, 2, 1, Tornel({7, 1, 0})},
      {"GETNEXT on an unserved group rolls over",
       SNMP_PDU_GETNEXT,
       Tornel({7, 1, 0}),
       {},
       -1,
       0,
       0,
       Tornel({8})},
      {"the storage-system group rolls over",
       SNMP_PDU_GETNEXT,
       Tornel({8, 1, 3, 0}),
       {2},
       8,
       0,
       0,
       Tornel({9})},
      {"an arc beyond the group records", SNMP_PDU_GETNEXT, Tornel({99, 5}), {}, -1, 0, 0, Tornel({99, 6})},
      {"after the root's subtree", SNMP_PDU_GETNEXT, {1, 3, 6, 1, 4, 2}, {}, -1, 0, 0, {1, 3, 6, 1, 4, 3}},
      {"GET refused by the engine",
       SNMP_PDU_GET,
       Tornel({16, 1, 1, 0}),
       {5},
       16,
       5,
       1,
       Tornel({16, 1, 1, 0})},
  };
  EngineRecording& recording = Start();
  for (const Case& c : cases) {
    // One loaded agent serves all the cases, so the record is emptied to make the call count below
    // belong to this case.
    recording.varbinds.clear();
    recording.statuses = c.engine_statuses;
    Outcome outcome = Query(c.request, {c.name});
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.index, c.index) << c.what;
    EXPECT_EQ(outcome.names.at(0), c.name_after) << c.what;
    if (c.engine_group < 0) {
      EXPECT_TRUE(recording.varbinds.empty()) << c.what;
    } else {
      ASSERT_EQ(recording.varbinds.size(), 1u) << c.what;
      const AsnObjectIdentifier& oid = recording.varbinds[0].group->oid;
      EXPECT_EQ(oid.ids[oid.idLength - 1], static_cast<UINT>(c.engine_group)) << c.what;
    }
  }
}

TEST_F(DrumlinAgent, TheFirstFailingVarbindEndsTheRequest) {
  EngineRecording& recording = Start();
  recording.varbinds.clear();
  // One status per varbind: the second fails with 5 (genErr), so the third is never handed to the
  // engine and keeps its name. The error index counts from 1, hence 2.
  recording.statuses = {0, 5, 0};
  Outcome outcome = Query(SNMP_PDU_GET, {Tornel({3, 1, 1, 0}), Tornel({5, 1, 1, 0}), Tornel({8, 1, 1, 0})});
  EXPECT_EQ(outcome.status, 5);
  EXPECT_EQ(outcome.index, 2);
  EXPECT_EQ(recording.varbinds.size(), 2u);
  EXPECT_EQ(outcome.names[2], Tornel({8, 1, 1, 0}));
}

// Only bit 0 of SetsEnabled counts, and TimeOut is cut to whole seconds, so 999 becomes 0. Without
// a usable value they are 0 and 120. Only a missing SetsEnabled is reported; a missing TimeOut
// falls back silently.
TEST_F(DrumlinAgent, Settings) {
  struct Case {
    const char* what;
    std::function<void()> write;
    UINT sets_enabled;
    UINT timeout;
    bool reported;
  };
  // The same four bytes as a DWORD of 1, so only the registry type sets it apart. It is declared
  // before the cases because a lambda holds it by reference.
  const BYTE binary_one[4] = {1, 0, 0, 0};
  const std::vector<Case> cases = {
      {"no settings key", [] {}, 0, 120, true},
      {"SetsEnabled 2 keeps only bit 0", [] { WriteDwordSetting(u"SetsEnabled", 2); }, 0, 120, false},
      {"SetsEnabled 3, TimeOut 45000",
       [] {
         // Binary 11 has bit 0 set, so sets are enabled, whereas 2 in the case above leaves them
         // off.
         WriteDwordSetting(u"SetsEnabled", 3);
         WriteDwordSetting(u"TimeOut", 45000);
       },
       1, 45, false},
      {"TimeOut alone: SetsEnabled missing is reported", [] { WriteDwordSetting(u"TimeOut", 999); }, 0, 0,
       true},
      {"a binary SetsEnabled counts as missing",
       [&] { WriteSetting(u"SetsEnabled", REG_BINARY, binary_one, sizeof(binary_one)); }, 0, 120, true},
      {"a text TimeOut counts as missing",
       [] {
         WriteDwordSetting(u"SetsEnabled", 1);
         // Twelve bytes are five characters and the terminator, two bytes each.
         WriteSetting(u"TimeOut", REG_SZ, u"45000", 12);
       },
       1, 120, false},
  };
  for (const Case& c : cases) {
    // A new host root and a newly loaded agent for each case, so that no setting carries over from
    // the one before.
    winhost::testing::TempHostRoot fresh;
    UseEngine("recording");
    c.write();
    EngineRecording& recording = Start();
    recording.varbinds.clear();
    // The settings show only in the arguments of an engine call, so one request is needed to see
    // them.
    Query(SNMP_PDU_GET, {Tornel({3, 1, 1, 0})});
    ASSERT_EQ(recording.varbinds.size(), 1u) << c.what;
    EXPECT_EQ(recording.varbinds[0].sets_enabled, c.sets_enabled) << c.what;
    EXPECT_EQ(recording.varbinds[0].timeout_seconds, c.timeout) << c.what;
    const auto reports = Reports();
    EXPECT_EQ(reports.size(), c.reported ? 1u : 0u) << c.what;
    if (c.reported && !reports.empty()) {
      EXPECT_EQ(reports[0].first, kEventSettingsMissing) << c.what;
      EXPECT_EQ(reports[0].second, "00000000") << c.what;
    }
  }
}

TEST_F(DrumlinAgent, InitRefusesAnEngineWithoutItsFunctionTable) {
  // This engine loads but lacks the table the agent looks up, which gives error 127 (procedure not
  // found).
  UseEngine("without-table");
  AsnObjectIdentifier region{};
  HANDLE event = nullptr;
  EXPECT_FALSE(init_(0, &event, &region));
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, kEventEngineNotBound);
  // The report's data is the error code's four bytes in hex, lowest byte first, so 127 (0x7f)
  // reads 7f000000.
  EXPECT_EQ(reports[0].second, "7f000000");  // 127
}

TEST_F(DrumlinAgent, InitRefusesAnEnginePathTooLongForItsBuffer) {
  // The variable is expanded during Init, so changing it after the library is loaded still takes
  // effect. The folder alone has 263 characters, above the 255 of kDrumlinEnginePathRoom, and Init
  // fails with 122 (insufficient buffer).
  ScopedEnv long_folder("ProgramFiles", "C:\\" + std::string(260, 'x'));
  AsnObjectIdentifier region{};
  HANDLE event = nullptr;
  EXPECT_FALSE(init_(0, &event, &region));
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, kEventEngineNotBound);
  EXPECT_EQ(reports[0].second, "7a000000");  // 122
}

// The framework's own refusal of a library that is not there, through a description of its own.
std::vector<std::pair<DWORD, DWORD>> g_framework_reports;
// The callback has no context argument, so what it receives goes into a global.
void RecordReport(DWORD event_id, LPCWSTR, DWORD code) {
  g_framework_reports.emplace_back(event_id, code);
}

TEST(AgentFramework, InitRefusesAMissingEngine) {
  winhost::testing::TempHostRoot root;
  // A copy, so that the engine path and the report function can be replaced without touching the
  // agent's own description.
  AgentDescription agent = kDrumlinAgent;
  agent.engine_path = u"%ProgramFiles%\\OEM\\TLR\\Service\\no-such-engine.dll";
  agent.report_error = RecordReport;
  AgentState state;
  // The global outlives a single run of the test, so reports from a repeated run are dropped
  // first.
  g_framework_reports.clear();
  HANDLE event = nullptr;
  AsnObjectIdentifier region{};
  EXPECT_FALSE(AgentInit(agent, state, 0, &event, &region));
  ASSERT_EQ(g_framework_reports.size(), 1u);
  // 126 is the loader's module-not-found code, here as a plain number because the callback gets it
  // before any event-log formatting.
  EXPECT_EQ(g_framework_reports[0], std::make_pair(kEventEngineNotBound, DWORD{126}));
}

}  // namespace
