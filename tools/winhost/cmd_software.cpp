// winhost software: lists, installs and uninstalls software entries as an installer does, in the
// uninstall key of the 64-bit view or, with /32, of the 32-bit view (WOW6432Node).
//   winhost software list [/32]                       key, DisplayName and UninstallString (tabs)
//   winhost software install NAME [VERSION] [PUBLISHER] [/32]
//   winhost software uninstall NAME [/32]
// install creates the entry's key under the uninstall key and writes its values (with the
// UninstallString an installer leaves, naming its uninstaller in the program's folder); uninstall
// deletes it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tools/winhost/command.h"

namespace {

constexpr char16_t kNative[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char16_t kWow32[] = u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Entry names become key names: no backslashes, printable, at most 255 characters.
bool ValidName(const std::string& name) {
  // The limit counts UTF-8 bytes, which are never fewer than the UTF-16 units they become, so an
  // accepted name fits the 256-unit buffer in List with its terminator. An empty name must fail,
  // because the path built from it would name no entry below the uninstall key.
  if (name.empty() || name.size() > 255) return false;
  // Read as unsigned char so that the bytes of non-ASCII UTF-8 characters, 0x80 and up, don't turn
  // negative and count as control characters. A backslash would split the name into nested keys.
  for (unsigned char c : name)
    if (c < 0x20 || c == '\\') return false;
  return true;
}

// The registry takes the size in bytes with the terminator included: "1.0" is three units plus
// one, so 8 bytes.
LSTATUS SetText(HKEY key, const char16_t* name, const std::string& text) {
  const std::u16string wide = winhost::Utf8ToWide(text);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)));
}

int List(const char16_t* root) {
  HKEY key = nullptr;
  // An uninstall key that can't be opened lists as empty, with success as the exit code.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    // RegEnumKeyExW reads this as the buffer size and overwrites it with the name's length without
    // the terminator, so it must be set afresh for each entry.
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    WCHAR display[512] = {};
    WCHAR uninstall[512] = {};
    // One unit of the zeroed buffer is held back, 1022 of 1024 bytes, so text stored without a
    // terminator still ends in one. A missing value leaves the buffer zeroed and prints as an
    // empty column.
    DWORD size = sizeof display - sizeof(WCHAR);
    DWORD uninstall_size = sizeof uninstall - sizeof(WCHAR);
    HKEY entry = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &entry) == ERROR_SUCCESS) {
      RegQueryValueExW(entry, u"DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(display), &size);
      RegQueryValueExW(entry, u"UninstallString", nullptr, nullptr, reinterpret_cast<BYTE*>(uninstall),
                       &uninstall_size);
      RegCloseKey(entry);
    }
    std::printf("%s\t%s\t%s\n", winhost::WideToUtf8(std::u16string(name, length)).c_str(),
                winhost::WideToUtf8(display).c_str(), winhost::WideToUtf8(uninstall).c_str());
  }
  RegCloseKey(key);
  return 0;
}

constexpr char kUsage[] =
    "usage: winhost software list [/32]\n"
    "       winhost software install NAME [VERSION] [PUBLISHER] [/32]\n"
    "       winhost software uninstall NAME [/32]\n"
    "\n"
    "The installed-software entries (the uninstall keys), as an installer writes them; /32 the entries of\n"
    "32-bit programs.\n";

int RunSoftware(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Taking /32 out first lets it stand anywhere without shifting the other arguments: "install App
  // /32 2.0" still reads 2.0 as the version.
  std::vector<std::string> args;
  bool wow32 = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "/32") == 0)
      wow32 = true;
    else
      args.emplace_back(argv[i]);
  }
  const char16_t* root = wow32 ? kWow32 : kNative;
  if (args.size() == 1 && args[0] == "list") return List(root);
  // The size tests come before args[1] is read. A name that ValidName refuses falls through to the
  // usage message at the end.
  if (args.size() >= 2 && args.size() <= 4 && args[0] == "install" && ValidName(args[1])) {
    const std::u16string path = std::u16string(root) + u"\\" + winhost::Utf8ToWide(args[1]);
    HKEY entry = nullptr;
    // An existing key is opened, not refused, so installing the same name again overwrites the
    // four values below and leaves any others in place.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &entry, nullptr) != ERROR_SUCCESS) {
      std::fprintf(stderr, "winhost software install: the entry could not be made\n");
      return 1;
    }
    SetText(entry, u"DisplayName", args[1]);
    // The optional arguments go by position, so a publisher can only be given after a version.
    SetText(entry, u"DisplayVersion", args.size() >= 3 ? args[2] : "1.0");
    SetText(entry, u"Publisher", args.size() >= 4 ? args[3] : "Unknown");
    const std::string folder = wow32 ? "C:\\Program Files (x86)\\" : "C:\\Program Files\\";
    SetText(entry, u"UninstallString", "\"" + folder + args[1] + "\\uninstall.exe\"");
    RegCloseKey(entry);
    return 0;
  }
  if (args.size() == 2 && args[0] == "uninstall" && ValidName(args[1])) {
    const std::u16string path = std::u16string(root) + u"\\" + winhost::Utf8ToWide(args[1]);
    // Deletes the entry's key together with its values and any subkeys.
    if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) {
      std::fprintf(stderr, "winhost software uninstall: no entry %s\n", args[1].c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(
      stderr,
      "winhost software: usage: software list [/32] | software install NAME [VERSION] [PUBLISHER] [/32] | "
      "software uninstall NAME [/32]\n");
  return winhost::tool::kUsageError;
}

}  // namespace

WINHOST_COMMAND(software, "Lists, installs and uninstalls software entries as an installer does",
                RunSoftware);
