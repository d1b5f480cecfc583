#include "tlr/system/nic_tree_readers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "tlr/system/nic_host.h"

namespace {

constexpr int kReadyTries = 20;
constexpr DWORD kReadyRetryMs = 1000;
constexpr DWORD kMaxValueNameChars = 16384;

// Owns an open key.
class Key {
 public:
  Key(const WCHAR* path, REGSAM access) : status_(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key_)) {
    if (status_ != ERROR_SUCCESS) key_ = nullptr;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  LSTATUS status() const { return status_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_;
};

void (*g_between_checks)() = nullptr;

// One read of the flag: true when it is a non-zero REG_DWORD of exactly four bytes.
bool ReadyOnce() {
  Key key(kNicInterfaceKey, KEY_READ);
  if (key.get() == nullptr) return false;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  if (RegQueryValueExW(key.get(), kNicReadyValue, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
  if (type != REG_DWORD || size != 4) return false;
  return (data[0] | data[1] | data[2] | data[3]) != 0;
}

// Watches the values of the Interface key (the ready flag among them) for one change.
class InterfaceWatch {
 public:
  InterfaceWatch()
      : key_(kNicInterfaceKey, KEY_NOTIFY | KEY_READ), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    Arm();
  }
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;
  ~InterfaceWatch() {
    if (event_ != nullptr) CloseHandle(event_);
  }
  void Arm() {
    armed_ = false;
    if (key_.get() == nullptr || event_ == nullptr) return;
    ResetEvent(event_);
    armed_ = RegNotifyChangeKeyValue(key_.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME,
                                     event_, TRUE) == ERROR_SUCCESS;
  }
  // A change since the last Arm (also when the watch could not be armed: nothing is known then).
  bool Fired() const { return !armed_ || WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

 private:
  Key key_;
  HANDLE event_;
  bool armed_ = false;
};

// The record values of one key, in its enumeration order, without the readiness checks: 0 or the
// registry error (rows empty then). Only REG_BINARY values of the record's size are records; others are
// passed over one by one.
template <class Record>
DWORD ReadRecordValues(const WCHAR* path, std::vector<Record>& rows) {
  rows.clear();
  Key key(path, KEY_READ);
  if (key.get() == nullptr) return static_cast<DWORD>(key.status());
  std::vector<WCHAR> name(kMaxValueNameChars + 1);
  Record record;
  for (DWORD index = 0;; ++index) {
    DWORD name_length = kMaxValueNameChars + 1;
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(Record::kSize);
    const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type,
                                         record.bytes.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) continue;  // larger than a record: not one
    if (status != ERROR_SUCCESS) {
      rows.clear();
      return static_cast<DWORD>(status);
    }
    if (type == REG_BINARY && size == Record::kSize) rows.push_back(record);
  }
  return 0;
}

template <class Record>
DWORD ReadRecords(const WCHAR* path, std::vector<Record>& rows) {
  rows.clear();
  // Armed before the first check: a pass written between the two checks is seen.
  InterfaceWatch watch;
  if (WaitInterfaceDataReady() == 0) return kNicDataNotReady;
  if (watch.Fired()) {
    // The wait itself saw a pass complete: watch again from the complete pass on.
    watch.Arm();
    if (!ReadyOnce()) return kNicDataNotReady;
  }
  if (DWORD status = ReadRecordValues(path, rows); status != 0) return status;
  if (g_between_checks != nullptr) g_between_checks();
  if (WaitInterfaceDataReady() == 0 || watch.Fired()) {
    rows.clear();
    return kNicDataNotReady;
  }
  return 0;
}

// A name value as narrow text: the UTF-16 text up to its first NUL or its end, at most 255 bytes.
std::string ReadName(HKEY key, const std::u16string& name, bool* present = nullptr) {
  if (present != nullptr) *present = false;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if (present != nullptr) *present = true;
  std::vector<BYTE> data(std::max<DWORD>(size, 1));
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return {};
  std::u16string text;
  for (DWORD n = 0; n + 1 < std::min<DWORD>(size, static_cast<DWORD>(data.size())); n += 2) {
    const char16_t c = static_cast<char16_t>(data[n] | data[n + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  std::string narrow = winhost::WideToAnsi(text);
  if (narrow.size() > kBridgeNameBytes - 1) narrow.resize(kBridgeNameBytes - 1);
  return narrow;
}

std::u16string Numbered(const WCHAR* prefix, int n) {
  const std::string digits = std::to_string(n);
  return std::u16string(prefix) + std::u16string(digits.begin(), digits.end());
}

}  // namespace

void SetNicReaderHookForTesting(void (*between_checks)()) {
  g_between_checks = between_checks;
}

int WaitInterfaceDataReady() {
  for (int attempt = 0; attempt < kReadyTries; ++attempt) {
    if (NicHostEnded()) return 0;
    if (ReadyOnce()) return 1;
    if (attempt + 1 < kReadyTries && !NicWait(kReadyRetryMs)) return 0;
  }
  return 0;
}

bool InterfaceDataReadyOnce() {
  return ReadyOnce();
}

DWORD ReadPhysInterfaceValues(std::vector<PhysAdapter>& rows) {
  return ReadRecordValues(kPhysInterfaceKey, rows);
}

DWORD ReadPhysInterface(std::vector<PhysAdapter>& rows) {
  return ReadRecords(kPhysInterfaceKey, rows);
}

DWORD ReadLogInterfaceMap(std::vector<InterfaceMap>& rows) {
  return ReadRecords(kLogInterfaceMapKey, rows);
}

DWORD ReadVlanInterface(std::vector<VlanMap>& rows) {
  return ReadRecords(kVlanInterfaceKey, rows);
}

void ReadBridgingInfo(std::vector<BridgeMemberEntry>& list) {
  list.clear();
  if (WaitInterfaceDataReady() == 0) return;
  {
    Key key(kBridgingInfoKey, KEY_READ);
    if (key.get() != nullptr) {
      std::array<BYTE, 256> count_bytes{};
      DWORD size = static_cast<DWORD>(count_bytes.size());
      int members = 0;
      if (RegQueryValueExW(key.get(), kMemberCountValue, nullptr, nullptr, count_bytes.data(), &size) ==
              ERROR_SUCCESS &&
          size >= 1)
        members = static_cast<std::int8_t>(count_bytes[0]);
      for (int k = 1; k <= members; ++k) {
        BridgeMemberEntry entry;
        entry.deviceName = ReadName(key.get(), Numbered(kMemberDeviceNameFormat, k));
        entry.connectionName = ReadName(key.get(), Numbered(kMemberConnectionNameFormat, k));
        entry.isMember = 1;
        entry.isBridge = 0;
        list.push_back(std::move(entry));
      }
      bool bridge = false;
      std::string device = ReadName(key.get(), kBridgeDeviceNameValue, &bridge);
      if (bridge) list.push_back({ReadName(key.get(), kBridgeConnectionNameValue), std::move(device), 0, 1});
    }
  }
  if (WaitInterfaceDataReady() == 0) list.clear();
}
