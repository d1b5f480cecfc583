// The KpzCiAO0 adapter endpoint: the shared-ring channel driver of the management processor, as the
// host reaches it (layouts and ring protocol in platform/devio/ring_layout.h).
//
// Device model. The endpoint is the SOCK_SEQPACKET Unix socket $WINHOST_ROOT/devices/KpzCiAO0, with the
// frame format of platform/devio/packet_wire.h. On any connection:
//  - control 0x90002400 (input and output: the 368-byte control block) creates a channel: priority
//    0..3 (11 otherwise), descriptor counts 1..64 (5 otherwise), sizes powers of two 64..4096 (6
//    otherwise), at most kChannelsPerPriority channels of one priority (12 beyond). The channel gets the
//    lowest free number n, the name "KpzCiChannel<n>", its file under devices/KpzCiAO0.rings/ and the
//    auto-reset events "Global\KpzCiReceive<n>" and "Global\KpzCiSend<n>"; the status goes into the
//    block's status word.
//  - control 0x900024F0 (input u32 channel number) attaches the connection to a channel: the channel
//    lives until that connection ends. A channel never attached ends with the connection that made it.
//  - anything else fails with ERROR_INVALID_FUNCTION; a "refuse" fault fails the next controls.
// The auto-reset events "Global\KpzCiPriority<p>" (p = 0..3) are set when a channel of priority p ends.
//
// One service thread polls every channel: it takes the packets the host posted to the send ring
// (after the doorbell, or on its own), hands each to the router, and fills the host's free receive
// descriptors with the packets to the host (cut to the descriptor's size), setting the receive event
// when the host armed it. Packets to the host wait in a queue while the host has no free descriptor.
// Send descriptors handed back set the send event when the host armed it (it found the ring full).
// An adapter reset sets the reset indicator of both rings of every channel (and wakes their waiters).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/xmc/faults.h"
#include "outside/xmc/router.h"
#include "platform/base/types.h"

namespace xmcsim {

class RingChannel;
class RingConnection;

class RingEndpoint {
 public:
  static constexpr const char* kDeviceName = "KpzCiAO0";
  static constexpr std::uint32_t kPriorities = 4;
  static constexpr std::uint32_t kChannelsPerPriority = 8;

  RingEndpoint(const Router& router, FaultPlan& faults);
  ~RingEndpoint();
  RingEndpoint(const RingEndpoint&) = delete;
  RingEndpoint& operator=(const RingEndpoint&) = delete;

  bool Start(std::string* error);
  void Stop();

  // "absent": the adapter disappears (every channel sees a reset, then ends); "present" brings it back.
  bool SetPresent(bool present, std::string* error);
  bool present() const;

  void ResetAdapter();
  std::size_t ChannelCount() const;
  void ForEachChannel(const std::function<void(Channel& channel)>& visit);

 private:
  friend class RingConnection;

  void AcceptLoop(int listen_fd);
  void ServiceLoop();
  void StopLocked(std::unique_lock<std::mutex>& lock);
  // Control requests of a connection; the status word of the block, or a Win32 error of the control.
  std::uint32_t CreateChannel(std::uint32_t owner, std::uint8_t* block);
  std::uint32_t AttachChannel(std::uint32_t owner, std::uint32_t number);
  void ConnectionEnded(std::uint32_t owner);
  void EndChannels(std::vector<std::shared_ptr<RingChannel>> ended);

  const Router& router_;
  FaultPlan& faults_;
  mutable std::mutex mutex_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::thread service_;
  std::atomic<bool> serving_{false};
  std::vector<std::shared_ptr<RingConnection>> connections_;
  std::map<std::uint32_t, std::shared_ptr<RingChannel>> channels_;  // by number
  std::atomic<std::uint64_t> channel_changes_{0};  // counts changes of channels_ (made under the lock)
  std::uint32_t next_connection_ = 1;
  HANDLE priority_events_[kPriorities] = {};
};

}  // namespace xmcsim
