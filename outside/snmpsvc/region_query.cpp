/*
 * Puts one request's varbinds for a region to an agent and turns its reply into an outcome per
 * varbind. QueryRegion sends a SET to QuerySet, which makes one call, and reads to QueryReads,
 * which may call again for the varbinds behind a failed one. Results are written into the caller's
 * request list, whose order and length stay the same. The agent works on a copy of the list, so
 * its changes reach the requests only after the checks here.
 */
#include "outside/snmpsvc/region_query.h"

#include <algorithm>

namespace snmpsvc {

namespace {

bool Sendable(const Value& value) {
  switch (value.type) {
    case tag::kInteger:
    case tag::kBits:
    case tag::kOctetString:
    case tag::kObjectIdentifier:
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks:
    case tag::kOpaque:
    case tag::kCounter64:
    case tag::kUnsigned32:
      return true;
    case tag::kIpAddress:
      // An IPv4 address is exactly four bytes; another length counts as no value.
      return value.bytes.size() == 4;
    default:  // NULL, the exceptions, anything unknown
      return false;
  }
}

// Takes the agent's answer to a GET or GETNEXT of one varbind.
void TakeAnswer(const Oid& region, RequestKind kind, const Oid& asked, VarBind& answer,
                RegionRequest& request) {
  // For a GET only the value is taken, so the varbind keeps the name that was asked, whatever name
  // the agent left.
  if (kind == RequestKind::kGet) {
    if (Sendable(answer.value)) {
      request.varbind.value = std::move(answer.value);
      request.outcome = Outcome::kValue;
    } else {
      request.outcome = Outcome::kNoSuchObject;
    }
    return;
  }
  const bool in_region = OidStartsWith(answer.name, region) && answer.name.size() > region.size();
  // An answer that does not move past the asked name could keep a walking manager in a loop.
  const bool after =
      std::lexicographical_compare(asked.begin(), asked.end(), answer.name.begin(), answer.name.end());
  if (in_region && after && Sendable(answer.value)) {
    request.varbind = std::move(answer);
    request.outcome = Outcome::kValue;
  } else {
    request.outcome = Outcome::kEndOfRegion;
  }
}

void Refuse(RequestKind kind, RegionRequest& request) {
  request.outcome = kind == RequestKind::kGet ? Outcome::kNoSuchObject : Outcome::kEndOfRegion;
}

// Each round asks from first to the end. With three varbinds and an error at index 2, answered is
// 1: the first is taken, the second refused, first becomes 2 and the next call holds the third
// alone.
void QueryReads(const Oid& region, RequestKind kind, const AgentQuery& query,
                std::vector<RegionRequest>& requests) {
  std::size_t first = 0;  // the varbinds from here on are still to ask
  while (first < requests.size()) {
    std::vector<Oid> asked;
    std::vector<VarBind> list;
    for (std::size_t i = first; i < requests.size(); ++i) {
      Oid name = requests[i].varbind.name;
      if (kind == RequestKind::kGetNext &&
          std::lexicographical_compare(name.begin(), name.end(), region.begin(), region.end()))
        name = region;
      asked.push_back(name);
      list.push_back(VarBind{std::move(name), Value{}});
    }
    const std::size_t count = list.size();
    const AgentAnswer answer = query(kind, list);
    // An agent that changed the list's length is not trusted with any of it.
    if (list.size() != count) list.clear();
    std::size_t answered = count;  // varbinds with an answer of the agent
    if (answer.error_status != kNoError || list.empty()) {
      // The index is checked against the count that was sent, since the list may have been cleared
      // just above.
      const bool index_valid =
          answer.error_index >= 1 && static_cast<std::size_t>(answer.error_index) <= count;
      if (!index_valid || list.empty()) {
        // No varbind to blame: none of the call's answers is taken.
        for (std::size_t i = first; i < requests.size(); ++i)
          Refuse(kind, requests[i]);
        return;
      }
      answered = static_cast<std::size_t>(answer.error_index) - 1;
    }
    for (std::size_t j = 0; j < answered; ++j)
      TakeAnswer(region, kind, asked[j], list[j], requests[first + j]);
    if (answered == count) return;
    Refuse(kind, requests[first + answered]);
    // At least one varbind is settled per round, so the loop ends after at most as many calls as
    // there are requests.
    first += answered + 1;
  }
}

// The agent's edits to the list are dropped: a SET reports outcomes, not values.
void QuerySet(RequestKind kind, const AgentQuery& query, std::vector<RegionRequest>& requests) {
  std::vector<VarBind> list;
  for (const RegionRequest& request : requests)
    list.push_back(request.varbind);
  const std::size_t count = list.size();
  const AgentAnswer answer = query(kind, list);
  // Only the varbind that the agent blames carries the request's error.
  for (RegionRequest& request : requests)
    request.outcome = Outcome::kValue;
  if (answer.error_status == kNoError) return;
  std::size_t failed = 0;  // an index that names no varbind blames the first
  if (answer.error_index >= 1 && static_cast<std::size_t>(answer.error_index) <= count)
    failed = static_cast<std::size_t>(answer.error_index) - 1;
  requests[failed].outcome = Outcome::kError;
  requests[failed].error = SetError(answer.error_status);
}

}  // namespace

int SetError(int agent_status) {
  switch (agent_status) {
    case kNoSuchName:
    case kReadOnly:
      return kNotWritable;
    case kBadValue:
      return kWrongValue;
    default:
      return kGenErr;
  }
}

void QueryRegion(const Oid& region, RequestKind kind, const AgentQuery& query,
                 std::vector<RegionRequest>& requests) {
  // QuerySet relies on this check, because it blames requests[0] when the agent gives no usable
  // index.
  if (requests.empty()) return;
  if (kind == RequestKind::kSet) {
    QuerySet(kind, query, requests);
  } else {
    QueryReads(region, kind, query, requests);
  }
}

}  // namespace snmpsvc
