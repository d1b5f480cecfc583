// Channel packets as the simulated management processor sees them: an 8-byte header (u16 size, u16
// sequence, u16 command, u8 service, u8 flags; little-endian) and the service's body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xmcsim {

using Packet = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 8;
constexpr std::uint16_t kReplyBit = 0x8000;
constexpr std::uint16_t kErrorReply = 0xFFFF;

struct Header {
  std::uint16_t size = 0;
  std::uint16_t sequence = 0;
  std::uint16_t command = 0;
  std::uint8_t service = 0;
  std::uint8_t flags = 0;
};

inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(LoadU16(p)) | static_cast<std::uint32_t>(LoadU16(p + 2)) << 16;
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  StoreU16(p, static_cast<std::uint16_t>(v));
  StoreU16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// False when the packet is shorter than a header.
inline bool ParseHeader(const Packet& packet, Header* header) {
  if (packet.size() < kHeaderSize) return false;
  header->size = LoadU16(packet.data());
  header->sequence = LoadU16(packet.data() + 2);
  header->command = LoadU16(packet.data() + 4);
  header->service = packet[6];
  header->flags = packet[7];
  return true;
}

inline void WriteHeader(const Header& header, Packet* packet) {
  if (packet->size() < kHeaderSize) packet->resize(kHeaderSize);
  StoreU16(packet->data(), header.size);
  StoreU16(packet->data() + 2, header.sequence);
  StoreU16(packet->data() + 4, header.command);
  (*packet)[6] = header.service;
  (*packet)[7] = header.flags;
}

// A reply to `request` with the body given: same sequence and service, command with the reply bit, size
// field = header + body (a body that doesn't fit the 16-bit size is cut).
Packet MakeReply(const Header& request, const std::uint8_t* body, std::size_t body_size);

// The processor's error reply (command 0xFFFF) to `request`, with a u32 error code as its body.
Packet MakeErrorReply(const Header& request, std::uint32_t error_code);

}  // namespace xmcsim
