// For the storage agent's tests through snmpd: the registry files of agents/drumlin/testdata, the
// agent's settings and the SET libraries' scripted result.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "agents/drumlin/drumlin.h"
#include "platform/base/errors.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace drumlin_snmpd {

// Imports agents/drumlin/testdata/`name` into the host with `winhost reg import`.
inline void ImportRegistryFile(const winhost::testing::TempHostRoot& root, const std::string& name) {
  const std::string source = std::string(TORNEL_SOURCE_DIR) + "/agents/drumlin/testdata/" + name;
  const auto result = tlr_service_test::RunTool(root, {"reg", "import", source});
  ASSERT_EQ(result.exit_code, 0) << result.output;
}

// A DWORD under `key` (HKEY_LOCAL_MACHINE), the key made when missing.
inline void WriteDword(const char16_t* key_path, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// One of the storage agent's settings ("SetsEnabled", "TimeOut").
inline void WriteSetting(const char16_t* name, DWORD value) {
  WriteDword(kDrumlinSettingsKey, name, value);
}

// The "Result" a SET library stand-in answers with, by the library's name ("halwick", "brisco").
inline void WriteSetLibraryResult(const std::u16string& library, DWORD result) {
  WriteDword((u"SOFTWARE\\WinhostStandIns\\" + library).c_str(), u"Result", result);
}

}  // namespace drumlin_snmpd
