/*
 * Sends IPMI commands to the management controller and offers typed calls for its device id, named
 * variables and event records. A command travels through a Transport, either OverMPC, which wraps
 * it in an MPC packet, or OverKCS, which hands it to the Microsoft_IPMI WMI class. The variable
 * and record functions check their arguments, lay out a little-endian request and pass it to Oem,
 * which judges the reply before they decode it. A new record is prepared by InitZEVEvent and
 * stored by LogZEVEvent, which writes the assigned number back into it. Failures are reported as
 * false.
 */
#include "libqvsrv/ipmi/ipmi.h"

#include "libqvsrv/winapi/win_utils.h"

#include <cstring>

#include "mpc/mpchdr.h"
#include "platform/base/time.h"

namespace IPMI {
namespace {

constexpr BYTE kIpmiService = 1;
constexpr std::size_t kPacketSize = 1024;
// Eight header bytes, the network function at 8 and the command at 9 come before the request data.
constexpr std::size_t kRequestDataOffset = 10;
constexpr std::size_t kReplyCodeOffset = 10;
// One byte later than in a request, because a reply has the completion code in front of its data.
constexpr std::size_t kReplyDataOffset = 11;
constexpr BYTE kNetFnApp = 0x06;
constexpr BYTE kGetDeviceId = 0x01;
constexpr BYTE kNetFnOem = 0x36;
constexpr BYTE kOemCommand = 0x02;
// The first byte of an OEM request selects one of these operations; they all share one network
// function and command.
constexpr BYTE kGetVariable = 4, kSetVariable = 5, kAddZev = 7, kReadZev = 8, kChangeZev = 9;

// Writes low byte first, one byte at a time, so the result depends on neither the host's byte
// order nor the alignment of p.
void PutU16(BYTE* p, WORD value) {
  p[0] = static_cast<BYTE>(value);
  p[1] = static_cast<BYTE>(value >> 8);
}
void PutU32(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<BYTE>(value >> (8 * i));
}
// The bytes 34 12 (hex) give 0x1234.
WORD GetU16(const BYTE* p) {
  return static_cast<WORD>(p[0] | p[1] << 8);
}
DWORD GetU32(const BYTE* p) {
  return static_cast<DWORD>(GetU16(p)) | static_cast<DWORD>(GetU16(p + 2)) << 16;
}

// Six bytes of local time in plain binary, down to the minute: 2024 is stored as 20 and 24.
void Stamp(BYTE* stamp) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  stamp[0] = static_cast<BYTE>(now.wYear / 100);
  stamp[1] = static_cast<BYTE>(now.wYear % 100);
  stamp[2] = static_cast<BYTE>(now.wMonth);
  stamp[3] = static_cast<BYTE>(now.wDay);
  stamp[4] = static_cast<BYTE>(now.wHour);
  stamp[5] = static_cast<BYTE>(now.wMinute);
}

// One OEM request whose reply must carry completion code 0, at least `minimum` bytes and a status byte
// (byte 1) of 0 (or 1 when `status_one_ok`). The reply's length goes to *length.
bool Oem(Transport* transport, const BYTE* request, DWORD request_length, BYTE* reply, DWORD capacity,
         DWORD minimum, DWORD* length, bool status_one_ok = false) {
  // Starts as a failure value, so a transport that leaves it untouched is not taken for success.
  BYTE code = 0xFF;
  *length = 0;
  // Passing &code makes Execute return true even for a refused command, so the code has to be
  // tested below.
  if (!transport->Execute(kNetFnOem, kOemCommand, request, request_length, reply, capacity, length, &code))
    return false;
  // A transport may report the full length of a reply that it could store only in part, hence the
  // test against capacity. The minimum must be at least 2 for reply[1] to be valid; the callers
  // pass 4 or 8.
  if (code != 0 || *length < minimum || *length > capacity) return false;
  return reply[1] == 0 || (status_one_ok && reply[1] == 1);
}

}  // namespace

OverMPC::OverMPC(MPC::Channel* holder, HCHANNEL handle) {
  Init(holder, handle);
}

OverMPC::~OverMPC() {
  Terminate();
}

// Chooses the channel: the holder if there is one, else the given handle, else a channel opened
// here. The first two are borrowed and are not closed by this object. The members are overwritten
// without closing anything, so an object that owns its channel needs Terminate before another
// Init.
void OverMPC::Init(MPC::Channel* holder, HCHANNEL handle) {
  sequence_ = 0;
  holder_ = nullptr;
  handle_ = nullptr;
  owns_ = false;
  if (holder != nullptr) {
    holder_ = holder;
    holder->lastStatus = MpcSetAutoReset(holder->handle, 1);
  } else if (handle != nullptr) {
    handle_ = handle;
    MpcSetAutoReset(handle, 1);
  } else {
    MpcInitialize();
    // Set before the channel is created, so that Terminate balances MpcInitialize even when the
    // creation fails.
    owns_ = true;
    // A failed creation leaves the handle null, so IsOpen answers false and Terminate has nothing
    // to close.
    if (MpcCreateSpecial(&handle_, 2) != 0) handle_ = nullptr;
    if (handle_ != nullptr) MpcSetAutoReset(handle_, 1);
  }
}

void OverMPC::Terminate() {
  // Closes the channel before shutting the library down, and does neither for a borrowed channel.
  // Clearing owns_ makes a second call do nothing.
  if (owns_) {
    if (handle_ != nullptr) MpcClose(handle_);
    MpcTerminate();
  }
  owns_ = false;
  handle_ = nullptr;
  holder_ = nullptr;
}

bool OverMPC::IsOpen() {
  // Asks the holder for its handle each time rather than keeping a copy, so a change of the
  // holder's handle is seen at once.
  return holder_ != nullptr ? holder_->handle != nullptr : handle_ != nullptr;
}

bool OverMPC::Execute(BYTE network_function, BYTE command, const void* request, DWORD request_length,
                      void* response, DWORD response_capacity, DWORD* response_length,
                      BYTE* completion_code) {
  // Set before the checks, so a call that fails early reports length 0 and code 0xFF instead of
  // old values.
  if (response_length != nullptr) *response_length = 0;
  if (completion_code != nullptr) *completion_code = 0xFF;
  // A pointer and its length must be both given or both absent. The request limit is also what
  // keeps the copy below inside the packet.
  if (!IsOpen() || (request == nullptr) != (request_length == 0) ||
      (response == nullptr) != (response_capacity == 0) || request_length > kMaxMpcRequest)
    return false;
  BYTE packet[kPacketSize] = {};
  BYTE reply[kPacketSize] = {};
  WORD sequence = 0;
  // A holder's channel draws its numbers from XMIF::NextSequence, while a bare handle uses this
  // object's own counter, which Init sets to 0.
  if (holder_ != nullptr) {
    sequence = XMIF::NextSequence();
  } else {
    sequence = sequence_++;
  }
  // The size field covers the whole packet, so three bytes of request data give 13.
  MPCHDR{static_cast<WORD>(kRequestDataOffset + request_length), sequence, 0, kIpmiService, 0}.Store(packet);
  // The network function takes the upper six bits and the logical unit 0 the lower two, so 0x06 is
  // sent as 0x18.
  packet[8] = static_cast<BYTE>(network_function << 2);
  packet[9] = command;
  if (request_length > 0) std::memcpy(packet + kRequestDataOffset, request, request_length);
  HCHANNEL channel = holder_ != nullptr ? holder_->handle : handle_;
  const DWORD status = MpcPacketExchange(channel, packet, reply, sizeof reply);
  if (holder_ != nullptr) holder_->lastStatus = status;
  if (status != 0) return false;
  const WORD size = MPCHDR::Load(reply).size;
  // The size comes from the reply, so it is checked before use: below 11 there is no completion
  // code, and above the buffer the copy would read past its end.
  if (size < kReplyDataOffset || size > sizeof reply) return false;
  const DWORD length = size - kReplyDataOffset;
  BYTE code = reply[kReplyCodeOffset];
  DWORD copied = length;
  // A response that does not fit is cut and its completion code replaced, but *response_length
  // still gets the full length. The caller can learn the size needed and must not take that length
  // as the count of bytes stored.
  if (length > response_capacity) {
    code = kCompletionBufferTooSmall;
    copied = response_capacity;
  }
  if (copied > 0) std::memcpy(response, reply + kReplyDataOffset, copied);
  if (response_length != nullptr) *response_length = length;
  if (completion_code != nullptr) {
    *completion_code = code;
    // With completion_code given, true means that the exchange took place, and the caller must
    // look at the code. Without it, true also means that the code was 0.
    return true;
  }
  return code == 0;
}

OverKCS::OverKCS() : com_initialized_(InitializeCOM()) {
  // Comes after InitializeCOM in the initialiser list, since WMI is reached through COM.
  namespace_ = locator_.Connect(u"\\\\.\\root\\WMI");
  Init();
}

OverKCS::~OverKCS() {
  path_.clear();
  // The members' own destructors run after this body, which would be after TerminateCOM. Assigning
  // empty objects releases the COM interfaces while COM is still up.
  namespace_ = qvsrv::WmiNamespace();
  locator_ = qvsrv::WmiBase();
  if (com_initialized_) TerminateCOM();
}

// Uses the first Microsoft_IPMI instance and needs both its path and its controller address. open_
// is set last, so any failure on the way leaves the transport closed.
void OverKCS::Init() {
  open_ = false;
  if (!namespace_.IsValid()) return;
  qvsrv::WmiEnumerator instances = namespace_.GetInstances(u"Microsoft_IPMI");
  if (instances.GetNextInstance() == nullptr) return;
  qvsrv::WmiPropertyCollection properties = instances.Properties();
  std::u16string path;
  unsigned char address = 0;
  if (!properties.Get(u"__PATH", &path, false) || !properties.Get(u"BMCAddress", &address)) return;
  path_ = std::move(path);
  responder_address_ = address;
  open_ = true;
}

bool OverKCS::Execute(BYTE network_function, BYTE command, const void* request, DWORD request_length,
                      void* response, DWORD response_capacity, DWORD* response_length,
                      BYTE* completion_code) {
  if (response_length != nullptr) *response_length = 0;
  if (completion_code != nullptr) *completion_code = 0xFF;
  if (!IsOpen() || (request == nullptr) != (request_length == 0) ||
      (response == nullptr) != (response_capacity == 0) || request_length > kMaxMpcRequest)
    return false;
  // The call is addressed to the instance whose path Init saved.
  qvsrv::WmiMethod method(namespace_, u"Microsoft_IPMI", path_.c_str(), u"RequestResponse");
  if (!method.IsValid()) return false;
  qvsrv::WmiPropertyCollection in = method.Parameters();
  if (!in.Set(u"NetworkFunction", static_cast<unsigned char>(network_function)) ||
      !in.Set(u"Command", static_cast<unsigned char>(command)) ||
      !in.Set(u"Lun", static_cast<unsigned char>(0)) ||
      !in.Set(u"RequestData", request, static_cast<std::uint64_t>(request_length)) ||
      !in.Set(u"RequestDataSize", static_cast<unsigned int>(request_length)) ||
      !in.Set(u"ResponderAddress", static_cast<unsigned char>(responder_address_))) {
    return false;
  }
  if (FAILED(method.Exec())) return false;
  qvsrv::WmiPropertyCollection out = method.Results();
  unsigned char code = 0xFF;
  if (!out.Get(u"CompletionCode", &code)) return false;
  unsigned int size = 0;
  // The size counts the completion code, so a well-formed answer has at least 1.
  if (!out.Get(u"ResponseDataSize", &size) || size == 0) return false;
  std::uint32_t copied = 0;
  if (response != nullptr) {
    // Goes in as the room available and comes back as the number of bytes stored.
    copied = response_capacity;
    // The data begins with the completion code: the response proper follows it.
    if (!out.Get(u"ResponseData", static_cast<BYTE*>(response), &copied, 1)) return false;
    // Fifteen bytes of response must come with a size of 16. Any other relation means that the
    // data is incomplete, and the call fails.
    if (size != copied + 1) return false;
  } else if (size != 1) {
    return false;
  }
  if (response_length != nullptr) *response_length = size - 1;
  if (completion_code != nullptr) {
    *completion_code = code;
    return true;
  }
  return code == 0;
}

// Succeeds only when the reply fills the whole structure. After a shorter or refused reply the
// length and the code still tell the caller what came back.
bool GetDeviceID(Transport* transport, GET_DEVICE_ID::RESPONSE* response, DWORD* length,
                 BYTE* completion_code) {
  DWORD got = 0;
  BYTE code = 0xFF;
  if (length != nullptr) *length = 0;
  if (completion_code != nullptr) *completion_code = 0xFF;
  if (transport == nullptr || response == nullptr || !transport->IsOpen()) return false;
  const bool ok =
      transport->Execute(kNetFnApp, kGetDeviceId, nullptr, 0, response, sizeof *response, &got, &code);
  if (length != nullptr) *length = got;
  if (completion_code != nullptr) *completion_code = code;
  return ok && code == 0 && got == sizeof *response;
}

// On entry *size is the buffer's capacity, on return the value's length. A null buffer with
// capacity 0 asks for the length: a 10-byte value gives false with *size 10, while an empty value
// gives true with 0. Other failures leave 0, so false with a nonzero *size means that the buffer
// is too small.
bool GetEV(Transport* transport, const char* name, void* buffer, int* size) {
  if (size == nullptr) return false;
  const int capacity = *size;
  *size = 0;
  if (transport == nullptr || name == nullptr || !transport->IsOpen()) return false;
  // Looks one character past the limit, enough to tell a name that is too long without scanning
  // all of it.
  const std::size_t name_length = strnlen(name, kMaxVariableName + 1);
  if (name_length > kMaxVariableName || capacity < 0 || (buffer == nullptr && capacity > 0)) return false;
  BYTE request[3 + kMaxVariableName];
  request[0] = kGetVariable;
  PutU16(request + 1,
         static_cast<WORD>(capacity < static_cast<int>(kMaxVariableValue) ? capacity : kMaxVariableValue));
  // The name goes without a terminator, since it is the last part and the request length marks its
  // end.
  std::memcpy(request + 3, name, name_length);
  BYTE reply[4 + kMaxVariableValue];
  DWORD length = 0;
  if (!Oem(transport, request, static_cast<DWORD>(3 + name_length), reply, sizeof reply, 4, &length))
    return false;
  // The status is at byte 1, the value's length at 2 and 3, and the value itself starts at 4.
  const DWORD value_length = GetU16(reply + 2);
  // A value has at most 256 bytes; one that does not fit reports its length.
  if (value_length > kMaxVariableValue) return false;
  if (static_cast<int>(value_length) > capacity) {
    *size = static_cast<int>(value_length);
    return false;
  }
  // What is copied must really be in the reply.
  if (value_length > length - 4) return false;
  *size = static_cast<int>(value_length);
  if (value_length > 0) std::memcpy(buffer, reply + 4, value_length);
  return true;
}

// Sends the operation, the value's size, the name with its terminator and then the value. A
// two-letter name with a 3-byte value makes 4 + 2 + 3 = 9 bytes, the value starting at offset 6.
bool SetEV(Transport* transport, const char* name, const void* value, int size) {
  if (transport == nullptr || name == nullptr || !transport->IsOpen() || size < 0 ||
      size > static_cast<int>(kMaxVariableValue) || (value == nullptr && size > 0))
    return false;
  const std::size_t name_length = strnlen(name, kMaxVariableName + 1);
  if (name_length > kMaxVariableName) return false;
  BYTE request[3 + kMaxVariableName + 1 + kMaxVariableValue];
  request[0] = kSetVariable;
  PutU16(request + 1, static_cast<WORD>(size));
  std::memcpy(request + 3, name, name_length);
  // Needed here, unlike in GetEV, because the value follows and the terminator marks where the
  // name stops.
  request[3 + name_length] = 0;
  if (size > 0) std::memcpy(request + 4 + name_length, value, static_cast<std::size_t>(size));
  BYTE reply[4];
  DWORD length = 0;
  return Oem(transport, request, static_cast<DWORD>(4 + name_length + static_cast<std::size_t>(size)), reply,
             sizeof reply, 4, &length) &&
         length == 4;
}

void InitZEVEvent(_evtLogEntry* record) {
  std::memset(record, 0, 24);
  record->length = kZevHeaderSize;
  record->one = 1;
  record->one2 = 1;
  Stamp(record->lastChange);
  // Copied rather than read from the clock again, so the two times of a new record cannot differ
  // across a change of minute.
  std::memcpy(record->created, record->lastChange, sizeof record->created);
}

// On a bad data_length the record already has its default header, but class, code and qualifier
// stay 0 and the result is false.
bool InitZEVEvent(_evtLogEntry* record, BYTE event_class, WORD code, WORD qualifier, int data_length) {
  InitZEVEvent(record);
  if (data_length < 0 || data_length > static_cast<int>(kZevMaxData)) return false;
  record->eventClass = event_class;
  record->eventCode = code;
  record->qualifier = qualifier;
  if (data_length > 0) {
    std::memset(record->data, 0, static_cast<std::size_t>(data_length));
    // The length counts header and data together; with no data it stays at the header size set
    // above.
    record->length = static_cast<WORD>(kZevHeaderSize + static_cast<std::size_t>(data_length));
  }
  return true;
}

bool LogZEVEvent(Transport* transport, _evtLogEntry* record, WORD log_parameter, DWORD* record_number) {
  if (record_number != nullptr) *record_number = 0;
  if (transport == nullptr || record == nullptr || !transport->IsOpen()) return false;
  const std::size_t length = record->length;
  // The length is the caller's field and decides how much is copied, so it is held within the
  // structure and the limit for written records.
  if (length < kZevHeaderSize || length > sizeof *record || length > kZevMaxWrittenRecord) return false;
  BYTE request[5 + sizeof(_evtLogEntry)];
  request[0] = kAddZev;
  PutU16(request + 1, static_cast<WORD>(length));
  PutU16(request + 3, log_parameter);
  // The record follows the operation byte, its 16-bit length and the 16-bit parameter, hence
  // offset 5.
  std::memcpy(request + 5, record, length);
  BYTE reply[8];
  DWORD got = 0;
  // This is the one operation here that also accepts status 1 as success.
  if (!Oem(transport, request, static_cast<DWORD>(5 + length), reply, sizeof reply, 8, &got, true) ||
      got != 8)
    return false;
  const DWORD number = GetU32(reply + 4);
  // The assigned number is stored in the caller's record, so the same record can be passed to
  // ModifyZEVEvent afterwards.
  record->recordNumber = number;
  if (record_number != nullptr) *record_number = number;
  return true;
}

bool GetZEVEvent(Transport* transport, DWORD record_number, _evtLogEntry* record) {
  if (transport == nullptr || record == nullptr || !transport->IsOpen()) return false;
  // Eleven bytes: the operation, a 32-bit zero at 1, the largest record wanted at 5 and the record
  // number at 7.
  BYTE request[11] = {kReadZev};
  PutU32(request + 1, 0);
  PutU16(request + 5, kZevMaxRecord);
  PutU32(request + 7, record_number);
  BYTE reply[8 + kZevMaxRecord];
  DWORD got = 0;
  if (!Oem(transport, request, sizeof request, reply, sizeof reply, 8, &got)) return false;
  // The reply's length field, bounded by the 256 bytes of a record and by the bytes that arrived.
  std::size_t length = GetU16(reply + 2);
  if (length > kZevMaxRecord) length = kZevMaxRecord;
  // Oem has made sure of at least 8 bytes, so the subtraction cannot wrap. A length field of 100
  // in a reply of 58 bytes copies 50.
  if (length > got - 8) length = got - 8;
  // Bytes of *record beyond the copied length keep their old contents.
  std::memcpy(record, reply + 8, length);
  return true;
}

bool ModifyZEVEvent(Transport* transport, const _evtLogEntry* record) {
  if (transport == nullptr || record == nullptr || !transport->IsOpen()) return false;
  // The new change time goes into a copy, so the caller's record keeps its old lastChange.
  _evtLogEntry copy;
  std::memcpy(&copy, record, sizeof copy);
  Stamp(copy.lastChange);
  const std::size_t length = copy.length;
  if (length < kZevHeaderSize || length > sizeof copy) return false;
  BYTE request[3 + sizeof(_evtLogEntry)];
  request[0] = kChangeZev;
  PutU16(request + 1, static_cast<WORD>(length));
  std::memcpy(request + 3, &copy, length);
  BYTE reply[4];
  DWORD got = 0;
  return Oem(transport, request, static_cast<DWORD>(3 + length), reply, sizeof reply, 4, &got) && got == 4;
}

bool LogTextEventToZEV(Transport* transport, DWORD code, const char* text) {
  if (transport == nullptr || text == nullptr || !transport->IsOpen()) return false;
  // Longer text is cut at kZevMaxText without an error.
  const std::size_t length = strnlen(text, kZevMaxText);
  _evtLogEntry record;
  // The extra byte is for the terminator set below. Only the low byte of the code is kept, so
  // 0x120 is logged as 0x20.
  InitZEVEvent(&record, 2, static_cast<WORD>(code & 0xFF), 2, static_cast<int>(length + 1));
  std::memcpy(record.data, text, length);
  record.data[length] = 0;
  return LogZEVEvent(transport, &record, 0, nullptr);
}

bool LogFlashEventToZEV(Transport* transport, const char* text) {
  // Differs from a maintenance note only in the event code, 32 here and 33 there.
  return LogTextEventToZEV(transport, 32, text);
}

bool LogMaintenanceNoteToZEV(Transport* transport, const char* text) {
  return LogTextEventToZEV(transport, 33, text);
}

}  // namespace IPMI
