// Fuzzes the handling of the packets that the processor sends on the AgentX link: the receive
// thread's sorting (Service13Dispatcher) with its reply matching, PDU queue, notification handlers,
// out-of-band answers and parseError answers.
//
// Every input is one packet as received: exactly as many bytes as libFuzzer gives, at most one
// receive buffer's worth, in a buffer of that size (so an over-read is an ASan report). Beyond "no
// crash", these must hold, and a violation traps:
//  - a handler sees the packet with a length of at least 8 and at most the bytes received;
//  - a packet we send back has a size field of at least 8 and within the buffer it lies in;
//  - a completed request holds at most the lesser of the bytes received and its buffer;
//  - every queued PDU lies within the PDU buffer and decodes again to itself.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "agentx/agentx.h"
#include "agentx/service13.h"
#include "tlr/transport/service13_dispatch.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  size = std::min(size, XMIF_MAX_PACKET);
  std::vector<BYTE> packet(data, data + size);

  PduQueue queue;
  PendingRequestList pending;
  const BYTE* begin = packet.data();
  AxNotificationHandlers handlers;
  handlers.event_text = [&](const BYTE* p, std::size_t length) {
    Check(p == begin && length >= MPCHDR_SIZE && length <= size);
  };
  handlers.out_of_band = [&](const BYTE* p, std::size_t length) {
    Check(p == begin && length >= MPCHDR_SIZE && length <= size);
    return DWORD{0};
  };
  std::size_t sent = 0;
  auto send = [&](const BYTE* p) {
    const WORD sent_size = MPCHDR::Load(p).size;
    Check(sent_size >= MPCHDR_SIZE && sent_size <= XMIF_MAX_PACKET);
    // An answer built in the received packet stays within it.
    if (p == begin) Check(sent_size <= size);
    ++sent;
  };
  Service13Dispatcher dispatcher(queue, pending, handlers, send, [] { return DWORD{1}; });

  // A request that waits for this packet when it is a reply, with a small buffer to bound the copy.
  std::array<BYTE, 64> small_reply;
  small_reply.fill(0xEE);
  std::vector<BYTE> request(MPCHDR_SIZE, 0);
  if (size >= MPCHDR_SIZE) {
    MPCHDR header = MPCHDR::Load(packet.data());
    header.command = static_cast<WORD>(header.command & ~MPC_REPLY_BIT);
    header.size = MPCHDR_SIZE;
    header.Store(request.data());
  }
  PendingRequest waiting(request.data(), small_reply.data(), static_cast<DWORD>(small_reply.size()));
  pending.Add(&waiting);

  const Service13Action action = dispatcher.Dispatch(packet.data(), packet.size(), size);
  if (action == Service13Action::kReply) {
    Check(waiting.status() == 0);
    Check(waiting.reply_length() <= std::min(size, small_reply.size()));
  } else {
    pending.Remove(&waiting);
  }
  Check(sent <= 1);

  while (auto pdu = queue.Pop(nullptr, 0)) {
    const std::size_t length = AgentxPduLength(pdu->data());
    Check(length <= kAxPduBufferSize);
    std::array<BYTE, kAxPduBufferSize> again;
    const AxDecodeResult r = AxDecodePdu({pdu->data(), length}, again);
    Check(r.ok() && r.length == length && std::memcmp(again.data(), pdu->data(), length) == 0);
  }
  return 0;
}
