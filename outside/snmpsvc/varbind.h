// Variable bindings as the serving loop hands them between the AgentX side and the agents' side,
// in types of neither library: names as arcs, values by their ASN.1 tag.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace snmpsvc {

using Oid = std::vector<std::uint32_t>;

// ASN.1 tags of the values (the same numbers on the wire and in the agents' records).
namespace tag {
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBits = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kObjectIdentifier = 0x06;
constexpr std::uint8_t kIpAddress = 0x40;
constexpr std::uint8_t kCounter32 = 0x41;
constexpr std::uint8_t kGauge32 = 0x42;
constexpr std::uint8_t kTimeTicks = 0x43;
constexpr std::uint8_t kOpaque = 0x44;
constexpr std::uint8_t kCounter64 = 0x46;
constexpr std::uint8_t kUnsigned32 = 0x47;
constexpr std::uint8_t kNoSuchObject = 0x80;
constexpr std::uint8_t kNoSuchInstance = 0x81;
constexpr std::uint8_t kEndOfMibView = 0x82;
}  // namespace tag

struct Value {
  std::uint8_t type = tag::kNull;
  std::uint64_t number = 0;  // INTEGER (two's complement of the 32-bit value), the unsigned types, Counter64
  std::string bytes;         // OCTET STRING, BITS, IpAddress, Opaque
  Oid oid;                   // OBJECT IDENTIFIER

  bool operator==(const Value&) const = default;
};

struct VarBind {
  Oid name;
  Value value;

  bool operator==(const VarBind&) const = default;
};

// Whether `prefix` is a prefix of `name` (or equal to it).
inline bool OidStartsWith(const Oid& name, const Oid& prefix) {
  return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

// Dotted form, ".1.3.6.1".
std::string OidText(const Oid& oid);

// Parses "1.3.6.1" or ".1.3.6.1"; false for anything else (empty arcs, letters, arcs over 32 bits).
bool ParseOid(const std::string& text, Oid* oid);

}  // namespace snmpsvc
