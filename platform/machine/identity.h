// The host's identity as the machine description states it: names, OS version and time zone.
//
//   "identity": {
//     "computer_name": "TNL-SRV-017",          DNS host name; the NetBIOS name derives from it
//     "netbios_name": "TNL-SRV-017",           optional; default: computer_name upper-cased, 15 chars
//     "dns_domain": "lab.example.com",         optional; empty for a host outside a domain
//     "os": {
//       "product_name": "...", "major_version": 10, "minor_version": 0, "build_number": 17763,
//       "service_pack": "", "service_pack_major": 0, "service_pack_minor": 0,
//       "product_type": "server" | "workstation" | "domain_controller",
//       "suite_mask": 400, "platform_id": 2,
//       "product_info": 8,                     GetProductInfo's product type; default 7
//       "server_r2": true                      an R2 release (GetSystemMetrics(SM_SERVERR2)); default false
//     },
//     "time_zone": { "name": "Europe/London", "key": "GMT Standard Time" },
//     "processor_architecture": 9              optional; 0 x86, 5 ARM, 6 Itanium, 9 x64, 12 ARM64
//   }
//
// Every member is optional; missing ones take the defaults of a plain stand-alone server in UTC.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace winhost {

struct OsIdentity {
  std::string product_name = "Windows Server";
  std::uint32_t major_version = 10;
  std::uint32_t minor_version = 0;
  std::uint32_t build_number = 17763;
  std::uint32_t platform_id = 2;  // VER_PLATFORM_WIN32_NT
  std::string service_pack;       // e.g. "Service Pack 1"; empty when none
  std::uint16_t service_pack_major = 0;
  std::uint16_t service_pack_minor = 0;
  std::uint16_t suite_mask = 0x0110;  // terminal services, single-user remote desktop
  std::uint8_t product_type = 3;      // VER_NT_SERVER
  std::uint32_t product_info = 7;     // GetProductInfo's product type (7 standard server, 8 datacenter)
  bool server_r2 = false;             // GetSystemMetrics(SM_SERVERR2)
};

struct HostIdentity {
  std::string computer_name = "WINHOST";
  std::string netbios_name = "WINHOST";
  std::string dns_domain;
  OsIdentity os;
  std::string time_zone = "UTC";      // IANA name, read from the system's zoneinfo
  std::string time_zone_key = "UTC";  // the Windows zone key name
  std::string standard_name = "Coordinated Universal Time";
  std::string daylight_name = "Coordinated Universal Time";
  std::uint16_t processor_architecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
};

// The identity of the machine description in use (read once; fatal configuration error when malformed).
const HostIdentity& Identity();

// Reads an identity section; throws MachineError naming the member at fault.
HostIdentity ParseIdentity(const nlohmann::json& section);

// The daylight name that goes with a Windows zone key: "X Standard Time" gives "X Daylight Time"; any
// other key stays as it is.
std::string DaylightZoneName(const std::string& key);

}  // namespace winhost
