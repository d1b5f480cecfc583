// libqvsrv's processor commands against the simulator's service 0, on the fast clock, with a processor
// description of the test's own.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "libqvsrv/util/expr.h"
#include "libqvsrv/xmc/xmc_control.h"
#include "libqvsrv/xmc/xmc_queries.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"

namespace {

constexpr double kTimeScale = 10;

nlohmann::json Processor() {
  return nlohmann::json::parse(R"({
    "hardware_code": 6, "generation": 5, "security_state": 3, "version": "2.70", "date": "2020-01-02",
    "powerpic": {"version": "3.2.17", "info": 9, "flag": true},
    "millhaven": {"version": "2.5.33", "info": 4, "boot_loader": "1.3"},
    "nvme_backplanes": [{"positions": [1, 2], "type": 3, "id": "00112233445566778899aabbccddeeff"},
                        {"absent": true, "type": 1}],
    "inventory": {"first": [{"guid": "0102030405060708090a0b0c0d0e0f10", "name": "System ROM"},
                            {"guid": "1102030405060708090a0b0c0d0e0f10", "name": "Power PIC"}],
                  "second": [{"guid": "2102030405060708090a0b0c0d0e0f10", "name": "Backplane"}]},
    "devices": [{"device": 1, "status": 2, "value": 7}, {"device": 2, "status": 4, "extended": false}],
    "plat_def": {"version": "1.4.2.0", "table": 33},
    "pass_string": "Widget-Pass",
    "banks": {"memid": "00112233a5", "gpi": "0102", "gpo": "0000", "cpld": "ff00", "xpld": "0f"},
    "i2c": [{"first": 2, "second": 80, "data": "0a0b0c"}],
    "host_reset_mode": 1,
    "repository": "repo"
  })");
}

class XmcTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(Processor()); }
  void Start(const nlohmann::json& processor) {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(kTimeScale);
    const std::string machine = host_.path() + "/machine";
    std::ofstream(machine + "/xmc.json") << nlohmann::json{{"processor", processor}}.dump();
    std::system(("mkdir -p " + machine + "/repo").c_str());
    qvsrv::MpcForgetProcessorStateForTesting();
    XMC::ForgetGenerationForTesting();
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    MpcInitialize();
    ASSERT_EQ(MpcCreateSpecial(&channel_.handle, 0), 0u);
  }
  void TearDown() override {
    channel_.Close();
    MpcTerminate();
    simulator_.Stop();
  }
  std::string Command(const std::string& line) { return simulator_.Command(line); }

  winhost::testing::TempHostWithEmptyMachine host_;
  xmcsim::SimulatorProcess simulator_;
  MPC::Channel channel_;
};

TEST_F(XmcTest, FirmwareVersionAndGeneration) {
  int major = 0, minor = 0, generation = 0;
  XMIF::DATE date = 0;
  ASSERT_TRUE(XMC::GetFirmwareVersion(&channel_, &major, &minor, &generation, &date));
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 70);
  EXPECT_EQ(generation, 5);
  EXPECT_EQ(XMC::GetPackedFirmwareVersion(&channel_), 0x05024600u);
  EXPECT_EQ(XMC::GetFirmwareVersionString(&channel_), u"XMC 5 version 2.70 (01/02/2020)");
  EXPECT_EQ(XMC::GetSecurityState(&channel_), 3u);
  qvsrv::FwVersion version;
  ASSERT_TRUE(XMC::GetFirmwareVersion(nullptr, &version));  // a channel for the one call
  EXPECT_EQ(version.ToString(), u"2.70 (01/02/2020)");
  EXPECT_EQ(XMC::GetGeneration(&channel_), 5);
  ASSERT_EQ(Command("security hardware-code 7"), "ok\n");
  ASSERT_EQ(Command("security generation 0"), "ok\n");
  ASSERT_TRUE(XMC::GetFirmwareVersion(&channel_, nullptr, nullptr, &generation, nullptr));
  EXPECT_EQ(generation, 3);
  EXPECT_EQ(XMC::GetSecurityState(&channel_), 3u);
  EXPECT_EQ(XMC::GetGeneration(&channel_), 5);  // cached from the first answer
}

TEST_F(XmcTest, DeviceVersions) {
  qvsrv::FwVersion version;
  bool flag = false;
  ASSERT_TRUE(XMC::DeviceInfo::PowerPIC::GetVersion(&channel_, &version, &flag));
  EXPECT_EQ(version.ToString(), u"3.2.17");
  EXPECT_TRUE(flag);
  unsigned char info = 0;
  ASSERT_TRUE(
      XMC::DeviceInfo::PowerPIC::GetInformation(&channel_, &info, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(info, 9);
  ASSERT_TRUE(XMC::DeviceInfo::Millhaven::GetVersion(&channel_, &version));
  EXPECT_EQ(version.ToString(), u"2.5.33");
  int major = 0, minor = 0;
  ASSERT_TRUE(XMC::DeviceInfo::Millhaven::GetBootLoaderVersion(&channel_, &major, &minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 3);
  // Table version 0x21: the low nibble 1 is accepted.
  ASSERT_TRUE(XMC::GetPlatDefVersion(&channel_, &version));
  EXPECT_EQ(version.ToString(), u"1.4.2");
  EXPECT_EQ(XMC::GetPassString(&channel_), u"Widget-Pass");
  EXPECT_TRUE(XMC::Ping(&channel_, 5000, true));
  EXPECT_TRUE(XMC::Ping(&channel_, 0, false));
}

TEST_F(XmcTest, BackplanesInventoryAndDevices) {
  ASSERT_EQ(XMC::DeviceInfo::NVMeBackplane::GetCount(&channel_), 2);
  unsigned char type = 0, id[16] = {};
  int p1 = -1, p2 = -1;
  bool absent = true;
  ASSERT_TRUE(XMC::DeviceInfo::NVMeBackplane::GetInformation(&channel_, 0, &type, id, &p1, &p2, &absent));
  EXPECT_FALSE(absent);
  EXPECT_EQ(p1, 1);
  EXPECT_EQ(p2, 2);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(id[15], 0xff);
  ASSERT_TRUE(XMC::DeviceInfo::NVMeBackplane::GetInformation(&channel_, 1, &type, id, &p1, &p2, &absent));
  EXPECT_TRUE(absent);
  EXPECT_EQ(p1, 0);
  EXPECT_EQ(p2, 0);
  EXPECT_FALSE(XMC::DeviceInfo::NVMeBackplane::GetInformation(&channel_, 2, &type, id, &p1, &p2, &absent));
  const auto inventory = XMC::GetSecureFlashInventory(&channel_);
  ASSERT_EQ(inventory.size(), 3u);
  EXPECT_EQ(inventory[0].listFlag, 0u);
  EXPECT_EQ(inventory[1].listFlag, 0u);
  EXPECT_EQ(inventory[2].listFlag, 1u);
  EXPECT_STREQ(inventory[2].name, "Backplane");
  unsigned status = 0;
  int value = 0;
  ASSERT_TRUE(XMC::GetDeviceStatusEx(&channel_, 1, &status, &value, nullptr));
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(value, 7);
  ASSERT_TRUE(XMC::GetDeviceStatus(&channel_, 2, &status, nullptr));
  EXPECT_EQ(status, 4u);
  EXPECT_FALSE(XMC::GetDeviceStatus(&channel_, 9, &status, nullptr));
  // Device 2 refuses the extended command but takes the plain one.
  EXPECT_TRUE(XMC::SuspendDevicePolling(&channel_, 2, 30));
  EXPECT_FALSE(XMC::SuspendDevicePolling(&channel_, 9, 30));
}

TEST_F(XmcTest, RegistersI2CAndHostReset) {
  unsigned char byte = 0;
  ASSERT_TRUE(XMC::ReadMEMID(&channel_, 4, &byte));
  EXPECT_EQ(byte, 0xa5);
  EXPECT_FALSE(XMC::ReadMEMID(&channel_, 40, &byte));
  ASSERT_TRUE(XMC::WriteGPO(&channel_, 1, 0x3c));
  ASSERT_TRUE(XMC::ReadGPO(&channel_, 1, &byte));
  EXPECT_EQ(byte, 0x3c);
  unsigned char read[4] = {};
  ASSERT_TRUE(XMC::I2CTransaction(&channel_, 2, 80, nullptr, 0, read, 3));
  EXPECT_EQ(read[2], 0x0c);
  EXPECT_FALSE(XMC::I2CTransaction(&channel_, 2, 80, nullptr, 0, read, 4));  // 3 of 4 bytes: 9999
  const unsigned char data[40] = {};
  EXPECT_TRUE(XMC::I2CTransaction(&channel_, 2, 80, data, 40, nullptr, 0));
  XMIF::CMD::HostReset::ResetMode mode{};
  ASSERT_TRUE(XMC::SetHostResetMode(nullptr, static_cast<XMIF::CMD::HostReset::ResetMode>(2), &mode));
  EXPECT_EQ(static_cast<int>(mode), 2);
}

TEST_F(XmcTest, ExpressionsReadTheBanks) {
  const qvsrv::Expr::FunctionDef functions[] = {{u"GPI", qvsrv::Expr::Function_GPI, &channel_},
                                                {u"MemID", qvsrv::Expr::Function_MemID, &channel_},
                                                {u"CPLD", qvsrv::Expr::Function_CPLD, &channel_},
                                                {u"XPLD", qvsrv::Expr::Function_XPLD, &channel_},
                                                {nullptr, nullptr, nullptr}};
  struct Case {
    const char16_t* text;
    int code;
    std::int32_t value;
  } cases[] = {
      {u"MemID(3)", 0, 0x33},
      {u"MemID(4, 5)", 0, 1},
      {u"MemID(4, 4 : 6)", 0, 2},
      {u"GPI(8)", 0, 0},
      {u"GPI(9)", 0, 1},
      {u"GPI(0) && CPLD(0, 7)", 0, 1},
      {u"XPLD(0, 0 : 3) == 15", 0, 1},
      {u"MemID(200)", 6, 0},
  };
  for (const auto& c : cases) {
    std::int32_t value = -1;
    EXPECT_EQ(qvsrv::EvaluateIntegerExpression(c.text, &value, nullptr, functions, nullptr), c.code);
    if (c.code == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
