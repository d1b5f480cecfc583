// What a manager's walk through snmpd costs per object for this package, set against a sub-agent
// written with net-snmp's own agent library (bench/agentx_peer) in the same run:
//
//   peer     agentx_peer serving N rows x 5 integer columns
//   rings    the sample service (tlr_sample_host) through `xmcsim serve --relay`, KpzCiAO0 rings
//   xmcmpc   the same on the XMCMPC device
//   drumlin  snmpsvc with the storage agent, the drive-array controller table
//   bexley   snmpsvc with the server agent, the health event log
//
// One snmpd master (its agentx module and the access control alone) serves them all. Every round
// walks each of them once, in turn, with `snmpwalk` (GetNext); the relay worlds start afresh for their
// walk (one sub-agent at a time may hold the sample's subtree). The report gives, per object, the
// median wall time over the rounds, its ratio to the peer's median, and the CPU time of every process
// on the road (snmpwalk, snmpd, the sub-agent side), which the machine's other load moves far less
// than the wall time. Each round also passes a token round rings of processes (bench/hop_chain.h) as
// many as the sleeping hand-offs of one object's GetNext in each world: that floor, measured beside
// the walks, and what each walk costs above it close the report.
//
//   walk_versus_peer [--rounds N] [--worlds W,W,...] [--smoke]
//
// --worlds: the worlds besides the peer (all of them by default), e.g. --worlds rings,xmcmpc.
// --smoke: a few hundred objects a world and one round, for CI; it fails when a walk misses objects.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agents/bexley/testing/health_records.h"
#include "agents/drumlin/testing/drive_array_records.h"
#include "bench/drumlin_agent.h"
#include "bench/hop_chain.h"
#include "bench/process_run_time.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using process_run_time::ChildrenCpuMicros;
using process_run_time::RunTimeOf;
using snmp_relay_test::Peer;
using Clock = std::chrono::steady_clock;

constexpr char kCommunity[] = "walkbench";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

struct Sizes {
  int rounds = 5;
  int peer_rows = 1000;                                                     // x 5 columns
  int sample_objects = 5000;                                                // the sample service's objects
  int controllers = 200;                                                    // drive-array controller rows
  int events = 1000;                                                        // health event-log rows
  std::vector<std::string> worlds{"rings", "xmcmpc", "drumlin", "bexley"};  // besides the peer
};

bool Walks(const Sizes& sizes, const std::string& world) {
  return std::find(sizes.worlds.begin(), sizes.worlds.end(), world) != sizes.worlds.end();
}

// The threads that sleep and are woken, in turn, for one object of each world's walk:
//   peer     snmpd, the peer, snmpd, snmpwalk
//   rings    snmpd, the relay's reader, the service's transport receive thread, its "AgentX" thread,
//            snmpd, snmpwalk (the simulator's ring service looks for the answer without sleeping)
//   xmcmpc   as the rings with the host's XMCMPC device reader before the transport thread (the
//            simulator's connection looks for the answer without sleeping)
//   drumlin, bexley  snmpd, snmpsvc, snmpd, snmpwalk
int SleepingHops(const std::string& world) {
  if (world == "rings") return 6;
  if (world == "xmcmpc") return 7;
  return 4;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The folder this program runs from: the peer is built beside it.
std::string OwnFolder() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.rfind('/'));
}

// What one world's walks cost: wall time per object of each round, and CPU time summed over the
// rounds, per process.
struct Figures {
  std::vector<double> us_per_object;
  std::map<std::string, double> cpu_us;
  double objects = 0;  // summed over the rounds
};

// snmpd with the access control and nothing but AgentX, and a walk through it.
class Master {
 public:
  explicit Master(const std::string& folder) {
    snmpwalk_ = snmp_relay_test::FindProgram("snmpwalk");
    if (snmpwalk_.empty() || snmp_relay_test::FindProgram("snmpd").empty()) return;
    port_ = snmp_relay_test::FreePort(SOCK_DGRAM);
    agentx_ = "unix:" + folder + "/agentx.sock";
    snmpd_ = snmp_relay_test::StartSnmpd(folder, agentx_, port_,
                                         std::string("rocommunity ") + kCommunity + " 127.0.0.1\n", nullptr,
                                         {"-I", "agentx,vacm_conf"});
  }
  bool running() const { return snmpd_ != nullptr; }
  const std::string& agentx() const { return agentx_; }
  pid_t pid() const { return snmpd_->pid(); }

  // One snmpwalk of the subtree: the objects it listed. A long Hex-STRING breaks over lines; with -On
  // every object's line starts with ".".
  std::size_t Walk(const std::string& subtree) const {
    const std::string text =
        snmp_relay_test::RunCommand(snmpwalk_, {"-v2c", "-c", kCommunity, "-On", "-t", "30", "-r", "1",
                                                "127.0.0.1:" + std::to_string(port_), subtree});
    if (text.empty() || text[0] != '.') return 0;
    std::size_t objects = 1;
    for (std::size_t at = 0; (at = text.find("\n.", at)) != std::string::npos; ++at)
      ++objects;
    // A walk that reaches the end of the master's tree ends on a line that is no object.
    return text.find(" = No more variables left in this MIB View") == std::string::npos ? objects
                                                                                        : objects - 1;
  }

 private:
  std::string snmpwalk_, agentx_;
  int port_ = 0;
  std::unique_ptr<Peer> snmpd_;
};

// One timed walk of `subtree`, with the CPU time of `processes` (name, pid) and of snmpd and snmpwalk
// over it. False when it did not list `expected` objects.
bool TimedWalk(const Master& master, const std::string& subtree, std::size_t expected,
               const std::vector<std::pair<std::string, pid_t>>& processes, Figures* figures) {
  std::vector<double> before;
  for (const auto& [name, pid] : processes)
    before.push_back(RunTimeOf(pid).cpu_us);
  const double snmpd_before = RunTimeOf(master.pid()).cpu_us;
  const double snmpwalk_before = ChildrenCpuMicros();
  const auto start = Clock::now();
  const std::size_t objects = master.Walk(subtree);
  const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (objects != expected) {
    std::fprintf(stderr, "walk_versus_peer: the walk of %s listed %zu objects, not %zu\n", subtree.c_str(),
                 objects, expected);
    return false;
  }
  figures->cpu_us["snmpwalk"] += ChildrenCpuMicros() - snmpwalk_before;
  figures->cpu_us["snmpd"] += RunTimeOf(master.pid()).cpu_us - snmpd_before;
  for (std::size_t i = 0; i < processes.size(); ++i)
    figures->cpu_us[processes[i].first] += RunTimeOf(processes[i].second).cpu_us - before[i];
  figures->us_per_object.push_back(elapsed / static_cast<double>(objects));
  figures->objects += static_cast<double>(objects);
  return true;
}

// The sample service and the relay on one driver kind, in a host root of their own, for one walk.
bool RelayRound(const Master& master, const std::string& driver, const Sizes& sizes, Figures* figures) {
  winhost::testing::TempHostRoot root;
  setenv("XMCSIM_DRIVER", driver.c_str(), 1);
  setenv("TLR_SAMPLE_OBJECTS", std::to_string(sizes.sample_objects).c_str(), 1);
  Peer simulator(winhost::testing::BinaryPath("xmcsim"), {"serve", "--relay", master.agentx()},
                 root.path() + "/xmcsim.out");
  Peer service(winhost::testing::BinaryPath("tlr_sample_host"), {"/debug"}, root.path() + "/tlr.out");
  const std::string sample = kTornel + ".900";
  const auto expected = static_cast<std::size_t>(sizes.sample_objects);
  if (!snmp_relay_test::WaitFor([&] { return master.Walk(sample) == expected; }, 300)) {
    std::fprintf(stderr, "walk_versus_peer: the sample service (%s) did not show up through snmpd\n",
                 driver.c_str());
    return false;
  }
  const bool walked =
      TimedWalk(master, sample, expected, {{"xmcsim", simulator.pid()}, {"tlr", service.pid()}}, figures);
  service.Stop(snmp_relay_test::kServiceStop);
  simulator.Stop();
  // The relay's registration ends with its session; the next round's must not meet it.
  snmp_relay_test::WaitFor([&] { return master.Walk(sample) == 0; }, 30);
  return walked;
}

// The agents' data in the MIB store: `controllers` drive-array controllers and `events` event-log
// entries, the tables kept an hour (no reload during the run).
bool WriteAgentData(const Sizes& sizes) {
  drumlin_bench::KeepTablesAnHour();
  HKEY settings = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                      u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents\\KzMgServ", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &settings, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD timeout = 3600000;
  RegSetValueExW(settings, u"TimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
  RegCloseKey(settings);
  std::vector<drive_array_testing::Record> controllers;
  for (int i = 0; i < sizes.controllers; ++i)
    controllers.push_back(drive_array_testing::Controller(static_cast<DWORD>(i + 1),
                                                          "Array controller in slot " + std::to_string(i + 1),
                                                          "PZK" + std::to_string(100000 + i)));
  if (!drive_array_testing::WriteRows(24, u"ControllerInfo", controllers)) return false;
  std::vector<health_testing::Record> events;
  for (int i = 0; i < sizes.events; ++i)
    events.push_back(health_testing::Event(static_cast<DWORD>(i + 1), "Power supply 2 AC input lost",
                                           std::vector<BYTE>(16, 0x5A)));
  return health_testing::WriteRows(91, "Event", events);
}

int Run(const Sizes& sizes) {
  winhost::testing::TempHostRoot root;
  snmp_relay_test::ConfineNetSnmp(root.path());
  Master master(root.path());
  if (!master.running()) {
    std::fprintf(stderr, "walk_versus_peer: net-snmp is missing or snmpd did not start\n");
    return 1;
  }

  const std::string peer_oid = kTornel + ".990";
  Peer peer(
      OwnFolder() + "/agentx_peer",
      {"--agentx", master.agentx(), "--oid", peer_oid + ".1", "--rows", std::to_string(sizes.peer_rows)},
      root.path() + "/peer.out");

  for (const char* file :
       {"agents/drumlin/testdata/storage-groups.reg", "agents/bexley/testdata/server-groups.reg"}) {
    const auto imported =
        tlr_service_test::RunTool(root, {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/" + file});
    if (imported.exit_code != 0) {
      std::fprintf(stderr, "walk_versus_peer: %s did not import\n", file);
      return 1;
    }
  }
  if (!WriteAgentData(sizes)) {
    std::fprintf(stderr, "walk_versus_peer: the agents' data was not written\n");
    return 1;
  }
  Peer service(winhost::testing::BinaryPath("snmpsvc"), {"run", "--agentx", master.agentx()},
               root.path() + "/snmpsvc.out");

  // The objects of each static world, once all serve them.
  const std::string controllers = kTornel + ".3.2.2.1";
  const std::string events = kTornel + ".6.2.11.3";
  const auto peer_objects = static_cast<std::size_t>(sizes.peer_rows) * 5;
  std::size_t controller_objects = 0, event_objects = 0, peer_listed = 0;
  const bool up = snmp_relay_test::WaitFor(
      [&] {
        controller_objects = master.Walk(controllers);
        event_objects = master.Walk(events);
        peer_listed = master.Walk(peer_oid);
        return peer_listed == peer_objects &&
               controller_objects >= static_cast<std::size_t>(sizes.controllers) &&
               event_objects == static_cast<std::size_t>(sizes.events) * 9;
      },
      sizes.rounds == 1 ? 60 : 300);
  if (!up) {
    std::fprintf(
        stderr,
        "walk_versus_peer: the peer or snmpsvc's agents did not show up through snmpd (objects: peer "
        "%zu of %zu, controllers %zu, events %zu of %d)\n",
        peer_listed, peer_objects, controller_objects, event_objects, sizes.events * 9);
    return 1;
  }

  // The floor: per round, the median of a token's trips round each ring the worlds need.
  std::map<int, std::vector<double>> floors;
  auto measure_floors = [&] {
    constexpr int kTrips = 2000;
    for (int hops : {4, 6, 7}) {
      std::vector<double> trips;
      hop_chain::WithRing(static_cast<std::size_t>(hops), [&](const std::function<bool()>& pass) {
        for (int i = 0; i < kTrips; ++i) {
          const auto start = Clock::now();
          if (!pass()) return;
          trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
      });
      if (!trips.empty()) floors[hops].push_back(Median(std::move(trips)));
    }
  };

  std::vector<std::string> order{"peer"};
  order.insert(order.end(), sizes.worlds.begin(), sizes.worlds.end());
  std::map<std::string, Figures> figures;
  for (int round = 0; round < sizes.rounds; ++round) {
    measure_floors();
    bool ok = TimedWalk(master, peer_oid, peer_objects, {{"agentx_peer", peer.pid()}}, &figures["peer"]) &&
              (!Walks(sizes, "rings") || RelayRound(master, "kpzci", sizes, &figures["rings"])) &&
              (!Walks(sizes, "xmcmpc") || RelayRound(master, "xmcmpc", sizes, &figures["xmcmpc"])) &&
              (!Walks(sizes, "drumlin") || TimedWalk(master, controllers, controller_objects,
                                                     {{"snmpsvc", service.pid()}}, &figures["drumlin"])) &&
              (!Walks(sizes, "bexley") ||
               TimedWalk(master, events, event_objects, {{"snmpsvc", service.pid()}}, &figures["bexley"]));
    if (!ok) return 1;
  }

  const double peer_median = Median(figures["peer"].us_per_object);
  std::printf("%-8s %8s %10s %7s   CPU us per object: process=us ...\n", "world", "objects", "us/object",
              "ratio");
  for (const std::string& world : order) {
    const Figures& f = figures[world];
    const double median = Median(f.us_per_object);
    std::printf("%-8s %8.0f %10.1f %6.2fx  ", world.c_str(), f.objects / sizes.rounds, median,
                peer_median > 0 ? median / peer_median : 0.0);
    for (const auto& [process, cpu] : f.cpu_us)
      std::printf(" %s=%.1f", process.c_str(), cpu / f.objects);
    std::printf("\n");
  }
  // The floor of each world: its sleeping hand-offs alone, what the walk costs above them, and the
  // ratio the world would have if it cost what the peer does plus its own further hand-offs.
  std::printf("\n%-8s %5s %10s %12s %15s\n", "world", "hops", "floor us", "above floor", "ratio at floor");
  const double peer_floor = Median(floors[SleepingHops("peer")]);
  for (const std::string& world : order) {
    const double floor = Median(floors[SleepingHops(world)]);
    std::printf("%-8s %5d %10.1f %12.1f %14.2fx\n", world.c_str(), SleepingHops(world), floor,
                Median(figures[world].us_per_object) - floor,
                peer_median > 0 ? (peer_median + floor - peer_floor) / peer_median : 0.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Sizes sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--smoke") {
      sizes.rounds = 1;
      sizes.peer_rows = 60;
      sizes.sample_objects = 304;
      sizes.controllers = 8;
      sizes.events = 30;
    } else if (option == "--rounds" && i + 1 < argc) {
      sizes.rounds = std::atoi(argv[++i]);
      if (sizes.rounds < 1 || sizes.rounds > 1000) {
        std::fprintf(stderr, "walk_versus_peer: --rounds takes a number from 1 to 1000\n");
        return 2;
      }
    } else if (option == "--worlds" && i + 1 < argc) {
      const std::vector<std::string> known = sizes.worlds;
      sizes.worlds.clear();
      std::string list = argv[++i];
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string world = list.substr(start, end - start);
        if (std::find(known.begin(), known.end(), world) == known.end()) {
          std::fprintf(stderr, "walk_versus_peer: no world \"%s\" (rings, xmcmpc, drumlin, bexley)\n",
                       world.c_str());
          return 2;
        }
        sizes.worlds.push_back(world);
        start = end + 1;
      }
    } else {
      std::fprintf(stderr, "usage: walk_versus_peer [--rounds N] [--worlds W,W,...] [--smoke]\n");
      return 2;
    }
  }
  return Run(sizes);
}
