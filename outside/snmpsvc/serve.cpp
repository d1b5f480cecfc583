/*
 * Runs the service from start to stop. Serve brings up the optional private snmpd, loads the
 * agents, opens the AgentX session and registers a query handler for each region. Its loop then
 * lets the session work in short turns, reports connection changes and passes on traps while a
 * master is connected. Shutdown takes the parts down in reverse order. The status files are
 * rewritten at the steps that change them.
 */
#include "outside/snmpsvc/serve.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "outside/snmpsvc/agent_host.h"
#include "outside/snmpsvc/private_snmpd.h"
#include "outside/snmpsvc/region_query.h"
#include "outside/snmpsvc/status_files.h"
#include "outside/snmpsvc/subagent.h"
#include "platform/base/time.h"

namespace snmpsvc {

namespace {

// How long the loop waits for AgentX traffic before it looks at the agents' trap events again.
constexpr int kTrapPollMs = 20;
// How long a master may take to answer the first time before the loop says that none does.
constexpr auto kMasterPatience = std::chrono::seconds(2);

// Says once what the service waits for, and when the session comes and goes: the library retries
// every second in silence.
class MasterReport {
 public:
  // The address is worked out once here, and private_ picks which advice to print when nobody
  // answers.
  explicit MasterReport(const Options& options)
      : address_(AgentxAddress(options)), private_(options.snmpd_port.has_value()) {}

  // Called on every turn of the loop, and prints only on a change or once when patience runs out.
  // Any message sets told_, so after a lost session the "no master" text does not follow the "went
  // away" one.
  void Update(bool connected) {
    if (connected && !connected_) {
      std::fprintf(stderr, "snmpsvc: serving the agents to the AgentX master at %s\n", address_.c_str());
    } else if (!connected && connected_) {
      std::fprintf(stderr, "snmpsvc: the AgentX master at %s went away; trying again every second\n",
                   address_.c_str());
    } else if (!connected && !told_ && std::chrono::steady_clock::now() - started_ > kMasterPatience) {
      if (private_) {
        std::fprintf(stderr, "snmpsvc: the private snmpd does not answer at %s yet; trying every second\n",
                     address_.c_str());
      } else {
        std::fprintf(stderr,
                     "snmpsvc: no AgentX master answers at %s; trying every second. Start the service with "
                     "--snmpd-port N for a private snmpd, or run net-snmp's snmpd with \"master agentx\" and "
                     "\"agentXSocket %s\"\n",
                     address_.c_str(), address_.c_str());
      }
    } else {
      return;
    }
    std::fflush(stderr);
    told_ = true;
    connected_ = connected;
  }

 private:
  const std::string address_;
  const bool private_;
  // The clock starts when the report is built, just before the loop, so loading the agents does
  // not use up the two seconds.
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool connected_ = false;
  bool told_ = false;
};

// A non-null snmpd requires options.snmpd_port to be set, because it is dereferenced here.
nlohmann::json Status(const Options& options, const char* state, bool connected, const PrivateSnmpd* snmpd) {
  nlohmann::json status{{"pid", ::getpid()},
                        {"mode", options.mode == Mode::kService ? "service" : "run"},
                        {"agentx", AgentxAddress(options)},
                        {"connected", connected},
                        {"state", state}};
  if (snmpd != nullptr)
    status["snmpd"] = {{"pid", snmpd->pid()}, {"port", *options.snmpd_port}, {"log", snmpd->log_path()}};
  return status;
}

}  // namespace

// Blocks until a stop is requested. Returns 0 after a normal stop, 3 when the private snmpd did
// not start and 4 when the AgentX session could not be set up.
int Serve(const Options& options, StopSignal& stop) {
  // A master that goes away must not end the process through a write on its socket.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string folder = StatusFolder();
  std::string error;
  std::unique_ptr<PrivateSnmpd> snmpd;
  if (options.snmpd_port) {
    // Started before the subagent, as it is the master that the subagent will connect to.
    snmpd = PrivateSnmpd::Start(folder + "/snmpd", AgentxAddress(options), *options.snmpd_port,
                                options.community, &error);
    if (snmpd == nullptr) {
      std::fprintf(stderr, "snmpsvc: %s\n", error.c_str());
      WriteStatusFile("status.json", Status(options, "failed", false, nullptr));
      return 3;
    }
  }

  AgentHost host;
  // GetTickCount gives milliseconds, and dividing by 10 makes hundredths of a second, the unit of
  // SNMP time ticks: 12340 becomes 1234.
  host.Load(GetTickCount() / 10);
  std::unique_ptr<SubAgent> subagent = SubAgent::Start("snmpsvc", AgentxAddress(options), folder, &error);
  if (subagent == nullptr) {
    std::fprintf(stderr, "snmpsvc: %s\n", error.c_str());
    WriteStatusFile("status.json", Status(options, "failed", false, snmpd.get()));
    return 4;
  }
  for (const AgentHost::Region& region : host.regions()) {
    ExtensionAgent* agent = region.agent;
    // The handlers outlive this loop, so they hold their own copy of the OID. The agent is held as
    // a bare pointer and must stay loaded as long as the subagent exists.
    const Oid oid = region.oid;
    const AgentQuery query = [agent](RequestKind kind, std::vector<VarBind>& list) {
      return agent->Query(kind, list);
    };
    const bool registered = subagent->Register(
        oid,
        [oid, query](RequestKind kind, std::vector<RegionRequest>& requests) {
          QueryRegion(oid, kind, query, requests);
        },
        &error);
    // A region that can't be registered is handed back to the host with the reason, and the others
    // are still served. The agent report is written after the loop, when all refusals are known.
    if (!registered) host.RefuseRegion(region, error);
  }
  WriteStatusFile("agents.json", host.Report());

  const auto send = [&](const std::vector<VarBind>& varbinds) {
    return subagent->SendNotification(varbinds);
  };
  bool connected = subagent->connected();
  WriteStatusFile("status.json", Status(options, "running", connected, snmpd.get()));
  MasterReport master(options);
  while (!stop.requested()) {
    // The 20 ms limit bounds the wait on a quiet session, so trap events are still looked at
    // regularly.
    subagent->Process(kTrapPollMs, stop.fd());
    master.Update(subagent->connected());
    // Compared with the last written state, so the file is rewritten on a change and not on every
    // turn.
    if (subagent->connected() != connected) {
      connected = subagent->connected();
      WriteStatusFile("status.json", Status(options, "running", connected, snmpd.get()));
    }
    // Traps wait in their agents until there is a master to take them.
    if (connected && !options.hold_traps && host.PollTraps(send) > 0)
      WriteStatusFile("agents.json", host.Report());
  }
  // The subagent goes first, because its handlers point into agents that Unload takes away. The
  // private snmpd goes last, after its client, and the final status therefore names no snmpd.
  subagent.reset();
  host.Unload();
  snmpd.reset();
  WriteStatusFile("status.json", Status(options, "stopped", false, nullptr));
  return 0;
}

}  // namespace snmpsvc
