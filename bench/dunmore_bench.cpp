// The host agent's per-pass refresh of OSInformation (memory counts, Telnet probe, whole-record
// write) against a bare 1380-byte RegSetValueExW of the same value. The probe's bind is answered by
// the test hook ("in use"), so the host's own port 23 is never bound; the socket is still made and
// closed.
#include <benchmark/benchmark.h>

#include <string>

#include "common/mib_store.h"
#include "common/records/os_information.h"
#include "common/regkey.h"
#include "dunmore/os_information.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "platform/winsock/winsock.h"

namespace {

namespace osi = os_information;

struct Host {
  winhost::testing::TempHostRoot root;
  RegKey component;
  osi::Record record{};

  Host() {
    component.Create(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + osi::kSubKey,
                     REG_OPTION_NON_VOLATILE);
    winhost::winsock::SetBindFailureForTesting(WSAEADDRINUSE);
    dunmore::BuildOsInformation(record);
  }
  ~Host() { winhost::winsock::SetBindFailureForTesting(0); }
};

void BM_PassRefresh(benchmark::State& state) {
  Host host;
  for (auto _ : state) {
    dunmore::FillOsMemoryCounts(host.record);
    host.record[osi::kTelnetState] = dunmore::ProbeTelnetPort() ? osi::kTelnetInUse : osi::kTelnetFree;
    benchmark::DoNotOptimize(dunmore::WriteOsInformation(host.record));
  }
}
BENCHMARK(BM_PassRefresh);

void BM_BareValueWrite(benchmark::State& state) {
  Host host;
  HKEY key = host.component;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RegSetValueExW(key, osi::kValueName, 0, REG_BINARY, host.record.data(),
                                            static_cast<DWORD>(host.record.size())));
  }
}
BENCHMARK(BM_BareValueWrite);

}  // namespace

BENCHMARK_MAIN();
