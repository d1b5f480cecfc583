// Boots of the simulated host, as the registry sees them.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

namespace winhost {

// Starts a new boot of the host: every volatile key vanishes, as at a restart of the machine (handles
// still open to them fail from then on with ERROR_KEY_DELETED). ERROR_SUCCESS or the store's failure.
LSTATUS RegistryStartNewBoot();

}  // namespace winhost
