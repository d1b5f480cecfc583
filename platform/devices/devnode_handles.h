// DEVINST handles of the device tree's nodes: one per instance id (without case), never reused, for the
// life of the process.
#pragma once

#include <string>

#include "platform/devices/cfgmgr.h"

namespace winhost::devices {

DEVINST DevInstOf(const std::string& id);
// False for a handle that was never handed out.
bool IdOfDevInst(DEVINST devinst, std::string* id);

}  // namespace winhost::devices
