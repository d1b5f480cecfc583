// The server agent's traps: its known-trap table (141 numbers), the record layouts of the 64 numbers it
// decodes, and the decoder that turns a trap-store record into one queued trap.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

#include "agents/framework/trap_pipeline.h"
#include "platform/base/types.h"
#include "tornel_config.h"

// What one record varbind must match: its type, the prefix of its name, the leading sub-identifiers
// after the prefix that are compared, and the number of sub-identifiers after them that are skipped
// unexamined (the instance). n_subid is compared + skipped; the compared head is 8 + 4 x compared bytes.
struct ServerVarBindPattern {
  static constexpr std::size_t kMaxCompared = 9;
  BYTE type = 0;    // 2 Integer (a 32-bit value), 4 OctetString (length, bytes, padding)
  BYTE prefix = 0;  // 4: 1.3.6.1.4 (names below tornel), 2: 1.3.6.1.2 (sysName)
  BYTE compared_count = 0;
  BYTE skipped = 0;
  std::array<UINT, kMaxCompared> compared{};

  constexpr BYTE NSubId() const { return static_cast<BYTE>(compared_count + skipped); }
};

// A pattern below tornel: 1, N and `arcs` compared, `skipped` more sub-identifiers skipped.
constexpr ServerVarBindPattern TornelPattern(BYTE type, std::initializer_list<UINT> arcs, BYTE skipped) {
  ServerVarBindPattern pattern;
  pattern.type = type;
  pattern.prefix = 4;
  pattern.skipped = skipped;
  pattern.compared[pattern.compared_count++] = 1;
  pattern.compared[pattern.compared_count++] = TORNEL_ENTERPRISE;
  for (UINT arc : arcs)
    pattern.compared[pattern.compared_count++] = arc;
  return pattern;
}

// The two varbinds every record starts with: sysName (1.3.6.1.2.1.1.5 +1, the host name, taken as
// text) and tornel.11.2.11.1 +1.
inline constexpr ServerVarBindPattern kSysNamePattern = {4, 2, 3, 1, {1, 1, 5}};
inline constexpr ServerVarBindPattern kTrapHostPattern = TornelPattern(2, {11, 2, 11, 1}, 1);

// One record layout, shared by the numbers it lists: the varbinds after the two common ones, in
// record order.
struct ServerTrapLayout {
  static constexpr std::size_t kMaxNumbers = 13;
  static constexpr std::size_t kMaxVarBinds = 9;
  std::array<DWORD, kMaxNumbers> numbers{};
  BYTE number_count = 0;
  std::array<ServerVarBindPattern, kMaxVarBinds> varbinds{};
  BYTE varbind_count = 0;
  // A second layout of its numbers: the form the collection service writes these traps in.
  bool writer_form = false;

  // The varbind count of a record of this layout, the two common ones included.
  constexpr UINT ValueCount() const { return 2u + varbind_count; }
  constexpr bool Has(DWORD trap_number) const {
    for (BYTE i = 0; i < number_count; ++i)
      if (numbers[i] == trap_number) return true;
    return false;
  }
};

// Every layout, the 64 decoded numbers' first, then the writer's forms.
std::span<const ServerTrapLayout> ServerTrapLayouts();
// The layouts of `trap_number`, in the order they are tried (none: the number is not decoded).
struct ServerTrapLayoutChoice {
  std::array<const ServerTrapLayout*, 2> layouts{};
  std::size_t count = 0;
};
ServerTrapLayoutChoice ServerTrapLayoutsOf(DWORD trap_number);

// The 141 known traps in table order.
std::span<const KnownTrapTable> BexleyKnownTraps();

// Why a record was refused.
enum class ServerTrapRefusal {
  kNone,         // accepted
  kHeader,       // the head differs from the one every record carries
  kNoLayout,     // a known number the agent does not decode
  kPattern,      // a varbind differs from its pattern
  kBounds,       // a read or an advance would pass the record's length
  kNameTooLong,  // a host name of 1024 bytes or more
};

// The values of one record walked against one layout, or why it was refused. values[0] (the host
// name) points into `host_name`; the OctetString values after it point into the record, which must
// outlive them. Movable (the host name's storage moves with it), not copyable.
struct ServerTrapValues {
  ServerTrapRefusal refusal = ServerTrapRefusal::kNone;
  UINT matched = 0;  // varbinds accepted before a refusal
  std::vector<BYTE> host_name;
  std::vector<AsnAny> values;

  ServerTrapValues() = default;
  ServerTrapValues(ServerTrapValues&&) = default;
  ServerTrapValues& operator=(ServerTrapValues&&) = default;
  ServerTrapValues(const ServerTrapValues&) = delete;
  ServerTrapValues& operator=(const ServerTrapValues&) = delete;
};

// Checks the record's head and walks its varbinds against `layout`; reads nothing outside `length`
// bytes (at most 4096 are taken as the record). Changes nothing.
ServerTrapValues DecodeServerTrapValues(const BYTE* record, LONG length, const ServerTrapLayout& layout);

// The pipeline's decoder: picks the record's layouts by its number and hands the values of the first
// that accepts it to BuildTrapVarBinds (event id 0, three empty index OIDs); returns its result. 1 when
// the record was refused (counted by reason) or memory ran out.
LONG DecodeServerTrap(const BYTE* record, LONG length);

// Refusals since the process started, by reason.
struct ServerTrapRefusalCounts {
  ULONG header = 0;
  ULONG no_layout = 0;
  ULONG pattern = 0;
  ULONG bounds = 0;
  ULONG name_too_long = 0;
};
ServerTrapRefusalCounts ServerTrapRefusals();
