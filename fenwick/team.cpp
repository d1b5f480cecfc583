/*
 * Works out what kind of team a team interface is and how it is doing, and records the result.
 * ClassifyTeam queries the team miniport, or WMI for a native team, and gathers the replies in a
 * TeamAnswers. ClassifyTeamAnswers turns these into type, mode, flags and text, where a valid type
 * index takes precedence over the driver's mode value. The result goes into the adapter's
 * interface and VLAN maps, which must already hold the member count, names and earlier type.
 * Conditions are kept by GUID in a process-wide map, so a later pass can notice a change and clear
 * the miniport's fresh mark.
 */
#include "fenwick/team.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "common/records/record_bytes.h"
#include "fenwick/helpers.h"
#include "fenwick/logical_adapter.h"
#include "fenwick/net_wmi.h"
#include "platform/base/text.h"
#include "platform/ndis/ntddndis.h"

// The position is the type index, shared with kIndexRows, so both tables must change together. An
// initializer too few would leave a null pointer at the end, which must not be assigned to the
// std::string text.
const std::array<const char*, kTeamTypeCount> kTeamTypeTexts = {
    "Unknown",
    "Automatic",
    "802.3ad Dynamic with Fault Tolerance",
    "802.3ad Dynamic Dual Channel Load Balancing",
    "Switch-assisted Load Balancing with Fault Tolerance",
    "Switch-assisted Dual Channel Load Balancing",
    "Transmit Load Balancing with Fault Tolerance",
    "Transmit Load Balancing with Fault Tolerance and Preference Order",
    "Channel-based Transmit Load Balancing",
    "Transmit Load Balancing with NFT and Dual Receive",
    "Channel-based Transmit Load Balancing with Dual Receive",
    "Network Fault Tolerance Only",
    "Network Fault Tolerance with Preference Order",
    "Switch-assisted Dual Channel Network Fault Tolerance",
    "Switch-assisted Dual Channel NFT and Preference Order",
    "802.3ad Dynamic Dual Channel Network Fault Tolerance",
    "802.3ad Dynamic Dual Channel NFT and Preference Order",
    "Switch Independent Team",
    "Static Team",
    "LACP Team",
};

namespace {

// These two bits belong to the classification, which clears and sets them; other incoming bits
// pass through unless a load-balancing code replaces the whole value.
constexpr std::uint32_t kFlag4 = 0x4;
constexpr std::uint32_t kFlag8 = 0x8;
constexpr char kNftText[] = "QV Network Fault Tolerant Team";

struct IndexRow {
  std::uint8_t type;
  std::uint8_t mode;
  std::uint32_t flag;  // 0x4, 0x8 or none
};
// Team type and mode by team type index 1 to 19 (index 0 keeps both).
constexpr IndexRow kIndexRows[kTeamTypeCount] = {
    {0, 0, 0},       {14, 6, 0},     {9, 6, 0},  {9, 6, kFlag8},  {9, 4, 0},
    {9, 6, kFlag4},  {10, 6, 0},     {10, 7, 0}, {10, 6, kFlag4}, {10, 6, kFlag4},
    {10, 6, kFlag4}, {4, 4, 0},      {4, 7, 0},  {4, 4, kFlag4},  {4, 7, kFlag4},
    {4, 4, kFlag8},  {4, 7, kFlag8}, {12, 6, 0}, {11, 6, 0},      {13, 6, 0},
};

// The team condition memory, by the team miniport's instance GUID (upper case): two teams of one
// kind share their text, never their GUID.
std::map<std::string, std::int32_t>& TeamConditionMemory() {
  // Allocated once and never freed, so the map stays usable while other statics are destroyed at
  // process exit.
  static auto* memory = new std::map<std::string, std::int32_t>();
  return *memory;
}

// Changes ASCII letters only and ignores the locale; bytes of accented letters stay as they are,
// so SameTextNoCase tells their upper and lower case apart.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool SameTextNoCase(const std::string& a, const std::string& b) {
  return Upper(a) == Upper(b);
}

// Stops at the first zero or at the end of the GUID field, so a field without a terminator is not
// overrun. A null pointer gives an empty string.
std::string AnsiOfGuid(const WCHAR* text) {
  if (text == nullptr) return {};
  std::size_t length = 0;
  while (length < kTeamGuidBytes / sizeof(WCHAR) && text[length] != 0)
    ++length;
  return winhost::WideToAnsi(std::u16string_view(text, length));
}

}  // namespace

// Two routes: a valid type index is looked up in the tables and returns early; otherwise the mode
// value selects a case, refined by the variant and LACP answers.
TeamClass ClassifyTeamAnswers(const TeamAnswers& a, std::uint8_t type, std::uint8_t mode,
                              std::uint32_t flags) {
  TeamClass out{type, mode, flags, {}};
  if (a.type_index_valid && a.type_index < kTeamTypeCount) {
    // Both bits are cleared before the row adds its own, so an old one can't linger: flags 0x4
    // with index 3 become 0x8, and 0x11 with index 13 become 0x15.
    out.flags &= ~(kFlag4 | kFlag8);
    if (a.type_index != 0) {
      const IndexRow& row = kIndexRows[a.type_index];
      out.type = row.type;
      out.mode = row.mode;
      out.flags |= row.flag;
    }
    // Comes after the row lookup so that it overrides the row's mode, and for index 0 the kept
    // one: index 6 gives mode 6 with two members but mode 2 with one.
    if (a.member_count < 2) out.mode = 2;
    // A known code replaces the flags outright, dropping the row's bit and all earlier ones: 0x13
    // with code 3 becomes 256. Code 1 or one above 5 leaves them alone.
    if (a.load_balancing_known) {
      switch (a.load_balancing) {
        case 0:
          out.flags = 32;
          break;
        case 2:
          out.flags = 128;
          break;
        case 3:
          out.flags = 256;
          break;
        case 4:
          out.flags = 64;
          break;
        case 5:
          out.flags = 512;
          break;
        default:
          break;
      }
    }
    out.text = kTeamTypeTexts[a.type_index];
    return out;
  }
  const std::uint64_t v = a.variant;
  switch (a.mode_value) {
    case 5:
      out.type = 9;
      out.mode = 4;
      out.text = "QV Switch-assisted Load Balancing Team";
      out.flags &= ~kFlag4;
      // Only the low six bits count: 0x30 and 0x70 both match, 0x31 does not. An unread variant
      // keeps the plain text and leaves bit 0x4 cleared.
      if (a.variant_read && (v & 0x3F) == 0x30) {
        out.text = "QV Switch-assisted Dual Channel Load Balancing Team";
        out.flags |= kFlag4;
      }
      break;
    case 0x010ADBA1:
      out.type = 5;
      out.flags &= ~kFlag8;
      out.text = "Team";
      if (a.variant_read) {
        switch (v & 0x3F) {
          case 4:
            out.text = "QV 802.3ad Dynamic Fault Tolerant Team";
            break;
          case 12:
            out.text = "QV Automatic Team";
            break;
          case 20:
            out.text = "QV 802.3ad Dynamic Dual Channel Team";
            out.flags |= kFlag8;
            break;
          default:
            break;
        }
      }
      // An unread LACP answer and a zero one differ: unread gives mode 1, zero gives 6 and
      // non-zero gives 3.
      out.mode = !a.lacp_read ? 1 : a.lacp != 0 ? 3 : 6;
      break;
    case 4:
    case 1:
      out.type = a.mode_value == 4 ? 10 : 4;
      out.text = a.mode_value == 4 ? "QV Transmit Load Balancing Team" : kNftText;
      // Bit 0 of the variant gives 7, the mode kIndexRows has for the preference order types; the
      // text stays the same either way.
      out.mode = a.variant_read && (v & 1) != 0 ? 7 : 4;
      break;
    case 2:
    case 3:
      out.type = 4;
      out.mode = a.mode_value == 2 ? 3 : 5;
      out.text = kNftText;
      break;
    default:
      // Also taken for mode value 0, which is what a failed mode query leaves behind.
      out.type = 14;
      out.mode = 1;
      out.text = "Team";
      break;
  }
  return out;
}

// Status and condition are numbered differently: status 5 becomes condition 4, while 4, 6 and 7
// become 3.
std::uint8_t TeamConditionFromStatus(std::uint8_t status) {
  switch (status) {
    case 2:
      return 2;
    case 5:
      return 4;
    case 3:
    case 4:
    case 6:
    case 7:
      return 3;
    default:
      return 1;
  }
}

// The record must hold at least 54 bytes, as the MAC address ends there. The active count is the
// low byte alone, so 0x0102 reads as 2.
TeamRecordFields ReadTeamRecord(const BYTE* record) {
  namespace r = team_record;
  TeamRecordFields fields;
  fields.vlan_marker = records::GetU32(record + r::kVlanMarker);
  fields.active_members = record[r::kActiveMembers];
  fields.status = record[r::kStatus];
  fields.team_value = records::GetU32(record + r::kTeamValue);
  std::memcpy(fields.mac.data(), record + r::kMacAddress, 6);
  return fields;
}

std::uint8_t ShownActiveMembers(const TeamRecordFields& fields, std::uint8_t member_count) {
  return std::min(fields.active_members, member_count);
}

// After this, teams are unknown to step 13 and lose their fresh mark, until a pass with counter 1
// stores their conditions again.
void ClearTeamConditionMemory() {
  TeamConditionMemory().clear();
}

std::size_t TeamConditionMemorySizeForTesting() {
  return TeamConditionMemory().size();
}

// Without a miniport both maps stay untouched. Otherwise the steps depend on their order: the
// class needs the record and answers, and the condition is remembered before the fresh mark can
// alter it.
void CLogicalAdapter::ClassifyTeam() {
  using M = InterfaceMap;
  using V = VlanMap;
  CMiniport* miniport = Miniport();
  if (miniport == nullptr) return;
  BYTE* map = map_.bytes.data();
  BYTE* vlan = vlan_map_.bytes.data();

  // 1, 2.
  std::uint32_t flags = 0;
  MIB_IFROW row{};
  row.dwIndex = interface_indexes[0];
  if (GetIfEntry(&row) == NO_ERROR) SetLastChange(row.dwLastChange);
  BYTE answer[16] = {};
  DWORD returned = 0;
  // The link speed comes in units of 100 bit/s, so dividing by 10000 gives Mbit/s: 10000000
  // becomes 1000. A failed query keeps the speed already in the map.
  if (miniport->QueryOid(OID_GEN_LINK_SPEED, answer, 8, &returned) == 0)
    records::PutU32(map + M::kSpeed, records::GetU32(answer) / 10000);
  // 3.
  TeamAnswers answers;
  answers.member_count = map[M::kTeamMemberCount];
  // The buffer still holds the link speed; clearing it keeps those bytes from being taken for a
  // mode value if the reply is short.
  std::memset(answer, 0, sizeof answer);
  if (miniport->QueryOid(kOidTeamModeValue, answer, 16, &returned) == 0)
    answers.mode_value = records::GetU32(answer);

  // 4. The team record: the teaming driver's, or a native team's from WMI.
  std::vector<BYTE> record(team_record::kSize, 0);
  const std::string team_guid = AnsiOfGuid(miniport->team_guid());
  // Points into team_guid, which must outlive the calls that use it. A missing GUID is passed on
  // as null, not as an empty string.
  const char* team_id = miniport->team_guid() != nullptr ? team_guid.c_str() : nullptr;
  // A native team's WMI data is gathered once: its record, teaming mode, load-balancing code and VLAN
  // id come from the one collection (each collection is several WMI queries of 120 ms).
  bool native_answers = false;
  std::uint32_t teaming_mode = 0, load_balancing = 0;
  if (miniport->QueryVendorDescription().Is("Microsoft")) {
    SetNativeTeamingInUse();
    std::vector<BYTE> info(lbfo_team_info::kSize, 0);
    std::uint32_t vlan_id = 0xFFFFFFFF;  // not found
    if (getTeamData(team_id, info.data(), &teaming_mode, &load_balancing, &vlan_id, nullptr, nullptr,
                    nullptr) == 0) {
      records::PutU32(record.data() + team_record::kVlanMarker,
                      records::GetU32(info.data() + lbfo_team_info::kMemberCount));
      records::PutU32(record.data() + team_record::kActiveMembers,
                      records::GetU32(info.data() + lbfo_team_info::kActiveCount));
      records::PutU32(record.data() + team_record::kStatus,
                      records::GetU32(info.data() + lbfo_team_info::kStatus));
      records::PutU32(record.data() + team_record::kTeamValue,
                      records::GetU32(info.data() + lbfo_team_info::kWord));
    }
    // Not found: teaming mode 0 and no load-balancing code, as the type query would answer.
    native_answers = true;
    records::PutU32(vlan + V::kVlanId, vlan_id);
  } else {
    // A failed query may have written part of the record, so it is zeroed again; status 0 then
    // gives condition 1.
    if (miniport->QueryOid(kOidTeamRecord, record.data(), team_record::kSize, &returned) != 0)
      std::fill(record.begin(), record.end(), BYTE{0});
    struct FlagOid {
      DWORD oid;
      DWORD size;
      std::uint32_t bit;
    };
    for (const FlagOid& f : {FlagOid{kOidTeamFlag1, 48, 0x1}, FlagOid{kOidTeamFlag2, 16, 0x2},
                             FlagOid{kOidTeamFlag10, 20, 0x10}}) {
      // A new zeroed buffer for each query, sized for the largest of the three; a larger entry in
      // the list needs a larger buffer.
      BYTE buffer[48] = {};
      if (miniport->QueryOid(f.oid, buffer, f.size, &returned) == 0 && buffer[0] != 0) flags |= f.bit;
    }
  }
  const TeamRecordFields fields = ReadTeamRecord(record.data());

  // 5.
  if (NativeTeamingInUse()) {
    // Native teaming can be in use while this miniport is not a Microsoft one; nothing was
    // gathered above in that case, so the type is asked for here.
    if (!native_answers) teaming_mode = getTeamType(team_id, &load_balancing, nullptr, 0);
    answers.type_index = teaming_mode;
    answers.load_balancing = load_balancing;
    answers.load_balancing_known = true;
  } else {
    BYTE index[4] = {};
    if (miniport->QueryOid(kOidTeamTypeIndex, index, 4, &returned) == 0) {
      answers.type_index = records::GetU32(index);
    } else {
      answers.type_index = kTeamTypeCount;  // no valid index
    }
  }
  answers.type_index_valid = answers.type_index < kTeamTypeCount;
  if (!answers.type_index_valid) answers.load_balancing_known = false;
  // 6, 7.
  if (!answers.type_index_valid) {
    BYTE variant[8] = {};
    // The variant and LACP answers matter only without a type index, and LACP only for this one
    // mode value, so other teams are spared the queries.
    answers.variant_read = miniport->QueryOid(kOidTeamVariant, variant, 8, &returned) == 0;
    answers.variant = records::GetU64(variant);
    if (answers.mode_value == 0x010ADBA1) {
      BYTE lacp[8] = {};
      answers.lacp_read = miniport->QueryOid(kOidTeamLacp, lacp, 8, &returned) == 0;
      answers.lacp = records::GetU64(lacp);
    }
  }
  // The type and mode already in the map go in because index 0 keeps them; the flags are those of
  // this pass, not the map's.
  TeamClass team = ClassifyTeamAnswers(answers, map[M::kTeamType], map[M::kTeamMode], flags);
  // 8.
  if (fields.vlan_marker == 1 && VlanId() != 0)
    team.text = NativeTeamingInUse() ? "Microsoft VLAN interface(s)" : "QV VLAN interface(s)";
  // 9.
  map[M::kTeamType] = team.type;
  map[M::kTeamMode] = team.mode;
  records::PutU32(map + M::kTeamFlags, team.flags);
  records::PutText(map + M::kDescription, M::kTextWidth, team.text);
  // 10.
  BYTE mac[6] = {};
  if (NativeTeamingInUse() && miniport->QueryOid(OID_GEN_CURRENT_ADDRESS, mac, 6, &returned) == 0)
    std::memcpy(map + M::kMacAddress, mac, std::min<DWORD>(returned, 6));
  else
    std::memcpy(map + M::kMacAddress, fields.mac.data(), 6);
  // 11.
  map[M::kStatus] = fields.status;
  map[M::kCondition] = TeamConditionFromStatus(fields.status);
  // Copied before step 14 can reset the map's condition to 1, so the memory compares the condition
  // the status really gave.
  const std::uint8_t condition = map[M::kCondition];
  // 12.
  const std::string connection = records::GetText(map + M::kConnectionName, M::kTextWidth);
  const std::string vlan_connection = records::GetText(vlan + V::kVlanConnectionName, V::kTextWidth);
  if (fields.active_members == 0 && !connection.empty() && !vlan_connection.empty() &&
      SameTextNoCase(connection, vlan_connection))
    records::PutText(vlan + V::kVlanIpv6Address, V::kTextWidth, "");
  if (records::GetU32(vlan + V::kParentIndex) == interface_indexes[0] && condition != 2 && condition != 3)
    records::PutText(vlan + V::kVlanIpv6Address, V::kTextWidth, "N/A");
  // 13.
  auto& memory = TeamConditionMemory();
  const std::string key = Upper(AnsiOfGuid(miniport->instance_guid()));
  if (g_pass_counter == 1) {
    memory[key] = condition;
  } else if (const auto entry = memory.find(key); entry == memory.end()) {
    // A team not seen in the first pass can't be compared, so it is not treated as fresh.
    miniport->set_fresh(0);
  } else if (entry->second != condition) {
    miniport->set_fresh(0);
    // With the entry gone, later passes take the branch above, so the mark stays cleared even if
    // the old condition returns.
    memory.erase(entry);
  }
  // 14.
  if (team.type != 1 && team.type != 2) miniport->set_fresh(0);
  if (miniport->fresh() != 0) {
    if (map[M::kCondition] != 2) map[M::kCondition] = 1;
    if (map[M::kStatus] != 2) map[M::kStatus] = 1;
  }
  // 15.
  map[M::kActiveMembers] = ShownActiveMembers(fields, map[M::kTeamMemberCount]);
  records::PutU32(map + M::kTeamValue, fields.team_value);
}
