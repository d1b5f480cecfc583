// The configuration manager's walks of the present device tree, node status and instance ids.
#include <string>

#include "platform/base/no_case.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/devnode_handles.h"

namespace devices = winhost::devices;

namespace {

// The node a handle names, in the tree as it is now; null when there is none.
const devices::DeviceNode* NodeOf(const devices::DeviceTreeView& tree, DEVINST devinst) {
  std::string id;
  if (!devices::IdOfDevInst(devinst, &id)) return nullptr;
  // The result points into the tree, so the caller must hold the tree while using it.
  return tree.Find(id);
}

// The first present node after position `from` whose parent is `parent` (compared without case).
CONFIGRET NextChild(const devices::DeviceTreeView& tree, const std::string& parent, std::size_t from,
                    PDEVINST found) {
  // Children come in the order of the nodes list, and absent ones are skipped. Passing the
  // position after the last child found continues the walk.
  for (std::size_t i = from; i < tree.nodes.size(); ++i) {
    const devices::DeviceNode& node = tree.nodes[i];
    if (node.present && !node.parent.empty() && winhost::EqualNoCase(node.parent, parent)) {
      *found = devices::DevInstOf(node.id);
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

}  // namespace

// Starts a walk over the children; CM_Get_Sibling continues it from the returned handle until
// CR_NO_SUCH_DEVNODE.
CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devinst, ULONG flags) {
  if (child == nullptr) return CR_INVALID_POINTER;
  *child = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = NodeOf(*tree, devinst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  return NextChild(*tree, node->id, 0, child);
}

CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devinst, ULONG flags) {
  if (sibling == nullptr) return CR_INVALID_POINTER;
  *sibling = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = NodeOf(*tree, devinst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  // NextChild ignores nodes with an empty parent, so top-level nodes need a search of their own.
  if (node->parent.empty()) {
    // Nodes without a parent are the children of the invisible root.
    for (std::size_t i = static_cast<std::size_t>(node - tree->nodes.data()) + 1; i < tree->nodes.size();
         ++i) {
      if (tree->nodes[i].present && tree->nodes[i].parent.empty()) {
        *sibling = devices::DevInstOf(tree->nodes[i].id);
        return CR_SUCCESS;
      }
    }
    return CR_NO_SUCH_DEVNODE;
  }
  // Subtracting the start of the array gives the node's index, and the + 1 keeps the node from
  // finding itself. With R, then A and B under R, A has index 1, the search starts at 2 and finds
  // B.
  return NextChild(*tree, node->parent, static_cast<std::size_t>(node - tree->nodes.data()) + 1, sibling);
}

CONFIGRET CM_Get_Depth(PULONG depth, DEVINST devinst, ULONG flags) {
  if (depth == nullptr) return CR_INVALID_POINTER;
  *depth = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = NodeOf(*tree, devinst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  // A node without a parent has depth 1 and its child 2. A parent id that isn't in the tree ends
  // the climb without adding a level.
  ULONG levels = 1;
  // The tree was checked for cycles when it was loaded.
  for (const devices::DeviceNode* at = node; !at->parent.empty() && (at = tree->Find(at->parent)) != nullptr;)
    ++levels;
  *depth = levels;
  return CR_SUCCESS;
}

// Counts characters without the NUL, so a caller that wants a terminated string from
// CM_Get_Device_IDW must add one.
CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST devinst, ULONG flags) {
  if (length == nullptr) return CR_INVALID_POINTER;
  *length = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = NodeOf(*tree, devinst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  *length = static_cast<ULONG>(node->id.size());
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDW(DEVINST devinst, WCHAR* buffer, ULONG length, ULONG flags) {
  if (buffer == nullptr || length == 0) return CR_INVALID_POINTER;
  buffer[0] = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = NodeOf(*tree, devinst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  const std::u16string id = winhost::AnsiToWide(node->id);
  // An id that exactly fills the buffer is accepted but gets no NUL. A\B with length 3 is copied
  // unterminated, with length 4 it is terminated, and with length 2 the call fails and leaves an
  // empty string.
  if (id.size() > length) return CR_BUFFER_SMALL;
  std::copy(id.begin(), id.end(), buffer);
  if (id.size() < length) buffer[id.size()] = 0;
  return CR_SUCCESS;
}

// Either output may be null. Both are cleared first, so a failed call doesn't leave old values
// behind.
CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem_number, DEVINST devinst, ULONG flags) {
  if (status != nullptr) *status = 0;
  if (problem_number != nullptr) *problem_number = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  const auto tree = devices::CurrentDeviceTree();
  const devices::DeviceNode* node = NodeOf(*tree, devinst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  // The handle is valid here but the device is absent, hence a different code from that of an
  // unknown handle.
  if (!node->present) return CR_NO_SUCH_DEVINST;
  ULONG bits = node->parent.empty() ? DN_ROOT_ENUMERATED : 0;
  ULONG problem = 0;
  // The status is derived from the service name alone: a node that has one counts as loaded and
  // started, and one without it reports a failed install. DN_ROOT_ENUMERATED is independent of
  // this and can go with either.
  if (node->service && !node->service->empty()) {
    bits |= DN_DRIVER_LOADED | DN_ENUM_LOADED | DN_STARTED;
  } else {
    bits |= DN_HAS_PROBLEM;
    problem = CM_PROB_FAILED_INSTALL;
  }
  if (status != nullptr) *status = bits;
  if (problem_number != nullptr) *problem_number = problem;
  return CR_SUCCESS;
}
