// Microsoft_IPMI of root\WMI: the operating system's IPMI driver. The class has one instance while the
// IPMI device endpoint ($WINHOST_ROOT/devices/IPMI, served by the management-processor simulator) is
// present, none otherwise; its method RequestResponse passes one request to the device and returns the
// response.
//
// The device's control (a packet-device control request, platform/devio/packet_wire.h):
//   code kIpmiRequestResponseControl
//   input   u8 network function, u8 LUN, u8 responder address, u8 command, the request data
//   output  u8 completion code, the response data (at most kIpmiMaxResponse bytes in all)
#pragma once

#include <cstddef>
#include <cstdint>

namespace winhost::wmi {

constexpr const char* kIpmiDeviceName = "IPMI";
constexpr std::uint32_t kIpmiRequestResponseControl = 0x0022C0C4;
constexpr std::size_t kIpmiRequestHeader = 4;
constexpr std::size_t kIpmiMaxRequestData = 1024;
constexpr std::size_t kIpmiMaxResponse = 1025;
// The controller's responder address the instance reports.
constexpr std::uint8_t kIpmiBmcAddress = 0x20;

}  // namespace winhost::wmi
