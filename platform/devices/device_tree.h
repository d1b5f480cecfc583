// The device tree of the simulated host: the nodes the machine description lists (section "devices",
// devices.json) and the host's changes to them ($WINHOST_ROOT/devices/tree.json).
//
// The description:
//
//   {"nodes": [{"id": "PCI\\VEN_8086&DEV_1572&SUBSYS_00068086&REV_02\\4&1&0&0020",
//               "parent": "PCI\\VEN_8086&DEV_2030&...\\3&2&0&18",   (absent or "": a root)
//               "present": true,                                     (default true)
//               "properties": {"DeviceDesc": "...", "FriendlyName": "...", "HardwareID": ["...", ...],
//                              "LocationInformation": "PCI bus 4, device 0, function 0",
//                              "UINumber": 1, "BusNumber": 4, "Address": 0, "Service": "...",
//                              "ClassGUID": "{...}"},
//               "interfaces": ["{interface class GUID}", "{class GUID}\\{reference}", ...]}, ...]}
//
// is checked when it is loaded: every member of the form above, ids unique (without case), every
// parent a node, no cycle. A description that fails is a fatal configuration error (exit 78, the
// position named).
//
// The host's changes, made by `winhost device node add|remove|delete` (or a test):
//   added    nodes that joined (an added node with the id of a described one replaces it);
//   removed  ids of nodes no longer present but still listed, as Windows keeps a removed device;
//   deleted  ids of nodes gone from the tree altogether.
// Adding a node announces its interface classes as arrivals in the host's interface-event log, removing
// or deleting a present one announces them as removals, so processes watching device interfaces see it.
// The changes are kept whole in one file, written to a temporary file and renamed under a lock.
//
// The state can also make configuration-manager calls fail on command: the instance-id list calls,
// locating one node, or reading one property of one node.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/types.h"

namespace winhost::devices {

// The longest property text a node may carry, in characters.
constexpr std::size_t kMaxPropertyText = 2048;
// The longest reference string of a device interface, in characters.
constexpr std::size_t kMaxInterfaceReference = 64;

// A device interface a node offers: its class and, optionally, a reference string that names the
// interface below the device (a network adapter's LAN interface carries the adapter's instance GUID).
// Its path is "\\?\<id, # for \>#{class}" with "\<reference>" behind it when there is one.
struct DeviceInterface {
  DeviceInterface() = default;
  // A bare class converts: most interfaces have no reference.
  DeviceInterface(const GUID& cls, std::string ref = {}) : interface_class(cls), reference(std::move(ref)) {}
  GUID interface_class{};
  std::string reference;  // printable ASCII without spaces, backslashes or slashes; empty: none
};

struct DeviceNode {
  std::string id;
  std::string parent;  // empty: a root
  bool present = true;
  std::optional<std::string> device_desc;
  std::optional<std::string> friendly_name;
  std::optional<std::vector<std::string>> hardware_ids;
  std::optional<std::string> location;
  std::optional<DWORD> ui_number;
  std::optional<DWORD> bus_number;
  std::optional<DWORD> address;
  std::optional<std::string> service;
  std::optional<std::string> class_guid;
  std::optional<std::string> driver;  // the software key under Control\Class ("{class}\0003")
  std::vector<DeviceInterface> interfaces;
};

// The interface's path (as CM_Get_Device_Interface_List lists it and the interface-event log names it).
std::string DeviceInterfacePath(const DeviceNode& node, const DeviceInterface& iface);

// A description or state that can't be used; the message names the position.
class DeviceTreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One node from its JSON form; `where` prefixes the messages ("nodes[3]"). Throws DeviceTreeError.
DeviceNode ParseDeviceNode(const nlohmann::json& json, const std::string& where);
nlohmann::json DeviceNodeToJson(const DeviceNode& node);
// The nodes of a description section ({"nodes": [...]}; null: no nodes). Throws DeviceTreeError.
std::vector<DeviceNode> ParseDeviceNodes(const nlohmann::json& section);
// Unique ids, known parents, no cycle. Throws DeviceTreeError naming `what` and the node's position.
void CheckDeviceTree(const std::vector<DeviceNode>& nodes, const std::string& what);

// The host's changes and commanded failures.
struct DeviceTreeState {
  std::vector<DeviceNode> added;
  std::vector<std::string> removed;
  std::vector<std::string> deleted;
  bool fail_list = false;                                          // the instance-id list calls fail
  std::vector<std::string> fail_locate;                            // ids that can't be located
  std::vector<std::pair<std::string, std::string>> fail_property;  // (id, property name)
};
DeviceTreeState ParseDeviceTreeState(const nlohmann::json& json);  // throws DeviceTreeError
nlohmann::json DeviceTreeStateToJson(const DeviceTreeState& state);

// The description's nodes with the changes applied, in order: the described ones, then the added.
std::vector<DeviceNode> MergeDeviceTree(const std::vector<DeviceNode>& described,
                                        const DeviceTreeState& state);

// The merged tree the configuration manager serves, with the commanded failures.
struct DeviceTreeView {
  std::vector<DeviceNode> nodes;
  DeviceTreeState state;
  std::map<std::string, std::size_t> by_id;           // upper-case id -> position in nodes (IndexNodes)
  const DeviceNode* Find(std::string_view id) const;  // without case
  // Fills by_id from nodes.
  void IndexNodes();
};
// Loaded when first asked for and again whenever the state file changed; the description is read once
// per process (fatal when it can't be used; an unusable state file counts as no changes).
std::shared_ptr<const DeviceTreeView> CurrentDeviceTree();

// $WINHOST_ROOT/devices/tree.json.
std::string DeviceTreeStatePath();

// Changes, for `winhost device node` and tests. Each reads the state, applies the change, checks the
// merged tree and writes the state back, under the state's lock; false, with the reason in *error, when
// the change is refused (add of a present id, remove of a node that is not present, delete of an
// unknown node or of one with children, a tree that would fail its checks) or can't be written.
bool AddDeviceNode(const DeviceNode& node, std::string* error);
bool RemoveDeviceNode(std::string_view id, std::string* error);
bool DeleteDeviceNode(std::string_view id, std::string* error);

// Commanded failures: `what` is "list", "locate" (with the id) or "property" (with the id and a
// property name such as "UINumber"). ClearDeviceFailures ends them all.
bool FailDeviceCall(std::string_view what, std::string_view id, std::string_view property,
                    std::string* error);
bool ClearDeviceFailures(std::string* error);

// The property name of a CM_DRP_ value ("DeviceDesc", ...), or empty for one the tree does not hold.
std::string_view DevicePropertyName(ULONG property);

}  // namespace winhost::devices
