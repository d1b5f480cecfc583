// The simulated host: the directory that holds its state.
#pragma once

#include <string>

namespace winhost {

// WINHOST_ROOT, or ~/.local/state/winhost when unset; created on first use.
std::string HostRoot();

// A path inside the host root ("registry.db", "devices", ...), its parent folders created.
std::string HostPath(const std::string& relative);

}  // namespace winhost
