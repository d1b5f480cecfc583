/*
 * Allocates zeroed blocks and trims, copies and hex-encodes text for the storage code; the
 * functions share no state.
 */
#include "tlr/storage/storage_util.h"

#include <cstdlib>

#include "platform/base/errors.h"

DWORD StorageAlloc(DWORD size, void** block) {
  if (block == nullptr) return ERROR_INVALID_PARAMETER;
  // calloc of 0 bytes may give null; a block of at least one byte is always a real block.
  *block = std::calloc(size == 0 ? 1 : size, 1);
  return *block == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
}

void* StorageFree(void* block) {
  std::free(block);
  return nullptr;
}

// Only blanks before the first NUL count, so text of nothing but blanks becomes empty.
char* TrimTrailingBlanks(char* text) {
  if (text == nullptr) return text;
  std::size_t length = 0;
  while (text[length] != '\0')
    ++length;
  while (length > 0 && text[length - 1] == ' ')
    text[--length] = '\0';
  return text;
}

char* CopyWithoutBlanks(char* destination, DWORD capacity, const char* source, DWORD source_length) {
  if (destination == nullptr || capacity == 0) return destination;
  DWORD written = 0;
  // written + 1 keeps one place for the NUL: capacity 3 takes "AB" from "  AB C  ". A null source
  // gives an empty text.
  for (DWORD i = 0; source != nullptr && i < source_length && written + 1 < capacity; ++i) {
    if (source[i] == '\0') break;
    if (source[i] != ' ') destination[written++] = source[i];
  }
  destination[written] = '\0';
  return destination;
}

// The destination needs 2 x count + 1 bytes. The high half of a byte comes first, so 0x0A becomes
// "0A".
void BytesToHex(char* destination, const BYTE* bytes, DWORD count) {
  if (destination == nullptr) return;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (DWORD i = 0; i < count; ++i) {
    destination[2 * i] = kDigits[bytes[i] >> 4];
    destination[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  destination[2 * static_cast<std::size_t>(count)] = '\0';
}

DWORD StorageReportError(DWORD /*code*/, const char* /*text*/, DWORD /*status*/) {
  return 0;
}
