/*
 * Writes octet strings in place, text by way of the byte version; the length goes first because
 * the returned end position is read back from it.
 */
#include "agentx/octet_string.h"

#include <cstring>

BYTE* AxPutOctetString(BYTE* destination, const char* text) {
  DWORD length = text ? static_cast<DWORD>(std::strlen(text)) : 0;
  return AxPutOctetStringBytes(destination, reinterpret_cast<const BYTE*>(text), length);
}

BYTE* AxPutOctetStringBytes(BYTE* destination, const BYTE* data, DWORD length) {
  AxPutU32(destination + kAxOctetStringLength, length);
  if (length != 0) std::memmove(destination + kAxOctetStringData, data, length);
  return AxOctetStringNext(destination);
}
