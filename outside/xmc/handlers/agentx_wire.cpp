/*
 * Decodes and encodes the pieces of AgentX PDUs and renders them as text. FormatBinding is the
 * main path: it reads a type, takes the name through ReadOid, decodes the value by type and joins
 * both with OidText. The readers work on a [p, end) range and check the remaining bytes before
 * each load, since the Load functions do no checking of their own. PutOid and ParseOid go the
 * other way, from arcs to bytes and from text to arcs. Nothing here keeps state between calls.
 */
#include "outside/xmc/handlers/agentx_wire.h"

#include <algorithm>
#include <cstdio>

namespace xmcsim {

std::uint32_t LoadU32Order(const std::uint8_t* p, bool network_order) {
  if (!network_order) return LoadU32(p);
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint16_t LoadU16Order(const std::uint8_t* p, bool network_order) {
  return network_order ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : LoadU16(p);
}

bool ReadOid(const std::uint8_t* p, const std::uint8_t* end, bool network_order, Oid* oid,
             std::size_t* used) {
  if (end - p < 4) return false;
  const std::size_t count = p[0];
  const std::uint8_t prefix = p[1];
  // The count limit applies to the arcs on the wire, so a prefixed OID can expand to 133 arcs.
  // Three arcs need 4 + 12 = 16 bytes.
  if (count > kMaxSubIds || static_cast<std::size_t>(end - p) < 4 + 4 * count) return false;
  oid->clear();
  // A prefix of 4 with the single arc 1 becomes 1.3.6.1.4.1. A prefix of 0 means that the arcs
  // stand as they are.
  if (prefix != 0) *oid = {1, 3, 6, 1, prefix};
  for (std::size_t i = 0; i < count; ++i)
    oid->push_back(LoadU32Order(p + 4 + 4 * i, network_order));
  *used = 4 + 4 * count;
  return true;
}

void PutOid(std::vector<std::uint8_t>& pdu, const Oid& oid) {
  const std::size_t at = pdu.size();
  // The zero fill supplies the three header bytes after the count, so only the count and the arcs
  // are written below. The count takes one byte, so an OID passed in must not exceed 255 arcs.
  pdu.resize(at + 4 + 4 * oid.size(), 0);
  pdu[at] = static_cast<std::uint8_t>(oid.size());
  for (std::size_t i = 0; i < oid.size(); ++i)
    StoreU32(pdu.data() + at + 4 + 4 * i, oid[i]);
}

std::string OidText(const Oid& oid) {
  std::string text;
  for (std::uint32_t arc : oid) {
    text += '.';
    text += std::to_string(arc);
  }
  return text;
}

std::optional<Oid> ParseOid(const std::string& text) {
  Oid oid;
  std::size_t at = text.rfind('.', 0) == 0 ? 1 : 0;
  while (at < text.size()) {
    std::size_t dot = text.find('.', at);
    if (dot == std::string::npos) dot = text.size();
    const std::string arc = text.substr(at, dot - at);
    // Ten digits are enough for 4294967295, and the limit also keeps stoull from throwing on a
    // huge number. The digit test rejects signs and spaces, which stoull would accept.
    if (arc.empty() || arc.size() > 10 ||
        !std::all_of(arc.begin(), arc.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const unsigned long long value = std::stoull(arc);
    if (value > 0xFFFFFFFFull || oid.size() >= kMaxSubIds) return std::nullopt;
    oid.push_back(static_cast<std::uint32_t>(value));
    at = dot + 1;
  }
  // A trailing dot ends the loop before an empty arc is seen, so "1.3." has to be caught here.
  // Testing oid first also keeps back() away from an empty string.
  if (oid.empty() || text.back() == '.') return std::nullopt;
  return oid;
}

bool FormatBinding(const std::uint8_t*& p, const std::uint8_t* end, std::string* line, bool network_order) {
  if (end - p < 4) return false;
  const std::uint16_t type = LoadU16Order(p, network_order);
  Oid name;
  std::size_t used = 0;
  if (!ReadOid(p + 4, end, network_order, &name, &used)) return false;
  auto u32 = [&](const std::uint8_t* at) { return LoadU32Order(at, network_order); };
  // Decoding advances this local cursor; the caller's p and line change only once the whole
  // binding has been decoded.
  const std::uint8_t* data = p + 4 + used;
  auto need = [&](std::size_t n) { return static_cast<std::size_t>(end - data) >= n; };
  auto octets = [&](std::string* bytes) {
    if (!need(4)) return false;
    const std::size_t n = u32(data);
    // The bytes and their padding to a multiple of 4 must all be there.
    if ((n + 3) / 4 * 4 > static_cast<std::size_t>(end - data) - 4) return false;
    bytes->assign(reinterpret_cast<const char*>(data) + 4, n);
    data += 4 + (n + 3) / 4 * 4;
    return true;
  };
  std::string value;
  switch (type) {
    case 2:
      if (!need(4)) return false;
      // The signed cast makes 0xFFFFFFFF print as -1.
      value = "INTEGER: " + std::to_string(static_cast<std::int32_t>(u32(data)));
      data += 4;
      break;
    case 65:
    case 66:
      if (!need(4)) return false;
      value = (type == 65 ? "Counter32: " : "Gauge32: ") + std::to_string(u32(data));
      data += 4;
      break;
    case 67: {
      if (!need(4)) return false;
      const std::uint32_t ticks = u32(data);
      data += 4;
      // Ticks are hundredths of a second. 9006150 gives 1 day, 1 hour, 1 minute, 1 second and 50
      // hundredths, printed as "(9006150) 1 day, 1:01:01.50".
      const std::uint32_t days = ticks / 8640000, hours = ticks / 360000 % 24, minutes = ticks / 6000 % 60,
                          seconds = ticks / 100 % 60, hundredths = ticks % 100;
      char clock[64];
      std::snprintf(clock, sizeof clock, "%u:%02u:%02u.%02u", hours, minutes, seconds, hundredths);
      value = "Timeticks: (" + std::to_string(ticks) + ") " +
              (days > 0 ? std::to_string(days) + (days == 1 ? " day, " : " days, ") : std::string()) + clock;
      break;
    }
    case 70:
      if (!need(8)) return false;
      // The high word comes first in network byte order, second in little-endian.
      value = "Counter64: " +
              std::to_string(static_cast<std::uint64_t>(u32(data + (network_order ? 0 : 4))) << 32 |
                             u32(data + (network_order ? 4 : 0)));
      data += 8;
      break;
    case 4:
    case 64:
    case 68: {
      std::string bytes;
      if (!octets(&bytes)) return false;
      // An address that is not 4 bytes long falls through to the hex form, as does a type 4 string
      // with other than printable or line-layout characters. Type 68 is shown in hex whatever it
      // contains.
      if (type == 64 && bytes.size() == 4) {
        value = "IpAddress: " + std::to_string(static_cast<std::uint8_t>(bytes[0])) + "." +
                std::to_string(static_cast<std::uint8_t>(bytes[1])) + "." +
                std::to_string(static_cast<std::uint8_t>(bytes[2])) + "." +
                std::to_string(static_cast<std::uint8_t>(bytes[3]));
      } else if (type == 4 && bytes.empty()) {
        value = "\"\"";  // as net-snmp prints an empty string: no type
      } else if (type == 4 && std::all_of(bytes.begin(), bytes.end(), [](char c) {
                   return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
                 })) {
        // Quotes and backslashes escaped, as net-snmp prints them.
        value = "STRING: \"";
        for (char c : bytes) {
          if (c == '"' || c == '\\') value += '\\';
          value += c;
        }
        value += '"';
      } else {
        value = type == 68 ? "OPAQUE: " : "Hex-STRING: ";
        static const char kDigits[] = "0123456789ABCDEF";
        // As net-snmp prints them: 16 bytes a line.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          const auto c = static_cast<unsigned char>(bytes[i]);
          value += kDigits[c >> 4];
          value += kDigits[c & 15];
          value += ' ';
          // The break goes between rows only: 16 bytes stay on one line, and a 17th starts the
          // second.
          if (i % 16 == 15 && i + 1 < bytes.size()) value += '\n';
        }
      }
      break;
    }
    case 6: {
      Oid target;
      std::size_t target_size = 0;
      if (!ReadOid(data, end, network_order, &target, &target_size)) return false;
      value = "OID: " + OidText(target);
      data += target_size;
      break;
    }
    // This type and the three after it carry no value bytes, so data stays just past the name.
    case 5:
      value = "NULL";
      break;
    case 128:
      value = "No Such Object available on this agent at this OID";
      break;
    case 129:
      value = "No Such Instance currently exists at this OID";
      break;
    case 130:
      value = "No more variables left in this MIB View (It is past the end of the MIB tree)";
      break;
    default:
      // The size of an unknown type's value cannot be told, so the next binding could not be found
      // either.
      return false;
  }
  *line = OidText(name) + " = " + value;
  p = data;
  return true;
}

}  // namespace xmcsim
