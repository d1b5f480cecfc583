// What the service sent the simulated processor on the AgentX link, read back from the simulator: the
// AgentX PDUs of its packet log (`xmcsim agentx-log`, one hex line per channel packet, the latest 256,
// oldest first), checked and normalised by the package's own decoder, and the notifications it
// received (`xmcsim traps`, kept apart from the packet log).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agentx/byte_layout.h"
#include "agentx/octet_string.h"
#include "agentx/oid.h"
#include "agentx/pdu.h"
#include "agentx/pdu_decoder.h"
#include "agentx/service13.h"
#include "agentx/test_bytes.h"
#include "mpc/mpchdr.h"

namespace agentx_host_log {

using Arcs = std::vector<DWORD>;

// One AgentX PDU the host sent, with the command of the channel packet that carried it.
struct HostPdu {
  WORD command = 0;  // 0x94: a request of the sub-agent; 0x8094: its Response to the processor
  BYTE type = 0;
  AxBytes pdu;  // as the decoder left it: little-endian, every part within the payload
};

// One notification as the simulator's `traps` command prints it: the session it came in, and each
// binding's `TYPE: value` text by its numeric OID (snmpTrapOID.0's value is also kept apart).
struct Trap {
  DWORD session = 0;
  std::string trap_oid;
  std::map<std::string, std::string> values;
};

inline Arcs OidArcs(const BYTE* oid) {
  Arcs arcs(AxOidFullCount(oid));
  AxOidExpand(oid, arcs);
  return arcs;
}

// The commands of the log's packets, oldest first.
inline std::vector<WORD> PacketCommands(const std::string& log) {
  std::vector<WORD> commands;
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);  // "ok N packet(s)"
  while (std::getline(lines, line)) {
    const AxBytes packet = line.empty() ? AxBytes{} : AxHex(line);
    if (packet.size() >= MPCHDR_SIZE) commands.push_back(MPCHDR::Load(packet.data()).command);
  }
  return commands;
}

// The PDUs of the log's packets; a packet that is not an AgentX PDU (link control, out-of-band
// answers) or that does not decode is left out.
inline std::vector<HostPdu> PdusOfLog(const std::string& log) {
  std::vector<HostPdu> pdus;
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);  // "ok N packet(s)"
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const AxBytes packet = AxHex(line);
    if (packet.size() < XMIF_PDU_OFFSET) continue;
    const WORD command = MPCHDR::Load(packet.data()).command;
    if (command != XMIF_CMD_PDU && command != XMIF_CMD_PDU_REPLY) continue;
    AxBytes pdu(kAxPduBufferSize);
    const AxDecodeResult decoded = AxCopyPdu(pdu.data(), packet.data(), packet.size());
    if (!decoded.ok()) continue;
    pdu.resize(decoded.length);
    pdus.push_back({command, decoded.type, std::move(pdu)});
  }
  return pdus;
}

inline std::vector<HostPdu> PdusOfType(const std::vector<HostPdu>& pdus, BYTE type) {
  std::vector<HostPdu> found;
  for (const HostPdu& pdu : pdus)
    if (pdu.command == XMIF_CMD_PDU && pdu.type == type) found.push_back(pdu);
  return found;
}

// The notifications of `xmcsim traps` ("ok N trap(s)", then per trap a line "trap N session S packet
// P:" and one "OID = TYPE: value" line per binding), oldest first.
inline std::vector<Trap> TrapsOfText(const std::string& text) {
  static const std::string kSnmpTrapOid = ".1.3.6.1.6.3.1.1.4.1.0";
  std::vector<Trap> traps;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // "ok N trap(s)"
  while (std::getline(lines, line)) {
    if (line.rfind("trap ", 0) == 0) {
      Trap trap;
      const std::size_t at = line.find(" session ");
      if (at != std::string::npos) trap.session = static_cast<DWORD>(std::stoul(line.substr(at + 9)));
      traps.push_back(std::move(trap));
      continue;
    }
    const std::size_t equals = line.find(" = ");
    if (traps.empty() || equals == std::string::npos) continue;
    const std::string oid = line.substr(0, equals);
    const std::string value = line.substr(equals + 3);
    traps.back().values[oid] = value;
    if (oid == kSnmpTrapOid && value.rfind("OID: ", 0) == 0) traps.back().trap_oid = value.substr(5);
  }
  return traps;
}

// The type of the last AgentX request the host sent (0 when there is none).
inline BYTE LastRequestType(const std::vector<HostPdu>& pdus) {
  for (auto it = pdus.rbegin(); it != pdus.rend(); ++it)
    if (it->command == XMIF_CMD_PDU) return it->type;
  return 0;
}

// The subtree of a Register PDU (its payload: timeout, priority, range sub-id, reserved, subtree).
inline Arcs RegisteredSubtree(const HostPdu& pdu) {
  return OidArcs(AxPduPayload(pdu.pdu.data()) + 4);
}
inline BYTE RegisteredPriority(const HostPdu& pdu) {
  return AxPduPayload(pdu.pdu.data())[1];
}

// The identifier and description of an Open PDU (its payload: timeout, 3 reserved, id, description).
inline Arcs OpenIdentifier(const HostPdu& pdu) {
  return OidArcs(AxPduPayload(pdu.pdu.data()) + 4);
}
inline std::string OpenDescription(const HostPdu& pdu) {
  const BYTE* description = AxOidNext(AxPduPayload(pdu.pdu.data()) + 4);
  return std::string(reinterpret_cast<const char*>(AxOctetStringData(description)),
                     AxOctetStringLength(description));
}

}  // namespace agentx_host_log
