// The bridge service's two AgentX requesters: a scalar Get and a table walk by GetNext, each request
// a PDU of session 51 with one SearchRange whose names are below 1.3.6.1.4 (prefix 4) and whose end
// OID is empty. Answers are read behind the name they really carry, after the checked decoder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "agentx/varbind.h"
#include "platform/base/types.h"

// One decoded variable binding.
struct AgentxValue {
  WORD type = 0;            // the answer's type: 2, 4, 64, 65, 66, 67, 128..130, ...
  LONG integer = 0;         // a Get: INTEGER; a walk: INTEGER, Counter32, Gauge32
  std::string text;         // an OCTET STRING up to its first NUL
  std::vector<BYTE> bytes;  // the octets of an OCTET STRING or IpAddress
  std::vector<DWORD> oid;   // the answer's name below 1.3.6.1.4 (walks only)
};
using AgentxWalkList = std::vector<AgentxValue>;

// True for the types whose value a walk reads into `integer` (a Get reads INTEGER only).
inline bool IsAgentxIntegerType(WORD type) {
  return type == kAxInteger || type == kAxCounter32 || type == kAxGauge32;
}

// The bridge: sends a request PDU of ours (kAxPduBufferSize bytes; ids set by the transport) and
// gives the Response PDU back. 0, or the transport's status (257 not connected, 5 refused or
// broken, or a channel error).
class AgentxRequester {
 public:
  virtual ~AgentxRequester() = default;
  virtual DWORD Request(BYTE* pdu, BYTE* reply) = 0;
};

constexpr DWORD kAgentxSession = 51;
constexpr BYTE kAgentxRequestPrefix = 4;         // names below 1.3.6.1.4
constexpr std::size_t kGetTextLimit = 1024;      // a Get keeps text of at most this many octets
constexpr std::size_t kWalkEntryLimit = 262144;  // a walk fails beyond this many answers
// A Response that carries no binding, or none that can be read: the request counts as unanswered.
constexpr DWORD kAgentxUnanswered = 13;  // ERROR_INVALID_DATA
// A walk that went on beyond kWalkEntryLimit answers.
constexpr DWORD kAgentxWalkTooLong = 8;  // ERROR_NOT_ENOUGH_MEMORY

// True for a status by which the transport itself failed (the refresh ends then).
inline bool IsTransportFailure(DWORD status) {
  return status != 0 && status != kAgentxUnanswered && status != kAgentxWalkTooLong;
}

// Builds the Get PDU of `ids`.0 (count sub-identifiers below 1.3.6.1.4); returns its length.
std::size_t BuildAgentxGet(const DWORD* ids, std::size_t count, BYTE* pdu);
// Builds the GetNext PDU from `ids` (not included); returns its length.
std::size_t BuildAgentxGetNext(const DWORD* ids, std::size_t count, BYTE* pdu);

// Decodes the first binding of the Response `reply` (as the transport returned it) into `value`
// (reset first except for `type` when there is no binding). `get_rules`: the text only up to
// kGetTextLimit octets. False when the Response does not decode or holds no binding.
bool DecodeAgentxAnswer(const BYTE* reply, std::size_t reply_size, bool get_rules, AgentxValue& value);

// Gets `ids`.0. 0 when it was answered (whatever the type), else the failure.
DWORD AgentxGetScalar(AgentxRequester& requester, const DWORD* ids, std::size_t count, AgentxValue& value);

// Walks the table whose entry OID is `ids` into `list` (emptied first): one value per answer inside
// the table, then the first answer beyond it. The walk ends at an answer outside the entry, at an
// exception (noSuchObject, noSuchInstance, endOfMibView: not kept) or at a name not above the last
// one (not kept). 0 when it ended so; otherwise the failure (the answers so far stay in the list).
DWORD AgentxWalkTable(AgentxRequester& requester, const DWORD* ids, std::size_t count, AgentxWalkList& list,
                      std::size_t index_length);
