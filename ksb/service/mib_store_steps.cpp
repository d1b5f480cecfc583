#include "ksb/service/mib_store_steps.h"

void StoreTraps(const NotifyBlockList&) {}

MirrorTable RefreshMirrors() {
  return {nullptr, 0};
}
