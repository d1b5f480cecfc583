// A request's path layer by layer, every figure in one run, so that each layer can be set against the
// one below it (ratios within the run matter; the machine may be shared):
//
//  1. the floor: a 64-byte ping-pong between two processes over a bare SOCK_SEQPACKET socket pair, and
//     over two shared-memory slots signalled by futex; and a token passed round a ring of 2, 4, 6 and 7
//     processes (the sleeping hand-offs of a walk through snmpd alone, to a sub-agent, and through the
//     relay on each driver kind);
//  2. the platform: a named-event set/wait round trip between two processes; an overlapped
//     WriteFile/ReadFile round trip (a 64-byte loopback echo) on the XMCMPC device, its device reader
//     thread included;
//  3. the channel: a 64-byte MpcPacketExchange echo on each driver kind;
//  4. the service: a GetNext answered by the sample service (the simulator's master, `xmcsim load`),
//     one and four requesters, on each driver kind; and the service's share of it, from the packet's
//     arrival at the transport's receive thread to the Response sent (tlr_share_us), and to the
//     Response handed to the channel, before the channel's lock and the driver's send
//     (tlr_to_channel_us; timestamps of the benchmark's own build of the sample host,
//     tlr_sample_host_probed; the product has none);
//  5. the relay: snmpwalk of kWalkObjects sample objects through snmpd and `xmcsim serve --relay`, on
//     each driver kind, against snmpd's walk of its own MIB-2 tree in the same setup.
//
// Every benchmark reports the median of one round trip (median_us; per object for walks: us_per_object).
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/hop_chain.h"
#include "bench/process_run_time.h"
#include "bench/request_path_probe_file.h"
#include "mpc/kpzci.h"
#include "mpc/mpc_channel.h"
#include "mpc/mpchdr.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/process.h"
#include "platform/devio/devio.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

extern char** environ;

namespace {

using process_run_time::ChildrenCpuMicros;
using process_run_time::ProcessRunTime;
using process_run_time::RunTimeOf;

constexpr std::size_t kPayload = 64;
constexpr int kWalkObjects = 5000;
constexpr int kLoadRequests = 4000;
constexpr char kCommunity[] = "pathbench";
const std::string kSample = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".900";
const std::string kMib2 = ".1.3.6.1.2.1";

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The times the calling thread slept so far (voluntary context switches).
double SleepsOfThisThread() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

// Times each iteration of `round_trip` (which returns false on failure) and reports the median, and how
// often the caller slept per round trip (sleeps: 1 is the floor of a round trip to another process).
template <class RoundTrip>
void TimeRoundTrips(benchmark::State& state, RoundTrip round_trip) {
  std::vector<double> latencies;
  latencies.reserve(state.max_iterations);
  const double sleeps = SleepsOfThisThread();
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!round_trip()) {
      state.SkipWithError("a round trip failed");
      return;
    }
    latencies.push_back(Micros(start, Clock::now()));
  }
  state.counters["sleeps"] = (SleepsOfThisThread() - sleeps) / static_cast<double>(state.iterations());
  state.counters["median_us"] = Median(std::move(latencies));
  state.SetItemsProcessed(state.iterations());
}

// ---- 1. The floor ------------------------------------------------------------------------------

void BM_FloorSeqpacket(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    char buffer[kPayload];
    for (;;) {
      const ssize_t got = ::recv(fds[1], buffer, sizeof buffer, 0);
      if (got <= 0 || ::send(fds[1], buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) ::_exit(0);
    }
  }
  ::close(fds[1]);
  char out[kPayload], in[kPayload];
  std::memset(out, 0x5A, sizeof out);
  TimeRoundTrips(state, [&] {
    return ::send(fds[0], out, sizeof out, MSG_NOSIGNAL) == kPayload &&
           ::recv(fds[0], in, sizeof in, 0) == kPayload;
  });
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
}

// One slot of the shared-memory ping-pong: a sequence word (the futex) and the packet.
struct Slot {
  std::atomic<std::uint32_t> sequence;
  std::uint8_t data[kPayload];
};

void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t seen) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, seen, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Puts the packet in `to` and wakes its reader.
void Post(Slot* to, const std::uint8_t* packet) {
  std::memcpy(to->data, packet, kPayload);
  to->sequence.fetch_add(1);
  FutexWake(&to->sequence);
}

// Waits until `from` moves past `seen`; its new sequence.
std::uint32_t WaitPast(Slot* from, std::uint32_t seen) {
  std::uint32_t now;
  while ((now = from->sequence.load()) == seen)
    FutexWait(&from->sequence, seen);
  return now;
}

void BM_FloorSharedMemoryFutex(benchmark::State& state) {
  void* memory = ::mmap(nullptr, 2 * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    state.SkipWithError("mmap");
    return;
  }
  Slot* ping = new (memory) Slot{};
  Slot* pong = new (static_cast<Slot*>(memory) + 1) Slot{};
  const pid_t child = ::fork();
  if (child == 0) {
    std::uint32_t seen = 0;
    for (;;) {
      seen = WaitPast(ping, seen);
      if (ping->data[0] == 0) ::_exit(0);
      Post(pong, ping->data);
    }
  }
  std::uint8_t packet[kPayload], reply[kPayload];
  std::memset(packet, 0x5A, sizeof packet);
  std::uint32_t seen = 0;
  TimeRoundTrips(state, [&] {
    Post(ping, packet);
    seen = WaitPast(pong, seen);
    std::memcpy(reply, pong->data, kPayload);
    return reply[0] == 0x5A;
  });
  std::memset(packet, 0, sizeof packet);  // the stop packet
  Post(ping, packet);
  ::waitpid(child, nullptr, 0);
  ::munmap(memory, 2 * sizeof(Slot));
}

// A 64-byte token passed once round a ring of `hops` processes (the benchmark is one), each sleeping
// in recv on a SOCK_SEQPACKET socket until its neighbour sends: the floor of a request that wakes that
// many sleeping threads in turn on this machine. Two hops are the ping-pong above and a walk of snmpd's
// own tree; a walk through snmpd to a sub-agent that answers on the thread it reads with has four,
// through snmpd and the relay six on the rings and seven on XMCMPC (walk_versus_peer names them).
void BM_FloorHopChain(benchmark::State& state) {
  const auto hops = static_cast<std::size_t>(state.range(0));
  const bool made =
      hop_chain::WithRing(hops, [&](const std::function<bool()>& pass) { TimeRoundTrips(state, pass); });
  if (!made) state.SkipWithError("the ring of processes could not be made");
  state.SetLabel(std::to_string(hops) + " sleeping hops");
}

BENCHMARK(BM_FloorSeqpacket)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_FloorSharedMemoryFutex)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_FloorHopChain)->ArgName("hops")->Arg(2)->Arg(4)->Arg(6)->Arg(7)->Iterations(20000)->UseRealTime();

// ---- 2. The platform: named events ---------------------------------------------------------------

void BM_PlatformNamedEventProcesses(benchmark::State& state) {
  winhost::testing::TempHostRoot root;
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"Global\\PathBenchPing");
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"Global\\PathBenchPong");
  std::string path = winhost::testing::TestBinaryPath("named_objects_helper");
  std::string command = "ping-pong", ping_name = "Global\\PathBenchPing", pong_name = "Global\\PathBenchPong";
  std::string count = std::to_string(state.max_iterations);
  char* argv[] = {path.data(), command.data(), ping_name.data(), pong_name.data(), count.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
    state.SkipWithError("can't start named_objects_helper");
    return;
  }
  bool answered = true;
  TimeRoundTrips(state, [&] {
    SetEvent(ping);
    answered = WaitForSingleObject(pong, 60000) == WAIT_OBJECT_0;
    return answered;
  });
  if (!answered) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_PlatformNamedEventProcesses)->Iterations(20000)->UseRealTime();

// ---- The worlds of one driver kind ---------------------------------------------------------------

// The load figures of the last `xmcsim load` run, from its summary line.
double Field(const std::string& summary, const std::string& key) {
  const std::size_t at = summary.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  return std::strtod(summary.c_str() + at + key.size() + 2, nullptr);
}

// The simulator and the probed sample service of one driver kind: devio, the channel and the load.
struct ServiceWorld {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  std::unique_ptr<tlr_service_test::ChildProcess> host;
  std::string driver, problem, probe_path;
  void* probe = MAP_FAILED;

  explicit ServiceWorld(std::string kind) : driver(std::move(kind)) {
    setenv("XMCSIM_DRIVER", driver.c_str(), 1);
    setenv("TLR_SAMPLE_OBJECTS", std::to_string(kWalkObjects).c_str(), 1);
    probe_path = root.path() + "/request_path.probe";
    setenv("TLR_REQUEST_PATH_PROBE", probe_path.c_str(), 1);
    problem = simulator.Start(winhost::testing::BinaryPath("xmcsim"));
    if (!problem.empty()) return;
    host = std::make_unique<tlr_service_test::ChildProcess>(
        "tlr_sample_host_probed", std::vector<std::string>{"/debug"}, root.path() + "/host.out");
    const std::string last = kSample + ".1.1.8." + std::to_string(kWalkObjects / 8) + " = ";
    if (!tlr_service_test::WaitFor(
            [&] { return simulator.Command("walk " + kSample).find(last) != std::string::npos; }, 120)) {
      problem = "the service did not publish its sample objects";
      return;
    }
    const int fd = ::open(probe_path.c_str(), O_RDONLY);
    if (fd >= 0) {
      probe = ::mmap(nullptr, request_path_probe_file::kFileSize, PROT_READ, MAP_SHARED, fd, 0);
      ::close(fd);
    }
    // The channel of this process (devio and MpcPacketExchange): the driver kind is found anew.
    KpzCiForgetDriverForTesting();
    MpcInitialize(nullptr);
  }
  ~ServiceWorld() {
    MpcTerminate();
    if (probe != MAP_FAILED) ::munmap(probe, request_path_probe_file::kFileSize);
    host.reset();
    simulator.Stop();
  }

  // The requests the probe recorded, no more than its file has room for.
  std::uint64_t ProbeCount() const {
    if (probe == MAP_FAILED) return 0;
    const auto* count = reinterpret_cast<const std::atomic<std::uint64_t>*>(
        static_cast<const char*>(probe) + request_path_probe_file::kCountOffset);
    return std::min<std::uint64_t>(count->load(), request_path_probe_file::kMaxSamples);
  }
  using Until = request_path_probe_file::Until;
  // The probe's figures `until` from the request `from` on, in microseconds.
  std::vector<double> ProbeSamples(std::uint64_t from, Until until) const {
    std::vector<double> samples;
    const auto* values = reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(probe) +
                                                                request_path_probe_file::kSamplesOffset);
    for (std::uint64_t i = from, n = ProbeCount(); i < n; ++i)
      samples.push_back(
          values[request_path_probe_file::kFiguresPerSample * i + static_cast<std::size_t>(until)] / 1000.0);
    return samples;
  }
};

// snmpd as AgentX master, the relay simulator and the (plain) sample service of one driver kind.
struct RelayWorld {
  winhost::testing::TempHostRoot root;
  std::string driver, problem, snmpwalk;
  int port = 0;
  std::unique_ptr<snmp_relay_test::Peer> snmpd, simulator, service;

  explicit RelayWorld(std::string kind) : driver(std::move(kind)) {
    snmpwalk = snmp_relay_test::FindProgram("snmpwalk");
    if (snmpwalk.empty() || snmp_relay_test::FindProgram("snmpd").empty()) {
      problem = "net-snmp is missing";
      return;
    }
    setenv("XMCSIM_DRIVER", driver.c_str(), 1);
    setenv("TLR_SAMPLE_OBJECTS", std::to_string(kWalkObjects).c_str(), 1);
    snmp_relay_test::ConfineNetSnmp(root.path());
    port = snmp_relay_test::FreePort(SOCK_DGRAM);
    const std::string agentx = "unix:" + root.path() + "/agentx.sock";
    snmpd = snmp_relay_test::StartSnmpd(root.path(), agentx, port,
                                        std::string("rocommunity ") + kCommunity + " 127.0.0.1\n");
    if (snmpd == nullptr) {
      problem = "snmpd did not start";
      return;
    }
    simulator = std::make_unique<snmp_relay_test::Peer>(winhost::testing::BinaryPath("xmcsim"),
                                                        std::vector<std::string>{"serve", "--relay", agentx},
                                                        root.path() + "/xmcsim.out");
    service =
        std::make_unique<snmp_relay_test::Peer>(winhost::testing::BinaryPath("tlr_sample_host"),
                                                std::vector<std::string>{"/debug"}, root.path() + "/tlr.out");
    if (!snmp_relay_test::WaitFor([&] { return Walk(kSample) == kWalkObjects; }, 300))
      problem = "the sample service did not show up through snmpd";
  }
  ~RelayWorld() {
    if (service) service->Stop(snmp_relay_test::kServiceStop);
    if (simulator) simulator->Stop();
    if (snmpd) snmpd->Stop();
  }

  // One snmpwalk: the objects it listed.
  std::size_t Walk(const std::string& subtree) const {
    const std::string listed =
        snmp_relay_test::RunCommand(snmpwalk, {"-v2c", "-c", kCommunity, "-On", "-t", "30", "-r", "1",
                                               "127.0.0.1:" + std::to_string(port), subtree});
    return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
  }
};

// One world at a time (one host root at a time): asking for another ends the current one.
template <class World>
World& WorldFor(const std::string& driver) {
  static std::unique_ptr<ServiceWorld> service;
  static std::unique_ptr<RelayWorld> relay;
  if constexpr (std::is_same_v<World, ServiceWorld>) {
    if (!service || service->driver != driver) {
      relay.reset();
      service.reset();
      service = std::make_unique<ServiceWorld>(driver);
    }
    return *service;
  } else {
    if (!relay || relay->driver != driver) {
      service.reset();
      relay.reset();
      relay = std::make_unique<RelayWorld>(driver);
    }
    return *relay;
  }
}

// ---- 2. The platform: overlapped I/O on the XMCMPC device ----------------------------------------

constexpr DWORD kSetBuffers = 0x22320C;
constexpr DWORD kCreateChannel = 0x223210;

// Waits for an overlapped operation that may still be pending.
bool Finish(HANDLE device, OVERLAPPED* overlapped, BOOL started, DWORD* count) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(device, overlapped, count, TRUE) != FALSE;
}

void BM_PlatformDevIoXmcmpc(benchmark::State& state) {
  ServiceWorld& world = WorldFor<ServiceWorld>("xmcmpc");
  if (!world.problem.empty()) {
    state.SkipWithError(world.problem.c_str());
    return;
  }
  HANDLE device =
      CreateFileW(u"\\\\.\\Global\\XMCMPC", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    state.SkipWithError("can't open the XMCMPC device");
    return;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  BYTE buffers[16] = {2, 0, 0, 0, 0, 0x10, 0, 0, 2, 0, 0, 0, 0, 0x10, 0, 0};  // 2 x 4096 each way
  DWORD count = 0;
  const bool ready =
      Finish(device, &overlapped,
             DeviceIoControl(device, kSetBuffers, buffers, sizeof buffers, nullptr, 0, &count, &overlapped),
             &count) &&
      Finish(device, &overlapped,
             DeviceIoControl(device, kCreateChannel, nullptr, 0, nullptr, 0, &count, &overlapped), &count);
  if (!ready) {
    state.SkipWithError("the XMCMPC device refused the channel set-up");
  } else {
    std::vector<BYTE> request(kPayload, 0x5A), reply(4096);
    WORD sequence = 0;
    TimeRoundTrips(state, [&] {
      MPCHDR{kPayload, ++sequence, xmcsim::kLoopbackEcho, xmcsim::kLoopbackService, 0}.Store(request.data());
      DWORD written = 0, read = 0;
      ResetEvent(event);
      if (!Finish(
              device, &overlapped,
              WriteFile(device, request.data(), static_cast<DWORD>(request.size()), &written, &overlapped),
              &written))
        return false;
      ResetEvent(event);
      if (!Finish(device, &overlapped,
                  ReadFile(device, reply.data(), static_cast<DWORD>(reply.size()), &read, &overlapped),
                  &read))
        return false;
      return read == kPayload && MPCHDR::Load(reply.data()).sequence == sequence;
    });
  }
  CloseHandle(event);
  CloseHandle(device);
  state.SetLabel("xmcmpc");
}

// ---- 3. The channel ------------------------------------------------------------------------------

void BM_ChannelEcho(benchmark::State& state, const char* driver) {
  ServiceWorld& world = WorldFor<ServiceWorld>(driver);
  if (!world.problem.empty()) {
    state.SkipWithError(world.problem.c_str());
    return;
  }
  HCHANNEL channel = nullptr;
  if (MpcCreate(&channel) != ERROR_SUCCESS) {
    state.SkipWithError("MpcCreate");
    return;
  }
  std::vector<BYTE> request(kPayload, 0x5A), reply(4096);
  WORD sequence = 0;
  TimeRoundTrips(state, [&] {
    MPCHDR{kPayload, ++sequence, xmcsim::kLoopbackEcho, xmcsim::kLoopbackService, 0}.Store(request.data());
    return MpcPacketExchange(channel, request.data(), reply.data(), static_cast<DWORD>(reply.size())) == 0;
  });
  MpcClose(channel);
  state.SetLabel(driver);
}

// ---- 4. The service ------------------------------------------------------------------------------

// Each iteration is one load run of kLoadRequests GetNexts; median_us is the master's median over the
// runs, tlr_share_us the median of the service's own part of every request of the runs (up to the
// Response sent), tlr_to_channel_us that part up to the Response handed to the channel.
void BM_ServiceGetNext(benchmark::State& state, const char* driver) {
  ServiceWorld& world = WorldFor<ServiceWorld>(driver);
  if (!world.problem.empty()) {
    state.SkipWithError(world.problem.c_str());
    return;
  }
  const std::string command = "load --requesters " + std::to_string(state.range(0)) + " --requests " +
                              std::to_string(kLoadRequests) + " --type getnext " + kSample;
  std::vector<double> medians;
  const std::uint64_t first = world.ProbeCount();
  const ProcessRunTime before = RunTimeOf(world.host->pid());
  for (auto _ : state) {
    const std::string summary = world.simulator.Command(command);
    if (summary.rfind("ok ", 0) != 0) {
      state.SkipWithError(summary.c_str());
      return;
    }
    state.SetIterationTime(Field(summary, "seconds"));
    medians.push_back(Field(summary, "median_us"));
  }
  state.counters["median_us"] = Median(medians);
  state.counters["tlr_share_us"] = Median(world.ProbeSamples(first, ServiceWorld::Until::kSent));
  state.counters["tlr_to_channel_us"] =
      Median(world.ProbeSamples(first, ServiceWorld::Until::kHandedToChannel));
  const ProcessRunTime after = RunTimeOf(world.host->pid());
  const double requests = static_cast<double>(state.iterations()) * kLoadRequests;
  state.counters["tlr_cpu_us"] = (after.cpu_us - before.cpu_us) / requests;
  state.counters["tlr_wakeups"] = (after.wakeups - before.wakeups) / requests;
  if (std::getenv("REQUEST_PATH_THREADS") != nullptr) {
    for (const auto& [name, count] : after.wakeups_by_thread)
      std::fprintf(stderr, "  %-24s %.2f wake-ups per request\n", name.c_str(),
                   (count - before.wakeups_by_thread.at(name)) / requests);
  }
  state.SetItemsProcessed(state.iterations() * kLoadRequests);
  state.SetLabel(world.driver);
}

// The simulator's own master walking the sample subtree by GetNext (no snmpd): us_per_object.
void BM_ServiceWalk(benchmark::State& state, const char* driver) {
  ServiceWorld& world = WorldFor<ServiceWorld>(driver);
  if (!world.problem.empty()) {
    state.SkipWithError(world.problem.c_str());
    return;
  }
  std::vector<double> per_object;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string listed = world.simulator.Command("walk " + kSample);
    const double elapsed = Micros(start, Clock::now());
    state.SetIterationTime(elapsed / 1e6);
    const auto objects = std::count(listed.begin(), listed.end(), '\n');
    if (objects < kWalkObjects) {
      state.SkipWithError("the walk listed too little");
      return;
    }
    per_object.push_back(elapsed / static_cast<double>(objects));
  }
  state.counters["us_per_object"] = Median(per_object);
  state.SetLabel(world.driver);
}

// With no requests: the CPU time and the times scheduled in per second of the service and of the
// simulator (idle cost; no busy polling).
void BM_Idle(benchmark::State& state, const char* driver) {
  ServiceWorld& world = WorldFor<ServiceWorld>(driver);
  if (!world.problem.empty()) {
    state.SkipWithError(world.problem.c_str());
    return;
  }
  ProcessRunTime service{}, simulator{};
  double seconds = 0;
  for (auto _ : state) {
    const ProcessRunTime service_before = RunTimeOf(world.host->pid());
    const ProcessRunTime simulator_before = RunTimeOf(world.simulator.pid());
    ::usleep(1'000'000);
    const ProcessRunTime service_after = RunTimeOf(world.host->pid());
    const ProcessRunTime simulator_after = RunTimeOf(world.simulator.pid());
    service.cpu_us += service_after.cpu_us - service_before.cpu_us;
    service.wakeups += service_after.wakeups - service_before.wakeups;
    simulator.cpu_us += simulator_after.cpu_us - simulator_before.cpu_us;
    simulator.wakeups += simulator_after.wakeups - simulator_before.wakeups;
    seconds += 1;
  }
  state.counters["tlr_cpu_us_per_s"] = service.cpu_us / seconds;
  state.counters["tlr_wakeups_per_s"] = service.wakeups / seconds;
  state.counters["xmcsim_cpu_us_per_s"] = simulator.cpu_us / seconds;
  state.counters["xmcsim_wakeups_per_s"] = simulator.wakeups / seconds;
  state.SetLabel(world.driver);
}

// ---- 5. The relay --------------------------------------------------------------------------------

// Each iteration is one snmpwalk; us_per_object is the median over the walks.
void BM_RelayWalk(benchmark::State& state, const char* driver, bool native) {
  RelayWorld& world = WorldFor<RelayWorld>(driver);
  if (!world.problem.empty()) {
    state.SkipWithError(world.problem.c_str());
    return;
  }
  std::vector<double> per_object;
  std::size_t objects = 0, walked = 0;
  const ProcessRunTime snmpd_before = RunTimeOf(world.snmpd->pid());
  const ProcessRunTime simulator_before = RunTimeOf(world.simulator->pid());
  const ProcessRunTime service_before = RunTimeOf(world.service->pid());
  const double snmpwalk_before = ChildrenCpuMicros();
  for (auto _ : state) {
    const auto start = Clock::now();
    objects = world.Walk(native ? kMib2 : kSample);
    walked += objects;
    const double elapsed = Micros(start, Clock::now());
    state.SetIterationTime(elapsed / 1e6);
    if (objects == 0) {
      state.SkipWithError("the walk listed nothing");
      return;
    }
    per_object.push_back(elapsed / static_cast<double>(objects));
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["us_per_object"] = Median(per_object);
  // Where the CPU of one object goes: every process of the walk, in turn on its critical path.
  const auto n = static_cast<double>(walked);
  state.counters["snmpwalk_cpu_us"] = (ChildrenCpuMicros() - snmpwalk_before) / n;
  state.counters["snmpd_cpu_us"] = (RunTimeOf(world.snmpd->pid()).cpu_us - snmpd_before.cpu_us) / n;
  if (!native) {
    state.counters["xmcsim_cpu_us"] =
        (RunTimeOf(world.simulator->pid()).cpu_us - simulator_before.cpu_us) / n;
    state.counters["tlr_cpu_us"] = (RunTimeOf(world.service->pid()).cpu_us - service_before.cpu_us) / n;
  }
  state.SetLabel(world.driver + (native ? ", snmpd's own MIB-2" : ", through the relay"));
}

// Registered in run order: the worlds of one kind, then the other's.
BENCHMARK(BM_PlatformDevIoXmcmpc)->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(BM_ChannelEcho, xmcmpc, "xmcmpc")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(BM_ServiceGetNext, xmcmpc, "xmcmpc")
    ->ArgName("requesters")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServiceWalk, xmcmpc, "xmcmpc")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Idle, xmcmpc, "xmcmpc")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChannelEcho, kpzci, "kpzci")->Iterations(20000)->UseRealTime();
BENCHMARK_CAPTURE(BM_ServiceGetNext, kpzci, "kpzci")
    ->ArgName("requesters")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServiceWalk, kpzci, "kpzci")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Idle, kpzci, "kpzci")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RelayWalk, xmcmpc, "xmcmpc", false)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RelayWalk, xmcmpc_native, "xmcmpc", true)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RelayWalk, kpzci, "kpzci", false)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RelayWalk, kpzci_native, "kpzci", true)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
