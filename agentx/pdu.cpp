/*
 * Sets up an empty PDU and locates the parts of a filled one. The context flag steers the payload
 * functions: when set, they step over the octet string behind the header.
 */
#include "agentx/pdu.h"

#include <cstring>

#include "agentx/octet_string.h"

BYTE* AxPduInit(BYTE* buffer, BYTE type) {
  // Clearing everything also sets the payload length to 0, from which AxPduAddPayload counts up,
  // and leaves string padding zero.
  std::memset(buffer, 0, kAxPduBufferSize);
  buffer[kAxHeaderVersion] = kAxVersion;
  buffer[kAxHeaderType] = type;
  return buffer;
}

std::size_t AgentxPduLength(const BYTE* pdu) {
  return static_cast<std::size_t>(AxPduPayloadLength(pdu)) + kAxHeaderSize;
}

const BYTE* AxPduContext(const BYTE* pdu) {
  if ((AxPduFlags(pdu) & kAxFlagNonDefaultContext) == 0) return nullptr;
  return pdu + kAxHeaderSize;
}

const BYTE* AxPduPayload(const BYTE* pdu) {
  const BYTE* context = AxPduContext(pdu);
  return context ? AxOctetStringNext(context) : pdu + kAxHeaderSize;
}

std::size_t AxPduPayloadSize(const BYTE* pdu) {
  std::size_t length = AxPduPayloadLength(pdu);
  const BYTE* context = AxPduContext(pdu);
  if (context == nullptr) return length;
  std::size_t context_size = AxOctetStringSize(context);
  return context_size <= length ? length - context_size : 0;
}
