// The bridge service's refresh against the processor simulator: the sample's MIB through every
// mirror operation of the refresh (the thirteen group headers, the standard-equipment, system,
// drive-array, health, storage-box, remote-management-board and host mirrors: 56 operations), its
// exchanges, registry commits and time, per exchange against a bare bridge GetNext in the same run,
// and the gap it leaves between two trap polls; the same refresh with the cache table scaled to 10^3
// and 10^4 rows (6 x 10^4 + 1 exchanges for its walk), with the registry time per cache row, and with
// the system event log scaled to 10^4 rows (9 x 10^4 + 1 exchanges for its walk); rows of a walked
// table from walk lists of 10^3 to 5 x 10^4 entries (the index built once: time per entry should stay
// flat); and a walk with its table mirror written into the registry through an in-process bridge that
// answers from a table of 80 x 24 or 9 x 500 cells (exchanges and registry writes counted).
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
#include <sstream>
#include <string>
#include <vector>

#include "agentx/byte_layout.h"
#include "agentx/pdu.h"
#include "common/mib_store.h"
#include "common/regkey.h"
#include "ksb/mirror/agentx_requests.h"
#include "ksb/mirror/health_table_mirrors.h"
#include "ksb/mirror/mirror_engine.h"
#include "ksb/mirror/std_equipment_mirrors.h"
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

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string SampleMib() {
  std::ifstream sample(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk");
  std::ostringstream text;
  text << sample.rdbuf();
  return text.str();
}

// The sample's MIB with the objects under `table` (an OID prefix as the file writes it) replaced by
// `lines`.
std::string ReplacedTableMib(const std::string& table, const std::string& lines) {
  std::istringstream in(SampleMib());
  std::ostringstream out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(table, 0) != 0) out << line << "\n";
  out << lines;
  return out.str();
}

// The cache table as `rows` rows of six columns (index: processor, cache level).
std::string ScaledCacheMib(DWORD rows) {
  const std::string cache = ".1.3.6.1.4.1.32473.1.2.2.3.1.";
  std::ostringstream out;
  for (DWORD column = 1; column <= 6; ++column)
    for (DWORD row = 0; row < rows; ++row) {
      const DWORD processor = row / 100;
      const DWORD level = row % 100 + 1;
      const DWORD value = column == 1 ? processor : column == 2 ? level : column == 3 ? 2560 * level : 2;
      out << cache << column << "." << processor << "." << level << " = INTEGER: " << value << "\n";
    }
  return ReplacedTableMib(cache, out.str());
}

// The system event log as `rows` entries of nine columns: five numbers, two 6-octet dates, a text and
// 16 octets of data.
std::string ScaledEventLogMib(DWORD rows) {
  const std::string log = ".1.3.6.1.4.1.32473.6.2.11.3.1.";
  std::ostringstream out;
  for (DWORD column = 1; column <= 9; ++column)
    for (DWORD row = 1; row <= rows; ++row) {
      out << log << column << "." << row << " = ";
      if (column <= 5) {
        out << "INTEGER: " << (column == 1 ? row : row % 7 + column) << "\n";
      } else if (column <= 7) {
        out << "Hex-STRING: 07 E8 0A 06 " << std::hex << std::uppercase << (row / 60 % 24 + 16) << " "
            << (row % 60 + 16) << std::dec << "\n";
      } else if (column == 8) {
        out << "STRING: \"Event " << row << " of the scaled log\"\n";
      } else {
        out << "Hex-STRING: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n";
      }
    }
  return ReplacedTableMib(log, out.str());
}

// The simulator for one host root and the bridge transport connected to it.
struct SimulatorWorld {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  std::unique_ptr<AXTRANSPORT_KSB> transport;

  SimulatorWorld() {
    if (!simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty()) std::abort();
    KpzCiInitialize(nullptr);
    transport = CreateBridgeTransport();
    if (transport->Connect() != 0) std::abort();
  }
  ~SimulatorWorld() {
    transport.reset();
    KpzCiTerminate();
    simulator.Stop();
  }
  // Serves `text` from now on.
  void Serve(const std::string& text) {
    const std::string path = root.path() + "/refresh_bench.snmpwalk";
    std::ofstream(path) << text;
    if (simulator.Command("mib-load " + path).rfind("ok", 0) != 0) std::abort();
  }
  // Microseconds of one bare GetNext through the same transport, over `count` of them.
  double BareGetNextMicroseconds(int count) {
    const DWORD cell[] = {1, TORNEL_ENTERPRISE, 1, 2, 2, 1, 1, 1, 0};
    std::array<BYTE, kAxPduBufferSize> pdu{}, reply{};
    BuildAgentxGetNext(cell, std::size(cell), pdu.data());
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
      if (transport->Request(pdu.data(), reply.data()) != 0) return 0;
    return Seconds(Clock::now() - start) * 1e6 / count;
  }
};

SimulatorWorld& World() {
  static SimulatorWorld world;
  return world;
}

// Counts the exchanges of the refresh and the time they take.
class CountingRequester : public AgentxRequester {
 public:
  explicit CountingRequester(AXTRANSPORT_SNMP* transport) : inner_(transport) {}
  std::size_t exchanges = 0;
  Clock::duration exchanging{};
  DWORD Request(BYTE* pdu, BYTE* reply) override {
    ++exchanges;
    const auto start = Clock::now();
    const DWORD status = inner_.Request(pdu, reply);
    exchanging += Clock::now() - start;
    return status;
  }

 private:
  TransportRequester inner_;
};

// The mirror operations of one refresh. True when every operation ran.
bool RunMirrors(CountingRequester& requester) {
  SetMirrorContext(&requester, 60);
  const bool complete = RunRefresh();
  SetMirrorContext(nullptr, 60);
  return complete;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The refresh of `mib` as the poll loop runs it between two trap polls: the key tree, then every
// mirror operation. Counters per refresh: exchanges, registry commits (values set, values deleted and
// keys created: each is one commit), the same for the first refresh into an empty store, the time of
// the key tree and of the mirrors, the mirrors' time outside their exchanges (the registry), and time
// per exchange against a bare GetNext of the same run: a burst of bare GetNexts right before each
// refresh, so that both see the same machine; the ratios are the medians of the refreshes', for the
// whole refresh and for the mirrors alone. The longest gap between the end of one trap poll and the
// start of the next (the poll loop's 500 ms pause comes on top of it).
void RefreshBenchmark(benchmark::State& state, const std::string& mib) {
  SimulatorWorld& world = World();
  world.Serve(mib);
  auto& store = winhost::registry::Store::Get();
  CountingRequester requester(world.transport.get());

  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kMibStoreKey);
  const std::uint64_t cold_commits = store.LocalCommits();
  CreateMibStoreKeys();
  if (!RunMirrors(requester)) state.SkipWithError("the first refresh failed");
  const double first_commits = static_cast<double>(store.LocalCommits() - cold_commits);
  const std::size_t first_exchanges = requester.exchanges;

  NotifyBlockList blocks;
  world.transport->PollNotifications(blocks);
  std::uint64_t commits = 0;
  std::size_t exchanges = 0;
  double longest_gap = 0, key_tree = 0, mirrors = 0, registry = 0;
  std::vector<double> ratios, mirror_ratios, bare;
  for (auto _ : state) {
    state.PauseTiming();
    bare.push_back(world.BareGetNextMicroseconds(300));
    state.ResumeTiming();
    requester.exchanges = 0;
    requester.exchanging = {};
    const std::uint64_t commits_before = store.LocalCommits();
    const auto polled = Clock::now();
    CreateMibStoreKeys();
    const auto keys_done = Clock::now();
    if (!RunMirrors(requester)) state.SkipWithError("a refresh failed");
    const auto next_poll = Clock::now();
    state.SetIterationTime(Seconds(next_poll - polled));
    commits += store.LocalCommits() - commits_before;
    exchanges += requester.exchanges;
    key_tree += Seconds(keys_done - polled);
    mirrors += Seconds(next_poll - keys_done);
    registry += Seconds(next_poll - keys_done - requester.exchanging);
    longest_gap = std::max(longest_gap, Seconds(next_poll - polled));
    const double per_exchange_us =
        Seconds(next_poll - polled) * 1e6 / static_cast<double>(requester.exchanges);
    ratios.push_back(per_exchange_us / bare.back());
    mirror_ratios.push_back(Seconds(next_poll - keys_done) * 1e6 / static_cast<double>(requester.exchanges) /
                            bare.back());
    blocks.clear();
    world.transport->PollNotifications(blocks);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["exchanges"] = static_cast<double>(exchanges) / iterations;
  state.counters["reg_commits"] = static_cast<double>(commits) / iterations;
  state.counters["first_exchanges"] = static_cast<double>(first_exchanges);
  state.counters["first_reg_commits"] = first_commits;
  state.counters["key_tree_ms"] = key_tree * 1e3 / iterations;
  state.counters["mirrors_ms"] = mirrors * 1e3 / iterations;
  state.counters["mirrors_registry_ms"] = registry * 1e3 / iterations;
  state.counters["bare_getnext_us"] = Median(bare);
  state.counters["ratio"] = Median(ratios);
  state.counters["ratio_mirrors"] = Median(mirror_ratios);
  state.counters["longest_poll_gap_ms"] = longest_gap * 1e3;
  state.counters["operations"] = static_cast<double>(RefreshMirrors().count);
}

void BM_SampleRefresh(benchmark::State& state) {
  RefreshBenchmark(state, SampleMib());
}
// The trap polls wait for the processor's Notify blocks: only the refresh is timed.
BENCHMARK(BM_SampleRefresh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// The cache table scaled to state.range(0) rows; besides the refresh's counters, the cache mirror
// alone: its exchanges, and the time it spends outside its exchanges (building and writing its
// rows) per row.
void BM_ScaledCacheRefresh(benchmark::State& state) {
  const auto rows = static_cast<DWORD>(state.range(0));
  RefreshBenchmark(state, ScaledCacheMib(rows));
  CountingRequester requester(World().transport.get());
  const auto start = Clock::now();
  if (MirrorCacheTable(requester) != 0) state.SkipWithError("the cache mirror failed");
  const auto took = Clock::now() - start;
  state.counters["cache_exchanges"] = static_cast<double>(requester.exchanges);
  state.counters["cache_registry_us_per_row"] = Seconds(took - requester.exchanging) * 1e6 / rows;
}
BENCHMARK(BM_ScaledCacheRefresh)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The system event log scaled to state.range(0) entries; besides the refresh's counters, the event
// log mirror alone: its exchanges, and the time it spends outside its exchanges per row.
void BM_ScaledEventLogRefresh(benchmark::State& state) {
  const auto rows = static_cast<DWORD>(state.range(0));
  RefreshBenchmark(state, ScaledEventLogMib(rows));
  CountingRequester requester(World().transport.get());
  const auto start = Clock::now();
  if (MirrorEventLogTable(requester) != 0) state.SkipWithError("the event log mirror failed");
  const auto took = Clock::now() - start;
  state.counters["event_log_exchanges"] = static_cast<double>(requester.exchanges);
  state.counters["event_log_registry_us_per_row"] = Seconds(took - requester.exchanging) * 1e6 / rows;
}
BENCHMARK(BM_ScaledEventLogRefresh)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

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
