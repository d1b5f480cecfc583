// The simulator's sample MIB file against a real peer: Debian's snmpsim serves the same file (its
// reader takes walk output), and net-snmp's snmpwalk -On of it prints what `xmcsim mib` prints.
// Both peers keep their files to the test's host root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "outside/xmc/process.h"
#include "platform/machine/machine.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

std::string Shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// The lines that name objects (a walk ends with a "No more variables" line).
std::string Objects(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find("No more variables") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

TEST(XmcMibPeerTest, SnmpsimServesTheSampleAsTheSimulatorDoes) {
  if (TORNEL_ENTERPRISE != 32473) GTEST_SKIP() << "the sample file is written with enterprise 32473";
  if (Shell("command -v snmpsimd").empty() || snmp_relay_test::FindProgram("snmpwalk").empty())
    GTEST_SKIP() << "snmpsim or snmpwalk is not installed";
  winhost::testing::TempHostRoot root;
  const std::string sample = winhost::MachineFile("xmc_mib.snmpwalk");
  ASSERT_FALSE(sample.empty());
  const std::string data = root.path() + "/snmpsim/data";
  const std::string cache = root.path() + "/snmpsim/cache";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(cache);
  std::filesystem::copy_file(sample, data + "/public.snmpwalk");
  // snmpsimd drops root's privileges; the user it becomes must reach its files.
  for (const std::string& path :
       {root.path(), root.path() + "/snmpsim", data, cache, data + "/public.snmpwalk"})
    ::chmod(path.c_str(), 0777);
  const int port = 20000 + ::getpid() % 20000;
  std::vector<std::string> args = {"--data-dir=" + data, "--cache-dir=" + cache,
                                   "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port)};
  if (::geteuid() == 0) {
    args.push_back("--process-user=nobody");
    args.push_back("--process-group=nogroup");
  }
  tlr_service_test::ChildProcess snmpsim("/usr/bin/snmpsimd", args, root.path() + "/snmpsim.out");
  ASSERT_TRUE(snmpsim.started());
  // snmpwalk keeps to the test's folder (on a machine where net-snmp never ran, its first run would
  // say on stderr that it created /var/lib/snmp/...), and only its standard output is compared.
  snmp_relay_test::ConfineNetSnmp(root.path());
  const std::vector<std::string> walk_args = {"-On",
                                              "-v2c",
                                              "-c",
                                              "public",
                                              "-t",
                                              "1",
                                              "-r",
                                              "2",
                                              "127.0.0.1:" + std::to_string(port),
                                              ".1.3.6.1.4.1.32473"};
  std::string walk;
  std::string said;
  ASSERT_TRUE(tlr_service_test::WaitFor([&] {
    walk = snmp_relay_test::RunCommand(snmp_relay_test::FindProgram("snmpwalk"), walk_args, &said);
    return said.find("Timeout") == std::string::npos && !walk.empty();
  })) << walk
      << said << snmpsim.Output();

  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(winhost::testing::BinaryPath("xmcsim")), "");
  const std::string served = simulator.Command("mib .1.3.6.1.4.1.32473");
  ASSERT_EQ(served.rfind("ok\n", 0), 0u) << served;
  EXPECT_EQ(Objects(walk), served.substr(3)) << "snmpwalk's stderr: " << said;
  EXPECT_GT(served.size(), 1000u);
  snmpsim.Stop();
}

}  // namespace
