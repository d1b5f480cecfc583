// The iSCSI initiator's classes of root\WMI, computed from the storage section's "iscsi" part and the
// host's changes ($WINHOST_ROOT/storage/state.json: an initiator whose id is in "removed" is gone):
//   "storage.iscsi.hba_information"       MSiSCSI_HBAInformation, one per initiator
//   "storage.iscsi.session_info"          MSiSCSI_InitiatorSessionInfo: SessionCount and SessionsList
//                                         (ISCSI_SessionStaticInfo with its ConnectionsList)
//   "storage.iscsi.instance_statistics"   MSiSCSI_InitiatorInstanceStatistics
//   "storage.iscsi.login_statistics"      MSiSCSI_InitiatorLoginStatistics
//   "storage.iscsi.portal_info"           MSiSCSI_PortalInfoClass: PortalInfoCount, PortalInformation
//   "storage.iscsi.session_statistics"    MSiSCSI_SessionStatistics, one per session, named by its target
//   "storage.iscsi.boot_configuration"    MSiSCSI_BootConfiguration with its LoginOptions, for an
//                                         initiator that has "LoginOptions"
// Without the part the classes don't exist (WBEM_E_INVALID_CLASS), as on a host without the initiator.
//
// Part form (property names as the classes have them; addresses as text, IPv4, IPv6 or a name):
//   "iscsi": {"initiators": [{"id": "iscsi0", "InstanceName": "...",
//      "VendorModel": "...", "VendorID": "...", "VendorVersion": "...", "VersionMin": 0, "VersionMax": 0,
//      "NumberOfPorts": 1,
//      "Statistics": {"SessionFailureCount": 0, ...}, "Login": {"LoginFailures": 0, ...},
//      "LoginOptions": {"HeaderDigest": 0, "DataDigest": 0},
//      "Portals": [{"Index": 0, "PortalType": 0, "Protocol": 0, "PortalTag": 1, "IPAddr": "192.0.2.10",
//                   "Port": 3260}],
//      "Sessions": [{"InitiatoriSCSIName": "...", "TargetiSCSIName": "...", "TSID": 1, "ISID": [..6 bytes],
//                    ...the session's properties, "Statistics": {"PDUCommandsSent": 10, ...},
//                    "Connections": [{"CID": 1, "State": 0, "LocalAddr": "...", "RemoteAddr": "...",
//                                     ...}]}]}]}
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winhost::wmi {

bool IsIscsiProvider(const std::string& name);
// False while the storage section has no "iscsi" part: the provider's class is then absent.
bool IscsiClassPresent();
std::vector<nlohmann::json> IscsiInstances(const std::string& name);

}  // namespace winhost::wmi
