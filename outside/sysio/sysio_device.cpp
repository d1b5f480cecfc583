/*
 * Answers driver requests that arrive as frames on a local socket. Start opens the listener and a
 * thread that accepts connections; each connection passes its control frames to Control and sends
 * the answer back under the request's id. Connections share the loaded memory, which Control only
 * reads, and the allocation counters, which mutex_ guards. Stop closes the listener and
 * connections and drops the endpoint.
 */
#include "outside/sysio/sysio_device.h"

#include <unistd.h>

#include <cstring>
#include <list>
#include <thread>

#include "common/records/sysio_requests.h"
#include "outside/xmc/frame_socket.h"
#include "platform/base/host.h"
#include "platform/devices/endpoints.h"

namespace sysio {
namespace {

namespace wire = winhost::devwire;

constexpr std::uint32_t kInvalidFunction = 1;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kInvalidAddress = 487;
constexpr std::uint64_t kPage = 4096;

// Reads little-endian whatever the host's byte order, starting from the highest byte: 00 00 0F
// followed by five zero bytes gives 0xF0000.
std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | p[i];
  return value;
}

void Store64(std::uint8_t* p, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The file is looked for on each successful read, so the fault can be switched on and off while
// the device runs.
bool ShortReadFault() {
  return ::access(winhost::HostPath("sysio/short-read").c_str(), F_OK) == 0;
}

std::string SocketPath() {
  return winhost::devices::EndpointDirectory() + "/" + SYSIO_DEVICE_NAME;
}

}  // namespace

// The mutex guards listen_fd and the connections between the acceptor thread and Stop. Connections
// are held by pointer, so the address captured in a frame handler stays valid while the list
// changes.
struct SysioDevice::Endpoint {
  std::mutex mutex;
  int listen_fd = -1;
  std::thread acceptor;
  std::list<std::unique_ptr<xmcsim::FrameConnection>> connections;
};

SysioDevice::SysioDevice(PhysicalMemory memory) : memory_(std::move(memory)) {}

SysioDevice::~SysioDevice() {
  Stop();
}

Answer SysioDevice::Control(std::uint32_t code, const std::uint8_t* input, std::size_t input_size,
                            std::size_t output_room) {
  Answer answer;
  switch (code) {
    case SYSIO_IOCTL_READ_PHYSICAL_MEMORY: {
      // Sizes are checked before input is touched, since it may be null when input_size is 0.
      if (input_size < SYSIO_READ_REQUEST_SIZE) return {kInvalidParameter, {}};
      const std::uint64_t address = Load64(input + SYSIO_READ_ADDRESS_OFFSET);
      const std::uint32_t length = wire::LoadU32(input + SYSIO_READ_LENGTH_OFFSET);
      if (length == 0 || length > output_room) return {kInvalidParameter, {}};
      auto bytes = memory_.Read(address, length);
      if (!bytes) return {kInvalidAddress, {}};
      // The bytes cannot be empty here, because a length of 0 was refused above.
      if (ShortReadFault()) bytes->pop_back();
      answer.output = std::move(*bytes);
      return answer;
    }
    case SYSIO_IOCTL_ALLOCATE_PHYSICAL_MEMORY: {
      if (input_size < SYSIO_ALLOCATE_REQUEST_SIZE || output_room < SYSIO_ALLOCATE_REQUEST_SIZE)
        return {kInvalidParameter, {}};
      const std::uint32_t size = wire::LoadU32(input + SYSIO_ALLOCATE_SIZE_OFFSET);
      if (size == 0) return {kInvalidParameter, {}};
      // The answer starts as a copy of the request, so fields other than the two addresses come
      // back unchanged.
      answer.output.assign(input, input + SYSIO_ALLOCATE_REQUEST_SIZE);
      // Held until both counters have moved, so concurrent requests cannot be given the same
      // range.
      std::lock_guard lock(mutex_);
      Store64(answer.output.data() + SYSIO_ALLOCATE_PHYSICAL_OFFSET, next_physical_);
      Store64(answer.output.data() + SYSIO_ALLOCATE_PROCESS_OFFSET, next_process_);
      // Widening to 64 bits first keeps the sum from overflowing: 0xFFFFFFFF rounds up to
      // 0x100000000, and 1 to 4096.
      const std::uint64_t pages = (std::uint64_t{size} + kPage - 1) / kPage * kPage;
      next_physical_ += pages;
      next_process_ += pages;
      return answer;
    }
    case SYSIO_IOCTL_FREE_PHYSICAL_MEMORY:
      // Freeing changes nothing: the counters only grow, so a range is not handed out twice.
      return answer;
    default:
      return {kInvalidFunction, {}};
  }
}

std::string SysioDevice::Start() {
  endpoint_ = std::make_unique<Endpoint>();
  std::string error;
  const int fd = xmcsim::ListenFrameSocket(SocketPath(), &error);
  if (fd < 0) return error;
  // Set before the thread starts, because the thread compares it with its own fd. If listening
  // failed it stays -1, and Stop then has no listener to close.
  endpoint_->listen_fd = fd;
  endpoint_->acceptor = std::thread([this, fd] {
    for (;;) {
      const int connection_fd = xmcsim::AcceptFrameConnection(fd);
      if (connection_fd < 0) return;
      auto connection = std::make_unique<xmcsim::FrameConnection>(connection_fd);
      xmcsim::FrameConnection* self = connection.get();
      std::lock_guard lock(endpoint_->mutex);
      // Stop may have run between the accept and the lock; the new connection is then dropped
      // instead of joining a list that is being closed.
      if (endpoint_->listen_fd != fd) return;
      // Finished connections are cleared out only when another one arrives.
      endpoint_->connections.remove_if([](const auto& c) { return c->finished(); });
      endpoint_->connections.push_back(std::move(connection));
      self->Start(
          [this, self](const wire::FrameHeader& header, const std::uint8_t* payload, std::size_t length) {
            if (header.kind == wire::kWriteRequest) {
              self->Send(wire::FrameHeader{wire::kWriteDone, header.id, kInvalidFunction, 0}, nullptr, 0);
              return;
            }
            if (header.kind != wire::kControlRequest) return;
            // In a control request, the header's value is the caller's output room; in the reply
            // it is the number of bytes returned.
            const Answer answer = Control(header.code, payload, length, header.value);
            self->Send(wire::FrameHeader{wire::kControlDone, header.id, answer.status,
                                         static_cast<std::uint32_t>(answer.output.size())},
                       answer.output.data(), answer.output.size());
          });
    }
  });
  return {};
}

void SysioDevice::Stop() {
  // Makes a second call harmless, as when the destructor follows an explicit Stop.
  if (endpoint_ == nullptr) return;
  std::unique_lock lock(endpoint_->mutex);
  if (endpoint_->listen_fd >= 0)
    xmcsim::CloseFrameListener(lock, SocketPath(), endpoint_->listen_fd, endpoint_->acceptor,
                               endpoint_->connections);
  endpoint_.reset();
}

}  // namespace sysio
