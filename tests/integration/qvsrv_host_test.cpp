// qvsrv_host, libqvsrv's shell: its usage against the golden file, and its commands on a fresh host
// (hashes, a GUID, paths, INI values, the drive path of a program started from a drive folder).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using winhost::testing::BinaryPath;
using winhost::testing::ChildProcess;

// Runs the qvsrv_host program as a child process and checks what it prints and the exit code it
// ends with. Host builds the command line, reads the child's output to its end and returns both
// results in a HostRun. Input files are written below drives/c of a temporary host root, which the
// program sees as drive C:. Tests that need a processor start the simulator before the commands
// that talk to it. Since each command is a new process, a value that one command sets and another
// reads must have been kept by the host root or the simulator.
struct HostRun {
  std::string out;
  // Starts at -1, which is neither of the exit codes 0 and 1 that the tests compare with, so a run
  // that was never filled in cannot pass for a finished one.
  int code = -1;
};

// Without the banner unless asked for.
HostRun Host(std::vector<std::string> arguments, const std::string& program = BinaryPath("qvsrv_host"),
             bool banner = false) {
  // Both inserts go to the front, so the switch has to go in before the program: {"help"} becomes
  // {"/nologo", "help"} and then {program, "/nologo", "help"}. A caller that runs something other
  // than qvsrv_host must pass banner as true, or that program would get the switch as its first
  // argument.
  if (!banner) arguments.insert(arguments.begin(), "/nologo");
  arguments.insert(arguments.begin(), program);
  ChildProcess child(arguments, ChildProcess::Output::kCapture);
  HostRun run;
  std::string line;
  // The output is drained before Wait, because a child that writes more than the pipe holds would
  // block and never exit. ReadLine gives lines without their newline, so it is put back here.
  while (child.ReadLine(line))
    run.out += line + "\n";
  run.code = child.Wait();
  return run;
}

// The test framework makes a new fixture for each test, so each one gets its own root_ and finds
// no files of the test before it.
class QvsrvHostTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() + "/drives/c/Data"); }
  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvHostTest, HelpEqualsTheGoldenFile) {
  // A golden file that can't be read leaves the expected text empty, so the comparison with the
  // printed help fails instead of passing unnoticed.
  std::ifstream golden(std::string(TORNEL_SOURCE_DIR) + "/tests/integration/testdata/qvsrv_host_help.txt");
  std::stringstream expected;
  expected << golden.rdbuf();
  // The banner is asked for here because the golden text includes it.
  const HostRun help = Host({"help"}, BinaryPath("qvsrv_host"), true);
  EXPECT_EQ(0, help.code);
  EXPECT_EQ(expected.str(), help.out);
  EXPECT_EQ(expected.str(), Host({"/?"}, BinaryPath("qvsrv_host"), true).out);
  // Position 0 means that the output begins with the banner, also for an ordinary command.
  EXPECT_EQ(0u,
            Host({"hash", "x"}, BinaryPath("qvsrv_host"), true).out.find("qvsrv_host - the common server"));
  // Without a command: the usage, and exit code 1.
  EXPECT_EQ(1, Host({}).code);
  // An unknown command gives the same exit code as no command at all.
  EXPECT_EQ(1, Host({"nothing"}).code);
}

TEST_F(QvsrvHostTest, HashesAndGuids) {
  // For this input the low half of the 64-bit hash, 17770551, is the 32-bit hash itself.
  EXPECT_EQ("HashMemory32 17770551\nHashMemory64 CE7226E617770551\n",
            Host({"hash", "Four score and seven years ago"}).out);
  // An empty argument counts as input of length zero and is hashed, not taken for a missing
  // argument.
  EXPECT_EQ("HashMemory32 DEADBEEF\nHashMemory64 DEADBEEFDEADBEEF\n", Host({"hash", ""}).out);
  // CBF43926 is the well-known check value of CRC-32 for these nine digits.
  EXPECT_EQ("CBF43926\n", Host({"crc32", "123456789"}).out);
  // Written without a newline, so the file holds the same nine bytes as the argument above and has
  // to give the same checksum. The temporary stream is closed at the end of the statement, before
  // the program reads the file.
  std::ofstream(root_.path() + "/drives/c/Data/digits.txt", std::ios::binary) << "123456789";
  // The case differs from the names on disk (Data, digits.txt) on purpose: drive paths are matched
  // without regard to case even where the file system below distinguishes it.
  EXPECT_EQ("CBF43926\n", Host({"crc32", "/file", "c:\\data\\DIGITS.TXT"}).out);
  EXPECT_EQ(1, Host({"crc32", "/file", "C:\\Data\\none"}).code);
  // The digits are the sixteen bytes in memory order. The first three fields are little-endian, so
  // 78563412 reads as 12345678, bc9a as 9abc and f0de as def0, while the last eight bytes keep
  // their order.
  EXPECT_EQ("12345678-9abc-def0-0123-456789abcdef\n{12345678-9abc-def0-0123-456789abcdef}\n",
            Host({"guid", "78563412bc9af0de0123456789abcdef"}).out);
  EXPECT_EQ(1, Host({"guid", "xyz"}).code);
}

TEST_F(QvsrvHostTest, PathsAndIniValues) {
  // Three things happen at once: slashes become backslashes, "y/.." cancels out, and the separator
  // at the end is dropped.
  EXPECT_EQ("E:\\x\\z\n", Host({"path", "normalize", "E:/x/y/../z/"}).out);
  // A second part that starts with a backslash replaces the first one completely, drive included:
  // the result is "\b" and not "E:\b".
  EXPECT_EQ("\\b\n", Host({"path", "combine", "E:\\a", "\\b"}).out);
  // The folder part keeps its trailing backslash, so joining the two lines gives the path back.
  EXPECT_EQ("E:\\dir\\\nfile.txt\n", Host({"path", "split", "E:\\dir\\file.txt"}).out);
  // The test doesn't create this folder; it has to come with the host root.
  EXPECT_EQ("yes\n", Host({"path", "folder", "C:\\Windows\\Temp"}).out);
  EXPECT_EQ("C:\\Windows\\System32\n", Host({"path", "system32"}).out);
  // Spaces around the equals sign and the commas are deliberate: the checks below tell a listing
  // that keeps them from a lookup that trims them.
  std::ofstream(root_.path() + "/drives/c/Data/app.ini", std::ios::binary)
      << "[Main]\r\nName = Sample\r\nList = a, b ,c\r\n[Other]\r\nx=1\r\n";
  EXPECT_EQ("[Main]\nName = Sample\nList = a, b ,c\n[Other]\nx=1\n", Host({"ini", "C:\\Data\\app.ini"}).out);
  // Section and key are found although their case differs from the file.
  EXPECT_EQ("Sample\n", Host({"ini", "C:\\Data\\app.ini", "main", "NAME"}).out);
  // Fields count from 0: "a, b ,c" has a at 0, b at 1 and c at 2, and the blanks around b are
  // removed.
  EXPECT_EQ("b\n", Host({"ini", "/field:1", "C:\\Data\\app.ini", "Main", "List"}).out);
  // The list has three fields, so index 7 gives the default. /f is accepted as a short form of
  // /field.
  EXPECT_EQ("none\n", Host({"ini", "/f:7", "/default:none", "C:\\Data\\app.ini", "Main", "List"}).out);
  // A field index that isn't a number is an error and doesn't fall back to a default.
  EXPECT_EQ(1, Host({"ini", "/field:x", "C:\\Data\\app.ini", "Main", "List"}).code);
}

TEST_F(QvsrvHostTest, SmbiosSummaryOfTheSampleMachine) {
  const HostRun run = Host({"smbios"});
  EXPECT_EQ(0, run.code);
  // Each line is searched for on its own, so the summary may gain lines or change their order
  // without breaking the test. On a failure the message shows the line that was not found,
  // followed by the whole output.
  for (const char* line :
       {"ROM: Tornel Systems T42 v2.16 (08/14/2024), version 2.16\n",
        "ROM name: T42 (08/14/2024), boot block 05/02/2024\n", "UUID: 9b1e2f70-5c3a-4d8e-a6f1-2c7d40b8e913\n",
        "System id: $0E11A5C2, platform !0A5C\n", "CPLD 0: Main CPLD 0x0102\n",
        "Platform services: 0006.0001.0004.002f\n", "TPM: status 0x05, type 2, enabled\n",
        "Reserved area: $ELG\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
}

TEST_F(QvsrvHostTest, WindowsVersionOfTheSampleMachine) {
  const HostRun run = Host({"winver"});
  EXPECT_EQ(0, run.code);
  // rfind with start position 0 can match at the beginning alone, so this is a starts-with test.
  // What the program prints after the marker line is left open.
  EXPECT_EQ(run.out.rfind("Version: 10.0.17763\nRelease: Server 2019\nEdition: 8 Data Center (product 8)\n"
                          "Short edition: 1029 dcsrvr\nFlags: 0x04\n##@@!!VersionInfo!!@@##\n",
                          0),
            0u)
      << run.out;
}

TEST_F(QvsrvHostTest, AProgramOnADriveKnowsItsDrivePath) {
  std::filesystem::create_directories(root_.path() + "/drives/c/Tools");
  // The program is copied below drives/c because a program's drive path can be told only when its
  // file lies in a drive folder. copy_file carries the permissions over, so the copy can be run.
  const std::string copy = root_.path() + "/drives/c/Tools/qvsrv_host";
  std::filesystem::copy_file(BinaryPath("qvsrv_host"), copy);
  EXPECT_EQ("C:\\Tools\\qvsrv_host\n", Host({"path", "application"}, copy).out);
  EXPECT_NE("C:\\Tools\\qvsrv_host\n",
            Host({"path", "application"}).out);  // the build's copy is no drive file
}

// The component description beside the program: "kp*.xml" before "*.xml", the component's own
// discovery output never taken, the language rule, and no description at all.
TEST_F(QvsrvHostTest, ComponentDescriptionBesideTheProgram) {
  // The folder holds the program and its descriptions together, since the component command looks
  // beside the program that is running.
  const std::string folder = root_.path() + "/drives/c/Comp";
  std::filesystem::create_directories(folder);
  const std::string copy = folder + "/qvsrv_host";
  std::filesystem::copy_file(BinaryPath("qvsrv_host"), copy);
  // The descriptions differ in their names alone; version and date are equal in all of them. The
  // Name line of the output therefore tells which file was chosen.
  const auto put = [&](const std::string& name, const std::string& names) {
    std::ofstream(folder + "/" + name) << "<kpz_package><name>" << names
                                       << "</name><version value='1.2.3' revision='4'/>"
                                          "<release_date year='2024' month='7' day='15'/></kpz_package>\n";
  };
  // This name also fits "kp*.xml" when case is ignored, so it has to be left out by a rule of its
  // own. It stays in the folder to the end of the test, to be the one candidate left in the last
  // step.
  put("KP099999_disc.xml", "<name_xlate lang='en'>Discovery output</name_xlate>");
  put("a.xml", "<name_xlate lang='en'>Plain</name_xlate>");
  // German comes first in the file, so an English result without a language argument shows that
  // the choice doesn't simply take the first entry.
  put("kp123.xml", "<name_xlate lang='de'>Brindle DE</name_xlate><name_xlate lang='en'>Brindle</name_xlate>");

  const HostRun english = Host({"component"}, copy);
  EXPECT_EQ(0, english.code) << english.out;
  // Version 1.2.3 and revision 4 are joined as "1.2.3(4)", and the date is padded to two digits
  // with midnight as its time. The description and the product aren't in the file, and their lines
  // are printed with nothing after the label.
  EXPECT_EQ(0u, english.out.find("Name: Brindle\nDescription: \nVersion: 1.2.3(4)\nProduct: \n"
                                 "Released: 2024-07-15 00:00:00\n"))
      << english.out;
  EXPECT_EQ(0u, Host({"component", "de"}, copy).out.find("Name: Brindle DE\n"));
  EXPECT_EQ(0u, Host({"component", "ja"}, copy).out.find("Name: Brindle\n"));  // English instead

  // The files are removed in order of preference: without kp123.xml the choice falls to a.xml, and
  // without that just the discovery output remains, which counts as no description.
  std::filesystem::remove(folder + "/kp123.xml");
  EXPECT_EQ(0u, Host({"component"}, copy).out.find("Name: Plain\n"));
  std::filesystem::remove(folder + "/a.xml");
  const HostRun none = Host({"component"}, copy);
  EXPECT_EQ(1, none.code);
  EXPECT_EQ(std::string::npos, none.out.find("Discovery output"));
}

// The channel against the processor simulator: a credentials file saved from standard input (owner-only,
// nothing in clear), checked, and a ping over an encrypted channel logged in with it.
TEST_F(QvsrvHostTest, ChannelPingOverAChannelLoggedInFromACredentialsFile) {
  xmcsim::SimulatorProcess simulator;
  // Start returns an error text that is empty on success. ASSERT ends the test here, since the
  // steps below would fail without a processor.
  ASSERT_EQ(simulator.Start(BinaryPath("xmcsim")), "");
  const std::string host = BinaryPath("qvsrv_host");
  // A shell is needed to pipe the password into standard input. The banner argument is true so
  // that Host doesn't put /nologo in front of -c. The exit code is that of the last command in the
  // pipe, which is qvsrv_host.
  auto shell = [&](const std::string& line) { return Host({"-c", line}, "/bin/sh", true); };
  // The single quotes keep the shell from treating the backslashes of the drive path as escapes.
  const HostRun saved = shell("printf 'tornel-admin-2023\\n' | " + host +
                              " /nologo credentials save 'C:\\Data\\admin.cred' --user admin");
  ASSERT_EQ(saved.code, 0) << saved.out;
  const std::string file = root_.path() + "/drives/c/Data/admin.cred";
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str().find("tornel-admin-2023"), std::string::npos);
  EXPECT_NE(content.str().find("credfmt=encoded\r\r\n"), std::string::npos);
  // The comparison is for equality, so one more permission bit for group or others fails it, just
  // as a missing owner bit does. The mask removes the set-id and sticky bits first.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const HostRun verified = Host({"credentials", "verify", "C:\\Data\\admin.cred"});
  EXPECT_EQ(verified.code, 0);
  EXPECT_EQ(verified.out, "Credentials are valid (privileges 0x0000000F)\n");
  // The login belongs to the process that makes it, so ping gets the credentials file again and
  // gains nothing from the verify before it.
  const HostRun ping = Host({"channel", "ping", "--credentials", "C:\\Data\\admin.cred"});
  EXPECT_EQ(ping.code, 0);
  EXPECT_NE(ping.out.find("Ping: OK"), std::string::npos) << ping.out;
  EXPECT_NE(ping.out.find("Channel: encrypted, logged in, privileges 0x0000000F\n"), std::string::npos)
      << ping.out;
  // The version and security queries are made without credentials.
  EXPECT_EQ(Host({"channel", "version"}).out,
            "Management device: present\nDriver: installed\nDriver version: 1.2.0.5 (XMCMPC channel driver "
            "1.2.0.5)\n");
  EXPECT_EQ(Host({"channel", "security"}).out,
            "Generation: 5\nSecurity state: 3\nSecurity: optional (2)\nSupported: 1\nRequired: 0\n");

  // Wrong passwords and missing files fail with a reason.
  ASSERT_EQ(
      shell("echo wrong | " + host + " /nologo credentials save 'C:\\Data\\bad.cred' --user admin").code, 0);
  // Saving took the wrong password without complaint: the password is checked when the file is
  // used, not when it is written.
  EXPECT_EQ(Host({"credentials", "verify", "C:\\Data\\bad.cred"}).code, 1);
  EXPECT_EQ(Host({"credentials", "verify", "C:\\Data\\none.cred"}).code, 1);
  EXPECT_EQ(Host({"credentials", "save", "C:\\Data\\x.cred"}).code, 1) << "no user";
  EXPECT_EQ(Host({"channel", "dance"}).code, 1);
  // Stopped by hand, before the end of the test, so that the last command finds no processor.
  simulator.Stop();
  EXPECT_EQ(Host({"channel", "ping"}).code, 1) << "no processor";
}

// Returns the standard output of a shell command. The exit status is dropped, and a pipe that
// can't be opened gives an empty string, so callers have to check the text or the files that the
// command should have made.
std::string Shell(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  // The null test comes first in the condition, so fread never sees a null pipe. Exactly n bytes
  // are appended because fread doesn't terminate the buffer; a count of 0, at the end or on an
  // error, ends the loop.
  for (std::size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  if (pipe != nullptr) ::pclose(pipe);
  return out;
}

// The sample's processor, and a flash package signed by a root the processor trusts.
TEST(QvsrvHostXmc, VersionsDevicesFilesExpressionsAndAFlash) {
  // This test builds its own machine from an empty one, because it changes the processor's
  // description. The files have to be in place before the simulator starts.
  winhost::testing::TempHostWithEmptyMachine host;
  const std::string machine = host.path() + "/machine";
  const std::string sample = std::string(TORNEL_SOURCE_DIR) + "/machines/sample";
  const std::string script = std::string(TORNEL_SOURCE_DIR) + "/tests/integration/make_flash_package.py";
  // There is no fixture here whose SetUp would make this folder.
  std::filesystem::create_directories(host.path() + "/drives/c/Data");
  // Without the recursive option the files directly in the folder are copied, and subfolders are
  // not.
  std::filesystem::copy(sample + "/xmc-repo", machine + "/xmc-repo");
  // The key folder is made once and used twice: its root certificate becomes the one the processor
  // trusts, and the package further down is signed from the same folder. If this step fails, the
  // copy of ca.pem throws.
  Shell("python3 " + script + " pki '" + host.path() + "/pki'");
  std::filesystem::copy_file(host.path() + "/pki/ca.pem", machine + "/flash-ca.pem");
  std::ifstream in(sample + "/xmc.json");
  std::stringstream text;
  text << in.rdbuf();
  std::string description = text.str();
  // The marker must stand in the sample's description with exactly this spacing. The new member
  // goes in right behind the brace and ends with a comma, so the processor object needs at least
  // one member after it to remain valid JSON.
  const std::string marker = "\"processor\": {";
  description.insert(description.find(marker) + marker.size(), "\"flash\": {\"trust\": \"flash-ca.pem\"},");
  std::ofstream(machine + "/xmc.json") << description;
  std::filesystem::copy_file(sample + "/xmc_mib.snmpwalk", machine + "/xmc_mib.snmpwalk");

  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(BinaryPath("xmcsim")), "");
  const HostRun version = Host({"xmc", "version"});
  EXPECT_EQ(version.code, 0) << version.out;
  // The packed number repeats the first line: 05 for XMC 5, then 02 and hexadecimal 28, which is
  // 40, for version 2.40.
  EXPECT_EQ(version.out,
            "Firmware: XMC 5 version 2.40 (05/14/2023)\nPacked: 0x05022800\nSecurity state: 3\n"
            "Platform definition: 1.4.2\nPowerPIC: 3.2.17\nMillhaven: 2.5.33 (boot loader 1.3)\n");
  const HostRun ping = Host({"xmc", "ping"});
  EXPECT_EQ(ping.code, 0);
  EXPECT_EQ(ping.out.rfind("Ping: OK, 1024 bytes", 0), 0u) << ping.out;
  EXPECT_EQ(Host({"xmc", "inventory"}).out,
            "0 {f7e5c3a1-1d0b-4a2f-8c9e-0b1d3f5a7c9e} System ROM\n"
            "0 {08f6d4b2-2e1c-5b3a-9daf-1c2e4a6b8dad} Power Management Controller\n"
            "1 {1a07e5c3-3f2d-6c4b-ae0a-2d3f5b7c9ebe} NVMe Backplane\nEntries: 3\n");
  EXPECT_EQ(Host({"xmc", "devices"}).out,
            "NVMe backplanes: 2\n  0: type 3, positions 1 and 2, id 4e564d65000100020003000400050006\n"
            "  1: absent\n");
  // The result shows that the product is taken before the sum: added first, it would be a multiple
  // of 16, and 21 is not.
  EXPECT_EQ(Host({"xmc", "eval", "MemID(2, 0 : 3) + GPI(0) * 16"}).out, "21\n");
  EXPECT_EQ(Host({"xmc", "eval", "MemID(256)"}).code, 1);
  const HostRun fetched = Host({"xmc", "repo-get", "platform.def", "C:\\Data\\platform.def"});
  EXPECT_EQ(fetched.code, 0) << fetched.out;
  // cmp prints nothing for equal files and then lets echo run, so the exact output "same" stands
  // in for the exit status that Shell drops.
  EXPECT_EQ(Shell("cmp '" + sample + "/xmc-repo/platform.def' '" + host.path() +
                  "/drives/c/Data/platform.def' && echo same"),
            "same\n");
  EXPECT_EQ(Host({"xmc", "repo-get", "none.def", "C:\\Data\\none.def"}).code, 1);

  const std::string package = host.path() + "/drives/c/Data/widget.pkg";
  Shell("python3 " + script + " package '" + package + "' --pki '" + host.path() +
        "/pki' --payload-size 100000");
  // The flash is accepted because the package is signed under the root copied to flash-ca.pem. The
  // checks below fix the first progress lines and the final status and leave the steps between
  // them open.
  const HostRun flash = Host({"xmc", "flash", "C:\\Data\\widget.pkg"});
  EXPECT_EQ(flash.code, 0) << flash.out;
  EXPECT_NE(flash.out.find("Status: Uploading image\nProgress: 0%\nProgress: 3%\n"), std::string::npos)
      << flash.out;
  EXPECT_NE(flash.out.find("Status: Firmware update completed successfully\n"), std::string::npos)
      << flash.out;
  // sha256sum prints the file name after the hash; the 256 bits take 64 hexadecimal digits.
  const std::string sha = Shell("sha256sum '" + package + "'").substr(0, 64);
  // The simulator reports the size and hash of what it received. Equality with the file on disk
  // shows that the whole package arrived, not the payload alone.
  EXPECT_EQ(simulator.Command("flashed"),
            "ok name=\"Widget controller\" size=" + std::to_string(std::filesystem::file_size(package)) +
                " sha256=" + sha + "\n");
  // Uses the file fetched by repo-get above, which exists but is no flash package.
  EXPECT_EQ(Host({"xmc", "flash", "C:\\Data\\platform.def"}).code, 1);
  EXPECT_EQ(Host({"xmc", "dance"}).code, 1);
  simulator.Stop();
}

}  // namespace

namespace {

// The health log, a TOVAX script and IPMI against the simulator: a text record, a file written and read
// back, and a script that reads a host file from the served folder.
TEST_F(QvsrvHostTest, HealthLogTovaxAndIpmiAgainstTheSimulator) {
  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(BinaryPath("xmcsim")), "");
  const HostRun text = Host({"rdq", "text", "Maintenance by qvsrv_host"});
  EXPECT_EQ(text.code, 0) << text.out;
  // The simulator is asked directly, so the check doesn't depend on the program's own way of
  // reading the log.
  EXPECT_NE(simulator.Command("rdq").find("text=\"Maintenance by qvsrv_host\""), std::string::npos);
  // The text has 15 characters, so neither a newline nor a terminator is counted. The read and the
  // listing that follow are new processes, which shows that the file is held in the log.
  EXPECT_EQ(Host({"rdq", "write", "note.txt", "kept in the log"}).out, "Written: 15 bytes\n");
  EXPECT_EQ(Host({"rdq", "read", "note.txt"}).out, "kept in the log\n");
  EXPECT_EQ(Host({"rdq", "dir"}).out, "note.txt 15\n");

  std::filesystem::create_directories(root_.path() + "/drives/c/Data");
  std::ofstream(root_.path() + "/drives/c/Data/script.xml")
      << "<TOVAX>\r\n<ECHO TEXT=\"from qvsrv_host\"/>\r\n<READ_FILE NAME=\"input.bin\"/>\r\n</TOVAX>\r\n";
  // Two bytes without a newline: 0x41 and 0x42, which the script's answer gives as SIZE 2 and
  // "4142".
  std::ofstream(root_.path() + "/drives/c/Data/input.bin") << "AB";
  HKEY key = nullptr;
  // The script names just "input.bin"; this registry value gives the folder it is looked up in, so
  // it must be written before the script runs.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\libqvsrv", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            0);
  const char16_t folder[] = u"C:\\Data";
  // The size is in bytes and includes the terminator, as REG_SZ data should: seven characters and
  // the null make 8 units of 2 bytes, 16 in all.
  ASSERT_EQ(RegSetValueExW(key, u"TovaxFileFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                           sizeof folder),
            0);
  RegCloseKey(key);
  const HostRun script = Host({"tovax", "C:\\Data\\script.xml"});
  EXPECT_EQ(script.code, 0) << script.out;
  EXPECT_NE(script.out.find("<ECHO>from qvsrv_host</ECHO>"), std::string::npos) << script.out;
  EXPECT_NE(script.out.find("<FILE NAME=\"input.bin\" SIZE=\"2\">4142</FILE>"), std::string::npos)
      << script.out;
  EXPECT_NE(script.out.find("Message: No error\nStatus: 0x00000000\nResult: 0\n"), std::string::npos);

  // IPMI over the channel: the controller's identity, a variable and an event-log record read back.
  const HostRun id = Host({"ipmi", "id"});
  EXPECT_EQ(id.code, 0) << id.out;
  // The firmware version that follows is left open.
  EXPECT_EQ(id.out.rfind("Device: 0x20 revision 1, firmware ", 0), 0u) << id.out;
  EXPECT_EQ(Host({"ipmi", "ev-set", "Asset.Tag", "TS-AT-10044"}).code, 0);
  EXPECT_EQ(Host({"ipmi", "ev-get", "Asset.Tag"}).out, "TS-AT-10044\n");
  EXPECT_EQ(Host({"ipmi", "zev-log", "Memory replaced"}).code, 0);
  // Record numbers start at 1. The text after "created" isn't compared, as it depends on when the
  // test runs.
  const HostRun record = Host({"ipmi", "zev-get", "1"});
  EXPECT_EQ(record.out.rfind("Record 1: class 2, code 33, qualifier 2, created ", 0), 0u) << record.out;
  EXPECT_NE(record.out.find(": Memory replaced\n"), std::string::npos) << record.out;
}

}  // namespace

namespace {

// IPMI over the channel and through the operating system's driver (WMI) reach one controller: both
// give the same identity, variables and event-log records; without the driver's device the WMI
// transport stays closed.
TEST_F(QvsrvHostTest, IpmiOverBothTransportsGivesEqualAnswers) {
  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(BinaryPath("xmcsim")), "");
  // This answer over the channel, and the equal one over WMI, are the reference for the checks
  // after the injected faults below.
  const HostRun over_mpc = Host({"ipmi", "id"});
  const HostRun over_wmi = Host({"ipmi", "wmi", "id"});
  EXPECT_EQ(over_mpc.code, 0) << over_mpc.out;
  EXPECT_EQ(over_wmi.code, 0) << over_wmi.out;
  EXPECT_EQ(over_mpc.out, over_wmi.out);

  // Written over one transport and read over the other: two separate stores behind the transports
  // would fail here.
  EXPECT_EQ(Host({"ipmi", "wmi", "ev-set", "Asset.Tag", "set over WMI"}).code, 0);
  EXPECT_EQ(Host({"ipmi", "ev-get", "Asset.Tag"}).out, "set over WMI\n");
  EXPECT_EQ(Host({"ipmi", "wmi", "ev-get", "Asset.Tag"}).out, "set over WMI\n");

  EXPECT_EQ(Host({"ipmi", "zev-log", "Logged over the channel"}).code, 0);
  EXPECT_EQ(Host({"ipmi", "wmi", "zev-log", "Logged over WMI"}).code, 0);
  // Record 1 was logged over the channel and record 2 over WMI, and each is read both ways.
  for (const char* number : {"1", "2"}) {
    const HostRun mpc = Host({"ipmi", "zev-get", number});
    const HostRun wmi = Host({"ipmi", "wmi", "zev-get", number});
    EXPECT_EQ(mpc.code, 0) << mpc.out;
    EXPECT_EQ(mpc.out, wmi.out);
  }
  EXPECT_NE(Host({"ipmi", "wmi", "zev-get", "2"}).out.find(": Logged over WMI\n"), std::string::npos);
  EXPECT_NE(simulator.Command("zev").find("text=\"Logged over WMI\""), std::string::npos);

  // A completion code the controller gives reaches the caller over WMI too.
  EXPECT_EQ(simulator.Command("ipmi-cc 195").rfind("ok", 0), 0u);
  // This request uses up the injected code, so the order of these two runs matters: the next one
  // must succeed again.
  EXPECT_NE(Host({"ipmi", "wmi", "id"}).code, 0);
  EXPECT_EQ(Host({"ipmi", "wmi", "id"}).out, over_wmi.out);  // only the next request was refused

  EXPECT_EQ(simulator.Command("fault ipmi-absent"), "ok\n");
  const HostRun closed = Host({"ipmi", "wmi", "id"});
  EXPECT_NE(closed.code, 0);
  // A transport that can't open prints nothing on the captured output; the exit code alone reports
  // it.
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(Host({"ipmi", "id"}).out, over_mpc.out);  // the channel is unaffected
  EXPECT_EQ(simulator.Command("fault ipmi-present"), "ok\n");
  // No step is needed to reconnect, since each command opens its transport anew.
  EXPECT_EQ(Host({"ipmi", "wmi", "id"}).out, over_wmi.out);
}

}  // namespace
