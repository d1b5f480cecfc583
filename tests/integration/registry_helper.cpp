// A second process for the registry's multi-process tests.
//
//   registry_helper write KEY PREFIX COUNT   writes COUNT REG_DWORD values PREFIX0000.. into HKLM\KEY
//   registry_helper write-forever KEY        writes values V00000000, V00000001, ... into HKLM\KEY and
//                                            prints each number on stdout once its call returned
//   registry_helper wait-change KEY MS       waits for a change of HKLM\KEY (subtree) for MS ms; prints
//                                            "ready" once the wait is registered
//
// Exit codes: 0 done (or signalled), 1 timed out, 2 a registry call failed, 3 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"

namespace {

HKEY CreateKey(const char* path) {
  HKEY key = nullptr;
  std::u16string wide = winhost::Utf8ToWide(path);
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    std::exit(2);
  }
  return key;
}

void SetNumber(HKEY key, const std::string& name, DWORD value) {
  std::u16string wide = winhost::Utf8ToWide(name);
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
  if (RegSetValueExW(key, wide.c_str(), 0, REG_DWORD, data, sizeof data) != ERROR_SUCCESS) std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  std::string mode = argv[1];
  if (mode == "write" && argc == 5) {
    HKEY key = CreateKey(argv[2]);
    int count = std::atoi(argv[4]);
    char name[64];
    for (int i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "%s%04d", argv[3], i);
      SetNumber(key, name, static_cast<DWORD>(i));
    }
    RegCloseKey(key);
    return 0;
  }
  if (mode == "write-forever" && argc == 3) {
    HKEY key = CreateKey(argv[2]);
    char name[32];
    for (DWORD i = 0;; ++i) {
      std::snprintf(name, sizeof name, "V%08u", i);
      SetNumber(key, name, i);
      std::printf("%u\n", i);
      std::fflush(stdout);
    }
  }
  if (mode == "wait-change" && argc == 4) {
    HKEY key = CreateKey(argv[2]);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return 2;
    if (RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event,
                                TRUE) != ERROR_SUCCESS) {
      return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    DWORD result = WaitForSingleObject(event, static_cast<DWORD>(std::atoi(argv[3])));
    return result == WAIT_OBJECT_0 ? 0 : 1;
  }
  return 3;
}
