// Reading a trap-store record as the agents' decoders do: a bounded view that checks every read in
// 64-bit arithmetic against the bytes the caller says are there, the record's fixed head, and the
// compared head of one varbind (type, reserved, name header and the leading sub-identifiers).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "agentx/trap_record.h"
#include "common/records/record_bytes.h"
#include "platform/base/types.h"

// The staging room for the host name (sysName.0): names of this length or longer are refused.
inline constexpr std::size_t kSysNameStageRoom = 1024;

// The record as a bounded byte range.
class TrapRecordView {
 public:
  TrapRecordView(const BYTE* bytes, std::uint64_t length) : bytes_(bytes), length_(length) {}
  std::uint64_t Length() const { return length_; }
  bool Has(std::uint64_t pos, std::uint64_t size) const { return pos <= length_ && size <= length_ - pos; }
  // The little-endian word at `pos`; the caller checked Has(pos, 4).
  DWORD U32(std::uint64_t pos) const { return records::GetU32(bytes_ + pos); }
  bool Matches(std::uint64_t pos, const BYTE* expected, std::size_t size) const {
    return Has(pos, size) && std::memcmp(bytes_ + pos, expected, size) == 0;
  }
  const BYTE* At(std::uint64_t pos) const { return bytes_ + pos; }

 private:
  const BYTE* bytes_;
  std::uint64_t length_;
};

// The next multiple of 4 from the record's start (where the varbind after a string begins).
constexpr std::uint64_t RoundUpToWord(std::uint64_t pos) {
  return (pos + 3) & ~std::uint64_t{3};
}

// True when the record holds its number (byte 104) and the two fixed regions of its head match the
// pattern every record carries: the sysUpTime.0 binding's head at 28 and the snmpTrapOID.0 binding up
// to the trap number at 56. Bytes 0-27 and the up-time value at 52 are not examined.
inline bool TrapRecordHeadMatches(const TrapRecordView& view) {
  return view.Has(kTrapRecordBindings, 0) &&
         view.Matches(kTrapRecordUpTimeBinding, kTrapRecordUpTimeHead.data(), kTrapRecordUpTimeHead.size()) &&
         view.Matches(kTrapRecordTrapOidBinding, kTrapRecordTrapOidHead.data(),
                      kTrapRecordTrapOidHead.size());
}

// The compared head of a varbind: type, reserved 0, name header (n_subid, prefix, include 0, reserved 0)
// and the leading sub-identifiers, `leading` then `more`.
struct TrapVarBindHead {
  static constexpr std::size_t kMaxCompared = 16;
  std::array<BYTE, 8 + 4 * kMaxCompared> bytes{};
  std::size_t size = 0;

  constexpr TrapVarBindHead(BYTE type, BYTE n_subid, BYTE prefix, std::initializer_list<UINT> leading,
                            const UINT* more = nullptr, std::size_t more_count = 0) {
    bytes[0] = type;
    bytes[4] = n_subid;
    bytes[5] = prefix;
    size = 8;
    for (UINT value : leading)
      Put(value);
    for (std::size_t i = 0; i < more_count && size < bytes.size(); ++i)
      Put(more[i]);
  }
  constexpr void Put(UINT value) {
    if (size + 4 > bytes.size()) return;
    for (int i = 0; i < 4; ++i)
      bytes[size++] = static_cast<BYTE>(value >> (8 * i));
  }
};
