// The native system-information query and the native file open, as far as processor times and the null
// device go.
//
// NtQuerySystemInformation answers the basic information (the processor count) and the per-processor
// performance information (idle, kernel and user time in 100 ns units; kernel time includes idle time)
// for the processors of group 0, as Windows answers a process of group 0: at most 64 of the "perf"
// section's processors (platform/perf/perf.h). The times are integrated over the platform clock from the
// section's percentages as they stand at each query: at a process's first query as if they had held since
// the clock's start, then for each interval between queries. A processor's user share is its user %,
// its busy kernel share its privileged %, and the rest (never below 0) is idle.
//
// NtOpenFile opens "\Device\Null" only; its handle is closed with NtClose or CloseHandle.
//
// `winhost perf fail NtQuerySystemInformation CODE` and `winhost perf fail NtOpenFile CODE` make the
// calls answer the NTSTATUS CODE.
#pragma once

#include <optional>

#include "platform/base/system.h"
#include "platform/base/types.h"

using CCHAR = char;
using ACCESS_MASK = DWORD;

enum SYSTEM_INFORMATION_CLASS : int {
  SystemBasicInformation = 0,
  SystemProcessorPerformanceInformation = 8,
};

struct SYSTEM_BASIC_INFORMATION {
  ULONG Reserved;
  ULONG TimerResolution;
  ULONG PageSize;
  ULONG NumberOfPhysicalPages;
  ULONG LowestPhysicalPageNumber;
  ULONG HighestPhysicalPageNumber;
  ULONG AllocationGranularity;
  ULONG_PTR MinimumUserModeAddress;
  ULONG_PTR MaximumUserModeAddress;
  ULONG_PTR ActiveProcessorsAffinityMask;
  CCHAR NumberOfProcessors;
};
static_assert(sizeof(SYSTEM_BASIC_INFORMATION) == 64);

struct SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION {
  LARGE_INTEGER IdleTime;
  LARGE_INTEGER KernelTime;
  LARGE_INTEGER UserTime;
  LARGE_INTEGER DpcTime;
  LARGE_INTEGER InterruptTime;
  ULONG InterruptCount;
};
static_assert(sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION) == 48);

constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);

// The basic information must be asked for with exactly its size (else STATUS_INFO_LENGTH_MISMATCH);
// the performance information with room for every processor (else STATUS_INFO_LENGTH_MISMATCH and the
// size needed in `return_length`). Other classes: STATUS_INVALID_INFO_CLASS.
NTSTATUS NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS information_class, PVOID information, ULONG length,
                                  PULONG return_length);

struct UNICODE_STRING {
  USHORT Length;  // bytes, without a NUL
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040u;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020u;
constexpr ULONG FILE_OPENED = 1;

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID security_descriptor) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = security_descriptor;
  attributes->SecurityQualityOfService = nullptr;
}

// Opens "\Device\Null" (without case); STATUS_OBJECT_NAME_NOT_FOUND for any other name.
NTSTATUS NtOpenFile(PHANDLE file_handle, ACCESS_MASK desired_access, POBJECT_ATTRIBUTES object_attributes,
                    PIO_STATUS_BLOCK io_status_block, ULONG share_access, ULONG open_options);
NTSTATUS NtClose(HANDLE handle);

namespace winhost::perf {

// For tests: the processor count that the basic information reports (none: the section's, at most 64).
void SetReportedProcessorCountForTesting(std::optional<int> count);
// For tests: the next query starts the integration anew, as a process's first query does.
void ResetProcessorTimesForTesting();

}  // namespace winhost::perf
