// Fuzzes the network adapter collector's team classification: a team record of arbitrary bytes (the
// teaming driver's 2264-byte answer, cut or zero-padded, in a buffer of exactly that size so an
// over-read is an ASan report) and arbitrary answers of the team OIDs and of WMI.
//
// Input: bytes 0 to 35 are the answers (mode value, type index, variant, LACP value, member count,
// load-balancing code, which queries succeeded, the flags before); the rest is the record. Beyond "no
// crash": the team type is one of the team codes or the type given, the mode 1 to 7 or the mode given,
// the flags only the five bits or exactly one load-balancing value, the text one of the known texts, the
// condition 1 to 4.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/records/record_bytes.h"
#include "fenwick/team.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr std::size_t kAnswerBytes = 36;

bool KnownText(const std::string& text) {
  for (const char* known : kTeamTypeTexts)
    if (text == known) return true;
  for (const char* known :
       {"QV Switch-assisted Load Balancing Team", "QV Switch-assisted Dual Channel Load Balancing Team",
        "QV 802.3ad Dynamic Fault Tolerant Team", "QV Automatic Team", "QV 802.3ad Dynamic Dual Channel Team",
        "QV Transmit Load Balancing Team", "QV Network Fault Tolerant Team", "Team"})
    if (text == known) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t answers[kAnswerBytes] = {};
  std::memcpy(answers, data, std::min(size, kAnswerBytes));
  std::vector<BYTE> record(team_record::kSize, 0);
  if (size > kAnswerBytes)
    std::memcpy(record.data(), data + kAnswerBytes, std::min(size - kAnswerBytes, team_record::kSize));

  TeamAnswers a;
  a.mode_value = records::GetU32(answers);
  a.type_index = records::GetU32(answers + 4);
  a.variant = records::GetU64(answers + 8);
  a.lacp = records::GetU64(answers + 16);
  a.member_count = answers[24];
  a.load_balancing = records::GetU32(answers + 25);
  const std::uint8_t ok = answers[29];
  a.type_index_valid = (ok & 1) != 0 && a.type_index < kTeamTypeCount;
  a.load_balancing_known = (ok & 2) != 0;
  a.variant_read = (ok & 4) != 0;
  a.lacp_read = (ok & 8) != 0;
  const std::uint32_t flags_before = records::GetU32(answers + 30) & 0x1F;
  const std::uint8_t type_before = answers[34] % 16;
  const std::uint8_t mode_before = answers[35] % 8;

  const TeamClass team = ClassifyTeamAnswers(a, type_before, mode_before, flags_before);
  const std::uint8_t types[] = {4, 5, 9, 10, 11, 12, 13, 14};
  Check(team.type == type_before ||
        std::find(std::begin(types), std::end(types), team.type) != std::end(types));
  Check(team.mode == mode_before || (team.mode >= 1 && team.mode <= 7));
  const std::uint32_t lb[] = {32, 64, 128, 256, 512};
  Check((team.flags & ~0x1Fu) == 0 || std::find(std::begin(lb), std::end(lb), team.flags) != std::end(lb));
  Check(KnownText(team.text));

  const TeamRecordFields fields = ReadTeamRecord(record.data());
  Check(fields.active_members == record[team_record::kActiveMembers]);
  const std::uint8_t condition = TeamConditionFromStatus(fields.status);
  Check(condition >= 1 && condition <= 4);
  return 0;
}
