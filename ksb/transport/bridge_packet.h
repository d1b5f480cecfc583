// The bridge protocol on channel service 13: control packets (0x193) that open, start and close the
// bridge session, bridge requests (0x194) that carry an AgentX request PDU, and the processor's Notify
// packets (0x194 with a Notify PDU) with their answers (0x8194). Little-endian; the first 8 bytes are
// the channel packet header (mpc/mpchdr.h).
//
//   control request (16 bytes): header, u16 sub-command (1 open, 2 close, 3 start), u16 0, u32 51
//   control reply (0x8193):     header, u32 status (0 accepted), u16 not examined, u16 more flag (open:
//                               further reply packets follow), entries of 36 bytes (open)
//   bridge request / reply:     header, u32 status, u32 AgentX PDU length, the PDU
#pragma once

#include <cstddef>

#include "agentx/service13.h"
#include "platform/base/types.h"

constexpr WORD KSB_CMD_BRIDGE_CONTROL = 0x193;
constexpr WORD KSB_CMD_BRIDGE_CONTROL_REPLY = 0x8193;
constexpr WORD KSB_CMD_BRIDGE_REQUEST = 0x194;
constexpr WORD KSB_CMD_BRIDGE_REPLY = 0x8194;

constexpr WORD KSB_BRIDGE_OPEN = 1;
constexpr WORD KSB_BRIDGE_CLOSE = 2;
constexpr WORD KSB_BRIDGE_START = 3;
// The session constant of the control requests, also the AgentX session id of the requests.
constexpr DWORD KSB_BRIDGE_SESSION = 51;

constexpr std::size_t KSB_CONTROL_SUBCOMMAND_OFFSET = 8;
constexpr std::size_t KSB_CONTROL_ZERO_OFFSET = 10;
constexpr std::size_t KSB_CONTROL_SESSION_OFFSET = 12;
constexpr std::size_t KSB_CONTROL_REQUEST_SIZE = 16;

constexpr std::size_t KSB_REPLY_STATUS_OFFSET = 8;
constexpr std::size_t KSB_REPLY_MORE_OFFSET = 14;
constexpr std::size_t KSB_REPLY_ENTRIES_OFFSET = 16;
constexpr std::size_t KSB_BRIDGE_ENTRY_SIZE = 36;
constexpr std::size_t KSB_MAX_ENTRIES = 1000;

// A Notify block as kept for the trap store: the packet's bytes from offset 8 (status, PDU length,
// the PDU), at most this many.
constexpr std::size_t KSB_NOTIFY_BLOCK_OFFSET = 8;
constexpr std::size_t KSB_NOTIFY_BLOCK_MAX = 4060;

// Builds a control request; returns its size.
std::size_t KsbBuildControl(BYTE* packet, WORD sequence, WORD sub_command);
// Builds the bridge packet around `pdu` (a PDU of ours that fits): size PDU length + 16, the given
// sequence and command, status 0, the PDU length. Returns the size, or 0 when the PDU doesn't fit.
std::size_t KsbBuildBridgePacket(BYTE* packet, WORD sequence, WORD command, const BYTE* pdu);
