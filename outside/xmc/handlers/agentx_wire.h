// AgentX PDUs as the simulated master reads and writes them: the PDU types it uses, object
// identifiers, and one binding in net-snmp's numeric output style (-On).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/packet.h"

namespace xmcsim {

constexpr std::size_t kAxHeaderSize = 20;
constexpr std::uint8_t kAxOpen = 1;
constexpr std::uint8_t kAxClose = 2;
constexpr std::uint8_t kAxRegister = 3;
constexpr std::uint8_t kAxGet = 5;
constexpr std::uint8_t kAxGetNext = 6;
constexpr std::uint8_t kAxGetBulk = 7;
constexpr std::uint8_t kAxNotify = 12;
constexpr std::uint8_t kAxPing = 13;
constexpr std::uint8_t kAxResponse = 18;
constexpr std::uint8_t kAxNetworkByteOrder = 0x10;
constexpr std::size_t kMaxSubIds = 128;

using Oid = std::vector<std::uint32_t>;

// A u32 of the PDU in the byte order its header flags give.
std::uint32_t LoadU32Order(const std::uint8_t* p, bool network_order);

// Reads an AgentX OID in [p, end) (the prefix form expanded); false when it runs past `end` or is
// too long. `used` receives its size in bytes.
bool ReadOid(const std::uint8_t* p, const std::uint8_t* end, bool network_order, Oid* oid, std::size_t* used);

// Appends `oid` in the full form (no prefix, include 0), little-endian.
void PutOid(std::vector<std::uint8_t>& pdu, const Oid& oid);

// ".1.3.6..." as net-snmp prints numeric OIDs.
std::string OidText(const Oid& oid);

// A numeric OID with or without its leading dot; nothing when malformed or longer than kMaxSubIds.
std::optional<Oid> ParseOid(const std::string& text);

// A u16 of the PDU in the byte order its header flags give.
std::uint16_t LoadU16Order(const std::uint8_t* p, bool network_order);

// One binding at `p` (little-endian unless `network_order`) as "OID = TYPE: value"; advances `p` past
// it. False when it runs past `end` or its type is unknown. Like net-snmp, a Hex-STRING or OPAQUE
// value longer than 16 bytes continues on further lines, 16 bytes each.
bool FormatBinding(const std::uint8_t*& p, const std::uint8_t* end, std::string* line,
                   bool network_order = false);

}  // namespace xmcsim
