// The shipped bridge service "ksb" for a test: created under the service manager (`winhost sc`) with
// the shipped program, started against the test's processor simulator with a poll interval, and
// stopped when the test ends.
#pragma once

#include <optional>
#include <string>

#include "common/regkey.h"
#include "ksb/service/settings.h"
#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"

namespace ksb_service_test {

class ShippedKsb {
 public:
  ShippedKsb(const winhost::testing::TempHostRoot& root, const xmcsim::SimulatorProcess& simulator)
      : root_(root), simulator_(simulator) {}
  ~ShippedKsb() { Stop(); }
  ShippedKsb(const ShippedKsb&) = delete;
  ShippedKsb& operator=(const ShippedKsb&) = delete;

  // Creates (when the description lacks it) and starts the service, refreshing every `poll_interval` seconds
  // when one is given; returns once its bridge session is started. Empty, or what failed.
  std::string Start(std::optional<DWORD> poll_interval) {
    if (poll_interval)
      RegKey(HKEY_LOCAL_MACHINE, kParametersKey).SetValue(kPollIntervalValue, *poll_interval);
    // The sample carries the service already (deleting it would take the records others stored under
    // its key); a description without it gets it as the installer makes it.
    if (tlr_service_test::RunTool(root_, {"sc", "query", "ksb"}).exit_code != 0) {
      const auto created = tlr_service_test::RunTool(
          root_, {"sc", "create", "ksb", "binPath=", R"(C:\Program Files\OEM\TLR\Service\ksb.exe)"});
      if (created.exit_code != 0) return "sc create: " + created.output;
    }
    const auto started = tlr_service_test::RunTool(root_, {"sc", "start", "ksb"});
    if (started.exit_code != 0) return "sc start: " + started.output;
    started_ = true;
    if (!tlr_service_test::WaitFor(
            [&] { return simulator_.Command("status").find("=started") != std::string::npos; }))
      return "no bridge session: " + simulator_.Command("status");
    return "";
  }

  void Stop() {
    if (!started_) return;
    started_ = false;
    tlr_service_test::RunTool(root_, {"sc", "stop", "ksb"});
    tlr_service_test::WaitFor([&] {
      return tlr_service_test::RunTool(root_, {"sc", "query", "ksb"}).output.find("STOPPED") !=
             std::string::npos;
    });
  }

 private:
  const winhost::testing::TempHostRoot& root_;
  const xmcsim::SimulatorProcess& simulator_;
  bool started_ = false;
};

}  // namespace ksb_service_test
