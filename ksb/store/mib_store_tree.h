// The MIB store's fixed key tree: the component and table keys every reader expects to find, created
// at start and before each full refresh so that a store another writer deleted comes back whole.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/base/types.h"

inline constexpr std::size_t kMibStoreTreeKeyCount = 182;

// The paths below the MIB store root, in creation order.
extern const std::array<std::u16string_view, kMibStoreTreeKeyCount> kMibStoreTreeKeys;

// Creates (or opens, leaving values as they are) every key of the tree with its missing parents.
// A key that cannot be created is skipped.
void CreateMibStoreKeys();
