// The shared table loader and the library's own MIB-store reader.
#include "agents/framework/table_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace {

class KeyCloser {
 public:
  explicit KeyCloser(HKEY key) : key_(key) {}
  ~KeyCloser() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  HKEY key_;
};

void FreeRows(MibRowEntry* rows, UINT count, const RowBuilder& builder) {
  if (rows == nullptr) return;
  for (UINT i = 0; i < count; ++i) {
    SnmpUtilOidFree(&rows[i].index);
    if (rows[i].row != nullptr && builder.release != nullptr) builder.release(rows[i].row);
    SnmpUtilMemFree(rows[i].row);
    rows[i].row = nullptr;
  }
  SnmpUtilMemFree(rows);
}

// The records of the key: the data of every value that is REG_BINARY of the record size, back to
// back. `skipped` counts the others.
LONG ReadRecords(HKEY key, UINT record_size, std::vector<BYTE>* records, UINT* skipped) {
  DWORD values = 0;
  DWORD max_name = 0;
  if (LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                     &max_name, nullptr, nullptr, nullptr);
      status != ERROR_SUCCESS)
    return status;
  // One byte more than a record: a longer value does not fit and is told apart.
  std::vector<BYTE> data(static_cast<std::size_t>(record_size) + 1);
  std::vector<WCHAR> name(max_name + 1u);
  for (DWORD index = 0; index < values; ++index) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LONG status =
        RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      ++*skipped;
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_BINARY || size != record_size) {
      ++*skipped;
      continue;
    }
    records->insert(records->end(), data.begin(), data.begin() + record_size);
  }
  return ERROR_SUCCESS;
}

UINT PublishRows(MibTableDescriptor* descriptor, const RowBuilder& builder, const std::vector<BYTE>& records,
                 UINT skipped);

}  // namespace

void* AllocateRow(UINT size) {
  return SnmpUtilMemAlloc(size);
}

bool SetRowIndex(MibRowEntry* entry, std::initializer_list<UINT> arcs) {
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(arcs.size() * sizeof(UINT))));
  if (ids == nullptr) return false;
  UINT at = 0;
  for (UINT arc : arcs)
    ids[at++] = arc;
  SnmpUtilOidFree(&entry->index);
  entry->index.ids = ids;
  entry->index.idLength = at;
  return true;
}

void FreeTableRows(MibTableDescriptor* descriptor, const RowBuilder& builder) {
  MibRowEntry* rows = descriptor->rows;
  const UINT count = descriptor->row_count;
  descriptor->rows = nullptr;
  descriptor->row_count = 0;
  FreeRows(rows, count, builder);
}

UINT LoadTableRows(MibTableDescriptor* descriptor, const RowBuilder& builder, MibOpenKey open_key) {
  if (descriptor == nullptr || builder.build == nullptr || builder.record_size == 0)
    return ERROR_INVALID_PARAMETER;
  FreeTableRows(descriptor, builder);

  HKEY key = nullptr;
  if (LONG status = open_key(descriptor->key_index, &key); status != ERROR_SUCCESS)
    return static_cast<UINT>(status);
  std::vector<BYTE> records;
  UINT skipped = 0;
  {
    KeyCloser close(key);
    if (LONG status = ReadRecords(key, builder.record_size, &records, &skipped); status != ERROR_SUCCESS)
      return static_cast<UINT>(status);
  }
  return PublishRows(descriptor, builder, records, skipped);
}

UINT LoadTableRowsThrough(MibTableDescriptor* descriptor, const RowBuilder& builder, MibReadRecords read) {
  if (descriptor == nullptr || builder.build == nullptr || builder.record_size == 0 || read == nullptr)
    return ERROR_INVALID_PARAMETER;
  FreeTableRows(descriptor, builder);
  DWORD length = 0;
  DWORD record_size = builder.record_size;
  DWORD count = 0;
  LONG status = read(descriptor->key_index, nullptr, &length, &record_size, &count);
  if (status != ERROR_MORE_DATA)
    return static_cast<UINT>(status == ERROR_SUCCESS ? ERROR_INVALID_DATA : status);
  std::vector<BYTE> records;
  // The key may grow between the calls: asked again with the size it reports then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    records.assign(std::size_t{length} + 1, 0);  // never a null buffer, even for no records
    record_size = builder.record_size;
    status = read(descriptor->key_index, records.data(), &length, &record_size, &count);
    if (status != ERROR_MORE_DATA) break;
  }
  if (status != ERROR_SUCCESS) return static_cast<UINT>(status);
  // Only whole records of the size asked for count, whatever the reader says it wrote.
  const std::size_t whole =
      std::min<std::size_t>({length, records.size(), std::size_t{count} * builder.record_size});
  records.resize(whole - whole % builder.record_size);
  return PublishRows(descriptor, builder, records, record_size);
}

namespace {

UINT PublishRows(MibTableDescriptor* descriptor, const RowBuilder& builder, const std::vector<BYTE>& records,
                 UINT skipped) {
  if (skipped != 0) {
    std::fprintf(stderr, "MIB-store key %u: %u value(s) skipped, not REG_BINARY of %u bytes\n",
                 descriptor->key_index, skipped, builder.record_size);
  }

  const UINT count = static_cast<UINT>(records.size() / builder.record_size);
  MibRowEntry* rows = nullptr;
  if (count != 0) {
    rows = static_cast<MibRowEntry*>(SnmpUtilMemAlloc(count * static_cast<UINT>(sizeof(MibRowEntry))));
    if (rows == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    for (UINT i = 0; i < count; ++i) {
      if (!builder.build(records.data() + static_cast<std::size_t>(i) * builder.record_size, &rows[i]) ||
          rows[i].row == nullptr) {
        FreeRows(rows, count, builder);
        return ERROR_NOT_ENOUGH_MEMORY;
      }
    }
  }
  // Published whole: the engine never sees a count without its rows.
  descriptor->rows = rows;
  descriptor->row_count = count;
  descriptor->load_time = CurrentTime64();
  return ERROR_SUCCESS;
}

}  // namespace

LONG ReadMibStoreValues(const MibKeyNameTable& key_names, LPCWSTR machine, DWORD key_index, LPCWSTR sub_key,
                        LPCWSTR base_key, BYTE* buffer, DWORD* length, DWORD* longest, DWORD* count) {
  if (length == nullptr || longest == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  HKEY root = nullptr;
  if (LONG status = RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &root); status != ERROR_SUCCESS)
    return status;
  KeyCloser close_root(root);
  HKEY base = nullptr;
  if (LONG status = RegOpenKeyExW(root, base_key != nullptr ? base_key : kMibStoreKey, 0, KEY_READ, &base);
      status != ERROR_SUCCESS)
    return status;
  std::u16string path;
  if (sub_key != nullptr) {
    path = sub_key;
  } else if (key_index < key_names.size()) {
    const auto& entry = key_names[key_index];
    path = winhost::AnsiToWide(std::string(entry.data(), strnlen(entry.data(), entry.size())));
  } else {
    RegCloseKey(base);
    return ERROR_FILE_NOT_FOUND;
  }
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, &key);
  RegCloseKey(base);
  if (opened != ERROR_SUCCESS) return opened;
  KeyCloser close_key(key);

  DWORD values = 0;
  DWORD max_name = 0;
  DWORD max_data = 0;
  if (LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                     &max_name, &max_data, nullptr, nullptr);
      status != ERROR_SUCCESS)
    return status;
  *count = values;
  *longest = max_data;
  const std::uint64_t needed = std::uint64_t{values} * max_data;
  if (needed > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  if (buffer == nullptr || *length < needed) {
    *length = static_cast<DWORD>(needed);
    return ERROR_MORE_DATA;
  }
  std::vector<BYTE> work;
  std::vector<WCHAR> name(max_name + 1u);
  std::vector<BYTE> data(max_data);
  for (DWORD index = 0; index < values; ++index) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    LONG status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, nullptr, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      data.resize(size);
      name.resize(name.size() + 256u);
      name_length = static_cast<DWORD>(name.size());
      status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, nullptr, data.data(), &size);
    }
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    work.insert(work.end(), data.begin(), data.begin() + size);
    if (size > *longest) *longest = size;
  }
  if (work.size() > *length) {
    // The values grew while they were read: the caller asks again with room for them.
    *length = static_cast<DWORD>(work.size());
    return ERROR_MORE_DATA;
  }
  if (!work.empty()) std::memcpy(buffer, work.data(), work.size());
  if (work.size() < needed)
    std::memset(buffer + work.size(), 0, static_cast<std::size_t>(needed - work.size()));
  *length = static_cast<DWORD>(work.size());
  return ERROR_SUCCESS;
}
