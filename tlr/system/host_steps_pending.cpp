// The host group's table steps that later work fills in; until then they publish nothing.
#include "tlr/system/host_steps.h"

void CollectFileSystems(DATACOLLECTOR* /*collector*/, bool /*first_cycle*/, MIBTREE* /*snapshot*/) {}
void CollectSoftwareVersions(DATACOLLECTOR* /*collector*/, bool /*first_cycle*/, MIBTREE* /*snapshot*/) {}
void CollectSoftwareRunning(DATACOLLECTOR* /*collector*/, bool /*first_cycle*/, MIBTREE* /*snapshot*/) {}
