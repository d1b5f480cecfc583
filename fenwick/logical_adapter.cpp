#include "fenwick/logical_adapter.h"

std::uint32_t CLogicalAdapter::Init(const MIB_IFROW& row, CTrap* conditions, CMiniportList* miniports,
                                    const MIB_IPADDRTABLE* addresses) {
  row_ = row;
  interface_indexes.assign(1, row.dwIndex);
  return 0;
}
