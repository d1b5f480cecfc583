// The MIB tree's hot paths: Get, a walk by GetNext, the merge of a snapshot into the live tree, and
// filling a table, over trees of 1,000, 10,000 and 100,000 objects (one table of 10 columns).
// BM_GetDuringMerge measures Get latency while merges run, with the reader/writer lock's held-back
// readers woken when the writer gets through (0) or sleeping in whole 100 ms steps (1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/rwlock.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_writers.h"

namespace {

constexpr UINT kColumns = 10;
const MIBOID kEntry{1, 3, 6, 1, 4, 1, 99, 2, 1};

// The node heap must hold a live tree and a snapshot of 100,000 objects each.
struct Store {
  Store() {
    MibTreeSetHeapMaximumForTesting(std::size_t{512} << 20);
    MibTreeStartup();
  }
  ~Store() { MibTreeShutdown(); }
};

void FillTable(MIBTREE& tree, std::size_t objects, int value, bool clear = true) {
  MIBTABLE table(&tree);
  table.Open(kEntry, 1, clear);
  UINT rows = static_cast<UINT>(objects / kColumns);
  for (UINT row = 1; row <= rows; ++row) {
    table.SetIndex(row);
    for (UINT column = 1; column <= kColumns; ++column)
      table.SetInteger(column, value);
  }
}

std::unique_ptr<MIBTREE> LiveTree(std::size_t objects) {
  auto live = std::make_unique<MIBTREE>(1);
  MIBTREE snapshot(0);
  FillTable(snapshot, objects, 0);
  live->Merge(&snapshot);
  return live;
}

MIBOID Cell(UINT column, UINT row) {
  MIBOID oid = kEntry;
  oid.Append(column);
  oid.Append(row);
  return oid;
}

// A Get as the sub-agent makes it: inclusive start at the OID, end at the OID followed by 0.
bool Get(MIBTREE& tree, const MIBOID& oid) {
  MIBOID end = oid;
  end.Append(0);
  bool found = false;
  tree.Walk(&oid, &end, 0, [&](const MIBOID&, const MIBVALUE& value) {
    found = value.type != MIB_TYPE_NONE;
    return false;
  });
  return found;
}

void BM_Get(benchmark::State& state) {
  Store store;
  std::size_t objects = static_cast<std::size_t>(state.range(0));
  auto live = LiveTree(objects);
  std::mt19937 random(1);
  std::vector<MIBOID> probes;
  for (int i = 0; i < 4096; ++i)
    probes.push_back(Cell(1 + random() % kColumns, 1 + static_cast<UINT>(random() % (objects / kColumns))));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Get(*live, probes[i++ & 4095]));
  }
}

void BM_GetNextWalk(benchmark::State& state) {
  Store store;
  auto live = LiveTree(static_cast<std::size_t>(state.range(0)));
  MIBOID at{1};
  for (auto _ : state) {
    MIBOID found;
    live->Walk(&at, nullptr, MIB_WALK_EXCLUSIVE, [&](const MIBOID& oid, const MIBVALUE&) {
      found = oid;
      return false;
    });
    at = found.count != 0 ? found : MIBOID{1};  // start over at the end of the tree
  }
  state.SetLabel("per GetNext step");
}

void MergeBench(benchmark::State& state, bool clear) {
  Store store;
  std::size_t objects = static_cast<std::size_t>(state.range(0));
  auto live = LiveTree(objects);
  double lock_ns = 0;
  int generation = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto snapshot = std::make_unique<MIBTREE>(0);
    FillTable(*snapshot, objects, ++generation, clear);
    state.ResumeTiming();
    live->Merge(snapshot.get());
    state.PauseTiming();
    lock_ns += static_cast<double>(MibTreeStatistics().last_merge_lock_ns);
    snapshot.reset();
    state.ResumeTiming();
  }
  state.counters["lock_held_us"] = benchmark::Counter(lock_ns / 1000, benchmark::Counter::kAvgIterations);
  state.counters["nodes"] = static_cast<double>(MibTreeStatistics().nodes);
  state.counters["heap_bytes"] = static_cast<double>(MibTreeStatistics().heap_committed);
}

// The collectors' pattern: the table opened with clear, so it moves over as one subtree.
void BM_Merge(benchmark::State& state) {
  MergeBench(state, true);
}
// The worst case: every value merged one by one into an existing live node.
void BM_MergeValues(benchmark::State& state) {
  MergeBench(state, false);
}

void BM_TableFill(benchmark::State& state) {
  Store store;
  std::size_t objects = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto snapshot = std::make_unique<MIBTREE>(0);
    FillTable(*snapshot, objects, 1);
    state.PauseTiming();
    snapshot.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * objects));
}

// How many table objects (10 columns, ascending rows) the default 4 MB node heap holds, and the heap's
// bytes per object. Live tree and snapshot share the heap, so a full refresh fits half of this.
void BM_HeapCapacity(benchmark::State& state) {
  for (auto _ : state) {
    MibTreeSetHeapMaximumForTesting(0);
    MibTreeStartup();
    {
      MIBTREE snapshot(0);
      MIBTABLE table(&snapshot);
      table.Open(kEntry, 1, true);
      std::size_t objects = 0;
      for (UINT row = 1;; ++row) {
        table.SetIndex(row);
        bool full = false;
        for (UINT column = 1; column <= kColumns && !full; ++column) {
          full = !table.SetInteger(column, 1);
          objects += full ? 0 : 1;
        }
        if (full) break;
      }
      MibTreeStats stats = MibTreeStatistics();
      state.counters["objects"] = static_cast<double>(objects);
      state.counters["nodes"] = static_cast<double>(stats.nodes);
      state.counters["bytes_per_object"] =
          static_cast<double>(stats.heap_committed) / static_cast<double>(objects);
    }
    MibTreeShutdown();
  }
}

// Get latency on one thread while two more threads issue Gets and merges of 100,000 objects run (each
// value merged on its own, so that the merge holds the exclusive lock for milliseconds).
void BM_GetDuringMerge(benchmark::State& state) {
  Store store;
  constexpr std::size_t kObjects = 100000;
  RWLockUseSleepingBackoff(state.range(0) != 0);
  auto live = LiveTree(kObjects);
  std::atomic<bool> done{false};
  std::atomic<int> merges{0};
  std::thread merger([&] {
    int generation = 0;
    while (!done.load()) {
      MIBTREE snapshot(0);
      FillTable(snapshot, kObjects, ++generation, false);  // values merged one by one: the longest hold
      live->Merge(&snapshot);
      merges.fetch_add(1);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 random(static_cast<unsigned>(r + 7));
      while (!done.load())
        Get(*live, Cell(1 + random() % kColumns, 1 + random() % (kObjects / kColumns)));
    });
  }
  std::vector<double> latencies;
  std::mt19937 random(3);
  for (auto _ : state) {
    MIBOID oid = Cell(1 + random() % kColumns, 1 + random() % (kObjects / kColumns));
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Get(*live, oid));
    latencies.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  done.store(true);
  merger.join();
  for (std::thread& t : readers)
    t.join();
  RWLockUseSleepingBackoff(false);
  std::sort(latencies.begin(), latencies.end());
  state.counters["get_p50_us"] = latencies[latencies.size() / 2];
  state.counters["get_p99_us"] = latencies[latencies.size() * 99 / 100];
  state.counters["get_p999_us"] = latencies[latencies.size() * 999 / 1000];
  state.counters["get_max_us"] = latencies.back();
  state.counters["gets_over_50ms"] =
      static_cast<double>(latencies.end() - std::upper_bound(latencies.begin(), latencies.end(), 50000.0));
  state.counters["merges"] = merges.load();
  state.SetLabel(state.range(0) != 0 ? "readers sleep 100 ms steps"
                                     : "readers woken when the writer is through");
}

}  // namespace

BENCHMARK(BM_Get)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_GetNextWalk)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Merge)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeValues)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFill)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapCapacity)->Iterations(1);
BENCHMARK(BM_GetDuringMerge)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
