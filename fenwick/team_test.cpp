// Team classification: the table from the team driver's and WMI's answers to team type, mode, flags
// and text; the team status to condition; the team record's fields.
#include "fenwick/team.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/records/record_bytes.h"

namespace {

// Leaves the load-balancing code unknown, so the flags come from the index row and the incoming
// value alone.
TeamAnswers ByIndex(std::uint32_t index, std::uint32_t members) {
  TeamAnswers a;
  a.type_index_valid = true;
  a.type_index = index;
  a.member_count = members;
  return a;
}

// The type index stays invalid, which sends the classification down the mode value route. LACP
// stays unread, so 0x010ADBA1 gives mode 1 unless a test sets it.
TeamAnswers ByMode(std::uint32_t m, bool variant_read, std::uint64_t v) {
  TeamAnswers a;
  a.mode_value = m;
  a.variant_read = variant_read;
  a.variant = v;
  a.member_count = 2;
  return a;
}

TEST(ClassifyTeamAnswers, Table) {
  TeamAnswers lb3 = ByIndex(18, 2);
  lb3.load_balancing_known = true;
  lb3.load_balancing = 3;
  // Code 1 has no flag value of its own, so this case shows that an unknown code leaves the
  // incoming flags as they were.
  TeamAnswers lb1 = ByIndex(18, 2);
  lb1.load_balancing_known = true;
  lb1.load_balancing = 1;
  TeamAnswers lacp_zero = ByMode(0x010ADBA1, true, 20);
  // Only the read mark is set and the value stays 0, which separates a zero answer (mode 6) from
  // an unread one (mode 1).
  lacp_zero.lacp_read = true;
  TeamAnswers lacp_set = ByMode(0x010ADBA1, true, 4);
  lacp_set.lacp_read = true;
  lacp_set.lacp = 1;
  // The incoming flags carry bits that should be cleared, kept or replaced. With index 13, for
  // example, 0x11 has neither 0x4 nor 0x8, so both its bits survive and 0x4 is added, giving 0x15.
  const struct {
    const char* name;
    TeamAnswers answers;
    std::uint32_t flags_before;
    std::uint8_t type, mode;
    std::uint32_t flags;
    const char* text;
  } cases[] = {
      {"index 6, two members", ByIndex(6, 2), 0, 10, 6, 0, "Transmit Load Balancing with Fault Tolerance"},
      {"index 6, one member left", ByIndex(6, 1), 0, 10, 2, 0,
       "Transmit Load Balancing with Fault Tolerance"},
      {"index 0 keeps type and mode", ByIndex(0, 2), 0xC, 4, 1, 0, "Unknown"},
      {"index 3 sets 0x8", ByIndex(3, 2), 0x4, 9, 6, 0x8, "802.3ad Dynamic Dual Channel Load Balancing"},
      {"index 13 sets 0x4", ByIndex(13, 2), 0x11, 4, 4, 0x15,
       "Switch-assisted Dual Channel Network Fault Tolerance"},
      {"index 19", ByIndex(19, 3), 0, 13, 6, 0, "LACP Team"},
      {"code 3 gives exactly 256", lb3, 0x13, 11, 6, 256, "Static Team"},
      {"unknown code keeps the flags", lb1, 0x1, 11, 6, 0x1, "Static Team"},
      {"m 0x010ADBA1, v 12", ByMode(0x010ADBA1, true, 12), 0x8, 5, 1, 0, "QV Automatic Team"},
      {"m 0x010ADBA1, v 20, LACP 0", lacp_zero, 0, 5, 6, 0x8, "QV 802.3ad Dynamic Dual Channel Team"},
      {"m 0x010ADBA1, v 4, LACP set", lacp_set, 0, 5, 3, 0, "QV 802.3ad Dynamic Fault Tolerant Team"},
      {"m 0x010ADBA1, v unread", ByMode(0x010ADBA1, false, 20), 0, 5, 1, 0, "Team"},
      {"m 5, v 0x30", ByMode(5, true, 0x30), 0, 9, 4, 0x4,
       "QV Switch-assisted Dual Channel Load Balancing Team"},
      {"m 5, v 0x31", ByMode(5, true, 0x31), 0x4, 9, 4, 0, "QV Switch-assisted Load Balancing Team"},
      {"m 4, v bit 0", ByMode(4, true, 1), 0, 10, 7, 0, "QV Transmit Load Balancing Team"},
      {"m 1, v unread", ByMode(1, false, 1), 0, 4, 4, 0, "QV Network Fault Tolerant Team"},
      {"m 2", ByMode(2, false, 0), 0, 4, 3, 0, "QV Network Fault Tolerant Team"},
      {"m 3", ByMode(3, false, 0), 0, 4, 5, 0, "QV Network Fault Tolerant Team"},
      {"m unknown", ByMode(77, true, 0x30), 0, 14, 1, 0, "Team"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from type 4 and mode 1. The index 0 row expects exactly these back, which
    // proves they were kept rather than looked up.
    const TeamClass out = ClassifyTeamAnswers(c.answers, 4, 1, c.flags_before);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.mode, c.mode);
    EXPECT_EQ(out.flags, c.flags);
    EXPECT_EQ(out.text, c.text);
  }
}

TEST(ClassifyTeamAnswers, LoadBalancingCodes) {
  // Code 1 is left out because it maps to no flag; the table above covers it.
  const std::pair<std::uint32_t, std::uint32_t> codes[] = {{0, 32}, {2, 128}, {3, 256}, {4, 64}, {5, 512}};
  for (const auto& [code, flags] : codes) {
    TeamAnswers a = ByIndex(17, 2);
    a.load_balancing_known = true;
    a.load_balancing = code;
    // Starting from 0x1F shows that the code replaces the flags: had it been added, code 0 would
    // give 63 instead of 32.
    EXPECT_EQ(ClassifyTeamAnswers(a, 4, 1, 0x1F).flags, flags) << code;
  }
}

TEST(TeamConditionFromStatus, Table) {
  // Covers each status with a meaning, the values 0, 1 and 8 around them, and the largest byte,
  // 255.
  const std::pair<int, int> rows[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3},
                                      {5, 4}, {6, 3}, {7, 3}, {8, 1}, {255, 1}};
  for (const auto& [status, condition] : rows)
    EXPECT_EQ(TeamConditionFromStatus(static_cast<std::uint8_t>(status)), condition) << status;
}

TEST(ReadTeamRecord, Fields) {
  std::vector<BYTE> record(team_record::kSize, 0);
  // The offsets are written as plain numbers, not taken from team_record, so a changed constant
  // there makes this test fail.
  records::PutU32(record.data() + 32, 1);
  records::PutU32(record.data() + 36, 0x0102);  // the low byte is the count
  record[40] = 5;
  records::PutU32(record.data() + 44, 0xA1B2C3D4);
  // Six different bytes, so a shifted or reversed copy of the MAC address would show.
  for (int i = 0; i < 6; ++i)
    record[48 + i] = static_cast<BYTE>(0x10 + i);
  const TeamRecordFields f = ReadTeamRecord(record.data());
  EXPECT_EQ(f.vlan_marker, 1u);
  EXPECT_EQ(f.active_members, 2);
  EXPECT_EQ(f.status, 5);
  EXPECT_EQ(f.team_value, 0xA1B2C3D4u);
  EXPECT_EQ(f.mac, (std::array<BYTE, 6>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
  EXPECT_EQ(TeamConditionFromStatus(f.status), 4);
  // The same record is checked against two team sizes: a count of 2 fits a team of two, but is cut
  // to 1 for a team of one.
  EXPECT_EQ(ShownActiveMembers(f, 2), 2);
  EXPECT_EQ(ShownActiveMembers(f, 1), 1) << "more active members than the team has";
}

}  // namespace
