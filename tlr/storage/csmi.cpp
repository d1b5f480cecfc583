/*
 * Sends CSMI controls to a controller's port device and reduces each outcome to one LONG. A
 * wrapper passes its control code and buffer size to Send, which fills in time-out, return code
 * and data length; CsmiIoctl completes the header and makes the device call. Request and reply
 * share one buffer, so a request field needed afterwards has to be read before sending. The SMP
 * and SSP wrappers also examine the reply for failures beyond the driver's return code. Nothing is
 * kept between calls.
 */
#include "tlr/storage/csmi.h"

#include <cstdio>
#include <cstring>

#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/devio/devio.h"

namespace {

constexpr DWORD kTimeoutSeconds = 60;

// The signature a control code goes out with; null for codes whose signature the caller chose.
const char* SignatureOf(DWORD code) {
  // Codes between the ranges, such as 5 to 9 or 16 to 19, fall through to null, and CsmiIoctl then
  // leaves the signature field alone.
  if (code >= 1 && code <= 4) return "CSMIALL";
  if (code >= 10 && code <= 15) return "CSMIARY";
  if (code >= 20 && code <= 36) return "CSMISAS";
  if (code == 60) return "CSMIPHY";
  return nullptr;
}

// What every wrapper writes before CsmiIoctl: time-out, return code 0, data length.
LONG Send(HANDLE device, DWORD code, void* buffer, LONG size, DWORD* bytes_returned = nullptr) {
  // CsmiIoctl makes the same check, but the header is written here first, so it has to be made
  // here too. The cast keeps the comparison signed: a negative size is refused instead of turning
  // into a huge unsigned one.
  if (buffer == nullptr || size < static_cast<LONG>(csmi::kHeaderSize)) return ERROR_INVALID_PARAMETER;
  auto* bytes = static_cast<BYTE*>(buffer);
  records::PutU32(bytes + csmi::kTimeout, kTimeoutSeconds);
  // The reply comes back in this buffer, so an old code left here could be taken for the result of
  // this control.
  records::PutU32(bytes + csmi::kReturnCode, csmi::kReturnSuccess);
  // The length counts what follows the header: a 64-byte buffer gives 64 - 28 = 36.
  records::PutU32(bytes + csmi::kDataLength,
                  static_cast<DWORD>(size) - static_cast<DWORD>(csmi::kHeaderSize));
  DWORD returned = 0;
  const LONG result = CsmiIoctl(device, code, buffer, size, &returned);
  if (bytes_returned != nullptr) *bytes_returned = returned;
  return result;
}

// A pass-through buffer's total size from its data length; 0 when it would not fit in a LONG.
LONG PassthruSize(const BYTE* buffer, std::size_t length_offset, std::size_t overhead) {
  const DWORD data_length = records::GetU32(buffer + length_offset);
  // Checked before adding, so the sum cannot exceed a LONG. With 372 fixed bytes, a data length of
  // 36 gives 408, while 0xFFFFFFF0 is refused. As the fixed part is never zero, 0 is free to mean
  // refusal.
  if (data_length > static_cast<DWORD>(0x7FFFFFFF - overhead)) return 0;
  return static_cast<LONG>(data_length + overhead);
}

// The data bytes a pass-through returned: what came back beyond the fixed part, 0 for a short reply,
// at most the data length.
DWORD DataBytes(DWORD returned, std::size_t overhead, DWORD data_length) {
  // This test must precede the unsigned subtraction: 272 bytes returned against 372 fixed ones
  // would otherwise wrap to a huge count.
  if (returned <= overhead) return 0;
  const DWORD data = returned - static_cast<DWORD>(overhead);
  return data < data_length ? data : data_length;
}

// True when the driver handled the control, even with a nonzero return code. Only then do the
// pass-through wrappers look at status bytes in the reply.
bool Completed(LONG result) {
  return result == 0 || result == kCsmiReturnCodeFailed;
}

}  // namespace

LONG CsmiIoctl(HANDLE device, DWORD code, void* buffer, LONG size, DWORD* bytes_returned) {
  if (buffer == nullptr || size < static_cast<LONG>(csmi::kHeaderSize)) return ERROR_INVALID_PARAMETER;
  auto* bytes = static_cast<BYTE*>(buffer);
  records::PutU32(bytes + csmi::kHeaderLength, static_cast<DWORD>(csmi::kHeaderSize));
  if (const char* signature = SignatureOf(code); signature != nullptr) {
    // Clearing the whole field first removes the rest of any caller signature and leaves a zero
    // after the letters.
    std::memset(bytes + csmi::kSignature, 0, csmi::kSignatureSize);
    std::memcpy(bytes + csmi::kSignature, signature, std::strlen(signature));
  }
  records::PutU32(bytes + csmi::kControlCode, code);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, csmi::kIoctlScsiMiniport, buffer, static_cast<DWORD>(size), buffer,
                                  static_cast<DWORD>(size), &returned, nullptr);
  // The count is passed on even when the control failed.
  if (bytes_returned != nullptr) *bytes_returned = returned;
  if (!ok) return static_cast<LONG>(GetLastError());
  return records::GetU32(bytes + csmi::kReturnCode) == csmi::kReturnSuccess ? 0 : kCsmiReturnCodeFailed;
}

LONG CsmiGetControllerConfig(HANDLE device, void* buffer) {
  return Send(device, csmi::kGetControllerConfig, buffer, csmi::kControllerConfigSize);
}
LONG CsmiGetControllerStatus(HANDLE device, void* buffer) {
  return Send(device, csmi::kGetControllerStatus, buffer, csmi::kControllerStatusSize);
}
LONG CsmiGetRaidInfo(HANDLE device, void* buffer) {
  return Send(device, csmi::kGetRaidInfo, buffer, csmi::kRaidInfoSize);
}
LONG CsmiGetRaidConfig(HANDLE device, void* buffer, LONG size) {
  return Send(device, csmi::kGetRaidConfig, buffer, size);
}
LONG CsmiGetPhyInfo(HANDLE device, void* buffer) {
  return Send(device, csmi::kGetPhyInfo, buffer, csmi::kPhyInfoSize);
}

LONG CsmiSmpPassthru(HANDLE device, void* buffer) {
  const LONG result = Send(device, csmi::kSmpPassthru, buffer, csmi::kSmpPassthruSize);
  if (!Completed(result)) return result;
  const auto* bytes = static_cast<const BYTE*>(buffer);
  // Checked for a result of -1 as well, so a device-level failure takes precedence and is reported
  // as -2.
  if (bytes[csmi::smp::kConnectionStatus] != 0 || bytes[csmi::smp::kFunctionResult] != 0)
    return kCsmiDeviceFailed;
  return result;
}

LONG CsmiSspPassthru(HANDLE device, DWORD* data_bytes, void* buffer) {
  // Send would refuse a null buffer too, but the data length is read from the buffer before Send
  // is reached.
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  const auto* bytes = static_cast<const BYTE*>(buffer);
  const LONG size = PassthruSize(bytes, csmi::ssp::kDataLength, csmi::kSspPassthruOverhead);
  if (size == 0) return ERROR_INVALID_PARAMETER;
  // Saved before sending, because the driver's reply overwrites the same buffer and the cap on the
  // count must use the requested length.
  const DWORD data_length = records::GetU32(bytes + csmi::ssp::kDataLength);
  DWORD returned = 0;
  const LONG result = Send(device, csmi::kSspPassthru, buffer, size, &returned);
  if (!Completed(result)) return result;
  // A SCSI status of 2, for example, gives -2 and leaves *data_bytes untouched.
  if (bytes[csmi::ssp::kConnectionStatus] != 0 || bytes[csmi::ssp::kScsiStatus] != 0)
    return kCsmiDeviceFailed;
  if (result == 0 && data_bytes != nullptr)
    *data_bytes = DataBytes(returned, csmi::kSspPassthruOverhead, data_length);
  return result;
}

// Works like CsmiSspPassthru but does not examine status bytes in the reply; they remain in the
// buffer for the caller, and the result is never -2.
LONG CsmiStpPassthru(HANDLE device, DWORD* data_bytes, void* buffer) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  const auto* bytes = static_cast<const BYTE*>(buffer);
  const LONG size = PassthruSize(bytes, csmi::stp::kDataLength, csmi::kStpPassthruOverhead);
  if (size == 0) return ERROR_INVALID_PARAMETER;
  const DWORD data_length = records::GetU32(bytes + csmi::stp::kDataLength);
  DWORD returned = 0;
  const LONG result = Send(device, csmi::kStpPassthru, buffer, size, &returned);
  if (result == 0 && data_bytes != nullptr)
    *data_bytes = DataBytes(returned, csmi::kStpPassthruOverhead, data_length);
  return result;
}

LONG CsmiGetScsiAddress(HANDLE device, void* buffer) {
  return Send(device, csmi::kGetScsiAddress, buffer, csmi::kScsiAddressSize);
}
LONG CsmiGetConnectorInfo(HANDLE device, void* buffer) {
  return Send(device, csmi::kGetConnectorInfo, buffer, csmi::kConnectorInfoSize);
}
LONG CsmiGetLocation(HANDLE device, void* buffer, LONG size) {
  return Send(device, csmi::kGetLocation, buffer, size);
}
LONG CsmiSlotState(HANDLE device, void* buffer) {
  return Send(device, csmi::kSlotState, buffer, csmi::kSlotStateSize);
}
LONG CsmiSlotDetail(HANDLE device, void* buffer) {
  return Send(device, csmi::kSlotDetail, buffer, csmi::kSlotDetailSize);
}

LONG CsmiOpenPort(DWORD port, HANDLE* handle) {
  if (handle == nullptr) return -1;
  // Large enough for every port number: ten digits make 19 characters and the terminating NUL.
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\Scsi%u:", port);
  *handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (*handle == INVALID_HANDLE_VALUE) return static_cast<LONG>(GetLastError());
  return 0;
}
