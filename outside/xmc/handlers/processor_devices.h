// Service 0 of the simulated processor beyond status and echo: the devices it manages, its inventory,
// pass string, board registers, I2C devices, host reset mode, reset and file repository.
//
// The description's "processor" object holds them (every member optional):
//
//   "powerpic": {"version": "3.2.17", "info": 1, "flag": true},
//   "millhaven": {"version": "2.5.33", "info": 4, "boot_loader": "1.3"},
//   "nvme_backplanes": [{"positions": [1, 2], "type": 3, "id": "<32 hex>"}, {"absent": true}],
//   "inventory": {"first": [{"guid": "<32 hex>", "name": "..."}], "second": [...]},
//   "devices": [{"device": 1, "status": 2, "value": 7}],   (DeviceControl and DeviceControlEx)
//   "plat_def": {"version": "1.2.3.4", "table": 1},          (byte 36 of the APML reply)
//   "pass_string": "...",
//   "banks": {"memid": "<hex bytes>", "gpi": ..., "gpo": ..., "cpld": ..., "xpld": ...},
//   "i2c": [{"first": 2, "second": 0x50, "data": "<hex bytes>"}],
//   "host_reset_mode": 1,
//   "i2c_word": "QVI2CAX", "full_reset_word": "QVFULRS",
//   "repository": "xmc-repo",  (a folder of the description)
//   "flash": {"trust": "..."}  (device_flash.h)
//
// Commands (replies set bit 15; u32 error at 8, 0 = success):
//   0x0017 Reset                 the full-reset word: success, then every packet is dropped for
//                                kFullResetSilenceMs; "soft": success; anything else: error 2
//   0x0050 LegacyFlash           sub-function 4: the pass string at 66
//   0x0072 I2C                   the access word must match; read bytes come from the device's data
//   0x0088 IoAccess              the banks by access kind; error at 20
//   0x008B/0x008C DeviceControl  a device's status and value; suspend polling (operation 1)
//   0x0098 HostReset             sets and answers the mode
//   0x0113 Millhaven, 0x0126 PowerPIC, 0x012A NVMe backplanes, 0x0135 inventory, 0x0200 APML
//   0x0129 GetOEM                sub-function 7: a repository file in chunks of 2048 at the offset
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/xmc/router.h"

namespace xmcsim {

constexpr std::uint64_t kFullResetSilenceMs = 20000;

// The members of the "processor" object this part reads (the object's parser accepts them).
extern const char* const kProcessorDeviceMembers[];

// Checks the members; empty when they can be used, else where and what.
std::string CheckProcessorDevices(const nlohmann::json& processor);

// What a full reset does besides answering (the simulator silences itself).
void SetFullResetAction(std::function<void()> action);

void RegisterProcessorDeviceHandlers(Router& router);

}  // namespace xmcsim
