/*
 * Simulates the channel driver's device: each connection of the host becomes one channel with its
 * own state, served over a frame socket. Writes are checked, completed, passed through the
 * channel's security layer and dispatched to the router; packets for the host go the other way
 * through the fault plan and the same security layer. The endpoint's mutex_ guards the listener
 * and the connection list, while each connection's state_mutex_ guards its flags and sizes. A
 * channel takes writes only after a create control.
 */
#include "outside/xmc/mpc_endpoint.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "outside/xmc/frame_socket.h"
#include "outside/xmc/handlers/channel_security.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/handle_events.h"
#include "platform/devio/packet_wire.h"
#include "tornel_config.h"

namespace xmcsim {

namespace wire = winhost::devwire;

namespace {

constexpr std::uint32_t kSetPriority = 0x223208;
constexpr std::uint32_t kSetBuffers = 0x22320C;
constexpr std::uint32_t kCreateChannel = 0x223210;
constexpr std::uint32_t kResetChannel = 0x223214;
constexpr std::uint32_t kDriverVersionCode = 0x223200;
// How long a connection looks for the host's answer without sleeping after a packet went to it: the
// host's service answers a request in a few of its own thread hand-offs.
constexpr auto kAnswerSpell = std::chrono::microseconds(300);

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kInvalidFunction = 1;
constexpr std::uint32_t kNotReady = 21;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kInsufficientBuffer = 122;
constexpr std::uint32_t kInvalidLevel = 124;

std::string SocketPath() {
  return winhost::devices::EndpointDirectory() + "/" + MpcEndpoint::kDeviceName;
}

// The driver version control's answer: four u32 version numbers, then from byte 32 the version text.
std::vector<std::uint8_t> DriverVersionRecord() {
  // The zero fill leaves bytes 16 to 31 clear and ends the text with a NUL, since the text is far
  // shorter than the 128 bytes left for it.
  std::vector<std::uint8_t> record(160, 0);
  // The high half of kDriverVersion comes first, then the low half: 0x00010002 would give 1, 2, 0
  // and the build number.
  const std::uint32_t numbers[] = {MpcEndpoint::kDriverVersion >> 16, MpcEndpoint::kDriverVersion & 0xFFFF, 0,
                                   MpcEndpoint::kDriverBuild};
  for (std::size_t i = 0; i < 4; ++i)
    StoreU32(record.data() + 4 * i, numbers[i]);
  const std::string text = "XMCMPC channel driver 1.2.0." + std::to_string(MpcEndpoint::kDriverBuild);
  std::copy(text.begin(), text.end(), record.begin() + 32);
  return record;
}

}  // namespace

// One channel: a connection of the host, served by its own thread.
class MpcConnection final : public Channel, public std::enable_shared_from_this<MpcConnection> {
 public:
  MpcConnection(int fd, std::uint32_t id, const Router& router, FaultPlan& faults)
      : id_(id), router_(router), faults_(faults), link_(fd) {}

  // Called by AcceptLoop once the connection is in the endpoint's list. Frames of kinds other than
  // write and control requests are ignored without an answer.
  void Start() {
    link_.Start(
        [this](const wire::FrameHeader& header, const std::uint8_t* payload, std::size_t length) {
          if (header.kind == wire::kWriteRequest) {
            HandleWrite(header, Packet(payload, payload + length));
          } else if (header.kind == wire::kControlRequest) {
            HandleControl(header, payload, length);
          }
        },
        // The channel ends with its connection: the services forget what they kept for it.
        [this] { router_.ChannelClosed(id_); });
  }
  void Shutdown() { link_.Shutdown(); }
  bool finished() const { return link_.finished(); }

  std::uint32_t id() const override { return id_; }

  // The fault plan may turn one packet into several or none, so it is applied before the security
  // layer, which sees each resulting packet separately. state_mutex_ is not taken here, so a
  // sender need not release it first.
  void Send(Packet packet) override {
    for (Packet& shaped : faults_.Shape(std::move(packet)))
      security_.Outbound(std::move(shaped), [this](const Packet& secured) {
        // A request of the processor is mostly answered at once: its answer is looked for without
        // sleeping for a moment.
        link_.ExpectAnswerWithin(kAnswerSpell);
        SendFrame({wire::kInboundPacket, 0, 0, 0}, secured);
      });
  }

  // The flag is set before the frame goes out, so a write the host sends on seeing it already
  // finds the channel disconnected. Writes then fail with 21 until a create or reset control
  // clears the flag.
  void ResetAdapter() {
    {
      std::lock_guard lock(state_mutex_);
      disconnected_ = true;
    }
    SendFrame({wire::kInboundPacket, 0, kNotReady, 0}, {});
  }

 private:
  // Each frame is one message on the connection's SOCK_SEQPACKET socket, which the kernel keeps whole
  // and in order per sender: the threads that answer and deliver send without a lock of their own.
  void SendFrame(const wire::FrameHeader& header, const std::vector<std::uint8_t>& payload) {
    link_.Send(header, payload.data(), payload.size());
  }

  void Done(std::uint32_t kind, std::uint32_t id, std::uint32_t status, std::uint32_t value,
            const std::vector<std::uint8_t>& output = {}) {
    SendFrame({kind, id, status, value}, output);
  }

  // Checks run in a fixed order: channel state, injected fault, then size. send_size is copied
  // under the lock so that neither the checks nor the dispatch below hold it.
  void HandleWrite(const wire::FrameHeader& header, Packet packet) {
    std::uint32_t status = kOk;
    std::size_t send_size = 0;
    {
      std::lock_guard lock(state_mutex_);
      if (!created_ || disconnected_) status = kNotReady;
      send_size = send_size_;
    }
    if (status == kOk) status = faults_.TakeRequestFault(true);
    // Both bounds are inclusive: with a send size of 512, a write of 512 bytes passes and one of
    // 513 is answered with 87.
    if (status == kOk && (packet.size() < kHeaderSize || packet.size() > send_size))
      status = kInvalidParameter;
    if (status != kOk) {
      Done(wire::kWriteDone, header.id, status, 0);
      return;
    }
    // The completion goes out before the packet is processed, so the host sees its write finished
    // before any reply to it.
    Done(wire::kWriteDone, header.id, kOk, static_cast<std::uint32_t>(packet.size()));
    // Inbound may yield no request, and then nothing is dispatched. Replies it produces itself go
    // back through Send, and so through the fault plan as well.
    if (auto request = security_.Inbound(packet, [this](Packet reply) { Send(std::move(reply)); }))
      router_.Dispatch(*this, *request);
  }

  // An injected fault ends the request before any state changes. Otherwise the lock is held until
  // the completion is sent, so a ResetAdapter cannot change the state between the switch and its
  // answer.
  void HandleControl(const wire::FrameHeader& header, const std::uint8_t* input, std::size_t length) {
    if (std::uint32_t fault = faults_.TakeRequestFault(false); fault != kOk) {
      Done(wire::kControlDone, header.id, fault, 0);
      return;
    }
    std::vector<std::uint8_t> output;
    std::uint32_t status = kOk;
    std::lock_guard lock(state_mutex_);
    switch (header.code) {
      case kDriverVersionCode:
        if (header.value < 4) {
          status = kInsufficientBuffer;
        } else {
          output = DriverVersionRecord();
          // A smaller room gets the beginning of the record: 16 bytes hold just the four numbers,
          // and 160 or more give all of it.
          output.resize(std::min<std::size_t>(output.size(), header.value));
        }
        break;
      case kSetPriority:
        if (length < 4) {
          status = kInvalidParameter;
        } else if (std::uint32_t priority = LoadU32(input); priority > 3) {
          status = kInvalidLevel;
        } else {
          priority_ = priority;
        }
        break;
      case kSetBuffers: {
        if (length < 16) {
          status = kInvalidParameter;
          break;
        }
        const std::uint32_t send_count = LoadU32(input), send_size = LoadU32(input + 4);
        const std::uint32_t receive_count = LoadU32(input + 8), receive_size = LoadU32(input + 12);
        auto count_ok = [](std::uint32_t c) { return c >= 1 && c <= 64; };
        auto size_ok = [](std::uint32_t s) { return s >= 64 && s <= 65536; };
        // All four values must be in range before anything is stored, so a refused request leaves
        // the previous send size in force.
        if (!count_ok(send_count) || !count_ok(receive_count) || !size_ok(send_size) ||
            !size_ok(receive_size)) {
          status = kInvalidParameter;
        } else {
          send_size_ = send_size;
        }
        break;
      }
      // Also valid on a channel that was already created: it then starts afresh, with the security
      // state reset and a disconnect forgotten.
      case kCreateChannel:
        created_ = true;
        disconnected_ = false;
        security_.Reset();
        break;
      case kResetChannel:
        if (!created_) status = kNotReady;
        disconnected_ = false;
        security_.Reset();
        break;
      default:
        status = kInvalidFunction;
        break;
    }
    Done(wire::kControlDone, header.id, status, static_cast<std::uint32_t>(output.size()), output);
  }

  const std::uint32_t id_;
  const Router& router_;
  FaultPlan& faults_;
  std::mutex state_mutex_;
  bool created_ = false;
  bool disconnected_ = false;
  std::uint32_t priority_ = 0;
  // Limits writes until a set-buffers control replaces it.
  std::size_t send_size_ = 4096;
  ChannelSecurity security_;
  FrameConnection link_;  // last: its thread ends before the state above goes
};

MpcEndpoint::MpcEndpoint(const Router& router, FaultPlan& faults) : router_(router), faults_(faults) {}

MpcEndpoint::~MpcEndpoint() {
  Stop();
}

bool MpcEndpoint::Start(std::string* error) {
  return SetPresent(true, error);
}

void MpcEndpoint::Stop() {
  std::unique_lock lock(mutex_);
  StopLocked(lock);
}

bool MpcEndpoint::present() const {
  std::lock_guard lock(mutex_);
  return listen_fd_ >= 0;
}

// Asking for the state the device is already in succeeds and changes nothing.
bool MpcEndpoint::SetPresent(bool present, std::string* error) {
  std::unique_lock lock(mutex_);
  if (!present) {
    StopLocked(lock);
    return true;
  }
  if (listen_fd_ >= 0) return true;
  const std::string path = SocketPath();
  const int fd = ListenFrameSocket(path, error);
  if (fd < 0) return false;
  static const GUID kInterface = TORNEL_XMCMPC_INTERFACE_GUID;
  // Declared only once the socket listens, so whoever finds the interface can connect. On failure
  // the socket is closed and its path removed, leaving the device absent as before.
  if (!winhost::devices::WriteInterfaceDeclaration(kDeviceName, {kInterface})) {
    *error = "cannot declare the device interface of " + path;
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  listen_fd_ = fd;
  // The thread starts with mutex_ held; a connection it accepts at once waits for the lock until
  // this function has returned.
  acceptor_ = std::thread([this, fd] { AcceptLoop(fd); });
  return true;
}

// Needs the lock held on entry and holds it again on return, though it is released in between.
void MpcEndpoint::StopLocked(std::unique_lock<std::mutex>& lock) {
  if (listen_fd_ < 0) return;
  // The handles open on the device learn that it is gone, then its interface goes.
  std::string ignored;
  winhost::devices::AnnounceDeviceRemoved(kDeviceName, &ignored);
  winhost::devices::WriteInterfaceDeclaration(kDeviceName, {});
  // Returns with the lock released, because AcceptLoop needs mutex_ to finish; hence the lock()
  // that follows.
  CloseFrameListener(lock, SocketPath(), listen_fd_, acceptor_, connections_);
  lock.lock();
}

void MpcEndpoint::AcceptLoop(int listen_fd) {
  for (;;) {
    const int fd = AcceptFrameConnection(listen_fd);
    if (fd < 0) return;  // the endpoint is being removed
    // The id is taken before the removal check, so a connection dropped there leaves a gap in the
    // numbers.
    auto connection = std::make_shared<MpcConnection>(fd, next_channel_id_++, router_, faults_);
    std::lock_guard lock(mutex_);
    if (listen_fd_ != listen_fd) return;  // removed meanwhile; the connection closes here
    // Ended connections are cleared only when a new one arrives, which is why the methods below
    // skip finished ones.
    connections_.remove_if([](const auto& c) { return c->finished(); });
    // Listed before it starts, and under the same lock, so a removal finds every connection that
    // has been started.
    connections_.push_back(connection);
    connection->Start();
  }
}

void MpcEndpoint::ResetAdapter() {
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) {
    if (!connection->finished()) connection->ResetAdapter();
  }
}

std::size_t MpcEndpoint::ChannelCount() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& connection : connections_)
    count += connection->finished() ? 0 : 1;
  return count;
}

// visit runs with mutex_ held, so it must not call methods of this endpoint that take the lock,
// such as ChannelCount: that would deadlock.
void MpcEndpoint::ForEachChannel(const std::function<void(Channel& channel)>& visit) {
  std::lock_guard lock(mutex_);
  for (auto& connection : connections_) {
    if (!connection->finished()) visit(*connection);
  }
}

}  // namespace xmcsim
