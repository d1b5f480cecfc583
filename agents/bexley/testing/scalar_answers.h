// For tests and fuzz targets: what a scalar handler answered, taken from its value record (which it
// frees): nothing, a number, or the bytes of an OCTET STRING (or an IpAddress).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "agents/framework/mib_tables.h"

namespace scalar_testing {

using ScalarAnswer = std::optional<std::variant<LONG, std::string>>;

inline ScalarAnswer Take(MibValueRecord* record) {
  if (record == nullptr) return std::nullopt;
  ScalarAnswer answer;
  if (record->asn_type == ASN_OCTETSTRING || record->asn_type == ASN_IPADDRESS) {
    answer = std::string(reinterpret_cast<const char*>(record->value.stream), record->length);
    SnmpUtilMemFree(record->value.stream);
  } else {
    answer = record->value.number;
  }
  SnmpUtilMemFree(record);
  return answer;
}

// A GET of the item through the handler.
inline ScalarAnswer Get(MibScalarHandler handler, UINT item) {
  return Take(handler(SNMP_PDU_GET, item, nullptr));
}

inline ScalarAnswer N(LONG number) {
  return number;
}
inline ScalarAnswer S(std::string text) {
  return text;
}

}  // namespace scalar_testing
