/*
 * Serves IPMI control requests of the host over a frame socket. Start and Stop both go through
 * SetPresent, which opens or closes the listener; the accept thread it starts gives each
 * connection a callback that checks a request, passes it to BmcRequest and sends the completion
 * frame. mutex_ guards listen_fd_ and the connection list, and a listen_fd_ of zero or more means
 * the device is present.
 */
#include "outside/xmc/ipmi_endpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "outside/xmc/handlers/bmc.h"
#include "platform/devices/endpoints.h"
#include "platform/wmi/ipmi_provider.h"

namespace xmcsim {
namespace {

namespace wire = winhost::devwire;

constexpr std::uint32_t kInvalidFunction = 1;
constexpr std::uint32_t kInvalidParameter = 87;

std::string SocketPath() {
  return winhost::devices::EndpointDirectory() + "/" + winhost::wmi::kIpmiDeviceName;
}

}  // namespace

bool IpmiEndpoint::Start(std::string* error) {
  return SetPresent(true, error);
}

void IpmiEndpoint::Stop() {
  std::string ignored;
  SetPresent(false, &ignored);
}

bool IpmiEndpoint::present() const {
  std::lock_guard lock(mutex_);
  return listen_fd_ >= 0;
}

bool IpmiEndpoint::SetPresent(bool present, std::string* error) {
  std::unique_lock lock(mutex_);
  if (present) {
    if (listen_fd_ >= 0) return true;
    const int fd = ListenFrameSocket(SocketPath(), error);
    if (fd < 0) return false;
    listen_fd_ = fd;
    accept_thread_ = std::thread([this, fd] { AcceptLoop(fd); });
    return true;
  }
  if (listen_fd_ < 0) return true;
  // The held lock is handed over because AcceptLoop takes mutex_ too: joining its thread with the
  // lock held could deadlock.
  CloseFrameListener(lock, SocketPath(), listen_fd_, accept_thread_, connections_);
  return true;
}

void IpmiEndpoint::AcceptLoop(int listen_fd) {
  for (;;) {
    const int fd = AcceptFrameConnection(listen_fd);
    if (fd < 0) return;
    auto connection = std::make_unique<FrameConnection>(fd);
    FrameConnection* self = connection.get();
    std::lock_guard lock(mutex_);
    // The device may have been removed between the accept and the lock; the new connection is then
    // dropped here, never started.
    if (listen_fd_ != listen_fd) return;
    connections_.remove_if([](const auto& c) { return c->finished(); });
    connections_.push_back(std::move(connection));
    self->Start([self](const wire::FrameHeader& header, const std::uint8_t* payload, std::size_t length) {
      if (header.kind == wire::kWriteRequest) {
        wire::FrameHeader done{wire::kWriteDone, header.id, kInvalidFunction, 0};
        self->Send(done, nullptr, 0);
        return;
      }
      if (header.kind != wire::kControlRequest) return;
      wire::FrameHeader done{wire::kControlDone, header.id, 0, 0};
      if (header.code != winhost::wmi::kIpmiRequestResponseControl) {
        done.code = kInvalidFunction;
        self->Send(done, nullptr, 0);
        return;
      }
      // header.value is the caller's room for the answer. The length check must come before
      // payload[0] and payload[3] are read.
      if (length < winhost::wmi::kIpmiRequestHeader || header.value < 1) {
        done.code = kInvalidParameter;
        self->Send(done, nullptr, 0);
        return;
      }
      std::vector<std::uint8_t> answer =
          BmcRequest(payload[0], payload[3], payload + winhost::wmi::kIpmiRequestHeader,
                     length - winhost::wmi::kIpmiRequestHeader);
      // An answer longer than the room is cut, not refused: 16 bytes with room for 8 complete with
      // status 0 and the first 8.
      if (answer.size() > header.value) answer.resize(header.value);
      done.value = static_cast<std::uint32_t>(answer.size());
      self->Send(done, answer.data(), answer.size());
    });
  }
}

}  // namespace xmcsim
