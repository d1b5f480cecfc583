// Device flashing through the management processor: a session is opened on the processor, a secure
// flash package uploaded in chunks (1024 bytes below generation 5, 2048 from it; generations below 4
// cannot flash), dispatched to the device's flash handler, and the handler polled until it reports
// success or failure. The functions wrap the Flash command (0x0089) and need a channel; Flasher drives a
// whole flash with status and progress reports that a derived class can redirect.
#pragma once

#include "libqvsrv/xmc/secure_flash_image.h"
#include "libqvsrv/xmc/xmif.h"
#include "libqvsrv/xmc/xmif_commands.h"

namespace XMC {

using FlashStatus = XMIF::CMD::Flash::Status;

// Handler query codes (sub-command 5).
constexpr DWORD kHandlerState = 1;     // 0 idle or finished, 1 busy, 2 finished, 3 failed
constexpr DWORD kHandlerProgress = 2;  // percent
constexpr DWORD kHandlerError = 3;     // the processor's internal error code of a failed flash

// The chunk size of the generation: 1024 below 5, 2048 from 5; 0 below 4 (no flashing).
int DeviceFlashChunkSize(int generation);

FlashStatus OpenDeviceFlash(MPC::Channel* channel, const char* name);
FlashStatus QueryDeviceFlashStatus(MPC::Channel* channel, const char* name);
FlashStatus ResetDeviceFlash(MPC::Channel* channel, const char* name);
FlashStatus UploadDeviceFlashData(MPC::Channel* channel, int offset, const void* data, int length,
                                  const char* name);
FlashStatus UploadDeviceFlashData(MPC::Channel* channel, const void* data, int length, const char* name);
// replyData, when given, must hold 2048 bytes.
FlashStatus DeviceFlashDispatch(MPC::Channel* channel, DWORD code, DWORD* result, const void* data,
                                int length, void* replyData, int* replyLength, const char* name);
FlashStatus QueryDeviceFlashHandler(MPC::Channel* channel, DWORD code, DWORD* result, const void* data,
                                    int length, void* replyData, int* replyLength, const char* name);
FlashStatus ResetDeviceFlashHandler(MPC::Channel* channel, DWORD* result, const char* name);

namespace SecureFlash {

class Flasher {
 public:
  explicit Flasher(MPC::Channel* channel) : channel_(channel) {}
  virtual ~Flasher() = default;

  void SetMaximumTimeBetweenUpdates(int seconds) { maxTimeBetweenUpdates_ = seconds; }
  void SetMaximumTotalFlashTime(int seconds) { maxTotalFlashTime_ = seconds; }
  void SetDispatchFlags(DWORD flags) { dispatchFlags_ = flags; }
  void SetComponentFileName(const char* name) { componentFileName_ = name; }
  const WCHAR* GetErrorMessage() const { return errorMessage_; }
  DWORD GetFlashErrorCode() const { return flashErrorCode_; }
  bool WasFlashStarted() const { return flashStarted_; }

  // Flashes the image's whole buffer (signature block included). A buffer that is no package is refused
  // before a session is opened.
  bool FlashImage(const Image& image);
  bool FlashImage(const Image* image) { return image != nullptr && FlashImage(*image); }
  bool FlashImage(const void* data, int size);

  virtual void ReportStatus(const WCHAR* status);
  virtual void ReportProgress(int percent);

 private:
  void SetError(const WCHAR* message);
  bool OpenSession();
  bool UploadImage(const BYTE* data, int size);
  bool StartFlashing();
  bool WaitForFlashToFinish();
  void Close();

  MPC::Channel* channel_;
  int maxTimeBetweenUpdates_ = 300;
  int maxTotalFlashTime_ = 1800;
  DWORD dispatchFlags_ = 0;
  const char* componentFileName_ = nullptr;
  const WCHAR* errorMessage_ = nullptr;
  DWORD flashErrorCode_ = 0;
  bool flashStarted_ = false;
};

}  // namespace SecureFlash
}  // namespace XMC
