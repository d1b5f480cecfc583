/*
 * Builds Flash commands for the management processor and drives a complete firmware update with
 * them. The free functions fill a small request structure and pass through a shared length check
 * to Exchange, which lays out the bytes, runs the command and picks the reply apart. Flasher puts
 * them in order: check the package, open a session, upload in chunks, dispatch, then poll the
 * handler. Two things on the processor need resetting, the handler and the session, and where both
 * are reset the handler goes first. A return status tells whether a command was accepted; a
 * handler's answer arrives separately through the result pointer.
 */
#include "libqvsrv/xmc/device_flash.h"

#include <algorithm>
#include <cstring>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/xmc/xmc_queries.h"
#include "platform/crt/crt.h"
#include "platform/thread/thread.h"

namespace XMC {
namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogInfo;
using qvsrv::kLogRequest;
using qvsrv::kLogTrace;
using XMIF::CMD::Flash;

constexpr DWORD kSubQueryStatus = 0;
constexpr DWORD kSubOpen = 1;
constexpr DWORD kSubReset = 2;
constexpr DWORD kSubUpload = 3;
constexpr DWORD kSubDispatch = 4;
constexpr DWORD kSubQueryHandler = 5;
constexpr DWORD kSubResetHandler = 6;
constexpr int kMaxReplyData = 2048;

// Filled by position in the wrappers below, so the order of the fields must not change without
// changing those lists.
struct FlashRequest {
  DWORD sub = 0;
  DWORD offset = 0;
  DWORD code = 0;
  const void* data = nullptr;
  int length = 0;
  const char* name = nullptr;
};

// A null pointer means that the caller does not want that part of the reply.
struct FlashReply {
  DWORD* result = nullptr;
  void* data = nullptr;
  int* length = nullptr;
};

// Fills and runs one Flash command; the processor's flash status or the failure value. `chunk` is the
// generation's chunk size (already checked).
FlashStatus Exchange(MPC::Channel* channel, int chunk, const FlashRequest& request, const FlashReply& reply) {
  Flash command(channel, chunk);
  BYTE* r = command.request;
  XMIF::StoreDword(r + 16, request.sub);
  XMIF::StoreDword(r + 20, request.offset);
  XMIF::StoreDword(r + 24, static_cast<DWORD>(request.length));
  XMIF::StoreDword(r + 28, request.code);
  // At most 15 characters of the name are copied; with a null name the field is left as the
  // command object set it up.
  if (request.name != nullptr) std::strncpy(reinterpret_cast<char*>(r + 44), request.name, 15);
  if (request.length > 0)
    std::memcpy(r + Flash::kHeaderBytes, request.data, static_cast<std::size_t>(request.length));
  // The last fixed field read below is the result at bytes 32 to 35, so a reply under 36 bytes
  // counts as a failed command.
  if (!command.Execute(channel) || XMIF::ReplyLength(command) < 36) return Flash::kFailure;
  const BYTE* a = command.response;
  const DWORD status = XMIF::LoadDword(a + 12);
  const DWORD data_length = XMIF::LoadDword(a + 24);
  if (reply.result != nullptr) *reply.result = XMIF::LoadDword(a + 32);
  if (reply.length != nullptr) *reply.length = static_cast<int>(data_length);
  if (reply.data != nullptr && data_length != 0) {
    // Clamped at zero because a reply shorter than the header would give a negative number, which
    // becomes huge as a size_t.
    const int held = std::max(0, XMIF::ReplyLength(command) - Flash::kHeaderBytes);
    // The copy is bounded by the stated length, the caller's 2048-byte buffer and the bytes
    // received: if the processor states 4096 but 1000 arrived, 1000 are copied. The length handed
    // back above is the stated one.
    const auto n = std::min<std::size_t>(
        {data_length, static_cast<std::size_t>(kMaxReplyData), static_cast<std::size_t>(held)});
    std::memcpy(reply.data, a + Flash::kHeaderBytes, n);
  }
  return status;
}

// Local refusals and transport failures both come back as kFailure. Other non-zero statuses are
// the processor's own and pass through without a log line, for the caller to interpret.
FlashStatus DeviceFlashCommand(MPC::Channel* channel, const FlashRequest& request, const FlashReply& reply) {
  const int chunk = DeviceFlashChunkSize(GetGeneration(channel));
  if (chunk == 0) {
    DebugLine(kLogFailure, u"XMC::DeviceFlashCommand: Can't determine management processor generation\n");
    return Flash::kFailure;
  }
  // Data must fit in one chunk, because the command is sized for exactly one. A null pointer is
  // accepted only with length 0.
  if (request.length < 0 || request.length > chunk || (request.length > 0 && request.data == nullptr)) {
    DebugLine(kLogFailure, u"XMC::DeviceFlashCommand: Invalid input data length (%d)\n", request.length);
    return Flash::kFailure;
  }
  const FlashStatus status = Exchange(channel, chunk, request, reply);
  if (status == Flash::kFailure) DebugLine(kLogFailure, u"XMC::DeviceFlashCommand: XMIF command failed\n");
  return status;
}

}  // namespace

// Callers must test for 0 before using the result as a step: an upload loop advancing by 0 would
// never end.
int DeviceFlashChunkSize(int generation) {
  if (generation < 4) return 0;
  return generation < 5 ? 1024 : 2048;
}

FlashStatus OpenDeviceFlash(MPC::Channel* channel, const char* name) {
  return DeviceFlashCommand(channel, {kSubOpen, 0, 0, nullptr, 0, name}, {});
}

FlashStatus QueryDeviceFlashStatus(MPC::Channel* channel, const char* name) {
  return DeviceFlashCommand(channel, {kSubQueryStatus, 0, 0, nullptr, 0, name}, {});
}

FlashStatus ResetDeviceFlash(MPC::Channel* channel, const char* name) {
  return DeviceFlashCommand(channel, {kSubReset, 0, 0, nullptr, 0, name}, {});
}

// Sends one chunk, with offset giving its place in the whole package. It makes the same checks as
// DeviceFlashCommand but calls Exchange itself, so its log lines carry its own name.
FlashStatus UploadDeviceFlashData(MPC::Channel* channel, int offset, const void* data, int length,
                                  const char* name) {
  const int chunk = DeviceFlashChunkSize(GetGeneration(channel));
  if (chunk == 0) {
    DebugLine(kLogFailure, u"XMC::UploadDeviceFlashData: Can't determine management processor generation\n");
    return Flash::kFailure;
  }
  if (length < 0 || length > chunk || (length > 0 && data == nullptr)) {
    DebugLine(kLogFailure, u"XMC::UploadDeviceFlashData: Invalid length (%d)\n", length);
    return Flash::kFailure;
  }
  const FlashStatus status =
      Exchange(channel, chunk, {kSubUpload, static_cast<DWORD>(offset), 0, data, length, name}, {});
  if (status == Flash::kFailure) DebugLine(kLogFailure, u"XMC::UploadDeviceFlashData: XMIF command failed\n");
  return status;
}

// Splits the data into chunks: 5000 bytes at a chunk size of 2048 go as 2048, 2048 and 904. It
// stops at the first non-zero status and returns it without resetting the session, which stays the
// caller's task. A length of 0 sends nothing and returns 0.
FlashStatus UploadDeviceFlashData(MPC::Channel* channel, const void* data, int length, const char* name) {
  DebugLine(kLogInfo, u"XMC::UploadDeviceFlashData: Uploading %d bytes\n", length);
  const int chunk = DeviceFlashChunkSize(GetGeneration(channel));
  if (chunk == 0) {
    DebugLine(kLogFailure, u"XMC::UploadDeviceFlashData: Can't determine management processor generation\n");
    return Flash::kFailure;
  }
  const auto* bytes = static_cast<const BYTE*>(data);
  for (int offset = 0; offset < length;) {
    // 262144 is a multiple of both chunk sizes, so the offset lands on it exactly and one line is
    // logged per 256 KiB.
    if (offset % 262144 == 0) DebugLine(kLogTrace, u"XMC::UploadDeviceFlashData: Offset %d\n", offset);
    const int n = std::min(length - offset, chunk);
    const FlashStatus status = UploadDeviceFlashData(channel, offset, bytes + offset, n, name);
    if (status != 0) {
      DebugLine(kLogFailure, u"XMC::UploadDeviceFlashData: Error %d at offset %d\n", static_cast<int>(status),
                offset);
      return status;
    }
    offset += n;
  }
  DebugLine(kLogInfo, u"XMC::UploadDeviceFlashData: Upload complete\n");
  return 0;
}

FlashStatus DeviceFlashDispatch(MPC::Channel* channel, DWORD code, DWORD* result, const void* data,
                                int length, void* replyData, int* replyLength, const char* name) {
  return DeviceFlashCommand(channel, {kSubDispatch, 0, code, data, length, name},
                            {result, replyData, replyLength});
}

// Check the returned status before using *result: the status covers the query itself, and the
// result is left unwritten if the command fails.
FlashStatus QueryDeviceFlashHandler(MPC::Channel* channel, DWORD code, DWORD* result, const void* data,
                                    int length, void* replyData, int* replyLength, const char* name) {
  return DeviceFlashCommand(channel, {kSubQueryHandler, 0, code, data, length, name},
                            {result, replyData, replyLength});
}

FlashStatus ResetDeviceFlashHandler(MPC::Channel* channel, DWORD* result, const char* name) {
  return DeviceFlashCommand(channel, {kSubResetHandler, 0, 0, nullptr, 0, name}, {result, nullptr, nullptr});
}

namespace SecureFlash {
namespace {

constexpr const WCHAR* kNewerFirmware =
    u"A newer version of the management processor firmware is required to perform this operation.";
constexpr const WCHAR* kInProgress = u"Another flash operation is already in progress.";
constexpr const WCHAR* kCantQuery = u"Unable to query device flash status.";
constexpr const WCHAR* kNotAvailable = u"Device flash is not available.";
constexpr const WCHAR* kNoGeneration = u"Can't determine management processor generation";
constexpr const WCHAR* kUploadFailed = u"Failed to upload device firmware image.";
constexpr const WCHAR* kBeginFailed =
    u"Failed to begin firmware update. The most likely cause is an invalid image.";
constexpr const WCHAR* kNoProgress =
    u"Failed to determine progress of device flash operation. Please examine server's Zeverin (ZEV) to "
    u"verify "
    u"the flash result.";
constexpr const WCHAR* kQueued =
    u"This firmware is already queued for installation. You must reboot to complete the flash process before "
    u"running this component again.";
constexpr const WCHAR* kFailed = u"Device flash has failed.";
// The handler error for which WaitForFlashToFinish shows the reboot message instead of the general
// failure.
constexpr DWORD kQueuedCode = 43;
constexpr DWORD kPollMs = 3000;

}  // namespace

// An override replaces this log line unless it calls the base method.
void Flasher::ReportStatus(const WCHAR* status) {
  DebugLine(kLogRequest, u"SecureFlash: Status = %s\n", status);
}

void Flasher::ReportProgress(int percent) {
  DebugLine(kLogInfo, u"SecureFlash: Progress = %d%%\n", percent);
}

// Keeps the pointer, not a copy, so the message must outlive the Flasher; the constants above do.
// A later error replaces an earlier one.
void Flasher::SetError(const WCHAR* message) {
  errorMessage_ = message;
  DebugLine(kLogFailure, u"SecureFlash: ERROR = %s\n", message);
}

// An invalid image is passed on with size 0, which the other overload refuses with its usual
// error.
bool Flasher::FlashImage(const Image& image) {
  return FlashImage(image.GetImageData(), image.IsValid() ? image.GetImageSize() : 0);
}

// Clears the results of an earlier run first, so one Flasher can be used again. The closing status
// is reported on failure as well as success.
bool Flasher::FlashImage(const void* data, int size) {
  errorMessage_ = nullptr;
  flashErrorCode_ = 0;
  flashStarted_ = false;
  ReportStatus(u"Starting firmware update session");
  bool ok = false;
  // Only a package goes to the processor: anything else is refused before a session is opened.
  if (Image package; data == nullptr || size <= 0 || !package.Parse(data, size)) {
    SetError(kBeginFailed);
  } else if (OpenSession()) {
    if (!UploadImage(static_cast<const BYTE*>(data), size) || !StartFlashing()) {
      // Nothing is being flashed yet at this point, so both handler and session can be given up.
      // After a successful start, cleaning up is left to WaitForFlashToFinish.
      ResetDeviceFlashHandler(channel_, nullptr, nullptr);
      ResetDeviceFlash(channel_, nullptr);
    } else {
      ok = WaitForFlashToFinish();
    }
  }
  ReportStatus(u"Ending firmware update session");
  return ok;
}

// Once the processor has accepted the open, each failing exit resets the session again; the exits
// before that have nothing to undo.
bool Flasher::OpenSession() {
  const FlashStatus status = OpenDeviceFlash(channel_, nullptr);
  DebugLine(kLogInfo, u"SecureFlash: OpenDeviceFlash returned %d\n", static_cast<int>(status));
  if (status == 3) {
    SetError(kNewerFirmware);
    return false;
  }
  if (status == 1 || status == 2) {
    SetError(kInProgress);
    return false;
  }
  if (status != 0) {
    SetError(kNotAvailable);
    return false;
  }
  DWORD state = 0;
  if (QueryDeviceFlashHandler(channel_, kHandlerState, &state, nullptr, 0, nullptr, nullptr, nullptr) != 0) {
    SetError(kCantQuery);
    ResetDeviceFlash(channel_, nullptr);
    return false;
  }
  DebugLine(kLogInfo, u"SecureFlash: QueryDeviceFlashHandler returned %d\n", static_cast<int>(state));
  // State 1 is a flash already running, so only the session is released and the handler is left
  // alone. States 2 and 3 are left over from an earlier flash and are cleared so that a new one
  // can start.
  switch (state) {
    case 0:
      return true;
    case 1:
      SetError(kInProgress);
      ResetDeviceFlash(channel_, nullptr);
      return false;
    case 2:
    case 3:
      ResetDeviceFlashHandler(channel_, nullptr, nullptr);
      return true;
    default:
      SetError(kNotAvailable);
      ResetDeviceFlash(channel_, nullptr);
      return false;
  }
}

// Has its own loop instead of calling the whole-buffer upload, because progress is reported
// between chunks.
bool Flasher::UploadImage(const BYTE* data, int size) {
  ReportStatus(u"Uploading image");
  DebugLine(kLogRequest, u"SecureFlash: Uploading %d bytes\n", size);
  const int chunk = DeviceFlashChunkSize(GetGeneration(channel_));
  if (chunk == 0) {
    SetError(kNoGeneration);
    return false;
  }
  ReportProgress(0);
  int last = 0;
  for (int offset = 0; offset < size; offset += chunk) {
    // 64-bit: offset x 100 passes 32 bits for packages above about 21 MB.
    const int percent = static_cast<int>(static_cast<std::int64_t>(offset) * 100 / size);
    // Reports only steps of 3 points or more. With 100000 bytes in chunks of 1024, offsets 1024
    // and 2048 give 1 and 2 percent and stay silent, and 3072 gives 3 and is reported.
    if (percent >= last + 3) {
      ReportProgress(percent);
      last = percent;
    }
    const int n = std::min(chunk, size - offset);
    const FlashStatus status = UploadDeviceFlashData(channel_, offset, data + offset, n, nullptr);
    if (status != 0) {
      DebugLine(kLogFailure, u"SecureFlash: Error %d at offset %d\n", static_cast<int>(status), offset);
      SetError(kUploadFailed);
      return false;
    }
  }
  // The loop ends before offset reaches size, so 100 has to be reported here.
  ReportProgress(100);
  return true;
}

// The component file name travels as the command's data, without its terminator, and the dispatch
// flags travel as its code. A name longer than a chunk is refused and ends as kBeginFailed. The
// started flag is set only on acceptance and stays set if the flash fails later.
bool Flasher::StartFlashing() {
  ReportStatus(u"Starting firmware update");
  const int length = componentFileName_ == nullptr ? 0 : static_cast<int>(std::strlen(componentFileName_));
  const FlashStatus status = DeviceFlashDispatch(channel_, dispatchFlags_, nullptr, componentFileName_,
                                                 length, nullptr, nullptr, nullptr);
  if (status != 0) {
    DebugLine(kLogFailure, u"SecureFlash: Error! DeviceFlashDispatch returned %d\n",
              static_cast<int>(status));
    SetError(kBeginFailed);
    return false;
  }
  flashStarted_ = true;
  return true;
}

// Sleeps before each poll, the first included. Finished or failed states close the session; a
// failed query or a time limit returns without closing it, as the flash may still be running.
// State is examined before the limits, so a finish noticed late still counts as success.
bool Flasher::WaitForFlashToFinish() {
  ReportStatus(u"Updating firmware");
  const std::time_t start = crt::time(nullptr);
  ReportProgress(0);
  int last_percent = 0;
  std::time_t last_time = start;
  for (;;) {
    Sleep(kPollMs);
    DWORD state = 0, percent = 0;
    if (QueryDeviceFlashHandler(channel_, kHandlerState, &state, nullptr, 0, nullptr, nullptr, nullptr) !=
            0 ||
        QueryDeviceFlashHandler(channel_, kHandlerProgress, &percent, nullptr, 0, nullptr, nullptr,
                                nullptr) != 0) {
      SetError(kNoProgress);
      return false;
    }
    ReportProgress(static_cast<int>(percent));
    if (state == 0 || state == 2) {
      DebugLine(kLogInfo, u"SecureFlash: Success! Status=%d Percent=%d\n", static_cast<int>(state),
                static_cast<int>(percent));
      Close();
      ReportStatus(u"Firmware update completed successfully");
      return true;
    }
    if (state == 3) {
      DebugLine(kLogFailure, u"SecureFlash: Error! Status=%d Percent=%d\n", static_cast<int>(state),
                static_cast<int>(percent));
      // Stays at this value if the handler gives no code, and flashErrorCode_ then keeps the 0 set
      // by FlashImage. The query comes before Close, which resets the handler.
      DWORD code = 0xFFFFFFFF;
      if (QueryDeviceFlashHandler(channel_, kHandlerError, &code, nullptr, 0, nullptr, nullptr, nullptr) ==
              0 &&
          code != 0xFFFFFFFF) {
        DebugLine(kLogFailure, u"SecureFlash: Internal management processor error code = %d\n",
                  static_cast<int>(code));
        flashErrorCode_ = code;
      }
      Close();
      SetError(flashErrorCode_ == kQueuedCode ? kQueued : kFailed);
      return false;
    }
    const std::time_t now = crt::time(nullptr);
    // A limit of 0 turns the stall check off, and at 99 percent only the total limit applies. With
    // the default of 300 seconds, a percentage unchanged for exactly 300 passes and the next poll
    // fails.
    if (maxTimeBetweenUpdates_ != 0 && percent != 99) {
      if (static_cast<int>(percent) != last_percent) {
        last_percent = static_cast<int>(percent);
        last_time = now;
      } else if (now - last_time > maxTimeBetweenUpdates_) {
        DebugLine(kLogFailure, u"SecureFlash: Flash appears to be stuck!\n");
        SetError(kNoProgress);
        return false;
      }
    }
    // Counted from the end of the dispatch, so upload time is not included. Unlike the stall
    // limit, 0 does not switch this one off.
    if (now - start > maxTotalFlashTime_) {
      DebugLine(kLogFailure, u"SecureFlash: Flash took too long!\n");
      SetError(kNoProgress);
      return false;
    }
  }
}

void Flasher::Close() {
  DebugLine(kLogTrace, u"SecureFlash: Closing device flash\n");
  ResetDeviceFlashHandler(channel_, nullptr, nullptr);
  ResetDeviceFlash(channel_, nullptr);
}

}  // namespace SecureFlash
}  // namespace XMC
