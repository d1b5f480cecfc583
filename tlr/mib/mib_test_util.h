// Helpers shared by the MIB tree tests.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tlr/mib/mib_tree.h"

namespace mibtest {

// Starts the tree store for one test (optionally with a smaller or larger heap) and shuts it down.
class MibStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MibTreeStartup()); }
  void TearDown() override {
    MibTreeShutdown();
    MibTreeSetHeapMaximumForTesting(0);
  }
  // Restarts the store with a heap of `maximum` bytes; call before making trees.
  void RestartWithHeap(std::size_t maximum) {
    MibTreeShutdown();
    MibTreeSetHeapMaximumForTesting(maximum);
    ASSERT_TRUE(MibTreeStartup());
  }
};

inline MIBOID Oid(const std::string& dotted) {
  MIBOID oid;
  std::size_t at = 0;
  while (at < dotted.size()) {
    std::size_t dot = dotted.find('.', at);
    if (dot == std::string::npos) dot = dotted.size();
    oid.Append(static_cast<UINT>(std::stoul(dotted.substr(at, dot - at))));
    at = dot + 1;
  }
  return oid;
}

// "oid=value" for every visited node (value: the integer, the text, or "-" for no value).
inline std::vector<std::string> Collect(MIBTREE& tree, const MIBOID* start, const MIBOID* end, DWORD flags,
                                        std::size_t limit = SIZE_MAX) {
  std::vector<std::string> out;
  tree.Walk(start, end, flags, [&](const MIBOID& oid, const MIBVALUE& value) {
    std::string text = oid.ToString() + "=";
    switch (value.type) {
      case MIB_TYPE_NONE:
        text += "-";
        break;
      case MIB_TYPE_OCTETSTRING:
        text += std::string(reinterpret_cast<const char*>(value.Data()), value.length);
        break;
      default:
        text += std::to_string(value.GetInteger());
    }
    out.push_back(text);
    return out.size() < limit;
  });
  return out;
}

// The OIDs only.
inline std::vector<std::string> Oids(MIBTREE& tree, DWORD flags = 0) {
  std::vector<std::string> out;
  tree.Walk(nullptr, nullptr, flags, [&](const MIBOID& oid, const MIBVALUE&) {
    out.push_back(oid.ToString());
    return true;
  });
  return out;
}

}  // namespace mibtest
