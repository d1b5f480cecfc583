// Team classification: what kind of team a team interface is and how it is doing, from the maker's
// teaming driver (vendor OIDs on the team miniport) or, for a native team, from WMI. The pure part
// (the tables from answers to codes and texts) is here so it can be checked on its own; the queries
// and the writing into the adapter's records are CLogicalAdapter::ClassifyTeam (team.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/types.h"

// The teaming driver's OIDs.
inline constexpr DWORD kOidTeamModeValue = 0xFF023321;  // 16 bytes, the first u32 is the mode value
inline constexpr DWORD kOidTeamRecord = 0xFF023323;     // 2264 bytes
inline constexpr DWORD kOidTeamFlag1 = 0xFF010290;      // 48 bytes
inline constexpr DWORD kOidTeamFlag2 = 0xFF010285;      // 16 bytes
inline constexpr DWORD kOidTeamFlag10 = 0xFF0102E3;     // 20 bytes
inline constexpr DWORD kOidTeamTypeIndex = 0xFF0102B2;  // 4 bytes
inline constexpr DWORD kOidTeamVariant = 0xFF0102B0;    // 8 bytes
inline constexpr DWORD kOidTeamLacp = 0xFF01021D;       // 8 bytes

// The team record's fields the classification uses (the teaming driver's 2264-byte answer).
namespace team_record {
inline constexpr std::size_t kSize = 2264;
inline constexpr std::size_t kVlanMarker = 32;     // u32: 1 makes the team text the VLAN text
inline constexpr std::size_t kActiveMembers = 36;  // u32, low byte used
inline constexpr std::size_t kStatus = 40;         // u8
inline constexpr std::size_t kTeamValue = 44;      // u32
inline constexpr std::size_t kMacAddress = 48;     // 6 bytes
}  // namespace team_record

// The team type texts by team type index.
inline constexpr std::size_t kTeamTypeCount = 20;
extern const std::array<const char*, kTeamTypeCount> kTeamTypeTexts;

// What the team queries answered.
struct TeamAnswers {
  bool type_index_valid = false;  // the index query succeeded with 0 to 19
  std::uint32_t type_index = 0;
  bool load_balancing_known = false;  // native teams: the load-balancing code
  std::uint32_t load_balancing = 0;
  std::uint32_t mode_value = 0;  // the driver's mode value m
  bool variant_read = false;     // v
  std::uint64_t variant = 0;
  bool lacp_read = false;
  std::uint64_t lacp = 0;
  std::uint32_t member_count = 0;
};

// Team type and mode, flags and the team text.
struct TeamClass {
  std::uint8_t type = 0;
  std::uint8_t mode = 0;
  std::uint32_t flags = 0;
  std::string text;
};

// Classifies a team from its answers; `type`, `mode` and `flags` are the values before (kept where the
// answers leave them).
TeamClass ClassifyTeamAnswers(const TeamAnswers& answers, std::uint8_t type, std::uint8_t mode,
                              std::uint32_t flags);

// Condition from a team status: 2 ok, 5 failed, 3/4/6/7 degraded, anything else 1.
std::uint8_t TeamConditionFromStatus(std::uint8_t status);

// The team-record fields of a 2264-byte record.
struct TeamRecordFields {
  std::uint32_t vlan_marker = 0;
  std::uint8_t active_members = 0;
  std::uint8_t status = 0;
  std::uint32_t team_value = 0;
  std::array<BYTE, 6> mac{};
};
TeamRecordFields ReadTeamRecord(const BYTE* record);
// The active member count to show: the record's, held to the team's member count (a driver that counts
// more active members than the team has is not believed beyond that).
std::uint8_t ShownActiveMembers(const TeamRecordFields& fields, std::uint8_t member_count);

// The team condition memory: conditions by the team miniport's instance GUID, filled in a process's
// first publishing step and emptied by Win2KMain.
void ClearTeamConditionMemory();
std::size_t TeamConditionMemorySizeForTesting();
