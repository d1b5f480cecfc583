// The shipped tlr on the sample machine against the simulated processor: the host group and the
// OS-management group as the processor walks them, the records in the registry, the health log, the
// heartbeat's test trap, and a refresh of the host group after an install.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::RunTool;
using tlr_service_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

// The bytes of an OctetString object in a walk reply (hex on its line and the lines that follow it).
std::size_t OctetCount(const std::string& walk, const std::string& oid) {
  std::istringstream lines(walk);
  std::string line;
  std::size_t count = 0;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '.') {
      inside = line.rfind(oid + " = Hex-STRING: ", 0) == 0;
      if (inside)
        line = line.substr(oid.size() + 15);
      else
        continue;
    } else if (!inside) {
      continue;
    }
    std::istringstream bytes(line);
    std::string byte;
    while (bytes >> byte)
      ++count;
  }
  return count;
}

class TlrHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "20", 1);
    Reg({"add", "HKLM\\System\\CurrentControlSet\\Services\\qvetlr\\Parameters", "/v",
         "PollInterval_OSVolumeUtilization", "/t", "REG_DWORD", "/d", "5", "/f"});
    Reg({"add", "HKLM\\System\\CurrentControlSet\\Services\\qvetlr\\Parameters", "/v", "PollInterval_KPZHOST",
         "/t", "REG_DWORD", "/d", "3600", "/f"});
    ASSERT_EQ("", simulator_.Start(winhost::testing::BinaryPath("xmcsim")));
  }
  void TearDown() override {
    simulator_.Stop();
    unsetenv("WINHOST_TIME_SCALE");
  }
  void Reg(std::vector<std::string> args) {
    args.insert(args.begin(), "reg");
    ASSERT_EQ(0, RunTool(root_, args).exit_code);
  }
  std::string Walk(const std::string& oid) { return simulator_.Command("walk " + oid); }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(TlrHostTest, HostAndOsManagementGroupsRecordsHealthLogAndTestTrap) {
  ChildProcess tlr("tlr", {"/debug"}, root_.path() + "/tlr.out");
  ASSERT_TRUE(tlr.started());
  const std::string host = kTornel + ".11";
  ASSERT_TRUE(WaitFor([&] { return Walk(host).find(host + ".2.13.4.0") != std::string::npos; }))
      << Walk(host);
  std::string walk = Walk(host);
  for (const char* object : {".1.1.0 = INTEGER: 1", ".1.2.0 = INTEGER: 42", ".1.3.0 = INTEGER: 2",
                             ".2.1.4.1.0 = INTEGER: 3600", ".2.13.1.0 = INTEGER: 261667"})
    EXPECT_NE(std::string::npos, walk.find(host + object)) << object << "\n" << walk;
  // The status array reaches group 19; the condition array is 19 bytes.
  EXPECT_EQ(80u, OctetCount(walk, host + ".2.10.1.0")) << walk;
  EXPECT_EQ(19u, OctetCount(walk, host + ".2.10.7.0")) << walk;

  // The OS-management group is collected on demand: its first sample lands on the second collection.
  const std::string os = kTornel + ".19";
  EXPECT_TRUE(WaitFor([&] {
    const std::string reply = Walk(os);
    return reply.find(os + ".2.6.1.0 = INTEGER: 2") != std::string::npos &&
           reply.find(os + ".2.6.3.0 = INTEGER: 1") != std::string::npos;
  })) << Walk(os);

  const auto records = RunTool(root_, {"reg", "query",
                                       "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ksb\\MibStore\\"
                                       "TornelHost\\Host\\Component"});
  EXPECT_NE(std::string::npos, records.output.find("OSInformation")) << records.output;
  const auto pages = RunTool(root_, {"reg", "query", "HKLM\\SYSTEM\\QVTLRHost\\PagingFile"});
  EXPECT_NE(std::string::npos, pages.output.find("PageFile001")) << pages.output;

  // Health log: logical disks and their use, processor, OS and memory usage.
  EXPECT_TRUE(WaitFor([&] {
    const std::string rdq = simulator_.Command("rdq");
    for (const char* code : {"code=21 ", "code=22 ", "code=13 ", "code=11 ", "code=12 "})
      if (rdq.find(code) == std::string::npos) return false;
    return true;
  })) << simulator_.Command("rdq");

  // The heartbeat key asks for test traps.
  const std::string heartbeat = "HKLM\\System\\QVTLRHOST\\Heartbeat";
  Reg({"add", heartbeat, "/v", "Timeout", "/t", "REG_DWORD", "/d", "1", "/f"});
  Reg({"add", heartbeat, "/v", "PeriodicTrapEnabled", "/t", "REG_DWORD", "/d", "1", "/f"});
  Reg({"add", heartbeat, "/v", "StartTrap", "/t", "REG_DWORD", "/d", "1", "/f"});
  EXPECT_TRUE(WaitFor([&] { return simulator_.Command("traps").find("11003") != std::string::npos; }))
      << simulator_.Command("traps");

  // Free memory changes; an install makes the host group due within a cycle despite its hour.
  ASSERT_EQ(0, RunTool(root_, {"perf", "set", "physical_available_pages=2560"}).exit_code);
  ASSERT_EQ(0, RunTool(root_, {"software", "install", "Example Tool", "1.2"}).exit_code);
  EXPECT_TRUE(WaitFor([&] { return Walk(host).find(host + ".2.13.2.0 = INTEGER: 11") != std::string::npos; }))
      << Walk(host);

  // The service stops and the process ends normally (a sanitizer's finding at exit ends it by a signal).
  tlr.Signal(SIGINT);
  const int status = tlr.Wait(120);
  ASSERT_TRUE(WIFEXITED(status)) << status << tlr.Output();
  EXPECT_EQ(0, WEXITSTATUS(status)) << tlr.Output();
}

}  // namespace
