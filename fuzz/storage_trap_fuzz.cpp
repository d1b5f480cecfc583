// The storage agent's trap decoder over one trap-store value: the value in a buffer of its own size
// (the length passed is its size) and in the poll's zero-filled 4096-byte buffer. A record is accepted
// only with one value per varbind of its trap, every string inside the record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agents/drumlin/storage_traps.h"
#include "agents/framework/trap_pipeline.h"

namespace {

const TrapPipelineDescription& Pipeline() {
  static const TrapPipelineDescription pipeline = [] {
    TrapPipelineDescription p = kDrumlinTrapPipeline;
    p.forwarder_path = nullptr;  // no forwarder: nothing leaves the process
    return p;
  }();
  return pipeline;
}

void Check(const std::vector<BYTE>& buffer, LONG length) {
  if (length < 0) return;
  DWORD trap_number = 0;
  if (static_cast<std::size_t>(length) >= 108) std::memcpy(&trap_number, buffer.data() + 104, 4);
  if (FindKnownTrap(trap_number) != 0) return;
  TrapQueueEntry trap{};
  if (DecodeOneRecord(buffer.data(), length, &trap) != 0) return;
  const auto list = StorageTrapList(trap_number);
  if (list.empty() || trap.varbinds.len != 2 + list.size()) std::abort();
  for (UINT i = 0; i < trap.varbinds.len; ++i) {
    const AsnAny& value = trap.varbinds.list[i].value;
    const BYTE expected = i == 1 ? ASN_INTEGER : i == 0 ? ASN_OCTETSTRING : list[i - 2].type;
    if (value.asnType != expected) std::abort();
    if (value.asnType == ASN_OCTETSTRING && value.asnValue.string.length > static_cast<UINT>(length))
      std::abort();
  }
  FreeTrapQueueEntry(trap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    UseTrapPipelineWithoutThread(Pipeline());
    return true;
  }();
  (void)ready;
  if (size > 8192) return 0;
  // Exactly the value's bytes: any read past them is caught by the address sanitizer.
  std::vector<BYTE> exact(data, data + size);
  Check(exact, static_cast<LONG>(size));
  // The poll's buffer: the value (cut at 4096) and zeros behind it.
  std::vector<BYTE> polled(kTrapDataRoom, 0);
  std::copy_n(data, std::min<std::size_t>(size, kTrapDataRoom), polled.begin());
  Check(polled, static_cast<LONG>(kTrapDataRoom));
  return 0;
}
