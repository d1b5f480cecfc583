// The command classes of the management processor, with their codes, request sizes, reply buffers,
// checks and time-outs:
//
//   class                          code    request        reply  check retry time-out
//   GetStatus                      0x0002  8              100    on    on    0
//   Reset                          0x0017  16             12     on    on    0
//   LegacyFlash                    0x0050  12             189    on    on    0
//   I2C                            0x0072  57             57     on    on    0
//   IoAccess                       0x0088  28             28     off   on    0
//   Flash                          0x0089  1084 or 2108   2108   off   off   60000 ms
//   DeviceControl                  0x008B  12             64     on    on    0
//   DeviceControlEx                0x008C  20             68     on    on    0
//   HostReset                      0x0098  16             16     on    on    0
//   DeviceInfo::Millhaven          0x0113  8              24     on    on    0
//   DeviceInfo::PowerPIC           0x0126  8              272    on    on    0
//   GetOEM                         0x0129  152            2088   on    off   0
//   DeviceInfo::NVMeBackplane      0x012A  8              368    on    on    0
//   SecureFlashInventory           0x0135  8              4004   on    on    0
//   APML                           0x0200  4032           4032   on    on    0
//   Echo                           0x0FFF  8 + payload    4016   off   on    0
#pragma once

#include <algorithm>
#include <cstring>

#include "libqvsrv/xmc/xmif.h"

namespace XMIF {

// The bytes of the reply that really arrived: its size field, bounded by the buffer.
inline int ReplyLength(const COMMAND& command) {
  return std::min<int>(LoadWord(command.response), command.responseSize);
}

namespace CMD {

class GetStatus : public CommandWithBuffers<8, 100> {
 public:
  static constexpr WORD kCode = 0x0002;
  using SecurityState = DWORD;
  GetStatus() : CommandWithBuffers(kCode, 8, true, true, 0) {}
};

class Reset : public CommandWithBuffers<16, 12> {
 public:
  static constexpr WORD kCode = 0x0017;
  Reset() : CommandWithBuffers(kCode, 16, true, true, 0) {}
};

class LegacyFlash : public CommandWithBuffers<12, 189> {
 public:
  static constexpr WORD kCode = 0x0050;
  LegacyFlash() : CommandWithBuffers(kCode, 12, true, true, 0) {}
};

class I2C : public CommandWithBuffers<57, 57> {
 public:
  static constexpr WORD kCode = 0x0072;
  I2C() : CommandWithBuffers(kCode, 57, true, true, 0) {}
  void CheckResponse() override;
};

class IoAccess : public CommandWithBuffers<28, 28> {
 public:
  static constexpr WORD kCode = 0x0088;
  IoAccess() : CommandWithBuffers(kCode, 28, false, true, 0) {}
  void CheckResponse() override;
};

class Flash : public CommandWithBuffers<2108, 2108> {
 public:
  static constexpr WORD kCode = 0x0089;
  static constexpr int kHeaderBytes = 60;
  static constexpr int kTimeoutMs = 60000;
  using Status = DWORD;
  static constexpr Status kFailure = 0xFFFFFFFF;
  // The request carries chunk_size data bytes after its 60-byte head.
  Flash(MPC::Channel* holder, int chunk_size)
      : CommandWithBuffers(kCode, kHeaderBytes + chunk_size, false, false, kTimeoutMs) {
    channel = holder;
  }
};

class DeviceControl : public CommandWithBuffers<12, 64> {
 public:
  static constexpr WORD kCode = 0x008B;
  DeviceControl() : CommandWithBuffers(kCode, 12, true, true, 0) {}
};

class DeviceControlEx : public CommandWithBuffers<20, 68> {
 public:
  static constexpr WORD kCode = 0x008C;
  DeviceControlEx() : CommandWithBuffers(kCode, 20, true, true, 0) {}
};

class HostReset : public CommandWithBuffers<16, 16> {
 public:
  static constexpr WORD kCode = 0x0098;
  // The processor defines the values; the library passes them through.
  enum ResetMode : DWORD {};
  HostReset() : CommandWithBuffers(kCode, 16, true, true, 0) {}
};

namespace DeviceInfo {

class Millhaven : public CommandWithBuffers<8, 24> {
 public:
  static constexpr WORD kCode = 0x0113;
  Millhaven() : CommandWithBuffers(kCode, 8, true, true, 0) {}
};

class PowerPIC : public CommandWithBuffers<8, 272> {
 public:
  static constexpr WORD kCode = 0x0126;
  PowerPIC() : CommandWithBuffers(kCode, 8, true, true, 0) {}
};

class NVMeBackplane : public CommandWithBuffers<8, 368> {
 public:
  static constexpr WORD kCode = 0x012A;
  static constexpr int kEntrySize = 88;
  static constexpr int kMaxEntries = 4;
  NVMeBackplane() : CommandWithBuffers(kCode, 8, true, true, 0) {}
};

}  // namespace DeviceInfo

class GetOEM : public CommandWithBuffers<152, 2088> {
 public:
  static constexpr WORD kCode = 0x0129;
  explicit GetOEM(MPC::Channel* holder) : CommandWithBuffers(kCode, 152, true, false, 0) { channel = holder; }
};

class SecureFlashInventory : public CommandWithBuffers<8, 4004> {
 public:
  static constexpr WORD kCode = 0x0135;
  SecureFlashInventory() : CommandWithBuffers(kCode, 8, true, true, 0) {}
};

class APML : public CommandWithBuffers<4032, 4032> {
 public:
  static constexpr WORD kCode = 0x0200;
  APML() : CommandWithBuffers(kCode, 4032, true, true, 0) {}
};

class Echo : public CommandWithBuffers<4016, 4016> {
 public:
  static constexpr WORD kCode = 0x0FFF;
  static constexpr int kMaxPayload = 4008;
  // payload_length is 0 to kMaxPayload.
  explicit Echo(int payload_length) : CommandWithBuffers(kCode, 8 + payload_length, false, true, 0) {}
  void CheckResponse() override;
};

}  // namespace CMD
}  // namespace XMIF
