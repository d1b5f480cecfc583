// A storelib library for tests: controllers, drives and logical drives described in memory, answered
// through the library's command packets by the storelib stand-in's model, with every packet's type and
// command counted.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "outside/storelib/storelib_model.h"
#include "platform/base/types.h"
#include "tlr/storage/storelib.h"

namespace fake_storelib {

using Drive = storelib_model::Drive;
using Logical = storelib_model::Logical;
using Controller = storelib_model::Controller;

struct Library : storelib_model::Model {
  std::vector<std::pair<BYTE, BYTE>> calls;
};

inline Library* g_library = nullptr;

inline DWORD Get32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Put32(BYTE* p, DWORD v) {
  std::memcpy(p, &v, 4);
}

inline int Entry(void* raw) {
  const BYTE* packet = static_cast<const BYTE*>(raw);
  g_library->calls.emplace_back(packet[0], packet[1]);
  return storelib_model::Answer(*g_library, raw);
}

// Installs `library` as storelib for the life of the object.
class Scope {
 public:
  explicit Scope(Library* library) {
    g_library = library;
    StorelibResetForTesting();
    StorelibSetEntryForTesting(&Entry);
  }
  ~Scope() {
    StorelibResetForTesting();
    StorelibSetEntryForTesting(nullptr);
    g_library = nullptr;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace fake_storelib
