// SoftwareRevisions: the revision record of the collection service behind a MIB group, written as the
// whole 3-byte value of the storage libraries' volatile keys.
#pragma once

#include <array>
#include <cstddef>

#include "platform/base/types.h"

namespace software_revisions {

constexpr std::size_t kRunning = 0;   // u8: 1 while the service runs
constexpr std::size_t kRevision = 1;  // u8: the service's revision code
constexpr std::size_t kSpare = 2;     // u8: 0
constexpr std::size_t kSize = 3;
static_assert(kSpare + 1 == kSize);

using Record = std::array<BYTE, kSize>;

inline Record Make(BYTE running, BYTE revision) {
  return Record{running, revision, 0};
}

}  // namespace software_revisions
