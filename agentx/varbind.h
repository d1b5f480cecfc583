// AgentX variable bindings in place: u16 type, u16 reserved (0), the name OID, then the data,
// whose size follows from the type. Also the binding builders that trap code uses on its own
// buffers (the caller's buffer must hold the binding).
#pragma once

#include <cstddef>

#include "agentx/byte_layout.h"
#include "platform/base/types.h"

constexpr std::size_t kAxVarBindType = 0;      // u16
constexpr std::size_t kAxVarBindReserved = 2;  // u16
constexpr std::size_t kAxVarBindName = 4;      // OID
constexpr std::size_t kAxVarBindHeaderSize = 4;
static_assert(kAxVarBindReserved + 2 == kAxVarBindHeaderSize && kAxVarBindName == kAxVarBindHeaderSize);

// Binding types.
constexpr WORD kAxInteger = 2;
constexpr WORD kAxOctetString = 4;
constexpr WORD kAxNull = 5;
constexpr WORD kAxObjectIdentifier = 6;
constexpr WORD kAxIpAddress = 64;
constexpr WORD kAxCounter32 = 65;
constexpr WORD kAxGauge32 = 66;
constexpr WORD kAxTimeTicks = 67;
constexpr WORD kAxOpaque = 68;
constexpr WORD kAxCounter64 = 70;
constexpr WORD kAxNoSuchObject = 128;
constexpr WORD kAxNoSuchInstance = 129;
constexpr WORD kAxEndOfMibView = 130;

// True for the types the protocol defines; received bindings of any other type are refused.
bool AxIsKnownVarBindType(WORD type);

inline WORD AxVarBindType(const BYTE* binding) {
  return AxGetU16(binding + kAxVarBindType);
}
inline const BYTE* AxVarBindName(const BYTE* binding) {
  return binding + kAxVarBindName;
}
inline BYTE* AxVarBindName(BYTE* binding) {
  return binding + kAxVarBindName;
}

// The position of the data, just past the name.
const BYTE* AxVarBindValue(const BYTE* binding);
inline BYTE* AxVarBindValue(BYTE* binding) {
  return const_cast<BYTE*>(AxVarBindValue(static_cast<const BYTE*>(binding)));
}

// Data size by type: 4 for Integer, Counter32, Gauge32, TimeTicks; 8 for Counter64; the OID's
// size for an object identifier; the octet string's size for OctetString, IpAddress and Opaque;
// 0 for Null, the three exceptions and any other type.
std::size_t AxVarBindValueSize(const BYTE* binding);

// 4 + the name's size + the data size.
std::size_t AxVarBindSize(const BYTE* binding);
inline const BYTE* AxVarBindNext(const BYTE* binding) {
  return binding + AxVarBindSize(binding);
}
inline BYTE* AxVarBindNext(BYTE* binding) {
  return binding + AxVarBindSize(binding);
}

// Copies count consecutive bindings starting at first; returns the bytes copied.
std::size_t AxCopyVarBinds(BYTE* destination, std::size_t count, const BYTE* first);

// u16 type, u16 0, then a copy of the name OID (null: an empty OID). Returns the binding.
BYTE* AxVarBindInit(BYTE* binding, WORD type, const BYTE* name);
// An Integer binding with the 32-bit value as data. Returns the binding.
BYTE* AxVarBindInteger(BYTE* binding, const BYTE* name, DWORD value);
// An OctetString binding with the text (without its NUL; null gives length 0). Returns the binding.
BYTE* AxVarBindString(BYTE* binding, const BYTE* name, const char* text);
// An OctetString binding of `length` bytes of `text` (NULs included). Returns the binding.
BYTE* AxVarBindOctets(BYTE* binding, const BYTE* name, const char* text, DWORD length);
