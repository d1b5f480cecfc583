// The machine description's Fibre Channel host bus adapters: the storage section's "fc" part, with the
// host's changes ($WINHOST_ROOT/storage/state.json: "fc_down" lists {"adapter": id, "port": n}, n from 1,
// whose link is down; "fc_fail" lists HBA API functions that fail from now on). The HBA API stand-in
// (outside/hbaapi) answers from it, and each port's SCSI port device "\\.\Scsi<n>:" answers the
// adapter driver's own management control:
//
//   "fc": {"adapters": [{"id": "fc0", "name": "...", "description": "...", "serial": "...",
//      "firmware": "...", "option_rom": "...", "node_wwn": "16 hex digits", "identifier": "0xF10010DF",
//      "bus": 152, "device": 0, "status": "ok",
//      "ports": [{"scsi_port": 3, "function": 0, "port_wwn": "...", "fabric": "...", "state": "online",
//                 "management": true, "csmi": {"class": 3, "board_id": "0x3262103C", "bus_type": 3}}]}],
//    "fail": ["HBA_LoadLibrary", ...]}                  (the API calls that fail)
//
// Port states: "unknown", "online", "offline", "bypassed", "diagnostics", "linkdown", "error", "loopback"
// (the HBA API's PortState 1 to 8).
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace winhost::devio {

struct FcPort {
  DWORD scsi_port = 0;  // the port's device "\\.\Scsi<n>:"
  BYTE function = 0;
  std::array<BYTE, 8> port_wwn{};
  std::array<BYTE, 8> fabric{};
  DWORD state = 2;  // PortState
  // The driver's answers: "management" true (the "FCM&P" control answers), false (refused) or
  // "short" (only the header comes back); "csmi" {"class": n, "board_id": id, "bus_type": n} makes the
  // port answer the CSMI controller configuration (signature "KPZCSMI") as well.
  enum class Management { kAnswers, kRefused, kShort } management = Management::kAnswers;
  bool csmi = false;
  BYTE csmi_class = 0;
  DWORD board_id = 0;
  BYTE bus_type = 3;
};

struct FcAdapter {
  std::string id;
  std::string name;
  std::string description;
  std::string serial;
  std::string firmware;
  std::string option_rom;
  std::array<BYTE, 8> node_wwn{};
  DWORD identifier = 0;  // subsystem device id (high 16 bits) and vendor id (low 16 bits)
  BYTE bus = 0;
  BYTE device = 0;
  std::vector<FcPort> ports;
};

struct FcSection {
  std::vector<FcAdapter> adapters;
  std::set<std::string> failing;  // HBA API function names that fail
};

// The part as the host has it now (the changes applied); an unusable part ends the process (exit 78)
// naming the member at fault.
std::shared_ptr<const FcSection> CurrentFcSection();

// The reply of the adapter driver's management control ("FCM&P", control code 2): the buffer's data
// (after the 28-byte header) holds at 4 the adapter identifier, at 8 the bus type (3: PCI) and at 10,
// 11, 12 the bus, device and function.
constexpr char kFcManagementSignature[] = "FCM&P";
constexpr std::size_t kFcReplyIdentifier = 4;
constexpr std::size_t kFcReplyBusType = 8;
constexpr std::size_t kFcReplyBus = 10;
constexpr std::size_t kFcReplyDevice = 11;
constexpr std::size_t kFcReplyFunction = 12;
constexpr std::size_t kFcReplyDataLength = 32;
// The CSMI controller configuration a port answers under the signature "KPZCSMI" (control code 2): its
// data (after the header) holds the board identifier at 12, the controller class at 18, the bus type
// at 19 and the bus, device and function at 20, 21, 22.
constexpr char kFcCsmiSignature[] = "KPZCSMI";
constexpr std::size_t kFcConfigDataLength = 168;

}  // namespace winhost::devio
