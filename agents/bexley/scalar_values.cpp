// Group values for the scalar handlers, and their answers.
#include "agents/bexley/scalar_values.h"

#include <cstring>
#include <vector>

#include "agents/framework/answers.h"
#include "common/records/record_bytes.h"
#include "platform/base/errors.h"

// Registry bytes come in through ReadGroupValue, and the other functions turn fields of such a
// buffer into SNMP value records. NewTextAnswer ends in NewBytesAnswer, so both share its fallback
// to an empty string.
bool ReadGroupValue(DWORD key_index, const WCHAR* value_name, BYTE* buffer, DWORD size) {
  // Read apart, so that a failed read leaves the buffer as it was.
  std::vector<BYTE> data(size);
  DWORD length = size;
  if (QueryGroupValue(key_index, value_name, data.data(), &length) != ERROR_SUCCESS || length > size)
    return false;
  std::memset(buffer, 0, size);
  if (length != 0) std::memcpy(buffer, data.data(), length);
  return true;
}

MibValueRecord* NewBytesAnswer(const BYTE* bytes, std::size_t length) {
  MibValueRecord* record = NewOctetsValue(bytes, static_cast<UINT>(length));
  // With length 0 the first call already asked for an empty value, so its null is final.
  if (record == nullptr && length != 0) record = NewOctetsValue(nullptr, 0);
  return record;
}

MibValueRecord* NewTextAnswer(const BYTE* field, std::size_t width) {
  // The search is bounded by width, so a field with no NUL gives all its bytes; {'A', 'B', 0, 'C'}
  // gives 2.
  const void* nul = std::memchr(field, 0, width);
  return NewBytesAnswer(
      field, nul == nullptr ? width : static_cast<std::size_t>(static_cast<const BYTE*>(nul) - field));
}

MibValueRecord* NewWordAnswer(const BYTE* field) {
  return NewIntegerValue(static_cast<LONG>(records::GetU32(field)));
}
