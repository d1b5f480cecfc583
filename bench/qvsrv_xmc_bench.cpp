// libqvsrv's processor commands against the simulator:
//   BM_FlashUpload/G      a 32 MiB package uploaded with XMC::UploadDeviceFlashData at generation G (4:
//                         1024-byte chunks, plain; 5: 2048-byte chunks, encrypted): MB/s of the whole
//                         upload; one-chunk uploads interleaved with echoes (XMC::Ping) of the same size,
//                         so that both meet the same load (chunk_us, echo_us, ratio); the growth of the
//                         peak resident size beyond the package's own bytes (peak_over_package_kib)
//   BM_FirmwareVersion/H  XMC::GetFirmwareVersion on a held channel (H = 1) or with none, so that each
//                         call opens a channel of its own (H = 0)
//   BM_Expression         qvsrv::EvaluateIntegerExpression of a 41-token condition: time per token
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "libqvsrv/util/expr.h"
#include "libqvsrv/xmc/device_flash.h"
#include "libqvsrv/xmc/xmc_queries.h"
#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"

namespace {

constexpr int kPackageBytes = 32 << 20;

struct World {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  World() {
    if (!simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty()) std::abort();
    MpcInitialize();
  }
  ~World() {
    MpcTerminate();
    simulator.Stop();
  }
  void Play(int generation) {
    simulator.Command("security hardware-code 6");
    simulator.Command("security generation " + std::to_string(generation));
    qvsrv::MpcForgetProcessorStateForTesting();
    XMC::ForgetGenerationForTesting();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_FlashUpload(benchmark::State& state) {
  const int generation = static_cast<int>(state.range(0));
  World& world = TheWorld();
  world.Play(generation);
  MPC::Channel channel;
  if (MpcCreateSpecial(&channel.handle, 0) != 0) std::abort();
  const int chunk = XMC::DeviceFlashChunkSize(XMC::GetGeneration(&channel));
  const long before = PeakKib();
  std::vector<BYTE> package(kPackageBytes);
  for (std::size_t i = 0; i < package.size(); ++i)
    package[i] = static_cast<BYTE>(i * 31);
  double upload_seconds = 0, echo_seconds = 0, pair_upload_seconds = 0;
  int chunks = 0, echoes = 0;
  for (auto _ : state) {
    XMC::ResetDeviceFlash(&channel, nullptr);
    if (XMC::OpenDeviceFlash(&channel, nullptr) != 0) state.SkipWithError("open failed");
    const auto start = std::chrono::steady_clock::now();
    if (XMC::UploadDeviceFlashData(&channel, package.data(), kPackageBytes, nullptr) != 0)
      state.SkipWithError("upload failed");
    upload_seconds += Seconds(std::chrono::steady_clock::now() - start);
    chunks += (kPackageBytes + chunk - 1) / chunk;
    // Chunks and echoes of the same size interleaved, so that both meet the same machine load.
    for (int i = 0; i < 2000; ++i) {
      const auto a = std::chrono::steady_clock::now();
      XMC::UploadDeviceFlashData(&channel, (i * chunk) % (kPackageBytes - chunk), package.data(), chunk,
                                 nullptr);
      const auto b = std::chrono::steady_clock::now();
      XMC::Ping(&channel, chunk, false);
      const auto c = std::chrono::steady_clock::now();
      pair_upload_seconds += Seconds(b - a);
      echo_seconds += Seconds(c - b);
    }
    echoes += 2000;
    XMC::ResetDeviceFlash(&channel, nullptr);
  }
  const double per_chunk = pair_upload_seconds / echoes;
  const double per_echo = echo_seconds / echoes;
  state.counters["whole_upload_chunk_us"] = upload_seconds / chunks * 1e6;
  state.counters["MB_per_s"] = static_cast<double>(kPackageBytes) * state.iterations() / upload_seconds / 1e6;
  state.counters["chunk_us"] = per_chunk * 1e6;
  state.counters["echo_us"] = per_echo * 1e6;
  state.counters["ratio"] = per_chunk / per_echo;
  state.counters["peak_over_package_kib"] = static_cast<double>(PeakKib() - before - kPackageBytes / 1024);
  channel.Close();
}
BENCHMARK(BM_FlashUpload)->Arg(4)->Arg(5)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirmwareVersion(benchmark::State& state) {
  World& world = TheWorld();
  world.Play(5);
  MPC::Channel channel;
  const bool held = state.range(0) != 0;
  if (held && MpcCreateSpecial(&channel.handle, 0) != 0) std::abort();
  for (auto _ : state) {
    int major = 0;
    if (!XMC::GetFirmwareVersion(held ? &channel : nullptr, &major, nullptr, nullptr, nullptr))
      state.SkipWithError("query failed");
    benchmark::DoNotOptimize(major);
  }
  channel.Close();
}
BENCHMARK(BM_FirmwareVersion)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Expression(benchmark::State& state) {
  qvsrv::Expr::SymbolTable symbols;
  symbols.DefineIntegerSymbol(u"Rev", 3);
  symbols.DefineIntegerSymbol(u"Board", 0x1a);
  // 41 tokens.
  const char16_t* text =
      u"($Rev >= 2 && ($Board & 0x0F) == 10) || (($Rev << 4) | 7) % 5 != 3 && !(1 + 2 * 3 - 4 > 0x10)";
  constexpr int kTokens = 41;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::int32_t value = 0;
    benchmark::DoNotOptimize(qvsrv::EvaluateIntegerExpression(text, &value, &symbols, nullptr, nullptr));
    benchmark::DoNotOptimize(value);
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  state.counters["ns_per_token"] = seconds * 1e9 / (static_cast<double>(state.iterations()) * kTokens);
}
BENCHMARK(BM_Expression);

}  // namespace
