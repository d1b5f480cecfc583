// The management processor's command framework: every processor command of the library is an object of
// a class derived from XMIF::COMMAND, carrying its own request and reply buffers. Execute stamps the
// process-wide sequence number into the request, exchanges it over a channel held by MPC::Channel,
// resets the channel and tries once more when the transport failed, and lets the class judge the reply.
//
// Request framing: the 8-byte MPCHDR (size = the class's request size, sequence written by Execute, the
// class's command code, service 0, flags 0), then the command body. With checkStatus, the u32 at reply
// offset 8 is the command's own error code (0 = success).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "libqvsrv/mpc/mpc.h"
#include "platform/base/types.h"

namespace XMIF {
class COMMAND;
}

namespace MPC {

// Holder of a channel handle through which callers pass a channel to the XMC functions. The caller
// owns it; a handle still held when it goes is closed.
class Channel {
 public:
  struct ErrorMessage {
    DWORD status;
    const char* narrow;
    const WCHAR* wide;
  };
  // The texts of the channel statuses; 18 rows and a row with null texts last.
  static const ErrorMessage ErrorMessages[];

  Channel() = default;
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Runs the command's Execute on this holder.
  bool ExecuteCommand(XMIF::COMMAND* command);
  // MpcClose on a held handle (its result becomes lastStatus); without a handle lastStatus becomes 0.
  void Close();

  HCHANNEL handle = nullptr;
  DWORD lastStatus = 0;
};

// The text of a channel status from ErrorMessages, or null for one it doesn't list.
const char* ChannelStatusText(DWORD status);

}  // namespace MPC

namespace XMIF {

// The counter whose low 16 bits number the requests (shared with IPMI over the channel).
extern std::atomic<std::uint32_t> XmifSequence;
// The next sequence number: never 0 and never 0xFFFF.
WORD NextSequence();

// Statuses and codes of the framework.
constexpr DWORD kStatusNotReady = 21;
constexpr DWORD kStatusInvalidParameter = 87;
constexpr DWORD kStatusCommandFailed = 14109;
// The command error the I2C check gives a reply whose read length differs from the request's.
constexpr DWORD kI2CLengthMismatch = 9999;
// Seconds MpcResetAndVerify may take before the one retry.
constexpr int kResetAndVerifySeconds = 60;

class COMMAND {
 public:
  virtual ~COMMAND() = default;
  // Sets commandError from the reply (base: the u32 at offset 8 when checkStatus is set).
  virtual void CheckResponse();

  // True only when status and commandError are both 0.
  bool Execute(MPC::Channel* channel);

  // The request's size field.
  WORD RequestSize() const;

  MPC::Channel* channel = nullptr;
  int responseSize = 0;
  BYTE* request = nullptr;
  BYTE* response = nullptr;
  DWORD status = kStatusNotReady;
  DWORD commandError = 0;
  int timeout = 0;
  bool checkStatus = true;
  bool resetAndRetry = true;

 protected:
  COMMAND() = default;
  COMMAND(const COMMAND&) = delete;
  COMMAND& operator=(const COMMAND&) = delete;
  // Zeroes both buffers and writes the request header.
  void Init(WORD code, int request_size, BYTE* request_buffer, std::size_t request_room,
            BYTE* response_buffer, int response_room, bool check, bool retry, int timeout_ms);
};

// A command class's buffers, inline after the base's fields.
template <std::size_t kRequestRoom, std::size_t kResponseRoom>
class CommandWithBuffers : public COMMAND {
 protected:
  CommandWithBuffers(WORD code, int request_size, bool check, bool retry, int timeout_ms) {
    Init(code, request_size, request_buffer_.data(), kRequestRoom, response_buffer_.data(),
         static_cast<int>(kResponseRoom), check, retry, timeout_ms);
  }

 private:
  std::array<BYTE, kRequestRoom> request_buffer_{};
  std::array<BYTE, kResponseRoom> response_buffer_{};
};

// Little-endian fields of the buffers.
inline WORD LoadWord(const BYTE* p) {
  return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD LoadDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
inline void StoreWord(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void StoreDword(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<BYTE>(v >> (8 * i));
}

// For tests: the exchange and the reset-and-verify Execute calls (null restores the channel's own).
using ExchangeFunction = DWORD (*)(HCHANNEL, const void*, void*, int, int);
using ResetAndVerifyFunction = DWORD (*)(HCHANNEL, int);
void SetChannelCallsForTesting(ExchangeFunction exchange, ResetAndVerifyFunction reset);

}  // namespace XMIF
