/*
 * Turns each health-log operation into a fixed-size packet on the stack, sends it over one channel
 * shared by the whole process, and decodes the reply's little-endian words. An operation checks
 * its arguments first, so a refused call uses no sequence number; it then prepares the request,
 * fills in its body and goes through ExecuteBlackboxRequest, the one place where packets are
 * exchanged. InitializeBlackboxLibrary must come before requests, and each such call needs its own
 * TerminateBlackboxLibrary, since the channel and its lock last only while the reference count is
 * above zero.
 */
#include "mpc/blackbox.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "mpc/mpc_channel.h"
#include "mpc/mpchdr.h"
#include "platform/sync/sync.h"

namespace {

// The client's state, one per process.
HCHANNEL g_channel = nullptr;
// Guards the exchanges on g_channel. It exists only between the first start and the last stop, so
// it must not be entered while g_references is 0.
CRITICAL_SECTION g_lock;
volatile LONG g_references = 0;
// The request counter: advanced atomically, since any thread may prepare a request.
volatile LONG g_request_counter = 0;
// Serialises the start and stop of the library itself, so a start can't race a stop.
std::mutex g_lifecycle_mutex;

// Writes byte by byte, lowest first: 1008 (0x3F0) becomes F0 03 00 00. The offset is not checked;
// callers keep offset + 4 within the packet.
void PutU32(BlackboxRequest& request, std::size_t offset, DWORD value) {
  for (int i = 0; i < 4; ++i)
    request.bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetU32(const BlackboxReply& reply, std::size_t offset) {
  // Each byte is widened to DWORD before its shift; as a promoted int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<DWORD>(reply.bytes[offset]) | static_cast<DWORD>(reply.bytes[offset + 1]) << 8 |
         static_cast<DWORD>(reply.bytes[offset + 2]) << 16 |
         static_cast<DWORD>(reply.bytes[offset + 3]) << 24;
}

// A 32-byte name field: at most 31 characters and a NUL.
void PutName(BlackboxRequest& request, std::size_t offset, const char* name) {
  // No terminator is written here: it is the zero already in the request, so PrepareRequest has to
  // run first.
  const std::size_t length = strnlen(name, BLACKBOX_NAME_SIZE - 1);
  std::memcpy(request.bytes + offset, name, length);
}

// A zeroed request with its header, group and operation; the sequence number is the counter's next
// value (the first request carries 1; it wraps at 16 bits).
void PrepareRequest(BlackboxRequest& request, DWORD group, DWORD operation) {
  // Must come before any field is written. Callers rely on it for every word they leave out.
  request = BlackboxRequest{};
  // The cast keeps the low 16 bits, so request 65536 carries 0 and the next one 1.
  const WORD sequence = static_cast<WORD>(InterlockedIncrement(&g_request_counter));
  MPCHDR{static_cast<WORD>(BLACKBOX_REQUEST_SIZE), sequence, 0, MPC_SERVICE_BLACKBOX, 0}.Store(request.bytes);
  PutU32(request, BLACKBOX_GROUP_OFFSET, group);
  PutU32(request, BLACKBOX_OPERATION_OFFSET, operation);
}

// Sends the request; the reply's result word, or -1 when the exchange failed.
LONG Send(const BlackboxRequest& request, BlackboxReply* reply) {
  BlackboxReply local;
  if (reply == nullptr) reply = &local;
  if (!ExecuteBlackboxRequest(&request, reply)) return -1;
  return static_cast<LONG>(GetU32(*reply, BLACKBOX_REPLY_RESULT_OFFSET));
}

LONG Describe(LONG handle, DWORD kind, LONG length, const void* descriptors) {
  // The lower bound is tested first, so a negative length never reaches the modulo. With 96-byte
  // descriptors, 100 is refused (remainder 4), 960 passes as ten, and 1056 is over the maximum.
  if (handle == 0 || descriptors == nullptr || length < static_cast<LONG>(BLACKBOX_DESCRIPTOR_SIZE) ||
      length % BLACKBOX_DESCRIPTOR_SIZE != 0 ||
      length > static_cast<LONG>(BLACKBOX_MAX_DESCRIPTORS * BLACKBOX_DESCRIPTOR_SIZE))
    return -1;
  BlackboxRequest request;
  PrepareRequest(request, BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_DESCRIBE);
  PutU32(request, 16, static_cast<DWORD>(handle));
  PutU32(request, 20, kind);
  PutU32(request, 24, static_cast<DWORD>(length));
  std::memcpy(request.bytes + BLACKBOX_DESCRIBE_LIST_OFFSET, descriptors, static_cast<std::size_t>(length));
  return Send(request, nullptr);
}

LONG Log(DWORD operation, LONG handle, const void* data, LONG length) {
  // A null pointer is accepted with length 0, and the copy below is then skipped. The largest
  // record, 976 bytes from offset 32, ends exactly at byte 1008.
  if (handle == 0 || length < 0 || length > static_cast<LONG>(BLACKBOX_MAX_DATA) ||
      (data == nullptr && length != 0))
    return -1;
  BlackboxRequest request;
  PrepareRequest(request, BLACKBOX_GROUP_FEEDER, operation);
  PutU32(request, BLACKBOX_LOG_HANDLE_OFFSET, static_cast<DWORD>(handle));
  PutU32(request, BLACKBOX_LOG_LENGTH_OFFSET, static_cast<DWORD>(length));
  // Instance 0 and field 0: the bytes stay zero.
  if (length > 0)
    std::memcpy(request.bytes + BLACKBOX_LOG_DATA_OFFSET, data, static_cast<std::size_t>(length));
  return Send(request, nullptr);
}

// A status query: body handle and 0, sequence number 0 (the counter advances all the same).
bool Query(DWORD operation, LONG handle, BlackboxReply& reply) {
  BlackboxRequest request;
  PrepareRequest(request, BLACKBOX_GROUP_STATUS, operation);
  // Stores the header a second time to replace the sequence number with 0, so it has to follow
  // PrepareRequest; group and operation lie behind the header and survive.
  MPCHDR{static_cast<WORD>(BLACKBOX_REQUEST_SIZE), 0, 0, MPC_SERVICE_BLACKBOX, 0}.Store(request.bytes);
  PutU32(request, 16, static_cast<DWORD>(handle));
  return ExecuteBlackboxRequest(&request, &reply) != 0;
}

}  // namespace

// Only the call that raises the count to 1 tries to create the channel. If that fails, later calls
// also return 0 until the count has dropped to 0 and a new start tries again.
int InitializeBlackboxLibrary() {
  std::lock_guard lifecycle(g_lifecycle_mutex);
  if (InterlockedIncrement(&g_references) == 1) {
    InitializeCriticalSection(&g_lock);
    MpcInitialize(nullptr);
    HCHANNEL channel = nullptr;
    if (MpcCreate(&channel) == 0) g_channel = channel;
  }
  return g_channel != nullptr ? 1 : 0;
}

void TerminateBlackboxLibrary() {
  std::lock_guard lifecycle(g_lifecycle_mutex);
  // A plain read is enough, because the count changes only under the lifecycle mutex.
  if (g_references == 0) return;
  if (InterlockedDecrement(&g_references) != 0) return;
  if (g_channel != nullptr) {
    MpcClose(g_channel);
    g_channel = nullptr;
  }
  MpcTerminate();
  DeleteCriticalSection(&g_lock);
}

int ExecuteBlackboxRequest(const BlackboxRequest* request, BlackboxReply* reply) {
  // The compare-exchange of 0 with 0 is an atomic read that leaves the count unchanged.
  if (request == nullptr || reply == nullptr || InterlockedCompareExchange(&g_references, 0, 0) == 0)
    return 0;
  // Held across the reset and the repeat, so no other thread's exchange can fall between them.
  EnterCriticalSection(&g_lock);
  bool ok = false;
  if (g_channel != nullptr) {
    *reply = BlackboxReply{};
    ok = MpcPacketExchange(g_channel, request->bytes, reply->bytes, BLACKBOX_REPLY_SIZE) == 0;
    // The repeat sends the same bytes, sequence number included. A failure that needs no reset,
    // such as a time-out, is final.
    if (!ok && MpcNeedsReset(g_channel) == 1 && MpcReset(g_channel) == 0) {
      *reply = BlackboxReply{};
      ok = MpcPacketExchange(g_channel, request->bytes, reply->bytes, BLACKBOX_REPLY_SIZE) == 0;
    }
  }
  LeaveCriticalSection(&g_lock);
  return ok ? 1 : 0;
}

LONG AllocateBlackboxClass(const char* name) {
  if (name == nullptr) return -1;
  BlackboxRequest request;
  PrepareRequest(request, BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_ALLOCATE_CLASS);
  PutName(request, 20, name);
  return Send(request, nullptr);
}

namespace {

// Doesn't use Send, because the handle may be written only after a completed exchange. It is then
// written even when the result word reports a failure, so callers must check the result before
// using it.
LONG Register(const char* name, LONG class_id, DWORD flags, LONG size, LONG count, LONG* handle) {
  BlackboxRequest request;
  PrepareRequest(request, BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_REGISTER_FEEDER);
  PutName(request, 16, name);
  PutU32(request, 48, static_cast<DWORD>(class_id));
  PutU32(request, 52, flags);
  PutU32(request, 56, static_cast<DWORD>(size));
  PutU32(request, 60, static_cast<DWORD>(count));
  BlackboxReply reply;
  if (!ExecuteBlackboxRequest(&request, &reply)) return -1;
  *handle = static_cast<LONG>(GetU32(reply, BLACKBOX_REPLY_HANDLE_OFFSET));
  return static_cast<LONG>(GetU32(reply, BLACKBOX_REPLY_RESULT_OFFSET));
}

// The caller may not pass the array flag: only the array variant adds it, together with a positive
// count, while a plain feeder always sends count 0.
bool FeederArgumentsValid(const char* name, LONG class_id, DWORD flags, LONG size, const LONG* handle) {
  return name != nullptr && class_id >= 1 && class_id <= 255 && size > 0 && handle != nullptr &&
         (flags & BLACKBOX_FEEDER_ARRAY) == 0;
}

}  // namespace

LONG RegisterBlackboxFeeder(const char* name, LONG class_id, DWORD flags, LONG size, LONG* handle) {
  if (!FeederArgumentsValid(name, class_id, flags, size, handle)) return -1;
  return Register(name, class_id, flags, size, 0, handle);
}

LONG RegisterBlackboxArrayFeeder(const char* name, LONG class_id, DWORD flags, LONG size, LONG count,
                                 LONG* handle) {
  if (!FeederArgumentsValid(name, class_id, flags, size, handle) || count <= 0) return -1;
  return Register(name, class_id, flags | BLACKBOX_FEEDER_ARRAY, size, count, handle);
}

LONG UnregisterBlackboxFeeder(LONG handle) {
  if (handle == 0) return -1;
  BlackboxRequest request;
  PrepareRequest(request, BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_UNREGISTER_FEEDER);
  PutU32(request, 16, static_cast<DWORD>(handle));
  return Send(request, nullptr);
}

LONG SetBlackboxFeederCode(LONG handle, LONG code) {
  // The code must fit one byte, 0 to 255. The body word at offset 24 stays zero.
  if (handle == 0 || code < 0 || code > 255) return -1;
  BlackboxRequest request;
  PrepareRequest(request, BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_SET_FEEDER_CODE);
  PutU32(request, 16, static_cast<DWORD>(handle));
  PutU32(request, 20, 2);
  PutU32(request, 28, static_cast<DWORD>(code));
  return Send(request, nullptr);
}

LONG DescribeBlackboxCode(LONG handle, LONG length, const void* descriptors) {
  return Describe(handle, BLACKBOX_DESCRIBE_CODE, length, descriptors);
}

LONG DescribeBlackboxField(LONG handle, LONG length, const void* descriptors) {
  return Describe(handle, BLACKBOX_DESCRIBE_FIELD, length, descriptors);
}

LONG LogBlackboxData(LONG handle, const void* data, LONG length) {
  return Log(BLACKBOX_OP_LOG_DATA, handle, data, length);
}

LONG LogBlackboxDataArray(LONG handle, const void* data, LONG length) {
  return Log(BLACKBOX_OP_LOG_DATA_ARRAY, handle, data, length);
}

LONG LogBlackboxDataStatic(LONG handle, const void* data, LONG length) {
  return Log(BLACKBOX_OP_LOG_DATA_STATIC, handle, data, length);
}

LONG IsBlackboxCleared(LONG handle) {
  BlackboxReply reply;
  // A failed exchange also gives 0, so 0 does not prove that the log is intact. The reply's result
  // word is not looked at.
  if (!Query(BLACKBOX_OP_IS_CLEARED, handle, reply)) return 0;
  return (GetU32(reply, BLACKBOX_REPLY_HANDLE_OFFSET) & BLACKBOX_CLEARED_BIT) != 0 ? 1 : 0;
}

LONG IsBlackboxDisabled(LONG handle) {
  BlackboxReply reply;
  if (!Query(BLACKBOX_OP_IS_DISABLED, handle, reply)) return 0;
  // Either indicator being non-zero is enough, whatever its value.
  return GetU32(reply, BLACKBOX_REPLY_DISABLED1_OFFSET) != 0 ||
                 GetU32(reply, BLACKBOX_REPLY_DISABLED2_OFFSET) != 0
             ? 1
             : 0;
}
