// The process's table of open registry keys (HKEY values other than the predefined roots).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tree.h"

namespace winhost::registry {

struct OpenKey {
  std::int64_t id = 0;
  std::string path;  // folded full path ("HKEY_LOCAL_MACHINE\SOFTWARE\X"), for change notification
  REGSAM access = 0;
  bool predefined = false;

  // Enumeration snapshots. A pass (index 0, 1, 2, ...) reads the key once, at index 0, and is served
  // from that snapshot while this process changes nothing; a change by this process reads the key
  // again. Changes by other processes show from the next pass on: a pass sees one consistent state.
  template <class Row>
  struct Snapshot {
    bool cached = false;
    std::uint64_t generation = 0;  // the store's count of this process's commits when it was read
    std::vector<Row> rows;
  };
  const void* cache_store = nullptr;  // the store the snapshots came from
  Snapshot<ValueRow> values;
  Snapshot<SubKeyRow> sub_keys;
};

// Generic and MAXIMUM_ALLOWED rights mapped onto key rights.
REGSAM NormalizeAccess(REGSAM desired);

HKEY InsertKeyHandle(std::shared_ptr<OpenKey> key);
// The open key behind a handle (a predefined root included), or null.
std::shared_ptr<OpenKey> LookupKeyHandle(HKEY handle);
bool RemoveKeyHandle(HKEY handle);
// The keys the process holds open (tests of code that must close what it opens).
std::size_t OpenKeyHandleCount();

}  // namespace winhost::registry
