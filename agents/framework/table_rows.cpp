// The shared table loader and the library's own MIB-store reader.
#include "agents/framework/table_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace {

// Owns one open registry key for a scope, so early returns and exceptions close it. Copying is
// deleted because two owners would close the same handle twice.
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

// Also takes a partly built array: entries not reached yet are still zeroed, so their row is null
// and `release` is not called for them. `release` has to run before the row structure is freed,
// since it reads the pointers stored inside it.
void FreeRows(MibRowEntry* rows, UINT count, void (*release)(void* row)) {
  if (rows == nullptr) return;
  for (UINT i = 0; i < count; ++i) {
    SnmpUtilOidFree(&rows[i].index);
    if (rows[i].row != nullptr && release != nullptr) release(rows[i].row);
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
  // The registry reports the longest name without its terminator, but the enumeration needs room
  // for it.
  std::vector<WCHAR> name(max_name + 1u);
  for (DWORD index = 0; index < values; ++index) {
    // Both lengths are in/out and hold the last value's sizes after a call, so they are set back
    // to the full capacity on each pass. Otherwise one short value would leave too little room for
    // the next.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LONG status =
        RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // With 16-byte records the buffer holds 17 bytes: a value of 18 bytes ends here, one of 17
    // fits and fails the size comparison below. Both count as skipped and the enumeration goes on.
    if (status == ERROR_MORE_DATA) {
      ++*skipped;
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_BINARY || size != record_size) {
      ++*skipped;
      continue;
    }
    // Exactly one record size is appended each time, so record i starts at i * record_size and the
    // total divides evenly into rows.
    records->insert(records->end(), data.begin(), data.begin() + record_size);
  }
  return ERROR_SUCCESS;
}

void ReportSkipped(DWORD key_index, UINT skipped, UINT record_size) {
  if (skipped != 0) {
    std::fprintf(stderr, "MIB-store key %u: %u value(s) skipped, not REG_BINARY of %u bytes\n", key_index,
                 skipped, record_size);
  }
}

// Builds `count` rows with build(i, entry) and publishes them whole: the engine never sees a count
// without its rows.
template <typename Build>
UINT PublishBuiltRows(MibTableDescriptor* descriptor, UINT count, void (*release)(void* row), Build build) {
  // The descriptor's old rows must have been freed before this call, because the pointer to them
  // is overwritten below without being released.
  MibRowEntry* rows = nullptr;
  if (count != 0) {
    rows = static_cast<MibRowEntry*>(SnmpUtilMemAlloc(count * static_cast<UINT>(sizeof(MibRowEntry))));
    if (rows == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    for (UINT i = 0; i < count; ++i) {
      // A builder that answers true but leaves no row structure counts as failed too, so a
      // published entry has a non-null row. The failing entry is freed along with the finished
      // ones, which is why a builder may leave its partial work in place.
      if (!build(i, &rows[i]) || rows[i].row == nullptr) {
        FreeRows(rows, count, release);
        return ERROR_NOT_ENOUGH_MEMORY;
      }
    }
  }
  // With a count of 0 this stores a null array and a fresh load time, so an empty key is a
  // successful load.
  descriptor->rows = rows;
  descriptor->row_count = count;
  descriptor->load_time = CurrentTime64();
  return ERROR_SUCCESS;
}

UINT PublishRows(MibTableDescriptor* descriptor, const RowBuilder& builder, const std::vector<BYTE>& records,
                 UINT skipped) {
  ReportSkipped(descriptor->key_index, skipped, builder.record_size);
  return PublishBuiltRows(descriptor, static_cast<UINT>(records.size() / builder.record_size),
                          builder.release, [&](UINT i, MibRowEntry* entry) {
                            return builder.build(records.data() + std::size_t{i} * builder.record_size,
                                                 entry);
                          });
}

// The records of the key that `key_index` names, the skipped values reported. A key that cannot be
// opened answers `open_failure`, or the registry's error when that is 0.
LONG ReadKeyRecords(MibOpenKey open_key, DWORD key_index, UINT record_size, LONG open_failure,
                    std::vector<BYTE>* records) {
  HKEY key = nullptr;
  // The key is handed to its closer only after a successful open; a failed open leaves nothing to
  // close.
  if (LONG status = open_key(key_index, &key); status != ERROR_SUCCESS)
    return open_failure != 0 ? open_failure : status;
  KeyCloser close(key);
  UINT skipped = 0;
  const LONG status = ReadRecords(key, record_size, records, &skipped);
  if (status == ERROR_SUCCESS) ReportSkipped(key_index, skipped, record_size);
  return status;
}

}  // namespace

LONG ReadTableRecords(MibOpenKey open_key, DWORD key_index, UINT record_size, std::vector<BYTE>* records) {
  // The result is usable only when the answer is 0: an enumeration that fails midway leaves the
  // records read so far in the vector.
  if (open_key == nullptr || record_size == 0 || records == nullptr) return ERROR_INVALID_PARAMETER;
  records->clear();
  return ReadKeyRecords(open_key, key_index, record_size, 0, records);
}

// Whatever `pending` held is overwritten, not freed. The count is set only once the array exists,
// so after a failure `pending` is empty and can still be passed to FreePendingRows.
bool AllocatePendingRows(UINT count, PendingRows* pending) {
  pending->rows = nullptr;
  pending->count = 0;
  if (count == 0) return true;
  const std::size_t size = std::size_t{count} * sizeof(MibRowEntry);
  if (size > 0xFFFFFFFFu) return false;
  pending->rows = static_cast<MibRowEntry*>(SnmpUtilMemAlloc(static_cast<UINT>(size)));
  if (pending->rows == nullptr) return false;
  pending->count = count;
  return true;
}

void FreePendingRows(PendingRows* pending, void (*release)(void* row)) {
  FreeRows(pending->rows, pending->count, release);
  pending->rows = nullptr;
  pending->count = 0;
}

// Nothing is allocated here, so publishing cannot fail halfway: a loader can build the pending
// rows of several tables first and then publish them one after another. The temporary builder only
// carries `release`, the one member FreeTableRows reads.
void PublishPendingRows(MibTableDescriptor* descriptor, PendingRows* pending, void (*release)(void* row),
                        LONGLONG load_time) {
  FreeTableRows(descriptor, RowBuilder{1, nullptr, release});
  descriptor->rows = pending->rows;
  descriptor->row_count = pending->count;
  descriptor->load_time = load_time;
  pending->rows = nullptr;
  pending->count = 0;
}

// Rows have to come from this allocator because FreeRows returns them with SnmpUtilMemFree.
void* AllocateRow(UINT size) {
  return SnmpUtilMemAlloc(size);
}

bool SetRowIndex(MibRowEntry* entry, std::initializer_list<UINT> arcs) {
  return SetRowIndex(entry, std::span<const UINT>(arcs.begin(), arcs.size()));
}

// The entry's index must be zeroed or valid on entry, since the old identifier is freed. The new
// array is allocated first, so a failure leaves the old index as it was.
bool SetRowIndex(MibRowEntry* entry, std::span<const UINT> arcs) {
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

// The descriptor is emptied before the memory goes, so it does not point at freed rows while
// `release` runs.
void FreeTableRows(MibTableDescriptor* descriptor, const RowBuilder& builder) {
  MibRowEntry* rows = descriptor->rows;
  const UINT count = descriptor->row_count;
  descriptor->rows = nullptr;
  descriptor->row_count = 0;
  FreeRows(rows, count, builder.release);
}

// Invalid arguments are refused before the old rows are freed, so they leave the table as it was.
// Past that point a failure leaves it empty.
UINT LoadTableRows(MibTableDescriptor* descriptor, const RowBuilder& builder, MibOpenKey open_key) {
  if (descriptor == nullptr || builder.build == nullptr || builder.record_size == 0)
    return ERROR_INVALID_PARAMETER;
  FreeTableRows(descriptor, builder);
  std::vector<BYTE> records;
  if (LONG status = ReadKeyRecords(open_key, descriptor->key_index, builder.record_size, 0, &records);
      status != ERROR_SUCCESS)
    return static_cast<UINT>(status);
  return PublishRows(descriptor, builder, records, 0);  // the skipped values are already reported
}

UINT LoadTableRowsThrough(MibTableDescriptor* descriptor, const RowBuilder& builder, MibReadRecords read) {
  if (descriptor == nullptr || builder.build == nullptr || builder.record_size == 0 || read == nullptr)
    return ERROR_INVALID_PARAMETER;
  FreeTableRows(descriptor, builder);
  DWORD length = 0;
  DWORD record_size = builder.record_size;
  DWORD count = 0;
  // This first call only asks for the length. `record_size` carries the wanted size in and the
  // number of left-out values back, so it is set again before each later call.
  LONG status = read(descriptor->key_index, nullptr, &length, &record_size, &count);
  // Anything but "more data" ends the load with the reader's own answer; the table stays empty.
  if (status != ERROR_MORE_DATA) return static_cast<UINT>(status);
  std::vector<BYTE> records;
  // The key may grow between the calls: asked again with the size it reports then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    records.assign(std::size_t{length} + 1, 0);  // never a null buffer, even for no records
    record_size = builder.record_size;
    status = read(descriptor->key_index, records.data(), &length, &record_size, &count);
    // A key that outgrows its buffer on all three attempts ends the load with ERROR_MORE_DATA and
    // an empty table.
    if (status != ERROR_MORE_DATA) break;
  }
  if (status != ERROR_SUCCESS) return static_cast<UINT>(status);
  // Only whole records of the size asked for count, whatever the reader says it wrote.
  const std::size_t whole =
      std::min<std::size_t>({length, records.size(), std::size_t{count} * builder.record_size});
  // The tail that makes no whole record is cut: with 12-byte records, a length of 30 and a count
  // of 3, the minimum of 30, 31 and 36 is 30, and 30 - 6 leaves 24 bytes, or two rows.
  records.resize(whole - whole % builder.record_size);
  // By now `record_size` holds the number of values the reader left out, which is what gets
  // reported as skipped.
  return PublishRows(descriptor, builder, records, record_size);
}

UINT LoadPairedTableRows(MibTableDescriptor* descriptor, const PairedRowBuilder& builder,
                         MibOpenKey open_key) {
  if (descriptor == nullptr || builder.build == nullptr || builder.record_size == 0)
    return ERROR_INVALID_PARAMETER;
  FreeTableRows(descriptor, RowBuilder{builder.record_size, nullptr, builder.release});
  // Either key that cannot be opened ends the load of a paired table with 1, as its readers answer.
  const LONG open_failure = builder.paired_record_size == 0 ? 0 : ERROR_INVALID_FUNCTION;
  std::vector<BYTE> records;
  std::vector<BYTE> paired;
  if (LONG status =
          ReadKeyRecords(open_key, descriptor->key_index, builder.record_size, open_failure, &records);
      status != ERROR_SUCCESS)
    return static_cast<UINT>(status);
  if (builder.paired_record_size != 0) {
    // The second key is read before anything is published, so its failure leaves the table empty
    // even though the first key was read.
    if (LONG status = ReadKeyRecords(open_key, builder.paired_key_index, builder.paired_record_size,
                                     open_failure, &paired);
        status != ERROR_SUCCESS)
      return static_cast<UINT>(status);
  }
  // The test for 0 also keeps the division from dividing by zero when there is no paired key.
  const std::size_t paired_count =
      builder.paired_record_size == 0 ? 0 : paired.size() / builder.paired_record_size;
  return PublishBuiltRows(
      descriptor, static_cast<UINT>(records.size() / builder.record_size), builder.release,
      [&](UINT i, MibRowEntry* entry) {
        // Positions count accepted values only. With 5 records and 3 paired ones, rows 0 to 2 get
        // a match and rows 3 and 4 get null; surplus paired records are ignored.
        const BYTE* match =
            i < paired_count ? paired.data() + std::size_t{i} * builder.paired_record_size : nullptr;
        return builder.build(builder.context, records.data() + std::size_t{i} * builder.record_size, match,
                             entry);
      });
}

namespace {

// A buffer of the SNMP allocator, freed on every way out.
class SnmpBuffer {
 public:
  // A failed allocation does not throw but leaves null, so `get()` has to be checked before use.
  explicit SnmpBuffer(std::size_t size)
      : data_(static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(size)))) {}
  ~SnmpBuffer() { SnmpUtilMemFree(data_); }
  SnmpBuffer(const SnmpBuffer&) = delete;
  SnmpBuffer& operator=(const SnmpBuffer&) = delete;
  BYTE* get() const { return data_; }

 private:
  BYTE* data_;
};

// Opens the key, works out the worst-case size, then either answers that size or gathers the
// values in a work buffer. The caller's buffer is written only after every value was read, so a
// failure leaves its content alone.
LONG ReadKeyValues(const MibKeyNameTable& key_names, LPCWSTR machine, DWORD key_index, LPCWSTR sub_key,
                   LPCWSTR base_key, BYTE* buffer, DWORD* length, DWORD* longest, DWORD* count) {
  HKEY root = nullptr;
  if (LONG status = RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &root); status != ERROR_SUCCESS)
    return status;
  KeyCloser close_root(root);
  // Declared outside the block because it outlives the base key, which is closed at the block's
  // end; an opened subkey stays valid without its parent.
  HKEY key = nullptr;
  {
    HKEY base = nullptr;
    if (LONG status = RegOpenKeyExW(root, base_key != nullptr ? base_key : kMibStoreKey, 0, KEY_READ, &base);
        status != ERROR_SUCCESS)
      return status;
    KeyCloser close_base(base);
    std::u16string path;
    if (sub_key != nullptr) {
      path = sub_key;
    } else if (key_index < key_names.size()) {
      const auto& entry = key_names[key_index];
      // The length is bounded by the entry's size, so a name that fills its array without a
      // terminator is not read past the end.
      path = winhost::AnsiToWide(std::string(entry.data(), strnlen(entry.data(), entry.size())));
    } else {
      return ERROR_FILE_NOT_FOUND;
    }
    if (LONG status = RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, &key); status != ERROR_SUCCESS)
      return status;
  }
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
  // The product is taken in 64 bits: 65536 values with a longest of 65536 bytes would wrap to 0 in
  // a DWORD and pass the size check below.
  const std::uint64_t needed = std::uint64_t{values} * max_data;
  if (needed > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  // The size asked for is an upper bound: 3 values with a longest of 10 bytes need 30, even if
  // they hold 20 together. A null buffer gets ERROR_MORE_DATA even for a key without values, with
  // a length of 0.
  if (buffer == nullptr || *length < needed) {
    *length = static_cast<DWORD>(needed);
    return ERROR_MORE_DATA;
  }
  // The work buffer, the name and one value's data; the name and data grow when a value grew
  // between the count and the read.
  SnmpBuffer work(static_cast<std::size_t>(needed) + 1);
  std::vector<WCHAR> name(max_name + 1u);
  std::vector<BYTE> data(max_data);
  if (work.get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::size_t used = 0;
  for (DWORD index = 0; index < values; ++index) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    // No type is asked for, so values of every registry type are taken, unlike in ReadRecords.
    LONG status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, nullptr, data.data(), &size);
    // The error does not tell which buffer was short, so both are enlarged: the data to the size
    // just reported, the name by 256 characters. The same index is then read once more.
    if (status == ERROR_MORE_DATA) {
      data.resize(size);
      name.resize(name.size() + 256u);
      name_length = static_cast<DWORD>(name.size());
      status = RegEnumValueW(key, index, name.data(), &name_length, nullptr, nullptr, data.data(), &size);
    }
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    if (size > *longest) *longest = size;
    // With room for 30 bytes, 20 used and a next value of 14, the 34 bytes do not fit; the longest
    // is now 14, so the caller is told 3 * 14 = 42.
    if (used + size > needed) {
      // The values grew while they were read: the caller asks again with room for them.
      *length = static_cast<DWORD>(std::min<std::uint64_t>(std::uint64_t{values} * *longest, 0xFFFFFFFFu));
      return ERROR_MORE_DATA;
    }
    if (size != 0) std::memcpy(work.get() + used, data.data(), size);
    used += size;
  }
  // Three values of 10, 4 and 6 bytes fill 20 of 30, and the last 10 become zero. Bytes of the
  // caller's buffer beyond `needed` are not touched.
  std::memset(work.get() + used, 0, static_cast<std::size_t>(needed) - used);
  if (needed != 0) std::memcpy(buffer, work.get(), static_cast<std::size_t>(needed));
  return ERROR_SUCCESS;
}

}  // namespace

LONG ReadMibStoreValues(const MibKeyNameTable& key_names, LPCWSTR machine, DWORD key_index, LPCWSTR sub_key,
                        LPCWSTR base_key, BYTE* buffer, DWORD* length, DWORD* longest, DWORD* count) {
  if (length == nullptr || longest == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  // The strings and vectors below can throw; unwinding closes the open keys and frees the work
  // buffer before the error code is returned.
  try {
    return ReadKeyValues(key_names, machine, key_index, sub_key, base_key, buffer, length, longest, count);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
