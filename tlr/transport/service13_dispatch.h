// Sorting of the packets that the processor sends on the AgentX link (service 13), as the receive
// thread of the service's transport does it for every packet it reads:
//
//   0x95                 event text: to the event-text handler; never answered
//   0x195                out-of-band request: to its handler; answered with 0x8195 when it returns 0
//   a waited-for reply   (sequence number and command match a pending request) completes it
//   0x94 with a request  checked and queued for the session; a malformed one is answered with
//                        parseError when its header can be read, else dropped, and counted
//   anything else        dropped: replies nobody waits for, other commands, Response PDUs
//
// Every length comes from the packet and is checked: a packet whose size field is below the header or
// beyond the bytes that arrived, or of another service, is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "agentx/pdu_queue.h"
#include "agentx/pending_request.h"
#include "platform/base/types.h"
#include "tlr/transport/notification_handlers.h"

enum class Service13Action {
  kEventText,
  kOutOfBand,
  kReply,
  kQueued,
  kMalformed,  // a 0x94 request that failed the PDU checks (answered with parseError where possible)
  kDropped,
};

class Service13Dispatcher {
 public:
  // Sends a packet of ours to the processor (its size field gives its length); the result is not used.
  using SendPacket = std::function<void(const BYTE* packet)>;
  // The sub-agent's up time in hundredths of a second, for parseError answers.
  using UpTime = std::function<DWORD()>;

  Service13Dispatcher(PduQueue& queue, PendingRequestList& pending, AxNotificationHandlers handlers,
                      SendPacket send, UpTime up_time);

  // Sorts one packet: `received` bytes arrived in `packet`, a buffer of `capacity` bytes (at least
  // `received`; an out-of-band answer is built in it).
  Service13Action Dispatch(BYTE* packet, std::size_t capacity, std::size_t received);

  // Packets dropped (unmatched replies, other commands and services, Responses, queue overflow) and
  // requests that failed the PDU checks.
  std::size_t DroppedCount() const { return dropped_.load(); }
  std::size_t MalformedCount() const { return malformed_.load(); }

 private:
  Service13Action Drop();
  Service13Action QueueRequest(const BYTE* packet, std::size_t size);

  PduQueue& queue_;
  PendingRequestList& pending_;
  AxNotificationHandlers handlers_;
  SendPacket send_;
  UpTime up_time_;
  std::atomic<std::size_t> dropped_{0};
  std::atomic<std::size_t> malformed_{0};
};
