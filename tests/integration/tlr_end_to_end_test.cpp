// tlr end to end: the whole service core as its own process against the simulated processor
// (`xmcsim`, on each channel driver kind) and the stand-in's tools. The service runs on the console
// (/debug) and through the service manager; the processor goes away and comes back while the
// service runs. The sample host (tlr_sample_host: the service with one sample collector under
// tornel.900 that raises the trap tornel.0.9001) stands in where registered subtrees, collected
// objects or collector traps are needed; the shipped `tlr` runs where they are not.
#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"
#include "platform/shutdown/shutdown.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/tlr_service_process.h"
#include "tests/integration/trap_store.h"
#include "tornel_config.h"

namespace {

using agentx_host_log::Arcs;
using agentx_host_log::HostPdu;
using agentx_host_log::Trap;
using tlr_service_test::ChildProcess;
using tlr_service_test::LinesWithPrefix;
using tlr_service_test::RunProgram;
using tlr_service_test::WaitFor;

// The wait hints the service reports (platform milliseconds).
constexpr std::uint64_t kStartHintMs = 30000;
constexpr std::uint64_t kStopHintMs = 60000;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kColdStart = ".1.3.6.1.6.3.1.1.5.1";

Arcs Tornel(std::initializer_list<DWORD> tail) {
  Arcs arcs = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  arcs.insert(arcs.end(), tail);
  return arcs;
}

// The start routine's steps and the stop routine's, in order, as the service traces them on the console.
const std::vector<std::string> kStartSteps = {
    "Parameters",      "Privilege",         "COM",        "MIB Tree Store", "BB",
    "Trap Queue",      "coldStart Trap",    "DS",         "SMBIOS",         "Data Collection",
    "Network Monitor", "Interface Polling", "Ax Threads", "Device Watcher"};
const std::vector<std::string> kStopSteps = {"Ax Threads",      "Network Monitor", "Event Log Watcher",
                                             "Data Collection", "Trap Queue",      "BB",
                                             "MIB Tree Store",  "SMBIOS",          "COM"};

// The names of the process's threads (the kernel keeps 15 bytes of each).
std::multiset<std::string> ThreadNames(pid_t pid) {
  std::multiset<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string name = ChildProcess::ReadFile(tasks + "/" + entry->d_name + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// True while the process exists and has not ended (a zombie has ended).
bool ProcessRuns(pid_t pid) {
  const std::string stat = ChildProcess::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t after_name = stat.rfind(')');
  return after_name != std::string::npos && after_name + 2 < stat.size() && stat[after_name + 2] != 'Z';
}

// The cycle numbers that the sample collector's traps carry (tornel.900.2.0), in the order received.
std::vector<DWORD> SampleTrapCycles(const std::vector<Trap>& traps) {
  std::vector<DWORD> cycles;
  for (const Trap& trap : traps) {
    const auto cycle = trap.values.find(kTornel + ".900.2.0");
    if (trap.trap_oid == kTornel + ".0.9001" && cycle != trap.values.end() &&
        cycle->second.rfind("INTEGER: ", 0) == 0)
      cycles.push_back(static_cast<DWORD>(std::stoul(cycle->second.substr(9))));
  }
  return cycles;
}

std::size_t CountOf(const std::vector<HostPdu>& pdus, BYTE type) {
  return agentx_host_log::PdusOfType(pdus, type).size();
}

// The session of the latest Register PDU (0 when there is none).
DWORD RegistrationSession(const std::vector<HostPdu>& pdus) {
  const auto registrations = agentx_host_log::PdusOfType(pdus, kAxPduRegister);
  return registrations.empty() ? 0 : AxPduSessionId(registrations.back().pdu.data());
}

bool Registered(const std::vector<HostPdu>& pdus, const Arcs& subtree) {
  for (const HostPdu& pdu : agentx_host_log::PdusOfType(pdus, kAxPduRegister))
    if (agentx_host_log::RegisteredSubtree(pdu) == subtree) return true;
  return false;
}

// Row 8 of the sample table, one object of each column, as the processor's walk prints them.
const std::vector<std::string> kSampleRow8 = {
    kTornel + ".900.1.1.1.8 = INTEGER: -76",
    kTornel + ".900.1.1.2.8 = STRING: \"row 8\"",
    kTornel + ".900.1.1.3.8 = Counter32: 8000",
    kTornel + ".900.1.1.4.8 = Gauge32: 8",
    kTornel + ".900.1.1.5.8 = Timeticks: (2880008) 8:00:00.08",
    kTornel + ".900.1.1.6.8 = Counter64: 68719476744",
    kTornel + ".900.1.1.7.8 = IpAddress: 10.0.0.8",
    kTornel + ".900.1.1.8.8 = OID: " + kTornel + ".900.8",
};

// The service and the simulator on one fresh host, for one channel driver kind.
class TlrEndToEnd : public ::testing::TestWithParam<const char*> {
 protected:
  void StartSimulator(int time_scale) {
    time_scale_ = time_scale;
    setenv("WINHOST_TIME_SCALE", std::to_string(time_scale).c_str(), 1);
    setenv("XMCSIM_DRIVER", GetParam(), 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
  }

  std::vector<HostPdu> HostPdus() const {
    return agentx_host_log::PdusOfLog(simulator_.Command("agentx-log"));
  }
  std::vector<Trap> Traps() const { return agentx_host_log::TrapsOfText(simulator_.Command("traps")); }

  // What the processor saw, for a failure's message: the traps (session: cycle), the registrations'
  // sessions, the trap store and the simulator's state.
  std::string Seen() const {
    std::string text = "traps:";
    for (const Trap& trap : Traps()) {
      const auto cycle = trap.values.find(kTornel + ".900.2.0");
      text.append(" ").append(std::to_string(trap.session)).append(":");
      text += cycle != trap.values.end() ? cycle->second : trap.trap_oid;
    }
    text += "\nregistrations in sessions:";
    for (const HostPdu& pdu : agentx_host_log::PdusOfType(HostPdus(), kAxPduRegister))
      text.append(" ").append(std::to_string(AxPduSessionId(pdu.pdu.data())));
    text.append("\ntrap store records: ").append(std::to_string(StoredTrapCount()));
    return text.append("\n").append(simulator_.Command("status"));
  }

  // The objects of a walk under `oid`, one line each ("OID = TYPE: value").
  std::vector<std::string> Walk(const std::string& oid) const {
    const std::string reply = simulator_.Command("walk " + oid);
    if (reply.rfind("ok", 0) != 0) return {};
    std::vector<std::string> lines = LinesWithPrefix(reply, ".");
    for (auto& line : lines)
      line = std::string(".").append(line);
    return lines;
  }
  bool WalkShows(const std::string& oid, std::size_t objects) const { return Walk(oid).size() == objects; }

  // Starts `program` /debug and waits for it to report that it runs.
  void StartService(std::unique_ptr<ChildProcess>* service, const std::string& program) {
    *service = std::make_unique<ChildProcess>(program, std::vector<std::string>{"/debug"},
                                              root_.path() + "/" + program + ".out");
    ASSERT_TRUE((*service)->started());
    ChildProcess& process = **service;
    ASSERT_TRUE(WaitFor([&] { return process.Output().find("press Ctrl+C to stop") != std::string::npos; }))
        << process.Output();
    EXPECT_EQ(LinesWithPrefix(process.Output(), "qvetlr: start:"), kStartSteps) << process.Output();
  }

  // Ctrl+C: the service takes its stop steps in order and reports itself stopped within the stop hint,
  // every worker thread having ended (none is reported as left running); the process then ends with
  // status 0. The hint covers the stop up to the stopped report, not the process's exit handlers
  // (a sanitizer's leak check runs there).
  void StopWithCtrlC(ChildProcess& service) {
    const auto asked = std::chrono::steady_clock::now();
    service.Signal(SIGINT);
    const bool stopped =
        WaitFor([&] { return service.Output().find("qvetlr: stopped") != std::string::npos; }, 120);
    const auto real_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
            .count();
    const int status = service.Wait(120);
    ASSERT_TRUE(stopped) << service.Output();
    ASSERT_TRUE(WIFEXITED(status)) << status << service.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(static_cast<std::uint64_t>(real_ms) * time_scale_, kStopHintMs)
        << "stop took " << real_ms << " ms";
    const std::string output = service.Output();
    EXPECT_EQ(LinesWithPrefix(output, "qvetlr: stop:"), kStopSteps) << output;
    EXPECT_NE(output.find("qvetlr: stopped"), std::string::npos) << output;
    EXPECT_EQ(output.find("left running"), std::string::npos) << output;
    // AgentX went first and in its own order: the session was closed while the channel still carried it.
    EXPECT_EQ(agentx_host_log::LastRequestType(HostPdus()), kAxPduClose);
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  int time_scale_ = 1;
};

INSTANTIATE_TEST_SUITE_P(Drivers, TlrEndToEnd, ::testing::Values("xmcmpc", "kpzci"),
                         [](const auto& info) { return std::string(info.param); });

// The sample host from start to Ctrl+C: its steps in order, its named threads, the coldStart trap,
// its registration, the first collection answered, the boot in the health log, the processor's
// event text and shutdown request carried out, and a clean stop.
TEST_P(TlrEndToEnd, DebugRunFromStartToCtrlC) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  StartSimulator(20);
  std::unique_ptr<ChildProcess> service;
  StartService(&service, "tlr_sample_host");

  // Every worker thread runs under its label.
  const std::multiset<std::string> threads = ThreadNames(service->pid());
  for (const char* name : {"Data Collection", "Black Box", "Trap", "AgentX"})
    EXPECT_GE(threads.count(name), 1u) << name;
  EXPECT_GE(threads.count("AgentX-Transpor"), 2u) << "AgentX-Transport and AgentX-Transport-Send";

  // The session opens under the sub-agent's identifier, registers the collector's subtree, sends the
  // coldStart trap, then the collector's trap from its first cycle.
  ASSERT_TRUE(WaitFor([&] { return SampleTrapCycles(Traps()) == std::vector<DWORD>{1}; }));
  const auto pdus = HostPdus();
  const auto opens = agentx_host_log::PdusOfType(pdus, kAxPduOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(agentx_host_log::OpenIdentifier(opens[0]), Tornel({42}));
  EXPECT_EQ(agentx_host_log::OpenDescription(opens[0]), "TLR Windows AgentX sub-agent");
  const auto registrations = agentx_host_log::PdusOfType(pdus, kAxPduRegister);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(agentx_host_log::RegisteredSubtree(registrations[0]), Tornel({900}));
  EXPECT_EQ(agentx_host_log::RegisteredPriority(registrations[0]), 127);
  const auto traps = Traps();
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0].trap_oid, kColdStart);
  EXPECT_EQ(traps[1].trap_oid, kTornel + ".0.9001");
  EXPECT_EQ(traps[1].session, AxPduSessionId(registrations[0].pdu.data()));
  // Only the enterprise trap is kept in the trap store.
  EXPECT_EQ(StoredTrapCount(), 1u);

  // The boot reached the health log.
  ASSERT_TRUE(WaitFor([&] { return simulator_.Command("rdq").find("\"OS Boot\"") != std::string::npos; }));

  // The first collection was merged and is answered: the whole table, values as collected.
  ASSERT_TRUE(WaitFor([&] { return WalkShows(kTornel + ".900", 64); }));
  const std::vector<std::string> objects = Walk(kTornel + ".900");
  for (const std::string& expected : kSampleRow8)
    EXPECT_NE(std::find(objects.begin(), objects.end(), expected), objects.end()) << expected;
  EXPECT_NE(simulator_.Command("get " + kTornel + ".901").find("No Such Object"), std::string::npos);

  // The processor's event text lands in event tracing.
  auto result = RunProgram(root_, "xmcsim",
                           {"event", "--class", "2", "--code", "1F", "--severity", "Informational",
                            "--description", "End-to-end firmware check passed"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([&] {
    return RunProgram(root_, "winhost", {"events"}).output.find("End-to-end firmware check passed") !=
           std::string::npos;
  }));

  // A shutdown request is recorded and answered; the cancel takes it back.
  result = RunProgram(root_, "xmcsim", {"shutdown", "--timeout", "600", "--reason", "end to end"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([] { return winhost::shutdown::PendingRequest().has_value(); }));
  EXPECT_EQ((*winhost::shutdown::PendingRequest())["timeout"], 600);
  EXPECT_EQ((*winhost::shutdown::PendingRequest())["reboot"], false);
  ASSERT_TRUE(WaitFor([&] {
    const auto commands = agentx_host_log::PacketCommands(simulator_.Command("agentx-log"));
    return std::count(commands.begin(), commands.end(), XMIF_CMD_OUT_OF_BAND_ANSWER) == 1;
  }));
  ASSERT_EQ(RunProgram(root_, "xmcsim", {"cancel"}).exit_code, 0);
  ASSERT_TRUE(WaitFor([] { return !winhost::shutdown::PendingRequest().has_value(); }));

  StopWithCtrlC(*service);
}

// The shipped service: it opens its session, registers its collectors' subtrees, sends the coldStart
// trap, logs the boot, answers the processor's walk, and stops cleanly. The NIC group registers once
// the network adapter collector it hosts has published.
TEST_P(TlrEndToEnd, ShippedServiceOpensItsSessionAndStops) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  StartSimulator(20);
  std::unique_ptr<ChildProcess> service;
  StartService(&service, "tlr");
  ASSERT_TRUE(WaitFor([&] {
    const auto pdus = HostPdus();
    return CountOf(pdus, kAxPduOpen) == 1 && !Traps().empty();
  }));
  // The program's collectors register their subtrees: the standard-equipment group's two, the host
  // group's nine, the OS-management group's two and the MIB-2 collector's three; the NIC group's four
  // follow below.
  ASSERT_TRUE(WaitFor([&] {
    const auto pdus = HostPdus();
    return Registered(pdus, Tornel({1, 2, 13})) && Registered(pdus, Tornel({1, 2, 23})) &&
           Registered(pdus, Tornel({11, 1})) && Registered(pdus, Tornel({19, 1})) &&
           Registered(pdus, {1, 3, 6, 1, 2, 1, 2}) && Registered(pdus, {1, 3, 6, 1, 2, 1, 4}) &&
           Registered(pdus, {1, 3, 6, 1, 2, 1, 25});
  })) << Seen();
  ASSERT_TRUE(WaitFor([&] { return !Walk(kTornel + ".1.2.13").empty(); })) << Seen();
  const std::string tornel = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  std::string registrations;
  ASSERT_TRUE(WaitFor([&] {
    registrations = simulator_.Command("registrations");
    return registrations.find(tornel + ".18.2.4.1 priority") != std::string::npos;
  })) << registrations;
  for (const char* subtree :
       {".18.1 priority 127", ".18.2.2 priority 127", ".18.2.3.1 priority 127", ".18.2.4.1 priority 127"})
    EXPECT_NE(registrations.find(tornel + subtree), std::string::npos) << registrations;
  // The group's status objects once its first collection (a pass of the hosted collector) is merged.
  ASSERT_TRUE(WaitFor([&] { return !Walk(kTornel + ".18.1").empty(); })) << Seen();
  const std::vector<std::string> group = Walk(kTornel + ".18.1");
  std::string all;
  for (const std::string& line : group)
    all += line + "\n";
  EXPECT_NE(all.find("= INTEGER: 48"), std::string::npos) << all;
  // The tree of the hosted collector, and its values in the MIB store after the service's wipe.
  const auto tree = RunProgram(root_, "winhost", {"reg", "query", "HKLM\\SYSTEM\\QVTLRNetwork", "/s"});
  EXPECT_EQ(tree.exit_code, 0);
  EXPECT_NE(tree.output.find("InterfaceData_Ready"), std::string::npos) << tree.output;
  EXPECT_NE(tree.output.find("BridgeIfTableIndex"), std::string::npos) << tree.output;
  const auto status = RunProgram(
      root_, "winhost",
      {"reg", "query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC", "/v", "Status"});
  EXPECT_EQ(status.exit_code, 0) << status.output;
  // Beside the coldStart trap, the sample raises the four events of its boot-media kit's newest run,
  // once (they are older than the stamp it then keeps), and 169001 for its iSCSI initiator at the first
  // collection.
  const std::set<std::string> kit_traps = {kTornel + ".0.1010", kTornel + ".0.1011", kTornel + ".0.1012",
                                           kTornel + ".0.1013", kTornel + ".0.1014"};
  const std::string initiator_trap = kTornel + ".0.169001";
  std::vector<Trap> others;
  std::size_t kit = 0;
  std::size_t initiator = 0;
  ASSERT_TRUE(WaitFor([&] {
    others.clear();
    kit = 0;
    initiator = 0;
    for (const Trap& trap : Traps()) {
      if (kit_traps.count(trap.trap_oid) != 0)
        ++kit;
      else if (trap.trap_oid == initiator_trap)
        ++initiator;
      else
        others.push_back(trap);
    }
    return kit == 4 && initiator == 1;
  })) << Seen();
  ASSERT_EQ(others.size(), 1u) << Seen();
  EXPECT_EQ(others[0].trap_oid, kColdStart);
  ASSERT_TRUE(WaitFor([&] { return simulator_.Command("rdq").find("\"OS Boot\"") != std::string::npos; }));
  StopWithCtrlC(*service);
  EXPECT_EQ(StoredTrapCount(), 5u)
      << "the kit's and the initiator's enterprise traps are kept in the trap store";
}

// Four requesters at once, Gets and GetNexts mixed: every request is answered, and rightly, so no
// request and no wake-up is lost in the hand-offs between the transport's threads and the session's.
TEST_P(TlrEndToEnd, FourRequestersAtOnceGetEveryAnswer) {
  StartSimulator(20);
  std::unique_ptr<ChildProcess> service;
  StartService(&service, "tlr_sample_host");
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> objects = Walk(kTornel + ".900");
    return std::find_if(objects.begin(), objects.end(), [](const std::string& line) {
             return line.rfind(kTornel + ".900.1.1.8.8 = ", 0) == 0;
           }) != objects.end();
  })) << Seen()
      << service->Output();
  const std::string load =
      simulator_.Command("load --requesters 4 --requests 4000 --type mixed " + kTornel + ".900");
  EXPECT_EQ(load.rfind("ok type=mixed requesters=4 ", 0), 0u) << load;
  EXPECT_NE(load.find(" requests=4000 errors=0 wrong=0 "), std::string::npos) << load;
}

// The processor goes away (the simulator stops) and comes back, then resets its adapter: each time
// the service opens the channel and the session again, registers again and answers, and the traps
// raised while the processor was away are delivered, in order, once it is back.
TEST_P(TlrEndToEnd, ProcessorGoesAwayAndComesBack) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  setenv("TLR_SAMPLE_TRAPS", "100000", 1);  // a trap every cycle
  setenv("TLR_SAMPLE_INTERVAL", "10", 1);   // a cycle every 10 s of service time
  StartSimulator(20);
  std::unique_ptr<ChildProcess> service;
  StartService(&service, "tlr_sample_host");
  ASSERT_TRUE(WaitFor([&] {
    const auto pdus = HostPdus();
    return Registered(pdus, Tornel({900})) && !SampleTrapCycles(Traps()).empty();
  })) << Seen()
      << service->Output();

  // Away: the traps of the cycles meanwhile are stored (one record per cycle, before the trap is
  // queued) but can't be sent. Cycles after the record count at the stop were surely raised while
  // the processor was away.
  simulator_.Stop();
  const DWORD stored = StoredTrapCount();
  ASSERT_TRUE(WaitFor([&] { return StoredTrapCount() >= stored + 2; })) << service->Output();

  // Back: a new session with its registration, and the traps raised meanwhile delivered, in order,
  // with none missing.
  ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
  auto delivered = [](const std::vector<DWORD>& cycles, DWORD first, DWORD last) {
    for (DWORD cycle = first; cycle <= last; ++cycle)
      if (std::find(cycles.begin(), cycles.end(), cycle) == cycles.end()) return false;
    return true;
  };
  ASSERT_TRUE(WaitFor([&] {
    const auto pdus = HostPdus();
    return CountOf(pdus, kAxPduOpen) >= 1 && Registered(pdus, Tornel({900})) &&
           delivered(SampleTrapCycles(Traps()), stored + 1, stored + 2);
  })) << Seen()
      << service->Output();
  std::vector<DWORD> cycles = SampleTrapCycles(Traps());
  EXPECT_TRUE(std::is_sorted(cycles.begin(), cycles.end())) << ::testing::PrintToString(cycles);
  EXPECT_TRUE(delivered(cycles, cycles.front(), cycles.back())) << ::testing::PrintToString(cycles);
  for (const Trap& trap : Traps())
    EXPECT_NE(trap.trap_oid, kColdStart) << "coldStart belongs to the service's start only";
  ASSERT_TRUE(WaitFor([&] { return WalkShows(kTornel + ".900", 64); }));

  // The adapter resets: the channel fails until the service re-creates it and opens a new session
  // (told apart by its session id: the log keeps only the latest packets).
  const DWORD session = RegistrationSession(HostPdus());
  const DWORD last = SampleTrapCycles(Traps()).back();
  ASSERT_EQ(simulator_.Command("fault reset"), "ok\n");
  ASSERT_TRUE(WaitFor([&] {
    const DWORD now = RegistrationSession(HostPdus());
    const auto traps = Traps();
    const auto now_cycles = SampleTrapCycles(traps);
    return now != session && !now_cycles.empty() && now_cycles.back() > last + 1 &&
           traps.back().session == now;
  })) << Seen()
      << service->Output();
  cycles = SampleTrapCycles(Traps());
  EXPECT_TRUE(delivered(cycles, last + 1, cycles.back())) << ::testing::PrintToString(cycles);
  ASSERT_TRUE(WaitFor([&] { return WalkShows(kTornel + ".900", 64); }));

  StopWithCtrlC(*service);
  unsetenv("TLR_SAMPLE_TRAPS");
  unsetenv("TLR_SAMPLE_INTERVAL");
}

// Through the stand-in's service manager: `winhost sc start` runs the sample host, which serves the
// processor; `winhost sc stop` ends it. Every status report carries the controls, check point and
// wait hint of its state, each pending state ends within its hint, and the process is gone after.
TEST(TlrEndToEndSc, ServiceManagerStartsAndStopsTheServingService) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  winhost::testing::TempHostRoot root;
  setenv("WINHOST_TIME_SCALE", "10", 1);
  setenv("XMCSIM_DRIVER", "xmcmpc", 1);
  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(winhost::testing::BinaryPath("xmcsim")), "");
  auto sc = [&](const std::vector<std::string>& args) {
    std::vector<std::string> words = {"sc"};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram(root, "winhost", words);
  };
  auto shows = [&](const char* state) {
    return sc({"query", "qvetlr"}).output.find(state) != std::string::npos;
  };
  sc({"delete", "qvetlr"});  // the sample's own, made again for the sample host
  auto result = sc({"create", "qvetlr", "binPath=", R"("C:\Program Files\Tornel\tlr_sample_host.exe")"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  result = sc({"start", "qvetlr"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([&] { return shows("4  RUNNING"); }));
  const pid_t pid = static_cast<pid_t>(winhost::service::ReadRunState(u"qvetlr").pid);
  ASSERT_GT(pid, 0);

  // Started by the manager, it serves the processor as on the console.
  ASSERT_TRUE(WaitFor(
      [&] { return simulator.Command("walk " + kTornel + ".900").rfind("ok 64 object(s)", 0) == 0; }));

  result = sc({"stop", "qvetlr"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([&] { return shows("1  STOPPED"); }));
  EXPECT_TRUE(WaitFor([&] { return !ProcessRuns(pid); })) << "the service's process is still there";
  EXPECT_EQ(agentx_host_log::LastRequestType(agentx_host_log::PdusOfLog(simulator.Command("agentx-log"))),
            kAxPduClose)
      << "the session is closed at stop";

  struct Expected {
    DWORD state;
    DWORD controls;
    DWORD check_point;
    DWORD wait_hint;
  };
  const Expected expected[] = {
      {SERVICE_START_PENDING, 0, 0, kStartHintMs},
      {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0},
      {SERVICE_STOP_PENDING, 0, 0, kStopHintMs},  // the control handler's answer to STOP
      {SERVICE_STOP_PENDING, 0, 1, kStopHintMs},  // the service main before the stop routine
      {SERVICE_STOPPED, 0, 0, 0},
  };
  const auto history = winhost::service::ReadStatusHistory(u"qvetlr");
  ASSERT_EQ(history.size(), std::size(expected));
  for (std::size_t i = 0; i < history.size(); ++i) {
    const SERVICE_STATUS& status = history[i].status;
    EXPECT_EQ(status.dwCurrentState, expected[i].state) << i;
    EXPECT_EQ(status.dwControlsAccepted, expected[i].controls) << i;
    EXPECT_EQ(status.dwCheckPoint, expected[i].check_point) << i;
    EXPECT_EQ(status.dwWaitHint, expected[i].wait_hint) << i;
    EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32)) << i;
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR)) << i;
    EXPECT_EQ(history[i].pid, static_cast<std::uint32_t>(pid)) << i;
  }
  // Each pending state ended within its hint (report times are platform time, in 100 ns units).
  constexpr std::uint64_t kTicksPerMs = 10000;
  EXPECT_LE(history[1].filetime - history[0].filetime, kStartHintMs * kTicksPerMs);
  EXPECT_LE(history[4].filetime - history[2].filetime, kStopHintMs * kTicksPerMs);
}

}  // namespace
