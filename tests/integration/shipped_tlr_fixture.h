// The shipped tlr against the processor simulator, as the collector groups' end-to-end tests run it: a
// host root, `xmcsim serve` on the XMCMPC endpoint and `tlr /debug` with the platform clock at x20; the
// simulator's walks and notifications, `winhost device storage` changes, and registry values below HKLM.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace shipped_tlr {

using Bytes = std::vector<BYTE>;

// A value of a key below HKLM; empty when missing.
inline Bytes Value(const std::string& path, const std::string& name) {
  Bytes data(4096);
  DWORD size = static_cast<DWORD>(data.size());
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return {};
  const LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, data.data(), &size);
  RegCloseKey(key);
  if (status != 0) return {};
  data.resize(size);
  return data;
}

// Every value of a key below HKLM, by name order.
inline std::vector<Bytes> Values(const std::string& path) {
  std::vector<Bytes> values;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return values;
  for (DWORD i = 0;; ++i) {
    char name[128];
    DWORD name_length = sizeof name;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegEnumValueA(key, i, name, &name_length, nullptr, nullptr, data, &size) != 0) break;
    values.emplace_back(data, data + size);
  }
  RegCloseKey(key);
  return values;
}

class ShippedTlrTest : public ::testing::Test {
 protected:
  // Skipped under ThreadSanitizer, which holds back the stop signal of a service waiting on a futex.
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    setenv("WINHOST_TIME_SCALE", "20", 1);
    setenv("XMCSIM_DRIVER", "xmcmpc", 1);
  }
  void TearDown() override {
    if (service_) {
      service_->Signal(SIGINT);
      service_->Wait();
    }
  }

  // Starts the simulator, then the service on the machine in force, and waits until `ready` holds.
  void StartService(const std::function<bool()>& ready) {
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    service_ = std::make_unique<tlr_service_test::ChildProcess>("tlr", std::vector<std::string>{"/debug"},
                                                                root_.path() + "/tlr.out");
    ASSERT_TRUE(service_->started());
    ASSERT_TRUE(tlr_service_test::WaitFor(ready)) << service_->Output();
  }

  // The simulator's walk of `oid`, one "OID = TYPE: value" line per object; empty when it fails.
  std::vector<std::string> Walk(const std::string& oid) const {
    const std::string reply = simulator_.Command("walk " + oid);
    if (reply.rfind("ok", 0) != 0) return {};
    std::vector<std::string> lines = tlr_service_test::LinesWithPrefix(reply, ".");
    for (auto& line : lines)
      line.insert(0, ".");
    return lines;
  }

  // The notifications of enterprise trap `number` the simulator received, in order.
  std::vector<agentx_host_log::Trap> TrapsOf(const std::string& number) const {
    const std::string oid = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".0." + number;
    std::vector<agentx_host_log::Trap> found;
    for (const auto& trap : agentx_host_log::TrapsOfText(simulator_.Command("traps")))
      if (trap.trap_oid == oid) found.push_back(trap);
    return found;
  }

  // `winhost device storage ARGUMENTS...`: its exit code, -1 when it did not end.
  int Storage(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"device", "storage"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    tlr_service_test::ChildProcess tool("winhost", args, root_.path() + "/winhost.out");
    const int status = tool.Wait();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<tlr_service_test::ChildProcess> service_;
};

}  // namespace shipped_tlr
