// CMiniportList: the host's NDIS miniports. Until miniports are enumerated, the list builds empty and
// finds nothing.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

class CMiniport;

class CMiniportList {
 public:
  virtual ~CMiniportList() = default;
  std::uint32_t Build() { return 0; }
  // The miniport of an interface by its index and MAC address; null when there is none.
  const CMiniport* FindByAddress(DWORD if_index, const BYTE* mac, DWORD mac_length) const { return nullptr; }
};
