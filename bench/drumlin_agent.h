// For the storage agent's benchmarks: the agent's tables and entry points linked into the benchmark,
// with the engine loaded as the agent library loads it, in one host for the whole run; the TimeOut
// that keeps tables loaded through a walk; and the bare read of a key that the loaders are measured
// against.
#pragma once

#include <vector>

#include "agents/drumlin/drumlin.h"
#include "agents/framework/extension_agent.h"
#include "common/mib_store.h"
#include "outside/mibutil/quenby/quenby.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace drumlin_bench {

// The agent's TimeOut setting at an hour (in milliseconds): no table reloads during a walk.
inline void KeepTablesAnHour() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrumlinSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const DWORD timeout = 3600000;
  RegSetValueExW(key, u"TimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
  RegCloseKey(key);
}

inline BOOL Query(BYTE request_type, SnmpVarBindList* varbinds, AsnInteger32* error_status,
                  AsnInteger32* error_index) {
  return AgentQuery(kDrumlinAgent, g_drumlin, request_type, varbinds, error_status, error_index);
}

// The started agent; `query` is null when it did not start. `rows` is the benchmark's to keep (the
// size of the table it last wrote).
struct Agent {
  winhost::testing::TempHostRoot root;
  PFNSNMPEXTENSIONQUERY query = nullptr;
  UINT rows = 0;

  Agent() {
    KeepTablesAnHour();
    HKEY key = nullptr;
    const std::u16string group = std::u16string(kMibStoreKey) + u"\\TornelStorage\\DriveArray";
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, group.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const DWORD major = 1;
    RegSetValueExW(key, u"RevMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
    RegCloseKey(key);
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    if (AgentInit(kDrumlinAgent, g_drumlin, 0, &event, &region)) query = Query;
    SnmpUtilOidFree(&region);
  }
};

inline Agent& TheAgent() {
  static Agent* agent = new Agent();  // one host for the whole run
  return *agent;
}

// The bare read of a key: get_reginfo for the size, then for the values.
inline bool ReadKey(DWORD key_index, std::vector<BYTE>* buffer) {
  DWORD length = 0;
  DWORD longest = 0;
  DWORD count = 0;
  get_reginfo(nullptr, key_index, nullptr, nullptr, nullptr, &length, &longest, &count);
  buffer->resize(length);
  return get_reginfo(nullptr, key_index, nullptr, nullptr, buffer->data(), &length, &longest, &count) == 0;
}

}  // namespace drumlin_bench
