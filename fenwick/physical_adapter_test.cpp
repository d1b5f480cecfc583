// The physical adapter: value names, the configured speed and duplex from the class keys, the
// condition-changed flag, the statistics with their error totals, and the condition memory by GUID.
#include "fenwick/physical_adapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fenwick/fenwick_lab.h"
#include "fenwick/fenwick_test_util.h"
#include "fenwick/helpers.h"
#include "platform/iphlp/iphlp.h"
#include "platform/testing/host_root.h"

namespace {

using fenwick_test::LabMachine;
using fenwick_test::SetValue;
using fenwick_test::Wide;

// Repeats the path that physical_adapter.cpp keeps in its unnamed namespace, which can't be named
// from here.
constexpr char16_t kClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// Zero padding stops at three digits; a fourth digit lengthens the name instead of being cut off.
TEST(PhysAdapterValueName, ThreeHexDigitsAtLeast) {
  EXPECT_EQ(PhysAdapterValueName(10), u"PhysAdapter00A");
  EXPECT_EQ(PhysAdapterValueName(4095), u"PhysAdapterFFF");
  EXPECT_EQ(PhysAdapterValueName(4096), u"PhysAdapter1000");
}

// "5" of kind 1 is the gap in that kind's table, and "7" of kind 3 has no case in the switch. The
// last three texts hold no usable number: letters, nothing, and a value beyond 32 bits.
TEST(SpeedDuplexCode, Maps) {
  const struct {
    // 0 is *SpeedDuplex, 1 SpeedDuplex, 2 RequestedMediaType and 3 req_medium.
    int kind;
    std::u16string text;
    std::uint32_t code;
  } cases[] = {
      {0, u"0", 2},           {0, u"6", 8},       {0, u"7", 9},       {0, u"0x81000302", 8},
      {0, u"8", 1},           {1, u"5", 1},       {1, u"6", 8},       {1, u"4", 6},
      {2, u"0", 2},           {2, u"0x10102", 3}, {2, u"0x1020C", 5}, {3, u"12", 8},
      {3, u"0x1000302", 8},   {3, u"7", 1},       {0, u"fast", 1},    {0, u"", 1},
      {0, u"99999999999", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SpeedDuplexCode(c.kind, c.text), c.code)
        << c.kind << " " << std::string(c.text.begin(), c.text.end());
}

TEST(GetConfiguredSpeedDuplex, ClassKeys) {
  // Subkey names remembered from an earlier test don't disturb this one, as a remembered subkey is
  // used only if it still holds the wanted GUID.
  winhost::testing::TempHostRoot root;
  const std::u16string key = kClassKey;
  // Written with "Id" while the code asks for "ID": value names are compared without case.
  ASSERT_EQ(SetValue(key + u"\\0100", u"NetCfgInstanceId", REG_SZ, Wide(u"{AAAA}")), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key + u"\\0100", u"*SpeedDuplex", REG_SZ, Wide(u"6")), ERROR_SUCCESS);
  // No speed value at all, so the default of the driver family shows.
  ASSERT_EQ(SetValue(key + u"\\0101", u"NetCfgInstanceId", REG_SZ, Wide(u"{BBBB}")), ERROR_SUCCESS);
  // Longer than the GUID read before it: each read gets the whole buffer.
  ASSERT_EQ(SetValue(key + u"\\0102", u"NetCfgInstanceId", REG_SZ, Wide(u"{CCCC}")), ERROR_SUCCESS);
  // 61 digits that still mean 4: leading zeros keep the running value at 0, so the 32-bit check
  // doesn't trip.
  ASSERT_EQ(SetValue(key + u"\\0102", u"RequestedMediaType", REG_SZ, Wide(std::u16string(60, u'0') + u"4")),
            ERROR_SUCCESS);
  // A value of another type is no speed setting.
  ASSERT_EQ(SetValue(key + u"\\0103", u"NetCfgInstanceId", REG_SZ, Wide(u"{DDDD}")), ERROR_SUCCESS);
  // Present but not REG_SZ, which must give 1 and not the default 2 of a missing value.
  ASSERT_EQ(SetValue(key + u"\\0103", u"*SpeedDuplex", REG_BINARY, {1, 2, 3}), ERROR_SUCCESS);
  // Lower case finds the upper-case GUID because both are folded; "6" then maps to 8.
  EXPECT_EQ(GetConfiguredSpeedDuplex(u"{aaaa}", 2), 8u);
  EXPECT_EQ(GetConfiguredSpeedDuplex(u"{BBBB}", 10), 9u);
  EXPECT_EQ(GetConfiguredSpeedDuplex(u"{BBBB}", 2), 2u);
  EXPECT_EQ(GetConfiguredSpeedDuplex(u"{CCCC}", 2), 4u);
  EXPECT_EQ(GetConfiguredSpeedDuplex(u"{DDDD}", 2), 1u);
  // The scan reaches the end of the subkeys without a match.
  EXPECT_EQ(GetConfiguredSpeedDuplex(u"{EEEE}", 2), 1u) << "no class key";
}

// Conditions are 1 unknown, 2 up and 4 down. Plain rows ignore the two requeried columns, the
// others ignore `current`: with previous and requeried both 2, a current of 4 counts as no change.
TEST(ConditionChangeFlag, Table) {
  const struct {
    bool plain;
    std::uint32_t previous, current;
    bool requeried;
    std::uint32_t requeried_condition;
    bool fresh, first_pass;
    std::uint32_t flag;
    bool set;
  } cases[] = {
      {true, 2, 2, false, 0, false, false, 0, false},   // no change
      {true, 2, 1, false, 0, false, false, 0, true},    // up to unknown: no flag
      {true, 2, 4, false, 0, false, false, 1, true},    // up to down
      {true, 2, 4, false, 0, true, false, 0, true},     // ... unless fresh
      {false, 2, 4, false, 0, false, false, 0, false},  // the second query failed
      {false, 2, 4, true, 2, false, false, 0, false},   // the second query saw no change
      {false, 2, 4, true, 4, false, false, 1, true},    //
      {false, 2, 1, true, 1, false, false, 0, true},    //
      {false, 1, 2, true, 2, true, false, 0, true},     // fresh and up
      {false, 2, 4, true, 4, true, true, 1, true},      // fresh and down, first pass
      {false, 2, 4, true, 4, true, false, 0, true},     // ... later
  };
  for (const auto& c : cases) {
    const ConditionChange change = ConditionChangeFlag(c.plain, c.previous, c.current, c.requeried,
                                                       c.requeried_condition, c.fresh, c.first_pass);
    EXPECT_EQ(change.flag, c.flag) << c.plain << " " << c.previous << "->" << c.current;
    EXPECT_EQ(change.set, c.set) << c.plain << " " << c.previous << "->" << c.current;
  }
}

class PhysicalLab : public fenwick_test::LabTest {
 protected:
  void SetUp() override {
    // Both resets clear process-wide state that would carry over between tests: remembered
    // conditions could clear a fresh flag, and the index decides the value name "PhysAdapter001".
    ResetConditionMemoryForTesting();
    ResetPhysicalIndex();
  }
};

TEST_F(PhysicalLab, ErrorTotalsAreSumsAndRecordsAreWritten) {
  // The non-zero counts all differ, so a swapped field shows up, and each total has one counter at
  // 0 to prove that this doesn't suppress the sum.
  lab_.Add({.index = 51,
            .mac = "02:00:00:00:00:51",
            .ndis = {{"counters",
                      {{"xmit_deferred", 3},
                       {"xmit_max_collisions", 0},
                       {"xmit_underrun", 4},
                       {"xmit_times_crs_lost", 5},
                       {"rcv_error_alignment", 1},
                       {"rcv_crc_error", 2},
                       {"xmit_late_collisions", 0},
                       {"rcv_overrun", 7}}}}})
      .Install();
  auto miniport = Open(51);
  miniport->set_driver_family(2);  // the connect status tells the condition
  CPhysicalAdapter port;
  // No owner and no trap tracker: the interface index isn't taken from an owner, and Refresh skips
  // the tracker.
  ASSERT_EQ(port.Init(*miniport, nullptr, 6, nullptr), 0u);
  EXPECT_EQ(port.index(), 1u);
  port.ReadStatistics();
  const BYTE* r = port.record().bytes.data();
  EXPECT_EQ(records::GetU32(r + PhysAdapter::kXmitErrors), 3u + 0 + 4 + 5) << "one counter 0: still the sum";
  EXPECT_EQ(records::GetU32(r + PhysAdapter::kRcvErrors), 1u + 2 + 0 + 7);
  // Zeroed, because AddStatistics adds to what it finds.
  BYTE statistics[kStatisticsSize] = {};
  port.AddStatistics(statistics);
  port.AddStatistics(statistics);
  EXPECT_EQ(records::GetU32(statistics + 4), 2u) << "alignment errors, twice";
  EXPECT_EQ(records::GetU32(statistics + 20), 0u) << "the fifth field stays 0";
  EXPECT_EQ(records::GetU32(statistics + 24), 6u) << "deferred";

  // Created before Refresh, whose Write opens this key to store the record.
  ASSERT_TRUE(fenwick_test::CreateKey(kPhysInterfaceKey, REG_OPTION_VOLATILE));
  std::uint32_t speed = 0;
  // Refresh returns early while the counter equals the port's last pass, which starts at 0, so the
  // counter has to move to 1 first.
  g_pass_counter = 1;
  port.Refresh(&speed);
  const auto written = fenwick_test::GetValue(kPhysInterfaceKey, u"PhysAdapter001");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->data.size(), PhysAdapter::kSize);
  // ReadPnpData was not called, so bus, device and function are still 0.
  EXPECT_EQ(records::GetText(written->data.data() + PhysAdapter::kPciLocation, 256), "0000:00:00.0");
  EXPECT_EQ(written->data[PhysAdapter::kCondition], 2) << "link up";
  EXPECT_EQ(speed, 1000u);
  // The counter is global, so it is put back for the tests that follow.
  g_pass_counter = 0;
}

TEST_F(PhysicalLab, PortsWithoutPnpDataKeepConditionsOfTheirOwn) {
  // Two ports without PnP data (no friendly name): one up, one down. Keyed by name they shared one
  // entry; by GUID each keeps its own, and neither loses its fresh flag over the other's condition.
  lab_.Add({.index = 52, .mac = "02:00:00:00:00:52", .ndis = nlohmann::json::object()})
      .Add({.index = 53, .mac = "02:00:00:00:00:53", .ndis = nlohmann::json::object()})
      .Install();
  // Only port 53 loses its link, before either port is opened.
  ASSERT_EQ(winhost::SetInterfaceLinkState(53, true, false), NO_ERROR);
  auto up = Open(52);
  auto down = Open(53);
  up->set_driver_family(2);
  down->set_driver_family(2);
  CPhysicalAdapter a, b;
  ASSERT_EQ(a.Init(*up, nullptr, 6, nullptr), 0u);
  ASSERT_EQ(b.Init(*down, nullptr, 6, nullptr), 0u);
  std::uint32_t speed = 0;
  // Pass 1 stores each port's condition and pass 2 compares with it. In a shared entry the second
  // port's value would replace the first's, and pass 2 would see a change that never happened.
  for (std::uint32_t pass : {1u, 2u}) {
    g_pass_counter = pass;
    a.Refresh(&speed);
    b.Refresh(&speed);
  }
  EXPECT_EQ(a.record().bytes[PhysAdapter::kCondition], 2);
  // The 1 comes from the masking of fresh ports; the memory holds the condition as queried.
  EXPECT_EQ(b.record().bytes[PhysAdapter::kCondition], 1) << "down, held at 1 while fresh";
  EXPECT_EQ(a.Miniport()->fresh(), 1) << "its own condition did not change";
  // Compared unmasked, the condition is the same in both passes, so the fresh flag stays.
  EXPECT_EQ(b.Miniport()->fresh(), 1);
  g_pass_counter = 0;
}

}  // namespace
