// The image path of a service, from the forms ImagePath takes:
//   drivers: empty -> %SystemRoot%\system32\drivers\<name>.sys; a relative path -> under %SystemRoot%;
//            "\SystemRoot..." (exact case) -> "%SystemRoot%..."; "\??\C:\..." -> "C:\...";
//   all:     a quoted path -> the text between the quotes; an unquoted one -> up to a blank, where the
//            words are joined from the left, one at a time, until the expanded text names a file, as
//            the service manager does at start (so "C:\Program Files\...\x.exe /arg" is found);
//            the shared host %SystemRoot%\System32\svchost.exe -> the service's ServiceDll (its key's,
//            else its Parameters key's), taken unchanged;
// then expanded (at most 259 characters) and listed only when the file exists.
#include "tlr/system/service_list.h"

#include <cstring>
#include <memory>
#include <optional>

#include "common/regkey.h"
#include "common/strformat.h"
#include "platform/base/environment.h"
#include "platform/base/text.h"
#include "platform/devio/devio.h"
#include "platform/files/file_api.h"
#include "platform/files/file_attributes.h"
#include "tlr/system/file_version.h"
#include "tlr/system/pci_lookups.h"

namespace {

constexpr DWORD kDriverTypes = 0x1 | 0x2 | 0x4 | 0x8;
constexpr DWORD kExpandedCapacity = 260;  // wide characters with the terminator
// Enlargements of the enumeration buffer before it gives up (each adds what the manager asked for).
constexpr int kMaxEnumerationRounds = 64;

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

std::u16string Trimmed(const std::u16string& text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && IsBlank(text[start]))
    ++start;
  while (end > start && IsBlank(text[end - 1]))
    --end;
  return text.substr(start, end - start);
}

// A string value (REG_SZ or REG_EXPAND_SZ, up to its first NUL); none for another type or no value.
std::optional<std::u16string> StringValue(RegKey& key, const char16_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (!key.GetValueInfo(name, type, size) || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  std::u16string text;
  if (!key.GetValue(name, text)) return std::nullopt;
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  return text;
}

// The expansion of a path into 260 wide characters with the terminator; none when it fails or is longer.
std::optional<std::u16string> Expanded(const std::u16string& path) {
  WCHAR buffer[kExpandedCapacity];
  const DWORD needed = ExpandEnvironmentStringsW(path.c_str(), buffer, kExpandedCapacity);
  if (needed == 0 || needed > kExpandedCapacity) return std::nullopt;
  return std::u16string(buffer);
}

bool FileExists(const std::u16string& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool EqualsNoCaseClassic(const std::u16string& a, const char16_t* b) {
  const std::u16string other(b);
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(other[i])) return false;
  }
  return true;
}

}  // namespace

bool ServiceRecord::ResolveImagePath() {
  image_path.clear();
  const std::u16string name = winhost::AnsiToWide(service_name);
  RegKey key(u"CCS:Services\\" + name, KEY_READ);
  if (!key.Open()) return false;
  const bool driver = (service_type & kDriverTypes) != 0;
  std::u16string path = Trimmed(StringValue(key, u"ImagePath").value_or(u""));
  if (path.empty() && !driver) return false;

  if (driver) {
    if (path.empty()) {
      path = u"%SystemRoot%\\system32\\drivers\\" + name + u".sys";
    } else if (path[0] != u'\\' && path[0] != u'%') {
      path = u"%SystemRoot%\\" + path;
    } else if (path.compare(0, 11, u"\\SystemRoot") == 0) {
      path = u"%SystemRoot%" + path.substr(11);
    } else if (path.compare(0, 4, u"\\??\\") == 0) {
      path = path.substr(4);
    }
  }

  if (!path.empty() && path[0] == u'"') {
    const std::size_t close = path.find(u'"', 1);
    if (close != std::u16string::npos) path = WStrMid(path, 1, static_cast<int>(close) - 1);
  } else if (const std::size_t blank = path.find_first_of(u" \t"); blank != std::u16string::npos) {
    // The words joined from the left until the expansion names a file; the first word when none does.
    std::u16string chosen = path.substr(0, blank);
    for (std::size_t end = blank;; end = path.find_first_of(u" \t", end + 1)) {
      if (end != std::u16string::npos && end > 0 && IsBlank(path[end - 1])) continue;
      const std::u16string candidate = path.substr(0, end);
      if (const std::optional<std::u16string> expanded = Expanded(candidate);
          expanded && FileExists(*expanded)) {
        chosen = candidate;
        break;
      }
      if (end == std::u16string::npos) break;
    }
    path = chosen;
  }

  if (EqualsNoCaseClassic(path, u"%SystemRoot%\\System32\\svchost.exe")) {
    std::optional<std::u16string> dll = StringValue(key, u"ServiceDll");
    if (!dll) {
      RegKey parameters(u"CCS:Services\\" + name + u"\\Parameters", KEY_READ);
      if (parameters.Open()) dll = StringValue(parameters, u"ServiceDll");
    }
    if (dll) path = *dll;
  }

  const std::optional<std::u16string> expanded = Expanded(path);
  if (!expanded || !FileExists(*expanded)) return false;
  WideToAnsiString(image_path, *expanded);
  return true;
}

void ServiceRecord::ReadImageDate() {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(image_path.c_str(), GetFileExInfoStandard, &data)) return;
  FILETIME local{};
  SYSTEMTIME date{};
  if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &date))
    image_date = date;
}

void ServiceRecord::ReadImageVersion() {
  WinFileVersion version(image_path.c_str());
  if (!version.Load()) return;
  version.GetCompanyName(company_name);
  version.GetProductName(product_name);
  version.GetFixedProductVersion(fixed_product_version);
  version.GetProductVersion(product_version);
  version.GetFileDescription(file_description);
  version.GetFixedFileVersion(fixed_file_version);
  version.GetFileVersion(file_version);
}

void ServiceList::Enumerate(DWORD service_type) {
  records_.clear();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
  if (manager == nullptr) return;
  std::unique_ptr<BYTE[]> buffer;
  DWORD size = 0;
  DWORD needed = 0;
  DWORD count = 0;
  bool done = false;
  for (int round = 0; round < kMaxEnumerationRounds; ++round) {
    if (EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, service_type, SERVICE_STATE_ALL, buffer.get(),
                              size, &needed, &count, nullptr, nullptr)) {
      done = true;
      break;
    }
    if (GetLastError() != ERROR_MORE_DATA || needed == 0) break;
    size += needed;
    buffer.reset(new (std::nothrow) BYTE[size]);
    if (!buffer) break;
  }
  if (done) {
    for (DWORD i = 0; i < count; ++i) {
      ENUM_SERVICE_STATUS_PROCESSA entry{};
      std::memcpy(&entry, buffer.get() + i * sizeof entry, sizeof entry);
      Add(entry);
    }
  }
  CloseServiceHandle(manager);
}

void ServiceList::Add(const ENUM_SERVICE_STATUS_PROCESSA& entry) {
  ServiceRecord record;
  record.service_type = entry.ServiceStatusProcess.dwServiceType;
  record.current_state = entry.ServiceStatusProcess.dwCurrentState;
  record.service_name = entry.lpServiceName != nullptr ? entry.lpServiceName : "";
  record.display_name = entry.lpDisplayName != nullptr ? entry.lpDisplayName : "";
  if (!record.ResolveImagePath()) return;
  record.ReadImageDate();
  record.ReadImageVersion();
  records_.push_back(std::move(record));
}

const ServiceRecord* ServiceList::At(std::size_t position) const {
  return position < records_.size() ? &records_[position] : nullptr;
}
