// The registry shared by several processes: concurrent writers, a writer killed mid-write, change
// notification across processes, and volatile keys across `winhost reboot`.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"

namespace {

// A child process whose stdout is a pipe this side reads line by line.
class Child : public winhost::testing::ChildProcess {
 public:
  explicit Child(std::vector<std::string> arguments) : ChildProcess(std::move(arguments), Output::kCapture) {}
};

std::string Helper() {
  return winhost::testing::TestBinaryPath("registry_helper");
}

class RegistryProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string machine = root_.path() + "/machine";
    std::filesystem::create_directories(machine);
    std::ofstream(machine + "/machine.json") << "{}";
    setenv("WINHOST_MACHINE", machine.c_str(), 1);
  }
  // Counts the values directly in the key, not those of subkeys. A key that cannot be opened gives
  // 0, the same as an empty one, so callers compare with a nonzero number.
  static DWORD ValueCount(const char16_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    return values;
  }
  winhost::testing::TempHostRoot root_;
};

// Both children start before either is waited for, so their writes can overlap. The prefixes keep
// the names apart, A0000 to A0999 and B0000 to B0999, so any lost update leaves fewer than 2000
// values.
TEST_F(RegistryProcessesTest, TwoWritersIntoOneKeyLoseNothing) {
  Child a({Helper(), "write", "SOFTWARE\\Tornel\\Shared", "A", "1000"});
  Child b({Helper(), "write", "SOFTWARE\\Tornel\\Shared", "B", "1000"});
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  EXPECT_EQ(ValueCount(u"SOFTWARE\\Tornel\\Shared"), 2000u);
}

TEST_F(RegistryProcessesTest, AWriterKilledMidWriteKeepsEveryFinishedWrite) {
  Child writer({Helper(), "write-forever", "SOFTWARE\\Tornel\\Killed"});
  std::string line;
  // Starting at -1 lets the loop begin and makes the assertion below fail if the writer ends
  // without printing a number.
  long last = -1;
  while (last < 300 && writer.ReadLine(line))
    last = std::stol(line);
  writer.Kill();
  // 128 + SIGKILL (9) is 137, so the writer must have died from the signal and not left through an
  // exit of its own.
  EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
  ASSERT_GE(last, 300);
  // The store opens, and every write the writer saw return is there with its data.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Killed", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (long i = 0; i <= last; ++i) {
    char narrow[32];
    // Must give the same names as the helper's "V%08u": 7 becomes V00000007.
    std::snprintf(narrow, sizeof narrow, "V%08ld", i);
    char16_t name[32];
    // The name is plain ASCII, so each char widens to one UTF-16 unit; the terminator after the
    // nine characters is copied along.
    for (int k = 0; k < 32; ++k)
      name[k] = static_cast<char16_t>(narrow[k]);
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS)
        << narrow;
    ASSERT_EQ(value, static_cast<DWORD>(i));
  }
  // At least, not exactly: the writer may have finished writes whose numbers were not read before
  // the kill. Numbering starts at 0, so last = 300 means 301 values.
  EXPECT_GE(ValueCount(u"SOFTWARE\\Tornel\\Killed"), static_cast<DWORD>(last + 1));
  RegCloseKey(key);
}

TEST_F(RegistryProcessesTest, ChangeNotificationCrossesProcesses) {
  // Another process waits; this one writes.
  {
    Child waiter({Helper(), "wait-change", "SOFTWARE\\Tornel\\Watched", "60000"});
    std::string line;
    // The helper prints "ready" only after registering its wait. Creating the subkey earlier could
    // go unnoticed and leave the helper to time out with exit code 1.
    ASSERT_TRUE(waiter.ReadLine(line));
    ASSERT_EQ(line, "ready");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Watched\\Deeper", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(waiter.Wait(), 0);
  }
  // This process waits; another one writes.
  HKEY watched = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &watched, nullptr),
            ERROR_SUCCESS);
  // Manual-reset and initially unsignalled, so the event stays set once the change arrives, even
  // before the wait below begins.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  // A zero timeout only polls. It shows the event is still unset, so the later signal comes from
  // the other process's write.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  Child writer({Helper(), "write", "SOFTWARE\\Tornel\\Mine", "X", "1"});
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
  CloseHandle(event);
  RegCloseKey(watched);
}

TEST_F(RegistryProcessesTest, VolatileKeysVanishAtReboot) {
  HKEY parent = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Boot", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &parent, nullptr),
            ERROR_SUCCESS);
  HKEY vol = nullptr;
  ASSERT_EQ(RegCreateKeyExW(parent, u"Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &vol, nullptr),
            ERROR_SUCCESS);
  // Both handles stay open across the reboot, because the checks below use them.
  Child reboot({winhost::testing::BinaryPath("winhost"), "reboot"});
  EXPECT_EQ(reboot.Wait(), 0);
  HKEY out = nullptr;
  EXPECT_EQ(RegOpenKeyExW(parent, u"Volatile", 0, KEY_READ, &out),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // The old handle must report the deletion instead of bringing the key back.
  EXPECT_EQ(RegSetValueExW(vol, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\0\0\0\0"), 4),
            static_cast<LSTATUS>(ERROR_KEY_DELETED));
  // The same write through the parent succeeds, so a handle to a non-volatile key outlives the
  // reboot.
  EXPECT_EQ(RegSetValueExW(parent, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\0\0\0\0"), 4),
            ERROR_SUCCESS);
  RegCloseKey(vol);
  RegCloseKey(parent);
}

}  // namespace
