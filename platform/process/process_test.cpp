// The host's processes: enumeration with short buffers, what opens with which rights, image names, and
// `winhost process start|stop` seen by this process.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/process/toolhelp.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"

namespace {

// The three entries cover an ordinary process, a protected one and a path with non-ASCII letters.
// Their ids aren't sorted, so a test can tell list order from numeric order.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(host_.path() + "/machine/processes.json")
        << R"([{"pid": 1204, "image": "C:\\Tools\\app.exe"},
               {"pid": 640, "image": "C:\\Windows\\System32\\lsass.exe", "denied": true},
               {"pid": 2048, "image": "C:\\Program Files\\Caf\u00e9\\caf\u00e9.exe"}])";
  }

  static std::vector<DWORD> Ids() {
    // Room for 4096 ids, far more than these tests have, so the result isn't cut short.
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    EXPECT_TRUE(K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes));
    ids.resize(bytes / sizeof(DWORD));
    return ids;
  }

  // Folds each outcome into one string, so that tables can compare it: the path, "error N" when
  // opening fails, or "query error N" when the process opens but the query fails.
  static std::string Image(DWORD pid, DWORD access = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                           DWORD flags = 0) {
    HANDLE process = OpenProcess(access, FALSE, pid);
    if (process == nullptr) return "error " + std::to_string(GetLastError());
    char name[260];
    DWORD size = sizeof name;
    const BOOL ok = QueryFullProcessImageNameA(process, flags, name, &size);
    // Saved before CloseHandle, which may set the last error itself.
    const DWORD error = GetLastError();
    EXPECT_TRUE(CloseHandle(process));
    if (!ok) return "query error " + std::to_string(error);
    EXPECT_EQ(size, std::string(name).size());
    return name;
  }

  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(ProcessTest, EnumerationListsIdleSystemAndTheSectionAndFillsAShortBuffer) {
  // The idle process and System come first, then the entries in the order of the section, not
  // sorted by id.
  EXPECT_EQ(Ids(), (std::vector<DWORD>{0, 4, 1204, 640, 2048}));
  DWORD three[3] = {};
  DWORD bytes = 0;
  ASSERT_TRUE(K32EnumProcesses(three, sizeof three, &bytes));
  EXPECT_EQ(bytes, sizeof three) << "a full buffer: there may be more";
  EXPECT_EQ(three[2], 1204u);
  // No buffer and no bytes is a valid call; only the missing byte count below is refused.
  ASSERT_TRUE(K32EnumProcesses(nullptr, 0, &bytes));
  EXPECT_EQ(bytes, 0u);
  EXPECT_FALSE(K32EnumProcesses(three, sizeof three, nullptr));
}

TEST_F(ProcessTest, ASnapshotListsTheIdleProcessThenTheRunningServicesByImageName) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // ASSERT_NE leaves just the lambda when it fails, not the whole test.
  const auto create = [&](const char16_t* name, const char16_t* image) {
    SC_HANDLE service = CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
  };
  // The paths take different ways through the name parsing: a quoted program with arguments, an
  // unquoted one with a blank in its folder and an upper-case extension, and a bare path.
  create(u"Probe", u"\"C:\\Program Files\\Probe\\probe.exe\" -k x");
  create(u"Tool", u"C:\\Program Files\\Tools\\App.EXE -x");
  create(u"Quiet", u"C:\\Quiet\\quiet.exe");
  CloseServiceHandle(manager);
  // Probe and Tool run (in this process, as far as their records say); Quiet is stopped.
  winhost::service::RunState running;
  running.status =
      SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  // With an id on record the snapshot uses it as it is and doesn't search the process list for a
  // matching image.
  running.pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(winhost::service::WriteRunState(u"Probe", running));
  ASSERT_TRUE(winhost::service::WriteRunState(u"Tool", running));

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // One byte too small must be refused.
  entry.dwSize = sizeof entry - 1;
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  entry.dwSize = sizeof entry;
  std::vector<std::pair<DWORD, std::u16string>> entries;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    entries.emplace_back(entry.th32ProcessID, entry.szExeFile);
  // The loop ends on any failure, so this makes sure it was the end of the list.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  const DWORD self = static_cast<DWORD>(::getpid());
  // The processes of the section are missing here: the snapshot lists services, not the list
  // K32EnumProcesses gives. Names keep the case they have in the service's image path.
  EXPECT_EQ(entries, (std::vector<std::pair<DWORD, std::u16string>>{
                         {0, u"[System Process]"}, {self, u"probe.exe"}, {self, u"App.EXE"}}));
  // First starts over.
  ASSERT_TRUE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(std::u16string(entry.szExeFile), u"[System Process]");
  EXPECT_TRUE(CloseHandle(snapshot));

  // The handle was closed just above, and the handle is checked before the entry.
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateToolhelp32Snapshot(0x8 /* modules */, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, OpeningAndImageNames) {
  // `image` is the string Image() should return, either a path or one of its error texts.
  struct Case {
    DWORD pid;
    DWORD access;
    std::string image;
  };
  const DWORD kRead = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
  // Error 5 is ERROR_ACCESS_DENIED, 31 ERROR_GEN_FAILURE and 87 ERROR_INVALID_PARAMETER. A plain
  // "error" comes from OpenProcess. The last case opens, since 1204 isn't protected, and fails
  // only in the query because PROCESS_TERMINATE gives no right to it.
  const Case cases[] = {
      {1204, kRead, "C:\\Tools\\app.exe"},
      {2048, kRead, "C:\\Program Files\\Caf\xe9\\caf\xe9.exe"},  // in the ANSI code page
      {640, kRead, "error 5"},                                   // protected
      {640, PROCESS_QUERY_LIMITED_INFORMATION, "C:\\Windows\\System32\\lsass.exe"},
      {4, kRead, "error 5"},
      {4, PROCESS_QUERY_LIMITED_INFORMATION, "query error 31"},  // no image file
      {0, PROCESS_QUERY_LIMITED_INFORMATION, "error 87"},
      {1208, kRead, "error 87"},  // not running
      {1204, PROCESS_TERMINATE, "query error 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(Image(c.pid, c.access), c.image);
  }
  // C is the third letter, hence volume 3.
  EXPECT_EQ(Image(1204, kRead, PROCESS_NAME_NATIVE), "\\Device\\HarddiskVolume3\\Tools\\app.exe");

  HANDLE process = OpenProcess(kRead, FALSE, 1204);
  ASSERT_NE(process, nullptr);
  char name[17];  // "C:\Tools\app.exe" needs 17 with its NUL
  // One less than needed: the 16 characters fit but not the NUL.
  DWORD size = 16;
  EXPECT_FALSE(QueryFullProcessImageNameA(process, 0, name, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  size = 17;
  EXPECT_TRUE(QueryFullProcessImageNameA(process, 0, name, &size));
  // On success the size goes from the buffer's 17 to the path's length without the NUL.
  EXPECT_EQ(size, 16u);
  EXPECT_TRUE(CloseHandle(process));
  EXPECT_FALSE(QueryFullProcessImageNameA(process, 0, name, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, AProcessHasItsImageAsItsOneModule) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 1204);
  ASSERT_NE(process, nullptr);
  // There is room for two handles, yet `needed` must report the size of one.
  HMODULE modules[2] = {};
  DWORD needed = 0;
  ASSERT_TRUE(K32EnumProcessModules(process, modules, sizeof modules, &needed));
  EXPECT_EQ(needed, sizeof(HMODULE));
  EXPECT_NE(modules[0], nullptr);
  ASSERT_TRUE(K32EnumProcessModules(process, nullptr, 0, &needed)) << "the size alone";
  EXPECT_EQ(needed, sizeof(HMODULE));
  // Exactly enough for "app.exe" and its NUL.
  char name[8];
  EXPECT_EQ(K32GetModuleBaseNameA(process, modules[0], name, sizeof name), 7u);
  EXPECT_STREQ(name, "app.exe");
  EXPECT_EQ(K32GetModuleBaseNameA(process, modules[0], name, 4), 3u);
  EXPECT_STREQ(name, "app") << "cut to the buffer, terminated";
  // 8 is not the handle of the image, so no name is given.
  EXPECT_EQ(K32GetModuleBaseNameA(process, reinterpret_cast<HMODULE>(8), name, sizeof name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(process));

  // Without the right to read the process's memory, no modules.
  process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 1204);
  ASSERT_NE(process, nullptr);
  EXPECT_FALSE(K32EnumProcessModules(process, modules, sizeof modules, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A null module would name the image, but the rights are checked first.
  EXPECT_EQ(K32GetModuleBaseNameA(process, nullptr, name, sizeof name), 0u);
  EXPECT_TRUE(CloseHandle(process));
}

// `winhost process` in another process changes the list of this one.
TEST_F(ProcessTest, StartAndStopFromTheTool) {
  const std::string tool = winhost::testing::BinaryPath("winhost");
  FILE* out = popen((tool + " process start \"C:\\Tools\\tallyr.exe\"").c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  // pclose waits for the tool to end, so its change is stored before this process reads the list
  // again.
  EXPECT_EQ(pclose(out), 0);
  // The highest id in the section is 2048, and the new one is 4 above it.
  EXPECT_EQ(std::string(line), "2052\n") << "the next free id";
  EXPECT_EQ(Ids().back(), 2052u);
  EXPECT_EQ(Image(2052), "C:\\Tools\\tallyr.exe");

  ASSERT_EQ(std::system((tool + " process stop 1204").c_str()), 0);
  // Stopping removes one entry and leaves the order of the others. 1204 is still in the section,
  // but the stored list now replaces it.
  EXPECT_EQ(Ids(), (std::vector<DWORD>{0, 4, 640, 2048, 2052}));
  EXPECT_EQ(Image(1204), "error 87");
  // Each of these must fail in the tool: 1204 has already been stopped, System can't be ended, and
  // /usr/bin/true is no drive path.
  EXPECT_NE(std::system((tool + " process stop 1204 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " process stop 4 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " process start /usr/bin/true 2>/dev/null").c_str()), 0);
}

// EXPECT_EXIT runs its statement in a child process, so the exit ends only the child and the loop
// goes on with the next case.
TEST(ProcessDeathTest, MalformedSectionEndsTheProcess) {
  struct Case {
    const char* section;
    const char* message;
  };
  // The messages are regular expressions, which is why the brackets are escaped; matching a part
  // of the output is enough.
  const Case cases[] = {
      {R"({"pid": 8})", "processes: must be an array"},
      {R"([{"pid": 8, "image": "C:\\a.exe"}, {"pid": 8, "image": "C:\\b.exe"}])",
       "processes\\[1\\].pid: 8 given twice"},
      {R"([{"pid": 10, "image": "C:\\a.exe"}])", "processes\\[0\\].pid: a multiple of 4"},
      {R"([{"pid": 4, "image": "C:\\a.exe"}])", "processes\\[0\\].pid: a multiple of 4"},
      {R"([{"pid": 8, "image": "/bin/sh"}])", "processes\\[0\\].image: expected a drive path"},
      {R"([{"pid": 8, "image": "C:\\a.exe", "name": "a"}])", "processes\\[0\\].name: not a member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // A new host for each case, so no section is left over from the one before.
    winhost::testing::TempHostWithEmptyMachine host;
    std::ofstream(host.path() + "/machine/processes.json") << c.section;
    DWORD bytes = 0;
    // Even a call without a buffer reads the list, which is enough to set off the check.
    EXPECT_EXIT(K32EnumProcesses(nullptr, 0, &bytes), ::testing::ExitedWithCode(78), c.message);
  }
}

}  // namespace
