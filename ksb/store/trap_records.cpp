#include "ksb/store/trap_records.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "agentx/byte_layout.h"
#include "agentx/pdu.h"
#include "agentx/varbind.h"

namespace {

// Reads the PDU bytes of a cut Notify in the byte order its header gives, never past `size`.
class CutPdu {
 public:
  CutPdu(const BYTE* pdu, std::size_t size)
      : pdu_(pdu), size_(size), big_endian_((pdu[kAxHeaderFlags] & kAxFlagNetworkByteOrder) != 0) {}

  bool Has(std::size_t pos, std::size_t bytes) const { return pos <= size_ && bytes <= size_ - pos; }
  WORD U16(std::size_t pos) const { return AxGetU16Ordered(pdu_ + pos, big_endian_); }
  DWORD U32(std::size_t pos) const { return AxGetU32Ordered(pdu_ + pos, big_endian_); }
  void PutU32(BYTE* out, DWORD value) const { AxPutU32Ordered(out, value, big_endian_); }
  bool Flag(BYTE flag) const { return (pdu_[kAxHeaderFlags] & flag) != 0; }

  // The size of an OID at `pos`, or nothing when it runs past the bytes.
  std::optional<std::size_t> OidSize(std::size_t pos) const {
    if (!Has(pos, 4)) return std::nullopt;
    const std::size_t size = 4 + 4 * static_cast<std::size_t>(pdu_[pos]);
    return Has(pos, size) ? std::optional(size) : std::nullopt;
  }
  // The size of an octet string at `pos`, or nothing when it runs past the bytes.
  std::optional<std::size_t> OctetsSize(std::size_t pos) const {
    if (!Has(pos, 4)) return std::nullopt;
    const ULONGLONG size = 4 + AxPad4(U32(pos));
    if (size > size_) return std::nullopt;
    return Has(pos, static_cast<std::size_t>(size)) ? std::optional(static_cast<std::size_t>(size))
                                                    : std::nullopt;
  }
  // The size of the binding at `pos`, or nothing when it does not lie whole within the bytes.
  std::optional<std::size_t> BindingSize(std::size_t pos) const {
    if (!Has(pos, kAxVarBindHeaderSize)) return std::nullopt;
    const WORD type = U16(pos + kAxVarBindType);
    const auto name = OidSize(pos + kAxVarBindName);
    if (!name) return std::nullopt;
    const std::size_t value = pos + kAxVarBindName + *name;
    std::optional<std::size_t> value_size;
    switch (type) {
      case kAxInteger:
      case kAxCounter32:
      case kAxGauge32:
      case kAxTimeTicks:
        value_size = Has(value, 4) ? std::optional<std::size_t>(4) : std::nullopt;
        break;
      case kAxCounter64:
        value_size = Has(value, 8) ? std::optional<std::size_t>(8) : std::nullopt;
        break;
      case kAxOctetString:
      case kAxIpAddress:
      case kAxOpaque:
        value_size = OctetsSize(value);
        break;
      case kAxObjectIdentifier:
        value_size = OidSize(value);
        break;
      default:
        value_size = 0;
        break;
    }
    if (!value_size) return std::nullopt;
    return kAxVarBindName + *name + *value_size;
  }

 private:
  const BYTE* pdu_;
  std::size_t size_;
  bool big_endian_;
};

// A Notify longer than the record: only the bindings that lie whole within its first
// kNotifyRecordMaxPdu bytes stay, and the PDU's payload length and the record's PDU length shrink to
// match, so that readers never look past the record.
void KeepWholeBindings(NotifyRecordBytes& record) {
  BYTE* pdu = record.data() + kNotifyRecordPdu;
  const CutPdu reader(pdu, kNotifyRecordMaxPdu);
  std::size_t end = kAxHeaderSize;
  if (reader.Flag(kAxFlagNonDefaultContext)) {
    const auto context = reader.OctetsSize(end);
    end = context ? end + *context : kAxHeaderSize;
  }
  while (true) {
    const auto size = reader.BindingSize(end);
    if (!size) break;
    end += *size;
  }
  std::fill(pdu + end, record.data() + record.size(), BYTE{0});
  reader.PutU32(pdu + kAxHeaderPayloadLength, static_cast<DWORD>(end - kAxHeaderSize));
  AxPutU32(record.data() + kNotifyRecordPduLength, static_cast<DWORD>(end));
}

}  // namespace

bool BuildNotifyRecord(const NotifyBlock& block, NotifyRecordBytes& record) {
  record.fill(0);
  if (block.size() < kNotifyRecordPdu) return false;
  const std::size_t kept = std::min(block.size(), record.size());
  std::memcpy(record.data(), block.data(), kept);
  const DWORD pdu_length = AxGetU32(block.data() + kNotifyRecordPduLength);
  // The processor's PDU did not fit: cut it at a binding's end.
  if (pdu_length > kNotifyRecordMaxPdu && block.size() >= kNotifyRecordPdu + kAxHeaderSize)
    KeepWholeBindings(record);
  return true;
}

void StoreTraps(const NotifyBlockList& blocks) {
  NotifyRecordBytes record;
  for (const NotifyBlock& block : blocks) {
    if (!BuildNotifyRecord(block, record)) continue;
    StoreTrapRecordBytes(record.data());
  }
}
