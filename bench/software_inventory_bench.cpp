// The host group's software steps on generated machines (bench/software_machine.h: N services, every
// other one a running kernel driver, N processes, N uninstall entries, every image a PE file with a
// version resource), at N = 10^2 and 10^4:
//  - BM_SoftwareSteps: CollectSoftwareVersion and CollectSoftwareRunning of one due host pass, the
//    Driver and Service records included (the health log off, so they are built and refused);
//  - BM_BareEnumeration: what the steps must at least do over the same set: the service enumeration,
//    the process ids, one Win32_Process and one Win32_SystemDriver pass, one version load per image.
// Report the ratio at each N and the growth per item from one N to the other (target: at most 2x).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/software_machine.h"
#include "common/wmi.h"
#include "platform/com/com.h"
#include "platform/devio/devio.h"
#include "platform/process/process.h"
#include "platform/service/service.h"
#include "platform/testing/host_root.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/system/file_version.h"
#include "tlr/system/software_catalogue.h"
#include "tlr/system/software_running.h"

namespace {

struct SoftwareHost {
  explicit SoftwareHost(std::size_t n) {
    bench_machine::PopulateSoftwareHost(n);
    bench_machine::PopulateSoftwareImages(n, std::string(VERSION_IMAGES) + "/full.exe");
  }
  winhost::testing::TempHostRoot root;
};

void BM_SoftwareSteps(benchmark::State& state) {
  bench_machine::SoftwareBenchProcessSetUp();
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  bench_machine::HostOfSize<SoftwareHost>(n);
  for (auto _ : state) {
    state.PauseTiming();
    ForgetDriversAndServicesLogged();
    MIBTREE snapshot(0);
    state.ResumeTiming();
    CollectSoftwareVersion(nullptr, false, &snapshot);
    CollectSoftwareRunning(nullptr, false, &snapshot);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SoftwareSteps)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BareEnumeration(benchmark::State& state) {
  bench_machine::SoftwareBenchProcessSetUp();
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  bench_machine::HostOfSize<SoftwareHost>(n);
  const std::string generated = "C:\\Program Files\\Generated\\";
  for (auto _ : state) {
    std::size_t seen = 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    DWORD needed = 0, count = 0;
    EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, 0x13F, SERVICE_STATE_ALL, nullptr, 0, &needed,
                          &count, nullptr, nullptr);
    std::vector<BYTE> buffer(needed);
    EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, 0x13F, SERVICE_STATE_ALL, buffer.data(), needed,
                          &needed, &count, nullptr, nullptr);
    CloseServiceHandle(manager);
    seen += count;
    std::vector<DWORD> ids(1024);
    DWORD bytes = 0;
    K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes);
    WmiBase base;
    WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\cimv2");
    for (const WCHAR* wql : {u"SELECT * FROM Win32_Process", u"SELECT * FROM Win32_SystemDriver"}) {
      WmiEnumerator rows = cimv2.Query(wql);
      while (rows.GetNextInstance() != nullptr) {
        std::string text;
        seen += rows.GetCurrentInstance().Get(u"Name", text, true) ? 1 : 0;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::string number = std::to_string(i);
      const std::string service = i % 2 == 0 ? "C:\\Windows\\System32\\drivers\\gen" + number + ".sys"
                                             : generated + "svc" + number + ".exe";
      for (const std::string& image : {service, generated + "app" + number + ".exe"}) {
        WinFileVersion version(image.c_str());
        seen += version.Load() ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_BareEnumeration)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
