// The record codes of the health log as the service describes them to the management processor, and
// the 96-byte BlackboxDescriptor that carries each code and each of its fields:
//
//   0  byte  bit 7 set; bits 2-3 the kind: 1 code descriptor (0x84), 3 field descriptor (0x8C)
//   1  byte  class id (low 8 bits)
//   2  byte  record code
//   3  byte  field index (0 in a code descriptor)
//   4  byte  bits 0-3 the code's first attribute; bits 4-7 the code's second attribute (code
//            descriptor) or the field type (field descriptor)
//   5  byte  the code's third attribute (code descriptor) or the field size in bytes (0 for text)
//   6  byte  bits 0-1 the code's fourth attribute (always 1)
//   7  byte  0
//   8  88    name, NUL-terminated, zero-padded (at most 87 characters)
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/base/types.h"

constexpr std::size_t BLACKBOX_DESCRIPTOR_BYTES = 96;
constexpr std::size_t BLACKBOX_DESCRIPTOR_NAME_OFFSET = 8;
constexpr std::size_t BLACKBOX_DESCRIPTOR_NAME_SIZE = 88;
static_assert(BLACKBOX_DESCRIPTOR_NAME_OFFSET + BLACKBOX_DESCRIPTOR_NAME_SIZE == BLACKBOX_DESCRIPTOR_BYTES);

constexpr BYTE BLACKBOX_KIND_CODE = 0x84;
constexpr BYTE BLACKBOX_KIND_FIELD = 0x8C;

// Field types.
constexpr BYTE BLACKBOX_FIELD_TEXT = 1;
constexpr BYTE BLACKBOX_FIELD_NUMBER = 2;
constexpr BYTE BLACKBOX_FIELD_FLAGS = 6;

// The record codes.
constexpr DWORD BB_OS_BOOT = 1;
constexpr DWORD BB_OS_SHUTDOWN = 2;
constexpr DWORD BB_OS_INFO = 3;
constexpr DWORD BB_DRIVER = 5;
constexpr DWORD BB_SERVICE = 6;
constexpr DWORD BB_SOFTWARE = 7;
constexpr DWORD BB_OS_CRASH = 8;
constexpr DWORD BB_OS_EVENT = 9;
constexpr DWORD BB_DEVICE_EVENT = 10;
constexpr DWORD BB_OS_USAGE = 11;
constexpr DWORD BB_MEMORY_USAGE = 12;
constexpr DWORD BB_PROCESSOR_USAGE = 13;
constexpr DWORD BB_NIC_LINK = 15;
constexpr DWORD BB_DRIVER_CHANGE = 16;
constexpr DWORD BB_SOFTWARE_CHANGE = 18;
constexpr DWORD BB_OS_UPDATE = 19;
constexpr DWORD BB_OS_UPDATE_CHANGE = 20;
constexpr DWORD BB_OS_LOGICAL_DISK = 21;
constexpr DWORD BB_OS_LOGICAL_DISK_CHANGE = 22;

struct BlackboxField {
  BYTE type;
  BYTE size;  // bytes; 0 for text
  const char* name;
};

struct BlackboxCode {
  DWORD code;
  const char* name;
  BYTE a, b, c;       // the code's first three attributes
  bool array_feeder;  // served by the array feeder
  std::span<const BlackboxField> fields;
};

// Every code, in the order in which they are described.
std::span<const BlackboxCode> BlackboxCodes();

// The descriptor of a code (field_index < 0) or of one of its fields.
std::array<BYTE, BLACKBOX_DESCRIPTOR_BYTES> BuildBlackboxDescriptor(BYTE class_id, const BlackboxCode& code,
                                                                    int field_index);
