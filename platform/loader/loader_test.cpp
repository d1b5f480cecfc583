/*
 * Drives the Win32 loader calls against two real libraries and checks handles, exports, last-error
 * codes and the reference count. LoaderTestLib supplies a function and a table to look up, while
 * LoaderEntryLib writes each entry call to a log file that the tests read back. The loaded modules
 * belong to the whole process, so a test must balance its loads with frees: later tests expect the
 * library to be gone. Settings reach the loader and the entry library through environment
 * variables, which are set before the load and removed at the end.
 */
#include "platform/loader/loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/errors.h"
#include "platform/testing/host_root.h"

namespace {

namespace fs = std::filesystem;

using AddFunction = int (*)(int, int);

TEST(Loader, LoadsByWindowsNameInAnyCase) {
  HMODULE first = LoadLibraryW(u"LoaderTestLib.DLL");
  ASSERT_NE(first, nullptr) << GetLastError();
  // Four spellings of one module: another case, no extension, a full Windows path and a trailing
  // dot.
  for (const char* name : {"loadertestlib.dll", "LOADERTESTLIB",
                           "C:\\Program Files\\OEM\\TLR\\Service\\LoaderTestLib.dll", "loadertestlib."}) {
    SCOPED_TRACE(name);
    HMODULE again = LoadLibraryA(name);
    EXPECT_EQ(again, first) << "one module, one handle";
    // Each repeated load took a reference of its own. Giving it back here leaves the one of
    // `first`, which the lookups after the loop still need.
    EXPECT_TRUE(FreeLibrary(again));
  }
  auto add = winhost::ProcAs<AddFunction>(GetProcAddress(first, "LoaderTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  // GetProcAddress also finds data: the result is the address of the array {7, 11, 13} itself, so
  // index 2 reads 13.
  const auto* table = reinterpret_cast<const int*>(GetProcAddress(first, "LoaderTestTable"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[2], 13);

  WCHAR path[512];
  DWORD length = GetModuleFileNameW(first, path, 512);
  ASSERT_GT(length, 0u);
  // The returned length leaves out the terminator, so the string ends exactly at ".so". The path
  // is that of the host file, with its lib prefix and lower-case name.
  EXPECT_TRUE(std::u16string(path, length).ends_with(u"/libloadertestlib.so"));
  char truncated[8];
  SetLastError(0);
  // The file name alone has 20 characters with its slash, so 8 bytes cannot hold the path. The
  // call then returns the buffer size, and the last byte is the terminator.
  EXPECT_EQ(GetModuleFileNameA(first, truncated, sizeof truncated), sizeof truncated);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(truncated[7], '\0');
  EXPECT_TRUE(FreeLibrary(first));
}

TEST(Loader, CountsLoadsAndUnloadsWithTheLast) {
  HMODULE a = LoadLibraryA("loadertestlib.dll");
  HMODULE b = LoadLibraryA("loadertestlib.dll");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a, b);
  // GetModuleHandle takes no reference, so the two loads above still need exactly two frees.
  EXPECT_EQ(GetModuleHandleA("LoaderTestLib.dll"), a);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_NE(GetProcAddress(b, "LoaderTestAdd"), nullptr) << "still loaded once";
  EXPECT_TRUE(FreeLibrary(b));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("LoaderTestLib.dll"), nullptr) << "unloaded with the last FreeLibrary";
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  // The handle is stale by now. A further free must fail with an error and not drive the count
  // below zero.
  EXPECT_FALSE(FreeLibrary(b));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(b, "LoaderTestAdd"), nullptr);
}

TEST(Loader, ReportsWhatIsMissing) {
  // The third case names a library that loads without the flag, so the failure comes from the
  // search being limited to System32. An empty name is a bad parameter, while a path that ends in
  // a separator is a module not found.
  struct {
    const char* name;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"nosuchlibrary.dll", 0, ERROR_MOD_NOT_FOUND},
      {"C:\\Windows\\System32\\nosuchlibrary.dll", 0, ERROR_MOD_NOT_FOUND},
      {"loadertestlib.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_MOD_NOT_FOUND},
      {"", 0, ERROR_INVALID_PARAMETER},
      {"C:\\dir\\", 0, ERROR_MOD_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA(c.name, nullptr, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HMODULE module = LoadLibraryA("loadertestlib.dll");
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  SetLastError(0);
  // A small integer in place of the name pointer asks for an export by ordinal. It must be
  // recognised before anything reads it as text.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(std::uintptr_t{1})), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Loader, SystemLibrariesAreThePlatform) {
  // The same flag that hides loadertestlib.dll in the test above finds this name.
  HMODULE ntdll = LoadLibraryExW(u"ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(ntdll, nullptr);
  using VersionNumbers = void (*)(DWORD*, DWORD*, DWORD*);
  auto numbers = winhost::ProcAs<VersionNumbers>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
  ASSERT_NE(numbers, nullptr);
  DWORD major = 0, minor = 0, build = 0;
  numbers(&major, &minor, &build);
  EXPECT_EQ(major, 10u);
  // Different system library names give one and the same handle.
  EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), ntdll);
  EXPECT_TRUE(FreeLibrary(ntdll));
  EXPECT_NE(GetModuleHandleW(u"ntdll"), nullptr) << "linked in: never unloaded";
  // A null name stands for the program itself, here the test binary.
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  char program[512];
  ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  EXPECT_TRUE(std::string(program).ends_with("/loader_test"));
}

TEST(Loader, ConcurrentLoadsKeepTheCount) {
  HMODULE held = LoadLibraryA("loadertestlib.dll");  // keeps the module in while the threads churn
  ASSERT_NE(held, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 300; ++i) {
        HMODULE module = LoadLibraryA("LOADERTESTLIB.DLL");
        auto add = winhost::ProcAs<AddFunction>(GetProcAddress(module, "LoaderTestAdd"));
        // Calling the function shows that its code is still mapped. FreeLibrary comes last in the
        // condition, so the module is released only after its use.
        if (add == nullptr || add(i, 1) != i + 1 || !FreeLibrary(module)) {
          ADD_FAILURE() << "iteration " << i;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // With `held` and six threads the count moves between 1 and 7. One release too many would unload
  // the module before this check; one too few would leave it loaded after the free below.
  EXPECT_EQ(GetModuleHandleA("loadertestlib"), held);
  EXPECT_TRUE(FreeLibrary(held));
  EXPECT_EQ(GetModuleHandleA("loadertestlib"), nullptr);
}

TEST(Loader, SearchesTheLibraryPathFirst) {
  winhost::testing::TempHostRoot root;
  fs::path folder = fs::path(root.path()) / "libs";
  fs::create_directories(folder);
  std::string built = winhost::ResolveLibrary("loadertestlib.dll");
  ASSERT_FALSE(built.empty());
  // The copy has a mixed-case file name, so the load of VENDORMGMT.DLL below succeeds only if the
  // search ignores case.
  fs::copy_file(built, folder / "libVendorMgmt.so");
  std::ofstream(folder / "libbroken.so") << "not a library";
  // The first folder does not exist, and the search must go on to the second.
  setenv("WINHOST_LIBRARY_PATH", ("/nonexistent:" + folder.string()).c_str(), 1);

  HMODULE vendor = LoadLibraryA("C:\\Program Files\\Vendor\\VENDORMGMT.DLL");
  ASSERT_NE(vendor, nullptr);
  EXPECT_NE(GetProcAddress(vendor, "LoaderTestAdd"), nullptr);
  EXPECT_TRUE(FreeLibrary(vendor));

  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("broken.dll"), nullptr);
  // A file that is found but is no library gives a different error from a missing one.
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

  HMODULE by_path = LoadLibraryA((folder / "libVendorMgmt.so").c_str());
  EXPECT_NE(by_path, nullptr);
  EXPECT_TRUE(FreeLibrary(by_path));
  unsetenv("WINHOST_LIBRARY_PATH");
}

}  // namespace

namespace {

// A file that does not exist reads as an empty string; the wait loop of the slow-attach test
// relies on this.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entry sees one attach at the first load and one detach before the last FreeLibrary unloads it;
// a refused attach fails the load and leaves nothing loaded.
TEST(Loader, CallsTheLibraryEntryAtFirstLoadAndLastFree) {
  const fs::path log = fs::path(::testing::TempDir()) / "loader_entry.log";
  // The entry appends to the log, so lines of an earlier run would spoil the comparisons.
  fs::remove(log);
  ASSERT_EQ(setenv("LOADER_ENTRY_LOG", log.c_str(), 1), 0);
  HMODULE a = LoadLibraryA("LoaderEntryLib.dll");
  ASSERT_NE(a, nullptr) << GetLastError();
  HMODULE b = LoadLibraryA("loaderentrylib.dll");
  // "1" is the attach reason. The second load only raises the count and does not call the entry
  // again.
  EXPECT_EQ(ReadText(log), "1\n");
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(ReadText(log), "1\n") << "still loaded once";
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(ReadText(log), "1\n0\n");

  ASSERT_EQ(setenv("LOADER_ENTRY_REFUSE", "1", 1), 0);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("LoaderEntryLib.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  EXPECT_EQ(GetModuleHandleA("LoaderEntryLib.dll"), nullptr);
  // Only one more attach is logged: no detach follows an attach that was refused.
  EXPECT_EQ(ReadText(log), "1\n0\n1\n");
  unsetenv("LOADER_ENTRY_REFUSE");
  unsetenv("LOADER_ENTRY_LOG");
}

// A second thread that loads a library whose attach is still running waits for that attach and gets
// its result; the entry runs once.
TEST(Loader, ASecondLoadWaitsForTheAttachInProgress) {
  const fs::path log = fs::path(::testing::TempDir()) / "loader_entry_slow.log";
  struct Case {
    bool refuse;
    std::string entry_calls;
  };
  for (const Case& c : {Case{false, "1\nattached\n"}, Case{true, "1\nattached\n"}}) {
    SCOPED_TRACE(c.refuse);
    fs::remove(log);
    ASSERT_EQ(setenv("LOADER_ENTRY_LOG", log.c_str(), 1), 0);
    ASSERT_EQ(setenv("LOADER_ENTRY_DELAY_MS", "700", 1), 0);
    if (c.refuse) {
      ASSERT_EQ(setenv("LOADER_ENTRY_REFUSE", "1", 1), 0);
    }
    HMODULE first = nullptr;
    std::thread attaching([&] { first = LoadLibraryA("LoaderEntryLib.dll"); });
    // The entry logs its reason before it sleeps, so the first text in the log means that the
    // attach is running.
    while (ReadText(log).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Kept for a check after the join: a failed ASSERT returns at once, and destroying a thread
    // that is still joinable ends the program.
    const bool started_during_attach = ReadText(log) == "1\n";
    SetLastError(0);
    HMODULE second = LoadLibraryA("loaderentrylib.dll");
    const DWORD error = GetLastError();
    // Read before the join, so that a second load which came back early would show only "1" here.
    const std::string seen = ReadText(log);
    attaching.join();
    ASSERT_TRUE(started_during_attach) << "the machine was too slow to load during the attach";
    EXPECT_EQ(seen, c.entry_calls) << "the second load returned before the attach ended";
    EXPECT_EQ(second, first);
    if (c.refuse) {
      EXPECT_EQ(second, nullptr);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
      EXPECT_EQ(GetModuleHandleA("LoaderEntryLib.dll"), nullptr);
    } else {
      ASSERT_NE(second, nullptr);
      // Both loads hold a reference although the entry ran once, so it takes two frees to log the
      // single "0".
      EXPECT_TRUE(FreeLibrary(second));
      EXPECT_TRUE(FreeLibrary(first));
      EXPECT_EQ(ReadText(log), c.entry_calls + "0\n");
    }
    unsetenv("LOADER_ENTRY_REFUSE");
    unsetenv("LOADER_ENTRY_DELAY_MS");
    unsetenv("LOADER_ENTRY_LOG");
  }
}

}  // namespace
