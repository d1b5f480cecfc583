// CWin32NetAdapterList: the host's PnP network adapters. Until they are enumerated, the list
// initialises to 1 with no adapters.
#pragma once

#include <cstdint>

class CWin32NetAdapterList {
 public:
  virtual ~CWin32NetAdapterList() = default;
  std::uint32_t Init() { return 1; }
};
