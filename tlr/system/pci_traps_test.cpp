// PCI device change traps: which comparison raises which trap for which entry, the trap's bindings,
// and the lists the collector keeps between cycles.
#include "tlr/system/pci_traps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/agentx.h"
#include "tlr/service/parameters.h"
#include "tornel_config.h"

namespace {

PciDeviceEntry Entry(DWORD bus, DWORD device, DWORD function) {
  PciDeviceEntry entry;
  entry.bus = bus;
  entry.device = device;
  entry.function = function;
  return entry;
}

using List = std::vector<PciDeviceEntry>;

std::string Bdf(const PciDeviceEntry& e) {
  return std::to_string(e.bus) + "." + std::to_string(e.device) + "." + std::to_string(e.function);
}

// "N B.D.F" of the trap a comparison raises, or "none".
std::string Change(const List& current, const List& previous) {
  const auto change = DetectPciDeviceChange(current, previous);
  return change ? std::to_string(change->first) + " " + Bdf(change->second) : "none";
}

TEST(PciDeviceChange, OneTrapPerComparisonForTheEntryWithoutCounterpart) {
  const List two = {Entry(0, 8, 0), Entry(4, 0, 0)};
  const struct {
    const char* what;
    List current;
    List previous;
    std::string expected;
  } cases[] = {
      {"first cycle after start", two, {}, "none"},
      {"nothing found this cycle", {}, two, "none"},
      {"unchanged", two, two, "none"},
      {"one added", {Entry(0, 8, 0), Entry(4, 0, 0), Entry(4, 0, 1)}, two, "1019 4.0.1"},
      {"added in front", {Entry(3, 0, 0), Entry(0, 8, 0), Entry(4, 0, 0)}, two, "1019 3.0.0"},
      {"two added: one trap, the first new",
       {Entry(0, 8, 0), Entry(4, 0, 0), Entry(5, 0, 0), Entry(6, 0, 0)},
       two,
       "1019 5.0.0"},
      {"one removed", {Entry(4, 0, 0)}, two, "1020 0.8.0"},
      {"replaced, count unchanged", {Entry(0, 8, 0), Entry(7, 0, 0)}, two, "none"},
      // Every entry has a counterpart (a duplicate appeared): the last of the longer list.
      {"duplicate", {Entry(0, 8, 0), Entry(4, 0, 0), Entry(4, 0, 0)}, two, "1019 4.0.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Change(c.current, c.previous), c.expected) << c.what;
}

TEST(PciDeviceChange, TheCheckKeepsTheLastGoodList) {
  List current = {Entry(0, 8, 0)};
  List previous;
  CheckPciDeviceChanges(&current, &previous);
  EXPECT_TRUE(current.empty());
  ASSERT_EQ(previous.size(), 1u);

  // A cycle whose enumeration failed brings an empty list: nothing changes.
  CheckPciDeviceChanges(&current, &previous);
  ASSERT_EQ(previous.size(), 1u);

  // The next good cycle is compared with the last good list, and replaces it with every field.
  current = {Entry(0, 8, 0), Entry(4, 0, 1)};
  current[1].vendor_id = 0x8086;
  EXPECT_EQ(Change(current, previous), "1019 4.0.1");
  CheckPciDeviceChanges(&current, &previous);
  ASSERT_EQ(previous.size(), 2u);
  EXPECT_EQ(previous[1].vendor_id, 0x8086);
}

// The bindings of a trap as "OID = value" texts.
std::vector<std::string> Bindings(const TRAP& trap) {
  std::vector<std::string> out;
  const BYTE* at = trap.bindings;
  for (DWORD i = 0; i < trap.count; ++i) {
    DWORD full[kAxOidMaxSubIds + 5] = {};
    const BYTE* name = AxVarBindName(at);
    std::string text;
    if (AxOidExpand(name, full)) {
      for (std::size_t k = 0; k < AxOidFullCount(name); ++k)
        text += (k ? "." : "") + std::to_string(full[k]);
    }
    const BYTE* value = AxVarBindValue(at);
    switch (AxVarBindType(at)) {
      case kAxInteger:
        text += " = " + std::to_string(AxGetU32(value));
        break;
      case kAxOctetString:
        text += " = \"" + std::string(reinterpret_cast<const char*>(value + 4), AxOctetStringLength(value)) +
                "\"";
        break;
      default:
        text += " = type " + std::to_string(AxVarBindType(at));
    }
    out.push_back(text);
    at += AxVarBindSize(at);
  }
  return out;
}

TEST(PciDeviceTrap, Bindings) {
  const DWORD saved = g_Parameters.EnableTraps;
  g_Parameters.EnableTraps = 1;
  const std::string tornel = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  for (DWORD number : {kPciDeviceAddedTrap, kPciDeviceRemovedTrap}) {
    TrapPtr trap = BuildPciDeviceTrap(number, Entry(152, 0, 1), "TNL-SRV-017.lab.example.com");
    ASSERT_TRUE(trap);
    const std::vector<std::string> expected = {
        "1.3.6.1.6.3.1.1.4.1.0 = type 6",     "1.3.6.1.2.1.1.5.0 = \"TNL-SRV-017.lab.example.com\"",
        tornel + ".11.2.11.1.0 = 8",          tornel + ".1.2.13.2.1.1.152.0.1 = 152",
        tornel + ".1.2.13.2.1.2.152.0.1 = 0", tornel + ".1.2.13.2.1.3.152.0.1 = 1",
    };
    EXPECT_EQ(Bindings(*trap), expected);
    // The trap OID is tornel.0.N.
    const BYTE* trap_oid = AxVarBindValue(trap->bindings);
    DWORD full[16] = {};
    ASSERT_TRUE(AxOidExpand(trap_oid, full));
    EXPECT_EQ(full[AxOidFullCount(trap_oid) - 1], number);
    EXPECT_EQ(full[AxOidFullCount(trap_oid) - 2], 0u);
  }
  g_Parameters.EnableTraps = 0;
  EXPECT_FALSE(BuildPciDeviceTrap(kPciDeviceAddedTrap, Entry(1, 0, 0), "x")) << "traps off: nothing";
  g_Parameters.EnableTraps = saved;
}

}  // namespace
