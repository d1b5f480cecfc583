#include "outside/xmc/ring_endpoint.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>

#include "outside/xmc/frame_socket.h"
#include "platform/base/text.h"
#include "platform/devices/endpoints.h"
#include "platform/devio/packet_wire.h"
#include "platform/devio/ring_layout.h"
#include "platform/sync/sync.h"

namespace xmcsim {

namespace wire = winhost::devwire;
namespace ring = winhost::ring;
namespace blk = winhost::ring::block;

namespace {

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kInvalidFunction = 1;
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kInvalidParameter = 87;

// Driver statuses written into the control block.
constexpr std::uint32_t kDescriptorCount = 5;
constexpr std::uint32_t kDescriptorSize = 6;
constexpr std::uint32_t kPriorityNotSupported = 11;
constexpr std::uint32_t kPriorityInUse = 12;
constexpr std::uint32_t kNoHostMemory = 14;

std::string SocketPath() {
  return winhost::devices::EndpointDirectory() + "/" + RingEndpoint::kDeviceName;
}
std::string RingDirectory() {
  return winhost::devices::EndpointDirectory() + "/" + ring::kRingDirectory;
}

HANDLE CreateNamedEvent(const std::string& name) {
  const std::u16string wide = winhost::Utf8ToWide("Global\\" + name);
  return CreateEventW(nullptr, FALSE, FALSE, reinterpret_cast<LPCWSTR>(wide.c_str()));
}

// The size power of a descriptor size the adapter supports, or 0.
std::uint32_t SizePower(std::uint32_t size) {
  for (std::uint32_t power = ring::kMinSizePower; power <= ring::kMaxSizePower; ++power) {
    if (size == (1u << power)) return power;
  }
  return 0;
}

}  // namespace

constexpr std::uint32_t kRingChannelIdBase = 0x10000;

// One channel: its shared file, its receive event and the packets waiting for room on the host.
class RingChannel final : public Channel {
 public:
  RingChannel(std::uint32_t number, std::uint32_t priority, FaultPlan& faults)
      : number_(number), priority_(priority), faults_(faults) {}

  ~RingChannel() override {
    if (base_ != nullptr) ::munmap(base_, size_);
    if (event_ != nullptr) CloseHandle(event_);
    if (send_event_ != nullptr) CloseHandle(send_event_);
  }

  // Makes the file and the event; false when they can't be had.
  bool Open(std::uint32_t send_count, std::uint32_t send_power, std::uint32_t receive_count,
            std::uint32_t receive_power) {
    if (!ring::ComputeLayout(send_count, send_power, receive_count, receive_power, &layout_)) return false;
    std::error_code ec;
    std::filesystem::create_directories(RingDirectory(), ec);
    path_ = RingDirectory() + "/" + name();
    // Always a new file: an ended channel of the same number may still be mapped here.
    ::unlink(path_.c_str());
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      path_.clear();
      return false;
    }
    void* base = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(layout_.size)) == 0)
      base = ::mmap(nullptr, layout_.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(base);
    size_ = layout_.size;
    send_ = ring::MakeDeviceRing(base_, layout_.send);
    receive_ = ring::MakeDeviceRing(base_, layout_.receive);
    ring::InitialiseRing(send_, layout_.send.slots, send_count, ring::kPosted | ring::kReady);
    ring::InitialiseRing(receive_, layout_.receive.slots, receive_count, ring::kPosted);
    send_cursor_ = send_count;
    receive_cursor_ = 0;
    ring::StoreU32(base_ + ring::file::kSendCount, send_count);
    ring::StoreU32(base_ + ring::file::kSendPower, send_power);
    ring::StoreU32(base_ + ring::file::kSendSlots, layout_.send.slots);
    ring::StoreU32(base_ + ring::file::kReceiveCount, receive_count);
    ring::StoreU32(base_ + ring::file::kReceivePower, receive_power);
    ring::StoreU32(base_ + ring::file::kReceiveSlots, layout_.receive.slots);
    ring::StoreU32(base_ + ring::file::kMagic, ring::file::kFileMagic);
    event_ = CreateNamedEvent("KpzCiReceive" + std::to_string(number_));
    send_event_ = CreateNamedEvent("KpzCiSend" + std::to_string(number_));
    return event_ != nullptr && send_event_ != nullptr;
  }

  std::string name() const { return ring::kChannelPrefix + std::to_string(number_); }
  // Ring channels are numbered from 0 by the host; their ids lie above those of the other endpoint.
  std::uint32_t id() const override { return kRingChannelIdBase + number_; }
  std::uint32_t priority() const { return priority_; }

  void Send(Packet packet) override {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (ended_ || reset_) return;
      for (Packet& shaped : faults_.Shape(std::move(packet)))
        outbound_.push_back(std::move(shaped));
      DeliverLocked(&wake);
    }
    if (wake) SetEvent(event_);  // after the lock: the host may answer before the call returns
  }

  // Takes what the host posted (into `inbound`) and delivers what waits for room; true when anything
  // moved. Send descriptors handed back wake a host that waits for room.
  bool Poll(std::vector<Packet>* inbound) {
    // The doorbell is read before it is cleared: a store on every look would take the host's line away.
    auto doorbell = ring::Word32(base_ + ring::file::kDoorbell);
    bool moved = doorbell.load(std::memory_order_relaxed) != 0 && doorbell.exchange(0) != 0;
    bool freed = false;
    ring::DeviceEntry entry;
    while (ring::ClaimPosted(send_, send_cursor_, &entry)) {
      moved = freed = true;
      // The host names a descriptor and a length; both are checked before the buffer is read.
      if (entry.index < layout_.send.count) {
        std::uint32_t length = std::min(entry.length, send_.capacity());
        const std::uint8_t* data = send_.buffer(entry.index);
        // The ring carries whole 8-byte units; the packet's own size field says where it ends.
        if (length >= kHeaderSize) {
          const std::uint32_t size = data[0] | static_cast<std::uint32_t>(data[1]) << 8;
          if (size <= length && size + 8 > length) length = size;
        }
        inbound->emplace_back(data, data + length);
      }
      ring::MarkReady(send_, entry, send_.capacity());
    }
    // After the entries are ready: a host that armed before looking again either saw them or is woken.
    if (freed && ring::Word32(base_ + ring::file::kSendArmed).exchange(0) != 0) SetEvent(send_event_);
    // Nothing came and nothing waits for room: the lock, which the senders take, stays untouched.
    if (inbound->empty() && !waiting_.load(std::memory_order_acquire)) return moved;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (reset_ || ended_) inbound->clear();
      moved = DeliverLocked(&wake) || moved;
    }
    if (wake) SetEvent(event_);
    return moved;
  }

  void ResetAdapter() {
    std::lock_guard lock(mutex_);
    reset_ = true;
    outbound_.clear();
    waiting_.store(false, std::memory_order_release);
    ring::Word32(send_.header + ring::header::kResetIndicator).store(1);
    ring::Word32(receive_.header + ring::header::kResetIndicator).store(1);
    SetEvent(event_);
    SetEvent(send_event_);
  }

  // Ends the channel: its file's name goes at once (under the endpoint's lock, before its number can be
  // given out again); the memory stays mapped here until the last user lets go.
  void End() {
    if (!path_.empty()) ::unlink(path_.c_str());
    std::lock_guard lock(mutex_);
    ended_ = true;
    outbound_.clear();
    waiting_.store(false, std::memory_order_release);
  }

  std::uint32_t owner = 0;  // the connection the channel's life is tied to (under the endpoint's lock)
  bool attached = false;

 private:
  // Delivers what fits; `wake` is set when the host armed its receive event and must be woken (the
  // caller sets the event once the lock is let go).
  bool DeliverLocked(bool* wake) {
    bool delivered = false;
    ring::DeviceEntry entry;
    while (!outbound_.empty() && !reset_ && ring::ClaimPosted(receive_, receive_cursor_, &entry)) {
      if (entry.index >= layout_.receive.count) {
        ring::MarkReady(receive_, entry, 0);  // not a descriptor of this channel: handed back unused
        continue;
      }
      const Packet& packet = outbound_.front();
      const std::uint32_t n =
          static_cast<std::uint32_t>(std::min<std::size_t>(packet.size(), receive_.capacity()));
      std::uint8_t* buffer = receive_.buffer(entry.index);
      if (n > 0) std::memcpy(buffer, packet.data(), n);
      // The host reads whole 8-byte units: the tail of the last one holds zeros, not an older packet.
      std::memset(buffer + n, 0, std::min<std::uint32_t>((n + 7) / 8 * 8, receive_.capacity()) - n);
      ring::MarkReady(receive_, entry, n);
      outbound_.pop_front();
      delivered = true;
    }
    waiting_.store(!outbound_.empty(), std::memory_order_release);
    if (delivered && ring::Word32(base_ + ring::file::kArmed).exchange(0) != 0) *wake = true;
    return delivered;
  }

  const std::uint32_t number_;
  const std::uint32_t priority_;
  FaultPlan& faults_;
  std::string path_;
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  ring::RingFileLayout layout_;
  ring::DeviceRing send_, receive_;
  std::atomic<std::uint64_t> send_cursor_{0}, receive_cursor_{0};
  HANDLE event_ = nullptr;
  HANDLE send_event_ = nullptr;
  std::mutex mutex_;  // guards the fields below and the delivery into the receive ring
  std::deque<Packet> outbound_;
  std::atomic<bool> waiting_{false};  // outbound_ holds packets (written under the lock, read without)
  bool reset_ = false;
  bool ended_ = false;
};

// One connection to the adapter, served by its own thread.
class RingConnection {
 public:
  RingConnection(int fd, std::uint32_t id, RingEndpoint& endpoint)
      : id_(id), endpoint_(endpoint), link_(fd) {}
  void Start() {
    // A channel's life is tied to its connection: the channels of a connection end with it.
    link_.Start(
        [this](const wire::FrameHeader& header, const std::uint8_t* payload, std::size_t length) {
          if (header.kind == wire::kWriteRequest) {
            Done(wire::kWriteDone, header.id, kInvalidFunction, nullptr, 0);
          } else if (header.kind == wire::kControlRequest) {
            HandleControl(header, payload, length);
          }
        },
        [this] { endpoint_.ConnectionEnded(id_); });
  }
  void Shutdown() { link_.Shutdown(); }
  bool finished() const { return link_.finished(); }

 private:
  void Done(std::uint32_t kind, std::uint32_t id, std::uint32_t status, const std::uint8_t* output,
            std::size_t length) {
    link_.Send({kind, id, status, static_cast<std::uint32_t>(length)}, output, length);
  }

  void HandleControl(const wire::FrameHeader& header, const std::uint8_t* input, std::size_t length) {
    if (std::uint32_t fault = endpoint_.faults_.TakeRequestFault(false); fault != kOk) {
      Done(wire::kControlDone, header.id, fault, nullptr, 0);
      return;
    }
    if (header.code == ring::kCreateChannel) {
      if (length < blk::kSize || header.value < blk::kSize) {
        Done(wire::kControlDone, header.id, kInvalidParameter, nullptr, 0);
        return;
      }
      std::uint8_t block[blk::kSize];
      std::memcpy(block, input, blk::kSize);
      ring::StoreU32(block + blk::kStatus, endpoint_.CreateChannel(id_, block));
      Done(wire::kControlDone, header.id, kOk, block, blk::kSize);
    } else if (header.code == ring::kAttachChannel) {
      const std::uint32_t status =
          length < 4 ? kInvalidParameter : endpoint_.AttachChannel(id_, ring::LoadU32(input));
      Done(wire::kControlDone, header.id, status, nullptr, 0);
    } else {
      Done(wire::kControlDone, header.id, kInvalidFunction, nullptr, 0);
    }
  }

  const std::uint32_t id_;
  RingEndpoint& endpoint_;
  FrameConnection link_;  // last: its thread ends before the fields above go
};

RingEndpoint::RingEndpoint(const Router& router, FaultPlan& faults) : router_(router), faults_(faults) {
  for (std::uint32_t p = 0; p < kPriorities; ++p)
    priority_events_[p] = CreateNamedEvent("KpzCiPriority" + std::to_string(p));
}

RingEndpoint::~RingEndpoint() {
  Stop();
  for (HANDLE event : priority_events_) {
    if (event != nullptr) CloseHandle(event);
  }
}

bool RingEndpoint::Start(std::string* error) {
  return SetPresent(true, error);
}

void RingEndpoint::Stop() {
  std::unique_lock lock(mutex_);
  StopLocked(lock);
}

bool RingEndpoint::present() const {
  std::lock_guard lock(mutex_);
  return listen_fd_ >= 0;
}

bool RingEndpoint::SetPresent(bool present, std::string* error) {
  std::unique_lock lock(mutex_);
  if (!present) {
    StopLocked(lock);
    return true;
  }
  if (listen_fd_ >= 0) return true;
  const int fd = ListenFrameSocket(SocketPath(), error);
  if (fd < 0) return false;
  listen_fd_ = fd;
  serving_ = true;
  acceptor_ = std::thread([this, fd] { AcceptLoop(fd); });
  service_ = std::thread([this] { ServiceLoop(); });
  return true;
}

void RingEndpoint::StopLocked(std::unique_lock<std::mutex>& lock) {
  if (listen_fd_ < 0) return;
  // The host sees every channel reset before it ends (with its connection's thread).
  for (auto& [number, channel] : channels_)
    channel->ResetAdapter();
  CloseFrameListener(lock, SocketPath(), listen_fd_, acceptor_, connections_);
  serving_ = false;
  if (service_.joinable()) service_.join();
  lock.lock();
}

void RingEndpoint::AcceptLoop(int listen_fd) {
  for (;;) {
    const int fd = AcceptFrameConnection(listen_fd);
    if (fd < 0) return;  // the endpoint is being removed
    std::lock_guard lock(mutex_);
    if (listen_fd_ != listen_fd) {
      ::close(fd);
      return;
    }
    auto connection = std::make_shared<RingConnection>(fd, next_connection_++, *this);
    std::erase_if(connections_, [](const auto& c) { return c->finished(); });
    connections_.push_back(connection);
    connection->Start();
  }
}

void RingEndpoint::ServiceLoop() {
  using Clock = std::chrono::steady_clock;
  // After activity the loop keeps looking without sleeping for a moment (a reply usually follows a
  // request closely); idle, it looks every half millisecond.
  constexpr auto kBusySpell = std::chrono::milliseconds(2);
  constexpr auto kIdlePause = std::chrono::microseconds(500);
  constexpr int kSpinPauses = 64;
  auto last_activity = Clock::now();
  std::vector<std::shared_ptr<RingChannel>> channels;
  std::uint64_t seen_changes = ~std::uint64_t{0};
  std::vector<Packet> inbound;
  while (serving_.load()) {
    // The endpoint's lock is taken only when the channels changed: the relay's senders take it too.
    if (const std::uint64_t changes = channel_changes_.load(std::memory_order_acquire);
        changes != seen_changes) {
      std::lock_guard lock(mutex_);
      seen_changes = channel_changes_.load(std::memory_order_relaxed);
      channels.clear();
      for (auto& [number, channel] : channels_)
        channels.push_back(channel);
    }
    bool moved = false;
    for (auto& channel : channels) {
      inbound.clear();
      moved |= channel->Poll(&inbound);
      for (const Packet& packet : inbound)
        router_.Dispatch(*channel, packet);
    }
    if (moved) {
      last_activity = Clock::now();
    } else if (Clock::now() - last_activity < kBusySpell) {
      // A spin without a system call between the looks.
      for (int i = 0; i < kSpinPauses; ++i)
        CpuRelax();
    } else {
      std::this_thread::sleep_for(kIdlePause);
    }
  }
}

std::uint32_t RingEndpoint::CreateChannel(std::uint32_t owner, std::uint8_t* block) {
  const std::uint32_t priority = ring::LoadU32(block + blk::kPriority);
  const std::uint32_t send_count = ring::LoadU32(block + blk::kSendCount);
  const std::uint32_t receive_count = ring::LoadU32(block + blk::kReceiveCount);
  const std::uint32_t send_power = SizePower(ring::LoadU32(block + blk::kSendSize));
  const std::uint32_t receive_power = SizePower(ring::LoadU32(block + blk::kReceiveSize));
  if (priority >= kPriorities) return kPriorityNotSupported;
  auto count_ok = [](std::uint32_t c) { return c >= 1 && c <= ring::kMaxDescriptors; };
  if (!count_ok(send_count) || !count_ok(receive_count)) return kDescriptorCount;
  if (send_power == 0 || receive_power == 0) return kDescriptorSize;

  std::lock_guard lock(mutex_);
  const auto same_priority = std::count_if(channels_.begin(), channels_.end(), [&](const auto& entry) {
    return entry.second->priority() == priority;
  });
  if (same_priority >= static_cast<std::ptrdiff_t>(kChannelsPerPriority)) return kPriorityInUse;
  std::uint32_t number = 0;
  while (channels_.count(number) != 0)
    ++number;
  auto channel = std::make_shared<RingChannel>(number, priority, faults_);
  if (!channel->Open(send_count, send_power, receive_count, receive_power)) {
    channel->End();
    return kNoHostMemory;
  }
  channel->owner = owner;
  channels_[number] = channel;
  channel_changes_.fetch_add(1, std::memory_order_release);

  const std::string name = channel->name();
  std::memset(block + blk::kName, 0, blk::kNameSize);
  std::memcpy(block + blk::kName, name.data(), name.size());
  if (ring::LoadU32(block + blk::kWantName) != 0) {
    std::memset(block + blk::kReturnedName, 0, blk::kReturnedNameSize);
    std::memcpy(block + blk::kReturnedName, name.data(), name.size());
  }
  ring::StoreU32(block + blk::kChannelNumber, number);
  return 0;
}

std::uint32_t RingEndpoint::AttachChannel(std::uint32_t owner, std::uint32_t number) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(number);
  if (it == channels_.end() || it->second->attached) return kFileNotFound;
  it->second->owner = owner;
  it->second->attached = true;
  return kOk;
}

void RingEndpoint::ConnectionEnded(std::uint32_t owner) {
  std::vector<std::shared_ptr<RingChannel>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->second->owner == owner) {
        it->second->End();
        // Under the lock: the channel's number (so its id) may be given again once it is free, and the
        // services must forget the old channel before a new one takes the id.
        router_.ChannelClosed(it->second->id());
        ended.push_back(it->second);
        it = channels_.erase(it);
        channel_changes_.fetch_add(1, std::memory_order_release);
      } else {
        ++it;
      }
    }
  }
  EndChannels(std::move(ended));
}

void RingEndpoint::EndChannels(std::vector<std::shared_ptr<RingChannel>> ended) {
  for (auto& channel : ended) {
    if (channel->priority() < kPriorities) SetEvent(priority_events_[channel->priority()]);
  }
}

void RingEndpoint::ResetAdapter() {
  std::lock_guard lock(mutex_);
  for (auto& [number, channel] : channels_)
    channel->ResetAdapter();
}

std::size_t RingEndpoint::ChannelCount() const {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

void RingEndpoint::ForEachChannel(const std::function<void(Channel& channel)>& visit) {
  // Visited outside the lock: a visitor's send may wake the host, and the service loop and the other
  // senders need not wait for that. A channel that ends meanwhile drops what is sent to it.
  std::vector<std::shared_ptr<RingChannel>> attached;
  {
    std::lock_guard lock(mutex_);
    for (auto& [number, channel] : channels_) {
      if (channel->attached) attached.push_back(channel);
    }
  }
  for (auto& channel : attached)
    visit(*channel);
}

}  // namespace xmcsim
