// The storage trap decoder: a trap-store record is accepted only when its head and every varbind of
// its trap's expected list match, name and type, in order; every read is checked against the bytes
// the caller says are there.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "agents/drumlin/storage_traps.h"
#include "agents/framework/trap_record_reader.h"
#include "agentx/trap_record.h"

namespace {

// Returned by every check below, so a caller cannot tell from it which one failed.
constexpr LONG kRefused = 1;

// Releases the value array alone; the strings its entries point to belong to the record or to the
// name buffer.
struct FreeWithSnmp {
  void operator()(AsnAny* values) const { SnmpUtilMemFree(values); }
};
struct FreeWithC {
  void operator()(char* text) const { std::free(text); }
};

}  // namespace

// Walks the record with the offset p: the two leading varbinds first, then one per row of the
// trap's list, filling values in the same order. The array and the name are freed on every return
// path, so the list handed to BuildTrapVarBinds lives only as long as that call.
LONG DecodeStorageTrap(const BYTE* record, LONG length) {
  // Also turns away negative lengths, which the cast to an unsigned type below would make
  // enormous.
  if (record == nullptr || length <= static_cast<LONG>(kTrapRecordTrapNumber)) return kRefused;
  const TrapRecordView view(record, static_cast<std::uint64_t>(length));
  if (!TrapRecordHeadMatches(view)) return kRefused;
  const DWORD trap_number = view.U32(kTrapRecordTrapNumber);
  const std::span<const ExpectedTrapVarBind> rows = StorageTrapList(trap_number);
  if (rows.empty()) return kRefused;

  // Two more than the list, for the host's name and the integer after it.
  const UINT count = static_cast<UINT>(2 + rows.size());
  std::unique_ptr<AsnAny, FreeWithSnmp> values(
      static_cast<AsnAny*>(SnmpUtilMemAlloc(sizeof(AsnAny) * count)));
  if (!values) return kRefused;
  std::memset(values.get(), 0, sizeof(AsnAny) * count);
  AsnObjectIdentifier index_oids[2] = {{0, nullptr}, {0, nullptr}};
  std::uint64_t p = kTrapRecordBindings;

  // sysName.0 (1.3.6.1.2.1.1.5.0), an OCTET STRING: the host's name.
  static const TrapVarBindHead kSysNameHead(4, 4, 2, {1, 1, 5});
  if (!view.Matches(p, kSysNameHead.bytes.data(), kSysNameHead.size) || !view.Has(p + 24, 4)) return kRefused;
  const std::uint64_t name_length = view.U32(p + 24);
  // Keeps the name shorter than the stage, and therefore its copy within bounds, before any byte
  // is moved.
  if (name_length >= kSysNameStageRoom || !view.Has(p + 28, name_length)) return kRefused;
  char stage[kSysNameStageRoom] = {};
  std::memcpy(stage, view.At(p + 28), name_length);
  // Advances by the stored length, not by the possibly shorter text kept below; otherwise the next
  // varbind would be looked for in the wrong place.
  p = RoundUpToWord(p + 28 + name_length);
  std::unique_ptr<char, FreeWithC> name(static_cast<char*>(std::malloc(name_length + 1)));
  if (!name) return kRefused;
  // Cuts at the first NUL: a stored length of 8 holding four letters and four NULs gives 4.
  const std::size_t copied = strnlen(stage, name_length);
  std::memcpy(name.get(), stage, copied);
  name.get()[copied] = '\0';
  values.get()[0].asnType = ASN_OCTETSTRING;
  values.get()[0].asnValue.string = {reinterpret_cast<BYTE*>(name.get()), static_cast<UINT>(copied), FALSE};

  // tornel.11.2.11.1.0, an INTEGER.
  static const TrapVarBindHead kTrapHostHead(2, 7, 4, {1, TORNEL_ENTERPRISE, 11, 2, 11, 1});
  if (!view.Matches(p, kTrapHostHead.bytes.data(), kTrapHostHead.size) || !view.Has(p + 36, 4))
    return kRefused;
  values.get()[1].asnType = ASN_INTEGER;
  values.get()[1].asnValue.number = static_cast<AsnInteger32>(view.U32(p + 36));
  p += 40;

  for (std::size_t j = 0; j < rows.size(); ++j) {
    const ExpectedTrapVarBind& row = rows[j];
    const BYTE compared = static_cast<BYTE>(2 + row.arc_count);
    // Index arcs count towards the length but are not handed to the head. With 5 arcs and 2 index
    // parts, n_subid is 9 and the value starts at 8 + 4 * 9 = 44.
    const BYTE n_subid = static_cast<BYTE>(compared + row.index_count);
    const TrapVarBindHead head(row.type, n_subid, 4, {1, TORNEL_ENTERPRISE}, row.arcs, row.arc_count);
    if (!view.Matches(p, head.bytes.data(), head.size)) return kRefused;
    const std::uint64_t h = 8 + 4 * std::uint64_t{n_subid};
    if (!view.Has(p + h, 4)) return kRefused;
    AsnAny& value = values.get()[2 + j];
    if (row.type == ASN_INTEGER) {
      value.asnType = ASN_INTEGER;
      value.asnValue.number = static_cast<AsnInteger32>(view.U32(p + h));
      p += h + 4;
    } else {
      const std::uint64_t text_length = view.U32(p + h);
      if (!view.Has(p + h + 4, text_length)) return kRefused;
      value.asnType = ASN_OCTETSTRING;
      // Points into the caller's record without copying; FALSE marks the string as not dynamically
      // allocated.
      value.asnValue.string = {const_cast<BYTE*>(view.At(p + h + 4)), static_cast<UINT>(text_length), FALSE};
      p = RoundUpToWord(p + h + 4 + text_length);
    }
  }

  const TrapValueList list{count, values.get()};
  return BuildTrapVarBinds(0, index_oids, &list);
}
