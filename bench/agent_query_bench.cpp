// The storage agent in-process: a scalar GET through SnmpExtensionQuery (agent, engine, handler,
// registry) against the handler's own registry read alone (openKey + RegQueryValueExW), and GETNEXT
// per object over the 19 scalars of the five storage regions, walked as the SNMP service walks them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agents/framework/extension_agent.h"
#include "agents/framework/testing/agent_library.h"
#include "bench/agent_walk.h"
#include "common/mib_store.h"
#include "outside/mibutil/quenby/quenby.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

struct Agent {
  winhost::testing::TempHostRoot root;
  HMODULE module = nullptr;
  PFNSNMPEXTENSIONQUERY query = nullptr;

  Agent() {
    const char16_t* groups[] = {u"DriveArray", u"SCSI", u"StorageSystem", u"Ide", u"FCA"};
    const BYTE arcs[] = {3, 5, 8, 14, 16};
    for (int g = 0; g < 5; ++g) {
      HKEY key = nullptr;
      const std::u16string path = std::u16string(kMibStoreKey) + u"\\TornelStorage\\" + groups[g];
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr);
      const DWORD major = 1;
      const DWORD minor = 50;
      const BYTE stats[6] = {arcs[g], 2, 0x2C, 0x01, 0, 0};
      RegSetValueExW(key, u"RevMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
      RegSetValueExW(key, u"RevMinor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), 4);
      RegSetValueExW(key, u"MibStats", 0, REG_BINARY, stats, 6);
      RegCloseKey(key);
    }
    module = LoadLibraryA("drumlin.dll");
    auto init = winhost::ProcAs<PFNSNMPEXTENSIONINIT>(GetProcAddress(module, "SnmpExtensionInit"));
    query = winhost::ProcAs<PFNSNMPEXTENSIONQUERY>(GetProcAddress(module, "SnmpExtensionQuery"));
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    if (init == nullptr || !init(0, &event, &region)) query = nullptr;
    SnmpUtilOidFree(&region);
    // Warm the registry store (its cache and write-ahead log settle after the writes above), so that
    // the first benchmark does not pay for it.
    for (int i = 0; i < 3000; ++i) {
      HKEY key = nullptr;
      if (openKey(54, &key) == ERROR_SUCCESS) RegCloseKey(key);
    }
  }
};

Agent& TheAgent() {
  static Agent* agent = new Agent();  // one host for the whole run
  return *agent;
}

using agent_testing::Tornel;

void BM_ScalarGetThroughQuery(benchmark::State& state) {
  agent_bench::GetEachIteration(state, TheAgent().query, Tornel({3, 1, 1, 0}));
}
BENCHMARK(BM_ScalarGetThroughQuery);

void BM_ScalarGetRegistryAlone(benchmark::State& state) {
  TheAgent();
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    if (openKey(54, &key) != ERROR_SUCCESS) state.SkipWithError("no key");
    RegQueryValueExW(key, u"RevMajor", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ScalarGetRegistryAlone);

// One walk of the five regions; items are objects answered.
void BM_GetNextPerObject(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.query == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  std::int64_t objects = 0;
  for (auto _ : state) {
    for (UINT g : {3u, 5u, 8u, 14u, 16u}) {
      const std::vector<UINT> region = Tornel({g});
      SnmpVarBind bind{};
      AsnObjectIdentifier view{static_cast<UINT>(region.size()), const_cast<UINT*>(region.data())};
      SnmpUtilOidCpy(&bind.name, &view);
      SnmpVarBindList list{&bind, 1};
      for (;;) {
        AsnInteger32 status = 0;
        AsnInteger32 index = 0;
        agent.query(SNMP_PDU_GETNEXT, &list, &status, &index);
        if (status != 0 || SnmpUtilOidNCmp(&bind.name, &view, view.idLength) != 0 ||
            bind.name.idLength == view.idLength)
          break;
        ++objects;
      }
      SnmpUtilVarBindFree(&bind);
    }
  }
  state.SetItemsProcessed(objects);
  state.counters["objects_per_walk"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GetNextPerObject);

}  // namespace
