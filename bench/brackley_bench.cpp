// The iSCSI agent in-process, over the engine pelham: a GETNEXT walk of the session table (21 columns)
// through the agent's query entry at 10, 100 and 1,000 sessions, per object, with "TimeOut" 120 s (one
// load per walk size); and the 100-session walk with "TimeOut" 0 s, what any setting below 1000 ms
// gives without a floor, against 120 s: pelham reloads a table older than TimeOut in whole seconds, so
// with 0 a fast walk reloads once per second it spans, and a walk whose requests come a second or more
// apart (a slow manager) reloads at every request, which the last case measures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agents/brackley/brackley.h"
#include "agents/brackley/testing/iscsi_records.h"
#include "agents/framework/testing/agent_library.h"
#include "bench/agent_walk.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

constexpr UINT kSessionColumns = 21;

winhost::testing::TempHostRoot& Root() {
  static auto* root = new winhost::testing::TempHostRoot();  // one host for the whole run
  return *root;
}

using agent_testing::Tornel;

// `rows` sessions of instance 0 with their names, and the agent started with "TimeOut" in seconds.
bool Start(UINT rows, DWORD timeout_seconds) {
  Root();
  iscsi_testing::KeyRows sessions{kIscsiSessionKeyIndex, u"Session", {}};
  for (UINT i = 0; i < rows; ++i) {
    sessions.rows.push_back(iscsi_testing::Session({0,
                                                    i,
                                                    iscsi_testing::kHostName,
                                                    iscsi_testing::kTargetName,
                                                    4660 + i,
                                                    std::string_view("\x40\x00\x01\x37\x00\x00", 6),
                                                    {2, 1, 1, 1, 65536, 262144, 1},
                                                    {1, 1, 0, 1500, 1498, 0, 7340032, 1, 12345678, 0, 1}}));
  }
  std::vector<BYTE> timeout(4);
  records::PutU32(timeout.data(), timeout_seconds * 1000);
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBrackleySettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  RegSetValueExW(key, u"TimeOut", 0, REG_DWORD, timeout.data(), 4);
  RegCloseKey(key);
  if (!iscsi_testing::WriteRows(sessions)) return false;
  FreeIscsiRows();
  g_brackley_descriptors[kIscsiSessionTable].load_time = 0;
  HANDLE event = nullptr;
  AsnObjectIdentifier region{};
  const bool started = BrackleyInit(0, &event, &region) != FALSE;
  SnmpUtilOidFree(&region);
  CloseHandle(event);
  return started;
}

void InvalidateSessions() {
  g_brackley_descriptors[kIscsiSessionTable].load_time = 0;
}

// One GETNEXT walk of the session table; `reload_each` makes every request find the table stale.
std::int64_t WalkSessions(bool reload_each) {
  return agent_bench::WalkSubtree(BrackleyQuery, Tornel({169, 2, 11, 1, 1}),
                                  reload_each ? InvalidateSessions : nullptr);
}

void Walk(benchmark::State& state, UINT rows, DWORD timeout_seconds, bool reload_each) {
  if (!Start(rows, timeout_seconds)) {
    state.SkipWithError("the agent did not start");
    return;
  }
  if (WalkSessions(false) != static_cast<std::int64_t>(rows) * kSessionColumns) {
    state.SkipWithError("the walk did not see every object");
    return;
  }
  std::int64_t objects = 0;
  for (auto _ : state)
    objects += WalkSessions(reload_each);
  state.SetItemsProcessed(objects);
  state.counters["per_object"] = benchmark::Counter(
      static_cast<double>(objects), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  FreeIscsiRows();
}

// TimeOut 120 s: the table loads once per size.
void BM_SessionWalk(benchmark::State& state) {
  Walk(state, static_cast<UINT>(state.range(0)), 120, false);
}
BENCHMARK(BM_SessionWalk)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// 100 sessions with TimeOut 0 and 120 s.
void BM_SessionWalkTimeOut(benchmark::State& state) {
  Walk(state, 100, static_cast<DWORD>(state.range(0)), false);
}
BENCHMARK(BM_SessionWalkTimeOut)->Arg(0)->Arg(120)->Unit(benchmark::kMicrosecond);

// 100 sessions, every request a reload: TimeOut 0 under a manager slower than a request a second.
void BM_SessionWalkReloadingEveryRequest(benchmark::State& state) {
  Walk(state, 100, 0, true);
}
BENCHMARK(BM_SessionWalkReloadingEveryRequest)->Unit(benchmark::kMillisecond);

}  // namespace
