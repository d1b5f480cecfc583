/*
 * Runs the simulated management processor as one process and turns text commands into actions on
 * it. The constructor fills one router, which both channel endpoints share along with one fault
 * plan, so a fault armed by a command can touch packets on either device. Serve blocks the stop
 * signals, installs the relay if one was asked for, starts the endpoints and then the control
 * server, and waits for a signal to take it all down again. Meanwhile the control server passes
 * command lines to Execute, which answers with text. Relay, bridge and MIB state is reached
 * through free functions, not through members.
 */
#include "outside/xmc/simulator.h"

#include "outside/xmc/handlers/device_flash.h"
#include "outside/xmc/handlers/processor_devices.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "outside/xmc/command_number.h"
#include "outside/xmc/handlers/agentx_garbage.h"
#include "outside/xmc/handlers/agentx_link.h"
#include "outside/xmc/handlers/agentx_load.h"
#include "outside/xmc/handlers/bmc.h"
#include "outside/xmc/handlers/bridge_link.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "outside/xmc/handlers/channel_security.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/handlers/health_log.h"
#include "outside/xmc/handlers/processor.h"
#include "outside/xmc/handlers/tovax.h"
#include "platform/base/host.h"

namespace xmcsim {
namespace {

// Splits at whitespace only: runs of blanks collapse and quotes mean nothing. A blank line gives
// no words, and commands that take free text receive it in pieces too.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// A decimal number in [0, limit]; nothing otherwise.
std::optional<std::uint64_t> Number(const std::string& text, std::uint64_t limit) {
  return CommandNumber(text, 0, limit);
}

// The optional count argument at `index` (default 1).
std::optional<std::uint64_t> OptionalNumber(const std::vector<std::string>& words, std::size_t index,
                                            std::uint64_t fallback, std::uint64_t limit) {
  // Only a missing word yields the fallback, which is not held against the limit. A word that is
  // there but does not parse yields nothing, so "fault short" cuts to 12 bytes while "fault short
  // x" is refused.
  if (words.size() <= index) return fallback;
  return Number(words[index], limit);
}

}  // namespace

// Returns a string literal, so the pointer stays valid for the whole run and nobody frees it.
// Defaults quoted here are written a second time in the code that applies them, such as the 12
// bytes of "fault short" in Execute, and have to change together.
const char* UsageText() {
  return "usage: xmcsim COMMAND [ARGUMENTS]\n"
         "\n"
         "The simulated management processor of the host in $WINHOST_ROOT: it serves the channel devices\n"
         "(the XMCMPC device, devices/XMCMPC, and the shared-ring adapter, devices/KpzCiAO0) and takes\n"
         "client commands on its control socket (xmc/control).\n"
         "\n"
         "Commands:\n"
         "  serve [--driver KIND] [--relay TARGET] [--mib FILE]\n"
         "                           run the simulator in the foreground until stopped (SIGINT, SIGTERM\n"
         "                           or 'xmcsim stop'); KIND is xmcmpc, kpzci or both: the channel\n"
         "                           devices it offers (default: $XMCSIM_DRIVER, else xmcmpc). With\n"
         "                           --relay the host's AgentX PDUs go, unchanged, to the outside AgentX\n"
         "                           master at TARGET (unix:PATH or tcp:HOST:PORT, e.g. snmpd's\n"
         "                           agentXSocket) and its PDUs come back to the host; get, getnext and\n"
         "                           walk are then refused (ask the master with snmpget or snmpwalk).\n"
         "                           The bridge requests are answered from the MIB file FILE (default:\n"
         "                           the description's xmc section, 'mib'); a bad file ends it (78)\n"
         "  status                   show whether it runs, its open channels and the armed faults\n"
         "  stop                     stop the running simulator\n"
         "  fault busy N             refuse the next N packets with 'send queue full' (ERROR_BUSY, 170)\n"
         "  fault silence MS         send nothing to the host for MS milliseconds (platform time);\n"
         "                           packets are dropped\n"
         "  fault refuse STATUS [N]  fail the next N (default 1) writes or driver controls with the\n"
         "                           Win32 error STATUS\n"
         "  fault reset              reset the adapter: every open channel fails until it is reset or\n"
         "                           re-created\n"
         "  fault wrong-seq [N]      precede the next packet to the host by N (default 1) copies with\n"
         "                           foreign sequence numbers\n"
         "  fault short [BYTES]      cut the next packet to the host to BYTES bytes (default 12),\n"
         "                           leaving its size field as it was\n"
         "  fault absent             remove the channel device (the driver is gone)\n"
         "  fault ipmi-absent|ipmi-present\n"
         "                           remove the IPMI driver's device (devices/IPMI) or bring it back\n"
         "  fault present            bring the channel device back\n"
         "  fault gcm-tag            send the next encrypted packet with a wrong tag\n"
         "  fault replay             send the last encrypted packet again before the next one\n"
         "  fault cert garbage|ec|long\n"
         "                           answer the next certificate request with bytes that are no\n"
         "                           certificate, an EC certificate, or one padded past 3072 bytes\n"
         "  fault login-refuse       refuse the next login\n"
         "  fault clear              disarm every fault\n"
         "  fault flash stall|fail CODE|busy|old-firmware|clear\n"
         "                           the device flash handler: progress stops at 99, the flash fails\n"
         "                           with CODE, opening answers busy or firmware too old, or disarm\n"
         "  flashed                  show the last flashed image: its name, size and SHA-256\n"
         "  flash-uploads            show the last upload request's size and the upload lengths since\n"
         "                           the last open of a flash session\n"
         "  security [state|generation|hardware-code N]\n"
         "                           show the processor's generation, security state and users (names\n"
         "                           and privileges; never keys), or change a setting (0-255; a state\n"
         "                           above 3 requires security)\n"
         "  send-event TEXT          send an event text (0x95) on every channel with the AgentX link open\n"
         "  send-shutdown OP SECONDS [REASON]\n"
         "                           send a shutdown request (0x195); OP is shutdown, reboot or cancel\n"
         "  send-packet HEX          send one whole packet, bytes as given (8 to 65535 bytes), on the same\n"
         "                           channels and on those with a started bridge session\n"
         "  agentx-log               show the AgentX-link packets the host sent, one hex line each\n"
         "  traps [--clear]          show the notifications (Notify PDUs) the host sent, the last 256,\n"
         "                           decoded, one block per trap (--clear: forget them)\n"
         "  rdq                      show the health-log records, decoded, one line each\n"
         "  rdq-clear [off]          erase the health log and report it as cleared (off: stop reporting)\n"
         "  rdq-disable [off]        report the health log as disabled (off: enabled again)\n"
         "  rdq-status5              forget every health-log feeder: their next request is answered 5\n"
         "  rdq-refuse STATUS [N]    answer the next N (default 1) health-log writes with STATUS\n"
         "  rdq-log                  show the health-log packets the host sent, one hex line each\n"
         "  rdq-files                list the files of the health log's file interface with their sizes\n"
         "  zev                      show the server event log (ZEV) records\n"
         "  ev get NAME | ev set NAME TEXT\n"
         "                           read or set one of the management controller's named variables\n"
         "  ipmi-cc CODE [N]         answer the next N (default 1) IPMI requests with completion code CODE\n"
         "  tovax                    show the TOVAX engine's events (script packets, elements, file "
         "requests)\n"
         "  tovax-fault busy|parse|no-close|clear\n"
         "                           the next script finds the parser busy, fails to parse, or gets an\n"
         "                           unclosed RESPONSE element\n"
         "  get OID                  ask the registered sub-agent for one object (numeric OID)\n"
         "  getnext OID              ask the registered sub-agent for the object after OID\n"
         "  registrations            the subtrees the open sub-agent sessions registered, one 'OID priority\n"
         "                           P session S' line each, in the order they came (a session goes when\n"
         "                           it closes or its channel ends)\n"
         "  walk [OID]               every object under OID (default: the tornel root), one\n"
         "                           'OID = TYPE: value' line each, as net-snmp prints them (-On)\n"
         "  load [--requesters N] [--requests M] [--type get|getnext|mixed] [ROOT]\n"
         "                           learn the objects under ROOT (default: the tornel root) by a walk,\n"
         "                           then send M requests (default 1000) from N threads (default 1) and\n"
         "                           check every answer; prints requests, errors, wrong answers, seconds,\n"
         "                           requests per second and the median and 99th-percentile latency\n"
         "  garbage [--packets N] [--seed S]\n"
         "                           send N (default 1000) malformed AgentX packets, reproducible from\n"
         "                           seed S, on every channel with the AgentX link open; prints the count\n"
         "                           of each kind\n"
         "  bridge-entries N [PER-PACKET [lose]]\n"
         "                           answer the next bridge opens with N entries (default 3), PER-PACKET\n"
         "                           a packet (default: as many as fit), in continuation packets (lose:\n"
         "                           announced but never sent)\n"
         "  bridge-refuse open|start|close|request STATUS [N]\n"
         "                           answer the next N (default 1) bridge packets of that kind with STATUS\n"
         "  bridge-names full|prefix request answers name their objects in full form, or in prefix\n"
         "                           form where the name allows (the default)\n"
         "  notify [--before-reply] TRAP [BINDING...]\n"
         "                           send a Notify (tornel.0.TRAP) to every started bridge session and\n"
         "                           check the answers; a BINDING is a MIB file line or an OID valued from\n"
         "                           the MIB; the Notify PDU takes at most 4080 bytes; --before-reply sends\n"
         "                           it just before the next bridge reply\n"
         "  mib-load FILE            serve the objects of a MIB file (snmpwalk -On lines); a file that "
         "can't\n"
         "                           be read or holds no object is refused and the served MIB stays\n"
         "  mib [OID]                print the served objects (under OID), as snmpwalk -On does\n"
         "  help, --help, /?         show this text; COMMAND --help shows the command's usage line\n"
         "\n"
         "A command line takes at most 262144 bytes. A command to a session that has gone ends at once\n"
         "(\"the session closed\"); commands are served side by side, so that one waiting never holds up\n"
         "another.\n";
}

// The endpoints get references to the router and the fault plan, and the two visitors capture
// this, so a Simulator must stay where it was built while they are in use. Together the visitors
// let one command reach the channels of both devices.
Simulator::Simulator()
    : mpc_endpoint_(router_, faults_),
      ring_endpoint_(router_, faults_),
      channels_(
          {[this](const std::function<void(Channel&)>& visit) { mpc_endpoint_.ForEachChannel(visit); },
           [this](const std::function<void(Channel&)>& visit) { ring_endpoint_.ForEachChannel(visit); }}) {
  // The router has no lock of its own, so its tables must be complete before Serve starts the
  // endpoints, whose threads call Dispatch.
  RegisterAllHandlers(router_);
  // A full reset silences the host's channels through the same call as "fault silence". The action
  // holds a bare this and must not fire after the simulator is gone.
  SetFullResetAction([this] { faults_.SetSilence(kFullResetSilenceMs); });
}

// Tries status and stop first, then the handler groups in turn, and last the faults of the plan
// and the endpoints; the replies made here begin with "ok" or "error: ". Commands can run side by
// side on several threads, so the words and the reply stay local.
std::string Simulator::Execute(const std::string& line) {
  const auto words = Words(line);
  if (words.empty()) return "error: empty command";
  if (words[0] == "status" && words.size() == 1) {
    // The device and channels fields describe the XMCMPC endpoint even when only kpzci is served;
    // the ring fields appear only when that adapter is served.
    std::ostringstream text;
    text << "ok running pid=" << ::getpid() << " device=" << (mpc_endpoint_.present() ? "present" : "absent")
         << " channels=" << mpc_endpoint_.ChannelCount();
    if (serve_kpzci_) {
      text << " ring-device=" << (ring_endpoint_.present() ? "present" : "absent")
           << " ring-channels=" << ring_endpoint_.ChannelCount();
    }
    if (auto relay = CurrentAgentXRelay())
      text << " relay=" << relay->target().text << " relay-connections=" << relay->ConnectionCount();
    text << " " << Bridge().Describe() << " mib-objects=" << ServedMib().Size();
    text << " faults: " << faults_.Describe();
    return text.str();
  }
  // Signals the own process instead of stopping anything from this thread. Serve takes the SIGTERM
  // with sigwait, so the shutdown runs on its thread, which in the end also stops the control
  // server this command came through.
  if (words[0] == "stop" && words.size() == 1) {
    ::kill(::getpid(), SIGTERM);
    return "ok stopping";
  }
  // A group returns nothing when the command is not its own, and the first answer ends the search.
  // The groups must be asked before the fault chain below: it knows no "fault gcm-tag" or "fault
  // flash" and would reject them as bad arguments.
  if (auto reply = ExecuteAgentXCommand(words, channels_)) return *reply;
  if (auto reply = ExecuteLoadCommand(words, channels_)) return *reply;
  if (auto reply = ExecuteBridgeCommand(words, channels_)) return *reply;
  if (auto reply = ExecuteGarbageCommand(words, channels_)) return *reply;
  if (auto reply = ExecuteHealthLogCommand(words)) return *reply;
  if (auto reply = ExecuteTovaxCommand(words)) return *reply;
  if (auto reply = ExecuteBmcCommand(words)) return *reply;
  if (auto reply = ExecuteProcessorCommand(words)) return *reply;
  if (auto reply = ExecuteDeviceFlashCommand(words)) return *reply;
  if (auto reply = ExecuteSecurityFaultCommand(words)) return *reply;
  if (words[0] != "fault" || words.size() < 2)
    return "error: unknown command '" + line + "' (see xmcsim --help)";

  const std::string& fault = words[1];
  // Serves the branches and the final else alike: a known fault with the wrong number of words
  // matches no branch, so "fault busy" without a count ends there too.
  auto bad = [&] { return "error: bad arguments for fault " + fault + " (see xmcsim --help)"; };
  if (fault == "busy" && words.size() == 3) {
    auto n = Number(words[2], 0xFFFFFFFF);
    if (!n) return bad();
    faults_.SetBusy(static_cast<std::uint32_t>(*n));
  } else if (fault == "silence" && words.size() == 3) {
    // The bound, 2^40 ms or about 34 years, stays far below the top of 64 bits and leaves headroom
    // when the duration is added to a time.
    auto ms = Number(words[2], 1ull << 40);
    if (!ms) return bad();
    faults_.SetSilence(*ms);
  } else if (fault == "refuse" && (words.size() == 3 || words.size() == 4)) {
    auto status = Number(words[2], 0xFFFFFFFF);
    auto n = OptionalNumber(words, 3, 1, 0xFFFFFFFF);
    // Status 0 is turned away because TakeRequestFault returns 0 for "no fault": a refusal with it
    // would look like a request that goes through.
    if (!status || *status == 0 || !n) return bad();
    faults_.SetRefuse(static_cast<std::uint32_t>(*status), static_cast<std::uint32_t>(*n));
  } else if (fault == "reset" && words.size() == 2) {
    // Goes to both endpoints whatever --driver chose, unlike absent and present below, so
    // ResetAdapter has to cope with an endpoint that was not started.
    mpc_endpoint_.ResetAdapter();
    ring_endpoint_.ResetAdapter();
  } else if (fault == "wrong-seq" && words.size() <= 3) {
    auto n = OptionalNumber(words, 2, 1, 1000);
    if (!n) return bad();
    faults_.SetWrongSequence(static_cast<std::uint32_t>(*n));
  } else if (fault == "short" && words.size() <= 3) {
    // The limit is the largest size a packet can state in its 16-bit field; the default of 12
    // leaves the 8-byte header and 4 bytes of body.
    auto bytes = OptionalNumber(words, 2, 12, 0xFFFF);
    if (!bytes) return bad();
    faults_.SetShort(static_cast<std::uint32_t>(*bytes));
  } else if ((fault == "absent" || fault == "present") && words.size() == 2) {
    std::string error;
    // Only served endpoints are switched, since "present" would otherwise offer a device that
    // --driver left out. The first failure ends the command with its message, and the ring
    // endpoint is then not tried.
    if (serve_xmcmpc_ && !mpc_endpoint_.SetPresent(fault == "present", &error)) return "error: " + error;
    if (serve_kpzci_ && !ring_endpoint_.SetPresent(fault == "present", &error)) return "error: " + error;
  } else if ((fault == "ipmi-absent" || fault == "ipmi-present") && words.size() == 2) {
    std::string error;
    // Needs no serve flag, because Serve starts the IPMI endpoint with either driver.
    if (!ipmi_endpoint_.SetPresent(fault == "ipmi-present", &error)) return "error: " + error;
  } else if (fault == "clear" && words.size() == 2) {
    // Security faults are kept outside the fault plan, so clearing the plan alone would leave them
    // armed.
    faults_.Clear();
    ClearSecurityFaults();
  } else {
    return bad();
  }
  return "ok";
}

// Blocks until a stop signal and then returns 0; returns 1, with the reason on stderr, when an
// endpoint or the control server cannot start. The stop signals stay blocked in the calling thread
// after the return.
int Simulator::Serve() {
  // The signals that stop the simulator are taken by this thread alone (sigwait below); every thread
  // started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before the first thread starts: a thread without the mask could be handed SIGTERM,
  // whose default action ends the process with no orderly stop. Blocked signals stay pending, so
  // one that comes during start-up is taken by sigwait later.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::shared_ptr<AgentXRelay> relay;
  // The relay is in place before an endpoint starts, so the first packet from the host already
  // finds it. Its visitors cover both devices, as PDUs from the master may belong to a channel of
  // either.
  if (relay_target_) {
    relay = std::make_shared<AgentXRelay>(
        *relay_target_,
        std::vector<AgentXRelay::ChannelVisitor>{
            [this](const std::function<void(Channel&)>& visit) { mpc_endpoint_.ForEachChannel(visit); },
            [this](const std::function<void(Channel&)>& visit) { ring_endpoint_.ForEachChannel(visit); }});
    SetAgentXRelay(relay);
  }
  // Undoes the relay once nothing hands it packets any more (the endpoints have stopped).
  auto end_relay = [&] {
    // This also runs when no relay was asked for, hence the test. The local pointer keeps the
    // relay alive after the shared one is reset, until Serve returns.
    if (!relay) return;
    relay->Stop();
    SetAgentXRelay(nullptr);
  };

  PrepareSecurityIdentity();
  std::string error;
  if ((serve_xmcmpc_ && !mpc_endpoint_.Start(&error)) || (serve_kpzci_ && !ring_endpoint_.Start(&error)) ||
      !ipmi_endpoint_.Start(&error)) {
    std::fprintf(stderr, "xmcsim: %s\n", error.c_str());
    // Stops all three whichever one failed: if the ring adapter could not start, the IPMI endpoint
    // was not even tried. Stop must therefore do no harm on an endpoint that never ran; the normal
    // shutdown relies on this too when --driver leaves a device out.
    mpc_endpoint_.Stop();
    ring_endpoint_.Stop();
    ipmi_endpoint_.Stop();
    end_relay();
    return 1;
  }
  // Started last, so that commands find the endpoints already up. The callback can run until
  // control.Stop returns.
  ControlServer control([this](const std::string& line) { return Execute(line); });
  if (!control.Start(&error)) {
    std::fprintf(stderr, "xmcsim: %s\n", error.c_str());
    mpc_endpoint_.Stop();
    ring_endpoint_.Stop();
    ipmi_endpoint_.Stop();
    end_relay();
    return 1;
  }
  std::fprintf(stderr, "xmcsim: serving host root %s\n", winhost::HostRoot().c_str());
  if (relay) std::fprintf(stderr, "xmcsim: relaying AgentX to %s\n", relay->target().text.c_str());
  int signal = 0;
  // sigwait returns 0 once it has taken a signal and an error number otherwise, so the empty loop
  // tries again.
  while (sigwait(&stop_signals, &signal) != 0) {
  }
  // Called while the channels still exist, so that a load in progress is called off before its
  // sessions go away.
  CancelLoad();
  // The channels end first: the commands that wait on a session (walk, notify) end at once, and the
  // control server's clients with them.
  mpc_endpoint_.Stop();
  ring_endpoint_.Stop();
  ipmi_endpoint_.Stop();
  end_relay();
  // Until this returns, a command can still reach Execute after the endpoints have stopped, so the
  // calls it makes on them must work after Stop.
  control.Stop();
  return 0;
}

}  // namespace xmcsim
