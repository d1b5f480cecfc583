// The server agent's trap pipeline: its per-library points (the first poll at once, the form of its
// reports), and the unload ending a poll that is running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agents/bexley/bexley.h"
#include "agents/bexley/server_traps.h"
#include "agents/framework/extension_agent.h"
#include "agents/framework/trap_pipeline.h"
#include "platform/base/clock.h"
#include "platform/base/host.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/support/server_trap_rows.h"
#include "tests/support/trap_fixture.h"
#include "tornel_config.h"

namespace {

using namespace trap_fixture;

// Trap numbers of the stand-in table below: the first decodes, the second is refused.
constexpr DWORD kDecodedTrap = 9001;
constexpr DWORD kRefusedTrap = 9002;

UINT g_tornel[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
UINT g_sys_name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
const AsnObjectIdentifier kNames[] = {{9, g_sys_name}};
const KnownTrapTable kStandInTable[] = {
    {0, kDecodedTrap, {7, g_tornel}, 1, kNames},
    {0, kRefusedTrap, {7, g_tornel}, 1, kNames},
};

// Called at the start of every decode (the unload case slows the poll down with it).
std::function<void()> g_on_decode;
std::atomic<int> g_decode_calls{0};

LONG DecodeStandIn(const BYTE* record, LONG length) {
  ++g_decode_calls;
  if (g_on_decode) g_on_decode();
  if (length < static_cast<LONG>(kTrapRecordTrapNumber + 4)) return 1;
  DWORD number = 0;
  std::memcpy(&number, record + kTrapRecordTrapNumber, sizeof(number));
  if (number == kRefusedTrap) return 1;
  BYTE host[] = {'h', 'o', 's', 't'};
  AsnAny value{};
  value.asnType = ASN_OCTETSTRING;
  value.asnValue.string = AsnOctetString{host, 4, FALSE};
  const TrapValueList values{1, &value};
  return BuildTrapVarBinds(0, nullptr, &values);
}

// The server agent's pipeline with a stand-in table and decoder in place of its own, so that the
// decoder's outcome is the test's choice.
TrapPipelineDescription WithStandInTable() {
  TrapPipelineDescription p = kBexleyTrapPipeline;
  p.table = kStandInTable;
  p.table_count = 2;
  p.decode = DecodeStandIn;
  return p;
}

std::vector<BYTE> RecordOf(DWORD trap_number) {
  return Record(trap_number, {SysName("host"), TrapHost(1)});
}

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<nlohmann::json> EventsWithId(DWORD event_id) {
  std::vector<nlohmann::json> out;
  for (const auto& line : winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath()))
    if (line.value("event_id", 0ull) == event_id) out.push_back(line);
  return out;
}

bool KeyExists(const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void CreateKey(const char16_t* path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class ServerTrapPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    trap_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_decode_calls = 0;
  }
  void TearDown() override {
    StopTrapPipeline();
    g_on_decode = nullptr;
    CloseHandle(trap_event_);
    winhost::clock::UseRealClock();
  }

  // Serves the trap event as the SNMP service does until `passes` passes are done.
  int ServeUntilPasses(ULONG passes) {
    int traps = 0;
    WaitUntil([&] {
      if (WaitForSingleObject(trap_event_, 0) == WAIT_OBJECT_0) {
        SnmpVarBindList list{};
        while (SnmpTrapFromQueue(nullptr, nullptr, nullptr, nullptr, &list)) {
          SnmpUtilVarBindListFree(&list);
          ++traps;
        }
      }
      return TrapPassesDone() >= passes;
    });
    return traps;
  }

  winhost::testing::TempHostRoot root_;
  HANDLE trap_event_ = nullptr;
};

TEST_F(ServerTrapPipeline, FirstPollAtOnceThenEveryMinuteAndEveryRecordStays) {
  Store(RecordOf(3033));  // a storage trap
  Store(RecordOf(kDecodedTrap));
  // A first period of 45 s would apply to an agent with a first wait; this one has none.
  ASSERT_TRUE(InitTrapPipeline(kBexleyTrapPipeline, trap_event_, 0, 45));
  ASSERT_TRUE(WaitUntil([] { return TrapPassesDone() == 1; })) << "no poll without moving the clock";
  EXPECT_EQ(LastTrapPassCounts().others, 2u);
  EXPECT_EQ(LastTrapPassCounts().decoded + LastTrapPassCounts().refused, 0u);
  EXPECT_EQ(StoredRecords().size(), 2u) << "numbers the server agent does not know: every record stays";
  EXPECT_NE(WaitForSingleObject(trap_event_, 0), WAIT_OBJECT_0);

  winhost::clock::Advance(59999);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(TrapPassesDone(), 1u);
  winhost::clock::Advance(1);
  EXPECT_TRUE(WaitUntil([] { return TrapPassesDone() == 2; })) << "the next poll a minute later";
  EXPECT_EQ(StoredRecords().size(), 2u);
  EXPECT_EQ(g_decode_calls, 0);
}

TEST_F(ServerTrapPipeline, ForwardingFailureInTheAgentsReportFormAndNoPollFailureReport) {
  std::ofstream(winhost::HostPath("sennet/settings.json")) << R"({"enabled": 1, "result": 31})";
  Store(RecordOf(kDecodedTrap));
  Store(RecordOf(kRefusedTrap));
  Store(RecordOf(kDecodedTrap));
  const TrapPipelineDescription pipeline = WithStandInTable();
  ASSERT_TRUE(InitTrapPipeline(pipeline, trap_event_, 0, 120));
  EXPECT_EQ(ServeUntilPasses(1), 2);
  ASSERT_EQ(TrapPassesDone(), 1u);
  EXPECT_EQ(LastTrapPassCounts().decoded, 2u);
  EXPECT_EQ(LastTrapPassCounts().refused, 1u);
  ASSERT_EQ(StoredRecords().size(), 1u) << "the refused record stays";

  const auto failures = EventsWithId(kEventTrapForwardFailed);
  ASSERT_EQ(failures.size(), 1u) << "once for two failed forwards";
  EXPECT_EQ(failures[0]["source"], "Server Agents");
  EXPECT_EQ(failures[0]["category"], 0) << "the report form, not the debug form";
  EXPECT_EQ(failures[0]["data"], "1f000000");
  EXPECT_TRUE(failures[0]["strings"].empty());
  // The refused record would be a poll failure for the storage agent; the server agent reports none.
  winhost::clock::Advance(60000);
  ServeUntilPasses(2);
  EXPECT_EQ(LastTrapPassCounts().refused, 1u);
  EXPECT_TRUE(EventsWithId(kEventTrapPollFailed).empty());
}

// The unload ends the poll thread between two records: it neither waits for the pass to finish nor
// hands anything over, and the records stay for the next start.
TEST_F(ServerTrapPipeline, UnloadEndsARunningPollBetweenRecords) {
  constexpr int kRecords = 150;
  for (int i = 0; i < kRecords; ++i)
    Store(RecordOf(kDecodedTrap));
  CreateKey(u"System\\TornelServer\\One\\Two");
  std::atomic<bool> polling{false};
  g_on_decode = [&] {
    polling = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a whole pass takes 3 s
  };
  const TrapPipelineDescription pipeline = WithStandInTable();
  ASSERT_TRUE(InitTrapPipeline(pipeline, trap_event_, 0, 120));
  ASSERT_TRUE(WaitUntil([&] { return polling.load(); }));

  const auto start = std::chrono::steady_clock::now();
  DetachServerAgent();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  const int calls = g_decode_calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_decode_calls, calls) << "the poll thread has ended";
  EXPECT_LT(calls, kRecords / 2);
  EXPECT_EQ(TrapPassesDone(), 0u) << "the pass did not finish";
  EXPECT_NE(WaitForSingleObject(trap_event_, 0), WAIT_OBJECT_0) << "nothing handed over";
  EXPECT_EQ(StoredRecords().size(), static_cast<std::size_t>(kRecords));
  EXPECT_FALSE(KeyExists(u"System\\TornelServer"));

  // Started again, the pipeline offers every record once more.
  g_on_decode = nullptr;
  ASSERT_TRUE(InitTrapPipeline(pipeline, trap_event_, 0, 120));
  EXPECT_EQ(ServeUntilPasses(1), kRecords);
  EXPECT_TRUE(StoredRecords().empty());
}

}  // namespace

// The library itself: started by the service's Init (its poll thread polling at once) and unloaded
// at once, its thread ends with it and the scratch tree goes.
TEST(ServerTrapLibrary, InitThenUnloadEndsThePollThread) {
  winhost::testing::TempHostRoot root;
  for (int i = 0; i < 300; ++i)
    Store(RecordOf(3033));
  for (int round = 0; round < 2; ++round) {
    CreateKey(u"System\\TornelServer\\One");
    HMODULE agent = LoadLibraryA("bexley.dll");
    ASSERT_NE(agent, nullptr) << GetLastError();
    auto init = winhost::ProcAs<PFNSNMPEXTENSIONINIT>(GetProcAddress(agent, "SnmpExtensionInit"));
    ASSERT_NE(init, nullptr);
    EXPECT_NE(GetProcAddress(agent, "SnmpExtensionTrap"), nullptr);
    HANDLE trap_event = nullptr;
    AsnObjectIdentifier region{};
    ASSERT_TRUE(init(0, &trap_event, &region));
    SnmpUtilOidFree(&region);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FreeLibrary(agent));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(KeyExists(u"System\\TornelServer"));
    EXPECT_EQ(StoredRecords().size(), 300u);
    CloseHandle(trap_event);
  }
  EXPECT_TRUE(EventsWithId(kEventTrapPipelineNotStarted).empty());
}

// The pipeline's description is a global of its own: it takes the whole known-trap table and the
// server decoder however the library's globals were initialised.
TEST(ServerTrapLibrary, PipelineCarriesTheKnownTrapTableAndTheServerDecoder) {
  ASSERT_EQ(kBexleyTrapPipeline.table_count, 141u);
  ASSERT_NE(kBexleyTrapPipeline.table, nullptr);
  EXPECT_EQ(kBexleyTrapPipeline.table[0].trap_number, 1010u);
  EXPECT_EQ(kBexleyTrapPipeline.table[140].trap_number, 22036u);
  EXPECT_EQ(kBexleyTrapPipeline.decode, &DecodeServerTrap);
}

// One poll of the server agent's own pipeline over the 64 decodable fixtures, one refusal of each kind
// and other agents' records: 64 traps newest first, the refusals counted by reason, the rest kept.
TEST_F(ServerTrapPipeline, OnePollDecodesThe64AndCountsEachRefusalByReason) {
  std::vector<DWORD> stored;
  for (const LayoutRow& row : kServerTrapFamilies) {
    for (DWORD number : row.trap_numbers) {
      Store(LayoutRecord(number, row.varbinds));
      stored.push_back(number);
    }
  }
  Store(LayoutRecord(6032, "i:6.2.9.3.1.1.7.3", "server-host", 1, {Patch{90, {0}}}));  // header
  Store(LayoutRecord(22001, ""));                                                      // no layout
  Store(LayoutRecord(6033, "s:6.2.9.3.1.1.7.3 i:6.2.9.3.1.2.7.3"));                    // pattern
  Store(LayoutRecord(9026, "s:9.2.7.2.0", "server-host", 1,
                     {Word(AfterSysName(11) + 40 + 36, 0xFFFFFFFF)}));  // bounds
  Store(LayoutRecord(6026, "", std::string(1024, 'h')));                // name too long
  for (DWORD number : {1011u, 18011u, 3016u})
    Store(LayoutRecord(number, ""));

  const ServerTrapRefusalCounts before = ServerTrapRefusals();
  TrapPipelineDescription pipeline = kBexleyTrapPipeline;
  pipeline.forwarder_path = nullptr;
  ASSERT_TRUE(InitTrapPipeline(pipeline, trap_event_, 0, 120));
  std::vector<LONG> order;
  ASSERT_TRUE(WaitUntil([&] {
    if (WaitForSingleObject(trap_event_, 0) == WAIT_OBJECT_0) {
      AsnInteger32 specific = 0;
      SnmpVarBindList list{};
      while (SnmpTrapFromQueue(nullptr, nullptr, &specific, nullptr, &list)) {
        SnmpUtilVarBindListFree(&list);
        order.push_back(specific);
      }
    }
    return TrapPassesDone() >= 1;
  }));
  std::vector<LONG> newest_first(stored.rbegin(), stored.rend());
  EXPECT_EQ(order, newest_first);
  const TrapPassCounts counts = LastTrapPassCounts();
  EXPECT_EQ(counts.decoded, 64u);
  EXPECT_EQ(counts.refused, 5u);
  EXPECT_EQ(counts.others, 3u);
  const ServerTrapRefusalCounts after = ServerTrapRefusals();
  EXPECT_EQ(after.header - before.header, 1u);
  EXPECT_EQ(after.no_layout - before.no_layout, 1u);
  EXPECT_EQ(after.pattern - before.pattern, 1u);
  EXPECT_EQ(after.bounds - before.bounds, 1u);
  EXPECT_EQ(after.name_too_long - before.name_too_long, 1u);
  EXPECT_EQ(StoredRecords().size(), 8u);
  StopTrapPipeline();  // before `pipeline` goes
}
