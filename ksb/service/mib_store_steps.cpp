#include "ksb/service/mib_store_steps.h"

MirrorTable RefreshMirrors() {
  return {nullptr, 0};
}
