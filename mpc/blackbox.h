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

#include "common/records/blackbox_request.h"
#include "platform/base/types.h"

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
