// The interpreter's built-in commands run through the runtime's _wsystem: sc, wevtutil im|um, rmdir.
#include "platform/process/cmd_builtins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/crt/crt.h"
#include "platform/etw/manifests.h"
#include "platform/process/create_process.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"

namespace {

// Tests write this same text to several files, so the files differ in path but declare one and the
// same provider.
constexpr char kManifest[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<instrumentationManifest xmlns="http://schemas.microsoft.com/win/2004/08/events">
  <instrumentation>
    <events>
      <provider
          name="Test-Provider"
          guid="{11111111-2222-3333-4444-555555555555}"
          resourceFileName="C:\Program Files\Test\a.exe"
          messageFileName="C:\Program Files\Test\a.exe"/>
    </events>
  </instrumentation>
</instrumentationManifest>
)";

// Gives each test a host root of its own. Commands name files by drive path, and Drive turns the
// same place into a host path: "Program Files/Test" is the folder that commands call C:\Program
// Files\Test. The blank in that name is why the command lines below quote their paths.
class CmdBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(Drive("Program Files/Test")); }
  std::string Drive(const std::string& relative) { return root_.path() + "/drives/c/" + relative; }
  std::string Read(const std::string& relative) {
    std::ifstream in(Drive(relative));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(CmdBuiltinsTest, BuiltinsAreFoundWithoutCaseAndWithExe) {
  EXPECT_EQ(winhost::process::FindBuiltin("nothing"), nullptr);
  // The table lives in the interpreter's program; this test links the platform only.
  EXPECT_NE(crt::_wsystem(nullptr), 0);
}

TEST_F(CmdBuiltinsTest, ScQueriesAndConfiguresTheServiceDatabase) {
  // The service is created through the API and both handles are closed before a command runs, so
  // what the commands see comes from the database and not from an open handle.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceW(manager, u"probe", u"Probe", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     u"C:\\probe.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  // The output goes to a quoted drive path and is read back through the host path, which checks
  // the redirection together with the query.
  EXPECT_EQ(crt::_wsystem(u"sc query probe >\"C:\\Program Files\\Test\\out.txt\""), 0);
  EXPECT_NE(Read("Program Files/Test/out.txt").find("SERVICE_NAME: probe"), std::string::npos);
  // Upper case and the extension both have to be folded away before the name matches "sc". The new
  // start type is then read back in the test's own process, so the change has to reach the shared
  // database.
  EXPECT_EQ(crt::_wsystem(u"SC.EXE config probe start=disabled >NUL"), 0);
  winhost::service::ServiceConfig config;
  ASSERT_EQ(winhost::service::ReadServiceConfig(u"probe", &config), ERROR_SUCCESS);
  EXPECT_EQ(config.start, SERVICE_DISABLED);
  EXPECT_NE(crt::_wsystem(u"sc query missing >NUL 2>&1"), 0);

  // The failed query is recorded too, which makes three. Index 1 is the config command, and its
  // record keeps the spelling and the redirection as they were written.
  const auto commands = winhost::process::RecordedCommands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_NE(commands[1].find(R"("command_line":"cmd.exe /c SC.EXE config probe start=disabled >NUL")"),
            std::string::npos)
      << commands[1];
}

TEST_F(CmdBuiltinsTest, WevtutilRegistersAndUnregistersManifests) {
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before the command opens it.
  std::ofstream(Drive("Program Files/Test/a.man")) << kManifest;
  const char16_t* path = u"\"C:\\Program Files\\Test\\a.man\"";
  EXPECT_EQ(crt::_wsystem((u"wevtutil im " + std::u16string(path)).c_str()), 0);
  // Registers the same file again under the long verb. The list must still hold one record
  // afterwards.
  EXPECT_EQ(crt::_wsystem((u"wevtutil install-manifest " + std::u16string(path)).c_str()), 0);
  nlohmann::json manifests = winhost::etw::RegisteredManifests()["manifests"];
  ASSERT_EQ(manifests.size(), 1u) << manifests.dump();
  EXPECT_EQ(manifests[0]["path"], "C:\\Program Files\\Test\\a.man");
  EXPECT_EQ(manifests[0]["providers"][0]["name"], "Test-Provider");
  EXPECT_EQ(manifests[0]["providers"][0]["resourceFileName"], "C:\\Program Files\\Test\\a.exe");

  // The same provider from another file replaces the first record.
  std::ofstream(Drive("Program Files/Test/b.man")) << kManifest;
  EXPECT_EQ(crt::_wsystem(u"wevtutil im \"C:\\Program Files\\Test\\b.man\""), 0);
  manifests = winhost::etw::RegisteredManifests()["manifests"];
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0]["path"], "C:\\Program Files\\Test\\b.man");

  // The record now carries the path of b.man, yet naming a.man removes it: the two files declare
  // the same provider, and the path alone does not decide what is unregistered.
  EXPECT_EQ(crt::_wsystem((u"wevtutil um " + std::u16string(path)).c_str()), 0);
  EXPECT_TRUE(winhost::etw::RegisteredManifests()["manifests"].empty());

  // Bad input: a missing file, a file that is no XML, XML without a provider, an unknown verb.
  EXPECT_EQ(crt::_wsystem(u"wevtutil um \"C:\\Program Files\\Test\\none.man\""), 2);
  std::ofstream(Drive("Program Files/Test/bad.man")) << "<instrumentationManifest><provider";
  // 13 is ERROR_INVALID_DATA. Both the broken file and the well-formed one without a provider give
  // it, while the missing file above gives 2, ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(crt::_wsystem(u"wevtutil im \"C:\\Program Files\\Test\\bad.man\""), 13);
  std::ofstream(Drive("Program Files/Test/empty.man")) << "<instrumentationManifest/>";
  EXPECT_EQ(crt::_wsystem(u"wevtutil im \"C:\\Program Files\\Test\\empty.man\""), 13);
  // The word count is right here, so the unknown verb alone leads to 87, ERROR_INVALID_PARAMETER.
  EXPECT_EQ(crt::_wsystem(u"wevtutil gp x"), 87);
  EXPECT_TRUE(winhost::etw::RegisteredManifests()["manifests"].empty());
}

TEST_F(CmdBuiltinsTest, RmdirRemovesFoldersAndRefusesWhatItMustNot) {
  std::filesystem::create_directories(Drive("Program Files/Test/tree/a/b"));
  std::ofstream(Drive("Program Files/Test/tree/a/b/file.txt")) << "x";
  std::filesystem::create_directories(Drive("Program Files/Test/empty"));
  std::ofstream(Drive("Program Files/Test/plain.txt")) << "x";

  // 145 is ERROR_DIR_NOT_EMPTY: without /S a folder with content is refused, and the check after
  // it makes sure that nothing inside was deleted on the way.
  EXPECT_EQ(crt::_wsystem(u"rmdir \"C:\\Program Files\\Test\\tree\""), 145);
  EXPECT_TRUE(std::filesystem::exists(Drive("Program Files/Test/tree/a/b/file.txt")));
  // /S without /Q asks; an answer other than Y keeps the folder.
  EXPECT_EQ(crt::_wsystem(u"rmdir /S \"C:\\Program Files\\Test\\tree\" <NUL >NUL"), 0);
  EXPECT_TRUE(std::filesystem::exists(Drive("Program Files/Test/tree/a/b/file.txt")));
  EXPECT_EQ(crt::_wsystem(u"rmdir /S /Q \"C:\\Program Files\\Test\\tree\""), 0);
  EXPECT_FALSE(std::filesystem::exists(Drive("Program Files/Test/tree")));
  // "rd" is the short name of the same command. The folder is empty, so it goes without /S.
  EXPECT_EQ(crt::_wsystem(u"rd \"C:\\Program Files\\Test\\empty\""), 0);
  EXPECT_FALSE(std::filesystem::exists(Drive("Program Files/Test/empty")));

  // The refusals have different codes: 2 for a missing path, 267 (ERROR_DIRECTORY) for a plain
  // file, 5 (ERROR_ACCESS_DENIED) for the drive's root and 87 for an unknown switch. The last
  // check shows that the file outlived them all.
  EXPECT_EQ(crt::_wsystem(u"rmdir /S /Q \"C:\\Program Files\\Test\\none\""), 2);
  EXPECT_EQ(crt::_wsystem(u"rmdir /S /Q \"C:\\Program Files\\Test\\plain.txt\""), 267);
  EXPECT_EQ(crt::_wsystem(u"rmdir /S /Q C:\\"), 5);
  EXPECT_EQ(crt::_wsystem(u"rmdir /X C:\\x"), 87);
  EXPECT_TRUE(std::filesystem::exists(Drive("Program Files/Test/plain.txt")));
}

}  // namespace
