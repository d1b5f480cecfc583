// The storage libraries' physical-memory reader (a read-only view of the native section object of
// physical memory, else the reader that reads nothing) and the option-ROM probe that finds an IDE RAID
// controller's firmware version in the banner of its option ROM in the legacy adapter-ROM area.
#pragma once

#include "platform/base/types.h"

// 0 when `length` bytes at `address` were copied into `destination`, 1 when not.
int ReadPhysicalMemory(ULONGLONG address, ULONGLONG length, void* destination);
int ReadPhysicalMemorySection(ULONGLONG address, ULONGLONG length, void* destination);

// The section "\device\physicalmemory" opened for mapping read-only, or null.
HANDLE OpenPhysicalMemorySection();
// A read-only view at *offset of *size bytes (both rounded by the call); true on success.
bool MapPhysicalMemoryView(HANDLE section, ULONGLONG* offset, SIZE_T* size, void** base);
void UnmapPhysicalMemoryView(void* base);

// The PCI identities (device id << 16 | vendor id) of the maker's two IDE RAID controllers.
constexpr DWORD kIdeRaidVendorId = 0x1C0F;
constexpr DWORD kIdeRaidIdentityA = 0x007Eu << 16 | kIdeRaidVendorId;
constexpr DWORD kIdeRaidIdentityB = 0x00E8u << 16 | kIdeRaidVendorId;

// The banners: the ROM family text at byte 6 and the prefix the version text follows.
struct IdeRomBanner {
  const char* family;
  const char* version_prefix;
};
inline constexpr IdeRomBanner kIdeRaidRomBanner = {"QVRAID", "QV IDE RAID BIOS v"};
inline constexpr IdeRomBanner kIdeOtherRomBanner = {"QVATA", "ATA BIOS Version "};

// Parses one 64 KB image (`limit` bytes) for the identity's banner: 0 with the version text (at most
// `capacity` - 1 characters, terminated) in `destination`, -1 otherwise.
int ParseIdeOptionRom(const BYTE* image, DWORD limit, int capacity, char* destination, DWORD pci_identity);
// Scans 0xC0000 to 0xF0000 in 2 KB steps for the ROM; 0 found, -1 or 1 not.
int FindIdeRaidBiosVersion(int capacity, char* destination, DWORD pci_identity);
