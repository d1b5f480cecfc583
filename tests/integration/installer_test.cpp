// The package installed and removed on a fresh host as a person does it: `winhost msiexec` plays the
// installer over installer/package.json, which loads pimlet's custom actions and runs wexford, with the
// processor simulator serving the channel and the platform clock at x100. The host is the sample machine
// without the bridge service the sample carries (an installer makes it).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/regkey.h"
#include "outside/xmc/process.h"
#include "platform/base/text.h"
#include "platform/etw/manifests.h"
#include "platform/process/create_process.h"
#include "platform/service/service_db.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::RunTool;
using tlr_service_test::ToolResult;
using tlr_service_test::WaitFor;

const std::string kPackage = std::string(TORNEL_SOURCE_DIR) + "/installer/package.json";
// InteractiveMode() reads its value from this key. Its last part is qvetlr, not tlr, the name
// under which the tests query the service.
constexpr char16_t kMainServiceKey[] = u"System\\CurrentControlSet\\Services\\qvetlr";
constexpr char16_t kAgentsKey[] = u"System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
// PlantLeftovers writes these values and ExpectLeftoversGone looks for them again, so a name added
// here is covered on both sides.
const std::vector<std::u16string> kAgentValues = {u"KPZHOSTSNMP", u"KPZNISNMP", u"KPZCORROW", u"KPZPELHAM",
                                                  u"KPZSTORISCSISNMP"};
// The spelling matters: PlantLeftovers picks the volatile trees by a case-sensitive comparison
// with "SYSTEM\\QVTLR". Written as "System", such a tree would be planted as a non-volatile one.
const std::vector<std::u16string> kLeftTrees = {
    u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents",
    u"System\\CurrentControlSet\\Services\\KSB\\MibStore",
    u"SYSTEM\\QVTLRStorage",
    u"SYSTEM\\QVTLRNetwork",
    u"SYSTEM\\QVTLRRDQ",
    u"SYSTEM\\QVTLRHOST"};

// A final newline adds no empty element: "a\nb\n" gives two lines, and empty text gives none. A
// carriage return would stay at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Each test gets its own host root. A test first starts the simulator if it needs a processor,
// then calls Msiexec, and then reads the outcome from the service database, registry, log file and
// recorded commands. TearDown stops whatever services the installation left running.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    ::setenv("WINHOST_TIME_SCALE", "100", 1);
    // A fresh host: the sample carries the bridge service as if installed.
    const ToolResult deleted = RunTool(root_, {"sc", "delete", "ksb"});
    // If the sample's own ksb stayed, the checks of ksb's configuration could pass on a service
    // that the installer never made.
    ASSERT_EQ(deleted.exit_code, 0) << deleted.output;
  }
  void TearDown() override {
    // Nothing may outlive the host root: every service this test started is stopped.
    for (const char16_t* service : {u"tlr", u"ksb", u"SNMP"}) {
      // Read before the stop request, because the run state may no longer name the process
      // afterwards.
      const std::uint32_t pid = winhost::service::ReadRunState(service).pid;
      // 0 means that there is no such service, as after a removal, so there is nothing to stop.
      if (State(service) != SERVICE_STOPPED && State(service) != 0)
        RunTool(root_, {"sc", "stop", winhost::WideToUtf8(service)});
      // Signal 0 delivers nothing and just tests whether the process exists. Process id 0 has to
      // be left out, since kill would take it as the caller's own process group and the wait would
      // never succeed.
      if (pid != 0) {
        EXPECT_TRUE(WaitFor([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }));
      }
    }
    // Stopped after the services, so that they still have their processor while they shut down.
    simulator_.Stop();
    ::unsetenv("WINHOST_TIME_SCALE");
    ::unsetenv("XMCSIM_DRIVER");
  }

  // The driver name goes into the environment before the start because a child process receives
  // its environment when it is created. The choice decides which channel device the host shows,
  // which is what DepCheck looks for.
  void StartSimulator(const char* driver = "xmcmpc") {
    ::setenv("XMCSIM_DRIVER", driver, 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
  }
  // The first argument picks the clock: {"/x", package} runs at x20, {"/i", package} and an empty
  // list at x100. The empty() test keeps arguments[0] in range for the case without arguments. The
  // setting stays in the environment, so tools run after a removal also use x20 until the next
  // call.
  ToolResult Msiexec(const std::vector<std::string>& arguments) {
    // The removal's retried tree deletions wait for tlr's own stop, which takes the same real time at any
    // clock speed: x20 leaves them a few real seconds, x100 only one.
    ::setenv("WINHOST_TIME_SCALE", !arguments.empty() && arguments[0] == "/x" ? "20" : "100", 1);
    std::vector<std::string> args = {"msiexec"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return RunTool(root_, args);
  }
  // The service's state; 0 when there is no such service.
  static DWORD State(const char16_t* name) {
    // A real service state is never 0, as SERVICE_STOPPED is 1, so 0 is free to mark a missing
    // service. Any other failure to read the configuration gives 0 as well.
    winhost::service::ServiceConfig config;
    if (winhost::service::ReadServiceConfig(name, &config) != ERROR_SUCCESS) return 0;
    return winhost::service::CurrentRunState(config).status.dwCurrentState;
  }
  // Polls, because a service goes through its pending states before it arrives. The result is
  // false if the state is not reached in the time WaitFor allows.
  static bool WaitForState(const char16_t* name, DWORD state) {
    return WaitFor([&] { return State(name) == state; });
  }
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. After a failed read the caller goes on with whatever the configuration then holds.
  static winhost::service::ServiceConfig Config(const char16_t* name) {
    winhost::service::ServiceConfig config;
    EXPECT_EQ(winhost::service::ReadServiceConfig(name, &config), ERROR_SUCCESS) << winhost::WideToUtf8(name);
    return config;
  }
  // An absent value and a stored 0 are different outcomes here: the silent installation must leave
  // no value, while DepCheck without a processor must write 0.
  static std::optional<DWORD> InteractiveMode() {
    RegKey key(kMainServiceKey);
    DWORD value = 0;
    if (!key.GetValue(u"InteractiveMode", value)) return std::nullopt;
    return value;
  }
  // Returns the whole file with its line ends unchanged, so the tests' comparisons also fail on an
  // additional line. A log that was never written reads as empty text.
  std::string Log() const {
    std::ifstream in(root_.path() + "/drives/c/KpzSystem/log/KSBLog.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The command lines the interpreter ran.
  static std::vector<std::string> Commands() {
    // The records come as JSON text. One that can't be parsed, or has no command line, throws and
    // so fails the test instead of being passed over.
    std::vector<std::string> lines;
    for (const std::string& record : winhost::process::RecordedCommands())
      lines.push_back(nlohmann::json::parse(record)["command_line"].get<std::string>());
    return lines;
  }
  // The whole line must match, including its case and the "cmd.exe /c " in front. Take care with
  // EXPECT_FALSE(Ran(...)): a misspelt command would satisfy it too.
  static bool Ran(const std::string& command) {
    for (const std::string& line : Commands())
      if (line == "cmd.exe /c " + command) return true;
    return false;
  }
  // Looks for the manifest by its full installed path, so other manifests registered on the host
  // do not count. A record without a path is treated as having an empty one.
  static bool ManifestRegistered() {
    const nlohmann::json registered = winhost::etw::RegisteredManifests();
    for (const auto& record : registered["manifests"])
      if (record.value("path", "") == R"(C:\Program Files\OEM\TLR\Service\tlrevents.man)") return true;
    return false;
  }
  // What the services and an administrator leave behind for the removal to clean up.
  static void PlantLeftovers() {
    // Called once tlr runs and before the removal, so the removal meets both these entries and
    // whatever the services wrote themselves.
    RegKey agents(kAgentsKey);
    for (const std::u16string& value : kAgentValues)
      ASSERT_TRUE(agents.SetValue(value, u"SOFTWARE\\Tornel\\Agent", REG_SZ));
    // The value goes into a subkey of each tree, so deleting the top key alone is not enough:
    // Windows does not delete a key that still has subkeys without a recursive call.
    for (const std::u16string& tree : kLeftTrees) {
      // The QVTLR trees are volatile (tlr may have made them already); the KSB trees are not.
      RegKey key(tree + u"\\Below");
      // Windows refuses a non-volatile subkey under a volatile key, so without this option the
      // write would fail wherever tlr has already made the tree. It has to be set before SetValue.
      if (tree.rfind(u"SYSTEM\\QVTLR", 0) == 0) key.SetCreateOptions(REG_OPTION_VOLATILE);
      ASSERT_TRUE(key.SetValue(u"Left", DWORD{1})) << winhost::WideToUtf8(tree);
    }
    RegKey manager(u"HKLM:SOFTWARE\\Microsoft\\ServerManager");
    ASSERT_TRUE(manager.SetValue(u"OemExtensionXmlFilePath",
                                 u"%SystemRoot%\\system32\\Marlowe-Pendrel\\OOBE\\qv.xml", REG_SZ));
  }
  static void ExpectLeftoversGone() {
    // The counterpart of PlantLeftovers. The trees must be gone as keys, but for the extension
    // agents and the server manager just the values are checked, since those keys may hold entries
    // of others. EXPECT lets one run report every leftover.
    RegKey agents(kAgentsKey);
    for (const std::u16string& value : kAgentValues)
      EXPECT_FALSE(agents.ValueExists(value)) << winhost::WideToUtf8(value);
    for (const std::u16string& tree : kLeftTrees)
      EXPECT_FALSE(RegKey::KeyExists(tree)) << winhost::WideToUtf8(tree);
    RegKey manager(u"HKLM:SOFTWARE\\Microsoft\\ServerManager");
    EXPECT_FALSE(manager.ValueExists(u"OemExtensionXmlFilePath"));
  }
  // A package of the product's custom actions holding only DepCheck.
  std::string DepCheckPackage() const {
    // In the raw string the doubled backslashes reach the file as they are and are JSON's own
    // escapes for single ones. The temporary stream closes at the end of its statement, so the
    // package is complete before its path is returned.
    const std::string path = root_.path() + "/depcheck.json";
    std::ofstream(path) << R"({"install_folder": "C:\\Program Files\\OEM\\TLR\\Service\\",
        "custom_action_library": "pimlet.dll",
        "install": [{"action": "DepCheck", "type": "custom", "tolerate": [10]}], "uninstall": []})";
    return path;
  }

  // Declared before the simulator and therefore destroyed after it, so the simulator's files keep
  // their directory until it is gone.
  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(InstallerTest, ASilentInstallationRunsTlrLeavesKsbOffAndTheRemovalTakesEverything) {
  StartSimulator();
  const ToolResult installed = Msiexec({"/i", kPackage, "/qn"});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  // The full output is compared, which fixes the order of the actions as well as their codes:
  // DepCheck comes first and wexford last, after the files are in place.
  EXPECT_EQ(Lines(installed.output),
            (std::vector<std::string>{"DepCheck: 0 MPCDRIVER=YES", "PreInstall: 0",
                                      R"(InstallFiles: 0 (1 files to C:\Program Files\OEM\TLR\Service\))",
                                      "PostInstall: 0", "wexford: 0"}));

  // tlr runs and has registered its subtrees with the processor.
  ASSERT_TRUE(WaitForState(u"tlr", SERVICE_RUNNING));
  // The closing dot keeps an enterprise number that merely begins with the same digits from
  // matching.
  const std::string enterprise = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".";
  // A running service may not have finished registering, so the simulator is asked repeatedly.
  EXPECT_TRUE(WaitFor([&] {
    return simulator_.Command("registrations").find(enterprise) != std::string::npos;
  })) << simulator_.Command("registrations");
  const auto tlr = Config(u"tlr");
  EXPECT_EQ(tlr.image_path, uR"("C:\Program Files\OEM\TLR\service\tlr.exe")");
  EXPECT_EQ(tlr.display_name, u"Tallyr");
  EXPECT_EQ(tlr.start, SERVICE_AUTO_START);
  EXPECT_EQ(tlr.object_name, u"LocalSystem");
  // The expected recovery settings are a reset period of 86400 seconds, one day, and a restart
  // after 60000 milliseconds, one minute.
  const ToolResult failure = RunTool(root_, {"sc", "qfailure", "tlr"});
  EXPECT_NE(failure.output.find("RESET_PERIOD (in seconds)    : 86400"), std::string::npos) << failure.output;
  EXPECT_NE(failure.output.find("RESTART -- Delay = 60000 milliseconds."), std::string::npos)
      << failure.output;

  // ksb is made, stopped and disabled; the manifest is registered; the helper logged a silent run.
  const auto ksb = Config(u"ksb");
  EXPECT_EQ(ksb.image_path, uR"("C:\Program Files\OEM\TLR\service\ksb.exe")");
  EXPECT_EQ(ksb.start, SERVICE_DISABLED);
  EXPECT_EQ(State(u"ksb"), SERVICE_STOPPED);
  EXPECT_TRUE(ManifestRegistered());
  EXPECT_EQ(Log(), "Installation in silent mode. wexford pop up dialog box suppressed.\r\n");
  EXPECT_FALSE(InteractiveMode().has_value());
  EXPECT_FALSE(Ran("dism /online /enable-feature /featurename:snmp"));
  EXPECT_TRUE(
      std::filesystem::exists(root_.path() + "/drives/c/Program Files/OEM/TLR/Service/tlrevents.man"));

  // Removal: services, agent registration, manifest, the trees the services leave; SNMP was not
  // running, so it stays stopped.
  PlantLeftovers();
  // Kept from before the removal, because the service's entry, and with it the process id, is gone
  // afterwards.
  const std::uint32_t tlr_pid = winhost::service::ReadRunState(u"tlr").pid;
  const ToolResult removed = Msiexec({"/x", kPackage, "/qn"});
  ASSERT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_EQ(Lines(removed.output),
            (std::vector<std::string>{"PreUninstall: 0",
                                      R"(RemoveFiles: 0 (1 files from C:\Program Files\OEM\TLR\Service\))",
                                      "PostUninstall: 0"}));
  EXPECT_EQ(State(u"tlr"), 0u);
  EXPECT_EQ(State(u"ksb"), 0u);
  // A deleted service entry does not prove that the process has ended, so the process itself is
  // checked.
  EXPECT_TRUE(WaitFor([&] { return ::kill(static_cast<pid_t>(tlr_pid), 0) != 0; }));
  ExpectLeftoversGone();
  EXPECT_FALSE(ManifestRegistered());
  EXPECT_EQ(State(u"SNMP"), SERVICE_STOPPED);
  EXPECT_FALSE(
      std::filesystem::exists(root_.path() + "/drives/c/Program Files/OEM/TLR/Service/tlrevents.man"));
}

TEST_F(InstallerTest, YesWithoutTheSnmpServiceEnablesTheFeatureAndStartsKsbAndSnmp) {
  StartSimulator();
  // With the service gone, the query for snmp finds nothing, which is the case that leads to the
  // dism commands expected below.
  ASSERT_EQ(RunTool(root_, {"sc", "delete", "SNMP"}).exit_code, 0);
  // The answer is set before the installer starts, since no person is there to click the box.
  // Leaving out /qn below is what makes the run interactive.
  ASSERT_EQ(RunTool(root_, {"ui", "answer", "yes"}).exit_code, 0);
  const ToolResult installed = Msiexec({"/i", kPackage});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  EXPECT_TRUE(Ran("sc query snmp"));
  EXPECT_TRUE(Ran("dism /online /enable-feature /featurename:snmp"));
  EXPECT_TRUE(Ran("dism /online /enable-feature /featurename:server-rsat-snmp"));
  EXPECT_TRUE(Ran("sc config ksb start=auto"));
  EXPECT_TRUE(WaitForState(u"ksb", SERVICE_RUNNING));
  EXPECT_TRUE(WaitForState(u"SNMP", SERVICE_RUNNING));
  EXPECT_EQ(Config(u"ksb").start, SERVICE_AUTO_START);
  EXPECT_EQ(Log(), "Installation in interactive mode. wexford pop up dialog box revealed.\r\n");
  const ToolResult boxes = RunTool(root_, {"ui", "boxes"});
  // Exactly one line also means exactly one box, which lets the output be parsed as a single JSON
  // document.
  ASSERT_EQ(Lines(boxes.output).size(), 1u) << boxes.output;
  const auto box = nlohmann::json::parse(boxes.output);
  EXPECT_EQ(box["caption"], "KSB (Kessbar) Option");
  EXPECT_EQ(box["flags"], 0x10124);
  // The code recorded for the answer "yes"; the test that answers "no" expects 7.
  EXPECT_EQ(box["answer"], 6);

  // Removal: SNMP ran, so it is started again (a new process) once the agents are unregistered.
  ASSERT_TRUE(WaitForState(u"tlr", SERVICE_RUNNING));
  const std::uint32_t snmp_pid = winhost::service::ReadRunState(u"SNMP").pid;
  // Without this check a process id of 0 would make the later comparison pass even if SNMP had not
  // been running before.
  ASSERT_NE(snmp_pid, 0u);
  PlantLeftovers();
  const ToolResult removed = Msiexec({"/x", kPackage});
  ASSERT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_EQ(State(u"ksb"), 0u);
  EXPECT_EQ(State(u"tlr"), 0u);
  // The state alone would also be met by an SNMP that was never restarted; the different process
  // id on the next line shows that it is a new process.
  EXPECT_TRUE(WaitForState(u"SNMP", SERVICE_RUNNING));
  EXPECT_NE(winhost::service::ReadRunState(u"SNMP").pid, snmp_pid);
  ExpectLeftoversGone();
}

TEST_F(InstallerTest, NoLeavesKsbStoppedAndDisabled) {
  StartSimulator();
  ASSERT_EQ(RunTool(root_, {"ui", "answer", "no"}).exit_code, 0);
  const ToolResult installed = Msiexec({"/i", kPackage});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  EXPECT_EQ(State(u"ksb"), SERVICE_STOPPED);
  EXPECT_EQ(Config(u"ksb").start, SERVICE_DISABLED);
  // The query for SNMP belongs to the "yes" path, so after a "no" not even the first of its
  // commands may have run.
  EXPECT_FALSE(Ran("sc query snmp"));
  EXPECT_EQ(Log(), "Installation in interactive mode. wexford pop up dialog box revealed.\r\n");
  EXPECT_NE(RunTool(root_, {"ui", "boxes"}).output.find("\"answer\":7"), std::string::npos);
  EXPECT_EQ(State(u"SNMP"), SERVICE_STOPPED);
}

// The simulator is deliberately not started for the first half, so the host has no channel device.
// DepCheck's code 10 is listed under "tolerate" in the package, which is why msiexec still exits
// with 0.
TEST_F(InstallerTest, TheChannelDeviceDecidesDepCheck) {
  // No processor: DepCheck reports 10, the installation goes on, and the host counts as silent.
  ToolResult checked = Msiexec({"/i", DepCheckPackage()});
  ASSERT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_EQ(checked.output, "DepCheck: 10 (tolerated) MPCDRIVER=NO\n");
  EXPECT_EQ(InteractiveMode(), std::optional<DWORD>(0));

  // The processor's other channel device counts as well.
  StartSimulator("kpzci");
  // The property is given a value on the command line to show that DepCheck replaces it: the
  // output must say YES, not unknown.
  checked = Msiexec({"/i", DepCheckPackage(), "MPCDRIVER=unknown"});
  ASSERT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_EQ(checked.output, "DepCheck: 0 MPCDRIVER=YES\n");
}

TEST_F(InstallerTest, BadCommandLinesAndPackagesAreRefusedWithTheirCodes) {
  // Each of these packages has one thing wrong: an action type that does not exist, text that is
  // not JSON, a library that can't be loaded, and a source path that leaves the package's folder.
  const std::string malformed = root_.path() + "/malformed.json";
  std::ofstream(malformed) << R"({"install_folder": "C:\\x\\", "custom_action_library": "pimlet.dll",
      "install": [{"action": "A", "type": "script"}], "uninstall": []})";
  const std::string not_json = root_.path() + "/not.json";
  std::ofstream(not_json) << "{";
  const std::string no_library = root_.path() + "/nolibrary.json";
  std::ofstream(no_library) << R"({"install_folder": "C:\\x\\", "custom_action_library": "nothing.dll",
      "install": [{"action": "DepCheck", "type": "custom"}], "uninstall": []})";
  const std::string escaping = root_.path() + "/escaping.json";
  std::ofstream(escaping) << R"({"install_folder": "C:\\x\\", "custom_action_library": "pimlet.dll",
      "files": [{"source": "../etc/passwd", "name": "p"}], "install": [], "uninstall": []})";
  struct Case {
    std::vector<std::string> args;
    // An exit status keeps 8 bits, so 1619 arrives as 83, 1620 as 84 and 1603 as 67. Several cases
    // share a code, and the text tells them apart.
    int exit_code;  // the low byte of the Win32 code
    std::string text;
  };
  // The escaping package is used with /x although it names a file to install, which shows that the
  // document is checked for a removal too.
  const Case cases[] = {
      {{}, 2, "/i or /x is needed"},
      {{"/i"}, 2, "/i needs a package"},
      {{"/i", kPackage, "/x", kPackage}, 2, "only one of /i and /x"},
      {{"/i", kPackage, "/bogus"}, 2, "unknown argument '/bogus'"},
      {{"/i", root_.path() + "/none.json"}, 1619 & 0xFF, "can't be opened"},
      {{"/i", not_json}, 1620 & 0xFF, "is no JSON document"},
      {{"/i", malformed}, 1620 & 0xFF, "install[0].type: must be \"custom\", \"files\" or \"program\""},
      {{"/x", escaping}, 1620 & 0xFF, "files[0].source: must be a path inside the package's folder"},
      {{"/i", no_library}, 1603 & 0xFF, "DepCheck: 1603 (nothing.dll could not be loaded: error 126)"},
  };
  for (const Case& c : cases) {
    const ToolResult result = Msiexec(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.text), std::string::npos) << result.output;
  }
  // Asking for help is not an error, unlike the empty command line in the first case.
  EXPECT_EQ(Msiexec({"/?"}).exit_code, 0);
}

}  // namespace
