// The health-log request packet (service 0x11), as the host's clients send it and the processor reads
// it. Little-endian; every byte an operation does not set is zero:
//   0   MPCHDR: size 1008, sequence number, command 0, service 0x11, flags 0
//   8   u32 API group: 1 file operations, 2 feeder operations, 3 status queries
//   12  u32 operation number within the group
//   16  992-byte operation body
// The reply is read into a 592-byte buffer: 8 u32 result (a class id, a handle or a status); the
// other fields by operation below.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

constexpr std::size_t BLACKBOX_REQUEST_SIZE = 1008;
constexpr std::size_t BLACKBOX_REPLY_SIZE = 592;
constexpr std::size_t BLACKBOX_MAX_DATA = 976;
constexpr std::size_t BLACKBOX_DESCRIPTOR_SIZE = 96;
// The descriptor list of one request ends at the end of the packet: at most ten descriptors.
constexpr std::size_t BLACKBOX_MAX_DESCRIPTORS = 10;
constexpr std::size_t BLACKBOX_NAME_SIZE = 32;

constexpr DWORD BLACKBOX_GROUP_FILE = 1;
constexpr DWORD BLACKBOX_GROUP_FEEDER = 2;
constexpr DWORD BLACKBOX_GROUP_STATUS = 3;

// Feeder operations (group 2).
constexpr DWORD BLACKBOX_OP_REGISTER_FEEDER = 1;
constexpr DWORD BLACKBOX_OP_UNREGISTER_FEEDER = 2;
constexpr DWORD BLACKBOX_OP_SET_FEEDER_CODE = 3;
constexpr DWORD BLACKBOX_OP_DESCRIBE = 4;
constexpr DWORD BLACKBOX_OP_SET_FILTER = 5;
constexpr DWORD BLACKBOX_OP_LOG_DATA = 6;
constexpr DWORD BLACKBOX_OP_LOG_DATA_ARRAY = 7;
constexpr DWORD BLACKBOX_OP_LOG_DATA_FIELD = 8;
constexpr DWORD BLACKBOX_OP_LOG_DATA_INSTANCE = 9;
constexpr DWORD BLACKBOX_OP_LOG_DATA_STATIC = 11;
constexpr DWORD BLACKBOX_OP_ALLOCATE_CLASS = 13;
// Status queries (group 3).
constexpr DWORD BLACKBOX_OP_IS_DISABLED = 7;
constexpr DWORD BLACKBOX_OP_IS_CLEARED = 11;

// The kinds of DescribeBlackbox* requests.
constexpr DWORD BLACKBOX_DESCRIBE_CLASS = 1;
constexpr DWORD BLACKBOX_DESCRIBE_CODE = 2;
constexpr DWORD BLACKBOX_DESCRIBE_FIELD = 3;

// Registration flags: bit 27 marks an array feeder (added by RegisterBlackboxArrayFeeder).
constexpr DWORD BLACKBOX_FEEDER_ARRAY = 1u << 27;

// Reply status: the feeder handle is no longer known; the caller registers the feeder again.
constexpr LONG BLACKBOX_STATUS_UNKNOWN_FEEDER = 5;
// The bit of the cleared state word that means "cleared".
constexpr DWORD BLACKBOX_CLEARED_BIT = 0x8000;

// Offsets in the request.
constexpr std::size_t BLACKBOX_GROUP_OFFSET = 8;
constexpr std::size_t BLACKBOX_OPERATION_OFFSET = 12;
constexpr std::size_t BLACKBOX_BODY_OFFSET = 16;
// The log body.
constexpr std::size_t BLACKBOX_LOG_HANDLE_OFFSET = 16;
constexpr std::size_t BLACKBOX_LOG_LENGTH_OFFSET = 20;
constexpr std::size_t BLACKBOX_LOG_INSTANCE_OFFSET = 24;
constexpr std::size_t BLACKBOX_LOG_FIELD_OFFSET = 28;
constexpr std::size_t BLACKBOX_LOG_DATA_OFFSET = 32;
static_assert(BLACKBOX_LOG_DATA_OFFSET + BLACKBOX_MAX_DATA == BLACKBOX_REQUEST_SIZE);
constexpr std::size_t BLACKBOX_DESCRIBE_LIST_OFFSET = 28;
static_assert(BLACKBOX_DESCRIBE_LIST_OFFSET + BLACKBOX_MAX_DESCRIPTORS * BLACKBOX_DESCRIPTOR_SIZE <=
              BLACKBOX_REQUEST_SIZE);
// Offsets in the reply.
constexpr std::size_t BLACKBOX_REPLY_RESULT_OFFSET = 8;
constexpr std::size_t BLACKBOX_REPLY_HANDLE_OFFSET = 12;
constexpr std::size_t BLACKBOX_REPLY_DISABLED1_OFFSET = 28;
constexpr std::size_t BLACKBOX_REPLY_DISABLED2_OFFSET = 32;

// One request packet, zero-filled.
struct BlackboxRequest {
  BYTE bytes[BLACKBOX_REQUEST_SIZE] = {};
};
static_assert(sizeof(BlackboxRequest) == BLACKBOX_REQUEST_SIZE);

// The reply buffer.
struct BlackboxReply {
  BYTE bytes[BLACKBOX_REPLY_SIZE] = {};
};
static_assert(sizeof(BlackboxReply) == BLACKBOX_REPLY_SIZE);

// The file interface (group 1): a small file system of the processor's own.
constexpr DWORD BLACKBOX_FILE_OPEN = 1;
constexpr DWORD BLACKBOX_FILE_CLOSE = 2;
constexpr DWORD BLACKBOX_FILE_READ = 3;
constexpr DWORD BLACKBOX_FILE_WRITE = 4;
constexpr DWORD BLACKBOX_FILE_SEEK = 5;
constexpr DWORD BLACKBOX_FILE_DELETE = 6;
constexpr DWORD BLACKBOX_FILE_OPEN_DIR = 7;
constexpr DWORD BLACKBOX_FILE_READ_DIR = 8;
constexpr DWORD BLACKBOX_FILE_CLOSE_DIR = 9;
constexpr DWORD BLACKBOX_FILE_CHANGE_DIR = 10;
constexpr DWORD BLACKBOX_FILE_SIZE = 11;
constexpr DWORD BLACKBOX_FILE_REWIND_DIR = 12;
// Request fields.
constexpr std::size_t BLACKBOX_FILE_DIR_NAME_OFFSET = 16;  // directory name, NUL-terminated
constexpr std::size_t BLACKBOX_FILE_DIR_NAME_SIZE = 40;    // at most 39 characters
constexpr std::size_t BLACKBOX_FILE_HANDLE_OFFSET = 20;
constexpr std::size_t BLACKBOX_FILE_NAME_OFFSET = 24;  // file name, BLACKBOX_NAME_SIZE bytes
constexpr std::size_t BLACKBOX_FILE_MODE_OFFSET = 60;  // mode text, at most 7 characters
constexpr std::size_t BLACKBOX_FILE_MODE_SIZE = 8;
constexpr std::size_t BLACKBOX_FILE_LENGTH_OFFSET = 68;
constexpr std::size_t BLACKBOX_FILE_SEEK_OFFSET = 72;  // i32
constexpr std::size_t BLACKBOX_FILE_ORIGIN_OFFSET = 76;
constexpr std::size_t BLACKBOX_FILE_DATA_OFFSET = 80;
constexpr std::size_t BLACKBOX_FILE_DIR_HANDLE_OFFSET = 80;
constexpr std::size_t BLACKBOX_FILE_MAX_DATA = 512;
static_assert(BLACKBOX_FILE_DIR_NAME_OFFSET + BLACKBOX_FILE_DIR_NAME_SIZE <= BLACKBOX_FILE_NAME_OFFSET + 32);
static_assert(BLACKBOX_FILE_DATA_OFFSET + BLACKBOX_FILE_MAX_DATA <= BLACKBOX_REQUEST_SIZE);
// Reply fields.
constexpr std::size_t BLACKBOX_FILE_REPLY_HANDLE_OFFSET = 20;   // open: the file handle
constexpr std::size_t BLACKBOX_FILE_REPLY_COUNT_OFFSET = 16;    // read and write: the byte count
constexpr std::size_t BLACKBOX_FILE_REPLY_SIZE_OFFSET = 68;     // file size
constexpr std::size_t BLACKBOX_FILE_REPLY_DATA_OFFSET = 80;     // read: the data
constexpr std::size_t BLACKBOX_FILE_REPLY_ENTRIES_OFFSET = 84;  // read directory: the entry count
constexpr std::size_t BLACKBOX_FILE_REPLY_ENTRY_OFFSET = 88;    // read directory: one entry
constexpr std::size_t BLACKBOX_DIR_ENTRY_SIZE = 72;  // byte 7 the name length, the name from byte 8
constexpr std::size_t BLACKBOX_DIR_ENTRY_NAME_LENGTH_OFFSET = 7;
constexpr std::size_t BLACKBOX_DIR_ENTRY_NAME_OFFSET = 8;
static_assert(BLACKBOX_FILE_REPLY_DATA_OFFSET + BLACKBOX_FILE_MAX_DATA == BLACKBOX_REPLY_SIZE);
static_assert(BLACKBOX_FILE_REPLY_ENTRY_OFFSET + BLACKBOX_DIR_ENTRY_SIZE <= BLACKBOX_REPLY_SIZE);
