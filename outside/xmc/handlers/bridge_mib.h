// The objects the simulated processor serves to bridge requests: a MIB file as `snmpwalk -On` prints
// it, one object a line, `.OID = TYPE: value`, that a person can edit.
//
// Types: INTEGER (also `name(N)`), STRING (quoted, with \" and \\ escapes and lines continued until
// the closing quote, or bare to the end of the line), Hex-STRING and OPAQUE (hex bytes, continued on
// the following lines), OID, IpAddress, Counter32, Gauge32, Timeticks (`(N) ...`), Counter64, and a
// bare `""` (an empty string). Blank lines and `#` comments are skipped, and so are the lines a walk
// prints for absent objects ("No Such ...", "No more variables ..."). Names and OID values under
// .1.3.6.1.4.1.32473 are moved under the build's enterprise number.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/handlers/agentx_wire.h"

namespace xmcsim {

// One object's value in the AgentX encoding (little-endian): its binding type and the value's bytes
// as they follow the name (an OID value in full form).
struct MibValue {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> data;
};

using MibObjects = std::map<Oid, MibValue>;

// The enterprise number the sample files are written with.
constexpr std::uint32_t kMibFileEnterprise = 32473;

// Reads a MIB text; `source` names it in errors ("FILE:LINE: what"). Nothing, with the error, when a
// line can't be read or names an object twice.
std::optional<MibObjects> ParseMibText(const std::string& text, const std::string& source,
                                       std::string* error);
std::optional<MibObjects> ReadMibFile(const std::string& path, std::string* error);

// One object as a walk prints it: `.OID = TYPE: value` (Hex-STRING and OPAQUE over several lines).
std::string MibLine(const Oid& name, const MibValue& value);

// The served MIB, shared by the request handler and the control commands.
class BridgeMib {
 public:
  void Replace(MibObjects objects);
  // The object named `oid`.
  std::optional<MibValue> Get(const Oid& oid) const;
  // The first object after `start` (or at it, with `include`) and before `end` (when not empty).
  std::optional<std::pair<Oid, MibValue>> Next(const Oid& start, bool include, const Oid& end) const;
  // The objects under `root` (every object for an empty root), one MibLine each.
  std::string Lines(const Oid& root) const;
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const MibObjects> objects_ = std::make_shared<const MibObjects>();
};

BridgeMib& ServedMib();

// The MIB file named by the machine description's `xmc` section (`mib`), or empty.
std::string DescriptionMibFile();

// `mib-load FILE` and `mib [OID]`; nothing for other commands.
std::optional<std::string> ExecuteMibCommand(const std::vector<std::string>& words);

}  // namespace xmcsim
