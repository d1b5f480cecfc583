/*
 * Reports whether kApplianceIniPath names an existing file rather than a directory. The first
 * answer is cached under a mutex, so later changes on disk go unnoticed until
 * ResetApplianceForTesting clears it.
 */
#include "dunmore/appliance.h"

#include <mutex>
#include <optional>

#include "platform/files/drive_files.h"

namespace dunmore {

namespace {

std::mutex g_mutex;
std::optional<bool> g_appliance;

}  // namespace

bool IsAppliance() {
  std::lock_guard lock(g_mutex);
  if (!g_appliance) {
    const DWORD attributes = GetFileAttributesA(kApplianceIniPath);
    g_appliance = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  return *g_appliance;
}

void ResetApplianceForTesting() {
  std::lock_guard lock(g_mutex);
  g_appliance.reset();
}

}  // namespace dunmore
