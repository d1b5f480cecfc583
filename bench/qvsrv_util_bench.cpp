// libqvsrv's utilities: the cost of a disabled debug-log test against an empty call, debug-log lines
// per second into the file on 1 and 8 threads, and lookup3 (HashMemory32) against zlib's crc32 over one
// 64 MiB buffer.
#include <zlib.h>

#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "libqvsrv/console/debug_log.h"
#include "libqvsrv/util/hash.h"
#include "platform/testing/host_root.h"

namespace {

// A host of its own for the log file.
winhost::testing::TempHostRoot& Host() {
  static winhost::testing::TempHostRoot host;
  return host;
}

[[gnu::noinline]] int EmptyCall(int level_word) {
  benchmark::DoNotOptimize(level_word);
  return 0;
}

void BM_EmptyCall(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(EmptyCall(6));
}
BENCHMARK(BM_EmptyCall);

// Logging off: the library never initialised, the environment read once.
void BM_DebugPrintEnabledOff(benchmark::State& state) {
  _DebugPrintTerminate();
  for (auto _ : state)
    benchmark::DoNotOptimize(_DebugPrintEnabled(6));
}
BENCHMARK(BM_DebugPrintEnabledOff);

// Whole lines into the log file (debugger output off), every thread writing.
void BM_DebugLogLines(benchmark::State& state) {
  if (state.thread_index() == 0) {
    std::filesystem::create_directories(Host().path() + "/drives/c/Logs");
    _DebugPrintInitialize(u"BENCH", u"C:\\Logs\\bench.log", nullptr);
    _DebugPrintDisableDebuggerOutput();
  }
  for (auto _ : state) {
    if (_DebugPrintEnabled(6))
      _DebugPrint(u"XMC::Ping: request %d of thread %d sent\n", 12345, state.thread_index());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) _DebugPrintTerminate();
}
BENCHMARK(BM_DebugLogLines)->Threads(1)->Threads(8)->UseRealTime();

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(64u << 20);
    std::uint32_t x = 2463534242u;
    for (unsigned char& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<unsigned char>(x);
    }
    return bytes;
  }();
  return buffer;
}

void BM_HashMemory32_64MiB(benchmark::State& state) {
  const auto& buffer = Buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(HashMemory32(buffer.data(), buffer.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_HashMemory32_64MiB)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32_64MiB(benchmark::State& state) {
  const auto& buffer = Buffer();
  for (auto _ : state)
    benchmark::DoNotOptimize(::crc32(0, buffer.data(), static_cast<uInt>(buffer.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_ZlibCrc32_64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
