// Handing value data to a caller's buffer, for the wide and the ANSI query calls alike.
#pragma once

#include <cstring>
#include <string_view>

#include "platform/registry/registry.h"

namespace winhost::registry {

// Copies `data` into a caller's buffer under the size-probe rules of the query calls: `*size` gets
// the size of the data; no buffer only asks for that size; a buffer too small gets ERROR_MORE_DATA.
inline LSTATUS CopyData(std::string_view data, LPBYTE buffer, LPDWORD size) {
  if (size == nullptr) return buffer == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  const DWORD capacity = *size;
  *size = static_cast<DWORD>(data.size());
  if (buffer == nullptr) return ERROR_SUCCESS;
  if (capacity < data.size()) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return ERROR_SUCCESS;
}

}  // namespace winhost::registry
