// The storelib stand-in's controllers from the machine description: the `storelib` part of the
// `storage` section (none in the sample: the library then reports no controller).
//
//   "storelib": {
//     "controllers": [{
//       "id": 16, "pci": "65:00.0", "serial": "...", "package": "24.7.0-0031", "bios": "7.01.0",
//       "temperature_readings": true, "failed_drives": 0,
//       "enclosures": [{"id": 252, "name": "Backplane"}],
//       "drives": [{"device": 8, "enclosure": 252, "slot": 3, "device_type": 0,
//                   "sas_address": "5000c500abcd0001", "model": "...", "revision": "...", "serial": "...",
//                   "config_name": "...", "errors": 0, "predictive_failures": 0, "failed": false,
//                   "solid_state": false, "temperature": 255, "block_size": 512, "blocks": 0,
//                   "log_pages": [0, 13, 54], "page_temperature": 0, "page_reference": 0,
//                   "wear": {"hours": 0, "used": 0}, "progress": 32768}],
//       "logical_drives": [{"target": 0, "name": "Mirror", "raid_level": 1, "stripe": 7, "state": 3,
//                           "blocks": 0, "members": [8, 9]}]}],
//     "failures": [{"type": 1, "command": 4, "status": 5, "controller": 16}]}
//
// A drive with "progress" has an operation running. The commands of "failures" (the controller
// optional) fail with their status; so do those of the host's list `$WINHOST_ROOT/storelib/failures.json`
// (the same form), which a test or an administrator writes while the host runs.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/storelib/storelib_model.h"

namespace storelib_model {

// What a part that can't be used throws, naming the member at fault ("storelib.controllers[0].pci: ...").
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The model of a `storelib` part (null: no controller).
Model ModelFromDescription(const nlohmann::json& part);
// A list of failures; `where` names it in errors.
std::vector<Failure> FailuresFromDescription(const nlohmann::json& list, const std::string& where);

}  // namespace storelib_model
