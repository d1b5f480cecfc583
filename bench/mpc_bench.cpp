// Packet round trips through MpcPacketExchange to the processor simulator: round trips per second
// (items_per_second) and the median latency of one exchange (median_us), on one thread and on four
// threads each with its own channel, and four threads sharing one channel (whose exchanges take turns).
//
// The driver kind is chosen for the whole run (it is fixed for the life of a process) by XMCSIM_DRIVER:
// "xmcmpc" (the default: the device's socket path) or "kpzci" (the shared descriptor rings); each
// result is labelled with it. BM_RingEcho measures the rings alone: host post and take against a device
// thread of this process that echoes every packet, without the simulator.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "mpc/kpzci_ao0_ring.h"
#include "mpc/mpc_channel.h"
#include "mpc/mpchdr.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"

namespace {

// One simulator and one initialised MPC module for the whole run.
struct World {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  HCHANNEL shared = nullptr;

  std::string driver;

  World() {
    const char* chosen = std::getenv("XMCSIM_DRIVER");
    driver = chosen != nullptr && *chosen != 0 ? chosen : "xmcmpc";
    setenv("XMCSIM_DRIVER", driver.c_str(), 1);
    if (!simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty()) std::abort();
    MpcInitialize(nullptr);
    MpcCreate(&shared);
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

void RunExchanges(benchmark::State& state, bool shared_channel) {
  World& world = TheWorld();
  HCHANNEL channel = world.shared;
  if (!shared_channel) MpcCreate(&channel);
  std::vector<BYTE> request(64, 0x5A), reply(4096);
  MPCHDR{64, 0, xmcsim::kLoopbackEcho, xmcsim::kLoopbackService, 0}.Store(request.data());
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  WORD sequence = static_cast<WORD>(state.thread_index() * 4096);
  for (auto _ : state) {
    MPCHDR{64, ++sequence, xmcsim::kLoopbackEcho, xmcsim::kLoopbackService, 0}.Store(request.data());
    auto start = std::chrono::steady_clock::now();
    DWORD result = MpcPacketExchange(channel, request.data(), reply.data(), static_cast<DWORD>(reply.size()));
    auto end = std::chrono::steady_clock::now();
    if (result != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(world.driver);
  if (!shared_channel) MpcClose(channel);
  // Each thread's median, averaged over the threads.
  if (!latencies.empty()) {
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_us"] =
        benchmark::Counter(latencies[latencies.size() / 2], benchmark::Counter::kAvgThreads);
  }
}

void BM_MpcExchangeOwnChannel(benchmark::State& state) {
  RunExchanges(state, false);
}
void BM_MpcExchangeSharedChannel(benchmark::State& state) {
  RunExchanges(state, true);
}

BENCHMARK(BM_MpcExchangeOwnChannel)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MpcExchangeSharedChannel)->Threads(4)->UseRealTime();

// One channel's rings in this process, with a device thread that returns every packet the host posts
// to the send ring on the receive ring.
class EchoRings {
 public:
  EchoRings() {
    namespace r = winhost::ring;
    r::ComputeLayout(2, 12, 2, 12, &layout_);
    memory_.assign(layout_.size / 8, 0);
    auto* base = reinterpret_cast<std::uint8_t*>(memory_.data());
    send_ = r::MakeDeviceRing(base, layout_.send);
    receive_ = r::MakeDeviceRing(base, layout_.receive);
    r::InitialiseRing(send_, layout_.send.slots, 2, r::kPosted | r::kReady);
    r::InitialiseRing(receive_, layout_.receive.slots, 2, r::kPosted);
    send_cursor_ = 2;
    device_ = std::thread([this] { Echo(); });
  }
  ~EchoRings() {
    stop_ = true;
    device_.join();
  }
  kpzci::HostRing host_send() const { return kpzci::HostRing(send_.header, send_.slot_mask); }
  kpzci::HostRing host_receive() const { return kpzci::HostRing(receive_.header, receive_.slot_mask); }
  const winhost::ring::DeviceRing& send() const { return send_; }
  const winhost::ring::DeviceRing& receive() const { return receive_; }

 private:
  void Echo() {
    namespace r = winhost::ring;
    while (!stop_.load(std::memory_order_relaxed)) {
      r::DeviceEntry in, out;
      if (!r::ClaimPosted(send_, send_cursor_, &in)) continue;
      while (!r::ClaimPosted(receive_, receive_cursor_, &out)) {
      }
      std::memcpy(receive_.buffer(out.index), send_.buffer(in.index), in.length);
      r::MarkReady(send_, in, send_.capacity());
      r::MarkReady(receive_, out, in.length);
    }
  }

  winhost::ring::RingFileLayout layout_;
  std::vector<std::uint64_t> memory_;
  winhost::ring::DeviceRing send_, receive_;
  std::atomic<std::uint64_t> send_cursor_{0}, receive_cursor_{0};
  std::atomic<bool> stop_{false};
  std::thread device_;
};

void BM_RingEcho(benchmark::State& state) {
  EchoRings rings;
  kpzci::HostRing send = rings.host_send(), receive = rings.host_receive();
  std::vector<BYTE> packet(64, 0x5A), reply(4096);
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    kpzci::RingEntry entry;
    while (!send.Take(&entry)) {
    }
    std::memcpy(rings.send().buffer(entry.index), packet.data(), packet.size());
    send.Post(entry.index, static_cast<std::uint32_t>(packet.size()));
    while (!receive.Take(&entry)) {
    }
    std::memcpy(reply.data(), rings.receive().buffer(entry.index), entry.length);
    receive.Post(entry.index, rings.receive().capacity());
    auto end = std::chrono::steady_clock::now();
    latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  if (!latencies.empty()) {
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
  }
}
BENCHMARK(BM_RingEcho)->UseRealTime();

}  // namespace
