// The IPMI device endpoint: the operating system's IPMI driver, as WMI's Microsoft_IPMI reaches it
// (platform/wmi/ipmi_provider.h). The endpoint is the SOCK_SEQPACKET Unix socket
// $WINHOST_ROOT/devices/IPMI; each connection takes control requests of the code
// kIpmiRequestResponseControl (network function, LUN, responder address, command, data) and answers each
// with a control-done frame holding the completion code and the response of the same controller the
// channel's service 1 reaches (handlers/bmc.h). Input under 4 bytes or room under 1 byte: 87; any other
// code: 1. "fault ipmi-absent" removes the device, "fault ipmi-present" brings it back.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "outside/xmc/frame_socket.h"

namespace xmcsim {

class IpmiEndpoint {
 public:
  IpmiEndpoint() = default;
  ~IpmiEndpoint() { Stop(); }
  IpmiEndpoint(const IpmiEndpoint&) = delete;
  IpmiEndpoint& operator=(const IpmiEndpoint&) = delete;

  bool Start(std::string* error);
  void Stop();
  bool SetPresent(bool present, std::string* error);
  bool present() const;

 private:
  void AcceptLoop(int listen_fd);

  mutable std::mutex mutex_;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  std::list<std::unique_ptr<FrameConnection>> connections_;
};

}  // namespace xmcsim
