// The native section calls over physical memory: "\device\physicalmemory" opened with NtOpenSection
// and mapped read-only with NtMapViewOfSection. Physical memory is what the machine description's
// `physical_memory` section lays out (images at addresses; bytes no image covers read 0xFF):
//
//   "physical_memory": [{"address": "0xC8000", "file": "option-rom.bin"}, {"address": 823296, "hex": "55AA"}]
//
// A description without it (the sample) has no physical memory a service may open: NtOpenSection
// fails with STATUS_ACCESS_DENIED, as Windows answers a service.
#pragma once

#include "platform/base/types.h"

struct UNICODE_STRING {
  USHORT Length;  // bytes, without a terminator
  USHORT MaximumLength;
  PWSTR Buffer;
};

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  UNICODE_STRING* ObjectName;
  ULONG Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
constexpr DWORD SECTION_MAP_READ = 0x0004;
constexpr DWORD kViewShare = 1;
constexpr ULONG PAGE_READONLY = 0x02;
constexpr NTSTATUS STATUS_SUCCESS_NT = 0;
constexpr NTSTATUS STATUS_ACCESS_DENIED_NT = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND_NT = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS STATUS_INVALID_HANDLE_NT = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER_NT = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_INVALID_VIEW_SIZE_NT = static_cast<NTSTATUS>(0xC000001Fu);
constexpr NTSTATUS STATUS_NOT_MAPPED_VIEW_NT = static_cast<NTSTATUS>(0xC0000019u);

// The pseudo handle of the current process, as GetCurrentProcess gives it.
inline HANDLE NtCurrentProcess() {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

NTSTATUS NtOpenSection(HANDLE* section, DWORD desired_access, OBJECT_ATTRIBUTES* attributes);
// Maps *view_size bytes (0: to the end of the laid-out memory) at *section_offset; the offset is
// rounded down to the 64 KiB allocation granularity and the size up to whole pages, both written back.
// Only the current process and read-only protection (PAGE_READONLY) are served.
NTSTATUS NtMapViewOfSection(HANDLE section, HANDLE process, void** base_address, ULONG_PTR zero_bits,
                            SIZE_T commit_size, LARGE_INTEGER* section_offset, SIZE_T* view_size,
                            DWORD inherit_disposition, ULONG allocation_type, ULONG protect);
NTSTATUS NtUnmapViewOfSection(HANDLE process, void* base_address);
