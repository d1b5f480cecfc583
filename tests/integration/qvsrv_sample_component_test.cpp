// The sample component program in a folder of the host's drive C: with its description beside it, on
// the sample machine: the discovery file it writes (checked by xmllint), its properties, its
// installation, and the same program without a description.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/host_root.h"

namespace {

namespace fs = std::filesystem;

// Each test copies the built program into a folder under a temporary host root, runs it there
// through a shell, and compares the exit code, the merged output, the discovery file and the debug
// log with fixed texts. Install has to come before Start, which changes into the folder that
// Install made. Since drives/c of the root stands for C:, the log the program is told to write
// under C: is read back from that same folder.
struct Outcome {
  // Stays -1 when the command could not be started or was ended by a signal, so neither case can
  // pass for an expected 0 or 1.
  int exit_code = -1;
  std::string output;
};

// A file that can't be opened gives an empty string, so a missing log shows up as a failed search
// in the caller.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a shell command printed (both streams) and its exit code.
Outcome Shell(const std::string& command) {
  Outcome run;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  // Output is read to its end before pclose, because a child with a full pipe would wait forever.
  // A line over 511 characters arrives in pieces and is joined again by the appends.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    run.output += buffer;
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class SampleComponentTest : public ::testing::Test {
 protected:
  // C:\<folder> with the program, and its description when asked.
  fs::path Install(const std::string& folder, bool with_description) {
    // gtest builds a new fixture for each test, so tests that use the same folder name get
    // separate roots.
    const fs::path dir = fs::path(root_.path()) / "drives" / "c" / folder;
    fs::create_directories(dir);
    // copy_file throws when the source is absent, which ends the test here instead of at a
    // confusing later check.
    fs::copy_file(winhost::testing::BinaryPath("qvsrv_sample_component"), dir / "qvsrv_sample_component",
                  fs::copy_options::overwrite_existing);
    if (with_description) {
      fs::copy_file(fs::path(TORNEL_SOURCE_DIR) / "tests/support/qvsrv_sample_component/kp_sample.xml",
                    dir / "kp_sample.xml", fs::copy_options::overwrite_existing);
    }
    return dir;
  }
  // The program run in its folder, logging at every level to C:\<folder>\debug.log.
  Outcome Start(const fs::path& dir, const std::string& folder, const std::string& arguments) {
    // The exec puts the program in the shell's place, so a death by signal reaches pclose as one
    // and not as a shell exit code. The single quotes keep the backslashes of the log path. The
    // arguments are left to the shell to split, so a caller quotes a path itself.
    return Shell("cd '" + dir.string() + "' && exec env QVEDEBUGLEVEL=10 'QVEDEBUGLOG=C:\\" + folder +
                 "\\debug.log' ./qvsrv_sample_component " + arguments);
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(SampleComponentTest, DiscoveryWritesAWellFormedFileBesideTheProgram) {
  const fs::path dir = Install("Component", true);
  for (int pass = 0; pass < 2; ++pass) {  // the second run must not take its own output for a description
    const Outcome run = Start(dir, "Component", "/d");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Both streams are merged in the output, so this equality also shows that the full debug
    // logging stays off the console.
    EXPECT_EQ(run.output, "Discovery complete.\n");
    const fs::path file = dir / "KP099999_disc.xml";
    ASSERT_TRUE(fs::exists(file));
    const Outcome lint = Shell("xmllint --noout '" + file.string() + "'");
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
    const std::string document = ReadFile(file);
    // The values belong together: 2.16 is active and 2.20 is offered, hence state 2 and the action
    // upgrade. The ampersand of the name must be escaped here, while the property listing prints
    // it bare.
    for (const char* expected : {
             "<type value=\"systemrom\"/>",
             "<alt_name value=\"Online System ROM Flash &amp; Recovery for T42 Servers\"/>",
             "<version value=\"2.20\"/>",
             "<takes_effect value=\"reboot\"/>",
             "<device_id value=\"T42\"/>",
             "<product_id value=\"TS-2200 Gen4\"/>",
             "<!-- InstallState = 2 -->",
             "<firmware_id value=\"T42\"/>",
             "<active_version value=\"2.16\"/>",
             "<action value=\"upgrade\"/>",
             "<duration value=\"120\"/>",
         }) {
      EXPECT_NE(document.find(expected), std::string::npos) << expected << "\n" << document;
    }
  }
  const std::string log = ReadFile(dir / "debug.log");
  for (const char* line : {"TesselComponent::ParseCmdLine: Found /d switch",
                           "TesselComponent::ParseCmdLine: DiscoveryXmlFile = KP099999_disc.xml",
                           "TesselComponent::Initialize: Running on TS-2200 Gen4",
                           "TesselComponent::SetInstallState: KPZSTATE_INSTALLEDOLDER",
                           "SelfDiscovery::WriteDiscoveryXml(\"KP099999_disc.xml\")",
                           "TesselComponent::Install: Discovery complete"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("InstallThread"), std::string::npos) << "discovery starts no worker";
}

TEST_F(SampleComponentTest, DiscoveryIntoAMissingFolderFails) {
  const fs::path dir = Install("Component", true);
  // Install makes only C:\Component, so the folder named missing does not exist and the file can't
  // be created.
  const Outcome run = Start(dir, "Component", "-d 'C:\\Component\\missing\\disc.xml'");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "Discovery failed!\n");
  EXPECT_NE(ReadFile(dir / "debug.log").find("SelfDiscovery::WriteDiscoveryXml: Can't create file"),
            std::string::npos);
}

TEST_F(SampleComponentTest, PropertiesAndASilentInstall) {
  const fs::path dir = Install("Component", true);
  Outcome run = Start(dir, "Component", "");
  EXPECT_EQ(run.exit_code, 0);
  // State 2 has no message, which leaves a blank before the line end. State 7 prints its message
  // in that place.
  EXPECT_EQ(run.output,
            "Name: Online System ROM Flash & Recovery for T42 Servers\n"
            "Description: Updates the system ROM of TS-2200 servers with the T42 ROM family.\n"
            "Current version: 2.16\n"
            "New version: 2.20\n"
            "Install state: 2 \n"
            "Silent install: yes\n");

  run = Start(dir, "Component", "--S");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "The system ROM would go from 2.16 to 2.20 (the sample flashes nothing).\n");
  const std::string log = ReadFile(dir / "debug.log");
  // Only the presence of the lines is checked, not their order. Result = 1 in the log goes with
  // exit code 0.
  for (const char* line :
       {"TesselComponent::Install: Entry", "TesselComponent::InstallThread: Entry",
        "TesselComponent::InstallThread: Exit (Result = 1)", "TesselComponent::Install: Exit (Result = 1)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(SampleComponentTest, WithoutItsDescriptionTheComponentIsDamaged) {
  const fs::path dir = Install("Bare", false);
  Outcome run = Start(dir, "Bare", "");
  // Listing the properties succeeds even for a damaged component; the refusal with exit code 1
  // comes only when an installation is asked for.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("Name: (Name)\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Install state: 7 The component is incomplete or damaged.\n"), std::string::npos)
      << run.output;

  run = Start(dir, "Bare", "/s");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "Not installed: state 7 The component is incomplete or damaged.\n");
  EXPECT_NE(ReadFile(dir / "debug.log").find("TesselComponent::Initialize: ComponentXML::Initialize failed"),
            std::string::npos);

  // Discovery still reports, with no component type and nothing to do.
  run = Start(dir, "Bare", "/d");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The file has the same name as with a description, so the name can't depend on kp_sample.xml.
  const std::string document = ReadFile(dir / "KP099999_disc.xml");
  EXPECT_NE(document.find("<type value=\"\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<alt_name value=\"(Name)\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<action value=\"skip\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<!-- InstallState = 7 -->"), std::string::npos) << document;
}

}  // namespace
