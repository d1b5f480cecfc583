// The NIC vendors' management library stand-ins ("ngBmapi.dll", "bmapia.dll", "qlmapia.dll"): what
// they know of the host's adapters, from each interface's "vendor" object in the description's
// network section, and how ready they are, from the host state `winhost net vendor` writes.
//
// "vendor": {"libraries": ["ngbmapi", "bmapia", "qlmapia"] (the libraries that know the adapter),
//            "handle": N, "device_family": N, "duplex": N, "firmware": "..." (ngBmapi),
//            "vpd": "..." (the VPD "VA" keyword; absent: none), "vbd_handle": N (its virtual bus
//            device), "fw_5706": "...", "fw_57710": "...", "packed_57710": N, "text_57710": "...",
//            "fw_579xx": "..."}
// The adapter's service name is its instance GUID (the interface's "adapter_name").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nicvendor {

struct Adapter {
  std::string service_name;
  std::uint32_t handle = 0;
  std::uint32_t device_family = 0;
  std::uint32_t duplex = 0;
  std::string firmware;
  std::optional<std::string> vpd;
  std::uint32_t vbd_handle = 0;
  std::optional<std::string> fw_5706;
  std::optional<std::string> fw_57710;
  std::uint32_t packed_57710 = 0;
  std::string text_57710;
  std::optional<std::string> fw_579xx;
};

// The adapters `library` ("ngbmapi", "bmapia", "qlmapia") knows, in description order.
std::vector<Adapter> Adapters(const std::string& library);
const Adapter* ByHandle(const std::vector<Adapter>& adapters, std::uint32_t handle);
const Adapter* ByVbdHandle(const std::vector<Adapter>& adapters, std::uint32_t vbd_handle);
const Adapter* ByServiceName(const std::vector<Adapter>& adapters, const char* name);

// The answer of the library's initialisation for this process: 0 ready, `unusable_code` when the host
// state says unusable, 1 while the process's first N calls are not answered yet (not-ready N).
std::uint32_t InitializeAnswer(const std::string& library, std::uint32_t unusable_code);

}  // namespace nicvendor
