// The device-control requests of the system I/O driver (device "\\.\global\KPZSYSIO"), as libqvsrv
// sends them and the driver's device side answers them. METHOD_BUFFERED codes of device type 0x15;
// little-endian.
//
// Read physical memory (input 16 bytes; output: the bytes read, exactly the length asked for):
//   0  u64 physical address
//   8  u32 length
//   12 u32 not used
// Allocate physical memory (input and output 32 bytes):
//   0  u32 size (input)
//   4  u32 not used
//   8  u64 physical address of the block (output; zero in the input)
//   16 u64 not used
//   24 u64 address of the block in the calling process (output; zero in the input)
// Free physical memory: no input, no output.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

constexpr DWORD SYSIO_IOCTL_READ_PHYSICAL_MEMORY = 0x152EF0u;
constexpr DWORD SYSIO_IOCTL_ALLOCATE_PHYSICAL_MEMORY = 0x153E80u;
constexpr DWORD SYSIO_IOCTL_FREE_PHYSICAL_MEMORY = 0x153E84u;

constexpr std::size_t SYSIO_READ_REQUEST_SIZE = 16;
constexpr std::size_t SYSIO_READ_ADDRESS_OFFSET = 0;
constexpr std::size_t SYSIO_READ_LENGTH_OFFSET = 8;

constexpr std::size_t SYSIO_ALLOCATE_REQUEST_SIZE = 32;
constexpr std::size_t SYSIO_ALLOCATE_SIZE_OFFSET = 0;
constexpr std::size_t SYSIO_ALLOCATE_PHYSICAL_OFFSET = 8;
constexpr std::size_t SYSIO_ALLOCATE_PROCESS_OFFSET = 24;

static_assert(SYSIO_READ_LENGTH_OFFSET + 4 <= SYSIO_READ_REQUEST_SIZE);
static_assert(SYSIO_ALLOCATE_PROCESS_OFFSET + 8 == SYSIO_ALLOCATE_REQUEST_SIZE);

// The names the library installs and opens the driver by.
constexpr char16_t SYSIO_DEVICE_PATH[] = u"\\\\.\\global\\KPZSYSIO";
constexpr char SYSIO_DEVICE_NAME[] = "KPZSYSIO";
constexpr char16_t SYSIO_SERVICE_NAME[] = u"kpzsysio";
constexpr char16_t SYSIO_DRIVER_FILE[] = u"kpzsysio64.sys";
