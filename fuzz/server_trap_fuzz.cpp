// The server agent's trap decoder over one trap-store value. The first input byte picks one of the 64
// decoded trap numbers, which is written at byte 104; the rest of the input is the record, zero-filled
// to the poll's 4096 bytes and also passed in a buffer of its own size. Every layout of the number is
// tried. An accepted record yields one value per varbind of the number's known-trap entry, of its
// layout's kinds, every string inside the record (the host name in storage of its own, under 1024
// bytes); nothing is read outside the buffer (the address sanitizer sees to that).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agents/bexley/traps/server_traps.h"
#include "agents/framework/trap_pipeline.h"
#include "agentx/trap_record.h"

namespace {

// The decoded numbers in layout order.
const std::vector<DWORD>& DecodedNumbers() {
  static const std::vector<DWORD> numbers = [] {
    std::vector<DWORD> list;
    for (const ServerTrapLayout& layout : ServerTrapLayouts())
      if (!layout.writer_form)
        list.insert(list.end(), layout.numbers.begin(), layout.numbers.begin() + layout.number_count);
    return list;
  }();
  return numbers;
}

UINT VarBindCount(DWORD trap_number) {
  for (const KnownTrapTable& entry : BexleyKnownTraps())
    if (entry.trap_number == trap_number) return entry.varbind_count;
  std::abort();
}

void Check(const std::vector<BYTE>& buffer, DWORD trap_number) {
  const ServerTrapLayoutChoice choice = ServerTrapLayoutsOf(trap_number);
  if (choice.count == 0) std::abort();
  for (std::size_t i = 0; i < choice.count; ++i) {
    const ServerTrapLayout& layout = *choice.layouts[i];
    const ServerTrapValues result =
        DecodeServerTrapValues(buffer.data(), static_cast<LONG>(buffer.size()), layout);
    if (result.refusal != ServerTrapRefusal::kNone) {
      if (!result.values.empty()) std::abort();
      continue;
    }
    if (result.values.size() != VarBindCount(trap_number) || result.values.size() != layout.ValueCount())
      std::abort();
    const BYTE* begin = buffer.data();
    const BYTE* end = begin + buffer.size();
    for (std::size_t k = 0; k < result.values.size(); ++k) {
      const AsnAny& value = result.values[k];
      const BYTE expected = k == 0 ? ASN_OCTETSTRING : k == 1 ? ASN_INTEGER : layout.varbinds[k - 2].type;
      if (value.asnType != expected) std::abort();
      if (value.asnType != ASN_OCTETSTRING) continue;
      const AsnOctetString& text = value.asnValue.string;
      if (k == 0) {
        if (text.length >= 1024 || text.length != result.host_name.size()) std::abort();
        if (std::find(result.host_name.begin(), result.host_name.end(), BYTE{0}) != result.host_name.end())
          std::abort();
        continue;
      }
      if (text.length != 0 && (text.stream < begin || text.stream > end || text.length > end - text.stream))
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kTrapDataRoom + 1) return 0;
  const DWORD trap_number = DecodedNumbers()[data[0] % DecodedNumbers().size()];
  const BYTE number[4] = {static_cast<BYTE>(trap_number), static_cast<BYTE>(trap_number >> 8),
                          static_cast<BYTE>(trap_number >> 16), static_cast<BYTE>(trap_number >> 24)};
  // The poll's buffer: the record and zeros behind it, the number at 104.
  std::vector<BYTE> polled(kTrapDataRoom, 0);
  std::copy(data + 1, data + size, polled.begin());
  std::copy(number, number + 4, polled.begin() + kTrapRecordTrapNumber);
  Check(polled, trap_number);
  // Exactly the record's bytes (the number written in when they reach it).
  std::vector<BYTE> exact(data + 1, data + size);
  if (exact.size() >= kTrapRecordBindings)
    std::copy(number, number + 4, exact.begin() + kTrapRecordTrapNumber);
  Check(exact, trap_number);
  return 0;
}
