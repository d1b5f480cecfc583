// MPCHDR: the 8-byte header at the start of every packet on the channel to the management processor,
// in both directions. Little-endian:
//
//   offset 0  u16 size      packet size in bytes, header included
//   offset 2  u16 sequence  a reply carries the sequence number of its request
//   offset 4  u16 command   a reply carries the request's command with bit 15 set; 0xFFFF marks an
//                           error reply of the management processor
//   offset 6  u8  service   0x11 health log, 13 AgentX link and processor notifications
//   offset 7  u8  flags     always 0 from the services' side; bit 0 marks the packets of libqvsrv's
//                           channel security (encrypted packets and its plain key-exchange requests)
//
// The body follows at offset 8; its layout belongs to the service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

constexpr std::size_t MPCHDR_SIZE = 8;
constexpr std::size_t MPCHDR_SIZE_OFFSET = 0;
constexpr std::size_t MPCHDR_SEQUENCE_OFFSET = 2;
constexpr std::size_t MPCHDR_COMMAND_OFFSET = 4;
constexpr std::size_t MPCHDR_SERVICE_OFFSET = 6;
constexpr std::size_t MPCHDR_FLAGS_OFFSET = 7;

// The largest packet this side sends.
constexpr std::size_t MPC_MAX_PACKET = 4096;

constexpr WORD MPC_REPLY_BIT = 0x8000;
constexpr WORD MPC_ERROR_REPLY = 0xFFFF;
constexpr BYTE MPC_SERVICE_AGENTX = 13;
constexpr BYTE MPC_SERVICE_BLACKBOX = 0x11;

// The header as values; Load and Store convert from and to the packed bytes.
struct MPCHDR {
  WORD size = 0;
  WORD sequence = 0;
  WORD command = 0;
  BYTE service = 0;
  BYTE flags = 0;

  // Reads the header from the first MPCHDR_SIZE bytes of `packet` (the caller checks they are there).
  static MPCHDR Load(const void* packet) {
    const auto* p = static_cast<const BYTE*>(packet);
    MPCHDR h;
    h.size = static_cast<WORD>(p[MPCHDR_SIZE_OFFSET] | p[MPCHDR_SIZE_OFFSET + 1] << 8);
    h.sequence = static_cast<WORD>(p[MPCHDR_SEQUENCE_OFFSET] | p[MPCHDR_SEQUENCE_OFFSET + 1] << 8);
    h.command = static_cast<WORD>(p[MPCHDR_COMMAND_OFFSET] | p[MPCHDR_COMMAND_OFFSET + 1] << 8);
    h.service = p[MPCHDR_SERVICE_OFFSET];
    h.flags = p[MPCHDR_FLAGS_OFFSET];
    return h;
  }

  // Writes the header into the first MPCHDR_SIZE bytes of `packet`.
  void Store(void* packet) const {
    auto* p = static_cast<BYTE*>(packet);
    p[MPCHDR_SIZE_OFFSET] = static_cast<BYTE>(size);
    p[MPCHDR_SIZE_OFFSET + 1] = static_cast<BYTE>(size >> 8);
    p[MPCHDR_SEQUENCE_OFFSET] = static_cast<BYTE>(sequence);
    p[MPCHDR_SEQUENCE_OFFSET + 1] = static_cast<BYTE>(sequence >> 8);
    p[MPCHDR_COMMAND_OFFSET] = static_cast<BYTE>(command);
    p[MPCHDR_COMMAND_OFFSET + 1] = static_cast<BYTE>(command >> 8);
    p[MPCHDR_SERVICE_OFFSET] = service;
    p[MPCHDR_FLAGS_OFFSET] = flags;
  }
};

// Rewrites only the size field of a packet.
inline void MpcStoreSize(void* packet, WORD size) {
  auto* p = static_cast<BYTE*>(packet);
  p[MPCHDR_SIZE_OFFSET] = static_cast<BYTE>(size);
  p[MPCHDR_SIZE_OFFSET + 1] = static_cast<BYTE>(size >> 8);
}
