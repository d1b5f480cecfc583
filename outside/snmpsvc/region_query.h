// How the service asks an extension agent about the varbinds of one request that fall in one of the
// agent's regions, and what it makes of the agent's answer.
//
// GET and GETNEXT: all varbinds go to the agent in one call. When the agent reports an error at index
// k, the varbinds before k keep their answers, varbind k gets its exception (GET: noSuchObject;
// GETNEXT: the region ends there) and the varbinds after k are asked again in a new call. A GETNEXT
// whose name sorts before the region asks for the region's name instead. A GETNEXT answer ends the
// region for its varbind when its name lies outside the region or is not after the name asked, or
// when its value is NULL (or can't be sent).
//
// SET: one call per request and region. The agent's error k is the error of varbind k: 2 (noSuchName)
// and 4 (readOnly) become notWritable, 3 (badValue) wrongValue, anything else genErr.
#pragma once

#include <functional>
#include <vector>

#include "outside/snmpsvc/subagent.h"
#include "outside/snmpsvc/varbind.h"

namespace snmpsvc {

// The agent's answer to one call: its error status and 1-based error index.
struct AgentAnswer {
  int error_status = 0;
  int error_index = 0;
};

// Calls the agent's query entry with the request type and `list`, which it answers in place.
using AgentQuery = std::function<AgentAnswer(RequestKind kind, std::vector<VarBind>& list)>;

// SNMP error statuses used here.
constexpr int kNoError = 0;
constexpr int kNoSuchName = 2;
constexpr int kBadValue = 3;
constexpr int kReadOnly = 4;
constexpr int kGenErr = 5;
constexpr int kWrongValue = 10;
constexpr int kNotWritable = 17;

// The SNMPv2 error of a SET that the agent refused with `agent_status`.
int SetError(int agent_status);

void QueryRegion(const Oid& region, RequestKind kind, const AgentQuery& query,
                 std::vector<RegionRequest>& requests);

}  // namespace snmpsvc
