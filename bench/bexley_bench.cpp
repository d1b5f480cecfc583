// The server agent in-process: a health scalar GET through SnmpExtensionQuery and its engine against
// a bare registry read of the same value (RegOpenKeyExW + RegQueryValueExW + RegCloseKey), and the
// unload's tree deletion of 1,000 keys against the registry's own RegDeleteTreeW.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agents/bexley/bexley.h"
#include "agents/framework/extension_agent.h"
#include "common/mib_store.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

const std::u16string kHealthPath = std::u16string(kMibStoreKey) + u"\\TornelServer\\Health";

struct Agent {
  winhost::testing::TempHostRoot root;
  HMODULE module = nullptr;
  PFNSNMPEXTENSIONQUERY query = nullptr;

  Agent() {
    for (const char16_t* group : {u"Std_Equip", u"System", u"Health", u"RemoteSeerwell", u"Rack"}) {
      HKEY key = nullptr;
      const std::u16string path = std::u16string(kMibStoreKey) + u"\\TornelServer\\" + group;
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr);
      const DWORD major = 1;
      RegSetValueExW(key, u"RevMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
      RegCloseKey(key);
    }
    module = LoadLibraryA("bexley.dll");
    auto init = winhost::ProcAs<PFNSNMPEXTENSIONINIT>(GetProcAddress(module, "SnmpExtensionInit"));
    query = winhost::ProcAs<PFNSNMPEXTENSIONQUERY>(GetProcAddress(module, "SnmpExtensionQuery"));
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    if (init == nullptr || !init(0, &event, &region)) query = nullptr;
    SnmpUtilOidFree(&region);
    // Warm the registry store, so that the first benchmark does not pay for its settling.
    for (int i = 0; i < 3000; ++i) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHealthPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        RegCloseKey(key);
    }
  }
};

Agent& TheAgent() {
  static Agent* agent = new Agent();  // one host for the whole run
  return *agent;
}

void BM_HealthGetThroughQuery(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (agent.query == nullptr) {
    state.SkipWithError("the agent did not start");
    return;
  }
  std::vector<UINT> name = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 6, 1, 1, 0};
  for (auto _ : state) {
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), name.data()};
    SnmpUtilOidCpy(&bind.name, &view);
    SnmpVarBindList list{&bind, 1};
    AsnInteger32 status = 0;
    AsnInteger32 index = 0;
    agent.query(SNMP_PDU_GET, &list, &status, &index);
    benchmark::DoNotOptimize(bind.value.asnValue.number);
    if (status != 0) state.SkipWithError("GET failed");
    SnmpUtilVarBindFree(&bind);
  }
}
BENCHMARK(BM_HealthGetThroughQuery);

void BM_HealthGetRegistryAlone(benchmark::State& state) {
  TheAgent();
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHealthPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      state.SkipWithError("no key");
    RegQueryValueExW(key, u"RevMajor", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_HealthGetRegistryAlone);

// 1,000 keys under the scratch tree: 10 branches of 99 leaves each.
void BuildTree() {
  for (int b = 0; b < 10; ++b) {
    for (int l = 0; l < 99; ++l) {
      HKEY key = nullptr;
      const std::u16string path = u"System\\TornelServer\\Branch" + std::u16string(1, char16_t(u'0' + b)) +
                                  u"\\Leaf" + std::u16string(1, char16_t(u'0' + l / 10)) +
                                  std::u16string(1, char16_t(u'0' + l % 10));
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr);
      RegCloseKey(key);
    }
  }
}

void BM_DeleteRegistryTree1000(benchmark::State& state) {
  TheAgent();
  for (auto _ : state) {
    state.PauseTiming();
    BuildTree();
    state.ResumeTiming();
    if (DeleteRegistryTree(HKEY_LOCAL_MACHINE, kServerScratchTree) != 1) state.SkipWithError("not deleted");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DeleteRegistryTree1000)->Unit(benchmark::kMillisecond);

void BM_RegDeleteTreeW1000(benchmark::State& state) {
  TheAgent();
  for (auto _ : state) {
    state.PauseTiming();
    BuildTree();
    state.ResumeTiming();
    if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServerScratchTree) != ERROR_SUCCESS)
      state.SkipWithError("not deleted");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RegDeleteTreeW1000)->Unit(benchmark::kMillisecond);

}  // namespace
