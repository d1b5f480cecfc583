// The NIC agent's engine: the storage engine's walk (compiled in from its source) behind the NIC
// engine's own exports, with its own key map and MIB-store reader.
#define TORNEL_ENGINE_CORE_ONLY
#include "outside/engines/pelham/pelham.cpp"  // NOLINT(bugprone-suspicious-include)
#undef TORNEL_ENGINE_CORE_ONLY

#include <algorithm>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "outside/engines/tenbury/tenbury.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace {

// Closes the key on each way out of ReadValues, which has many early returns. It cannot be copied,
// since two holders of one handle would close it twice.
class KeyHolder {
 public:
  KeyHolder() = default;
  ~KeyHolder() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  // For one open per holder: a second key written through this pointer would replace the first
  // without closing it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The key is set to null before the index is checked, so a refused index leaves nothing for
// KeyHolder to close. On success the caller owns the key.
LONG OpenIndexedKey(DWORD key_index, HKEY* key) {
  if (key == nullptr) return ERROR_INVALID_PARAMETER;
  *key = nullptr;
  if (key_index >= kTenburyKeyNames.size()) return ERROR_FILE_NOT_FOUND;
  const std::string_view name = kTenburyKeyNames[key_index];
  // An empty name is accepted for index 0 only, where the path stays the store key itself; at
  // other positions it marks an index without a key.
  if (name.empty() && key_index != 0) return ERROR_FILE_NOT_FOUND;
  std::u16string path = kMibStoreKey;
  if (!name.empty()) {
    path.push_back(u'\\');
    path.append(winhost::AnsiToWide(std::string(name)));
  }
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key);
}

// This engine loads no SET-command libraries.
[[maybe_unused]] const auto kNoSetLibraries = LoadSetLibrary;

UINT TenburyProcess(SnmpVarBind* varbind, UINT request_type, MibGroupRecord* group,
                    AsnObjectIdentifier* group_oid, UINT one, void* work_area2, void* work_area1,
                    void* work_area3, UINT sets_enabled, MibTableDescriptor** current_descriptor,
                    MibTableDescriptor* descriptors, UINT timeout_seconds, void* reserved) {
  // ProcessVarBind has no such parameter, so a request that passes one is refused before the
  // varbind is touched.
  if (reserved != nullptr) return kGenErr;
  return ProcessVarBind(varbind, request_type, group, group_oid, one, work_area2, work_area1, work_area3,
                        sets_enabled, current_descriptor, descriptors, timeout_seconds);
}

// The parameters work both ways. record_size brings the required size, 0 for any, and returns how
// many values were left out; length brings the capacity and returns the bytes. With size 8 and
// binary values of 8, 8 and 6 bytes, count is 2, record_size 1 and length 16. A buffer of 10 bytes
// gets ERROR_MORE_DATA with length 16 and stays unwritten.
LONG ReadValues(DWORD key_index, BYTE* buffer, DWORD* length, DWORD* record_size, DWORD* count) {
  if (length == nullptr || record_size == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD wanted = *record_size;
  KeyHolder key;
  if (LONG status = OpenIndexedKey(key_index, key.out()); status != ERROR_SUCCESS) return status;
  DWORD values = 0;
  DWORD max_name = 0;
  DWORD max_data = 0;
  if (LONG status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                     &max_name, &max_data, nullptr, nullptr);
      status != ERROR_SUCCESS)
    return status;
  // Without a buffer only the sizes are asked for; with one, the values are gathered first and
  // handed over only when they all fit.
  const bool sizes_only = buffer == nullptr;
  std::vector<BYTE> work;
  if (!sizes_only) work.reserve(std::min<std::size_t>(std::size_t{values} * max_data, *length));
  // The measured name length leaves out the terminator, which the enumeration needs room for. The
  // extra data byte keeps the pointer from being null when all values are empty.
  std::vector<WCHAR> name(max_name + 1u);
  std::vector<BYTE> data(max_data + 1u);
  std::size_t total = 0;
  DWORD taken = 0;
  DWORD left_out = 0;
  for (DWORD index = 0; index < values; ++index) {
    // The call overwrites both lengths with what it found, so they are set back to the full
    // capacity for each value.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG status = RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type,
                                sizes_only ? nullptr : data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // Grown since the key was measured: read again with room for it.
      data.resize(std::size_t{size} + 1);
      // The status does not tell which buffer was too small, so both are resized. There is one
      // retry; if that fails too, its status is returned below.
      name.resize(name.size() + 256u);
      name_length = static_cast<DWORD>(name.size());
      size = static_cast<DWORD>(data.size());
      status = RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type, data.data(), &size);
    }
    // Values can disappear after the key was measured; the loop then ends early with those it has.
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    if (wanted != 0 && (type != REG_BINARY || size != wanted)) {
      ++left_out;
      continue;
    }
    if (!sizes_only) work.insert(work.end(), data.begin(), data.begin() + size);
    total += size;
    ++taken;
  }
  *record_size = left_out;
  *count = taken;
  // The total is summed in a wider type because length can hold 32 bits only.
  if (total > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  // A call without a buffer gets ERROR_MORE_DATA even when the total is 0, while a call with a
  // buffer succeeds then with length 0.
  if (sizes_only || *length < total) {
    *length = static_cast<DWORD>(total);
    return ERROR_MORE_DATA;
  }
  if (!work.empty()) std::memcpy(buffer, work.data(), work.size());
  *length = static_cast<DWORD>(work.size());
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {
// A const object has internal linkage in C++ by default; this extern declaration makes the table
// visible by name to GetProcAddress.
extern __attribute__((visibility("default"))) const TenburyFunctionTable Function_Table;
const TenburyFunctionTable Function_Table = {InitGroup, TenburyProcess, StoreOctetString, ReturnOctetString};

__attribute__((visibility("default"))) LONG get_reginfo(DWORD key_index, BYTE* buffer, DWORD* length,
                                                        DWORD* record_size, DWORD* count) {
  return ReadValues(key_index, buffer, length, record_size, count);
}

// The caller has to close the key it receives.
__attribute__((visibility("default"))) LONG openKey(DWORD key_index, HKEY* key) {
  return OpenIndexedKey(key_index, key);
}
}
