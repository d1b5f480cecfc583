// Dial-out on trap. The poll thread dials under the shared mutex; the timer thread drops the line
// when no pass toggled it for a minute. Every toggle flips the timer between armed and not armed: a
// fresh line toggles once (armed), a pass that finds the line up twice (the minute starts anew), a
// redial of a dropped line first disarms it.
#include "agents/framework/dial_out.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/base/environment.h"
#include "platform/base/errors.h"
#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/crypt/crypt.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/security/security.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

constexpr DWORD kEntryRoom = 256;
constexpr DWORD kPhoneNumberRoom = 128;
constexpr DWORD kUserNameRoom = 256;
constexpr DWORD kPasswordRoom = 256;
constexpr DWORD kDomainRoom = 15;
constexpr DWORD kProtectedPasswordRoom = 4096;
constexpr DWORD kHangUpSettleMs = 1000;
constexpr DWORD kStatusRetryMs = 500;

void Wipe(void* data, std::size_t size) {
  volatile BYTE* bytes = static_cast<volatile BYTE*>(data);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = 0;
}

struct DialState {
  std::mutex lock;  // the fields below against the library's stop
  bool configured = false;
  DWORD mode = 0;
  DialOutSettings settings;
  const DialOutNames* names = nullptr;
  RasFunctions ras;
  HMODULE library = nullptr;
  HANDLE toggle = nullptr;  // auto-reset, unnamed: this library's timer only
  HANDLE exit = nullptr;    // manual-reset, unnamed: set at the library's stop
  HANDLE mutex = nullptr;   // named, shared with the other agents that dial
  HANDLE timer = nullptr;
  HANDLE timer_finished = nullptr;
  std::atomic<HRASCONN> connection{nullptr};  // under the named mutex
  std::atomic<unsigned> toggles{0};           // toggles the timer thread has not taken yet
  bool connected = false;
  const RasFunctions* test_functions = nullptr;
};

// Kept until the process ends: a timer thread of a library never stopped may still read it then.
DialState& State() {
  static winhost::NoDestructor<DialState> state;
  return state.get();
}

// Reads one value of `type` of at most `room` bytes; false when missing, of another type or longer.
bool ReadValue(HKEY key, const char* name, DWORD type, DWORD room, std::vector<BYTE>* data) {
  DWORD found_type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, &found_type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (found_type != type || size > room) return false;
  data->assign(size, 0);
  if (RegQueryValueExA(key, name, nullptr, &found_type, data->data(), &size) != ERROR_SUCCESS ||
      found_type != type || size > data->size())
    return false;
  data->resize(size);
  return true;
}

bool ReadText(HKEY key, const char* name, DWORD room, std::string* text) {
  std::vector<BYTE> data;
  if (!ReadValue(key, name, REG_SZ, room, &data)) return false;
  const auto end = std::find(data.begin(), data.end(), BYTE{0});
  text->assign(data.begin(), end);
  return true;
}

bool ReadNumber(HKEY key, const char* name, DWORD* number) {
  std::vector<BYTE> data;
  if (!ReadValue(key, name, REG_DWORD, sizeof(DWORD), &data) || data.size() != sizeof(DWORD)) return false;
  std::memcpy(number, data.data(), sizeof(DWORD));
  return true;
}

// The clear password in `out` (room kPasswordRoom + 1, NUL-terminated); false when the blob does not
// unprotect or is too long. The clear copy is wiped as soon as it was copied.
bool UnprotectPassword(const std::vector<BYTE>& blob, char* out) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB clear{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &clear))
    return false;
  const bool fits = clear.cbData <= kPasswordRoom;
  if (fits) {
    std::memcpy(out, clear.pbData, clear.cbData);
    out[clear.cbData] = '\0';
  }
  Wipe(clear.pbData, clear.cbData);
  LocalFree(clear.pbData);
  return fits;
}

void CopyField(char* field, std::size_t room, const std::string& text) {
  const std::size_t length = std::min(text.size(), room - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

bool LineUp(DialState& s, HRASCONN connection) {
  if (connection == nullptr) return false;
  RasConnStatusA status{};
  status.size = sizeof(status);
  return s.ras.connect_status(connection, &status) == 0 && status.state == kRasConnected;
}

// Hangs the line up, waits `settle_ms`, then asks at most twice, 500 ms apart, until the library
// no longer knows the handle; then forgets it.
void HangUpAndForget(DialState& s, DWORD settle_ms) {
  const HRASCONN connection = s.connection.exchange(nullptr);
  if (connection == nullptr) return;
  s.ras.hang_up(connection);
  Sleep(settle_ms);
  for (int ask = 0; ask < 2; ++ask) {
    RasConnStatusA status{};
    status.size = sizeof(status);
    if (s.ras.connect_status(connection, &status) == kRasErrorInvalidHandle) break;
    if (ask == 0) Sleep(kStatusRetryMs);
  }
}

// Takes the shared mutex, waiting at most the bounded time and ending early on `stop`. An abandoned
// mutex (its holder died) is owned now.
bool TakeMutex(DialState& s, HANDLE stop) {
  const HANDLE handles[2] = {stop, s.mutex};
  const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, kDialOutMutexWaitMs);
  return waited == WAIT_OBJECT_0 + 1 || waited == WAIT_ABANDONED_0 + 1;
}

// Toggles are counted, not only signalled: two toggles before the timer thread wakes (a pass that
// found the line up) must restart the minute, not fold into one that disarms the timer for good.
void Toggle(DialState& s) {
  s.toggles.fetch_add(1);
  SetEvent(s.toggle);
}

DWORD WINAPI DialTimerThread(LPVOID) {
  DialState& s = State();
  const HANDLE wake[2] = {s.exit, s.toggle};
  bool armed = false;
  for (;;) {
    const DWORD waited = WaitForMultipleObjects(2, wake, FALSE, armed ? kDialOutIdleMs : INFINITE);
    if (waited == WAIT_OBJECT_0 + 1) {
      // An odd count flips the timer; any count while armed starts the minute anew.
      if (s.toggles.exchange(0) % 2 == 1) armed = !armed;
      continue;
    }
    if (waited != WAIT_TIMEOUT) break;  // exit
    if (!TakeMutex(s, s.exit)) {
      if (WaitForSingleObject(s.exit, 0) == WAIT_OBJECT_0) break;
      continue;  // the mutex stayed held: still armed, try again a minute later
    }
    // A pass that used the line while this thread waited for the mutex keeps it up.
    if (s.toggles.load() == 0) {
      HangUpAndForget(s, kHangUpSettleMs);
      armed = false;
    }
    ReleaseMutex(s.mutex);
  }
  HangUpAndForget(s, 0);
  SetEvent(s.timer_finished);
  return 0;
}

// The first pass: settings, timer thread, start delay, library. False: dial-out stays off.
bool Configure(DialState& s, const DialOutNames& names, HANDLE stop) {
  if (!ReadDialOutSettings(names.settings_key, &s.settings)) return false;
  s.names = &names;
  s.toggle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  s.exit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s.timer_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s.mutex = CreateMutexA(nullptr, FALSE, names.mutex);
  if (s.toggle == nullptr || s.exit == nullptr || s.timer_finished == nullptr || s.mutex == nullptr)
    return false;
  s.timer = CreateThread(nullptr, 0, DialTimerThread, nullptr, 0, nullptr);
  if (s.timer == nullptr) return false;
  const HANDLE ends[2] = {stop, s.exit};
  if (WaitForMultipleObjects(2, ends, FALSE, kDialOutStartDelayMs) != WAIT_TIMEOUT) return false;
  if (s.test_functions != nullptr) {
    s.ras = *s.test_functions;
    return true;
  }
  return LoadRasFunctions(&s.ras, &s.library) == 0;
}

void ReportFailure(DialState& s, DWORD result) {
  if (s.names->report == nullptr) return;
  char text[kDialOutErrorTextRoom + 1] = {};
  if (s.ras.error_string(result, text, sizeof(text)) != 0) text[0] = '\0';
  text[kDialOutErrorTextRoom] = '\0';
  const std::u16string wide = winhost::AnsiToWide(text);
  s.names->report(kEventDialOutFailed, wide.c_str(), 0);
}

// One pass with dial-out on, under the shared mutex.
void DialUnderMutex(DialState& s, HANDLE stop) {
  if (LineUp(s, s.connection.load())) {
    Toggle(s);
    return;
  }
  if (s.connection.load() != nullptr) {
    if (s.connected) Toggle(s);
    HangUpAndForget(s, kHangUpSettleMs);
  }
  RasDialParamsA params{};
  params.size = sizeof(params);
  if (s.mode == 2) {
    CopyField(params.entry_name, sizeof(params.entry_name), s.settings.phone_book_entry);
  } else {
    CopyField(params.phone_number, sizeof(params.phone_number), s.settings.phone_number);
  }
  CopyField(params.user_name, sizeof(params.user_name), s.settings.user_name);
  CopyField(params.domain, sizeof(params.domain), s.settings.domain);
  if (!UnprotectPassword(s.settings.protected_password, params.password)) params.password[0] = '\0';

  std::uint64_t attempts = std::uint64_t{s.settings.retry} + 1;
  DWORD result = kRasErrorLineBusy;
  while ((result == kRasErrorLineBusy || result == kRasErrorDeviceNotReady) && attempts-- > 0) {
    HRASCONN connection = nullptr;
    result = s.ras.dial(nullptr, nullptr, &params, 0, nullptr, &connection);
    s.connection = connection;
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0 || WaitForSingleObject(s.exit, 0) == WAIT_OBJECT_0) {
      HangUpAndForget(s, 0);
      Wipe(&params, sizeof(params));
      s.connected = false;
      return;
    }
    if (result != 0) HangUpAndForget(s, kStatusRetryMs);
  }
  Wipe(&params, sizeof(params));
  s.connected = result == 0;
  if (result != 0) ReportFailure(s, result);
}

}  // namespace

bool ReadDialOutSettings(const WCHAR* key_name, DialOutSettings* settings) {
  *settings = {};
  HKEY key = nullptr;
  if (key_name == nullptr || RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DialOutSettings read;
  DWORD active = 0;
  bool ok = ReadNumber(key, "AsyncActive1", &active) && active != 0;
  if (ok && active == 2) {
    read.mode = 2;
    ok = ReadText(key, "PhoneBookEntry", kEntryRoom, &read.phone_book_entry);
  } else if (ok) {
    read.mode = 1;
    ok = ReadText(key, "PhoneNumber", kPhoneNumberRoom, &read.phone_number) &&
         ReadNumber(key, "Retry", &read.retry);
  }
  ok = ok && ReadText(key, "Username", kUserNameRoom, &read.user_name) &&
       ReadValue(key, "Password", REG_BINARY, kProtectedPasswordRoom, &read.protected_password) &&
       ReadText(key, "Domain", kDomainRoom, &read.domain);
  RegCloseKey(key);
  if (ok) {
    char clear[kPasswordRoom + 1] = {};
    ok = UnprotectPassword(read.protected_password, clear);
    Wipe(clear, sizeof(clear));
  }
  if (!ok) return false;
  *settings = std::move(read);
  return true;
}

DWORD LoadRasFunctions(RasFunctions* functions, HMODULE* module) {
  char path[MAX_PATH] = {};
  const DWORD length = ExpandEnvironmentStringsA("%SystemRoot%\\System32\\RASAPI32.DLL", path, MAX_PATH);
  if (length == 0 || length > MAX_PATH) return ERROR_MOD_NOT_FOUND;
  const HMODULE library = LoadLibraryA(path);
  if (library == nullptr) return GetLastError();
  RasFunctions found;
  found.dial = reinterpret_cast<RasDialAFn>(GetProcAddress(library, "RasDialA"));
  found.hang_up = reinterpret_cast<RasHangUpAFn>(GetProcAddress(library, "RasHangUpA"));
  found.connect_status =
      reinterpret_cast<RasGetConnectStatusAFn>(GetProcAddress(library, "RasGetConnectStatusA"));
  found.error_string = reinterpret_cast<RasGetErrorStringAFn>(GetProcAddress(library, "RasGetErrorStringA"));
  if (found.dial == nullptr || found.hang_up == nullptr || found.connect_status == nullptr ||
      found.error_string == nullptr) {
    const DWORD error = GetLastError();
    FreeLibrary(library);
    return error == 0 ? ERROR_PROC_NOT_FOUND : error;
  }
  *functions = found;
  *module = library;
  return 0;
}

void DialOutOnTrap(const DialOutNames& names, HANDLE stop) {
  DialState& s = State();
  std::lock_guard lock(s.lock);
  if (!s.configured) {
    s.configured = true;
    s.mode = Configure(s, names, stop) ? s.settings.mode : 0;
  }
  if (s.mode == 0 || WaitForSingleObject(s.exit, 0) == WAIT_OBJECT_0) return;
  if (!TakeMutex(s, stop)) return;  // held elsewhere too long, or stopping: the traps go on undialled
  DialUnderMutex(s, stop);
  ReleaseMutex(s.mutex);
  if (s.connected) Toggle(s);
}

void StopDialOut() {
  DialState& s = State();
  std::lock_guard lock(s.lock);
  if (s.exit != nullptr) SetEvent(s.exit);
  if (s.timer != nullptr) {
    // Once the thread has left the library's code it may be unloaded; its exit is waited for a while.
    WaitForSingleObject(s.timer_finished, INFINITE);
    WaitForSingleObject(s.timer, 2000);
    CloseHandle(s.timer);
    s.timer = nullptr;
  }
  if (s.ras.hang_up != nullptr) HangUpAndForget(s, 0);
  for (HANDLE* handle : {&s.toggle, &s.exit, &s.mutex, &s.timer_finished}) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
  }
  if (s.library != nullptr) FreeLibrary(s.library);
  s.library = nullptr;
  s.ras = {};
  Wipe(s.settings.protected_password.data(), s.settings.protected_password.size());
  s.settings = {};
  s.configured = false;
  s.mode = 0;
  s.connected = false;
  s.toggles = 0;
  s.names = nullptr;
}

void UseRasFunctionsForTesting(const RasFunctions* functions) {
  DialState& s = State();
  std::lock_guard lock(s.lock);
  s.test_functions = functions;
}
