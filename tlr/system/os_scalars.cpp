#include "tlr/system/os_scalars.h"

void CollectOsScalars(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot) {}
