// ./run.sh as a new user runs it, on this build and in a fresh host root of the test's own: it ends 0,
// shows the processor's view, the manager's walk through snmpd and the drive-array trap at snmptrapd,
// ends with its summary, and leaves no process of its own behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

// The processes whose command line or environment (WINHOST_ROOT) names `text`.
std::vector<std::string> ProcessesNaming(const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = snmp_relay_test::ReadFile(entry.path().string() + "/cmdline");
    for (char& c : command)
      if (c == '\0') c = ' ';
    const std::string environment = snmp_relay_test::ReadFile(entry.path().string() + "/environ");
    if (name != std::to_string(::getpid()) &&
        (command.find(text) != std::string::npos || environment.find(text) != std::string::npos))
      found.push_back(name + ": " + command);
  }
  return found;
}

// The script polls by starting short tool runs, hundreds of them; an instrumented program takes a
// second or more to start, so under a sanitizer the script's waits stretch to many minutes. Its
// programs run under the sanitizer in the other end-to-end tests.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif
#else
constexpr bool kInstrumented = false;
#endif

TEST(RunScript, ShowsThePackageAsAManagerSeesItAndEndsWithItsSummary) {
  if (kInstrumented) GTEST_SKIP() << "the script's tool runs are too slow to start under a sanitizer";
  for (const char* program : {"snmpd", "snmptrapd", "snmpwalk", "python3"})
    if (snmp_relay_test::FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
  winhost::testing::TempHostRoot root;
  const std::string build = std::filesystem::path(TORNEL_BIN_DIR).parent_path().string();
  ::setenv("RUN_BUILD_DIR", build.c_str(), 1);
  ::setenv("RUN_OUTPUT", (root.path() + "/run").c_str(), 1);
  ::setenv("TMPDIR", root.path().c_str(), 1);  // the run's host root lands inside the test's
  ::unsetenv("WINHOST_TIME_SCALE");
  ::unsetenv("WINHOST_KEEP_ROOT");
  tlr_service_test::ChildProcess run(std::string(TORNEL_SOURCE_DIR) + "/run.sh", {},
                                     root.path() + "/run.out");
  ASSERT_TRUE(run.started());
  const int status = run.Wait(170);
  const std::string output = run.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
  for (const char* shown :
       {"== the host group", "== ksb, the bridge service", "objects per region",
        "snmptrapd received:", "OID: .1.3.6.1.4.1.", "== summary", "drive-array trap at snmptrapd: yes"})
    EXPECT_NE(output.find(shown), std::string::npos) << shown << "\n" << output;
  EXPECT_EQ(ProcessesNaming(root.path()), std::vector<std::string>{});
  ::unsetenv("RUN_BUILD_DIR");
  ::unsetenv("RUN_OUTPUT");
  ::unsetenv("TMPDIR");
}

}  // namespace
