// winhost reg: reads and changes the registry with reg.exe's syntax, output and exit codes.
//
//   winhost reg query KEY [/v NAME | /ve] [/s]
//   winhost reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   winhost reg delete KEY [/v NAME | /ve | /va] [/f]
//   winhost reg export KEY FILE [/y]
//   winhost reg import FILE
//
// KEY is ROOT\SubKey with ROOT one of HKLM, HKCU, HKCR, HKU, HKCC or their long names.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/text.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/value_text.h"
#include "tools/winhost/command.h"
#include "tools/winhost/win32_errors.h"

namespace {

using winhost::Utf8ToWide;
using winhost::WideToUtf8;
using winhost::tool::Win32ErrorText;
namespace reg = winhost::registry;

// Carries out reg.exe-style operations as registry calls. RunReg upper-cases the operation's name,
// ParseOptions separates switches from plain arguments, and ParseKey turns a key's text into a
// root handle and a sub-key for the operation to work on. Names are UTF-8 on the command line and
// in messages and become UTF-16 for the calls, while value data travels as raw bytes in a
// std::string that the reg:: helpers build and read. Query and Export walk the tree recursively
// through ReadValues and ReadSubKeys. Each operation returns kOk or kFailed, which becomes the
// exit code; wrong syntax counts as kFailed too.
constexpr int kOk = 0;
constexpr int kFailed = 1;

const char kNotFound[] = "ERROR: The system was unable to find the specified registry key or value.\n";
const char kDone[] = "The operation completed successfully.\n";

struct RootName {
  const char* short_name;
  const char* long_name;
  HKEY root;
};

// ParseKey accepts either name of a row, and the long one is used for display whichever was typed.
const RootName kRootNames[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {"HKU", "HKEY_USERS", HKEY_USERS},
    {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// Folds the ASCII letters a to z by hand, so the result doesn't depend on the locale. Other bytes,
// such as those of accented letters in UTF-8, must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// A key as the command line names it.
struct KeyName {
  // One of the predefined root handles, which need no closing.
  HKEY root = nullptr;
  std::string display;  // the long root name and the sub-key as typed
  std::u16string sub_key;
};

// Gives nullopt for an unknown root. A root alone is accepted and leaves sub_key empty, so
// operations that create or delete keys must test for that themselves. "hklm\Software\" gives the
// display name "HKEY_LOCAL_MACHINE\Software" and the sub-key "Software".
std::optional<KeyName> ParseKey(std::string_view text) {
  std::size_t slash = text.find('\\');
  std::string_view root_text = text.substr(0, slash);
  // Without a backslash the rest must be set empty explicitly: npos + 1 wraps to 0, and substr
  // would return the whole text again as the sub-key.
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  while (!rest.empty() && rest.back() == '\\')
    rest.remove_suffix(1);
  for (const RootName& name : kRootNames) {
    if (EqualsIgnoringCase(root_text, name.short_name) || EqualsIgnoringCase(root_text, name.long_name)) {
      KeyName key;
      key.root = name.root;
      key.display = std::string(name.long_name) + (rest.empty() ? "" : "\\") + std::string(rest);
      key.sub_key = Utf8ToWide(rest);
      return key;
    }
  }
  return std::nullopt;
}

std::optional<KeyName> ParseFullPath(const std::string& path) {
  return ParseKey(path);
}

// An owned open key.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Open and Create overwrite handle_ without closing what it held, so each object is meant for
  // one successful call.
  LSTATUS Open(HKEY root, const std::u16string& sub_key, REGSAM access) {
    return RegOpenKeyExW(root, sub_key.c_str(), 0, access, &handle_);
  }
  // Opens the key if it already exists, and otherwise makes it along with missing parents. The
  // non-volatile option lets a new key outlive a reboot.
  LSTATUS Create(HKEY root, const std::u16string& sub_key) {
    return RegCreateKeyExW(root, sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &handle_, nullptr);
  }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

// A value as the registry holds it: data is the raw bytes, and an empty name means the key's
// default value.
struct Value {
  std::u16string name;
  DWORD type = 0;
  std::string data;
};

// Enumerates by index with one data buffer that grows to the largest value met so far. A value
// that doesn't fit is asked for again at the same index, which is why index advances just after a
// value is stored.
std::vector<Value> ReadValues(HKEY key) {
  std::vector<Value> values;
  // Room for the longest value name Windows allows, 16383 characters, and its terminator.
  std::vector<WCHAR> name(16384);
  std::string data;
  for (DWORD index = 0;;) {
    // The call replaces the capacity with the name's actual length, so it is set afresh on each
    // pass.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type,
                                   data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()), &size);
    // With a null data pointer the call succeeds and reports just the size, so success has to be
    // checked as well as ERROR_MORE_DATA. For a first value of 10 bytes, the first pass gives size
    // 10 against a buffer of 0, the buffer grows, and the second pass reads the data.
    if ((status == ERROR_MORE_DATA || status == ERROR_SUCCESS) && size > data.size()) {
      data.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    // The buffer may still be longer than this value: after one of 10 bytes, a value of 4 bytes
    // must be cut to its first 4.
    values.push_back(Value{std::u16string(name.data(), name_length), type, data.substr(0, size)});
    ++index;
  }
  return values;
}

// Collects the names before the caller descends into them. The buffer holds a key name's 255
// characters and the terminator, and length is reset each time because the call overwrites it.
std::vector<std::u16string> ReadSubKeys(HKEY key) {
  std::vector<std::u16string> names;
  WCHAR name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Formats data by type. A REG_DWORD that isn't 4 bytes long or a REG_QWORD that isn't 8 is shown
// as hex bytes, like binary data.
std::string ShownData(const Value& value) {
  char text[32];
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return reg::TextOfData(value.data);
    case REG_MULTI_SZ: {
      // The parts are joined by a backslash and a zero as two visible characters, so "a" and "b"
      // appear as a\0b.
      std::string joined;
      for (const std::string& s : reg::StringsOfData(value.data))
        joined += (joined.empty() ? "" : "\\0") + s;
      return joined;
    }
    case REG_DWORD:
      if (value.data.size() == 4) {
        std::uint32_t n = 0;
        // The number is stored with its lowest byte first, so the loop runs from the last byte
        // down: 10 01 00 00 gives 0x110.
        for (int i = 3; i >= 0; --i)
          n = (n << 8) | static_cast<unsigned char>(value.data[i]);
        std::snprintf(text, sizeof text, "0x%x", n);
        return text;
      }
      break;
    case REG_QWORD:
      if (value.data.size() == 8) {
        std::uint64_t n = 0;
        for (int i = 7; i >= 0; --i)
          n = (n << 8) | static_cast<unsigned char>(value.data[i]);
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(n));
        return text;
      }
      break;
    default:
      break;
  }
  std::string hex;
  for (char c : value.data) {
    // Without the cast a byte from 80 up could be sign-extended and print as FFFFFF80 instead of
    // 80.
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(c));
    hex += text;
  }
  return hex;
}

void PrintValue(const Value& value) {
  std::string name = value.name.empty() ? "(Default)" : WideToUtf8(value.name);
  std::printf("    %s    %s    %s\n", name.c_str(), reg::TypeName(value.type).c_str(),
              ShownData(value).c_str());
}

int Usage(const char* operation) {
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG %s /?\" for usage.\n", operation);
  return kFailed;
}

// Only the answer's first letter counts, and end of input is taken as no, so an unattended run
// without the overriding switch cancels the operation.
bool Confirm(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  // The question ends without a newline, so it might otherwise stay in the buffer while the
  // program waits for the answer.
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) answer.clear();
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Options shared by the operations: /v NAME, /ve, /va, /s, /f, /t TYPE, /d DATA, /y.
struct Options {
  std::vector<std::string> positional;
  // Optional so that a missing /v can be told from /v with an empty name.
  std::optional<std::string> value;
  bool default_value = false;
  bool all_values = false;
  bool recurse = false;                  // query /s
  std::optional<std::string> separator;  // add /s
  bool force = false;
  bool yes = false;
  std::optional<std::string> type;
  std::optional<std::string> data;
};

// Gives nullopt when a switch lacks its argument, an argument-taking switch is repeated, or /v,
// /ve and /va are combined. add_mode is needed because /s takes a separator in "add" and is a
// plain flag elsewhere.
std::optional<Options> ParseOptions(int argc, char** argv, int first, bool add_mode) {
  Options options;
  for (int i = first; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument whatever it looks like, so "/d /f" makes "/f" the data. It moves i
    // on, which keeps the loop from reading that argument again as a switch.
    auto next = [&](std::optional<std::string>& slot) {
      if (i + 1 >= argc || slot) return false;
      slot = argv[++i];
      return true;
    };
    // Switches are the known names only: anything else (a path such as /tmp/x.reg) is an argument.
    std::string flag(arg.size() >= 2 ? arg.substr(1) : std::string_view());
    // Switches match in either case, so /VE and -ve are the same.
    for (char& c : flag)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kSwitches[] = {"v", "ve", "va", "s", "f", "y", "t", "d"};
    bool is_switch = !arg.empty() && (arg[0] == '/' || arg[0] == '-') &&
                     std::find(std::begin(kSwitches), std::end(kSwitches), flag) != std::end(kSwitches);
    if (is_switch) {
      bool ok = true;
      if (flag == "v") {
        ok = next(options.value);
      } else if (flag == "ve") {
        options.default_value = true;
      } else if (flag == "va") {
        options.all_values = true;
      } else if (flag == "s" && add_mode) {
        ok = next(options.separator);
      } else if (flag == "s") {
        options.recurse = true;
      } else if (flag == "f") {
        options.force = true;
      } else if (flag == "y") {
        options.yes = true;
      } else if (flag == "t") {
        ok = next(options.type);
      } else if (flag == "d") {
        ok = next(options.data);
      } else {
        ok = false;
      }
      if (!ok) return std::nullopt;
    } else {
      options.positional.emplace_back(arg);
    }
  }
  // These three name different targets, so at most one may be given: "/v X /ve" counts 2 and is
  // refused.
  int chosen = (options.value ? 1 : 0) + (options.default_value ? 1 : 0) + (options.all_values ? 1 : 0);
  if (chosen > 1) return std::nullopt;
  return options;
}

// Prints one key's values (all, or the one asked for) and, with /s, its sub-keys' in turn.
int QueryKey(HKEY key, const std::string& display, const Options& options, int& matches) {
  std::vector<Value> values = ReadValues(key);
  std::vector<Value> shown;
  for (const Value& value : values) {
    bool wanted = true;
    // The default value has an empty name and is left to /ve; the first test keeps /v "" from
    // matching it.
    if (options.value)
      wanted = !value.name.empty() && EqualsIgnoringCase(WideToUtf8(value.name), *options.value);
    if (options.default_value) wanted = value.name.empty();
    if (wanted) shown.push_back(value);
  }
  bool selecting = options.value || options.default_value;
  // When one value is asked for, keys without it print nothing, which keeps a recursive search
  // short. Otherwise the key's line appears even if it has no values.
  if (!shown.empty() || !selecting) {
    std::printf("%s\n", display.c_str());
    for (const Value& value : shown)
      PrintValue(value);
    std::printf("\n");
  }
  // The counter is shared by reference through the recursion, so Query sees the total for the
  // whole tree.
  matches += static_cast<int>(shown.size());
  for (const std::u16string& name : ReadSubKeys(key)) {
    std::string child_display = display + "\\" + WideToUtf8(name);
    // Without /s the sub-keys are just named, and that only when no single value was asked for.
    if (!options.recurse) {
      if (!selecting) std::printf("%s\n", child_display.c_str());
      continue;
    }
    Key child;
    // A sub-key that can't be opened is passed over and the walk goes on with the next.
    if (child.Open(key, name, KEY_READ) == ERROR_SUCCESS)
      QueryKey(child.get(), child_display, options, matches);
  }
  return kOk;
}

int Query(const KeyName& name, const Options& options) {
  Key key;
  if (key.Open(name.root, name.sub_key, KEY_READ) != ERROR_SUCCESS) {
    std::fputs(kNotFound, stderr);
    return kFailed;
  }
  std::printf("\n");
  int matches = 0;
  QueryKey(key.get(), name.display, options, matches);
  bool selecting = options.value || options.default_value;
  if (selecting && options.recurse) std::printf("End of search: %d match(es) found.\n", matches);
  // Finding nothing is a failure just when a value was asked for; an empty key queried as a whole
  // succeeds.
  if (selecting && matches == 0) {
    std::fputs(kNotFound, stderr);
    return kFailed;
  }
  return kOk;
}

// The data of `reg add` for its type; nullopt when the text does not fit the type.
std::optional<std::string> AddData(DWORD type, const std::string& text, const std::string& separator) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return reg::StringData(text);
    case REG_MULTI_SZ: {
      std::vector<std::string> parts;
      std::size_t start = 0;
      // The condition tells empty text, which gives an empty list, from the rest. With the
      // separator \0 (two characters), a\0b gives "a" from position 0, then start becomes 3 and
      // "b" is the last part. A separator at the end leaves an empty last part, which is refused
      // below.
      while (!text.empty()) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + separator.size();
      }
      for (const std::string& part : parts) {
        if (part.empty()) return std::nullopt;  // reg.exe refuses empty strings inside a list
      }
      return reg::MultiStringData(parts);
    }
    case REG_DWORD:
    case REG_QWORD: {
      // This is also the case of an add without /d, which therefore writes 0.
      if (text.empty()) return type == REG_DWORD ? reg::DwordData(0) : reg::QwordData(0);
      // "0x" alone is too short to count as hex; it is read as decimal and refused at the x.
      bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      std::string digits = hex ? text.substr(2) : text;
      std::uint64_t number = 0;
      for (char c : digits) {
        int d = (c >= '0' && c <= '9')          ? c - '0'
                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
        if (d < 0) return std::nullopt;
        std::uint64_t base = hex ? 16 : 10;
        // Tests for overflow before multiplying, since the product would wrap unnoticed. In
        // decimal, 1844674407370955161 may still take the digit 5, giving the 64-bit maximum, but
        // for 6 the limit drops to 1844674407370955160 and the number is refused.
        if (number > (~std::uint64_t{0} - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
        number = number * base + static_cast<std::uint64_t>(d);
      }
      if (type == REG_DWORD) {
        // Refused instead of cut: 4294967296 would otherwise be stored as 0.
        if (number > 0xFFFFFFFFu) return std::nullopt;
        return reg::DwordData(static_cast<std::uint32_t>(number));
      }
      return reg::QwordData(number);
    }
    default: {
      // Handles REG_BINARY and REG_NONE. Spaces and commas are refused whatever HexData makes of
      // them, so the bytes are written in one run, such as 0AFF.
      auto bytes = reg::HexData(text);
      if (!bytes || text.find_first_of(" ,") != std::string::npos) return std::nullopt;
      return bytes;
    }
  }
}

// A failed registry call, in the system's words.
int RegistryError(LSTATUS status) {
  std::fprintf(stderr, "ERROR: %s\n", Win32ErrorText(static_cast<DWORD>(status)).c_str());
  return kFailed;
}

// Type, data and key name are all checked before Create, so a wrong command line doesn't leave a
// new key behind.
int Add(const KeyName& name, const Options& options) {
  DWORD type = REG_SZ;
  if (options.type) {
    auto parsed = reg::TypeFromName(*options.type);
    bool allowed = parsed && (*parsed == REG_SZ || *parsed == REG_EXPAND_SZ || *parsed == REG_MULTI_SZ ||
                              *parsed == REG_DWORD || *parsed == REG_QWORD || *parsed == REG_BINARY ||
                              *parsed == REG_NONE);
    // The name must start with "REG_" in capitals as typed, whatever TypeFromName accepts. The
    // test of parsed inside allowed comes first, which makes it valid to dereference here and
    // below.
    if (!allowed || options.type->rfind("REG_", 0) != 0) {
      std::fprintf(
          stderr,
          "ERROR: Invalid type \"%s\": REG ADD writes REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, "
          "REG_QWORD, REG_BINARY or REG_NONE.\nType \"REG ADD /?\" for usage.\n",
          options.type->c_str());
      return kFailed;
    }
    type = *parsed;
  }
  // The default separator is a backslash followed by a zero, not a NUL character. A missing /d
  // counts as empty text.
  std::optional<std::string> data =
      AddData(type, options.data.value_or(""), options.separator.value_or("\\0"));
  if (!data) return Usage("ADD");
  if (name.sub_key.empty()) {
    std::fprintf(stderr, "ERROR: Invalid key name.\nType \"REG ADD /?\" for usage.\n");
    return kFailed;
  }
  Key key;
  LSTATUS status = key.Create(name.root, name.sub_key);
  if (status != ERROR_SUCCESS) return RegistryError(status);
  // Without /v or /ve the command just makes the key, though a given type and data have been
  // checked all the same.
  bool has_value = options.value || options.default_value;
  if (has_value) {
    std::u16string value_name = options.value ? Utf8ToWide(*options.value) : std::u16string();
    DWORD size = 0;
    // The query passes no data buffer because it just has to learn whether the value exists. With
    // /f it is skipped.
    if (!options.force &&
        RegQueryValueExW(key.get(), value_name.c_str(), nullptr, nullptr, nullptr, &size) == 0) {
      std::string shown = options.value ? *options.value : "(Default)";
      if (!Confirm("Value " + shown + " exists, overwrite")) {
        std::printf("The operation was canceled by the user.\n");
        return kOk;
      }
    }
    status = RegSetValueExW(key.get(), value_name.c_str(), 0, type,
                            reinterpret_cast<const BYTE*>(data->data()), static_cast<DWORD>(data->size()));
    if (status != ERROR_SUCCESS) return RegistryError(status);
  }
  std::fputs(kDone, stdout);
  return kOk;
}

// Opening the key first means that a missing key is reported before any question is asked. The
// switches then choose between one value, all the values, and the key with its tree.
int Delete(const KeyName& name, const Options& options) {
  Key key;
  if (key.Open(name.root, name.sub_key, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    std::fputs(kNotFound, stderr);
    return kFailed;
  }
  if (options.value || options.default_value) {
    std::u16string value_name = options.value ? Utf8ToWide(*options.value) : std::u16string();
    std::string shown = options.value ? *options.value : "(Default)";
    if (!options.force && !Confirm("Delete the registry value " + shown)) {
      std::printf("The operation was canceled by the user.\n");
      return kOk;
    }
    if (RegDeleteValueW(key.get(), value_name.c_str()) != ERROR_SUCCESS) {
      std::fputs(kNotFound, stderr);
      return kFailed;
    }
  } else if (options.all_values) {
    if (!options.force && !Confirm("Delete all values under the registry key " + name.display)) {
      std::printf("The operation was canceled by the user.\n");
      return kOk;
    }
    // The loop runs over a finished list: deleting during an enumeration by index would shift the
    // remaining values and skip some.
    for (const Value& value : ReadValues(key.get())) {
      if (RegDeleteValueW(key.get(), value.name.c_str()) != ERROR_SUCCESS) {
        std::fputs(kNotFound, stderr);
        return kFailed;
      }
    }
  } else {
    if (name.sub_key.empty()) {
      std::fprintf(stderr, "ERROR: Invalid key name.\nType \"REG DELETE /?\" for usage.\n");
      return kFailed;
    }
    if (!options.force && !Confirm("Permanently delete the registry key " + name.display)) {
      std::printf("The operation was canceled by the user.\n");
      return kOk;
    }
    // Called with the root and the sub-key's name so that the key itself goes too; called on the
    // open handle without a name, it would empty the key but leave it in place.
    if (RegDeleteTreeW(name.root, name.sub_key.c_str()) != ERROR_SUCCESS) {
      std::fputs(kNotFound, stderr);
      return kFailed;
    }
  }
  std::fputs(kDone, stdout);
  return kOk;
}

// Adds a key before its sub-keys, so parents precede children in the exported file. A sub-key that
// can't be opened is left out together with its tree.
void CollectForExport(HKEY key, const std::string& display, std::vector<reg::RegFileKey>& out) {
  reg::RegFileKey entry;
  entry.path = display;
  for (const Value& value : ReadValues(key)) {
    entry.values.push_back(reg::RegFileValue{WideToUtf8(value.name), false, value.type, value.data});
  }
  out.push_back(std::move(entry));
  for (const std::u16string& name : ReadSubKeys(key)) {
    Key child;
    if (child.Open(key, name, KEY_READ) == ERROR_SUCCESS) {
      CollectForExport(child.get(), display + "\\" + WideToUtf8(name), out);
    }
  }
}

int Export(const KeyName& name, const std::string& file, const Options& options) {
  Key key;
  if (key.Open(name.root, name.sub_key, KEY_READ) != ERROR_SUCCESS) {
    std::fputs(kNotFound, stderr);
    return kFailed;
  }
  // A file counts as existing if it can be opened for reading. The order of the tests means that
  // the question is asked just when there is something to overwrite and /y wasn't given.
  if (!options.yes && std::ifstream(file).good() && !Confirm("File " + file + " already exists. Overwrite")) {
    std::printf("The operation was canceled by the user.\n");
    return kOk;
  }
  std::vector<reg::RegFileKey> keys;
  // The tree is read before the output file is opened, because opening truncates it.
  CollectForExport(key.get(), name.display, keys);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << reg::FormatRegFile(keys);
  // Closing flushes the buffered output, so the test after it catches a failed write as well as a
  // failed open.
  out.close();
  if (!out) {
    std::fprintf(stderr, "ERROR: Error opening the file. There may be a disk or file system error.\n");
    return kFailed;
  }
  std::fputs(kDone, stdout);
  return kOk;
}

// Runs in stages: read the file, parse it, check its key names, then apply it. While reading, why
// stays empty as long as all is well, and each step is skipped once it holds a reason, so one
// message covers them all.
int Import(const std::string& file) {
  std::error_code ec;
  // The error_code form reports a failure without throwing. Folders are sorted out here because
  // opening one as a stream can succeed on some systems and fail later at the read.
  const auto status = std::filesystem::status(file, ec);
  std::string why;
  if (!std::filesystem::exists(status)) {
    why = "no such file";
  } else if (!std::filesystem::is_regular_file(status)) {
    why = std::filesystem::is_directory(status) ? "a folder, not a file" : "not a regular file";
  }
  std::ifstream in;
  if (why.empty()) {
    in.open(file, std::ios::binary);
    if (!in) why = std::strerror(errno);
  }
  std::string bytes;
  if (why.empty()) {
    // The bytes are taken unchanged in binary mode, since a .reg file may be UTF-16 and decoding
    // is left to ParseRegFile.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) why = "it could not be read";
  }
  if (!why.empty()) {
    std::fprintf(stderr, "ERROR: Error opening the file %s: %s.\n", file.c_str(), why.c_str());
    return kFailed;
  }
  std::string error;
  auto keys = reg::ParseRegFile(bytes, error);
  if (!keys) {
    std::fprintf(stderr, "ERROR: %s: %s\n", file.c_str(), error.c_str());
    return kFailed;
  }
  // Every key is checked before anything changes, so that a bad name leaves the registry alone.
  std::vector<KeyName> names;
  for (const reg::RegFileKey& entry : *keys) {
    auto name = ParseFullPath(entry.path);
    // A root alone is refused for removals and additions alike, so a file can't ask for a whole
    // root to be deleted.
    if (!name || name->sub_key.empty()) {
      std::fprintf(stderr, "ERROR: %s: invalid key name \"%s\"\n", file.c_str(), entry.path.c_str());
      return kFailed;
    }
    // names must stay parallel to keys: the loop below pairs the two by position.
    names.push_back(*name);
  }
  // Entries are applied in file order, so a file can remove a key and then build it anew further
  // down.
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const reg::RegFileKey& entry = (*keys)[i];
    const KeyName& name = names[i];
    if (entry.remove) {
      LSTATUS status = RegDeleteTreeW(name.root, name.sub_key.c_str());
      // A key that is already gone is the result the file asks for, so it isn't an error.
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "ERROR: Error accessing the registry: %s: %s\n", entry.path.c_str(),
                     Win32ErrorText(static_cast<DWORD>(status)).c_str());
        return kFailed;
      }
      continue;
    }
    Key key;
    // The status runs on through the value loop. If Create fails, the loop stops before it uses
    // the null handle, and the check after it reports the error, also for a key without values.
    LSTATUS status = key.Create(name.root, name.sub_key);
    for (const reg::RegFileValue& value : entry.values) {
      if (status != ERROR_SUCCESS) break;
      std::u16string value_name = Utf8ToWide(value.name);
      if (value.remove) {
        LSTATUS s = RegDeleteValueW(key.get(), value_name.c_str());
        // A value that was already missing leaves status at success; any other result is taken
        // over and, if it is an error, ends the loop.
        if (s != ERROR_FILE_NOT_FOUND) status = s;
      } else {
        status = RegSetValueExW(key.get(), value_name.c_str(), 0, value.type,
                                reinterpret_cast<const BYTE*>(value.data.data()),
                                static_cast<DWORD>(value.data.size()));
      }
    }
    if (status != ERROR_SUCCESS) {
      std::fprintf(stderr, "ERROR: Error accessing the registry: %s: %s\n", entry.path.c_str(),
                   Win32ErrorText(static_cast<DWORD>(status)).c_str());
      return kFailed;
    }
  }
  std::fputs(kDone, stdout);
  return kOk;
}

struct OperationUsage {
  const char* name;
  const char* text;
};

// The names are in capitals because RunReg compares them with the upper-cased operation.
const OperationUsage kOperationUsage[] = {
    {"QUERY",
     "winhost reg query KEY [/v NAME | /ve] [/s]\n\n"
     "  Shows the key's values and sub-keys (/v NAME one value, /ve the default value; /s the whole "
     "tree).\n"},
    {"ADD",
     "winhost reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n\n"
     "  Makes the key and, with /v or /ve, sets the value. TYPE is REG_SZ (the default), REG_EXPAND_SZ,\n"
     "  REG_MULTI_SZ (parts split at SEPARATOR, default \\0), REG_DWORD, REG_QWORD (decimal or 0x hex),\n"
     "  REG_BINARY or REG_NONE (hex bytes). /f overwrites without asking.\n"},
    {"DELETE",
     "winhost reg delete KEY [/v NAME | /ve | /va] [/f]\n\n"
     "  Deletes the key and its tree, or one value (/v, /ve), or all its values (/va). /f: without "
     "asking.\n"},
    {"EXPORT",
     "winhost reg export KEY FILE [/y]\n\n"
     "  Writes the key's tree to FILE as a .reg file (UTF-16). /y overwrites without asking.\n"},
    {"IMPORT",
     "winhost reg import FILE\n\n"
     "  Applies a .reg file. Every key name is checked first: a file with a fault changes nothing.\n"},
};

void PrintHelp() {
  std::printf(
      "REG operation [parameter list]\n\n"
      "  winhost reg query KEY [/v NAME | /ve] [/s]\n"
      "  winhost reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
      "  winhost reg delete KEY [/v NAME | /ve | /va] [/f]\n"
      "  winhost reg export KEY FILE [/y]\n"
      "  winhost reg import FILE\n\n"
      "KEY is ROOT\\SubKey; ROOT is HKLM, HKCU, HKCR, HKU or HKCC (or the long names).\n"
      "TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE.\n"
      "\"winhost reg OPERATION /?\" shows one operation's usage.\n");
}

// A call without an operation prints the same help as a request for it, but returns kFailed.
// Operation names match in either case.
int RunReg(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp();
    return kFailed;
  }
  std::string operation = argv[1];
  for (char& c : operation)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (winhost::tool::AsksForUsage(argc, argv) || operation == "HELP") {
    for (const OperationUsage& usage : kOperationUsage) {
      // One operation's text needs a third argument, as in "reg add /?"; "reg help" and "reg /?"
      // get the general help.
      if (argc >= 3 && operation == usage.name) {
        std::fputs(usage.text, stdout);
        return kOk;
      }
    }
    PrintHelp();
    return kOk;
  }
  bool add_mode = operation == "ADD";
  auto options = ParseOptions(argc, argv, 2, add_mode);
  if (!options) return Usage(operation.c_str());
  const auto& args = options->positional;
  // Import is handled before ParseKey because its argument is a file path, not a key.
  if (operation == "IMPORT") {
    if (args.size() != 1) return Usage("IMPORT");
    return Import(args[0]);
  }
  // An unknown operation is counted as taking one argument and, if that is a valid key, reaches
  // the syntax error at the end.
  std::size_t wanted = operation == "EXPORT" ? 2 : 1;
  if (args.size() != wanted) return Usage(operation.c_str());
  auto name = ParseKey(args[0]);
  if (!name) {
    std::fprintf(stderr, "ERROR: Invalid key name.\nType \"REG %s /?\" for usage.\n", operation.c_str());
    return kFailed;
  }
  if (operation == "QUERY") return Query(*name, *options);
  if (operation == "ADD") return Add(*name, *options);
  if (operation == "DELETE") return Delete(*name, *options);
  if (operation == "EXPORT") return Export(*name, args[1], *options);
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
  return kFailed;
}

}  // namespace

WINHOST_COMMAND(reg, "Reads and changes the registry (reg.exe syntax)", RunReg);
