/*
 * Tests where description sections come from, how they are cached and checked, and what a bad
 * description reports. The fixture's tests write small JSON files into a directory of their own
 * and point WINHOST_MACHINE at it; the files must be written before the first cached read, because
 * the loader keeps what it read for that directory. Errors that can be caught are tested through
 * LoadMachineSection and ParseIdentity, which throw. Fatal ones run as death tests, in a child
 * process whose exit code and stderr are compared.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine/identity.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

namespace fs = std::filesystem;

// A machine description of the test's own, named by WINHOST_MACHINE while the test runs.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(root_.path()) / "machine";
    fs::create_directories(dir_);
    // MachineDir reads the variable at each call, so setting it here is enough to switch
    // descriptions.
    setenv("WINHOST_MACHINE", dir_.c_str(), 1);
  }
  void TearDown() override { unsetenv("WINHOST_MACHINE"); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  winhost::testing::TempHostRoot root_;
  fs::path dir_;
};

TEST_F(MachineTest, SectionsComeFromMachineJsonOrTheirOwnFile) {
  Write("machine.json", R"({
    // comments are allowed
    "identity": {"computer_name": "RACK-A"},
    "wmi": {"from": "machine.json"}
  })");
  Write("wmi.json", R"({"from": "wmi.json"})");
  Write("registry.json", R"({"keys": [1, 2, 3]})");

  EXPECT_EQ(winhost::MachineDir(), dir_.string());
  EXPECT_EQ(winhost::MachineSection("identity")["computer_name"], "RACK-A");
  EXPECT_EQ(winhost::MachineSection("wmi")["from"], "machine.json") << "machine.json's member wins";
  // Held by reference so that the address can be compared below: a second parse would give an
  // equal value at another address.
  const nlohmann::json& registry = winhost::MachineSection("registry");
  EXPECT_EQ(registry["keys"].size(), 3u);
  EXPECT_EQ(&winhost::MachineSection("registry"), &registry) << "loaded once and kept";
  // Neither a member nor a file of that name exists, which is a null section and not an error.
  EXPECT_TRUE(winhost::MachineSection("smbios").is_null());
  // Compares values, since LoadMachineSection reads past the cache and returns its own copy.
  EXPECT_EQ(winhost::LoadMachineSection(dir_.string(), "registry"), registry);
}

TEST_F(MachineTest, FilesStayInsideTheDescription) {
  EXPECT_EQ(winhost::MachineFile("smbios.bin"), (dir_ / "smbios.bin").string());
  EXPECT_EQ(winhost::MachineFile("blobs/./disk0.bin"), (dir_ / "blobs/disk0.bin").string());
  // "blobs/../../secret" starts inside the directory but normalizes to "../secret", so its leading
  // ".." shows only after normalizing.
  for (const char* outside : {"../secret", "blobs/../../secret", "/etc/passwd", ""}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(winhost::MachineFile(outside), "");
  }
}

TEST_F(MachineTest, UnusableDescriptionsGiveClearErrors) {
  struct {
    const char* what;
    const char* machine_json;  // null: no machine.json
    const char* section_file;  // written as wmi.json when not null
    const char* message;       // expected in the error
  } cases[] = {
      {"no machine.json", nullptr, nullptr, "machine.json: missing"},
      {"malformed machine.json", "{\n  \"identity\": {\n    \"computer_name\" \"x\"\n  }\n}", nullptr,
       "machine.json: parse error at line 3, column 23"},
      {"not an object", "[1, 2]", nullptr, "top level must be a JSON object"},
      {"malformed section file", "{}", "{\"a\": }", "wmi.json: parse error at line 1, column 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the files of the case before. Using one path again works because LoadMachineSection
    // keeps nothing between calls.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.machine_json != nullptr) Write("machine.json", c.machine_json);
    if (c.section_file != nullptr) Write("wmi.json", c.section_file);
    try {
      winhost::LoadMachineSection(dir_.string(), "wmi");
      // Reached only when nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "no error";
    } catch (const winhost::MachineError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(dir_.string()), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(winhost::LoadMachineSection((dir_ / "absent").string(), "wmi"), winhost::MachineError);
  // The name check refuses the slash before any file is opened, so the malformed wmi.json left by
  // the last case plays no part.
  EXPECT_THROW(winhost::LoadMachineSection(dir_.string(), "../wmi"), winhost::MachineError);
}

TEST_F(MachineTest, MalformedDescriptionEndsTheProcessWithAMessage) {
  Write("machine.json", "{\"identity\": [}");
  // The exit happens in the child, so the test process goes on. Column 15 is the closing brace
  // where an array element or bracket was due.
  EXPECT_EXIT(
      winhost::MachineSection("identity"), ::testing::ExitedWithCode(winhost::kMachineErrorExitCode),
      "fatal configuration error: machine description .*machine.json: parse error at line 1, column 15");
}

TEST_F(MachineTest, MissingDirectoryEndsTheProcessWithAMessage) {
  setenv("WINHOST_MACHINE", (dir_ / "absent").c_str(), 1);
  EXPECT_EXIT(winhost::MachineSection("identity"), ::testing::ExitedWithCode(winhost::kMachineErrorExitCode),
              "machine description .*/absent: no such directory");
}

// A section is checked once; its check may check another section on the way (a drive path in one
// section lays the description's files, which checks their times), and a bad one ends the process.
int outer_checks = 0, inner_checks = 0;
std::string CheckInner(const nlohmann::json&) {
  ++inner_checks;
  return {};
}
std::string CheckOuter(const nlohmann::json&) {
  ++outer_checks;
  // Runs while the outer check is still in progress. If CheckSectionOnce held its mutex during
  // validation, this nested call would deadlock.
  winhost::CheckSectionOnce(winhost::MachineSection("inner"), "inner.json", CheckInner);
  return {};
}
std::string CheckBad(const nlohmann::json&) {
  return "n: too big";
}

TEST_F(MachineTest, SectionChecksRunOnceAndMayCheckAnotherSection) {
  Write("machine.json", R"({"outer": {"n": 1}, "inner": {"n": 2}, "bad": {"n": 3}})");
  // Validators are plain function pointers and can't capture, so the counts are globals and start
  // from zero here.
  outer_checks = inner_checks = 0;
  winhost::CheckSectionOnce(winhost::MachineSection("outer"), "outer.json", CheckOuter);
  winhost::CheckSectionOnce(winhost::MachineSection("outer"), "outer.json", CheckOuter);
  // The outer check has already checked this section, so this call adds nothing and both counts
  // stay at 1.
  winhost::CheckSectionOnce(winhost::MachineSection("inner"), "inner.json", CheckInner);
  EXPECT_EQ(outer_checks, 1);
  EXPECT_EQ(inner_checks, 1);
  EXPECT_EXIT(winhost::CheckSectionOnce(winhost::MachineSection("bad"), "bad.json", CheckBad),
              ::testing::ExitedWithCode(winhost::kMachineErrorExitCode), "machine/bad.json: n: too big");
}

TEST_F(MachineTest, IdentityIsCheckedMemberByMember) {
  // Several cases sit just past a limit: 65536 is one more than 16 bits hold, and
  // "SIXTEEN-CHARS-XX" is one character over the NetBIOS limit of 15.
  struct {
    const char* identity;
    const char* message;  // empty: valid
  } cases[] = {
      {R"({})", ""},
      {R"({"computer_name": "a-very-long-computer-name", "dns_domain": "x.example"})", ""},
      {R"({"computer_name": "bad name"})", "identity.computer_name must be"},
      {R"({"computer_name": 7})", "identity.computer_name must be a string"},
      {R"({"os": {"build_number": -1}})", "identity.os.build_number is out of range"},
      {R"({"os": {"suite_mask": 65536}})", "identity.os.suite_mask is out of range"},
      {R"({"os": {"major_version": "10"}})", "identity.os.major_version must be a whole number"},
      {R"({"os": {"product_type": "desktop"}})", "identity.os.product_type must be"},
      {R"({"time_zone": {"name": ""}})", "identity.time_zone.name must name a zone"},
      {R"({"netbios_name": "SIXTEEN-CHARS-XX"})", "identity.netbios_name must be 1 to 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity);
    nlohmann::json section = nlohmann::json::parse(c.identity);
    if (*c.message == '\0') {
      winhost::HostIdentity identity = winhost::ParseIdentity(section);
      if (section.contains("computer_name")) {
        // The first 15 characters of the computer name, upper-cased, as no netbios_name is given.
        EXPECT_EQ(identity.netbios_name, "A-VERY-LONG-COM");
      }
      continue;
    }
    try {
      winhost::ParseIdentity(section);
      ADD_FAILURE() << "accepted";
    } catch (const winhost::MachineError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Uses no fixture, so no directory of its own is set up and the variable is cleared to reach the
// default.
TEST(Machine, DefaultIsTheBundledSample) {
  unsetenv("WINHOST_MACHINE");
  EXPECT_EQ(fs::path(winhost::MachineDir()), fs::path(WINHOST_DEFAULT_MACHINE).lexically_normal());
  const winhost::HostIdentity& identity = winhost::Identity();
  EXPECT_EQ(identity.os.build_number, 17763u);
  // Shows that the sample was really read: without a time_zone section the zone would be "UTC".
  EXPECT_EQ(identity.time_zone, "Europe/London");
  EXPECT_FALSE(identity.computer_name.empty());
}

}  // namespace
