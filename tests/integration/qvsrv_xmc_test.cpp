// libqvsrv's processor commands against the simulator's service 0, on the fast clock, with a processor
// description of the test's own.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "libqvsrv/util/expr.h"
#include "libqvsrv/xmc/device_flash.h"
#include "libqvsrv/xmc/xmc_control.h"
#include "libqvsrv/xmc/xmc_queries.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/crt/crt.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"
#include "tornel_config.h"

namespace {

// Runs the library's processor commands over a real channel to a simulated processor and compares
// the answers with a JSON description that the fixture writes to disk. XmcTest builds that world
// for each test: scaled clock, description, simulator process, then channel; tests change the
// simulator's state through text commands while it runs. FlashTest adds a key directory shared by
// its suite and packages generated by a Python script. Where the answer alone isn't enough, a
// packet observer records what was sent. The library caches the generation across calls, so it
// must be forgotten whenever a test changes that answer.
constexpr double kTimeScale = 10;

// The expected values in the tests below are read off this text, so an edit here must be matched
// there. Bank and I2C data are hex strings with two digits a byte: offset 4 of memid is 0xa5.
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
    "repository": "repo",
    "flash": {"trust": "ca.pem"}
  })");
}

// The channel goes through the simulator, so Start() brings the simulator up first and TearDown()
// takes things down in reverse: channel, library, simulator.
class XmcTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(Processor()); }
  // Takes the description as a parameter and reports trouble through ASSERT, which only leaves
  // this function; it therefore has to return void.
  void Start(const nlohmann::json& processor) {
    // Must be the same number as kTimeScale. The variable is set before the simulator starts so
    // that a child process inherits it and both sides run at one speed.
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(kTimeScale);
    const std::string machine = host_.path() + "/machine";
    // The stream is a temporary, closed at the end of this statement, so the whole description is
    // on disk before the simulator starts.
    std::ofstream(machine + "/xmc.json") << nlohmann::json{{"processor", processor}}.dump();
    std::system(("mkdir -p " + machine + "/repo").c_str());
    // Both calls drop state kept in this test process. Without them a generation cached by an
    // earlier test would answer for the new simulator.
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
  // One byte a field from the top: generation 0x05, major 0x02, minor 0x46 (70), then 0x00.
  EXPECT_EQ(XMC::GetPackedFirmwareVersion(&channel_), 0x05024600u);
  // The description's date 2020-01-02 is printed month first, as 01/02/2020.
  EXPECT_EQ(XMC::GetFirmwareVersionString(&channel_), u"XMC 5 version 2.70 (01/02/2020)");
  EXPECT_EQ(XMC::GetSecurityState(&channel_), 3u);
  qvsrv::FwVersion version;
  ASSERT_TRUE(XMC::GetFirmwareVersion(nullptr, &version));  // a channel for the one call
  EXPECT_EQ(version.ToString(), u"2.70 (01/02/2020)");
  EXPECT_EQ(XMC::GetGeneration(&channel_), 5);
  // From here the simulator answers differently from the description. Generation is reported as 0,
  // yet 3 comes back, so the result isn't simply a copy of that field.
  ASSERT_EQ(Command("security hardware-code 7"), "ok\n");
  ASSERT_EQ(Command("security generation 0"), "ok\n");
  ASSERT_TRUE(XMC::GetFirmwareVersion(&channel_, nullptr, nullptr, &generation, nullptr));
  EXPECT_EQ(generation, 3);
  EXPECT_EQ(XMC::GetSecurityState(&channel_), 3u);
  // The fresh query above gave 3, but this call still returns 5: GetGeneration() doesn't ask again
  // until ForgetGenerationForTesting().
  EXPECT_EQ(XMC::GetGeneration(&channel_), 5);  // cached from the first answer
}

TEST_F(XmcTest, DeviceVersions) {
  qvsrv::FwVersion version;
  bool flag = false;
  ASSERT_TRUE(XMC::DeviceInfo::PowerPIC::GetVersion(&channel_, &version, &flag));
  EXPECT_EQ(version.ToString(), u"3.2.17");
  EXPECT_TRUE(flag);
  unsigned char info = 0;
  // Outputs the caller doesn't want may be null; only the info byte is requested.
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
  // The absent backplane counts too, so valid indexes are 0 and 1, and index 2 is refused below.
  ASSERT_EQ(XMC::DeviceInfo::NVMeBackplane::GetCount(&channel_), 2);
  unsigned char type = 0, id[16] = {};
  // The outputs start with values that the first backplane can't give, so a call that returns true
  // without filling them is caught.
  int p1 = -1, p2 = -1;
  bool absent = true;
  ASSERT_TRUE(XMC::DeviceInfo::NVMeBackplane::GetInformation(&channel_, 0, &type, id, &p1, &p2, &absent));
  EXPECT_FALSE(absent);
  EXPECT_EQ(p1, 1);
  EXPECT_EQ(p2, 2);
  EXPECT_EQ(type, 3);
  // The last of the 16 id bytes, which shows that the whole id was copied.
  EXPECT_EQ(id[15], 0xff);
  ASSERT_TRUE(XMC::DeviceInfo::NVMeBackplane::GetInformation(&channel_, 1, &type, id, &p1, &p2, &absent));
  EXPECT_TRUE(absent);
  // An absent backplane overwrites the positions 1 and 2 left from the previous call with 0.
  EXPECT_EQ(p1, 0);
  EXPECT_EQ(p2, 0);
  EXPECT_FALSE(XMC::DeviceInfo::NVMeBackplane::GetInformation(&channel_, 2, &type, id, &p1, &p2, &absent));
  // The two lists come back as one: two entries of "first" with listFlag 0, followed by the one of
  // "second" with listFlag 1.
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
  // The description has no device 9, so the query fails instead of reporting a default status.
  EXPECT_FALSE(XMC::GetDeviceStatus(&channel_, 9, &status, nullptr));
  // Device 2 refuses the extended command but takes the plain one.
  EXPECT_TRUE(XMC::SuspendDevicePolling(&channel_, 2, 30));
  EXPECT_FALSE(XMC::SuspendDevicePolling(&channel_, 9, 30));
}

TEST_F(XmcTest, RegistersI2CAndHostReset) {
  unsigned char byte = 0;
  ASSERT_TRUE(XMC::ReadMEMID(&channel_, 4, &byte));
  EXPECT_EQ(byte, 0xa5);
  // The memid bank holds five bytes, so offset 40 lies outside it.
  EXPECT_FALSE(XMC::ReadMEMID(&channel_, 40, &byte));
  ASSERT_TRUE(XMC::WriteGPO(&channel_, 1, 0x3c));
  // Read back through the processor: the bank started as 0000, so 0x3c can only come from the
  // write.
  ASSERT_TRUE(XMC::ReadGPO(&channel_, 1, &byte));
  EXPECT_EQ(byte, 0x3c);
  unsigned char read[4] = {};
  // With no bytes to write, this is a pure read; it returns the description's 0a 0b 0c for bus
  // pair 2 and 80.
  ASSERT_TRUE(XMC::I2CTransaction(&channel_, 2, 80, nullptr, 0, read, 3));
  EXPECT_EQ(read[2], 0x0c);
  EXPECT_FALSE(XMC::I2CTransaction(&channel_, 2, 80, nullptr, 0, read, 4));  // 3 of 4 bytes: 9999
  const unsigned char data[40] = {};
  EXPECT_TRUE(XMC::I2CTransaction(&channel_, 2, 80, data, 40, nullptr, 0));
  XMIF::CMD::HostReset::ResetMode mode{};
  ASSERT_TRUE(XMC::SetHostResetMode(nullptr, static_cast<XMIF::CMD::HostReset::ResetMode>(2), &mode));
  // The description starts with mode 1, so the 2 returned here is the mode just set, not the
  // previous one.
  EXPECT_EQ(static_cast<int>(mode), 2);
}

TEST_F(XmcTest, ExpressionsReadTheBanks) {
  // Each entry ties a name in the expression text to a reader and the channel it uses; the null
  // entry ends the table.
  const qvsrv::Expr::FunctionDef functions[] = {{u"GPI", qvsrv::Expr::Function_GPI, &channel_},
                                                {u"MemID", qvsrv::Expr::Function_MemID, &channel_},
                                                {u"CPLD", qvsrv::Expr::Function_CPLD, &channel_},
                                                {u"XPLD", qvsrv::Expr::Function_XPLD, &channel_},
                                                {nullptr, nullptr, nullptr}};
  // Worked from the banks: byte 4 of memid is 0xa5 = 10100101, so bit 5 is 1 and bits 4 to 6 are
  // 010 = 2. GPI takes one running bit number: with bytes 01 02, bit 8 is bit 0 of the second byte
  // (0) and bit 9 is its bit 1 (1). The low four bits of 0x0f give 15.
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
    // After an error, such as code 6 for an offset beyond the bank, the value is left unchecked.
    if (c.code == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Returns only standard output, unless the command itself redirects the rest. The exit status is
// dropped, so callers judge by the output or by the files made.
std::string Shell(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // fread returns 0 at the end of the output; a short block before that is still appended in full.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string Sha256Sum(const std::string& file) {
  // sha256sum prints 64 hex digits and then the file name; cutting the name off lets copies under
  // different paths compare equal.
  return Shell("sha256sum '" + file + "'").substr(0, 64);
}

// The host path behind C:\Windows\Temp\name, for looking at a file the library wrote without going
// through the library.
std::string DrivePath(const std::string& root, const std::string& name) {
  return root + "/drives/c/Windows/Temp/" + name;
}

TEST_F(XmcTest, RepositoryFilesArriveWhole) {
  const std::string repo = host_.path() + "/machine/repo/";
  // Covers an empty file, exact multiples of 2048, one byte more than 4096, and a file of many
  // blocks.
  for (int size : {0, 2048, 4096, 4097, 70000}) {
    SCOPED_TRACE(size);
    const std::string name = "file" + std::to_string(size) + ".bin";
    // The files stay in the repository for the whole test: file4096.bin and file0.bin are fetched
    // again after the loop.
    Shell("head -c " + std::to_string(size) + " /dev/urandom > '" + repo + name + "'");
    const std::u16string target = winhost::Utf8ToWide("C:\\Windows\\Temp\\" + name);
    ASSERT_TRUE(XMC::GetFileFromRepo(&channel_, name.c_str(), target.c_str()));
    EXPECT_EQ(Sha256Sum(DrivePath(host_.path(), name)), Sha256Sum(repo + name));
  }
  EXPECT_FALSE(XMC::GetFileFromRepo(&channel_, "missing.bin", u"C:\\Windows\\Temp\\missing.bin"));
  // A refused transfer must not leave even an empty target file.
  EXPECT_NE(::access(DrivePath(host_.path(), "missing.bin").c_str(), F_OK), 0);
  // A file that can't be created fails, cancels the transfer and leaves nothing behind.
  EXPECT_FALSE(XMC::GetFileFromRepo(&channel_, "file4096.bin", u"C:\\No\\Such\\Folder\\x.bin"));
  // Shows that the channel can start another transfer right after the failed one.
  EXPECT_TRUE(XMC::GetFileFromRepo(&channel_, "file0.bin", u"C:\\Windows\\Temp\\again.bin"));
}

// Guards g_packets, so packets may be recorded on one thread while a test reads them on another.
std::mutex g_packets_mutex;
std::vector<std::vector<BYTE>> g_packets;
// The bytes are copied, because the pointer belongs to the caller. Packets arrive from all
// commands; Recording::Of() sorts them out later.
void RecordPacket(const BYTE* packet, DWORD length, void*) {
  std::lock_guard lock(g_packets_mutex);
  g_packets.emplace_back(packet, packet + length);
}

// Records sent packets for as long as it lives. Use one at a time: construction empties the shared
// list, and destruction removes the observer whoever installed it. That is why tests put
// successive recordings in separate blocks.
class Recording {
 public:
  Recording() {
    std::lock_guard lock(g_packets_mutex);
    g_packets.clear();
    qvsrv::SetSentPacketObserverForTesting(RecordPacket, nullptr);
  }
  ~Recording() { qvsrv::SetSentPacketObserverForTesting(nullptr, nullptr); }
  // The packets of one command code.
  std::vector<std::vector<BYTE>> Of(WORD command) const {
    std::lock_guard lock(g_packets_mutex);
    std::vector<std::vector<BYTE>> out;
    // The length check comes first, since the command word sits at offset 4 and shorter packets
    // have nothing to read there.
    for (const auto& p : g_packets)
      if (p.size() >= 8 && XMIF::LoadWord(p.data() + 4) == command) out.push_back(p);
    return out;
  }
};

TEST_F(XmcTest, RebootWaitsAndPingsThreeTimes) {
  Recording recording;
  // Taken before the two Reset calls, so their time is part of the measured total as well. Times
  // are in the scaled clock's milliseconds.
  const std::uint64_t start = winhost::clock::NowMs();
  EXPECT_TRUE(XMC::Reset(&channel_, "soft"));
  EXPECT_FALSE(XMC::Reset(&channel_, "wrong"));
  ASSERT_TRUE(XMC::Reboot(&channel_, true));
  const std::uint64_t took = winhost::clock::NowMs() - start;
  EXPECT_GE(took, 45000u);  // the pause, then the processor's silence has ended
  // The caller's channel must still be open after the reboot; the ping at the end uses it.
  EXPECT_NE(channel_.handle, nullptr);
  EXPECT_GE(recording.Of(0x0FFF).size(), 3u);
  EXPECT_TRUE(XMC::Ping(&channel_, 16, false));
}

TEST_F(XmcTest, WaitForRebootAllowsFifteenSecondsOrTheRest) {
  // The 120 s silence lies between the two limits. For 30 s, the 45 s pause leaves nothing over,
  // so the 15 s minimum applies and waiting ends at about 60 s, too early. For 200 s, 200 - 45 =
  // 155 s remain after the pause, and the processor answers again in time.
  for (int seconds : {30, 200}) {
    SCOPED_TRACE(seconds);
    ASSERT_EQ(Command("fault silence 120000"), "ok\n");
    const std::uint64_t start = winhost::clock::NowMs();
    const bool alive = XMC::WaitForRebootToComplete(&channel_, seconds);
    const std::uint64_t took = winhost::clock::NowMs() - start;
    if (seconds == 30) {
      EXPECT_FALSE(alive);
      EXPECT_GE(took, 60000u);
      EXPECT_LT(took, 80000u);
    } else {
      EXPECT_TRUE(alive);  // the silence ends within the 155 s allowed after the pause
      EXPECT_GE(took, 120000u);
    }
  }
}

// The keys are made once for the suite, while each test still gets its own host directory,
// simulator and channel from XmcTest.
class FlashTest : public XmcTest {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run side by side out of each other's
    // keys.
    pki_ = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
           "/qvsrv-flash-pki-" + std::to_string(::getpid());
    Shell("python3 " + Script() + " pki '" + pki_ + "' 2>&1");
  }
  static void TearDownTestSuite() { Shell("rm -rf '" + pki_ + "'"); }
  static std::string Script() {
    return std::string(TORNEL_SOURCE_DIR) + "/tests/integration/make_flash_package.py";
  }
  void SetUp() override {
    XmcTest::SetUp();
    // The name must match "trust" under "flash" in Processor(). The copy is made after the base
    // class has started the simulator.
    Shell("cp '" + pki_ + "/ca.pem' '" + host_.path() + "/machine/ca.pem'");
  }
  // A generated package's path.
  std::string Make(const std::string& name, const std::string& options) {
    const std::string path = host_.path() + "/" + name;
    // The options go in unquoted on purpose, so the shell splits them and a test can quote a value
    // with spaces itself. The script's output is dropped; a failed run shows up as a missing file.
    Shell("python3 " + Script() + " package '" + path + "' --pki '" + pki_ + "' " + options + " 2>&1");
    return path;
  }
  // An unreadable file gives an empty vector, which is why tests check the size before flashing.
  static std::vector<BYTE> Read(const std::string& path) {
    std::vector<BYTE> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    BYTE buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
  }
  static std::string pki_;
};
// A static data member declared in the class needs this one definition; SetUpTestSuite() fills it
// before the first test.
std::string FlashTest::pki_;

// Keeps everything the flasher reports, in order. The lists aren't cleared between flashes, so
// front() and back() describe a single run only with a new object.
class RecordingFlasher : public XMC::SecureFlash::Flasher {
 public:
  using Flasher::Flasher;
  void ReportStatus(const WCHAR* status) override { statuses.emplace_back(status); }
  void ReportProgress(int percent) override { progress.push_back(percent); }
  std::vector<std::u16string> statuses;
  std::vector<int> progress;
};

TEST_F(FlashTest, FlashesAPackageWithProgress) {
  const std::string path = Make("widget.pkg", "--payload-size 40000 --name 'Widget controller'");
  const std::vector<BYTE> bytes = Read(path);
  // More than the payload alone, so header data and signature are present too.
  ASSERT_GT(bytes.size(), 40000u);
  XMC::SecureFlash::Image image(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_TRUE(image.IsValid());
  EXPECT_GT(image.GetSignatureSize(), 0);
  RecordingFlasher flasher(&channel_);
  ASSERT_TRUE(flasher.FlashImage(image))
      << (flasher.GetErrorMessage() ? winhost::WideToUtf8(flasher.GetErrorMessage()) : "");
  EXPECT_TRUE(flasher.WasFlashStarted());
  EXPECT_EQ(flasher.statuses.front(), u"Starting firmware update session");
  EXPECT_EQ(flasher.statuses.back(), u"Ending firmware update session");
  // Searched for rather than compared with back(), because the session's ending is reported after
  // the success.
  EXPECT_NE(
      std::find(flasher.statuses.begin(), flasher.statuses.end(), u"Firmware update completed successfully"),
      flasher.statuses.end());
  EXPECT_EQ(flasher.progress.back(), 100);
  // Size and hash are those of the whole package file, not of the 40000 payload bytes, so a lost,
  // repeated or reordered chunk would show.
  EXPECT_EQ(Command("flashed"), "ok name=\"Widget controller\" size=" + std::to_string(bytes.size()) +
                                    " sha256=" + Sha256Sum(path) + "\n");
}

TEST_F(FlashTest, ChunksFollowTheGeneration) {
  std::vector<BYTE> data(5000, 0x42);
  {
    Recording recording;
    EXPECT_EQ(XMC::OpenDeviceFlash(&channel_, nullptr), 0u);
    EXPECT_EQ(XMC::UploadDeviceFlashData(&channel_, data.data(), 5000, nullptr), 0u);
    // 5000 = 2048 + 2048 + 904. The request size is 60 bytes above the largest chunk: 2108 = 2048
    // + 60, and for generation 4, 1084 = 1024 + 60.
    EXPECT_EQ(Command("flash-uploads"), "ok request=2108 lengths=2048,2048,904\n");
    EXPECT_EQ(XMC::ResetDeviceFlash(&channel_, nullptr), 0u);
  }
  ASSERT_EQ(Command("security generation 4"), "ok\n");
  // Needed after the command above: with generation 5 still cached, the upload would go on using
  // 2048-byte chunks.
  XMC::ForgetGenerationForTesting();
  {
    Recording recording;
    EXPECT_EQ(XMC::OpenDeviceFlash(&channel_, nullptr), 0u);
    EXPECT_EQ(XMC::UploadDeviceFlashData(&channel_, data.data(), 5000, nullptr), 0u);
    EXPECT_EQ(Command("flash-uploads"), "ok request=1084 lengths=1024,1024,1024,1024,904\n");
    // This overload takes an offset and sends one chunk without splitting, so 1025 bytes exceed
    // generation 4's limit of 1024 by one and are refused.
    EXPECT_EQ(XMC::UploadDeviceFlashData(&channel_, 0, data.data(), 1025, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(XMC::ResetDeviceFlash(&channel_, nullptr), 0u);
  }
  // The generation stays at 4, so the hardware code alone makes the flash calls fail here.
  ASSERT_EQ(Command("security hardware-code 5"), "ok\n");
  XMC::ForgetGenerationForTesting();
  {
    Recording recording;
    DWORD result = 0;
    EXPECT_EQ(XMC::OpenDeviceFlash(&channel_, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(XMC::UploadDeviceFlashData(&channel_, data.data(), 5000, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(XMC::QueryDeviceFlashHandler(&channel_, 1, &result, nullptr, 0, nullptr, nullptr, nullptr),
              0xFFFFFFFFu);
    EXPECT_EQ(XMC::ResetDeviceFlashHandler(&channel_, &result, nullptr), 0xFFFFFFFFu);
    // The calls are turned down locally: no packet with this command code leaves the library.
    EXPECT_TRUE(recording.Of(0x0089).empty());
  }
}

TEST_F(FlashTest, FailuresGiveTheirMessages) {
  const std::vector<BYTE> bytes = Read(Make("p.pkg", "--payload-size 3000"));
  ASSERT_FALSE(bytes.empty());
  // One flasher serves all the cases, and each FlashImage() replaces the last error, so every
  // message is checked before the next flash.
  RecordingFlasher flasher(&channel_);
  // Both limits are in seconds and kept small so the stalled case ends soon: 30 s of total time is
  // the 30000 ms measured below.
  flasher.SetMaximumTimeBetweenUpdates(6);
  flasher.SetMaximumTotalFlashTime(30);
  ASSERT_EQ(Command("fault flash fail 43"), "ok\n");
  EXPECT_FALSE(flasher.FlashImage(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(flasher.GetFlashErrorCode(), 43u);
  EXPECT_EQ(
      std::u16string(flasher.GetErrorMessage()),
      u"This firmware is already queued for installation. You must reboot to complete the flash process "
      u"before running this component again.");
  ASSERT_EQ(Command("fault flash clear"), "ok\n");
  // Stuck at 99 never trips the stall check: only the total time ends it.
  ASSERT_EQ(Command("fault flash stall"), "ok\n");
  const std::uint64_t start = winhost::clock::NowMs();
  EXPECT_FALSE(flasher.FlashImage(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_GE(winhost::clock::NowMs() - start, 30000u);
  // rfind with position 0 only tests the beginning; whatever follows these words isn't fixed by
  // the test.
  EXPECT_EQ(std::u16string(flasher.GetErrorMessage()).rfind(u"Failed to determine progress", 0), 0u);
  ASSERT_EQ(Command("fault flash clear"), "ok\n");
  // The timed-out flash may leave its handler and upload session behind. Both are reset so that
  // the next case fails because of its own fault.
  XMC::ResetDeviceFlashHandler(&channel_, nullptr, nullptr);
  XMC::ResetDeviceFlash(&channel_, nullptr);
  ASSERT_EQ(Command("fault flash busy"), "ok\n");
  EXPECT_FALSE(flasher.FlashImage(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(std::u16string(flasher.GetErrorMessage()), u"Another flash operation is already in progress.");
  ASSERT_EQ(Command("fault flash clear"), "ok\n");
  ASSERT_EQ(Command("fault flash old-firmware"), "ok\n");
  EXPECT_FALSE(flasher.FlashImage(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(std::u16string(flasher.GetErrorMessage()),
            u"A newer version of the management processor firmware is required to perform this operation.");
  ASSERT_EQ(Command("fault flash clear"), "ok\n");
  // One flipped payload byte: the processor's signature check fails the flash.
  std::vector<BYTE> flipped = bytes;
  // The last byte of the package belongs to the payload, so the header still parses and the upload
  // goes ahead; only the check at the end can reject it.
  flipped.back() ^= 1;
  EXPECT_FALSE(flasher.FlashImage(flipped.data(), static_cast<int>(flipped.size())));
  EXPECT_EQ(std::u16string(flasher.GetErrorMessage()), u"Device flash has failed.");
  EXPECT_TRUE(flasher.WasFlashStarted());
  // No package: refused before a session is opened.
  Recording recording;
  const BYTE junk[100] = {};
  // Filled with zeros, so there is no package header to find.
  EXPECT_FALSE(flasher.FlashImage(junk, sizeof junk));
  EXPECT_EQ(std::u16string(flasher.GetErrorMessage()),
            u"Failed to begin firmware update. The most likely cause is an invalid image.");
  EXPECT_FALSE(flasher.FlashImage(XMC::SecureFlash::Image()));
  EXPECT_TRUE(recording.Of(0x0089).empty());
}

TEST_F(FlashTest, AFinishedHandlerAtOpenIsReset) {
  const std::vector<BYTE> bytes = Read(Make("q.pkg", "--payload-size 100 --crlf"));
  ASSERT_EQ(XMC::OpenDeviceFlash(&channel_, nullptr), 0u);
  ASSERT_EQ(XMC::UploadDeviceFlashData(&channel_, bytes.data(), static_cast<int>(bytes.size()), nullptr), 0u);
  DWORD result = 0;
  ASSERT_EQ(XMC::DeviceFlashDispatch(&channel_, 0, &result, nullptr, 0, nullptr, nullptr, nullptr), 0u);
  DWORD state = 0;
  // Polls at most 100 times, a second apart, until the handler reports state 2; if it never does,
  // the assertion after the loop fails the test.
  for (int i = 0; i < 100 && state != 2; ++i) {
    Sleep(1000);
    ASSERT_EQ(XMC::QueryDeviceFlashHandler(&channel_, 1, &state, nullptr, 0, nullptr, nullptr, nullptr), 0u);
  }
  ASSERT_EQ(state, 2u);
  ASSERT_EQ(XMC::ResetDeviceFlash(&channel_, nullptr), 0u);  // the handler still says finished
  // The new flasher meets a handler left over from the upload above and must reset it before its
  // own flash can succeed.
  RecordingFlasher flasher(&channel_);
  flasher.SetComponentFileName("widget.bin");
  EXPECT_TRUE(flasher.FlashImage(bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace
