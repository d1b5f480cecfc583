/*
 * Keeps the simulated shutdown state in one JSON file instead of in memory, so separate processes
 * share it. Initiate and abort first check machine name and privilege, then hold an exclusive file
 * lock while they read the record, change the pending request, append to the history and write it
 * all back. Refusals made before the lock leave no trace in the history, whereas a request that
 * meets a pending shutdown, or an abort that finds none, is recorded with its error code. The
 * query functions take the same lock just for the read.
 */
#include "platform/shutdown/shutdown.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/shutdown/privilege.h"

namespace {

constexpr DWORD kErrorBadNetPath = 53;
constexpr DWORD kErrorPrivilegeNotHeld = 1314;
constexpr std::size_t kMaxHistory = 256;

std::string RecordPath() {
  return winhost::HostPath("shutdown.json");
}

bool IsLocalMachine(LPCWSTR machine_name) {
  return machine_name == nullptr || machine_name[0] == 0;
}

// The record file, opened and locked for one read-modify-write; every process of the host goes
// through the same lock.
class LockedRecord {
 public:
  // No O_TRUNC here: the lock isn't held yet, and another process may be using the contents when
  // this open happens.
  LockedRecord() : fd_(::open(RecordPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // Waits until the current holder closes. flock ties the lock to this open, so a second
    // LockedRecord made in the same thread while one is alive would block forever.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LockedRecord() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;

  bool ok() const { return fd_ >= 0; }

  nlohmann::json Read() const {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    off_t at = 0;
    while ((got = ::pread(fd_, buffer, sizeof buffer, at)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    // With exceptions off, empty or malformed text parses to a discarded value, which isn't an
    // object, so a newly created file reads as an empty record.
    nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object()) record = nlohmann::json::object();
    if (!record.contains("pending")) record["pending"] = nullptr;
    if (!record.contains("history") || !record["history"].is_array())
      record["history"] = nlohmann::json::array();
    return record;
  }

  bool Write(const nlohmann::json& record) const {
    const std::string text = record.dump(2) + "\n";
    // Emptied first so that a shorter record leaves no tail of a longer one behind it.
    if (::ftruncate(fd_, 0) != 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

 private:
  int fd_;
};

void AddHistory(nlohmann::json& record, nlohmann::json entry) {
  nlohmann::json& history = record["history"];
  history.push_back(std::move(entry));
  // Past 256 entries the oldest drop out, which keeps the list from growing without end.
  while (history.size() > kMaxHistory)
    history.erase(history.begin());
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL InitiateSystemShutdownExW(LPCWSTR machine_name, LPCWSTR message, DWORD timeout, BOOL force_apps_closed,
                               BOOL reboot_after_shutdown, DWORD reason) {
  if (!IsLocalMachine(machine_name)) return Fail(kErrorBadNetPath);
  if (!winhost::privileges::IsPrivilegeEnabled(SE_SHUTDOWN_NAME)) return Fail(kErrorPrivilegeNotHeld);
  if (timeout > MAX_SHUTDOWN_TIMEOUT) return Fail(ERROR_INVALID_PARAMETER);
  LockedRecord file;
  if (!file.ok()) return Fail(ERROR_ACCESS_DENIED);
  nlohmann::json record = file.Read();
  nlohmann::json request = {
      {"message", message != nullptr ? winhost::WideToUtf8(message) : std::string()},
      {"timeout", timeout},
      {"force_apps_closed", force_apps_closed != FALSE},
      {"reboot", reboot_after_shutdown != FALSE},
      {"reason", reason},
  };
  const DWORD result = record["pending"].is_null() ? ERROR_SUCCESS : ERROR_SHUTDOWN_IN_PROGRESS;
  // Copied before call and result are added, so the pending entry holds just the five request
  // fields.
  if (result == ERROR_SUCCESS) record["pending"] = request;
  request["call"] = "InitiateSystemShutdownEx";
  request["result"] = result;
  AddHistory(record, std::move(request));
  if (!file.Write(record)) return Fail(ERROR_ACCESS_DENIED);
  // The refusal is reported only after the write, since it belongs in the history too.
  if (result != ERROR_SUCCESS) return Fail(result);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL AbortSystemShutdownW(LPCWSTR machine_name) {
  if (!IsLocalMachine(machine_name)) return Fail(kErrorBadNetPath);
  if (!winhost::privileges::IsPrivilegeEnabled(SE_SHUTDOWN_NAME)) return Fail(kErrorPrivilegeNotHeld);
  LockedRecord file;
  if (!file.ok()) return Fail(ERROR_ACCESS_DENIED);
  nlohmann::json record = file.Read();
  // Worked out before the next line clears pending, which would make every abort look like one
  // with nothing to cancel.
  const DWORD result = record["pending"].is_null() ? ERROR_NO_SHUTDOWN_IN_PROGRESS : ERROR_SUCCESS;
  record["pending"] = nullptr;
  AddHistory(record, {{"call", "AbortSystemShutdown"}, {"result", result}});
  if (!file.Write(record)) return Fail(ERROR_ACCESS_DENIED);
  if (result != ERROR_SUCCESS) return Fail(result);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace winhost::shutdown {

nlohmann::json ReadRecord() {
  LockedRecord file;
  if (!file.ok()) return {{"pending", nullptr}, {"history", nlohmann::json::array()}};
  return file.Read();
}

std::optional<nlohmann::json> PendingRequest() {
  nlohmann::json record = ReadRecord();
  if (record["pending"].is_null()) return std::nullopt;
  return record["pending"];
}

std::vector<nlohmann::json> History() {
  const nlohmann::json record = ReadRecord();
  return std::vector<nlohmann::json>(record["history"].begin(), record["history"].end());
}

}  // namespace winhost::shutdown

BOOL InitiateSystemShutdownW(LPCWSTR machine_name, LPCWSTR message, DWORD timeout, BOOL force_apps_closed,
                             BOOL reboot_after_shutdown) {
  // Goes through the full form, so the history shows it under the name InitiateSystemShutdownEx.
  return InitiateSystemShutdownExW(machine_name, message, timeout, force_apps_closed, reboot_after_shutdown,
                                   0);
}
