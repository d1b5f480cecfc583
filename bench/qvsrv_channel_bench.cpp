// libqvsrv's channel against the processor simulator: echoes of 64, 1024 and 4048 bytes (the longest
// packet that can go encrypted) through MpcPacketExchange, plain (a generation-3 processor) and
// AES-GCM encrypted (generation 5), on one and on four threads each with its own channel. Each
// iteration also runs the same echo as a raw overlapped write and read on the XMCMPC device in this
// binary, so that every result carries both medians and their ratio (ratio = library / raw).
//
// The echo is the simulator's service-0 loopback (0x7E01), which a secured channel encrypts both ways.
// BM_MpcIsSecurityRequired measures one security probe (a GetStatus round trip on a channel of its own).
// mpc/'s own channel (mpc_bench's BM_MpcExchangeOwnChannel) can't share this process: run it after this
// one and compare its median with BM_Raw's at 64 bytes.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "mpc/mpchdr.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/process.h"
#include "platform/devio/devio.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

using Bytes = std::vector<BYTE>;

struct World {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  std::mutex mutex;
  int generation = 0;  // the processor generation the simulator plays now

  World() {
    setenv("XMCSIM_DRIVER", "xmcmpc", 1);
    if (!simulator.Start(winhost::testing::BinaryPath("xmcsim")).empty()) std::abort();
    MpcInitialize();
  }
  ~World() {
    MpcTerminate();
    simulator.Stop();
  }

  // Makes the simulator play a processor of that generation, once for all threads of a benchmark.
  void Play(int wanted) {
    std::lock_guard lock(mutex);
    if (generation == wanted) return;
    simulator.Command(wanted >= 5 ? "security hardware-code 6" : "security hardware-code 5");
    qvsrv::MpcForgetProcessorStateForTesting();
    generation = wanted;
  }
};

World& TheWorld() {
  static World world;
  return world;
}

Bytes EchoPacket(std::uint8_t service, WORD command, std::size_t size, WORD sequence) {
  Bytes packet(size, 0x5A);
  MPCHDR{static_cast<WORD>(size), sequence, command, service, 0}.Store(packet.data());
  return packet;
}

// A channel opened on the device with overlapped I/O and the driver's controls, as the driver layer
// does it, and an echo as one write and one read.
class RawChannel {
 public:
  RawChannel() {
    handle_ = CreateFileW(u"\\\\.\\Global\\XMCMPC", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE priority[4] = {};
    BYTE buffers[16] = {2, 0, 0, 0, 0, 0x10, 0, 0, 2, 0, 0, 0, 0, 0x10, 0, 0};
    ok_ = handle_ != INVALID_HANDLE_VALUE && Control(0x223208, priority, 4) &&
          Control(0x22320C, buffers, 16) && Control(0x223210, nullptr, 0);
  }
  ~RawChannel() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    CloseHandle(overlapped_.hEvent);
  }
  bool ok() const { return ok_; }

  bool Echo(const Bytes& packet, Bytes* reply) {
    DWORD done = 0;
    if (!Complete(WriteFile(handle_, packet.data(), static_cast<DWORD>(packet.size()), nullptr, &overlapped_),
                  &done))
      return false;
    return Complete(
               ReadFile(handle_, reply->data(), static_cast<DWORD>(reply->size()), nullptr, &overlapped_),
               &done) &&
           done == packet.size();
  }

 private:
  bool Control(DWORD code, BYTE* input, DWORD size) {
    DWORD done = 0;
    return Complete(DeviceIoControl(handle_, code, input, size, nullptr, 0, nullptr, &overlapped_), &done);
  }
  bool Complete(BOOL started, DWORD* done) {
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(handle_, &overlapped_, done, TRUE) != FALSE;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
  bool ok_ = false;
};

double Median(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// range(0): the packet size; `generation` 3 (plain) or 5 (encrypted).
void RunEcho(benchmark::State& state, int generation) {
  World& world = TheWorld();
  world.Play(generation);
  const auto size = static_cast<std::size_t>(state.range(0));
  RawChannel raw;
  HCHANNEL channel = nullptr;
  if (!raw.ok() || MpcCreate(&channel) != 0) {
    state.SkipWithError("no channel");
    return;
  }
  Bytes reply(4096);
  WORD sequence = static_cast<WORD>(1 + state.thread_index() * 8192);
  std::vector<double> raw_us, library_us;
  for (auto _ : state) {
    ++sequence;
    const Bytes raw_packet = EchoPacket(xmcsim::kLoopbackService, xmcsim::kLoopbackEcho, size, sequence);
    const Bytes packet = EchoPacket(0, xmcsim::kSecuredLoopbackEcho, size, sequence);
    auto start = std::chrono::steady_clock::now();
    const bool raw_ok = raw.Echo(raw_packet, &reply);
    auto middle = std::chrono::steady_clock::now();
    const DWORD result =
        MpcPacketExchange(channel, packet.data(), reply.data(), static_cast<int>(reply.size()));
    auto end = std::chrono::steady_clock::now();
    if (!raw_ok || result != 0) {
      state.SkipWithError(raw_ok ? "exchange failed" : "raw echo failed");
      break;
    }
    raw_us.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    library_us.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  MpcClose(channel);
  const double raw_median = Median(raw_us), library_median = Median(library_us);
  state.counters["raw_us"] = benchmark::Counter(raw_median, benchmark::Counter::kAvgThreads);
  state.counters["median_us"] = benchmark::Counter(library_median, benchmark::Counter::kAvgThreads);
  state.counters["ratio"] =
      benchmark::Counter(raw_median > 0 ? library_median / raw_median : 0, benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(generation >= 5 ? "gcm" : "plain");
}

void BM_QvsrvPlainEcho(benchmark::State& state) {
  RunEcho(state, 3);
}
void BM_QvsrvGcmEcho(benchmark::State& state) {
  RunEcho(state, 5);
}

void BM_MpcIsSecurityRequired(benchmark::State& state) {
  TheWorld().Play(5);
  for (auto _ : state) {
    if (MpcIsSecurityRequired() < 0) {
      state.SkipWithError("probe failed");
      break;
    }
  }
}

BENCHMARK(BM_QvsrvPlainEcho)->Arg(64)->Arg(1024)->Arg(4048)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_QvsrvGcmEcho)->Arg(64)->Arg(1024)->Arg(4048)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MpcIsSecurityRequired)->Iterations(1);
BENCHMARK(BM_MpcIsSecurityRequired)->UseRealTime();

}  // namespace
