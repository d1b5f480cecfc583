// The host agent library on its whole road: the processor simulator -> the shipped bridge service,
// which registers the extension agents -> snmpsvc behind net-snmp's snmpd loading Tamlow (the host
// agent's stand-in), which starts dunmore on the sample machine. The records dunmore writes, a SET
// from a manager, the disk-space alarm at the next pass and the process monitor's started notice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "common/records/file_system.h"
#include "common/records/os_information.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "outside/xmc/process.h"
#include "tests/integration/ksb_service_process.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tornel_config.h"

namespace {

constexpr char kCommunity[] = "hostagenttest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::u16string kStore = kMibStoreKey;

std::vector<BYTE> Binary(HKEY root, const std::u16string& key, const std::u16string& name) {
  RegKey reg(root, key, KEY_READ);
  std::vector<BYTE> data(8192);
  DWORD size = static_cast<DWORD>(data.size());
  if (!reg.GetValue(name, data.data(), size)) return {};
  data.resize(size);
  return data;
}

std::string Hex(const std::string& text) {
  std::string hex;
  char digits[3];
  for (unsigned char c : text) {
    std::snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  return hex;
}

class DunmoreHostAgentTest : public snmpsvc_test::ServiceTest {
 protected:
  DunmoreHostAgentTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    if (!SetUpPeers({"snmpd", "snmpset"})) return;
    // Twenty times faster: dunmore's first periodic pass 3 s after the collect command, then one every
    // 6 s; the bridge service's next refresh (an hour) not within the test.
    if (const char* scale = std::getenv("WINHOST_TIME_SCALE")) saved_scale_ = scale;
    ::setenv("WINHOST_TIME_SCALE", "20", 1);
    // The Telnet probe of OSInformation stays off: the test never binds the machine's port 23.
    RegKey flags;
    ASSERT_TRUE(flags.Create(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\KzMgHost\\DUNMORE",
                             REG_OPTION_NON_VOLATILE));
    ASSERT_TRUE(flags.SetValue(u"HostFlags", DWORD{1}));
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    ASSERT_EQ(ksb_.Start(3600), "");
    ASSERT_NO_FATAL_FAILURE(StartSnmpd());
    ASSERT_NO_FATAL_FAILURE(StartService());
  }
  void TearDown() override {
    StopService();
    ksb_.Stop();
    simulator_.Stop();
    if (saved_scale_.empty())
      ::unsetenv("WINHOST_TIME_SCALE");
    else
      ::setenv("WINHOST_TIME_SCALE", saved_scale_.c_str(), 1);
  }
  std::string Calls() const { return snmp_relay_test::ReadFile(root_.path() + "/tamlow/calls.jsonl"); }
  std::string Query(const std::string& key, const std::string& value) {
    return tlr_service_test::RunTool(root_, {"reg", "query", key, "/v", value}).output;
  }

  xmcsim::SimulatorProcess simulator_;
  ksb_service_test::ShippedKsb ksb_{root_, simulator_};
  std::string saved_scale_;
};

TEST_F(DunmoreHostAgentTest, TamlowStartsDunmoreWhoseRecordsSetsAndAlarmsShow) {
  ASSERT_TRUE(tlr_service_test::WaitFor([&] {
    return Calls().find(R"({"call":"SubServiceControl","command":2,"result":0})") != std::string::npos;
  })) << Calls()
      << Diagnostics();
  EXPECT_NE(Calls().find(R"({"call":"SubServiceControl","command":1,"result":0})"), std::string::npos)
      << Calls();

  // The start's full pass: the host group's revision record and header.
  const std::string host = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelHost\\Host";
  EXPECT_NE(Query(host, "SoftwareRevisions").find("012A01" + Hex("DUNMORE.DLL") + "00"), std::string::npos)
      << Query(host, "SoftwareRevisions");
  EXPECT_NE(Query(host, "MibStats").find("0B0278000000"), std::string::npos) << Query(host, "MibStats");

  // A manager's SET of the server role goes through Tamlow to dunmore.
  std::string errors;
  const std::vector<std::string> set =
      manager_.Run("snmpset", {kTornel + ".11.9.1142.0", "s", "Web front end"}, &errors);
  ASSERT_EQ(set, (std::vector<std::string>{kTornel + ".11.9.1142.0 = STRING: \"Web front end\""}))
      << errors << Calls() << Diagnostics();
  EXPECT_EQ(tlr_service_test::RunTool(
                root_, {"reg", "query", "HKLM\\SOFTWARE\\Tornel Seerwell Agent", "/v", "ServerRole"})
                    .output.find("Web front end") != std::string::npos,
            true);
  manager_.Run("snmpset", {kTornel + ".11.9.1142.0", "i", "5"}, &errors);
  EXPECT_NE(errors.find("wrongValue"), std::string::npos) << errors;

  // The disk-space alarm on C: shows at the next pass, in C:'s row and in OSInformation.
  ASSERT_EQ(tlr_service_test::RunTool(
                root_, {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/dunmore/testdata/disk-alarm.reg"})
                .exit_code,
            0);
  // The row is written before OSInformation in the same pass: both are awaited.
  ASSERT_TRUE(tlr_service_test::WaitFor([&] {
    const std::vector<BYTE> row =
        Binary(HKEY_LOCAL_MACHINE, u"System\\TornelHost\\Host\\Component\\FileSystem", u"FileSystem000");
    const std::vector<BYTE> os =
        Binary(HKEY_LOCAL_MACHINE, kStore + u"\\TornelHost\\Host\\Component", u"OSInformation");
    return row.size() == file_system::kSize && records::GetU32(row.data() + file_system::kCondition) == 4 &&
           os.size() == os_information::kSize &&
           records::GetU32(os.data() + os_information::kFileSystemCondition) == 4;
  })) << Calls();

  // A monitored program starts: the next pass's notice.
  ASSERT_EQ(tlr_service_test::RunTool(root_, {"process", "start", "C:\\Windows\\notepad.exe"}).exit_code, 0);
  ASSERT_TRUE(tlr_service_test::WaitFor([&] {
    const std::vector<BYTE> notice =
        Binary(HKEY_LOCAL_MACHINE, u"System\\TornelHost\\Host\\Component\\SoftwareRunningTrap", u"TrapData");
    return notice.size() == 255 &&
           records::GetText(notice.data(), notice.size()).rfind("Process notepad has started.", 0) == 0;
  })) << Calls();

  // The SNMP service's stop unloads Tamlow, which stops dunmore and frees it.
  StopService();
  const std::string calls = Calls();
  EXPECT_NE(calls.find(R"({"call":"SubServiceControl","command":4,"result":0})"), std::string::npos) << calls;
  EXPECT_NE(calls.find(R"({"call":"FreeLibrary")"), std::string::npos) << calls;
}

}  // namespace
