/*
 * Copies ranges of physical memory through short-lived read-only views and uses them to look for a
 * disk controller's option ROM. FindIdeRaidBiosVersion drives the search: for each start address
 * it fills one 64 KB buffer through ReadPhysicalMemory and hands it to ParseIdeOptionRom, until a
 * parse succeeds. A section read opens, maps, copies, unmaps and closes by itself, so no handle or
 * view outlives the call.
 */
#include "tlr/storage/physical_memory.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/object.h"
#include "platform/base/system.h"
#include "platform/section/section.h"
#include "tlr/storage/storage_util.h"
#include "tlr/system/pci_lookups.h"

namespace {

// Windows overlap, since each is 0x10000 bytes but starts only 0x800 after the last: 96 starts,
// the final one at 0xEF800 reaching 0xFF7FF, past kRomAreaEnd.
constexpr DWORD kWorkSize = 0x10000;
constexpr ULONGLONG kRomAreaStart = 0xC0000;
constexpr ULONGLONG kRomAreaEnd = 0xF0000;
constexpr ULONGLONG kRomStep = 0x800;

// The page size, read once.
ULONGLONG PageSize() {
  static const ULONGLONG size = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // A page size of 0 would turn the mask in ReadPhysicalMemorySection into 0 and move the base
    // of a read to address 0.
    return info.dwPageSize == 0 ? ULONGLONG{4096} : ULONGLONG{info.dwPageSize};
  }();
  return size;
}

}  // namespace

HANDLE OpenPhysicalMemorySection() {
  char16_t name[] = u"\\device\\physicalmemory";
  // Both lengths are in bytes; the first leaves out the two-byte terminator.
  UNICODE_STRING string{static_cast<USHORT>(sizeof name - 2), static_cast<USHORT>(sizeof name), name};
  OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, &string,
                               OBJ_CASE_INSENSITIVE,      nullptr, nullptr};
  HANDLE section = nullptr;
  if (NtOpenSection(&section, SECTION_MAP_READ, &attributes) < 0) return nullptr;
  return section;
}

bool MapPhysicalMemoryView(HANDLE section, ULONGLONG* offset, SIZE_T* size, void** base) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(*offset);
  const NTSTATUS status = NtMapViewOfSection(section, NtCurrentProcess(), base, 0, *size, &at, size,
                                             kViewShare, 0, PAGE_READONLY);
  if (status < 0) return false;
  *offset = static_cast<ULONGLONG>(at.QuadPart);
  return true;
}

void UnmapPhysicalMemoryView(void* base) {
  NtUnmapViewOfSection(NtCurrentProcess(), base);
}

int ReadPhysicalMemorySection(ULONGLONG address, ULONGLONG length, void* destination) {
  const ULONGLONG page = PageSize();
  // The mask needs a power-of-two page: with 0x1000, address 0xC0812 gives base 0xC0000 and inside
  // 0x812. The view is lengthened by inside so that it still reaches the last byte wanted.
  const ULONGLONG base_address = address & ~(page - 1);
  const ULONGLONG inside = address - base_address;
  HANDLE section = OpenPhysicalMemorySection();
  if (section == nullptr) return 1;
  ULONGLONG offset = base_address;
  SIZE_T size = static_cast<SIZE_T>(inside + length);
  void* base = nullptr;
  int result = 1;
  if (MapPhysicalMemoryView(section, &offset, &size, &base)) {
    // The view may start below the page asked for (the call rounds it): copy from the address itself,
    // and only what the view holds.
    const ULONGLONG skip = address - offset;
    // If the view for 0xC8800 starts at 0xC0000, skip is 0x8800, and a 0x10000-byte copy needs a
    // view of at least 0x18800 bytes.
    if (skip + length <= size) {
      std::memcpy(destination, static_cast<const BYTE*>(base) + skip, static_cast<std::size_t>(length));
      result = 0;
    }
    UnmapPhysicalMemoryView(base);
  }
  CloseHandle(section);
  return result;
}

int ReadPhysicalMemory(ULONGLONG address, ULONGLONG length, void* destination) {
  if (ReadPhysicalMemorySection(address, length, destination) == 0) return 0;
  return ReadPhysicalMemoryNone(address, static_cast<DWORD>(length), destination) == 0 ? 0 : 1;
}

int ParseIdeOptionRom(const BYTE* image, DWORD limit, int capacity, char* destination, DWORD pci_identity) {
  const IdeRomBanner& banner = pci_identity == kIdeRaidIdentityA || pci_identity == kIdeRaidIdentityB
                                   ? kIdeRaidRomBanner
                                   : kIdeOtherRomBanner;
  // Cleared before the checks, so a rejected image leaves an empty string.
  if (capacity > 0) std::memset(destination, 0, static_cast<std::size_t>(capacity));
  limit = std::min(limit, kWorkSize);
  if (limit < 2 || image[0] != 0x55 || image[1] != 0xAA) return -1;
  const std::size_t family = std::strlen(banner.family);
  if (6 + family > limit || strncasecmp(reinterpret_cast<const char*>(image + 6), banner.family, family) != 0)
    return -1;
  // Byte 2 counts 512-byte blocks: 0x20 gives 16384 bytes to search, 0 gives none, and values
  // above 0x80 are cut to the limit.
  const std::size_t search =
      std::min<std::size_t>(static_cast<std::size_t>(limit > 2 ? image[2] : 0) * 512, limit);
  const std::size_t prefix = std::strlen(banner.version_prefix);
  for (std::size_t at = 0; at < search && at + prefix <= limit; ++at) {
    if (strncasecmp(reinterpret_cast<const char*>(image + at), banner.version_prefix, prefix) != 0) continue;
    // The zeroed destination keeps the text terminated: at most capacity - 1 characters, and 13.
    const std::size_t room =
        capacity <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(capacity) - 1, 13);
    const std::size_t start = at + prefix;
    for (std::size_t k = 0; k < room && start + k < limit && image[start + k] != 0; ++k)
      destination[k] = static_cast<char>(image[start + k]);
    return 0;
  }
  return -1;
}

int FindIdeRaidBiosVersion(int capacity, char* destination, DWORD pci_identity) {
  void* memory = nullptr;
  if (StorageAlloc(kWorkSize, &memory) != 0) return -1;
  auto* buffer = static_cast<BYTE*>(memory);
  int result = -1;
  for (ULONGLONG address = kRomAreaStart; address < kRomAreaEnd; address += kRomStep) {
    // Wipes the previous window, so its bytes can't be parsed as part of this one.
    std::memset(buffer, 0, kWorkSize);
    result = ReadPhysicalMemory(address, kWorkSize, buffer);
    // An unreadable window is skipped, not fatal; if nothing matches, the caller gets the last
    // probe's code, 1 for a failed read or -1 for a rejected image.
    if (result != 0) continue;
    result = ParseIdeOptionRom(buffer, kWorkSize, capacity, destination, pci_identity);
    if (result == 0) break;
  }
  StorageFree(memory);
  return result;
}
