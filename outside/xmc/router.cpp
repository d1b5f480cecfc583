/*
 * Builds the processor's replies and picks the handler for each request. Dispatch checks the
 * header, then hands the packet to the handler of its exact command, else to that of its service,
 * else answers with an error; the two Make functions build replies that carry the request's
 * sequence number. Registration takes no lock, so it must be finished before threads dispatch.
 */
#include "outside/xmc/router.h"

#include <algorithm>

namespace xmcsim {

Packet MakeReply(const Header& request, const std::uint8_t* body, std::size_t body_size) {
  // Clips the body so that header and body together fit the 16-bit size field; a longer one is cut
  // without notice.
  body_size = std::min<std::size_t>(body_size, 0xFFFF - kHeaderSize);
  Packet reply(kHeaderSize + body_size);
  Header header = request;
  header.size = static_cast<std::uint16_t>(reply.size());
  header.command = static_cast<std::uint16_t>(request.command | kReplyBit);
  header.flags = 0;
  WriteHeader(header, &reply);
  if (body_size > 0) std::copy(body, body + body_size, reply.begin() + kHeaderSize);
  return reply;
}

Packet MakeErrorReply(const Header& request, std::uint32_t error_code) {
  Packet reply(kHeaderSize + 4);
  Header header = request;
  header.size = static_cast<std::uint16_t>(reply.size());
  header.command = kErrorReply;
  header.flags = 0;
  WriteHeader(header, &reply);
  StoreU32(reply.data() + kHeaderSize, error_code);
  return reply;
}

void Router::Add(std::uint8_t service, std::uint16_t command, Handler handler) {
  // Adding the same pair again replaces the earlier handler.
  commands_[{service, command}] = std::move(handler);
}

void Router::AddService(std::uint8_t service, Handler handler) {
  services_[service] = std::move(handler);
}

void Router::AddChannelClosed(ClosedHandler forget) {
  closed_.push_back(std::move(forget));
}

void Router::ChannelClosed(std::uint32_t channel) const {
  // Runs in the order of registration, on the caller's thread.
  for (const ClosedHandler& forget : closed_)
    forget(channel);
}

void Router::Dispatch(Channel& channel, const Packet& request) const {
  Header header;
  if (!ParseHeader(request, &header)) return;  // nothing to answer: no sequence number to answer to
  if (header.size != request.size() || header.size < kHeaderSize) {
    channel.Send(MakeErrorReply(header, kErrorBadRequest));
    return;
  }
  if (auto it = commands_.find({header.service, header.command}); it != commands_.end()) {
    it->second(channel, header, request);
  } else if (auto s = services_.find(header.service); s != services_.end()) {
    s->second(channel, header, request);
  } else {
    channel.Send(MakeErrorReply(header, kErrorUnknownCommand));
  }
}

}  // namespace xmcsim
