#include "tlr/trap/trap_record.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>

#include "agentx/agentx.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "tlr/service/service_framework.h"
#include "tornel_config.h"

namespace {

std::atomic<ULONG> g_store_dropped{0};

// A bounded reader over the bindings a trap really holds.
class BindingReader {
 public:
  explicit BindingReader(std::span<const BYTE> bytes) : bytes_(bytes) {}

  // The size of the OID at `pos`, or nothing when it runs past the end.
  std::optional<std::size_t> OidSize(std::size_t pos) const {
    if (!Has(pos, kAxOidHeaderSize)) return std::nullopt;
    const std::size_t size = AxOidSize(bytes_.data() + pos);
    if (!Has(pos, size)) return std::nullopt;
    return size;
  }

  // The size of a value of `type` at `pos`, or nothing when it runs past the end.
  std::optional<std::size_t> ValueSize(WORD type, std::size_t pos) const {
    switch (type) {
      case kAxInteger:
      case kAxCounter32:
      case kAxGauge32:
      case kAxTimeTicks:
        return Has(pos, 4) ? std::optional<std::size_t>(4) : std::nullopt;
      case kAxCounter64:
        return Has(pos, 8) ? std::optional<std::size_t>(8) : std::nullopt;
      case kAxOctetString:
      case kAxIpAddress:
      case kAxOpaque: {
        if (!Has(pos, 4)) return std::nullopt;
        const ULONGLONG size = 4 + AxPad4(AxGetU32(bytes_.data() + pos));
        if (!Has(pos, size)) return std::nullopt;
        return static_cast<std::size_t>(size);
      }
      case kAxObjectIdentifier:
        return OidSize(pos);
      default:
        return std::size_t{0};
    }
  }

  bool Has(std::size_t pos, ULONGLONG size) const {
    return pos <= bytes_.size() && size <= bytes_.size() - pos;
  }
  const BYTE* At(std::size_t pos) const { return bytes_.data() + pos; }

 private:
  std::span<const BYTE> bytes_;
};

// The prefix form of an OID: its header word (count, prefix, 0, 0) and where its kept sub-identifiers
// start. Nothing when it can't be put in that form.
struct PrefixForm {
  BYTE count;
  BYTE prefix;
  const BYTE* sub_ids;
  std::size_t Size() const { return kAxOidHeaderSize + 4 * std::size_t{count}; }
};

std::optional<PrefixForm> ToPrefixForm(const BYTE* oid) {
  const BYTE count = AxOidCount(oid);
  if (AxOidPrefix(oid) != 0) return PrefixForm{count, AxOidPrefix(oid), oid + kAxOidSubIds};
  // Full form: 1.3.6.1.p... loses its first five sub-identifiers and p becomes the prefix. Anything
  // else (too short, another root, p that a byte can't hold or 0, which would read as full form) is
  // refused rather than stored as a different OID.
  if (count < kAxOidPrefixLength) return std::nullopt;
  constexpr DWORD kInternet[] = {1, 3, 6, 1};
  for (std::size_t i = 0; i < std::size(kInternet); ++i) {
    if (AxOidSubId(oid, i) != kInternet[i]) return std::nullopt;
  }
  const DWORD prefix = AxOidSubId(oid, 4);
  if (prefix == 0 || prefix > 0xFF) return std::nullopt;
  return PrefixForm{static_cast<BYTE>(count - kAxOidPrefixLength), static_cast<BYTE>(prefix),
                    oid + kAxOidSubIds + 4 * kAxOidPrefixLength};
}

BYTE* PutPrefixForm(BYTE* out, const PrefixForm& form) {
  out[kAxOidCount] = form.count;
  out[kAxOidPrefix] = form.prefix;
  std::copy_n(form.sub_ids, 4 * std::size_t{form.count}, out + kAxOidSubIds);
  return out + form.Size();
}

// Whether the first binding is snmpTrapOID.0 = tornel.0.N in full form; gives N.
std::optional<DWORD> TornelTrapNumber(const BindingReader& reader, std::size_t used) {
  if (!reader.Has(0, kAxVarBindHeaderSize) || AxVarBindType(reader.At(0)) != kAxObjectIdentifier) {
    return std::nullopt;
  }
  const auto name_size = reader.OidSize(kAxVarBindName);
  if (!name_size || AxOidCount(reader.At(kAxVarBindName)) != 6) return std::nullopt;
  const std::size_t value_pos = kAxVarBindName + *name_size;
  const auto value_size = reader.OidSize(value_pos);
  if (!value_size || value_pos + *value_size > used) return std::nullopt;
  const BYTE* value = reader.At(value_pos);
  if (AxOidPrefix(value) != 0 || AxOidCount(value) != 9) return std::nullopt;
  const DWORD tornel_0[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0};
  for (std::size_t i = 0; i < std::size(tornel_0); ++i) {
    if (AxOidSubId(value, i) != tornel_0[i]) return std::nullopt;
  }
  return AxOidSubId(value, 8);
}

void PutHeader(TrapRecordBytes& record, DWORD up_time, DWORD trap_number) {
  BYTE* r = record.data();
  r[kTrapRecordPduHeader + 0] = 1;   // version
  r[kTrapRecordPduHeader + 1] = 12;  // Notify
  AxPutU32(r + kTrapRecordSessionId, kTrapRecordSession);
  // sysUpTime.0 (1.3.6.1.2.1.1.3.0) = TimeTicks.
  AxPutU16(r + 28, kAxTimeTicks);
  const DWORD up_time_arcs[] = {1, 1, 3, 0};
  AxMakeOid(r + 32, 2, 0, up_time_arcs);
  AxPutU32(r + kTrapRecordUpTime, up_time);
  // snmpTrapOID.0 (1.3.6.1.6.3.1.1.4.1.0) = tornel.0.N, both in prefix form.
  AxPutU16(r + 56, kAxObjectIdentifier);
  const DWORD trap_oid_arcs[] = {3, 1, 1, 4, 1, 0};
  AxMakeOid(r + 60, 6, 0, trap_oid_arcs);
  const DWORD tornel_trap_arcs[] = {1, TORNEL_ENTERPRISE, 0, trap_number};
  AxMakeOid(r + kTrapRecordTrapOid, 4, 1, tornel_trap_arcs);
}

}  // namespace

TrapRecordResult BuildTrapRecord(const TRAP& trap, DWORD up_time, TrapRecordBytes& record) {
  record.fill(0);
  const std::size_t used = std::min<std::size_t>(trap.used, kTrapBindingRoom);
  if (trap.count == 0 || used == 0) return TrapRecordResult::kNotQualified;
  const BindingReader reader(std::span<const BYTE>(trap.bindings, used));
  const auto trap_number = TornelTrapNumber(reader, used);
  if (!trap_number) return TrapRecordResult::kNotQualified;
  PutHeader(record, up_time, *trap_number);

  std::size_t in = kAxVarBindName + *reader.OidSize(kAxVarBindName);
  in += *reader.ValueSize(kAxObjectIdentifier, in);
  std::size_t out = kTrapRecordBindings;
  TrapRecordResult result = TrapRecordResult::kBuilt;
  for (DWORD i = 1; i < trap.count; ++i) {
    if (!reader.Has(in, kAxVarBindHeaderSize)) return TrapRecordResult::kCannotEncode;
    const BYTE* binding = reader.At(in);
    const WORD type = AxVarBindType(binding);
    const auto name_size = reader.OidSize(in + kAxVarBindName);
    if (!name_size) return TrapRecordResult::kCannotEncode;
    const auto name = ToPrefixForm(binding + kAxVarBindName);
    if (!name) return TrapRecordResult::kCannotEncode;
    const std::size_t value_pos = in + kAxVarBindName + *name_size;
    const auto value_size = reader.ValueSize(type, value_pos);
    if (!value_size) return TrapRecordResult::kCannotEncode;
    std::optional<PrefixForm> oid_value;
    std::size_t out_value_size = *value_size;
    if (type == kAxObjectIdentifier) {
      oid_value = ToPrefixForm(reader.At(value_pos));
      if (!oid_value) return TrapRecordResult::kCannotEncode;
      out_value_size = oid_value->Size();
    }
    // The whole binding must fit before any of it is copied; the first that doesn't ends the record.
    const std::size_t out_size = kAxVarBindHeaderSize + name->Size() + out_value_size;
    if (result == TrapRecordResult::kBuilt && out_size <= kTrapRecordSize - out) {
      BYTE* p = record.data() + out;
      std::copy_n(binding, kAxVarBindHeaderSize, p);  // type and reserved, copied
      p = PutPrefixForm(p + kAxVarBindHeaderSize, *name);
      if (oid_value) {
        PutPrefixForm(p, *oid_value);
      } else if (type == kAxOctetString || type == kAxIpAddress || type == kAxOpaque) {
        // The length word and the bytes; the padding stays zero.
        std::copy_n(reader.At(value_pos), 4 + AxGetU32(reader.At(value_pos)), p);
      } else {
        std::copy_n(reader.At(value_pos), out_value_size, p);
      }
      out += out_size;
    } else {
      // Later bindings are still checked, so a malformed one cancels the record as it would have.
      result = TrapRecordResult::kTruncated;
    }
    in = value_pos + *value_size;
  }
  AxPutU32(record.data() + kTrapRecordPayloadLength, static_cast<DWORD>(out - kTrapRecordPayload));
  return result;
}

bool StoreTrapRecord(const TRAP& trap) {
  TrapRecordBytes record;
  const TrapRecordResult result = BuildTrapRecord(trap, static_cast<DWORD>(GetTickCount64() / 10), record);
  if (result != TrapRecordResult::kBuilt && result != TrapRecordResult::kTruncated) return false;
  if (result == TrapRecordResult::kTruncated) {
    ServiceDebugTrace("qvetlr: trap %u stored without the bindings that did not fit its record",
                      AxGetU32(record.data() + kTrapRecordTrapNumber));
  }

  const TrapStoreResult stored = StoreTrapRecordBytes(record.data());
  if (stored.dropped != 0) {
    const ULONG total = g_store_dropped.fetch_add(stored.dropped) + stored.dropped;
    ServiceDebugTrace("qvetlr: trap store full, %lu oldest record(s) deleted (%lu in all)",
                      static_cast<unsigned long>(stored.dropped), static_cast<unsigned long>(total));
  }
  return stored.stored;
}

ULONG TrapStoreDroppedRecords() {
  return g_store_dropped.load();
}
