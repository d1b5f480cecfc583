#include "tlr/agentx/request_answer.h"

#include <algorithm>
#include <vector>

#include "agentx/agentx.h"
#include "tlr/agentx/axsession_tlr.h"
#include "tlr/mib/mib_oid.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_value.h"

namespace {

// One search range of a request, decoded from the bytes really received.
struct Range {
  MIBOID start;
  MIBOID end;  // count 0: no upper bound
  bool include = false;
  const BYTE* raw_start = nullptr;  // the start OID as the request carries it
};

// Decodes the search ranges in [p, stop). False with `bad_index` (1-based) at the first range whose
// OIDs run past the payload or are longer than a tree OID can be.
bool ReadRanges(const BYTE* p, const BYTE* stop, std::vector<Range>& ranges, WORD& bad_index) {
  while (p < stop) {
    Range range;
    std::size_t start_size = 0;
    std::size_t end_size = 0;
    bad_index = static_cast<WORD>(std::min<std::size_t>(ranges.size() + 1, 0xFFFF));
    if (!range.start.FromAx(p, static_cast<std::size_t>(stop - p), &start_size)) return false;
    if (!range.end.FromAx(p + start_size, static_cast<std::size_t>(stop - p) - start_size, &end_size))
      return false;
    range.include = AxOidInclude(p) == 1;
    range.raw_start = p;
    ranges.push_back(range);
    p += start_size + end_size;
  }
  return true;
}

// Writes bindings at the end of the Response, never past its 4080-byte buffer.
class ResponseWriter {
 public:
  explicit ResponseWriter(BYTE* response) : response_(response) {}

  BYTE* Position() const { return response_ + AgentxPduLength(response_); }
  std::size_t Room() const { return AxPduRoom(response_); }

  bool PutObject(const MIBOID& oid, const MIBVALUE& value) {
    BYTE* pos = Position();
    std::size_t room = Room();
    if (room < kAxVarBindHeaderSize) return false;
    AxPutU16(pos + kAxVarBindReserved, 0);
    if (MIBOID::ToAx(oid, pos + kAxVarBindName, room - kAxVarBindHeaderSize) == 0) return false;
    std::size_t size = MIBVALUE::ToAx(value, pos, room);
    if (size == 0) return false;
    AxPduAddPayload(response_, size);
    return true;
  }

  // A binding without data named by an OID of the request, exactly as received.
  bool PutException(WORD type, const BYTE* raw_name) {
    std::size_t size = kAxVarBindHeaderSize + AxOidSize(raw_name);
    if (size > Room()) return false;
    AxVarBindInit(Position(), type, raw_name);
    AxPduAddPayload(response_, size);
    return true;
  }

  // A binding without data named by a tree OID.
  bool PutException(WORD type, const MIBOID& name) {
    BYTE* pos = Position();
    std::size_t room = Room();
    if (room < kAxVarBindHeaderSize) return false;
    std::size_t name_size = MIBOID::ToAx(name, pos + kAxVarBindName, room - kAxVarBindHeaderSize);
    if (name_size == 0) return false;
    AxPutU16(pos + kAxVarBindType, type);
    AxPutU16(pos + kAxVarBindReserved, 0);
    AxPduAddPayload(response_, kAxVarBindHeaderSize + name_size);
    return true;
  }

  void SetStatus(WORD status, WORD index) {
    BYTE* payload = AxPduPayload(response_);
    AxPutU16(payload + kAxResponseError, status);
    AxPutU16(payload + kAxResponseIndex, index);
  }

  // Drops every binding and answers `status`.
  void Fail(WORD status, WORD index) {
    AxPduSetPayloadLength(response_, static_cast<DWORD>(kAxResponseHeaderSize));
    SetStatus(status, index);
  }

  DWORD PayloadLength() const { return AxPduPayloadLength(response_); }
  void Truncate(DWORD payload_length) { AxPduSetPayloadLength(response_, payload_length); }

 private:
  BYTE* response_;
};

enum class Found { kObject, kNone, kNoRoom };

// Writes the first object with a value in [start, end) (start excluded with MIB_WALK_EXCLUSIVE).
Found WriteFirst(MIBTREE* tree, const MIBOID& start, const MIBOID* end, DWORD flags, ResponseWriter& writer,
                 MIBOID* found_oid) {
  if (tree == nullptr) return Found::kNone;
  Found found = Found::kNone;
  tree->Walk(&start, end, flags, [&](const MIBOID& oid, const MIBVALUE& value) {
    if (!writer.PutObject(oid, value)) {
      found = Found::kNoRoom;
    } else {
      found = Found::kObject;
      if (found_oid != nullptr) *found_oid = oid;
    }
    return false;  // one binding per range
  });
  return found;
}

// GetNext of one range; false when the binding did not fit.
bool AnswerNext(MIBTREE* tree, const Range& range, ResponseWriter& writer) {
  const MIBOID* end = range.end.count == 0 ? nullptr : &range.end;
  switch (WriteFirst(tree, range.start, end, range.include ? 0 : MIB_WALK_EXCLUSIVE, writer, nullptr)) {
    case Found::kObject:
      return true;
    case Found::kNoRoom:
      return false;
    case Found::kNone:
      break;
  }
  return writer.PutException(kAxEndOfMibView, range.raw_start);
}

// Reads the ranges after `skip` payload bytes; answers genErr and returns false when malformed.
bool ReadRequest(const BYTE* request, std::size_t skip, ResponseWriter& writer, std::vector<Range>& ranges) {
  const BYTE* payload = AxPduPayload(request);
  std::size_t size = AxPduPayloadSize(request);
  WORD bad_index = 1;
  if (size < skip || !ReadRanges(payload + skip, payload + size, ranges, bad_index)) {
    writer.Fail(kAxGenErr, bad_index);
    return false;
  }
  return true;
}

}  // namespace

void AnswerGet(MIBTREE* tree, const BYTE* request, BYTE* response) {
  ResponseWriter writer(response);
  std::vector<Range> ranges;
  if (!ReadRequest(request, 0, writer, ranges)) return;
  writer.SetStatus(kAxNoError, 0);
  WORD index = 0;
  for (Range& range : ranges) {
    ++index;
    // The range [start, start.0) holds only the object itself.
    MIBOID end = range.start;
    if (!end.Append(0)) return writer.Fail(kAxGenErr, index);
    Found found = WriteFirst(tree, range.start, &end, 0, writer, nullptr);
    if (found == Found::kNone && !writer.PutException(kAxNoSuchObject, range.raw_start))
      found = Found::kNoRoom;
    if (found == Found::kNoRoom) return writer.Fail(kAxTooBig, 0);
  }
}

void AnswerGetNext(MIBTREE* tree, const BYTE* request, BYTE* response) {
  ResponseWriter writer(response);
  std::vector<Range> ranges;
  if (!ReadRequest(request, 0, writer, ranges)) return;
  writer.SetStatus(kAxNoError, 0);
  for (const Range& range : ranges)
    if (!AnswerNext(tree, range, writer)) return writer.Fail(kAxTooBig, 0);
}

void AnswerGetBulk(MIBTREE* tree, const BYTE* request, BYTE* response) {
  ResponseWriter writer(response);
  if (AxPduPayloadSize(request) < kAxGetBulkHeaderSize) return writer.Fail(kAxGenErr, 0);
  const BYTE* payload = AxPduPayload(request);
  std::size_t non_repeaters = AxGetU16(payload + kAxGetBulkNonRepeaters);
  std::size_t max_repetitions = AxGetU16(payload + kAxGetBulkMaxRepetitions);
  std::vector<Range> ranges;
  if (!ReadRequest(request, kAxGetBulkHeaderSize, writer, ranges)) return;
  writer.SetStatus(kAxNoError, 0);

  non_repeaters = std::min(non_repeaters, ranges.size());
  for (std::size_t i = 0; i < non_repeaters; ++i)
    if (!AnswerNext(tree, ranges[i], writer)) return writer.Fail(kAxTooBig, 0);

  // Each repetition continues every repeating range after the object it found last. Repetitions end
  // when all ranges are past the end of their view, or at the last repetition that fits whole.
  std::vector<bool> ended(ranges.size(), false);
  for (std::size_t r = 0; r < max_repetitions && non_repeaters < ranges.size(); ++r) {
    DWORD before = writer.PayloadLength();
    bool all_ended = true;
    bool fits = true;
    for (std::size_t i = non_repeaters; i < ranges.size() && fits; ++i) {
      Range& range = ranges[i];
      if (!ended[i]) {
        const MIBOID* end = range.end.count == 0 ? nullptr : &range.end;
        DWORD flags = (r == 0 && range.include) ? 0 : MIB_WALK_EXCLUSIVE;
        MIBOID found;
        switch (WriteFirst(tree, range.start, end, flags, writer, &found)) {
          case Found::kObject:
            range.start = found;
            all_ended = false;
            continue;
          case Found::kNoRoom:
            fits = false;
            continue;
          case Found::kNone:
            ended[i] = true;
            break;
        }
      }
      fits = writer.PutException(kAxEndOfMibView, range.start);
    }
    if (!fits) {
      if (r == 0) return writer.Fail(kAxTooBig, 0);
      writer.Truncate(before);
      return;
    }
    if (all_ended) return;
  }
}
