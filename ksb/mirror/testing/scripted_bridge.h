// For tests: a scripted processor behind the bridge. It answers Get and GetNext from its MIB, which a
// test fills cell by cell or from MIB-file lines (as `snmpwalk -On` prints them, read by the
// simulator's own reader); endOfMibView names the start, as the processor does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ksb/mirror/agentx_requests.h"

namespace ksb_testing {

using Bytes = std::vector<BYTE>;
using Oid = std::vector<DWORD>;  // below 1.3.6.1.4

// One object's answer: INTEGER, Counter32, Gauge32, TimeTicks (`integer`), OCTET STRING, IpAddress
// (`octets`), or a value as it stands in the PDU (`encoded`, when set).
struct Cell {
  WORD type = 2;
  DWORD integer = 0;
  Bytes octets;
  std::optional<Bytes> encoded;
};

// A Response PDU with one binding (or none), its name in prefix form or, `full_form`, in full.
Bytes Response(const std::optional<std::pair<Oid, Cell>>& binding, bool full_form = false);
// The start OID of a request PDU, below 1.3.6.1.4.
Oid RequestStart(const BYTE* pdu);
Bytes Text(const std::string& text);

class ScriptedBridge : public AgentxRequester {
 public:
  ScriptedBridge() = default;
  // The objects of a MIB text below 1.3.6.1.4 (under the build's enterprise number); aborts the test
  // program on a text the reader refuses.
  explicit ScriptedBridge(const std::string& mib_text);

  std::map<Oid, Cell> mib;
  // From that request on, the transport fails with 5.
  std::size_t fail_at = SIZE_MAX;
  bool full_form = false;
  // An answer of the test's own for request n (none: the MIB answers).
  std::function<std::optional<Bytes>(const Oid& start, std::size_t n)> override_answer;
  std::vector<Bytes> requests;

  DWORD Request(BYTE* pdu, BYTE* reply) override;
};

// The objects of a MIB text (or file, read with the simulator's reader) below 1.3.6.1.4, or nothing
// with `error` set.
std::optional<std::map<Oid, Cell>> MibCells(const std::string& mib_text, std::string* error);
std::optional<std::map<Oid, Cell>> MibFileCells(const std::string& path, std::string* error);

}  // namespace ksb_testing
