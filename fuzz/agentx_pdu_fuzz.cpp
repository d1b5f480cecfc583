// Fuzzes the decoder of received AgentX PDUs and the in-place walkers that read what it accepts.
//
// Every input is one received PDU, exactly as many bytes as libFuzzer gives (so an over-read is an
// ASan report). Beyond "no crash", each accepted PDU must hold these properties, and a violation
// traps:
//  - the decoded PDU lies within the bytes received and the 4080-byte buffer, in our byte order;
//  - walking it with the unchecked in-place functions stays inside it and ends at its end;
//  - decoding in place gives the same bytes as decoding into another buffer;
//  - turned into network byte order and decoded again, it comes back byte for byte;
//  - a Response or Notify's bindings copy with AxCopyVarBinds to exactly the bytes they occupy.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "agentx/agentx.h"
#include "agentx/walk_check.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::size_t CountBindings(const BYTE* first, const BYTE* end) {
  std::size_t n = 0;
  for (const BYTE* b = first; b < end; b = AxVarBindNext(b))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<BYTE, kAxPduBufferSize> pdu;
  pdu.fill(0xA5);
  AxDecodeResult r = AxDecodePdu({data, size}, pdu);

  if (!r.ok()) {
    Check(r.length == 0);
    Check(r.header_read == (size >= kAxHeaderSize));
    if (AxParseErrorAnswerable(r)) {
      std::array<BYTE, kAxPduBufferSize> response;
      Check(AxPutParseErrorResponse(response.data(), r, 1) == kAxHeaderSize + kAxResponseHeaderSize);
    }
    return 0;
  }

  Check(r.length >= kAxHeaderSize && r.length <= size && r.length <= kAxPduBufferSize);
  Check(AgentxPduLength(pdu.data()) == r.length);
  Check((AxPduFlags(pdu.data()) & kAxFlagNetworkByteOrder) == 0);
  Check(AxWalkDecodedPdu(pdu.data(), r.length));

  // In place, over a copy of exactly the received bytes.
  std::vector<BYTE> in_place(data, data + size);
  AxDecodeResult again = AxDecodePdu(in_place, in_place);
  Check(again.ok() && again.length == r.length);
  Check(std::memcmp(in_place.data(), pdu.data(), r.length) == 0);

  // Network byte order and back.
  std::array<BYTE, kAxPduBufferSize> big = pdu;
  Check(AxEncodeNetworkByteOrder(big.data()));
  AxDecodeResult round = AxDecodePdu({big.data(), r.length}, big);
  Check(round.ok() && round.network_byte_order && round.length == r.length);
  Check(std::memcmp(big.data(), pdu.data(), r.length) == 0);

  // Bindings copy whole.
  const BYTE* payload = AxPduPayload(pdu.data());
  const BYTE* end = AxPduPayloadEnd(pdu.data());
  const BYTE* first = nullptr;
  if (r.type == kAxPduResponse) first = payload + kAxResponseVarBinds;
  if (r.type == kAxPduNotify || r.type == kAxPduTestSet) first = payload;
  if (first != nullptr) {
    std::array<BYTE, kAxPduBufferSize> copy;
    std::size_t bytes = AxCopyVarBinds(copy.data(), CountBindings(first, end), first);
    Check(bytes == static_cast<std::size_t>(end - first));
    Check(std::memcmp(copy.data(), first, bytes) == 0);
  }
  return 0;
}
