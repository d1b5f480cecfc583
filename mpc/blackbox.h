// The health-log client: the request layer through which the service writes into the management
// processor's health log. Every operation is one 1008-byte request packet of service 0x11 on a channel
// the client opens for itself, answered by one reply packet read into a 592-byte buffer.
//
// BlackboxRequest (little-endian; every byte an operation does not set is zero):
//   0   MPCHDR: size 1008, sequence number, command 0, service 0x11, flags 0
//   8   u32 API group: 1 file operations, 2 feeder operations, 3 status queries
//   12  u32 operation number within the group
//   16  992-byte operation body (see blackbox.cpp for each operation's layout)
//
// The reply: 8 u32 result (a class id, or a status: 0 success, 5 the feeder handle is no longer known,
// anything else a failure); 12 u32 a new feeder handle, or the cleared state word (bit 15); 28 and 32
// u32 the two disable indicators.
//
// Every operation that sends a request returns the reply's result word on a completed exchange, and -1
// when an argument is refused (nothing is sent) or the exchange failed.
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

// Reference-counted start and stop. The call that raises the count from 0 to 1 starts the MPC
// channel module and creates the client's channel; every call returns 1 when the channel exists and 0
// otherwise (the count stays raised until TerminateBlackboxLibrary). The call that lowers the count to
// 0 closes the channel and ends the module; a call while the count is 0 does nothing.
int InitializeBlackboxLibrary();
void TerminateBlackboxLibrary();

// Sends the request and reads its reply, under the client's lock; one reset of the channel and one
// repeat when the exchange fails and the channel needs a reset. 1 on success, 0 on failure.
int ExecuteBlackboxRequest(const BlackboxRequest* request, BlackboxReply* reply);

// Names longer than 31 characters travel as their first 31 characters and a NUL.
LONG AllocateBlackboxClass(const char* name);
LONG RegisterBlackboxFeeder(const char* name, LONG class_id, DWORD flags, LONG size, LONG* handle);
LONG RegisterBlackboxArrayFeeder(const char* name, LONG class_id, DWORD flags, LONG size, LONG count,
                                 LONG* handle);
LONG UnregisterBlackboxFeeder(LONG handle);
LONG SetBlackboxFeederCode(LONG handle, LONG code);
// `length` bytes of 96-byte descriptors (one to ten of them).
LONG DescribeBlackboxCode(LONG handle, LONG length, const void* descriptors);
LONG DescribeBlackboxField(LONG handle, LONG length, const void* descriptors);
// `length` from 0 to 976; data may be null only with length 0.
LONG LogBlackboxData(LONG handle, const void* data, LONG length);
LONG LogBlackboxDataArray(LONG handle, const void* data, LONG length);
LONG LogBlackboxDataStatic(LONG handle, const void* data, LONG length);
// 1 when the exchange completed and the processor says so, else 0.
LONG IsBlackboxCleared(LONG handle);
LONG IsBlackboxDisabled(LONG handle);
