// The custom actions' test host (test_host.h).
#include "installer/pimlet/test_host.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/clock.h"
#include "platform/files/windows_paths.h"
#include "platform/process/create_process.h"
#include "platform/service/service.h"

namespace pimlet_test {
namespace {

// Runs during static initialization, before main and so before the first test; the last argument
// of setenv replaces a value already in the environment.
[[maybe_unused]] const bool g_machine_chosen = [] {
  setenv("WINHOST_MACHINE", PIMLET_TEST_MACHINE, 1);
  return true;
}();

}  // namespace

std::string HostFile(const std::u16string& drive_path) {
  std::string host;
  winhost::files::ResolveDrivePath(drive_path, &host);
  return host;
}

std::vector<std::string> CommandLines() {
  std::vector<std::string> lines;
  for (const std::string& record : winhost::process::RecordedCommands())
    lines.push_back(nlohmann::json::parse(record)["command_line"].get<std::string>());
  return lines;
}

bool CreatePlainService(const std::u16string& name, const std::u16string& image) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  // Demand start, so the service does not run until a test starts it; the null account name means
  // LocalSystem.
  SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  const bool created = service != nullptr;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return created;
}

void RunOnManualClock(const std::function<void()>& work, std::uint64_t* elapsed_ms) {
  winhost::clock::UseManualClock();
  const std::uint64_t start = winhost::clock::NowMs();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  // Measured on the real clock, since the platform clock moves only as the loop below advances it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < give_up) {
    // Time moves only while someone sleeps, so the worker's computing adds nothing to the elapsed
    // time. A Sleep of 5000 ms takes five steps.
    if (winhost::clock::TimedWaitersAhead() > 0)
      winhost::clock::Advance(1000);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A worker that is still busy gets its time now, so that it ends and the thread can be joined.
  while (!done) {
    // Advances without looking for a sleeper, so that waits begun late also run out.
    winhost::clock::Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joined before the clock turns real again, so no sleep of the worker is left on the manual
  // clock.
  worker.join();
  *elapsed_ms = winhost::clock::NowMs() - start;
  winhost::clock::UseRealClock();
}

}  // namespace pimlet_test
