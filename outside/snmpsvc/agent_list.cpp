/*
 * Reads the list of extension agents from the registry in two steps: each value of the list key
 * holds the path of another key under HKEY_LOCAL_MACHINE, and that key's PathName value names the
 * library. ReadAgentList walks the values, ReadString fetches and checks each text, and Key closes
 * the handles on every way out. An entry that can't be followed to its library is still returned,
 * with its problem text set and path_name empty, so the caller must check problem before loading.
 */
#include "outside/snmpsvc/agent_list.h"

#include "platform/base/environment.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace snmpsvc {

namespace {

// An open registry key, closed with the object.
class Key {
 public:
  Key(HKEY parent, const std::u16string& path) {
    // After a failed open the handle is set back to null, which both get() and the destructor take
    // as "not open".
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A string value (REG_SZ or REG_EXPAND_SZ, the latter expanded); false when the value is missing or of
// another type. The text ends at the first NUL and never reads past the bytes stored.
bool ReadString(HKEY key, const std::u16string& name, std::u16string* text, std::string* problem) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    *problem = "no value " + winhost::WideToUtf8(name);
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    *problem = "value " + winhost::WideToUtf8(name) + " is not a string";
    return false;
  }
  // The extra unit makes room for an odd byte count and leaves a terminator after unterminated
  // data: 7 stored bytes give 3 + 1 units, an 8-byte buffer that holds them all.
  std::u16string data(size / sizeof(char16_t) + 1, u'\0');
  DWORD read = static_cast<DWORD>(data.size() * sizeof(char16_t));
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &read) !=
      ERROR_SUCCESS) {
    *problem = "value " + winhost::WideToUtf8(name) + " can't be read";
    return false;
  }
  // Only whole units that were read are kept, so 7 bytes give 3 units and the odd byte is dropped.
  data.resize(std::min<std::size_t>(read / sizeof(char16_t), data.size()));
  const std::size_t nul = data.find(u'\0');
  if (nul != std::u16string::npos) data.resize(nul);
  if (type == REG_EXPAND_SZ) {
    // The count includes the terminating NUL: an expanded text of 10 characters needs 11. If the
    // second call needs another length than the first, the text is rejected instead of being used
    // cut short.
    const DWORD needed = ExpandEnvironmentStringsW(data.c_str(), nullptr, 0);
    std::u16string expanded(needed, u'\0');
    if (needed == 0 || ExpandEnvironmentStringsW(data.c_str(), expanded.data(), needed) != needed) {
      *problem = "value " + winhost::WideToUtf8(name) + " can't be expanded";
      return false;
    }
    expanded.resize(needed - 1);
    data = std::move(expanded);
  }
  *text = std::move(data);
  return true;
}

}  // namespace

std::vector<AgentEntry> ReadAgentList() {
  std::vector<AgentEntry> entries;
  Key list(HKEY_LOCAL_MACHINE, kAgentListKey);
  // A missing list key gives the same answer as an empty list.
  if (list.get() == nullptr) return entries;
  for (DWORD index = 0;; ++index) {
    // A registry value name has at most 16383 characters, so with its NUL it fits. The length
    // below is set anew on each round because the call overwrites it with the length of the name
    // found.
    char16_t name[16384];
    DWORD name_length = sizeof name / sizeof name[0];
    const LSTATUS status =
        RegEnumValueW(list.get(), index, name, &name_length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    AgentEntry entry;
    const std::u16string value_name(name, name_length);
    entry.value_name = winhost::WideToUtf8(value_name);
    std::u16string key_path;
    // ReadString writes its reason straight into the entry, which is kept so that the failure can
    // be reported under the value's name.
    if (!ReadString(list.get(), value_name, &key_path, &entry.problem)) {
      entries.push_back(std::move(entry));
      continue;
    }
    entry.key_path = winhost::WideToUtf8(key_path);
    if (key_path.empty()) {
      entry.problem = "the value names no key";
      entries.push_back(std::move(entry));
      continue;
    }
    Key agent_key(HKEY_LOCAL_MACHINE, key_path);
    if (agent_key.get() == nullptr) {
      entry.problem = "no key " + entry.key_path;
      entries.push_back(std::move(entry));
      continue;
    }
    std::u16string path_name;
    // When PathName is missing or no string, ReadString has already set the problem, and the entry
    // is added below like a usable one.
    if (ReadString(agent_key.get(), u"PathName", &path_name, &entry.problem)) {
      if (path_name.empty()) {
        entry.problem = "PathName is empty";
      } else {
        entry.path_name = winhost::WideToUtf8(path_name);
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace snmpsvc
