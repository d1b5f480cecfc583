/*
 * Keeps firmware variables as hex strings in a JSON file under the host root, grouped by vendor
 * GUID. The W and A functions turn their text into UTF-8 and meet in GetVariable and SetVariable,
 * which run Check, take the StoreLock and load the whole file. A change is made in memory and the
 * whole file is replaced. The lock has to span Load and Store, or a change made by another process
 * in between would be lost.
 */
#include "platform/firmware/variables.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/shutdown/privilege.h"

namespace {

constexpr DWORD kPrivilegeNotHeld = 1314;

// The 0 serves as "no bytes" for the reading functions and as FALSE for the writing ones.
DWORD Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// A missing section, a missing key or a value that isn't a JSON boolean, such as 1 or "true",
// counts as legacy firmware.
bool IsUefi() {
  const nlohmann::json& section = winhost::MachineSection("firmware");
  if (!section.is_object()) return false;
  const auto it = section.find("uefi");
  return it != section.end() && it->is_boolean() && it->get<bool>();
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case; empty when the text is not of that form.
std::string GuidKey(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return {};
  std::string key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The positions count the opening brace: 1 + 8 = 9, then a dash after each group of four, at
    // 14, 19 and 24.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (i == 0 || i == 37) {
      key += c;
    } else if (dash) {
      if (c != '-') return {};
      key += c;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      // Lower case makes both spellings of a GUID the same key in the file.
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      return {};
    }
  }
  return key;
}

// An exclusive lock over the variables file, across processes.
class StoreLock {
 public:
  StoreLock() {
    // The lock has a file of its own because Store replaces variables.json by renaming, and a lock
    // on that file would stay with the replaced one. O_CLOEXEC keeps a program started meanwhile
    // from inheriting the descriptor and with it the lock.
    fd_ = ::open(winhost::HostPath("firmware/variables.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~StoreLock() {
    // Closing the descriptor releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

std::string StorePath() {
  return winhost::HostPath("firmware/variables.json");
}

// The stored variables; a file not of its form (another program's, damaged) counts as empty.
nlohmann::json Load() {
  std::ifstream in(StorePath());
  if (!in) return nlohmann::json::object();
  // With exceptions off, broken text gives a discarded value, which the is_object() test below
  // rejects.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

bool Store(const nlohmann::json& j) {
  const std::string path = StorePath();
  // The temporary file sits beside the target, so the rename stays within one file system and
  // readers see the old file or the new one, not a half-written one.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << j.dump() << '\n';
    // A failed write is noticed before the rename, so the stored variables stay as they were.
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// The high half comes first: the byte 0x2F becomes "2f".
std::string Hex(const BYTE* data, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Takes upper-case digits too, though Hex writes lower case. On failure `out` may hold the bytes
// decoded so far.
bool Unhex(const std::string& text, std::vector<BYTE>* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  return true;
}

// Returns 0 or the error of the first check that fails, so legacy firmware is reported before a
// missing privilege, and that before a bad GUID. `key` is usable just when the result is 0.
DWORD Check(const std::string& name, const std::string& guid, std::string* key) {
  if (!IsUefi()) return ERROR_INVALID_FUNCTION;
  if (!winhost::privileges::IsPrivilegeEnabled(u"SeSystemEnvironmentPrivilege")) return kPrivilegeNotHeld;
  *key = GuidKey(guid);
  if (key->empty()) return ERROR_INVALID_PARAMETER;
  (void)name;
  return 0;
}

DWORD GetVariable(const std::string& name, const std::string& guid, PVOID buffer, DWORD size) {
  std::string key;
  if (const DWORD error = Check(name, guid, &key); error != 0) return Fail(error);
  StoreLock lock;
  const nlohmann::json all = Load();
  const auto vendor = all.find(key);
  if (vendor == all.end() || !vendor->is_object()) return Fail(ERROR_ENVVAR_NOT_FOUND);
  const auto value = vendor->find(name);
  std::vector<BYTE> bytes;
  // An entry that isn't valid hex or is too long is treated as a missing variable.
  if (value == vendor->end() || !value->is_string() || !Unhex(value->get<std::string>(), &bytes) ||
      bytes.size() > kMaxFirmwareVariableSize)
    return Fail(ERROR_ENVVAR_NOT_FOUND);
  // Unlike GetSystemFirmwareTable, this returns 0 and not the size needed.
  if (buffer == nullptr || size < bytes.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  // An empty stored value also returns 0, so the last error is what tells it from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(bytes.size());
}

BOOL SetVariable(const std::string& name, const std::string& guid, PVOID value, DWORD size) {
  std::string key;
  if (const DWORD error = Check(name, guid, &key); error != 0) return Fail(error);
  // A null value is accepted with size 0, which means deletion.
  if (size > kMaxFirmwareVariableSize || (size > 0 && value == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  StoreLock lock;
  nlohmann::json all = Load();
  // Indexing adds the vendor when it is missing; an entry of the wrong type is replaced by an
  // empty object.
  if (!all[key].is_object()) all[key] = nlohmann::json::object();
  if (size == 0) {
    // Returns before Store, so the vendor entry that may have been added above doesn't reach the
    // file.
    if (!all[key].contains(name)) return Fail(ERROR_ENVVAR_NOT_FOUND);
    all[key].erase(name);
  } else {
    all[key][name] = Hex(static_cast<const BYTE*>(value), size);
  }
  if (!Store(all)) return Fail(ERROR_CANTWRITE);
  return TRUE;
}

}  // namespace

DWORD GetFirmwareEnvironmentVariableW(LPCWSTR name, LPCWSTR guid, PVOID buffer, DWORD size) {
  if (name == nullptr || guid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return GetVariable(winhost::WideToUtf8(name), winhost::WideToUtf8(guid), buffer, size);
}

DWORD GetFirmwareEnvironmentVariableA(LPCSTR name, LPCSTR guid, PVOID buffer, DWORD size) {
  if (name == nullptr || guid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The name goes through UTF-16 so that both forms of the function find the same key. The GUID
  // needs no conversion, since a valid one is plain ASCII.
  return GetVariable(winhost::WideToUtf8(winhost::AnsiToWide(name)), guid, buffer, size);
}

BOOL SetFirmwareEnvironmentVariableW(LPCWSTR name, LPCWSTR guid, PVOID value, DWORD size) {
  if (name == nullptr || guid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return SetVariable(winhost::WideToUtf8(name), winhost::WideToUtf8(guid), value, size);
}

BOOL SetFirmwareEnvironmentVariableA(LPCSTR name, LPCSTR guid, PVOID value, DWORD size) {
  if (name == nullptr || guid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return SetVariable(winhost::WideToUtf8(winhost::AnsiToWide(name)), guid, value, size);
}
