// The AgentX sub-agent side of the SNMP service, on net-snmp's agent library. The serving loop
// registers each region of each loaded agent here; net-snmp brings the master's requests to the
// region's handler (one call per region and request; GETBULK arrives as GETNEXTs), reconnects when the
// master goes away and comes back, and sends notifications to the master. net-snmp's names stay inside
// the implementation file: this interface speaks only in the types of varbind.h.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/snmpsvc/varbind.h"

namespace snmpsvc {

enum class RequestKind { kGet, kGetNext, kSet };

// What became of one varbind of a request.
enum class Outcome {
  kUnanswered,    // left to the caller's default (GET: noSuchObject; GETNEXT: end of the region; SET: genErr)
  kValue,         // varbind holds the answer (GETNEXT: with the name found); SET: done
  kNoSuchObject,  // GET
  kEndOfRegion,   // GETNEXT: nothing after the name in this region: the master goes on past it
  kError,         // SET: `error` is the SNMP error status
};

struct RegionRequest {
  VarBind varbind;         // in: the name (SET: and the value); out: the answer
  bool inclusive = false;  // GETNEXT: the name itself may be the answer (the master's include flag)
  Outcome outcome = Outcome::kUnanswered;
  int error = 0;
};

// Called on the serving thread with every varbind of one request that falls in the region, in the
// request's order.
using RegionHandler = std::function<void(RequestKind kind, std::vector<RegionRequest>& requests)>;

class SubAgent {
 public:
  // Starts net-snmp's agent library as an AgentX sub-agent of the master at `address` ("unix:PATH",
  // "tcp:HOST:PORT"). A master that is not there yet is tried again every second. One per process.
  // `persistent_folder` receives net-snmp's state files (no system configuration is read).
  static std::unique_ptr<SubAgent> Start(const std::string& name, const std::string& address,
                                         const std::string& persistent_folder, std::string* error);
  ~SubAgent();
  SubAgent(const SubAgent&) = delete;
  SubAgent& operator=(const SubAgent&) = delete;

  // Serves `region` through `handler` (also after a reconnection). False with a reason when the
  // region overlaps one registered before or net-snmp refuses it.
  bool Register(const Oid& region, RegionHandler handler, std::string* error);

  // Waits up to `timeout_ms` real milliseconds for AgentX traffic, net-snmp's timers or `wake_fd`
  // (-1: none) becoming readable, and handles what came.
  void Process(int timeout_ms, int wake_fd);

  // Whether the AgentX session with the master is open.
  bool connected() const;

  // Sends an SNMPv2 notification to the master: `varbinds` start with sysUpTime.0 and snmpTrapOID.0.
  // False when there is no session or net-snmp could not build it.
  bool SendNotification(const std::vector<VarBind>& varbinds);

  struct Registration;  // one served region (the implementation's)

 private:
  SubAgent() = default;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::string name_;
};

}  // namespace snmpsvc
