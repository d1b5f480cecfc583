/*
 * Turns each exported blackbox call into one fixed-size request packet, exchanges it over a single
 * process-wide MPC channel and decodes the reply. An exported function checks its arguments, fills
 * a request on its own stack at fixed offsets, and hands it to ExecuteBlackboxRequest through the
 * request's own methods. One lock is held for a whole exchange, so requests from several threads
 * go out one after another. InitializeBlackboxLibrary has to open the channel first, otherwise the
 * exchanges fail. Initialise and terminate calls are counted, and the terminate that brings the
 * count to 0 closes the channel.
 */
#include "libqvsrv/mpc/blackbox.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/records/blackbox_request.h"
#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/mpc/mpc.h"
#include "mpc/mpchdr.h"

namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogRequest;

// Returned both for refused arguments and for a failed exchange; only the debug line tells the two
// apart.
constexpr LONG kInvalid = -1;
// Differs from -1 so that a loop over a directory can tell its end from a failure.
constexpr LONG kEndOfDirectory = -3;
// The values are 4 bytes each from offset 28, so 245 of them end at 28 + 980 = 1008.
constexpr LONG kMaxFilterValues = 245;

// The client's state, one per process. The lock guards the channel and every exchange; it exists only
// between the first initialisation and the last termination.
struct Client {
  // Initialisations not yet matched by a terminate; changed only with lifecycle held.
  std::atomic<LONG> init_count{0};
  // Taken before lock wherever both are needed; the opposite order in new code could deadlock.
  std::mutex lifecycle;  // start and stop of the client itself
  std::mutex lock;
  // Null before the first initialisation, after the last termination and when creation failed.
  HCHANNEL channel = nullptr;
  // Atomic because the number is drawn before the channel lock is taken; concurrent requests may
  // therefore go out in another order than their numbers.
  std::atomic<WORD> sequence{0};
};

// The local static is constructed on first use, and the language makes that construction
// thread-safe.
Client& TheClient() {
  static Client client;
  return client;
}

// Stores the low byte first whatever the alignment of the offset: 0x01020304 becomes 04 03 02 01.
void PutU32(BYTE* bytes, std::size_t offset, DWORD value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetU32(const BYTE* bytes, std::size_t offset) {
  // Each byte is widened to DWORD before the shift, so a top byte of 0x80 or more does not shift
  // into the sign bit of an int.
  return static_cast<DWORD>(bytes[offset]) | static_cast<DWORD>(bytes[offset + 1]) << 8 |
         static_cast<DWORD>(bytes[offset + 2]) << 16 | static_cast<DWORD>(bytes[offset + 3]) << 24;
}

// A text into a field of `size` bytes: refused (false) when null or when it does not fit with its NUL.
bool PutText(BYTE* bytes, std::size_t offset, std::size_t size, const char* text) {
  if (text == nullptr) return false;
  // The scan stops at the field size, so an overlong text is not read any further. With a field of
  // 8, seven characters fit and eight are refused.
  const std::size_t length = strnlen(text, size);
  if (length >= size) return false;
  // The NUL is not copied; the field must already be zero, as it is in a fresh Request.
  std::memcpy(bytes + offset, text, length);
  return true;
}

// A label (class or feeder name) into a field of `size` bytes: cut to size - 1 characters; refused
// (false) when null.
bool PutLabel(BYTE* bytes, std::size_t offset, std::size_t size, const char* text) {
  if (text == nullptr) return false;
  // The last byte of the field is left untouched, so even a cut label stays terminated in a zeroed
  // request.
  std::memcpy(bytes + offset, text, strnlen(text, size - 1));
  return true;
}

LONG Invalid(const char* function) {
  DebugLine(kLogFailure, u"%hs: Invalid parameter\n", function);
  return kInvalid;
}

// One request and its reply. Both buffers start zeroed: fields that a caller leaves out travel as
// 0, and the text helpers rely on it for their terminators.
struct Request {
  BYTE bytes[BLACKBOX_REQUEST_SIZE] = {};
  BYTE reply[BLACKBOX_REPLY_SIZE] = {};

  Request(DWORD group, DWORD operation) {
    PutU32(bytes, BLACKBOX_GROUP_OFFSET, group);
    PutU32(bytes, BLACKBOX_OPERATION_OFFSET, operation);
  }
  void Put(std::size_t offset, DWORD value) { PutU32(bytes, offset, value); }
  DWORD Reply(std::size_t offset) const { return GetU32(reply, offset); }

  // Takes the next sequence number and exchanges the request; false when the exchange failed.
  bool Execute(const char* function) {
    // The first request gets 1; after 65535 the WORD wraps to 0.
    const WORD sequence = static_cast<WORD>(TheClient().sequence.fetch_add(1) + 1);
    // The header always gives the full request size, however little of the payload is used.
    MPCHDR{static_cast<WORD>(BLACKBOX_REQUEST_SIZE), sequence, 0, MPC_SERVICE_BLACKBOX, 0}.Store(bytes);
    DebugLine(kLogRequest, u"%hs: request %lu/%lu, sequence %u\n", function,
              GetU32(bytes, BLACKBOX_GROUP_OFFSET), GetU32(bytes, BLACKBOX_OPERATION_OFFSET), sequence);
    const bool ok = qvsrv::ExecuteBlackboxRequest(bytes, reply) != 0;
    // After a failed exchange the logged result is just what the reply buffer holds, 0 if nothing
    // was written to it.
    DebugLine(kLogRequest, u"%hs: %hs, result %ld\n", function, ok ? "done" : "failed",
              static_cast<LONG>(Reply(BLACKBOX_REPLY_RESULT_OFFSET)));
    return ok;
  }
  // The result word as a signed value, or -1 when the exchange failed.
  LONG Result(const char* function) {
    if (!Execute(function)) return kInvalid;
    // A result word of 0xFFFFFFFF also comes out as -1, so callers cannot tell it from a failed
    // exchange.
    return static_cast<LONG>(Reply(BLACKBOX_REPLY_RESULT_OFFSET));
  }
};

LONG Register(const char* function, const char* name, LONG class_id, DWORD flags, LONG size, LONG count,
              LONG* handle) {
  // Built before the checks because PutLabel, one of them, writes into it. A refused request is
  // simply dropped without being sent.
  Request request(BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_REGISTER_FEEDER);
  if (handle == nullptr || class_id < 1 || class_id > 255 || size <= 0 || count < 0 ||
      !PutLabel(request.bytes, 16, BLACKBOX_NAME_SIZE, name))
    return Invalid(function);
  request.Put(48, static_cast<DWORD>(class_id));
  request.Put(52, flags);
  request.Put(56, static_cast<DWORD>(size));
  request.Put(60, static_cast<DWORD>(count));
  if (!request.Execute(function)) return kInvalid;
  *handle = static_cast<LONG>(request.Reply(BLACKBOX_REPLY_HANDLE_OFFSET));
  // By now the handle has been stored whatever the result word says, so callers must judge the
  // result before using it. On refused arguments or a failed exchange the handle is left as it
  // was.
  return static_cast<LONG>(request.Reply(BLACKBOX_REPLY_RESULT_OFFSET));
}

LONG Describe(const char* function, DWORD kind, LONG handle, LONG size, const void* descriptors) {
  // The size is in bytes and must be a whole number of descriptors, from one up to
  // BLACKBOX_MAX_DESCRIPTORS. This also bounds the copy into the request below.
  if (handle == 0 || descriptors == nullptr || size < static_cast<LONG>(BLACKBOX_DESCRIPTOR_SIZE) ||
      size % static_cast<LONG>(BLACKBOX_DESCRIPTOR_SIZE) != 0 ||
      size > static_cast<LONG>(BLACKBOX_MAX_DESCRIPTORS * BLACKBOX_DESCRIPTOR_SIZE))
    return Invalid(function);
  Request request(BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_DESCRIBE);
  request.Put(16, static_cast<DWORD>(handle));
  request.Put(20, kind);
  request.Put(24, static_cast<DWORD>(size));
  std::memcpy(request.bytes + BLACKBOX_DESCRIBE_LIST_OFFSET, descriptors, static_cast<std::size_t>(size));
  return request.Result(function);
}

LONG Log(const char* function, DWORD operation, LONG handle, LONG instance, LONG field, const void* data,
         LONG length) {
  // Null data is accepted only with length 0, which sends an empty record. The upper limit keeps
  // the copy inside the data area.
  if (handle == 0 || instance < 0 || field < 0 || length < 0 ||
      length > static_cast<LONG>(BLACKBOX_MAX_DATA) || (data == nullptr && length != 0))
    return Invalid(function);
  Request request(BLACKBOX_GROUP_FEEDER, operation);
  request.Put(BLACKBOX_LOG_HANDLE_OFFSET, static_cast<DWORD>(handle));
  request.Put(BLACKBOX_LOG_LENGTH_OFFSET, static_cast<DWORD>(length));
  request.Put(BLACKBOX_LOG_INSTANCE_OFFSET, static_cast<DWORD>(instance));
  request.Put(BLACKBOX_LOG_FIELD_OFFSET, static_cast<DWORD>(field));
  // With length 0 the data pointer may be null, and memcpy must not be given a null pointer even
  // for no bytes.
  if (length > 0)
    std::memcpy(request.bytes + BLACKBOX_LOG_DATA_OFFSET, data, static_cast<std::size_t>(length));
  return request.Result(function);
}

// A file operation naming a file (open, delete, size).
bool PutFileName(Request& request, const char* name) {
  return PutText(request.bytes, BLACKBOX_FILE_NAME_OFFSET, BLACKBOX_NAME_SIZE, name);
}

bool PutDirectoryName(Request& request, const char* name) {
  return PutText(request.bytes, BLACKBOX_FILE_DIR_NAME_OFFSET, BLACKBOX_FILE_DIR_NAME_SIZE, name);
}

// Directory operations that only say whether the exchange worked.
LONG DirectoryOperation(const char* function, DWORD operation, LONG handle) {
  if (handle == 0) return Invalid(function);
  Request request(BLACKBOX_GROUP_FILE, operation);
  request.Put(BLACKBOX_FILE_DIR_HANDLE_OFFSET, static_cast<DWORD>(handle));
  // The reply's result word is not looked at: 0 means only that the exchange worked.
  return request.Execute(function) ? 0 : kInvalid;
}

}  // namespace

namespace qvsrv {

int ExecuteBlackboxRequest(const void* request, void* reply) {
  Client& client = TheClient();
  // Held through the reset and the second attempt too, so no other request can slip in between and
  // termination cannot close the channel meanwhile.
  std::lock_guard lock(client.lock);
  if (client.channel == nullptr) {
    DebugLine(kLogFailure, u"ExecuteBlackboxRequest: Not initialized\n");
    return 0;
  }
  DWORD status = MpcPacketExchangeSpecifyTimeout(client.channel, request, reply, BLACKBOX_REPLY_SIZE, 0);
  if (status == 0) return 1;
  // Only a channel that asks for a reset gets a second attempt; other failures are reported at
  // once.
  if (MpcNeedsReset(client.channel) != 1) {
    DebugLine(kLogFailure, u"ExecuteBlackboxRequest: MpcPacketExchange failed (%d)\n", status);
    return 0;
  }
  const DWORD reset = MpcResetSpecial(client.channel, 0);
  if (reset != 0) {
    DebugLine(kLogFailure, u"ExecuteBlackboxRequest: MpcReset failed (%d)\n", reset);
    return 0;
  }
  // The same bytes go out again, with the same sequence number. There is no third attempt.
  status = MpcPacketExchangeSpecifyTimeout(client.channel, request, reply, BLACKBOX_REPLY_SIZE, 0);
  if (status != 0) {
    DebugLine(kLogFailure, u"ExecuteBlackboxRequest: MpcPacketExchange failed again (%d)\n", status);
    return 0;
  }
  DebugLine(qvsrv::kLogWarning, u"ExecuteBlackboxRequest: MpcPacketExchange worked after reset\n");
  return 1;
}

}  // namespace qvsrv

extern "C" {

int InitializeBlackboxLibrary() {
  Client& client = TheClient();
  std::lock_guard lifecycle(client.lifecycle);
  // Only the step from 0 to 1 creates the channel. The count goes up even when creation fails, so
  // each call needs its matching terminate, and creation is tried again only once the count is
  // back at 0.
  if (client.init_count.fetch_add(1) == 0) {
    std::lock_guard lock(client.lock);
    const DWORD status = MpcCreate(&client.channel);
    if (status != 0) {
      // Whatever MpcCreate left here, null is what the other functions test for.
      client.channel = nullptr;
      DebugLine(kLogFailure, u"InitializeBlackboxLibrary: MpcCreate failed (%d)\n", status);
    }
  }
  // The lock taken for the creation was released at the end of its block; this mutex is not
  // recursive and could not be taken twice.
  std::lock_guard lock(client.lock);
  return client.channel != nullptr ? 1 : 0;
}

void TerminateBlackboxLibrary() {
  Client& client = TheClient();
  std::lock_guard lifecycle(client.lifecycle);
  // One terminate too many takes the count from 0 to -1; it is then put back to 0, so the next
  // initialisation still opens the channel.
  const LONG count = client.init_count.fetch_sub(1) - 1;
  if (count < 0) {
    client.init_count.fetch_add(1);
    DebugLine(kLogFailure, u"TerminateBlackboxLibrary: Init count is below 0 (%ld)\n", count);
    return;
  }
  if (count > 0) return;
  // Waits for an exchange in progress before the channel is closed.
  std::lock_guard lock(client.lock);
  if (client.channel != nullptr) MpcClose(client.channel);
  // Later requests then find no channel and fail, instead of using the closed handle.
  client.channel = nullptr;
}

LONG AllocateBlackboxClass(const char* name) {
  Request request(BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_ALLOCATE_CLASS);
  // An overlong class name is shortened, not refused; only null is invalid.
  if (!PutLabel(request.bytes, 20, BLACKBOX_NAME_SIZE, name)) return Invalid("AllocateBlackboxClass");
  return request.Result("AllocateBlackboxClass");
}

LONG RegisterBlackboxFeeder(const char* name, LONG class_id, DWORD flags, LONG size, LONG* handle) {
  // The array flag is refused here because this form has no element count to go with it; the
  // request carries 0 there.
  if ((flags & BLACKBOX_FEEDER_ARRAY) != 0) return Invalid("RegisterBlackboxFeeder");
  return Register("RegisterBlackboxFeeder", name, class_id, flags, size, 0, handle);
}

LONG RegisterBlackboxArrayFeeder(const char* name, LONG class_id, DWORD flags, LONG size, LONG count,
                                 LONG* handle) {
  // Register itself lets a count of 0 through for plain feeders, so the array form has to exclude
  // it here.
  if (count <= 0) return Invalid("RegisterBlackboxArrayFeeder");
  return Register("RegisterBlackboxArrayFeeder", name, class_id, flags | BLACKBOX_FEEDER_ARRAY, size, count,
                  handle);
}

LONG UnregisterBlackboxFeeder(LONG handle) {
  if (handle == 0) return Invalid("UnregisterBlackboxFeeder");
  Request request(BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_UNREGISTER_FEEDER);
  request.Put(16, static_cast<DWORD>(handle));
  return request.Result("UnregisterBlackboxFeeder");
}

LONG SetBlackboxFeederCode(LONG handle, LONG code) {
  // Codes run from 0 to 255.
  if (handle == 0 || code < 0 || code >= 256) return Invalid("SetBlackboxFeederCode");
  Request request(BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_SET_FEEDER_CODE);
  request.Put(16, static_cast<DWORD>(handle));
  request.Put(20, 2);
  request.Put(28, static_cast<DWORD>(code));
  return request.Result("SetBlackboxFeederCode");
}

LONG DescribeBlackboxClass(LONG handle, LONG size, const void* descriptors) {
  return Describe("DescribeBlackboxClass", BLACKBOX_DESCRIBE_CLASS, handle, size, descriptors);
}
LONG DescribeBlackboxCode(LONG handle, LONG size, const void* descriptors) {
  return Describe("DescribeBlackboxCode", BLACKBOX_DESCRIBE_CODE, handle, size, descriptors);
}
LONG DescribeBlackboxField(LONG handle, LONG size, const void* descriptors) {
  return Describe("DescribeBlackboxField", BLACKBOX_DESCRIBE_FIELD, handle, size, descriptors);
}

LONG SetBlackboxFilter(LONG handle, DWORD type, LONG count, const DWORD* values) {
  // A count of 0 is valid, even with null values, and sends an empty list.
  if (handle == 0 || count < 0 || count > kMaxFilterValues || (values == nullptr && count != 0))
    return Invalid("SetBlackboxFilter");
  Request request(BLACKBOX_GROUP_FEEDER, BLACKBOX_OP_SET_FILTER);
  request.Put(16, static_cast<DWORD>(handle));
  request.Put(20, type);
  request.Put(24, static_cast<DWORD>(count));
  // Value i goes to offset 28 + 4 * i: the third one (i = 2) to 36.
  for (LONG i = 0; i < count; ++i)
    request.Put(28 + 4 * static_cast<std::size_t>(i), values[i]);
  return request.Result("SetBlackboxFilter");
}

LONG LogBlackboxText(LONG handle, const char* text) {
  if (text == nullptr) return Invalid("LogBlackboxText");
  // The text must be shorter than BLACKBOX_MAX_DATA, since its NUL is logged as well: "abc" is
  // sent as 4 bytes and an empty text as 1.
  const std::size_t length = strnlen(text, BLACKBOX_MAX_DATA);
  if (length >= BLACKBOX_MAX_DATA) return Invalid("LogBlackboxText");
  return Log("LogBlackboxText", BLACKBOX_OP_LOG_DATA, handle, 0, 0, text, static_cast<LONG>(length + 1));
}

LONG LogBlackboxData(LONG handle, const void* data, LONG length) {
  // The bytes go out exactly as given; unlike LogBlackboxText, no terminator is added.
  return Log("LogBlackboxData", BLACKBOX_OP_LOG_DATA, handle, 0, 0, data, length);
}
LONG LogBlackboxDataArray(LONG handle, const void* data, LONG length) {
  return Log("LogBlackboxDataArray", BLACKBOX_OP_LOG_DATA_ARRAY, handle, 0, 0, data, length);
}
LONG LogBlackboxDataField(LONG handle, LONG instance, LONG field, const void* data, LONG length) {
  return Log("LogBlackboxDataField", BLACKBOX_OP_LOG_DATA_FIELD, handle, instance, field, data, length);
}
LONG LogBlackboxDataInstance(LONG handle, LONG instance, const void* data, LONG length) {
  return Log("LogBlackboxDataInstance", BLACKBOX_OP_LOG_DATA_INSTANCE, handle, instance, 0, data, length);
}
LONG LogBlackboxDataStatic(LONG handle, const void* data, LONG length) {
  return Log("LogBlackboxDataStatic", BLACKBOX_OP_LOG_DATA_STATIC, handle, 0, 0, data, length);
}

LONG OpenBlackboxFile(const char* name, const char* mode) {
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_OPEN);
  // Both name and mode are refused when too long, since a cut name could mean another file.
  if (!PutFileName(request, name) ||
      !PutText(request.bytes, BLACKBOX_FILE_MODE_OFFSET, BLACKBOX_FILE_MODE_SIZE, mode))
    return Invalid("OpenBlackboxFile");
  // The handle is taken only when the exchange worked and the result word is 0.
  if (!request.Execute("OpenBlackboxFile") || request.Reply(BLACKBOX_REPLY_RESULT_OFFSET) != 0)
    return kInvalid;
  return static_cast<LONG>(request.Reply(BLACKBOX_FILE_REPLY_HANDLE_OFFSET));
}

LONG CloseBlackboxFile(LONG handle) {
  if (handle == 0) return Invalid("CloseBlackboxFile");
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_CLOSE);
  request.Put(BLACKBOX_FILE_HANDLE_OFFSET, static_cast<DWORD>(handle));
  return request.Result("CloseBlackboxFile");
}

LONG ReadBlackboxFile(LONG handle, void* buffer, LONG length) {
  if (handle == 0 || buffer == nullptr || length < 0) return Invalid("ReadBlackboxFile");
  // One call asks for at most BLACKBOX_FILE_MAX_DATA bytes, so a longer read takes several calls.
  // The cast to unsigned relies on negative lengths having been refused above.
  const DWORD asked = static_cast<DWORD>(length) < BLACKBOX_FILE_MAX_DATA
                          ? static_cast<DWORD>(length)
                          : static_cast<DWORD>(BLACKBOX_FILE_MAX_DATA);
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_READ);
  request.Put(BLACKBOX_FILE_HANDLE_OFFSET, static_cast<DWORD>(handle));
  request.Put(BLACKBOX_FILE_LENGTH_OFFSET, asked);
  if (!request.Execute("ReadBlackboxFile")) return kInvalid;
  const DWORD count = request.Reply(BLACKBOX_FILE_REPLY_COUNT_OFFSET);
  // A count past the request (or the reply's room) is never copied beyond them.
  if (count != 0xFFFFFFFFu) {
    // With 100 bytes asked, a count of 40 copies 40 and a count of 300 copies only 100.
    const DWORD copied = count < asked ? count : asked;
    std::memcpy(buffer, request.reply + BLACKBOX_FILE_REPLY_DATA_OFFSET, copied);
  }
  // 0xFFFFFFFF becomes -1 here, the same value as a failed exchange; the buffer is untouched in
  // both cases.
  return static_cast<LONG>(count);
}

LONG WriteBlackboxFile(LONG handle, const void* data, LONG length) {
  // Null data is refused even for length 0, unlike in the logging calls.
  if (handle == 0 || data == nullptr || length < 0) return Invalid("WriteBlackboxFile");
  // A longer block is cut to BLACKBOX_FILE_MAX_DATA; the caller has to go on from the returned
  // count.
  const DWORD sent = static_cast<DWORD>(length) < BLACKBOX_FILE_MAX_DATA
                         ? static_cast<DWORD>(length)
                         : static_cast<DWORD>(BLACKBOX_FILE_MAX_DATA);
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_WRITE);
  request.Put(BLACKBOX_FILE_HANDLE_OFFSET, static_cast<DWORD>(handle));
  request.Put(BLACKBOX_FILE_LENGTH_OFFSET, sent);
  std::memcpy(request.bytes + BLACKBOX_FILE_DATA_OFFSET, data, sent);
  if (!request.Execute("WriteBlackboxFile")) return kInvalid;
  return static_cast<LONG>(request.Reply(BLACKBOX_FILE_REPLY_COUNT_OFFSET));
}

LONG SeekBlackboxFile(LONG handle, LONG offset, DWORD origin) {
  if (handle == 0 || origin > 2) return Invalid("SeekBlackboxFile");
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_SEEK);
  request.Put(BLACKBOX_FILE_HANDLE_OFFSET, static_cast<DWORD>(handle));
  // The offset may be negative and travels in two's complement: -1 as 0xFFFFFFFF.
  request.Put(BLACKBOX_FILE_SEEK_OFFSET, static_cast<DWORD>(offset));
  request.Put(BLACKBOX_FILE_ORIGIN_OFFSET, origin);
  return request.Result("SeekBlackboxFile");
}

LONG DeleteBlackboxFile(const char* name) {
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_DELETE);
  if (!PutFileName(request, name)) return Invalid("DeleteBlackboxFile");
  return request.Result("DeleteBlackboxFile");
}

LONG OpenBlackboxDir(const char* name) {
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_OPEN_DIR);
  if (!PutDirectoryName(request, name)) return Invalid("OpenBlackboxDir");
  // The result word is passed on as it is, whereas OpenBlackboxFile takes its handle from a
  // separate reply field.
  return request.Result("OpenBlackboxDir");
}

LONG ReadBlackboxDir(LONG handle, void* entry) {
  if (handle == 0 || entry == nullptr) return Invalid("ReadBlackboxDir");
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_READ_DIR);
  request.Put(BLACKBOX_FILE_DIR_HANDLE_OFFSET, static_cast<DWORD>(handle));
  if (!request.Execute("ReadBlackboxDir")) return kInvalid;
  // The caller's buffer must hold BLACKBOX_DIR_ENTRY_SIZE bytes. It is overwritten before the end
  // test, so its contents mean nothing when -3 comes back.
  std::memcpy(entry, request.reply + BLACKBOX_FILE_REPLY_ENTRY_OFFSET, BLACKBOX_DIR_ENTRY_SIZE);
  if (request.Reply(BLACKBOX_FILE_REPLY_ENTRIES_OFFSET) == 0) return kEndOfDirectory;
  return static_cast<LONG>(request.Reply(BLACKBOX_REPLY_RESULT_OFFSET));
}

LONG CloseBlackboxDir(LONG handle) {
  return DirectoryOperation("CloseBlackboxDir", BLACKBOX_FILE_CLOSE_DIR, handle);
}

LONG RewindBlackboxDir(LONG handle) {
  return DirectoryOperation("RewindBlackboxDir", BLACKBOX_FILE_REWIND_DIR, handle);
}

LONG ChangeBlackboxDir(const char* name) {
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_CHANGE_DIR);
  if (!PutDirectoryName(request, name)) return Invalid("ChangeBlackboxDir");
  // As with the other directory operations, 0 says that the exchange worked; the result word is
  // ignored.
  return request.Execute("ChangeBlackboxDir") ? 0 : kInvalid;
}

LONG GetBlackboxFileSize(const char* name) {
  Request request(BLACKBOX_GROUP_FILE, BLACKBOX_FILE_SIZE);
  if (!PutFileName(request, name)) return Invalid("GetBlackboxFileSize");
  // A non-zero result word counts as failure, so the size field is read only from a successful
  // reply.
  if (!request.Execute("GetBlackboxFileSize") || request.Reply(BLACKBOX_REPLY_RESULT_OFFSET) != 0)
    return kInvalid;
  return static_cast<LONG>(request.Reply(BLACKBOX_FILE_REPLY_SIZE_OFFSET));
}

}  // extern "C"
