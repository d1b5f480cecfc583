// The server trap decoder: a trap-store record is accepted when its head matches and its varbinds
// follow one of its number's layouts, pattern by pattern. Every compare and every advance is checked
// against the record's length (at most 4096 bytes) in 64-bit arithmetic, so a length or name field of
// any value leads to a refusal, never to a read outside the record.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "agents/bexley/traps/server_traps.h"
#include "agents/framework/trap_record_reader.h"
#include "agentx/trap_record.h"

namespace {

constexpr LONG kRefused = 1;

struct Counters {
  std::atomic<ULONG> header{0};
  std::atomic<ULONG> no_layout{0};
  std::atomic<ULONG> pattern{0};
  std::atomic<ULONG> bounds{0};
  std::atomic<ULONG> name_too_long{0};
};

Counters& Refusals() {
  static Counters counters;
  return counters;
}

void Count(ServerTrapRefusal refusal) {
  Counters& c = Refusals();
  switch (refusal) {
    case ServerTrapRefusal::kHeader:
      ++c.header;
      break;
    case ServerTrapRefusal::kNoLayout:
      ++c.no_layout;
      break;
    case ServerTrapRefusal::kPattern:
      ++c.pattern;
      break;
    case ServerTrapRefusal::kBounds:
      ++c.bounds;
      break;
    case ServerTrapRefusal::kNameTooLong:
      ++c.name_too_long;
      break;
    case ServerTrapRefusal::kNone:
      break;
  }
}

TrapVarBindHead HeadOf(const ServerVarBindPattern& pattern) {
  return TrapVarBindHead(pattern.type, pattern.NSubId(), pattern.prefix, {}, pattern.compared.data(),
                         pattern.compared_count);
}

// Walks one varbind at `*pos` against `pattern` into `value`: the compared head, the whole name, the
// value. The host name (`is_host_name`) is staged into a zero-filled 1024-byte buffer and kept up to
// its first zero byte in `host_name`.
ServerTrapRefusal WalkVarBind(const TrapRecordView& view, std::uint64_t* pos,
                              const ServerVarBindPattern& pattern, bool is_host_name, AsnAny* value,
                              std::vector<BYTE>* host_name) {
  const TrapVarBindHead head = HeadOf(pattern);
  if (!view.Has(*pos, head.size)) return ServerTrapRefusal::kBounds;
  if (!view.Matches(*pos, head.bytes.data(), head.size)) return ServerTrapRefusal::kPattern;
  std::uint64_t p = *pos + 8 + 4 * std::uint64_t{pattern.NSubId()};
  if (!view.Has(p, 4)) return ServerTrapRefusal::kBounds;
  const DWORD word = view.U32(p);
  p += 4;
  if (pattern.type == ASN_INTEGER) {
    value->asnType = ASN_INTEGER;
    value->asnValue.number = static_cast<AsnInteger32>(word);
    *pos = p;
    return ServerTrapRefusal::kNone;
  }
  const std::uint64_t length = word;
  if (is_host_name && length >= kSysNameStageRoom) return ServerTrapRefusal::kNameTooLong;
  if (!view.Has(p, length)) return ServerTrapRefusal::kBounds;
  const std::uint64_t next = RoundUpToWord(p + length);
  if (next > view.Length()) return ServerTrapRefusal::kBounds;
  value->asnType = ASN_OCTETSTRING;
  if (is_host_name) {
    BYTE stage[kSysNameStageRoom] = {};
    std::memcpy(stage, view.At(p), static_cast<std::size_t>(length));
    const BYTE* text = stage;
    host_name->assign(text, std::find(text, text + length, BYTE{0}));
    value->asnValue.string = {host_name->data(), static_cast<UINT>(host_name->size()), FALSE};
  } else {
    value->asnValue.string = {const_cast<BYTE*>(view.At(p)), static_cast<UINT>(length), FALSE};
  }
  *pos = next;
  return ServerTrapRefusal::kNone;
}

// The varbinds of `layout`, the two common ones first, from byte 108 on.
void Walk(const TrapRecordView& view, const ServerTrapLayout& layout, ServerTrapValues& out) {
  out.values.assign(layout.ValueCount(), AsnAny{});
  std::uint64_t pos = kTrapRecordBindings;
  for (UINT i = 0; i < layout.ValueCount(); ++i) {
    const ServerVarBindPattern& pattern = i == 0   ? kSysNamePattern
                                          : i == 1 ? kTrapHostPattern
                                                   : layout.varbinds[i - 2];
    out.refusal = WalkVarBind(view, &pos, pattern, i == 0, &out.values[i], &out.host_name);
    if (out.refusal != ServerTrapRefusal::kNone) {
      out.values.clear();
      return;
    }
    ++out.matched;
  }
}

// The record's own length, up to the 4096 bytes a stored record is read into.
std::uint64_t RecordLength(LONG length) {
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(length), kTrapDataRoom);
}

}  // namespace

ServerTrapValues DecodeServerTrapValues(const BYTE* record, LONG length, const ServerTrapLayout& layout) {
  ServerTrapValues out;
  if (record == nullptr || length < 0) {
    out.refusal = ServerTrapRefusal::kBounds;
    return out;
  }
  const TrapRecordView view(record, RecordLength(length));
  if (!view.Has(kTrapRecordBindings, 0)) {
    out.refusal = ServerTrapRefusal::kBounds;
    return out;
  }
  if (!TrapRecordHeadMatches(view)) {
    out.refusal = ServerTrapRefusal::kHeader;
    return out;
  }
  Walk(view, layout, out);
  return out;
}

LONG DecodeServerTrap(const BYTE* record, LONG length) {
  try {
    if (record == nullptr || length < 0 ||
        !TrapRecordView(record, RecordLength(length)).Has(kTrapRecordBindings, 0)) {
      Count(ServerTrapRefusal::kBounds);
      return kRefused;
    }
    const TrapRecordView view(record, RecordLength(length));
    if (!TrapRecordHeadMatches(view)) {
      Count(ServerTrapRefusal::kHeader);
      return kRefused;
    }
    const ServerTrapLayoutChoice choice = ServerTrapLayoutsOf(view.U32(kTrapRecordTrapNumber));
    if (choice.count == 0) {
      Count(ServerTrapRefusal::kNoLayout);
      return kRefused;
    }
    // The first layout that accepts the record gives the values; when none does, the refusal of the
    // one that walked farthest is counted.
    ServerTrapValues best;
    for (std::size_t i = 0; i < choice.count; ++i) {
      ServerTrapValues values;
      Walk(view, *choice.layouts[i], values);
      if (values.refusal == ServerTrapRefusal::kNone) {
        AsnObjectIdentifier index_oids[3] = {};
        const TrapValueList list{static_cast<UINT>(values.values.size()), values.values.data()};
        return BuildTrapVarBinds(0, index_oids, &list);
      }
      if (i == 0 || values.matched > best.matched) best = std::move(values);
    }
    Count(best.refusal);
    return kRefused;
  } catch (const std::bad_alloc&) {
    return kRefused;
  }
}

ServerTrapRefusalCounts ServerTrapRefusals() {
  const Counters& c = Refusals();
  return {c.header.load(), c.no_layout.load(), c.pattern.load(), c.bounds.load(), c.name_too_long.load()};
}
