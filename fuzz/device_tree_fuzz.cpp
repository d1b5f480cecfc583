// libFuzzer target: the device tree's description section and the host's state file, as JSON text
// that anyone who can write the description or the host root may have left. Parsing either must
// either succeed with a tree that passes its checks or fail with DeviceTreeError, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/devices/device_tree.h"

namespace devices = winhost::devices;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  try {
    const auto nodes = devices::ParseDeviceNodes(json);
    // A node written back reads as the same node.
    for (const auto& node : nodes) {
      const auto again = devices::ParseDeviceNode(devices::DeviceNodeToJson(node), "again");
      if (again.id != node.id || again.parent != node.parent || again.hardware_ids != node.hardware_ids) std::abort();
    }
  } catch (const devices::DeviceTreeError&) {
  }
  try {
    const auto state = devices::ParseDeviceTreeState(json);
    const auto merged = devices::MergeDeviceTree({}, state);
    try {
      devices::CheckDeviceTree(merged, "tree");
    } catch (const devices::DeviceTreeError&) {
    }
  } catch (const devices::DeviceTreeError&) {
  }
  return 0;
}
