// The health log: what a producer pays for one record (copy into the queue and signal), and records
// per second through the whole path (queue, writer thread, health-log client, processor simulator).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/service/parameters.h"

namespace {

struct World {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;

  World() {
    if (!simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty()) std::abort();
    g_Parameters.EnableBlackbox = 1;
    if (!BlackboxStart()) std::abort();
  }
  ~World() {
    BlackboxStop();
    simulator.Stop();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void WaitDrained() {
  while (BlackboxQueuedRecords() != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

int LogOne() {
  return BlackboxLogSoftware(18, 1, "Vendor Inc.", "Some Application", "1.2.3.4", "2026-12-16T22:00:00");
}

// Producer cost: batches of 128 records (below the 256 mark), drained between batches untimed.
void BM_ProducerQueueRecord(benchmark::State& state) {
  TheWorld();
  int in_batch = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LogOne());
    if (++in_batch == 128) {
      state.PauseTiming();
      WaitDrained();
      in_batch = 0;
      state.ResumeTiming();
    }
  }
  WaitDrained();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProducerQueueRecord);

// End to end: records written into the simulator's health log per second.
void BM_RecordsWrittenThroughTheProcessor(benchmark::State& state) {
  TheWorld();
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i)
      LogOne();
    WaitDrained();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_RecordsWrittenThroughTheProcessor)->UseRealTime();

}  // namespace
