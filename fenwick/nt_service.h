// The collector's service shell: CNtService (the shell of a stand-alone Windows service) and
// CMNicService, which brings the collector up. From Win2KMain the shell only ever runs in-process:
// Start, Initialize, then the calling thread is parked for good. The service-control side (service
// main, control handler, command loop, pause and continue) is complete but never entered there.
#pragma once

#include <cstdint>
#include <memory>

#include "fenwick/collection_thread.h"
#include "platform/base/types.h"
#include "platform/service/service.h"

inline constexpr WCHAR kServiceName[] = u"KPZNicMgmt";
inline constexpr WCHAR kDisplayName[] = u"Tornel NIC Management Agents";
inline constexpr WCHAR kTimeoutKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KPZNicMgmt\\KPZNICS";
inline constexpr WCHAR kScmEventName[] = u"KpzMNicSCMEvent";
inline constexpr WCHAR kInitEventName[] = u"KpzMNicInitEvent";
inline constexpr WCHAR kCmdDoneEventName[] = u"KpzMNicCmdDoneEvent";
inline constexpr std::uint32_t kDefaultFirstPassTimeout = 120000;
inline constexpr std::uint32_t kMinimumFirstPassTimeout = 30000;
inline constexpr DWORD kServiceSpecificExit = 269;

// The first-pass time-out: Timeout under the KPZNICS key (120000 ms when it can't be read, 0 for a
// value of another type), raised to 30000 ms.
std::uint32_t ReadFirstPassTimeout();

class CNtService {
 public:
  CNtService(const WCHAR* service_name, const WCHAR* display_name);
  CNtService(const CNtService&) = delete;
  CNtService& operator=(const CNtService&) = delete;
  virtual ~CNtService();

  virtual bool Install();
  virtual bool Uninstall();
  virtual void Start();
  virtual bool Initialize() { return true; }
  virtual void Run() {}
  virtual void RunInProcess() {}
  virtual bool Hook() { return true; }
  virtual void OnStop();
  virtual void OnInterrogate() {}
  virtual void OnPause() {}
  virtual void OnContinue() {}
  virtual void OnShutdown() {}
  virtual void Terminate(DWORD exit_code);

  // The command line: true when it was claimed (install, uninstall, reinstall or any other word
  // after "/" or "-"), which ends Win2KMain without starting the collector.
  bool ParseStandardArgs(int argc, char** argv);
  // Whether the service is registered with the service control manager.
  bool IsInstalled();

  bool is_service() const { return is_service_ != 0; }
  bool running() const { return running_ != 0; }

 protected:
  void SetStatus(DWORD state, DWORD exit_code = NO_ERROR, DWORD service_exit = 0, DWORD wait_hint = 0);
  void ReportPending(DWORD wait_hint);
  void SetPendingState(DWORD state) {
    pending_state_ = static_cast<std::int32_t>(state);
    check_point_ = 0;
  }
  static void WINAPI_ServiceMain(DWORD argc, LPWSTR* argv);
  static DWORD ControlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

  const WCHAR* service_name_;
  const WCHAR* display_name_;
  HANDLE stop_event_ = nullptr;
  std::int32_t is_service_ = 1;
  std::int32_t running_ = 0;
  std::int32_t check_point_ = 0;
  std::int32_t pending_state_ = 0;
  SERVICE_STATUS_HANDLE status_handle_ = nullptr;
};

// The message queue of the command loop: remembers its creator's thread and never delivers a message.
class CMsgQueue {
 public:
  CMsgQueue();
  // Takes a message slot, leaves it unchanged and succeeds.
  std::uint32_t ReadOrPost(std::int32_t* message) { return 0; }
  DWORD thread_id() const { return thread_id_; }

 private:
  DWORD thread_id_;
};

class CMNicService : public CNtService {
 public:
  CMNicService(const WCHAR* service_name, const WCHAR* display_name);
  ~CMNicService() override;

  bool Initialize() override;
  void Run() override;
  // Reads one character from standard input, then sleeps for good.
  void RunInProcess() override;
  void OnStop() override { Post(0); }
  void OnPause() override { Post(2); }
  void OnContinue() override { Post(3); }
  void OnShutdown() override { Post(1); }
  virtual void OnStopMessage() {}
  virtual void OnShutdownMessage() {}
  virtual void HandlePauseCommand();
  virtual void HandleContinueCommand();
  virtual void HandleInitCommand();
  virtual void HandleInitCompleteCommand();
  // Builds the DCSTRUCT and the three named events.
  virtual bool CreateDCStruct();
  virtual bool StartHook() { return true; }

  const DCSTRUCT* dc() const { return dc_.get(); }
  std::int32_t run_state() const { return run_state_; }

 private:
  void Post(std::int32_t message) {
    if (queue_) queue_->ReadOrPost(&message);
  }
  void HandleTransition(DWORD pending, std::int32_t command, const WCHAR* timeout_text, DWORD final_state,
                        DWORD wait);

  std::unique_ptr<CMsgQueue> queue_;
  std::int32_t run_state_ = 0;
  HANDLE scm_event_ = INVALID_HANDLE_VALUE;
  HANDLE init_event_ = INVALID_HANDLE_VALUE;
  HANDLE cmd_done_event_ = INVALID_HANDLE_VALUE;
  std::int32_t command_word_ = 0;
  std::unique_ptr<DCSTRUCT> dc_;
};
