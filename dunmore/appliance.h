// Whether this host is an appliance: the file "C:\TORNEL\ZEBINFO.INI" exists. Tested once per process.
#pragma once

namespace dunmore {

inline constexpr char kApplianceIniPath[] = "C:\\TORNEL\\ZEBINFO.INI";
inline constexpr char kApplianceSection[] = "KpzAppliance";

bool IsAppliance();

// For tests: the next IsAppliance tests the file again.
void ResetApplianceForTesting();

}  // namespace dunmore
