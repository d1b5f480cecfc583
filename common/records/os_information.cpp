/*
 * Loads and stores the operating-system record as one registry value, with a fixed-size byte array
 * between the registry and the callers. A patch takes the named mutex, reads, lets the callback
 * edit the array and writes it all back; the plain read and write take no lock themselves.
 */
#include "common/records/os_information.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "platform/base/errors.h"

namespace os_information {

namespace {

std::u16string KeyPath() {
  return std::u16string(kMibStoreKey) + u"\\" + kSubKey;
}

}  // namespace

bool ReadOsInformation(Record& record) {
  record.fill(0);
  RegKey key(HKEY_LOCAL_MACHINE, KeyPath(), KEY_READ);
  if (!key.Open()) return false;
  DWORD type = 0;
  DWORD size = 0;
  if (!key.GetValueInfo(kValueName, type, size)) return false;
  // A value of any length: read it whole, keep at most the record's size.
  std::vector<BYTE> data(std::max<DWORD>(size, 1));
  DWORD read = static_cast<DWORD>(data.size());
  if (!key.GetValue(kValueName, data.data(), read)) return false;
  // A 900-byte value fills bytes 0 to 899; a 4000-byte one is cut at 1380.
  std::copy_n(data.begin(), std::min<std::size_t>({read, data.size(), kSize}), record.begin());
  return true;
}

bool WriteOsInformation(const Record& record) {
  RegKey key;
  if (!key.Create(HKEY_LOCAL_MACHINE, KeyPath(), REG_OPTION_NON_VOLATILE)) return false;
  return key.SetValue(kValueName, record.data(), static_cast<DWORD>(record.size()));
}

bool PatchOsInformation(const std::function<void(Record&)>& patch) {
  OsInformationLock lock;
  if (!lock.Owned()) return false;
  Record record{};
  // A failed read leaves zeros, so a patch can create the value.
  ReadOsInformation(record);
  patch(record);
  return WriteOsInformation(record);
}

}  // namespace os_information
