/*
 * Measures, copies and builds bindings directly in the caller's byte buffers. Only type and name
 * have fixed offsets: the value starts where the name ends, and its size follows from the type or
 * from the OID or octet string stored there. Sizes can thus be read only from a complete binding.
 * No function is told the buffer's size, so bounds are the caller's concern.
 */
#include "agentx/varbind.h"

#include <cstring>

#include "agentx/octet_string.h"
#include "agentx/oid.h"

bool AxIsKnownVarBindType(WORD type) {
  switch (type) {
    case kAxInteger:
    case kAxOctetString:
    case kAxNull:
    case kAxObjectIdentifier:
    case kAxIpAddress:
    case kAxCounter32:
    case kAxGauge32:
    case kAxTimeTicks:
    case kAxOpaque:
    case kAxCounter64:
    case kAxNoSuchObject:
    case kAxNoSuchInstance:
    case kAxEndOfMibView:
      return true;
    default:
      return false;
  }
}

const BYTE* AxVarBindValue(const BYTE* binding) {
  return AxOidNext(AxVarBindName(binding));
}

std::size_t AxVarBindValueSize(const BYTE* binding) {
  switch (AxVarBindType(binding)) {
    case kAxInteger:
    case kAxCounter32:
    case kAxGauge32:
    case kAxTimeTicks:
      return 4;
    case kAxCounter64:
      return 8;
    case kAxObjectIdentifier:
      return AxOidSize(AxVarBindValue(binding));
    case kAxOctetString:
    case kAxIpAddress:
    case kAxOpaque:
      return AxOctetStringSize(AxVarBindValue(binding));
    // An unknown type also counts as empty, so a walk would step only over its header and name.
    default:
      return 0;
  }
}

std::size_t AxVarBindSize(const BYTE* binding) {
  // A Counter64 under a 20-byte name takes 4 + 20 + 8 = 32 bytes.
  return kAxVarBindHeaderSize + AxOidSize(AxVarBindName(binding)) + AxVarBindValueSize(binding);
}

std::size_t AxCopyVarBinds(BYTE* destination, std::size_t count, const BYTE* first) {
  const BYTE* end = first;
  for (std::size_t i = 0; i < count; ++i)
    end = AxVarBindNext(end);
  std::size_t bytes = static_cast<std::size_t>(end - first);
  // The ranges may overlap, hence memmove.
  if (bytes != 0) std::memmove(destination, first, bytes);
  return bytes;
}

BYTE* AxVarBindInit(BYTE* binding, WORD type, const BYTE* name) {
  AxPutU16(binding + kAxVarBindType, type);
  AxPutU16(binding + kAxVarBindReserved, 0);
  AxCopyOid(AxVarBindName(binding), name);
  return binding;
}

BYTE* AxVarBindInteger(BYTE* binding, const BYTE* name, DWORD value) {
  AxVarBindInit(binding, kAxInteger, name);
  // The name must already be written, because the value's position is computed from it.
  AxPutU32(AxVarBindValue(binding), value);
  return binding;
}

BYTE* AxVarBindOctets(BYTE* binding, const BYTE* name, const char* text, DWORD length) {
  AxVarBindInit(binding, kAxOctetString, name);
  AxPutOctetStringBytes(AxVarBindValue(binding), reinterpret_cast<const BYTE*>(text),
                        text == nullptr ? 0 : length);
  return binding;
}

BYTE* AxVarBindString(BYTE* binding, const BYTE* name, const char* text) {
  AxVarBindInit(binding, kAxOctetString, name);
  AxPutOctetString(AxVarBindValue(binding), text);
  return binding;
}
