/*
 * Answers loopback requests in two ways: the echo handler returns the request's payload unchanged
 * and serves two services, while the sized handler builds a packet of the length the request asks
 * for. Neither keeps state between requests.
 */
#include "outside/xmc/handlers/handlers.h"

namespace xmcsim {

void RegisterLoopbackHandlers(Router& router) {
  const auto echo = [](Channel& channel, const Header& header, const Packet& request) {
    channel.Send(MakeReply(header, request.data() + kHeaderSize, request.size() - kHeaderSize));
  };
  router.Add(kLoopbackService, kLoopbackEcho, echo);
  router.Add(0, kSecuredLoopbackEcho, echo);
  router.Add(kLoopbackService, kLoopbackSized,
             [](Channel& channel, const Header& header, const Packet& request) {
               if (request.size() < kHeaderSize + 4) {
                 channel.Send(MakeErrorReply(header, kErrorBadRequest));
                 return;
               }
               const std::uint32_t size = LoadU32(request.data() + kHeaderSize);
               // The asked size counts the header too, so it can't be below kHeaderSize, and it
               // must fit the header's 16-bit size field.
               if (size < kHeaderSize || size > 0xFFFF) {
                 channel.Send(MakeErrorReply(header, kErrorBadRequest));
                 return;
               }
               Packet reply(size);
               // Each payload byte is the low byte of its packet offset, so offset 258 holds 2.
               for (std::size_t i = kHeaderSize; i < reply.size(); ++i)
                 reply[i] = static_cast<std::uint8_t>(i);
               Header h = header;
               h.size = static_cast<std::uint16_t>(size);
               h.command = static_cast<std::uint16_t>(header.command | kReplyBit);
               h.flags = 0;
               WriteHeader(h, &reply);
               channel.Send(std::move(reply));
             });
}

}  // namespace xmcsim
