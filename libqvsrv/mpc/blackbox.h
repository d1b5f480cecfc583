// The library's health-log client: records and files of the management processor's health log.
//
// One process-wide channel (type 0) carries every request, one exchange at a time under the client's
// lock; a failed exchange on a channel that needs a reset is reset once and repeated once. Each
// operation is one 1008-byte request of service 0x11 (common/records/blackbox_request.h) with the next
// sequence number (the first request carries 1); the reply is read into 592 bytes.
//
// The caller initialises the MPC module (MpcInitialize) before InitializeBlackboxLibrary. Operations
// return the processor's result value as it stands, or -1 for a refused argument (nothing is sent) or
// a failed exchange; they may be called only between InitializeBlackboxLibrary and the matching last
// TerminateBlackboxLibrary.
#pragma once

#include "platform/base/types.h"

extern "C" {

// Counted; the first call creates the shared channel. 1 when the client has a channel, 0 when not.
int InitializeBlackboxLibrary();
// The call that brings the count to 0 closes the channel.
void TerminateBlackboxLibrary();

// Feeder interface. Class and feeder names travel as at most their first 31 characters; null ones are
// refused.
LONG AllocateBlackboxClass(const char* name);
// Class 1 to 255; flags without bit 27 (RegisterBlackboxArrayFeeder sets it); record size above 0.
LONG RegisterBlackboxFeeder(const char* name, LONG class_id, DWORD flags, LONG size, LONG* handle);
LONG RegisterBlackboxArrayFeeder(const char* name, LONG class_id, DWORD flags, LONG size, LONG count,
                                 LONG* handle);
LONG UnregisterBlackboxFeeder(LONG handle);
// Code below 256.
LONG SetBlackboxFeederCode(LONG handle, LONG code);
// `size` bytes of 96-byte descriptors, 96 to 960.
LONG DescribeBlackboxClass(LONG handle, LONG size, const void* descriptors);
LONG DescribeBlackboxCode(LONG handle, LONG size, const void* descriptors);
LONG DescribeBlackboxField(LONG handle, LONG size, const void* descriptors);
// 0 to 245 values; the list may be null when the count is 0.
LONG SetBlackboxFilter(LONG handle, DWORD type, LONG count, const DWORD* values);
// At most 975 characters.
LONG LogBlackboxText(LONG handle, const char* text);
// At most 976 bytes; data may be null only when the length is 0; instance and field not negative.
LONG LogBlackboxData(LONG handle, const void* data, LONG length);
LONG LogBlackboxDataArray(LONG handle, const void* data, LONG length);
LONG LogBlackboxDataField(LONG handle, LONG instance, LONG field, const void* data, LONG length);
LONG LogBlackboxDataInstance(LONG handle, LONG instance, const void* data, LONG length);
LONG LogBlackboxDataStatic(LONG handle, const void* data, LONG length);

// File interface. File names have at most 31 characters, mode texts at most 7, directory names at
// most 39; longer ones are refused rather than cut (a cut name would name another file).
LONG OpenBlackboxFile(const char* name, const char* mode);
LONG CloseBlackboxFile(LONG handle);
// At most 512 bytes a call; the count the processor reports, copied at most to `length`.
LONG ReadBlackboxFile(LONG handle, void* buffer, LONG length);
LONG WriteBlackboxFile(LONG handle, const void* data, LONG length);
// Origin 0 start, 1 current, 2 end.
LONG SeekBlackboxFile(LONG handle, LONG offset, DWORD origin);
LONG DeleteBlackboxFile(const char* name);
LONG OpenBlackboxDir(const char* name);
// Copies the 72-byte entry; -3 at the end of the directory.
LONG ReadBlackboxDir(LONG handle, void* entry);
LONG CloseBlackboxDir(LONG handle);
LONG ChangeBlackboxDir(const char* name);
LONG GetBlackboxFileSize(const char* name);
LONG RewindBlackboxDir(LONG handle);

}  // extern "C"

namespace qvsrv {

// The request and reply exchange shared by every operation: 1 on success, 0 on failure.
int ExecuteBlackboxRequest(const void* request, void* reply);

}  // namespace qvsrv
