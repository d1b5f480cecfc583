// Service 13 of the channel to the management processor: the AgentX link. Every packet is an MPCHDR,
// a u32 status, a u32 PDU length and a body of up to 4080 bytes (little-endian):
//
//   offset 0   MPCHDR   size, sequence, command, service 13, flags 0
//   offset 8   u32      status: 0 in requests; in a reply 0 for success
//   offset 12  u32      PDU length (PDU packets)
//   offset 16  ...      the AgentX PDU, or the body of a control or notification packet
//
// Link control packets (0x93) use sequence numbers with bit 15 clear, PDU packets (0x94) the PDU's
// packet id with bit 15 set, so that their replies never collide.
#pragma once

#include <cstddef>

#include "agentx/pdu.h"
#include "mpc/mpchdr.h"
#include "platform/base/types.h"

constexpr std::size_t XMIF_STATUS_OFFSET = 8;
constexpr std::size_t XMIF_PDU_LENGTH_OFFSET = 12;
constexpr std::size_t XMIF_PDU_OFFSET = 16;
constexpr std::size_t XMIF_MAX_PACKET = MPC_MAX_PACKET;
static_assert(XMIF_PDU_OFFSET + kAxPduBufferSize == XMIF_MAX_PACKET, "a PDU buffer fills a whole packet");

// Link control request: the header, then u16 operation and u16 argument.
constexpr std::size_t XMIF_LINK_OPERATION_OFFSET = 8;
constexpr std::size_t XMIF_LINK_ARGUMENT_OFFSET = 10;
constexpr std::size_t XMIF_LINK_REQUEST_SIZE = 12;
constexpr WORD XMIF_LINK_OPEN = 1;
constexpr WORD XMIF_LINK_CLOSE = 2;
constexpr WORD XMIF_LINK_OPEN_ARGUMENT = 8;

// The smallest reply that carries a status word.
constexpr std::size_t XMIF_REPLY_MIN_SIZE = XMIF_STATUS_OFFSET + 4;

// Commands of service 13.
constexpr WORD XMIF_CMD_LINK_CONTROL = 0x93;
constexpr WORD XMIF_CMD_LINK_CONTROL_REPLY = 0x8093;
constexpr WORD XMIF_CMD_PDU = 0x94;
constexpr WORD XMIF_CMD_PDU_REPLY = 0x8094;
constexpr WORD XMIF_CMD_EVENT_TEXT = 0x95;
constexpr WORD XMIF_CMD_OUT_OF_BAND = 0x195;
constexpr WORD XMIF_CMD_OUT_OF_BAND_ANSWER = 0x8195;

// Bit 15 of a PDU packet's sequence number.
constexpr WORD XMIF_PDU_SEQUENCE_BIT = 0x8000;

inline WORD XmifPacketSequenceForPdu(DWORD packet_id) {
  return static_cast<WORD>((packet_id & 0xFFFF) | XMIF_PDU_SEQUENCE_BIT);
}

// Builds a link control request in `packet` (at least XMIF_LINK_REQUEST_SIZE bytes); returns its size.
std::size_t XmifBuildLinkControl(BYTE* packet, WORD sequence, WORD operation, WORD argument);

// Builds the PDU packet that carries `pdu` (a well-formed PDU of ours) in `packet` (XMIF_MAX_PACKET
// bytes): command 0x8094 for a Response, else 0x94; sequence from the packet id. Returns the packet's
// size, or 0 when the PDU does not fit a packet.
std::size_t XmifBuildPduPacket(BYTE* packet, const BYTE* pdu);

// The u32 status word of a reply; the caller checks that XMIF_REPLY_MIN_SIZE bytes are there.
inline DWORD XmifPacketStatus(const BYTE* packet) {
  return AxGetU32(packet + XMIF_STATUS_OFFSET);
}

// Turns a received out-of-band request (`size` bytes as its size field says, within a buffer of
// `capacity` bytes) into its answer in place: command 0x8195 and every byte from offset 8 to the end of
// the buffer zeroed; size, sequence number and service stay.
void XmifMakeOutOfBandAnswer(BYTE* packet, std::size_t capacity);
