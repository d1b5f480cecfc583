/*
 * Lays out bridge packets in the caller's buffer: the channel header first, then either the
 * control fields or a status, a length and the PDU.
 */
#include "ksb/transport/bridge_packet.h"

#include <cstring>

std::size_t KsbBuildControl(BYTE* packet, WORD sequence, WORD sub_command) {
  MPCHDR{static_cast<WORD>(KSB_CONTROL_REQUEST_SIZE), sequence, KSB_CMD_BRIDGE_CONTROL, MPC_SERVICE_AGENTX, 0}
      .Store(packet);
  AxPutU16(packet + KSB_CONTROL_SUBCOMMAND_OFFSET, sub_command);
  AxPutU16(packet + KSB_CONTROL_ZERO_OFFSET, 0);
  AxPutU32(packet + KSB_CONTROL_SESSION_OFFSET, KSB_BRIDGE_SESSION);
  return KSB_CONTROL_REQUEST_SIZE;
}

std::size_t KsbBuildBridgePacket(BYTE* packet, WORD sequence, WORD command, const BYTE* pdu) {
  const std::size_t pdu_length = AgentxPduLength(pdu);
  // Checked before the first write, so a refused PDU leaves the packet buffer untouched.
  if (pdu_length > kAxPduBufferSize) return 0;
  // A 48 byte PDU makes a 64 byte packet.
  const std::size_t size = XMIF_PDU_OFFSET + pdu_length;
  MPCHDR{static_cast<WORD>(size), sequence, command, MPC_SERVICE_AGENTX, 0}.Store(packet);
  AxPutU32(packet + XMIF_STATUS_OFFSET, 0);
  AxPutU32(packet + XMIF_PDU_LENGTH_OFFSET, static_cast<DWORD>(pdu_length));
  std::memcpy(packet + XMIF_PDU_OFFSET, pdu, pdu_length);
  return size;
}
