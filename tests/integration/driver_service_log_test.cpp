// The Driver and Service health-log records through the recorder to the simulated processor: position
// flags, the PCI functions each driver serves (two functions of one device; a device without a bus
// number), a driver serving more functions than a record holds, services of type 0x110, and nothing of
// what is stopped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/regkey.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/machine/machine.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/blackbox/blackbox_queue.h"
#include "tlr/service/parameters.h"
#include "tlr/system/driver_service_log.h"
#include "tlr/system/service_list.h"

namespace {

namespace fs = std::filesystem;

// One decoded record of the processor's health log: its code, flags and texts.
struct Logged {
  int code = 0;
  // -1 stands for a record with fewer than two data bytes, so it can't be mistaken for a record
  // whose flags are 0.
  int flags = 0;
  std::vector<std::string> texts;
  std::size_t data_size = 0;
};

class DriverServiceLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nlohmann::json nodes = nlohmann::json::array();
    // A negative bus leaves BusNumber out altogether, which is how the device without a bus number
    // is made.
    const auto node = [&](const std::string& id, const std::string& service, int bus, int address) {
      nlohmann::json properties = {{"Service", service}};
      if (bus >= 0) properties["BusNumber"] = bus;
      properties["Address"] = address;
      nodes.push_back({{"id", id}, {"properties", properties}});
    };
    node("PCI\\VEN_1AB4&DEV_0001\\0", "net3b", 0x3B, 0);
    node("PCI\\VEN_1AB4&DEV_0001\\1", "net3b", 0x3B, 1);
    // The address is deliberately not zero: the test expects 0000:00:00.0 for this device, so an
    // address used despite the missing bus number would show up as a wrong location.
    node("PCI\\VEN_1AB4&DEV_0002\\0", "nobus", -1, 0x00050002);
    // Ten buses from 0x40 with eight devices each; the device number sits in the high word of the
    // address, so i = 9 is bus 0x41, device 1, function 0. At 12 characters and a separator each,
    // 80 entries would take 1039 characters.
    for (int i = 0; i < 80; ++i)
      node("PCI\\VEN_1AB4&DEV_0100\\" + std::to_string(i), "pci", 0x40 + i / 8, (i % 8) << 16);
    // Names the same service and has a bus number, but is no PCI device, so it must not appear
    // among net3b's locations.
    nodes.push_back({{"id", "ACPI\\PNP0A08\\0"}, {"properties", {{"Service", "net3b"}, {"BusNumber", 9}}}});
    std::ofstream(winhost::MachineDir() + "/devices.json") << nlohmann::json{{"nodes", nodes}}.dump();
    std::ofstream(winhost::MachineDir() + "/services.json") << R"({"running": ["notifier"]})";

    const fs::path drivers = fs::path(host_.path()) / "drives/c/Windows/System32/drivers";
    fs::create_directories(drivers);
    for (const char* name : {"net3b.sys", "nobus.sys", "pci.sys", "halted.sys"})
      fs::copy_file(std::string(VERSION_IMAGES) + "/full.exe", drivers / name);
    fs::copy_file(std::string(VERSION_IMAGES) + "/full.exe", drivers.parent_path() / "notifier.exe");
    Service(u"net3b", 1, 1, u"System32\\drivers\\net3b.sys");
    Service(u"nobus", 1, 1, u"System32\\drivers\\nobus.sys");
    Service(u"pci", 1, 0, u"System32\\drivers\\pci.sys");
    Service(u"halted", 1, 3, u"System32\\drivers\\halted.sys");
    Service(u"notifier", 0x110, 3, u"%SystemRoot%\\System32\\notifier.exe");
    Service(u"idle", 0x10, 3, u"%SystemRoot%\\System32\\notifier.exe");

    // Child processes inherit the environment as it is when they start, so this has to come before
    // the simulator's start; the next call scales the clock of the test process itself.
    setenv("WINHOST_TIME_SCALE", "20", 1);
    winhost::clock::UseScaledClock(20);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    g_Parameters.EnableBlackbox = 1;
    ASSERT_TRUE(BlackboxStart());
  }
  void TearDown() override {
    BlackboxStop();
    simulator_.Stop();
    winhost::clock::UseRealClock();
    unsetenv("WINHOST_TIME_SCALE");
  }

  static void Service(const std::u16string& name, DWORD type, DWORD start, const std::u16string& image) {
    RegKey key(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\" + name);
    ASSERT_TRUE(key.SetValue(u"Type", type));
    ASSERT_TRUE(key.SetValue(u"Start", start));
    ASSERT_TRUE(key.SetValue(u"ImagePath", image, REG_EXPAND_SZ));
  }

  // Reads the whole file again on each call, so it can be polled while records are still arriving.
  // A line that does not parse, such as one half written, yields a discarded value instead of an
  // exception and is skipped.
  std::vector<Logged> Records() const {
    std::vector<Logged> out;
    std::ifstream in(host_.path() + "/xmc/rdq.jsonl");
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (!record.is_object() || (record["code"] != 5 && record["code"] != 6)) continue;
      const std::string hex = record["data"].get<std::string>();
      std::vector<unsigned char> data;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        data.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      Logged logged;
      logged.code = record["code"].get<int>();
      // The flags are a little-endian word: bytes 01 00 give 1.
      logged.flags = data.size() >= 2 ? data[0] | data[1] << 8 : -1;
      logged.data_size = data.size();
      std::string text;
      // Texts follow the flags, each ended by a zero byte. The last byte of the data is not looked
      // at, so 01 00 41 00 00 gives the single text "A".
      for (std::size_t i = 2; i + 1 < data.size(); ++i) {
        if (data[i] == 0) {
          logged.texts.push_back(text);
          text.clear();
        } else {
          text.push_back(static_cast<char>(data[i]));
        }
      }
      out.push_back(std::move(logged));
    }
    return out;
  }

  // Declared before the simulator so that it is destroyed after it.
  winhost::testing::TempHostWithEmptyMachine host_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(DriverServiceLogTest, DriversWithTheirFunctionsAndServices) {
  ServiceList services;
  services.Enumerate(0x13F);
  LogRunningDriversAndServices(services);
  ASSERT_TRUE(tlr_service_test::WaitFor([&] { return Records().size() >= 4; }));
  const std::vector<Logged> records = Records();
  ASSERT_EQ(records.size(), 4u) << "three running drivers, one running service";

  // Drivers in the manager's order, the first flagged 1 and the last 2; the stopped one is not there.
  EXPECT_EQ(records[0].code, 5);
  // 1 marks the first record of a list and 2 the last; one in between has 0, and a list of one has
  // both, 3.
  EXPECT_EQ(records[0].flags, 1);
  EXPECT_EQ(records[0].texts[0], "net3b");
  EXPECT_EQ(records[0].texts[1], "C:\\Windows\\System32\\drivers\\net3b.sys");
  EXPECT_EQ(records[0].texts[2], "10.2.3.4");
  EXPECT_EQ(records[0].texts[4], "Fabrikam Devices");
  EXPECT_EQ(records[0].texts[5], "0000:3B:00.0 0000:3B:00.1") << "PCI functions only, present ones";
  EXPECT_EQ(records[1].texts[0], "nobus");
  EXPECT_EQ(records[1].flags, 0);
  EXPECT_EQ(records[1].texts[5], "0000:00:00.0") << "no bus number: no address read either";

  // The driver of 80 functions keeps the whole entries that fit its record.
  EXPECT_EQ(records[2].texts[0], "pci");
  EXPECT_EQ(records[2].flags, 2);
  EXPECT_LE(records[2].data_size, kBlackboxMaxData);
  const std::string& locations = records[2].texts[5];
  EXPECT_EQ(locations.rfind("0000:40:00.0 0000:40:01.0 ", 0), 0u) << locations;
  // n entries joined by spaces take 13n - 1 characters, so a cut inside an entry would leave a
  // remainder here.
  EXPECT_EQ((locations.size() + 1) % 13, 0u) << "whole entries only: " << locations;
  EXPECT_GT(locations.size(), 700u);

  // The running service of type 0x110, alone: flags 3.
  EXPECT_EQ(records[3].code, 6);
  EXPECT_EQ(records[3].flags, 3);
  EXPECT_EQ(records[3].texts[0], "notifier");
  // One text fewer than the drivers' records hold at least, whose sixth is the locations.
  EXPECT_EQ(records[3].texts.size(), 5u);
}

TEST(DriverLocations, CutAfterTheLastEntryThatFits) {
  std::string locations;
  for (int i = 0; i < 100; ++i)
    locations += (i == 0 ? "" : " ") + std::string("0000:01:00.") + std::to_string(i % 8);
  const std::string cut = FitDriverLocations(locations, 100);
  // Two bytes of flags, 100 for the other texts, the locations with their terminating zero, and
  // one closing byte.
  EXPECT_LE(2 + 100 + cut.size() + 1 + 1, kBlackboxMaxData);
  // One more entry with its separator would not fit, so the cut is no shorter than it has to be.
  EXPECT_GT(2 + 100 + cut.size() + 13 + 1 + 1, kBlackboxMaxData);
  EXPECT_EQ(locations.compare(0, cut.size(), cut), 0);
  EXPECT_EQ(locations[cut.size()], ' ');
  EXPECT_EQ(FitDriverLocations("0000:01:00.0", 100), "0000:01:00.0");
  // Even one entry would need 2 + 980 + 12 + 2 = 996 bytes; the result is then empty, not part of
  // an entry.
  EXPECT_EQ(FitDriverLocations(locations, 980), "");
}

}  // namespace
