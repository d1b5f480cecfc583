// Stand-ins for the network adapter collector library, for the NIC collector's tests. Built as
// libfenwick.so into folders of their own (WINHOST_LIBRARY_PATH picks one):
//   FAKE_FENWICK_NO_EXPORT  no Win2KMain at all
//   FAKE_FENWICK_RETURNS    Win2KMain records what it was called with and returns
//   FAKE_FENWICK_INSTANT    Win2KMain answers every request with the done event at once and never
//                           returns
//   FAKE_FENWICK_SILENT     Win2KMain takes requests and never answers, and never returns
// What they record goes to HKLM\SOFTWARE\FakeFenwick.
#include <cstdint>

#include "platform/base/object.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

[[maybe_unused]] void Record(const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\FakeFenwick", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
}

[[maybe_unused]] DWORD KeyExists(const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  RegCloseKey(key);
  return 1;
}

}  // namespace

#if defined(FAKE_FENWICK_NO_EXPORT)

FAKE_EXPORT int NotWin2KMain() {
  return 0;
}

#elif defined(FAKE_FENWICK_RETURNS)

FAKE_EXPORT std::int32_t Win2KMain(std::int32_t argc, char** argv) {
  Record(u"argc", static_cast<DWORD>(argc));
  Record(u"argv0_null", argv != nullptr && argv[0] == nullptr ? 1 : 0);
  Record(u"older_tree", KeyExists(u"System\\qvktlr"));
  Record(u"nic_store", KeyExists(u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC"));
  return 0;
}

#elif defined(FAKE_FENWICK_INSTANT)

FAKE_EXPORT std::int32_t Win2KMain(std::int32_t argc, char** argv) {
  HANDLE init = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent");
  for (;;) {
    WaitForSingleObject(init, INFINITE);
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent_Done");
    SetEvent(done);
    CloseHandle(done);
  }
}

#elif defined(FAKE_FENWICK_SILENT)

FAKE_EXPORT std::int32_t Win2KMain(std::int32_t argc, char** argv) {
  HANDLE init = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent");
  for (;;)
    WaitForSingleObject(init, INFINITE);
}

#endif
