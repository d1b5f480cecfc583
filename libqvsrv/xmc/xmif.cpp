/*
 * Sends commands to the management processor as packets over an MPC channel and turns the outcome
 * into a status and a command error. COMMAND::Init must run first: it ties the caller's buffers to
 * the command and writes the header. Execute then numbers the request, exchanges it, resets the
 * channel and tries once more where allowed, and reads the processor's error from the reply. The
 * channel holder keeps the status of the last driver call.
 */
#include "libqvsrv/xmc/xmif.h"

#include <algorithm>
#include <cstring>

#include "mpc/mpchdr.h"

namespace MPC {

// The end is marked by null text, not by the status, since 0 is also the status of Success. New
// rows go before the last one.
const Channel::ErrorMessage Channel::ErrorMessages[] = {
    {0, "Success", u"Success"},
    {2, "No driver", u"No driver"},
    {21, "Not ready", u"Not ready"},
    {8, "Out of memory", u"Out of memory"},
    {5, "Access denied", u"Access denied"},
    {87, "Invalid parameter", u"Invalid parameter"},
    {56, "Invalid size", u"Invalid size"},
    {124, "Invalid priority", u"Invalid priority"},
    {18, "No channels", u"No channels"},
    {170, "Send FIFO is full", u"Send FIFO is full"},
    {232, "Receive FIFO is empty", u"Receive FIFO is empty"},
    {109, "Broken pipe", u"Broken pipe"},
    {121, "Timeout", u"Timeout"},
    {13, "Invalid data", u"Invalid data"},
    {122, "Buffer too small", u"Buffer too small"},
    {50, "Not supported", u"Not supported"},
    {31, "General failure", u"General failure"},
    {14109, "Command failed", u"Command failed"},
    {0, nullptr, nullptr},
};

Channel::~Channel() {
  if (handle != nullptr) Close();
}

bool Channel::ExecuteCommand(XMIF::COMMAND* command) {
  if (command == nullptr) {
    lastStatus = XMIF::kStatusInvalidParameter;
    return false;
  }
  return command->Execute(this);
}

void Channel::Close() {
  if (handle == nullptr) {
    lastStatus = 0;
    return;
  }
  // The handle is dropped even if closing fails, so a second Close or the destructor can't close
  // it twice; the failure stays in lastStatus.
  lastStatus = MpcClose(handle);
  handle = nullptr;
}

const char* ChannelStatusText(DWORD status) {
  for (const Channel::ErrorMessage* row = Channel::ErrorMessages; row->narrow != nullptr; ++row)
    if (row->status == status) return row->narrow;
  return nullptr;
}

}  // namespace MPC

namespace XMIF {

std::atomic<std::uint32_t> XmifSequence{0};

namespace {

// Null selects the real MPC call. These are plain pointers without locking, so they are to be set
// while no command is running.
ExchangeFunction g_exchange = nullptr;
ResetAndVerifyFunction g_reset = nullptr;

DWORD Exchange(HCHANNEL channel, const void* request, void* response, int length, int timeout) {
  if (g_exchange != nullptr) return g_exchange(channel, request, response, length, timeout);
  return MpcPacketExchangeSpecifyTimeout(channel, request, response, length, timeout);
}

DWORD ResetAndVerify(HCHANNEL channel, int seconds) {
  if (g_reset != nullptr) return g_reset(channel, seconds);
  return MpcResetAndVerify(channel, seconds);
}

// Results after which Execute does not reset and retry: success, no driver, access denied and
// command failed. Others, such as timeout (121), may get a second attempt.
bool IsFinal(DWORD result) {
  return result == 0 || result == 2 || result == 5 || result == kStatusCommandFailed;
}

}  // namespace

void SetChannelCallsForTesting(ExchangeFunction exchange, ResetAndVerifyFunction reset) {
  g_exchange = exchange;
  g_reset = reset;
}

// Never returns 0 or 0xFFFF. The two are neighbours when the low 16 bits wrap, so two further
// draws are enough: after 0xFFFE come 0xFFFF, 0 and then 1.
WORD NextSequence() {
  WORD sequence = static_cast<WORD>(XmifSequence.fetch_add(1) + 1);
  for (int i = 0; i < 2 && (sequence == 0xFFFF || sequence == 0); ++i)
    sequence = static_cast<WORD>(XmifSequence.fetch_add(1) + 1);
  return sequence;
}

// Only the pointers are kept, so both buffers must outlive Execute. The header is stored last
// because clearing the request would wipe it.
void COMMAND::Init(WORD code, int request_size, BYTE* request_buffer, std::size_t request_room,
                   BYTE* response_buffer, int response_room, bool check, bool retry, int timeout_ms) {
  request = request_buffer;
  response = response_buffer;
  responseSize = response_room;
  checkStatus = check;
  resetAndRetry = retry;
  timeout = timeout_ms;
  std::memset(request_buffer, 0, request_room);
  std::memset(response_buffer, 0, static_cast<std::size_t>(response_room));
  MPCHDR{static_cast<WORD>(request_size), 0, code, 0, 0}.Store(request_buffer);
}

WORD COMMAND::RequestSize() const {
  return request == nullptr ? 0 : LoadWord(request);
}

void COMMAND::CheckResponse() {
  // Without checkStatus the zero set by Execute stands, and the exchange status alone decides the
  // result.
  if (checkStatus) commandError = LoadDword(response + 8);
}

bool COMMAND::Execute(MPC::Channel* holder) {
  if (holder == nullptr || request == nullptr || response == nullptr || responseSize < 8) {
    status = kStatusInvalidParameter;
    return false;
  }
  if (holder->handle == nullptr) {
    status = kStatusNotReady;
    return false;
  }
  auto exchange = [&] {
    // Numbered inside the lambda so that a retry goes out under a new sequence number.
    StoreWord(request + MPCHDR_SEQUENCE_OFFSET, NextSequence());
    // A reply shorter than a field reads zeros there, never the bytes of an earlier exchange.
    std::memset(response, 0, static_cast<std::size_t>(responseSize));
    holder->lastStatus = Exchange(holder->handle, request, response, responseSize, timeout);
    return holder->lastStatus;
  };
  DWORD result = exchange();
  if (!IsFinal(result) && resetAndRetry) {
    holder->lastStatus = ResetAndVerify(holder->handle, kResetAndVerifySeconds);
    // If the reset fails, `result` still holds the first exchange's error, while the holder's
    // lastStatus has the reset's.
    if (holder->lastStatus == 0) result = exchange();
  }
  status = result;
  // commandError is renewed only after a successful exchange, so it has meaning only when status
  // is 0.
  if (status == 0) {
    commandError = 0;
    CheckResponse();
  }
  return status == 0 && commandError == 0;
}

}  // namespace XMIF
