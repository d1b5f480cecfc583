// Helpers of the SNMP service's tests: the agent list in the registry, snmpsvc started beside snmpd,
// and net-snmp's clients against that snmpd.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"

namespace snmpsvc_test {

using snmp_relay_test::Lines;
using snmp_relay_test::Peer;
using snmp_relay_test::ReadFile;
using snmp_relay_test::RunCommand;
using snmp_relay_test::WaitFor;

constexpr char16_t kAgentList[] = u"System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

// Writes a value under HKEY_LOCAL_MACHINE\key, the key created when missing.
inline void SetValue(const std::u16string& key, const std::u16string& name, DWORD type, const void* data,
                     DWORD size) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

inline void SetString(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
  SetValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// An entry of the agent list: the list's value `name` names `key`, whose PathName is `path`.
inline void AddAgent(const std::u16string& name, const std::u16string& key, const std::u16string& path) {
  SetString(kAgentList, name, key);
  SetString(key, u"PathName", path);
}

// The status files of the service.
inline nlohmann::json StatusFile(const winhost::testing::TempHostRoot& root, const std::string& name) {
  const std::string text = ReadFile(root.path() + "/snmpsvc/" + name);
  return nlohmann::json::parse(text, nullptr, false);
}

// Waits until the service reports its AgentX session open.
inline bool WaitConnected(const winhost::testing::TempHostRoot& root, bool connected = true) {
  return WaitFor([&] {
    const nlohmann::json status = StatusFile(root, "status.json");
    return status.is_object() && status.value("connected", !connected) == connected &&
           status.value("state", "") == "running";
  });
}

// net-snmp's clients against a test's snmpd (SNMPv2c, numeric names).
class Manager {
 public:
  Manager(int port, std::string community) : port_(port), community_(std::move(community)) {}

  std::vector<std::string> Run(const std::string& program, const std::vector<std::string>& args,
                               std::string* errors = nullptr) const {
    std::vector<std::string> all{
        "-v2c", "-c", community_, "-On", "-t", "10", "-r", "1", "127.0.0.1:" + std::to_string(port_)};
    all.insert(all.end(), args.begin(), args.end());
    return Lines(RunCommand(snmp_relay_test::FindProgram(program), all, errors));
  }

 private:
  int port_;
  std::string community_;
};

}  // namespace snmpsvc_test
