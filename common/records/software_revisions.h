// SoftwareRevisions: the revision record of the collection service behind a MIB group. Its long form
// (3973 bytes: the head, then up to ten module entries) is the host agent library's; other writers
// store only the 3-byte head in their group keys, and readers take the head of either.
#pragma once

#include <array>
#include <cstddef>

#include "platform/base/types.h"

namespace software_revisions {

constexpr std::size_t kRunning = 0;   // u8: 1 while the service runs
constexpr std::size_t kRevision = 1;  // u8: the service's revision code
constexpr std::size_t kSpare = 2;     // u8: 0 in the head form; the module count in the long form
constexpr std::size_t kSize = 3;
static_assert(kSpare + 1 == kSize);

// The long form: the module count at kModuleCount (0 to 10), then ten 397-byte module entries (those
// past the count zero).
constexpr std::size_t kModuleCount = kSpare;
constexpr std::size_t kModules = 3;
constexpr std::size_t kModuleSize = 397;
constexpr std::size_t kMaxModules = 10;
constexpr std::size_t kFullSize = kModules + kModuleSize * kMaxModules;
static_assert(kFullSize == 3973);
constexpr std::size_t ModuleOffset(std::size_t i) {
  return kModules + kModuleSize * i;
}

// A module entry's fields, from its start.
constexpr std::size_t kModuleFileName = 0;  // text, 128 bytes
constexpr std::size_t kModuleFileNameSize = 128;
constexpr std::size_t kModuleVersion = 128;  // text, 6 bytes ("%2u.%02u")
constexpr std::size_t kModuleVersionSize = 6;
constexpr std::size_t kModuleDate = 134;  // 7 bytes
constexpr std::size_t kModuleDateSize = 7;
constexpr std::size_t kModuleDescription = 141;  // text, 256 bytes
constexpr std::size_t kModuleDescriptionSize = 256;
static_assert(kModuleFileName + kModuleFileNameSize == kModuleVersion);
static_assert(kModuleVersion + kModuleVersionSize == kModuleDate);
static_assert(kModuleDate + kModuleDateSize == kModuleDescription);
static_assert(kModuleDescription + kModuleDescriptionSize == kModuleSize);

using FullRecord = std::array<BYTE, kFullSize>;

using Record = std::array<BYTE, kSize>;

inline Record Make(BYTE running, BYTE revision) {
  return Record{running, revision, 0};
}

}  // namespace software_revisions
