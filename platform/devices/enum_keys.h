// The device tree's instance keys, HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>, kept in step with
// the tree: written when the registry is built and on each change of a node. Each key holds the node's
// "LocationInformation" (a PCI node with a bus number and address in the indirect form Windows keeps,
// "@System32\drivers\pci.sys,#65536;PCI bus %1, device %2, function %3;(B,D,F)"), "UINumber" and "Service".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/devices/device_tree.h"

namespace winhost::devices {

// The "LocationInformation" value of a node's instance key; empty when it has none.
std::string EnumLocationInformation(const DeviceNode& node);
// The instance keys of the current tree in the registry section's form (for the registry's import).
nlohmann::json EnumKeysSection();
// Writes one node's instance key, or deletes it (a node gone from the tree). Failures are ignored.
void WriteEnumKey(const DeviceNode& node);
void DeleteEnumKey(std::string_view id);

}  // namespace winhost::devices
