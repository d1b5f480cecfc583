// The bridge service's requests to the processor simulator: Get and GetNext round trips through the
// bridge transport (request built, exchanged, Response decoded), against a loopback echo of the same
// packet size on the same kind of channel in the same run (the channel's cost alone). And the
// simulator's own GetNext lookup in a MIB of 10^3 and of 10^5 objects.
#include <array>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "agentx/oid.h"
#include "agentx/pdu.h"
#include "ksb/transport/axtransport_ksb.h"
#include "ksb/transport/bridge_packet.h"
#include "mpc/kpzci.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

struct World {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  std::unique_ptr<AXTRANSPORT_KSB> transport;

  World() {
    if (!simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty()) std::abort();
    KpzCiInitialize(nullptr);
    transport = CreateBridgeTransport();
    if (transport->Connect() != 0) std::abort();
  }
  ~World() {
    transport.reset();
    KpzCiTerminate();
    simulator.Stop();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

std::array<BYTE, kAxPduBufferSize> Request(BYTE type) {
  std::array<BYTE, kAxPduBufferSize> pdu{};
  AxPduInit(pdu.data(), type);
  AxPduSetSessionId(pdu.data(), KSB_BRIDGE_SESSION);
  const DWORD oid[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 1, 2, 2, 1, 1, 3, 0};
  BYTE* p = pdu.data() + kAxHeaderSize;
  AxPutOidFromFull(p, oid, 0);
  p = AxOidNext(p);
  std::fill(p, p + 4, 0);
  AxPduSetPayloadLength(pdu.data(), static_cast<DWORD>(p + 4 - pdu.data() - kAxHeaderSize));
  return pdu;
}

void BM_BridgeRequest(benchmark::State& state) {
  World& world = TheWorld();
  auto pdu = Request(static_cast<BYTE>(state.range(0)));
  std::array<BYTE, kAxPduBufferSize> reply{};
  for (auto _ : state) {
    if (world.transport->Request(pdu.data(), reply.data()) != 0) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == kAxPduGet ? "Get" : "GetNext");
}
BENCHMARK(BM_BridgeRequest)->Arg(kAxPduGet)->Arg(kAxPduGetNext)->UseRealTime();

// The simulator's echo service on the bridge channel, with a request of the Get's packet size and a
// reply of the Response's (the sample object's reply).
void BM_LoopbackEchoSameSize(benchmark::State& state) {
  World& world = TheWorld();
  const auto pdu = Request(kAxPduGet);
  std::array<BYTE, 4096> request{}, reply{};
  const WORD size = static_cast<WORD>(16 + AgentxPduLength(pdu.data()));
  MPCHDR{size, 0x8001, xmcsim::kLoopbackEcho, xmcsim::kLoopbackService, 0}.Store(request.data());
  for (auto _ : state) {
    if (world.transport->channel()->Exchange(request.data(), reply.data(), 4096, 10000) != 0)
      state.SkipWithError("echo failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackEchoSameSize)->UseRealTime();

void BM_SimulatorGetNext(benchmark::State& state) {
  xmcsim::MibObjects objects;
  const auto count = static_cast<std::uint32_t>(state.range(0));
  for (std::uint32_t i = 0; i < count; ++i) {
    xmcsim::MibValue value{2, {0, 0, 0, 0}};
    objects.emplace(xmcsim::Oid{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 1, i / 100, i % 100, 0}, value);
  }
  xmcsim::BridgeMib mib;
  mib.Replace(std::move(objects));
  // As a walk asks: each GetNext starts at the previous answer (from the top again at the end); with
  // range(1) set, from objects spread over the whole MIB instead.
  const bool spread = state.range(1) != 0;
  xmcsim::Oid at = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  std::uint32_t i = 0;
  for (auto _ : state) {
    if (spread) {
      const std::uint32_t n = (i++ * 7919) % count;
      at = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 1, n / 100, n % 100};
    }
    auto next = mib.Next(at, false, {});
    at = next ? next->first : xmcsim::Oid{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
    benchmark::DoNotOptimize(next);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(spread ? "spread" : "walk");
}
BENCHMARK(BM_SimulatorGetNext)->Args({1000, 0})->Args({100000, 0})->Args({1000, 1})->Args({100000, 1});

}  // namespace
