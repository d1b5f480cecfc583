// The bridge service's mirror engine: one refresh against the processor simulator (the sample's MIB
// plus fixture tables of 24 x 80 and 9 x 500 cells: the thirteen group headers and the two tables
// mirrored), its exchanges, registry commits and time, per exchange against a bare bridge GetNext in
// the same run, and the gap it leaves between two trap polls; rows of a walked table from walk lists
// of 10^3 to 5 x 10^4 entries (the index built once: time per entry should stay flat); and a walk
// with its table mirror written into the registry through an in-process bridge that answers from a
// table of 80 x 24 or 9 x 500 cells (exchanges and registry writes counted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agentx/byte_layout.h"
#include "agentx/pdu.h"
#include "common/mib_store.h"
#include "common/regkey.h"
#include "ksb/mirror/agentx_requests.h"
#include "ksb/mirror/mirror_engine.h"
#include "ksb/mirror/walk_rows.h"
#include "ksb/service/mib_store_steps.h"
#include "ksb/transport/axtransport_ksb.h"
#include "mpc/kpzci.h"
#include "outside/xmc/process.h"
#include "platform/registry/store.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

constexpr DWORD kEntry[] = {1, TORNEL_ENTERPRISE, 900, 1, 1};
constexpr DWORD kColumns = 8;

// The simulator serving the sample's MIB with two fixture tables of INTEGER cells under tornel.900:
// tornel.900.1.1.<column>.<row> (24 x 80) and tornel.900.2.1.<column>.<row> (9 x 500); the bridge
// transport connected to it.
struct FixtureTable {
  DWORD table;
  DWORD columns;
  DWORD rows;
};
constexpr FixtureTable kFixtureTables[] = {{1, 24, 80}, {2, 9, 500}};

struct SimulatorWorld {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  std::unique_ptr<AXTRANSPORT_KSB> transport;

  SimulatorWorld() {
    if (!simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty()) std::abort();
    const std::string mib = root.path() + "/refresh_bench.snmpwalk";
    {
      std::ifstream sample(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk");
      std::ofstream out(mib);
      out << sample.rdbuf();
      const std::string tornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
      for (const FixtureTable& table : kFixtureTables)
        for (DWORD c = 1; c <= table.columns; ++c)
          for (DWORD r = 1; r <= table.rows; ++r)
            out << tornel << ".900." << table.table << ".1." << c << "." << r
                << " = INTEGER: " << c * 1000 + r << "\n";
    }
    if (simulator.Command("mib-load " + mib).rfind("ok", 0) != 0) std::abort();
    KpzCiInitialize(nullptr);
    transport = CreateBridgeTransport();
    if (transport->Connect() != 0) std::abort();
  }
  ~SimulatorWorld() {
    transport.reset();
    KpzCiTerminate();
    simulator.Stop();
  }
};

// Counts the exchanges of the refresh.
class CountingRequester : public AgentxRequester {
 public:
  explicit CountingRequester(AXTRANSPORT_SNMP* transport) : inner_(transport) {}
  std::size_t exchanges = 0;
  DWORD Request(BYTE* pdu, BYTE* reply) override {
    ++exchanges;
    return inner_.Request(pdu, reply);
  }

 private:
  TransportRequester inner_;
};

// One record field per column: 4-byte integers.
std::vector<RecordField> IntegerFields(DWORD columns) {
  std::vector<RecordField> fields;
  for (DWORD c = 1; c <= columns; ++c)
    fields.push_back({4 * (c - 1), 4, FieldKind::kInteger, {}, c});
  return fields;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One refresh as the poll loop runs it (the key tree, the thirteen headers) plus the two fixture
// tables mirrored, between two trap polls; counters per refresh: exchanges, registry commits (values
// set, values deleted and keys created: each is one commit), the same for the first refresh into an
// empty store, microseconds per exchange against a bare GetNext of the same run and their ratio, and
// the longest gap between the end of one trap poll and the start of the next (the poll loop's 500 ms
// pause comes on top of it).
void BM_RefreshAgainstSimulator(benchmark::State& state) {
  static SimulatorWorld world;
  static const DWORD entries[][5] = {{1, TORNEL_ENTERPRISE, 900, 1, 1}, {1, TORNEL_ENTERPRISE, 900, 2, 1}};
  static const auto fields_24 = IntegerFields(24);
  static const auto fields_9 = IntegerFields(9);
  const TableMirror mirrors[] = {
      {u"TornelStorage\\DriveArray\\Controller", "Ctl", entries[0], 1, 4 * 24, fields_24},
      {u"TornelStorage\\DriveArray\\Logical", "Log", entries[1], 1, 4 * 9, fields_9},
  };
  auto& store = winhost::registry::Store::Get();
  CountingRequester requester(world.transport.get());
  const auto refresh = [&] {
    CreateMibStoreKeys();
    SetMirrorContext(&requester, 60);
    bool complete = RunRefresh();
    SetMirrorContext(nullptr, 60);
    for (const TableMirror& mirror : mirrors)
      complete = RunTableMirror(requester, mirror) == 0 && complete;
    return complete;
  };

  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kMibStoreKey);
  const std::uint64_t cold_commits = store.LocalCommits();
  if (!refresh()) state.SkipWithError("the first refresh failed");
  const double first_commits = static_cast<double>(store.LocalCommits() - cold_commits);
  const std::size_t first_exchanges = requester.exchanges;

  NotifyBlockList blocks;
  world.transport->PollNotifications(blocks);
  requester.exchanges = 0;
  const std::uint64_t commits = store.LocalCommits();
  double longest_gap = 0;
  std::chrono::steady_clock::duration refreshing{};
  for (auto _ : state) {
    const auto polled = std::chrono::steady_clock::now();
    if (!refresh()) state.SkipWithError("a refresh failed");
    const auto next_poll = std::chrono::steady_clock::now();
    state.SetIterationTime(Seconds(next_poll - polled));
    refreshing += next_poll - polled;
    longest_gap = std::max(longest_gap, Seconds(next_poll - polled));
    blocks.clear();
    world.transport->PollNotifications(blocks);
  }
  const auto iterations = static_cast<double>(state.iterations());
  const double exchanges = static_cast<double>(requester.exchanges) / iterations;

  // The bare exchange: a GetNext from a fixture cell through the same transport, same run.
  const DWORD cell[] = {1, TORNEL_ENTERPRISE, 900, 2, 1, 1, 1};
  std::array<BYTE, kAxPduBufferSize> pdu{}, reply{};
  BuildAgentxGetNext(cell, std::size(cell), pdu.data());
  constexpr int kBare = 2000;
  const auto bare_start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBare; ++i)
    if (world.transport->Request(pdu.data(), reply.data()) != 0) state.SkipWithError("a bare GetNext failed");
  const double bare_us = Seconds(std::chrono::steady_clock::now() - bare_start) * 1e6 / kBare;
  const double per_exchange_us = Seconds(refreshing) * 1e6 / (exchanges * iterations);

  state.counters["exchanges"] = exchanges;
  state.counters["reg_commits"] = static_cast<double>(store.LocalCommits() - commits) / iterations;
  state.counters["first_exchanges"] = static_cast<double>(first_exchanges);
  state.counters["first_reg_commits"] = first_commits;
  state.counters["us_per_exchange"] = per_exchange_us;
  state.counters["bare_getnext_us"] = bare_us;
  state.counters["ratio"] = per_exchange_us / bare_us;
  state.counters["longest_poll_gap_ms"] = longest_gap * 1e3;
}
// The trap polls wait for the processor's Notify blocks: only the refresh is timed.
BENCHMARK(BM_RefreshAgainstSimulator)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

AgentxWalkList WalkList(std::size_t entries) {
  AgentxWalkList list;
  const DWORD rows = static_cast<DWORD>(entries / kColumns);
  for (DWORD c = 1; c <= kColumns; ++c)
    for (DWORD r = 1; r <= rows; ++r) {
      AgentxValue value;
      value.type = 2;
      value.integer = static_cast<LONG>(r);
      value.oid = {1, TORNEL_ENTERPRISE, 900, 1, 1, c, r};
      list.push_back(std::move(value));
    }
  return list;
}

void BM_RowsFromWalkList(benchmark::State& state) {
  const AgentxWalkList list = WalkList(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const WalkRows rows(kEntry, 5, list);
    LONG sum = 0;
    for (std::size_t row = 0; row < rows.Rows(); ++row)
      for (DWORD c = 1; c <= kColumns; ++c) {
        LONG value = 0;
        ColumnInteger(rows, c, row, value);
        sum += value;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RowsFromWalkList)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// Answers GetNext from a table of `columns` x `rows` INTEGER cells, in process.
class TableBridge : public AgentxRequester {
 public:
  TableBridge(DWORD columns, DWORD rows) {
    for (DWORD c = 1; c <= columns; ++c)
      for (DWORD r = 1; r <= rows; ++r)
        cells_[{1, TORNEL_ENTERPRISE, 900, 1, 1, c, r}] = r;
  }
  std::size_t exchanges = 0;
  DWORD Request(BYTE* pdu, BYTE* reply) override {
    ++exchanges;
    std::vector<DWORD> start;
    const BYTE* oid = pdu + kAxHeaderSize;
    for (BYTE i = 0; i < oid[0]; ++i)
      start.push_back(AxGetU32(oid + 4 + 4 * i));
    const auto next = cells_.upper_bound(start);
    const std::vector<DWORD> name = next == cells_.end() ? start : next->first;
    std::memset(reply, 0, kAxPduBufferSize);
    BYTE* at = reply + kAxHeaderSize + 8;
    AxPutU16(at, next == cells_.end() ? 130 : 2);
    at[4] = static_cast<BYTE>(name.size());
    at[5] = 4;
    for (std::size_t i = 0; i < name.size(); ++i)
      AxPutU32(at + 8 + 4 * i, name[i]);
    at += 8 + 4 * name.size();
    if (next != cells_.end()) {
      AxPutU32(at, next->second);
      at += 4;
    }
    reply[kAxHeaderVersion] = 1;
    reply[kAxHeaderType] = kAxPduResponse;
    AxPutU32(reply + kAxHeaderPayloadLength, static_cast<DWORD>(at - reply - kAxHeaderSize));
    return 0;
  }

 private:
  std::map<std::vector<DWORD>, DWORD> cells_;
};

void BM_TableMirror(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  const std::string machine = root.path() + "/machine";
  std::filesystem::create_directories(machine);
  std::ofstream(machine + "/machine.json") << "{}";
  setenv("WINHOST_MACHINE", machine.c_str(), 1);
  const DWORD columns = static_cast<DWORD>(state.range(0));
  const DWORD rows = static_cast<DWORD>(state.range(1));
  static const RecordField fields[] = {{0, 4, FieldKind::kInteger, {}, 1},
                                       {4, 4, FieldKind::kInteger, {}, 2}};
  const TableMirror mirror = {u"TornelStorage\\Ide\\Controller", "Row", kEntry, 1, 8, fields};
  TableBridge bridge(columns, rows);
  for (auto _ : state)
    benchmark::DoNotOptimize(RunTableMirror(bridge, mirror));
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(bridge.exchanges) / static_cast<double>(state.iterations()));
  state.counters["rows_written"] = rows;
}
BENCHMARK(BM_TableMirror)->Args({24, 80})->Args({9, 500})->Unit(benchmark::kMillisecond);

}  // namespace
