// libqvsrv's processor services against the simulator:
//   BM_LogBlackboxData    LogBlackboxData of 64-byte records, interleaved with bare 1008-byte exchanges
//                         of the same packet on a channel of its own (records/s, exchanges/s and their
//                         time ratio: the client's own cost over the exchange)
//   BM_Tovax/MB           a TOVAX script of MB megabytes whose reply is as large (one ECHO element): the
//                         time of the whole script (the 5 MB run against the 1 MB run shows whether the
//                         reply collection stays linear)
//   BM_GetDeviceId        Get Device ID over IPMI on the channel (µs per request)
//   BM_GetDeviceIdOverWmi Get Device ID through the operating system's IPMI driver (WMI's Microsoft_IPMI
//                         and the IPMI device), µs per request: its time over BM_GetDeviceId's is the
//                         ratio of the two transports
//   BM_SmbiosLoad         the SMBIOS reader's load and index of the sample table
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/records/blackbox_request.h"
#include "libqvsrv/ipmi/ipmi.h"
#include "libqvsrv/mpc/blackbox.h"
#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "libqvsrv/mpc/tovax.h"
#include "libqvsrv/sysinfo/smbios.h"
#include "mpc/mpchdr.h"
#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"

namespace {

struct World {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  World() {
    if (!simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty()) std::abort();
    qvsrv::MpcForgetProcessorStateForTesting();
    MpcInitialize();
  }
  ~World() {
    MpcTerminate();
    simulator.Stop();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_LogBlackboxData(benchmark::State& state) {
  TheWorld();
  if (InitializeBlackboxLibrary() != 1) std::abort();
  const LONG class_id = AllocateBlackboxClass("bench");
  LONG handle = 0;
  if (RegisterBlackboxFeeder("bench", class_id, 0, 64, &handle) != 0 || SetBlackboxFeederCode(handle, 1) != 0)
    std::abort();
  HCHANNEL bare = nullptr;
  if (MpcCreate(&bare) != 0) std::abort();
  // The same request as a record write, sent by hand.
  BYTE request[BLACKBOX_REQUEST_SIZE] = {};
  BYTE reply[BLACKBOX_REPLY_SIZE] = {};
  MPCHDR{static_cast<WORD>(BLACKBOX_REQUEST_SIZE), 1, 0, MPC_SERVICE_BLACKBOX, 0}.Store(request);
  request[BLACKBOX_GROUP_OFFSET] = BLACKBOX_GROUP_FEEDER;
  request[BLACKBOX_OPERATION_OFFSET] = BLACKBOX_OP_LOG_DATA;
  std::memcpy(request + BLACKBOX_LOG_HANDLE_OFFSET, &handle, 4);
  request[BLACKBOX_LOG_LENGTH_OFFSET] = 64;
  BYTE data[64] = {1, 2, 3};
  std::chrono::steady_clock::duration client{}, exchange{};
  WORD sequence = 1;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (LogBlackboxData(handle, data, sizeof data) != 0) state.SkipWithError("LogBlackboxData failed");
    auto t1 = std::chrono::steady_clock::now();
    request[2] = static_cast<BYTE>(sequence);
    request[3] = static_cast<BYTE>(sequence >> 8);
    ++sequence;
    if (MpcPacketExchange(bare, request, reply, sizeof reply) != 0) state.SkipWithError("exchange failed");
    auto t2 = std::chrono::steady_clock::now();
    client += t1 - t0;
    exchange += t2 - t1;
  }
  state.counters["records_per_s"] = static_cast<double>(state.iterations()) / Seconds(client);
  state.counters["exchanges_per_s"] = static_cast<double>(state.iterations()) / Seconds(exchange);
  state.counters["ratio"] = Seconds(client) / Seconds(exchange);
  UnregisterBlackboxFeeder(handle);
  MpcClose(bare);
  TerminateBlackboxLibrary();
}
BENCHMARK(BM_LogBlackboxData)->Iterations(3000)->UseRealTime();

void BM_Tovax(benchmark::State& state) {
  TheWorld();
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string script = "<TOVAX><ECHO TEXT=\"" + std::string(bytes - 40, 'e') + "\"/></TOVAX>";
  std::vector<char> response(bytes + 4096);
  HCHANNEL channel = nullptr;
  if (MpcCreate(&channel) != 0) std::abort();
  for (auto _ : state) {
    DWORD status = 0;
    if (MpcTOVAX(channel, script.c_str(), response.data(), static_cast<int>(response.size()), nullptr, 0,
                 &status, nullptr, nullptr) != 0)
      state.SkipWithError("MpcTOVAX failed");
    if (std::strlen(response.data()) < bytes - 40) state.SkipWithError("short reply");
  }
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes) * 2 / (1 << 20),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  MpcClose(channel);
}
BENCHMARK(BM_Tovax)->Arg(1)->Arg(5)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetDeviceId(benchmark::State& state) {
  TheWorld();
  IPMI::OverMPC transport;
  for (auto _ : state) {
    IPMI::GET_DEVICE_ID::RESPONSE id;
    if (!IPMI::GetDeviceID(&transport, &id, nullptr, nullptr)) state.SkipWithError("Get Device ID failed");
  }
}
BENCHMARK(BM_GetDeviceId)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetDeviceIdOverWmi(benchmark::State& state) {
  TheWorld();
  IPMI::OverKCS transport;
  if (!transport.IsOpen()) {
    state.SkipWithError("no Microsoft_IPMI instance");
    return;
  }
  for (auto _ : state) {
    IPMI::GET_DEVICE_ID::RESPONSE id;
    if (!IPMI::GetDeviceID(&transport, &id, nullptr, nullptr)) state.SkipWithError("Get Device ID failed");
  }
}
BENCHMARK(BM_GetDeviceIdOverWmi)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SmbiosLoad(benchmark::State& state) {
  TheWorld();
  for (auto _ : state) {
    qvsrv::SMBIOS smbios(true);
    benchmark::DoNotOptimize(smbios.GetRecordByType(17, 7));
  }
}
BENCHMARK(BM_SmbiosLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
