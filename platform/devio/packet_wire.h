// The messages between a packet device handle and the device endpoint that serves it.
//
// A packet device endpoint is a SOCK_SEQPACKET Unix socket in $WINHOST_ROOT/devices/. Every CreateFile
// of the device makes one connection, and each connection is one channel of the device; one socket
// message carries one frame. Every frame starts with a 16-byte header, little-endian:
//
//   offset 0  u32 kind    see FrameKind
//   offset 4  u32 id      request id chosen by the handle, echoed in the matching done frame; 0 otherwise
//   offset 8  u32 code    control code (control request); Win32 status (done frames, inbound packets)
//   offset 12 u32 value   output capacity (control request); bytes done (done frames); 0 otherwise
//
// and the payload follows: the packet (write request, inbound packet), the control input (control
// request) or the control output (control done).
//
// - A WriteFile sends a write request; it completes when the endpoint answers with a write-done frame
//   (status and bytes accepted), so the endpoint can refuse a packet (ERROR_BUSY when its queue is full).
// - A DeviceIoControl sends a control request with the control code, its input and the room for its
//   output; it completes with the control-done frame, whose payload (at most `value` of the request)
//   is the output.
// - Packets from the device arrive as inbound frames, whenever the device sends them; each completes
//   one ReadFile, in order. An inbound frame with a non-zero status fails one read with that status
//   instead (a channel that the device reset reports ERROR_NOT_READY this way).
//
// Frames shorter than the header, or whose done frame names no pending request, are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace winhost::devwire {

enum FrameKind : std::uint32_t {
  kWriteRequest = 1,
  kControlRequest = 2,
  kWriteDone = 0x81,
  kControlDone = 0x82,
  kInboundPacket = 0x83,
};

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kKindOffset = 0;
constexpr std::size_t kIdOffset = 4;
constexpr std::size_t kCodeOffset = 8;
constexpr std::size_t kValueOffset = 12;
// The largest payload a frame carries (packets and control buffers alike).
constexpr std::size_t kMaxPayload = 65536;
constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload;

struct FrameHeader {
  std::uint32_t kind = 0;
  std::uint32_t id = 0;
  std::uint32_t code = 0;
  std::uint32_t value = 0;
};

inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Writes the header into the first kHeaderSize bytes of `frame`.
inline void EncodeHeader(const FrameHeader& header, std::uint8_t* frame) {
  StoreU32(frame + kKindOffset, header.kind);
  StoreU32(frame + kIdOffset, header.id);
  StoreU32(frame + kCodeOffset, header.code);
  StoreU32(frame + kValueOffset, header.value);
}

// False when fewer than kHeaderSize bytes are there.
inline bool DecodeHeader(const std::uint8_t* frame, std::size_t length, FrameHeader* header) {
  if (length < kHeaderSize) return false;
  header->kind = LoadU32(frame + kKindOffset);
  header->id = LoadU32(frame + kIdOffset);
  header->code = LoadU32(frame + kCodeOffset);
  header->value = LoadU32(frame + kValueOffset);
  return true;
}

}  // namespace winhost::devwire
