/*
 * Lays out the link's outgoing packets in buffers that the caller supplies, and turns a received
 * out-of-band request into its answer in place.
 */
#include "agentx/service13.h"

#include <cstring>

std::size_t XmifBuildLinkControl(BYTE* packet, WORD sequence, WORD operation, WORD argument) {
  MPCHDR{static_cast<WORD>(XMIF_LINK_REQUEST_SIZE), sequence, XMIF_CMD_LINK_CONTROL, MPC_SERVICE_AGENTX, 0}
      .Store(packet);
  AxPutU16(packet + XMIF_LINK_OPERATION_OFFSET, operation);
  AxPutU16(packet + XMIF_LINK_ARGUMENT_OFFSET, argument);
  return XMIF_LINK_REQUEST_SIZE;
}

std::size_t XmifBuildPduPacket(BYTE* packet, const BYTE* pdu) {
  const std::size_t pdu_length = AgentxPduLength(pdu);
  // Checked before the first write, so a refused PDU leaves `packet` untouched.
  if (pdu_length > kAxPduBufferSize) return 0;
  const std::size_t size = XMIF_PDU_OFFSET + pdu_length;
  const WORD command = AxPduType(pdu) == kAxPduResponse ? XMIF_CMD_PDU_REPLY : XMIF_CMD_PDU;
  // A 44-byte PDU with packet id 0x00012345 gives size 60 and sequence 0xA345.
  MPCHDR{static_cast<WORD>(size), XmifPacketSequenceForPdu(AxPduPacketId(pdu)), command, MPC_SERVICE_AGENTX,
         0}
      .Store(packet);
  AxPutU32(packet + XMIF_STATUS_OFFSET, 0);
  AxPutU32(packet + XMIF_PDU_LENGTH_OFFSET, static_cast<DWORD>(pdu_length));
  std::memcpy(packet + XMIF_PDU_OFFSET, pdu, pdu_length);
  return size;
}

void XmifMakeOutOfBandAnswer(BYTE* packet, std::size_t capacity) {
  AxPutU16(packet + MPCHDR_COMMAND_OFFSET, XMIF_CMD_OUT_OF_BAND_ANSWER);
  // The guard keeps the unsigned subtraction from wrapping when the buffer is smaller than the
  // header.
  if (capacity > MPCHDR_SIZE) std::memset(packet + MPCHDR_SIZE, 0, capacity - MPCHDR_SIZE);
}
