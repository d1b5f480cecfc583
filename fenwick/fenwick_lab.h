// Test helper: a small machine description of the test's own, with the network adapters a test needs
// (their interfaces, NDIS miniports and device nodes with LAN interfaces) and their teams. Install()
// writes it under the test's host root and points WINHOST_MACHINE at it until the lab goes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fenwick/miniport.h"
#include "platform/base/types.h"
#include "platform/testing/host_root.h"

namespace fenwick_test {

// "{00000000-0000-0000-0000-0000000000NN}" for interface NN.
inline std::string LabGuid(DWORD index) {
  char guid[40];
  std::snprintf(guid, sizeof guid, "{00000000-0000-0000-0000-%012u}", index);
  return guid;
}

inline std::u16string LabDeviceName(DWORD index) {
  const std::string guid = LabGuid(index);
  return u"\\\\.\\" + std::u16string(guid.begin(), guid.end());
}

// A miniport initialised from lab interface `index`'s device name alone; *status: Init's result.
inline std::unique_ptr<CMiniport> OpenLabMiniport(DWORD index, DWORD* status = nullptr) {
  auto miniport = std::make_unique<CMiniport>();
  const std::u16string name = LabDeviceName(index);
  const DWORD result = miniport->Init(nullptr, 0, name.c_str(), 2 * (name.size() + 1), nullptr);
  if (status != nullptr) *status = result;
  return miniport;
}

struct LabAdapter {
  DWORD index = 0;
  std::string mac;
  std::string node;                                // device node id; empty: PCI\VEN_1F0C&DEV_00NN\0
  std::string ipv4;                                // empty: none
  nlohmann::json ndis = nlohmann::json::object();  // null: no miniport
  std::string description = "Lab Adapter";
  bool lan_interface = true;  // the node offers its NDIS LAN interface
  nlohmann::json vendor;      // null: unknown to the vendors' libraries
};

class LabMachine {
 public:
  explicit LabMachine(const std::string& root) : dir_(std::filesystem::path(root) / "lab") {
    network_ = {{"interfaces", nlohmann::json::array()}};
    devices_ = {{"nodes", nlohmann::json::array()}};
  }
  ~LabMachine() {
    if (previous_)
      setenv("WINHOST_MACHINE", previous_->c_str(), 1);
    else if (installed_)
      unsetenv("WINHOST_MACHINE");
  }
  LabMachine(const LabMachine&) = delete;
  LabMachine& operator=(const LabMachine&) = delete;

  LabMachine& Add(const LabAdapter& adapter) {
    nlohmann::json entry = {{"index", adapter.index},
                            {"description", adapter.description},
                            {"type", 6},
                            {"mtu", 1500},
                            {"speed", 1000000000u},
                            {"mac", adapter.mac},
                            {"adapter_name", LabGuid(adapter.index)}};
    if (!adapter.ipv4.empty()) entry["ipv4"] = {{{"address", adapter.ipv4}, {"mask", "255.255.255.0"}}};
    if (!adapter.ndis.is_null()) entry["ndis"] = adapter.ndis;
    if (!adapter.vendor.is_null()) entry["vendor"] = adapter.vendor;
    network_["interfaces"].push_back(entry);
    if (!adapter.ndis.is_null()) {
      char id[64];
      std::snprintf(id, sizeof id, "PCI\\VEN_1F0C&DEV_%04X\\0", adapter.index);
      nlohmann::json node = {{"id", adapter.node.empty() ? std::string(id) : adapter.node},
                             {"properties", {{"ClassGUID", "{4D36E972-E325-11CE-BFC1-08002BE10318}"}}}};
      if (adapter.lan_interface)
        node["interfaces"] = {"{AD498944-762F-11D0-8DCB-00C04FC3358C}\\" + LabGuid(adapter.index)};
      devices_["nodes"].push_back(node);
    }
    return *this;
  }
  LabMachine& Team(const nlohmann::json& team) {
    network_["teams"].push_back(team);
    return *this;
  }
  LabMachine& Node(const nlohmann::json& node) {
    devices_["nodes"].push_back(node);
    return *this;
  }

  void Install() {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "machine.json") << "{}";
    std::ofstream(dir_ / "network.json") << network_.dump(1);
    std::ofstream(dir_ / "devices.json") << devices_.dump(1);
    if (const char* previous = std::getenv("WINHOST_MACHINE")) previous_ = previous;
    setenv("WINHOST_MACHINE", dir_.c_str(), 1);
    installed_ = true;
  }

 private:
  std::filesystem::path dir_;
  nlohmann::json network_;
  nlohmann::json devices_;
  std::optional<std::string> previous_;
  bool installed_ = false;
};

// A test on a lab machine of its own, opening its miniports by interface index.
class LabTest : public ::testing::Test {
 protected:
  // The miniport of lab interface `index`; the test fails when it does not initialise.
  std::unique_ptr<CMiniport> Open(DWORD index) {
    DWORD status = 0;
    auto miniport = OpenLabMiniport(index, &status);
    EXPECT_EQ(status, 0u);
    return miniport;
  }
  winhost::testing::TempHostRoot root_;
  LabMachine lab_{root_.path()};
};

}  // namespace fenwick_test
