// IPMI requests to the baseboard management controller, and the server event log (ZEV) on top of them.
//
// IPMI::OverMPC carries each request in one MPC packet of service 1 on the management-processor
// channel: byte 8 the network function shifted left by 2 (LUN 0), byte 9 the command, the request data
// from byte 10 (at most 1014 bytes); the reply has its completion code at byte 10 and its data from
// byte 11. With a channel holder the sequence numbers follow the processor commands' counter
// (XMIF::NextSequence) and the channel status goes to the holder's lastStatus.
//
// The processor's OEM requests (network function 0x36, command 0x02) start with a subcode: 4 get a
// named variable, 5 set one, 7 add a ZEV record, 8 read one, 9 change one.
#pragma once

#include <cstdint>

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/winapi/wmi.h"
#include "libqvsrv/xmc/xmif.h"
#include "platform/base/types.h"

namespace IPMI {

constexpr BYTE kCompletionBufferTooSmall = 198;
constexpr DWORD kMaxMpcRequest = 1014;

class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool IsOpen() = 0;
  // Response length 0 and completion code 255 first. With a completion-code pointer the result is
  // whether the exchange worked (the caller judges the code); without one it also needs code 0.
  virtual bool Execute(BYTE network_function, BYTE command, const void* request, DWORD request_length,
                       void* response, DWORD response_capacity, DWORD* response_length,
                       BYTE* completion_code) = 0;
};

class OverMPC : public Transport {
 public:
  // Over the holder's channel, over a raw handle, or (both null) over a type-2 channel of its own.
  explicit OverMPC(MPC::Channel* holder = nullptr, HCHANNEL handle = nullptr);
  ~OverMPC() override;
  OverMPC(const OverMPC&) = delete;
  OverMPC& operator=(const OverMPC&) = delete;

  void Init(MPC::Channel* holder, HCHANNEL handle);
  void Terminate();
  bool IsOpen() override;
  bool Execute(BYTE network_function, BYTE command, const void* request, DWORD request_length, void* response,
               DWORD response_capacity, DWORD* response_length, BYTE* completion_code) override;

 private:
  MPC::Channel* holder_ = nullptr;
  HCHANNEL handle_ = nullptr;
  bool owns_ = false;
  WORD sequence_ = 0;
};

// Through the operating system's IPMI driver: the WMI class Microsoft_IPMI of \\.\root\WMI and its
// method RequestResponse. Open while the class has an instance (the driver is loaded). One thread at a
// time.
class OverKCS : public Transport {
 public:
  // Initialises COM for the thread (undone by the destructor when this did it), connects and Init.
  OverKCS();
  ~OverKCS() override;
  OverKCS(const OverKCS&) = delete;
  OverKCS& operator=(const OverKCS&) = delete;

  // Takes the first Microsoft_IPMI instance: its path and the controller's address. Closed without one.
  void Init();
  void Terminate() { open_ = false; }
  bool IsOpen() override { return open_; }
  // The response is read whole or not at all: data longer than the capacity fails.
  bool Execute(BYTE network_function, BYTE command, const void* request, DWORD request_length, void* response,
               DWORD response_capacity, DWORD* response_length, BYTE* completion_code) override;

 private:
  bool open_ = false;
  bool com_initialized_ = false;
  qvsrv::WmiBase locator_;
  qvsrv::WmiNamespace namespace_;
  BYTE responder_address_ = 0;
  std::u16string path_;
};

struct GET_DEVICE_ID {
#pragma pack(push, 1)
  struct RESPONSE {
    BYTE deviceId;
    BYTE deviceRevision;
    BYTE firmwareRevision1;
    BYTE firmwareRevision2;
    BYTE ipmiVersion;
    BYTE additionalDeviceSupport;
    BYTE manufacturerId[3];
    BYTE productId[2];
  };
#pragma pack(pop)
};
static_assert(sizeof(GET_DEVICE_ID::RESPONSE) == 11);

#pragma pack(push, 1)
// One ZEV record: 28 bytes of header, then up to 228 bytes of event data.
struct _evtLogEntry {
  WORD length;         // 28 + data length
  DWORD recordNumber;  // assigned by the log
  BYTE one;            // 1
  BYTE eventClass;
  WORD eventCode;
  WORD qualifier;
  BYTE created[6];     // century, year in the century, month, day, hour, minute (local time)
  BYTE lastChange[6];  // the same layout
  DWORD one2;          // 1
  BYTE data[228];
};
#pragma pack(pop)
static_assert(sizeof(_evtLogEntry) == 256);
constexpr std::size_t kZevHeaderSize = 28;
constexpr std::size_t kZevMaxData = 228;
constexpr std::size_t kZevMaxRecord = 256;  // read back
constexpr std::size_t kZevMaxWrittenRecord = 267;
constexpr std::size_t kZevMaxText = 227;
constexpr std::size_t kMaxVariableValue = 256;
constexpr std::size_t kMaxVariableName = 255;

bool GetDeviceID(Transport* transport, GET_DEVICE_ID::RESPONSE* response, DWORD* length,
                 BYTE* completion_code);
// `size` in: the buffer's capacity; out: the value's length (0 on a failure).
bool GetEV(Transport* transport, const char* name, void* buffer, int* size);
bool SetEV(Transport* transport, const char* name, const void* value, int size);

void InitZEVEvent(_evtLogEntry* record);
// False (the record left as the first form makes it) for data longer than 228 bytes.
bool InitZEVEvent(_evtLogEntry* record, BYTE event_class, WORD code, WORD qualifier, int data_length);
bool LogZEVEvent(Transport* transport, _evtLogEntry* record, WORD log_parameter, DWORD* record_number);
// `record` holds 256 bytes; at most the bytes received are copied.
bool GetZEVEvent(Transport* transport, DWORD record_number, _evtLogEntry* record);
bool ModifyZEVEvent(Transport* transport, const _evtLogEntry* record);
bool LogTextEventToZEV(Transport* transport, DWORD code, const char* text);
bool LogFlashEventToZEV(Transport* transport, const char* text);
bool LogMaintenanceNoteToZEV(Transport* transport, const char* text);

}  // namespace IPMI
