#include "ksb/mirror/agentx_requests.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "agentx/byte_layout.h"
#include "agentx/oid.h"
#include "agentx/payloads.h"
#include "agentx/pdu.h"
#include "agentx/pdu_decoder.h"
#include "agentx/varbind.h"

namespace {

// The request frame: header of the given type, session 51, one SearchRange from `ids` (plus a
// trailing 0 when `instance`), include 0, empty end.
std::size_t BuildRequest(BYTE type, const DWORD* ids, std::size_t count, bool instance, BYTE* pdu) {
  std::memset(pdu, 0, kAxPduBufferSize);
  pdu[kAxHeaderVersion] = kAxVersion;
  pdu[kAxHeaderType] = type;
  AxPutU32(pdu + kAxHeaderSessionId, kAgentxSession);
  BYTE* at = pdu + kAxHeaderSize;
  const std::size_t sub_ids = count + (instance ? 1 : 0);
  at[kAxOidCount] = static_cast<BYTE>(sub_ids);
  at[kAxOidPrefix] = kAgentxRequestPrefix;
  for (std::size_t i = 0; i < count; ++i)
    AxPutU32(at + kAxOidSubIds + 4 * i, ids[i]);
  if (instance) AxPutU32(at + kAxOidSubIds + 4 * count, 0);
  at += kAxOidHeaderSize + 4 * sub_ids;
  at += kAxOidHeaderSize;  // the empty end OID
  const std::size_t payload = static_cast<std::size_t>(at - pdu) - kAxHeaderSize;
  AxPutU32(pdu + kAxHeaderPayloadLength, static_cast<DWORD>(payload));
  return kAxHeaderSize + payload;
}

void Reset(AgentxValue& value) {
  value.integer = 0;
  value.text.clear();
  value.bytes.clear();
  value.oid.clear();
}

bool IsException(WORD type) {
  return type == kAxNoSuchObject || type == kAxNoSuchInstance || type == kAxEndOfMibView;
}

}  // namespace

std::size_t BuildAgentxGet(const DWORD* ids, std::size_t count, BYTE* pdu) {
  return BuildRequest(kAxPduGet, ids, count, true, pdu);
}

std::size_t BuildAgentxGetNext(const DWORD* ids, std::size_t count, BYTE* pdu) {
  return BuildRequest(kAxPduGetNext, ids, count, false, pdu);
}

bool DecodeAgentxAnswer(const BYTE* reply, std::size_t reply_size, bool get_rules, AgentxValue& value) {
  Reset(value);
  std::array<BYTE, kAxPduBufferSize> pdu{};
  const AxDecodeResult decoded =
      AxDecodePdu(std::span<const BYTE>(reply, std::min(reply_size, kAxPduBufferSize)), pdu);
  if (!decoded.ok() || decoded.type != kAxPduResponse) return false;
  if (AxPduPayloadSize(pdu.data()) <= kAxResponseHeaderSize) return false;  // no binding
  const BYTE* binding = AxPduPayload(pdu.data()) + kAxResponseVarBinds;
  value.type = AxVarBindType(binding);

  // The name below 1.3.6.1.4, from its full form, so prefix-form and full-form names read alike (a
  // name elsewhere leaves `oid` empty).
  const BYTE* name = AxVarBindName(binding);
  std::array<DWORD, kAxOidMaxSubIds + kAxOidPrefixLength> full{};
  const std::size_t full_count = AxOidFullCount(name);
  if (full_count <= full.size() && AxOidExpand(name, std::span<DWORD>(full.data(), full_count))) {
    static constexpr DWORD kBase[] = {1, 3, 6, 1, 4};
    if (full_count > std::size(kBase) && std::equal(std::begin(kBase), std::end(kBase), full.begin())) {
      value.oid.assign(full.begin() + std::size(kBase),
                       full.begin() + static_cast<std::ptrdiff_t>(full_count));
    }
  }

  const BYTE* data = AxVarBindValue(binding);
  // The records' integer fields hold what the processor answers as INTEGER; a walk also takes its
  // Counter32 and Gauge32 columns. Any other type leaves `integer` 0, as noSuchObject does.
  if (get_rules ? value.type == kAxInteger : IsAgentxIntegerType(value.type)) {
    value.integer = static_cast<LONG>(AxGetU32(data));
  } else if (value.type == kAxOctetString || value.type == kAxIpAddress) {
    const DWORD length = AxGetU32(data);
    const BYTE* octets = data + 4;
    value.bytes.assign(octets, octets + length);
    if (value.type == kAxOctetString && (!get_rules || length <= kGetTextLimit)) {
      const BYTE* end = std::find(octets, octets + length, BYTE{0});
      value.text.assign(reinterpret_cast<const char*>(octets), static_cast<std::size_t>(end - octets));
    }
  }
  return true;
}

DWORD AgentxGetScalar(AgentxRequester& requester, const DWORD* ids, std::size_t count, AgentxValue& value) {
  value.integer = 0;
  value.text.clear();
  value.bytes.clear();
  std::array<BYTE, kAxPduBufferSize> pdu{};
  std::array<BYTE, kAxPduBufferSize> reply{};
  BuildAgentxGet(ids, count, pdu.data());
  const DWORD status = requester.Request(pdu.data(), reply.data());
  if (status != 0) return status;
  std::vector<DWORD> kept_oid = std::move(value.oid);
  const bool answered = DecodeAgentxAnswer(reply.data(), reply.size(), true, value);
  if (!answered) Reset(value);
  value.oid = std::move(kept_oid);  // a Get leaves the name as it was
  return answered ? 0 : kAgentxUnanswered;
}

DWORD AgentxWalkTable(AgentxRequester& requester, const DWORD* ids, std::size_t count, AgentxWalkList& list,
                      std::size_t /*index_length*/) {
  list.clear();
  std::vector<DWORD> start(ids, ids + count);
  const std::vector<DWORD> entry(ids, ids + count);
  std::array<BYTE, kAxPduBufferSize> pdu{};
  std::array<BYTE, kAxPduBufferSize> reply{};
  AgentxValue value;
  while (true) {
    BuildAgentxGetNext(start.data(), start.size(), pdu.data());
    const DWORD status = requester.Request(pdu.data(), reply.data());
    if (status != 0) return status;
    if (!DecodeAgentxAnswer(reply.data(), reply.size(), false, value)) return kAgentxUnanswered;
    // An exception, or a name that does not advance, ends the walk: the table has no more.
    if (IsException(value.type)) return 0;
    if (value.oid.empty() ||
        !std::lexicographical_compare(start.begin(), start.end(), value.oid.begin(), value.oid.end())) {
      return 0;
    }
    // Inside the table while the name begins with the entry; its length is not looked at.
    const bool inside =
        value.oid.size() >= count && std::equal(entry.begin(), entry.end(), value.oid.begin());
    if (list.size() >= kWalkEntryLimit) return kAgentxWalkTooLong;
    list.push_back(value);
    if (!inside) return 0;
    start = value.oid;
  }
}
