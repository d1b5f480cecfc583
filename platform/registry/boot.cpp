/*
 * Starts a new boot on the shared store and returns a SqlError as a status.
 */
#include "platform/registry/boot.h"

#include "platform/registry/store.h"

namespace winhost {

LSTATUS RegistryStartNewBoot() {
  try {
    registry::Store::Get().StartNewBoot();
    return ERROR_SUCCESS;
  } catch (const registry::SqlError& e) {
    return registry::StatusFromSqlError(e);
  }
}

}  // namespace winhost
