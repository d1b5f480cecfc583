// The network adapter collector in its host process (fenwick_host) on the sample machine and on a
// generated description with 64 Ethernet interfaces: the time from setting "KpzMNicInitEvent" to
// "KpzMNicInitEvent_Done" for a refresh (nothing changed) and for a rebuild (an interface removed or
// added back before each request). Each is also given as a multiple of two costs measured in the same
// run: a bare cross-process event round trip (the named-objects helper's ping-pong) and one registry
// value write. `writes` is the number of values a pass writes (the tree's values, with the ready flag
// counted twice).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/network_machine.h"
#include "common/mib_store.h"
#include "platform/base/object.h"
#include "platform/iphlp/iphlp.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double NanosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// A bare cross-process event round trip, in nanoseconds (measured once per run).
double EventRoundTripNs() {
  static const double cost = [] {
    winhost::testing::TempHostRoot root;
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"FenwickBenchPing");
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"FenwickBenchPong");
    constexpr int kRounds = 2000;
    std::string path = winhost::testing::TestBinaryPath("named_objects_helper");
    std::string command = "ping-pong", ping_name = "FenwickBenchPing", pong_name = "FenwickBenchPong";
    std::string count = std::to_string(kRounds);
    char* argv[] = {path.data(), command.data(), ping_name.data(), pong_name.data(), count.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return 0.0;
    const auto start = Clock::now();
    for (int n = 0; n < kRounds; ++n) {
      SetEvent(ping);
      if (WaitForSingleObject(pong, 60000) != WAIT_OBJECT_0) {
        kill(pid, SIGKILL);
        break;
      }
    }
    const double each = NanosSince(start) / kRounds;
    int status = 0;
    waitpid(pid, &status, 0);
    CloseHandle(ping);
    CloseHandle(pong);
    return each;
  }();
  return cost;
}

// One REG_DWORD value written to an open key, in nanoseconds (measured once per run).
double RegistryWriteNs() {
  static const double cost = [] {
    winhost::testing::TempHostRoot root;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FenwickBench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
      return 0.0;
    constexpr int kWrites = 1000;
    const auto start = Clock::now();
    for (DWORD n = 0; n < kWrites; ++n)
      RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    const double each = NanosSince(start) / kWrites;
    RegCloseKey(key);
    return each;
  }();
  return cost;
}

// Values under a key and its subkeys.
DWORD CountValues(HKEY parent, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD sub_keys = 0, values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  for (DWORD n = 0; n < sub_keys; ++n) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, n, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      values += CountValues(key, name);
  }
  RegCloseKey(key);
  return values;
}

class HostedCollector {
 public:
  explicit HostedCollector(int interfaces) {
    const std::string machine = bench_machine::MachineWith("fenwick_bench_machine", interfaces);
    const char* previous = std::getenv("WINHOST_MACHINE");
    if (previous != nullptr) previous_ = previous;
    if (!machine.empty()) setenv("WINHOST_MACHINE", machine.c_str(), 1);
    init_ = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent");
    done_ = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent_Done");
    host_.emplace(std::vector<std::string>{winhost::testing::BinaryPath("fenwick_host")},
                  winhost::testing::ChildProcess::Output::kCapture);
    std::string line;
    ok_ = host_->ReadLine(line) && line == "fenwick_host: running" && Pass();
    if (previous_)
      setenv("WINHOST_MACHINE", previous_->c_str(), 1);
    else
      unsetenv("WINHOST_MACHINE");
  }
  ~HostedCollector() {
    host_->Kill();
    host_->Wait();
    CloseHandle(init_);
    CloseHandle(done_);
  }
  bool ok() const { return ok_; }
  bool Pass() {
    SetEvent(init_);
    return WaitForSingleObject(done_, 600000) == WAIT_OBJECT_0;
  }

 private:
  winhost::testing::TempHostRoot root_;
  std::optional<std::string> previous_;
  HANDLE init_ = nullptr;
  HANDLE done_ = nullptr;
  std::optional<winhost::testing::ChildProcess> host_;
  bool ok_ = false;
};

void Report(benchmark::State& state, double total_ns, std::int64_t passes) {
  const double each = passes > 0 ? total_ns / static_cast<double>(passes) : 0.0;
  state.counters["pass_us"] = each / 1000.0;
  if (EventRoundTripNs() > 0) state.counters["x_event_round_trip"] = each / EventRoundTripNs();
  if (RegistryWriteNs() > 0) state.counters["x_registry_write"] = each / RegistryWriteNs();
  state.counters["writes"] = CountValues(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRNetwork") +
                             CountValues(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\KPZNIC") + 1;
}

// range(0): the number of Ethernet interfaces (0: the sample machine).
void BM_Refresh(benchmark::State& state) {
  EventRoundTripNs();
  RegistryWriteNs();
  HostedCollector host(static_cast<int>(state.range(0)));
  if (!host.ok()) {
    state.SkipWithError("fenwick_host did not answer");
    return;
  }
  double total = 0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!host.Pass()) {
      state.SkipWithError("no done event");
      return;
    }
    total += NanosSince(start);
    ++passes;
  }
  Report(state, total, passes);
}
BENCHMARK(BM_Refresh)->Arg(0)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every request finds one interface (index 12) gone or back: each pass rebuilds the list.
void BM_Rebuild(benchmark::State& state) {
  EventRoundTripNs();
  RegistryWriteNs();
  HostedCollector host(static_cast<int>(state.range(0)));
  if (!host.ok()) {
    state.SkipWithError("fenwick_host did not answer");
    return;
  }
  double total = 0;
  std::int64_t passes = 0;
  bool present = true;
  for (auto _ : state) {
    state.PauseTiming();
    present = !present;
    winhost::SetInterfacePresent(12, present);
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!host.Pass()) {
      state.SkipWithError("no done event");
      return;
    }
    total += NanosSince(start);
    ++passes;
  }
  winhost::SetInterfacePresent(12, true);
  Report(state, total, passes);
}
BENCHMARK(BM_Rebuild)->Arg(0)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
