// The host's installed updates, served as Win32_QuickFixEngineering: the instances that the description
// lists for that class (root\cimv2), or the list that `winhost hotfix add|remove` last wrote for the
// whole host (state file "hotfixes.json"). Each is an object of texts: "HotFixID", "Description",
// "InstalledOn" (as Windows gives it: "m/d/yyyy", empty, or a FILETIME in hexadecimal), and optionally
// "InstalledBy" and "CSName".
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winhost::wmi {

std::vector<nlohmann::json> CurrentHotFixes();

// "" when every entry is an object of texts with a "HotFixID" or a "Description", else what is wrong.
std::string ValidateHotFixes(const std::vector<nlohmann::json>& list);

// Writes the host's list; false when it could not be stored.
bool SetHotFixes(const std::vector<nlohmann::json>& list);

}  // namespace winhost::wmi
