// libqvsrv's kernel driver wrappers against the system I/O driver's device side (kpzsysio64): the
// driver installed on first use and removed by its last user, the SMBIOS area read through physical
// memory and compared with `cmp` against the description's dump, a pre-existing driver service kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/records/sysio_requests.h"
#include "libqvsrv/winapi/kernel_driver.h"
#include "libqvsrv/winapi/win_service.h"
#include "platform/base/clock.h"
#include "platform/base/host.h"
#include "platform/devices/endpoints.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using qvsrv::SystemIoDriver;
using qvsrv::WinService;

std::vector<char> SampleDump() {
  std::ifstream in(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/smbios.bin", std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool DeviceServes() {
  return std::filesystem::exists(winhost::devices::EndpointDirectory() + "/" + SYSIO_DEVICE_NAME);
}

// A machine of its own with the sample's firmware (and no driver service): what the library installs
// there is its own.
class QvsrvSysioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseScaledClock(100);
    for (const char* file : {"firmware.json", "smbios.bin"})
      std::filesystem::copy_file(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/" + file,
                                 root_.path() + "/machine/" + file);
  }
  // Nothing of the driver's may outlive the test: its device side runs while the service runs.
  void TearDown() override {
    WinService left(SYSIO_SERVICE_NAME);
    if (left.IsRunning()) left.Stop(30000);
  }
  winhost::testing::TempHostWithEmptyMachine root_;
};

// The bundled sample, whose KPZSYSIO service the system installed before.
class QvsrvSysioSampleTest : public ::testing::Test {
 protected:
  void SetUp() override { winhost::clock::UseScaledClock(100); }
  void TearDown() override {
    WinService left(SYSIO_SERVICE_NAME);
    if (left.IsRunning()) left.Stop(30000);
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvSysioTest, ReadsTheSmbiosAreaThroughTheDriverAndRemovesWhatItInstalled) {
  {
    SystemIoDriver driver;
    ASSERT_TRUE(driver.IsValid());
    EXPECT_TRUE(WinService(SYSIO_SERVICE_NAME).IsRunning());
    EXPECT_EQ(std::u16string(WinService(SYSIO_SERVICE_NAME).Info().GetDisplayName()), u"kpzsysio driver");
    {
      SystemIoDriver second;  // a second user shares the install
      EXPECT_TRUE(second.IsValid());
    }
    EXPECT_TRUE(WinService(SYSIO_SERVICE_NAME).Exists());

    const std::vector<char> dump = SampleDump();
    // The table follows the 32-byte entry point in the sample's dump, as in its physical memory.
    ASSERT_GT(dump.size(), 32u);
    char anchor[24];
    ASSERT_TRUE(driver.ReadPhysicalMemory(0xF0000, anchor, sizeof anchor));
    EXPECT_EQ(std::string(anchor, 5), "_SM3_");
    std::vector<char> table(dump.size() - 32);
    ASSERT_TRUE(driver.ReadPhysicalMemory(0x20, table.data(), static_cast<DWORD>(table.size())));
    const std::string read_path = root_.path() + "/table-read.bin";
    const std::string dump_path = root_.path() + "/table-dump.bin";
    std::ofstream(read_path, std::ios::binary)
        .write(table.data(), static_cast<std::streamsize>(table.size()));
    std::ofstream(dump_path, std::ios::binary)
        .write(dump.data() + 32, static_cast<std::streamsize>(table.size()));
    EXPECT_EQ(std::system(("cmp -s " + read_path + " " + dump_path).c_str()), 0);

    char unmapped[16];
    EXPECT_FALSE(driver.ReadPhysicalMemory(0x200000, unmapped, sizeof unmapped));
    std::filesystem::create_directories(root_.path() + "/sysio");
    std::ofstream(root_.path() + "/sysio/short-read") << "on\n";
    EXPECT_FALSE(driver.ReadPhysicalMemory(0xF0000, anchor, sizeof anchor));
    std::filesystem::remove(root_.path() + "/sysio/short-read");

    std::uint64_t address = 0;
    std::uint64_t physical = 0;
    ASSERT_TRUE(driver.AllocatePhysicalMemory(0x1000, &address, &physical));
    EXPECT_EQ(physical, 0x100000000ull);
    EXPECT_NE(address, 0u);
    driver.FreePhysicalMemory();
  }
  EXPECT_FALSE(WinService(SYSIO_SERVICE_NAME).Exists());
  EXPECT_FALSE(DeviceServes());
}

TEST_F(QvsrvSysioSampleTest, ADriverServiceThatExistedBeforeSurvivesItsUse) {
  ASSERT_TRUE(WinService(SYSIO_SERVICE_NAME).Exists());
  {
    SystemIoDriver driver;
    ASSERT_TRUE(driver.IsValid());
    char anchor[5];
    EXPECT_TRUE(driver.ReadPhysicalMemory(0xF0000, anchor, sizeof anchor));
  }
  // Reconfigured to the library's settings and running, but not removed.
  WinService kept(SYSIO_SERVICE_NAME);
  EXPECT_TRUE(kept.Exists());
  EXPECT_EQ(kept.Info().GetStartType(), SERVICE_DEMAND_START);
  EXPECT_TRUE(kept.IsRunning());
  EXPECT_TRUE(DeviceServes());
}

TEST_F(QvsrvSysioTest, RequestsOnAClosedDriverAreRefused) {
  qvsrv::LegacyWinDriver closed;
  EXPECT_FALSE(closed.IsValid());
  EXPECT_EQ(closed.IoControl(SYSIO_IOCTL_FREE_PHYSICAL_MEMORY, nullptr, 0, nullptr, 0, nullptr, 1000),
            ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(closed.Open(u"\\\\.\\global\\KPZSYSIO"));
  EXPECT_EQ(qvsrv::LegacyWinDriver::Remove(u"nosuchdriver.sys", true), 0u);
}

}  // namespace
