// The bridge service's mirror engine: rows of a walked table from walk lists of 10^3 to 5 x 10^4
// entries (the index built once: time per entry should stay flat), and a walk with its table mirror
// written into the registry through an in-process bridge that answers from a table of 80 x 24 or
// 9 x 500 cells (exchanges and registry writes counted).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "agentx/byte_layout.h"
#include "agentx/pdu.h"
#include "ksb/mirror/agentx_requests.h"
#include "ksb/mirror/mirror_engine.h"
#include "ksb/mirror/walk_rows.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

constexpr DWORD kEntry[] = {1, TORNEL_ENTERPRISE, 900, 1, 1};
constexpr DWORD kColumns = 8;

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
