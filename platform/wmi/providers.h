// Providers of classes whose instances are computed at query time from the host's state rather than
// listed in the description ("provider": "<name>" on the class):
//   "volumes"          Win32_LogicalDisk from the host's volumes (platform/files)
//   "perf.processors"  Win32_PerfFormattedData_Counters_ProcessorInformation from the perf state
//   "services.drivers" Win32_SystemDriver from the service database's kernel and file-system drivers,
//                      with their state and the full path of their file
//   "processes"        Win32_Process from the host's processes (platform/process); a protected process
//                      has no ExecutablePath, as for a caller that may not read it
//   "hotfixes"         Win32_QuickFixEngineering from the host's updates (hotfixes.h)
//   "network.lbfo.*"   the native teams' classes of root\StandardCimv2 (network_providers.h)
//   "firmware.smbios"  MSSmBios_RawSMBiosTables of root\WMI from the firmware's raw SMBIOS table
//   "storage.*"        the disk classes of root\cimv2 (disk_providers.h)
//   "storage.iscsi.*"  the iSCSI initiator's classes of root\WMI (iscsi_providers.h)
//   "ipmi"             Microsoft_IPMI of root\WMI while the IPMI device is present, with its method
//                      RequestResponse (ipmi_provider.h)
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winhost::wmi {

bool IsProvider(const std::string& name);
// Whether the class of a provider exists on the host now (a provider whose source is absent has none:
// its class answers WBEM_E_INVALID_CLASS).
bool ProviderClassPresent(const std::string& name);
// The instances, as description entries of the class (properties by name).
std::vector<nlohmann::json> ProvidedInstances(const std::string& name);

}  // namespace winhost::wmi
