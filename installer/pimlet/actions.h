// The custom actions that the installation package calls, each with the installer session, one at a time
// on the installer's thread. The library exports them by these names (exports.cpp).
//
//   DepCheck       looks for the management processor's channel driver ("XMCMPC" or "KpzCiAO0"): sets the
//                  property "MPCDRIVER" to "YES" (0) or "NO" (10, and InteractiveMode 0).
//   PreInstall     records whether the installation runs without user interface: InteractiveMode 0 for
//                  "UILevel" 2, else 1; nothing when the level can't be read or is not a decimal number.
//   PostInstall    creates tlr and ksb, points the event manifest at tlr's image and registers it, stops
//                  and disables ksb, removes the control-panel folder on Server Core. 0, or 1603 when a
//                  service could not be created (every step still runs).
//   PreUninstall   unregisters the manifests, deletes ksb, unregisters the SNMP agents (with the SNMP
//                  service stopped, and started again when its program ran before), deletes tlr. 0.
//   PostUninstall  deletes the server manager's extension path when it is the package's, and the services'
//                  volatile trees (with retries). 0.
//
// "InteractiveMode" (DWORD) lies under HKLM "System\CurrentControlSet\Services\qvetlr"; the setup helper
// reads and deletes it.
#pragma once

#include "platform/base/types.h"
#include "platform/msi/msi.h"

namespace pimlet {

inline constexpr UINT kNoChannelDriver = 10;

UINT DepCheck(MSIHANDLE session);
UINT PreInstall(MSIHANDLE session);
UINT PostInstall(MSIHANDLE session);
UINT PreUninstall(MSIHANDLE session);
UINT PostUninstall(MSIHANDLE session);

// The installer's "UILevel": 0 with the level, or ERROR_INSTALL_FAILURE when the property can't be read or
// is not a decimal number (blanks around it allowed).
UINT GetUILevel(MSIHANDLE session, int* level);

}  // namespace pimlet
