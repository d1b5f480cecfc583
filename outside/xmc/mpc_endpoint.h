// The XMCMPC device endpoint: the channel driver of the management processor, as the host reaches it.
//
// Device model. The endpoint is the SOCK_SEQPACKET Unix socket $WINHOST_ROOT/devices/XMCMPC, declared
// with the driver's device-interface class in devices/XMCMPC.interfaces. Each connection (each
// CreateFile of the device) is one channel; one frame per socket message, in the frame format of
// platform/devio/packet_wire.h:
//
//  - Driver controls travel as control requests and are answered with control-done frames:
//      0x223200 driver version    output: u32 major, minor, 0, build at 0, 4, 8, 12, the version text
//                                 from byte 32 (160 bytes; cut to the output room, which must be at
//                                 least 4 bytes, else 122)
//      0x223208 set priority      input u32 priority 0..3 (124 for another priority, 87 for short input)
//      0x22320C set buffers       input u32 send count, send size, receive count, receive size; counts
//                                 1..64, sizes 64..65536 (87 otherwise)
//      0x223210 create channel    the channel takes packets from then on
//      0x223214 reset channel     clears an adapter reset of the channel and drops nothing else
//    Any other code fails with ERROR_INVALID_FUNCTION (1).
//  - A WriteFile is a write request carrying one packet; its write-done frame accepts it (status 0,
//    bytes = packet length) or refuses it: ERROR_NOT_READY (21) before the channel is created or after
//    an adapter reset until the channel's reset control, ERROR_INVALID_PARAMETER (87) for a packet
//    shorter than its header or longer than the channel's send descriptors, ERROR_BUSY (170) when the
//    fault plan says the queue is full, or the status of a "refuse" fault. An accepted packet goes to the
//    router, whose handlers answer on the channel.
//  - Packets to the host are inbound frames (status 0); each fills one ReadFile. An adapter reset sends
//    an inbound frame with status ERROR_NOT_READY, which fails the host's next read.
//  - Service-0 packets pass the channel's security layer (handlers/channel_security.h) on the way in,
//    and every packet on the way out; creating or resetting the channel forgets its keys.
//  - A device that goes away ("absent") announces remove-complete to the handles open on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "outside/xmc/faults.h"
#include "outside/xmc/router.h"

namespace xmcsim {

class MpcConnection;

class MpcEndpoint {
 public:
  static constexpr const char* kDeviceName = "XMCMPC";
  static constexpr std::uint32_t kDriverVersion = 0x00010002;  // 1.2
  static constexpr std::uint32_t kDriverBuild = 5;

  MpcEndpoint(const Router& router, FaultPlan& faults);
  ~MpcEndpoint();
  MpcEndpoint(const MpcEndpoint&) = delete;
  MpcEndpoint& operator=(const MpcEndpoint&) = delete;

  // Creates the socket and the interface declaration and starts accepting; false with a message when
  // the socket can't be made.
  bool Start(std::string* error);
  // Removes the endpoint and ends every channel.
  void Stop();

  // "absent": the device disappears (socket and declaration removed, channels ended); "present"
  // brings it back.
  bool SetPresent(bool present, std::string* error);
  bool present() const;

  // An adapter reset: every open channel fails until the host resets or re-creates it.
  void ResetAdapter();

  std::size_t ChannelCount() const;

  // Calls `visit` for every open channel, under the endpoint's lock (it must not call back into the
  // endpoint).
  void ForEachChannel(const std::function<void(Channel& channel)>& visit);

 private:
  void AcceptLoop(int listen_fd);
  void StopLocked(std::unique_lock<std::mutex>& lock);

  const Router& router_;
  FaultPlan& faults_;
  mutable std::mutex mutex_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::list<std::shared_ptr<MpcConnection>> connections_;
  std::atomic<std::uint32_t> next_channel_id_{1};
};

}  // namespace xmcsim
