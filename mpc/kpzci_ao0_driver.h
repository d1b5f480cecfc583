// The KpzCiAO0 driver kind (kpzci_ao0.cpp): channels through the shared-ring adapter.
#pragma once

#include "mpc/kpzci_driver.h"

namespace kpzci {

Driver& Ao0Driver();

}  // namespace kpzci
