// Dial-out on trap: a trap pass that queued a trap may first bring up a dial-up line, dropped again
// 60 s after the last pass that used it. The settings key of the agent says whether and what to dial.
//
// Each agent library keeps its own dial state, hang-up timer thread and (unnamed) toggle and exit
// events; agents that dial the same line share only the named mutex, which serialises their dialling
// and hang-ups. The wait for it is bounded, so that a process holding it cannot hold back the traps.
#pragma once

#include <string>
#include <vector>

#include "agents/framework/agent.h"
#include "outside/rasapi/rasapi.h"
#include "platform/base/types.h"

struct DialOutNames {
  const char* mutex;          // named mutex shared by every agent dialling the line
  const WCHAR* settings_key;  // under HKEY_LOCAL_MACHINE
  MibReportError report;      // a dial that failed every attempt (null: not reported)
};

inline constexpr DWORD kEventDialOutFailed = 0x44350710;
inline constexpr DWORD kDialOutStartDelayMs = 30000;  // after the settings, before the library loads
inline constexpr DWORD kDialOutIdleMs = 60000;        // a line unused this long is dropped
inline constexpr DWORD kDialOutMutexWaitMs = 120000;  // at most this long for the shared mutex
inline constexpr DWORD kDialOutErrorTextRoom = 128;   // characters of the library's error text

// The dial-out settings as read from the key. The password stays protected; it is unprotected only
// to fill the dial parameters.
struct DialOutSettings {
  DWORD mode = 0;  // 0 off, 1 phone number, 2 phone-book entry
  std::string phone_number;
  std::string phone_book_entry;
  std::string user_name;
  std::string domain;
  std::vector<BYTE> protected_password;
  DWORD retry = 0;  // further attempts after the first (phone-number mode only)
};

// Reads the settings from `key`: false (dial-out off) when "AsyncActive1" is 0 or missing, or when a
// value needed is missing, of another type or longer than its room, or the password does not
// unprotect.
bool ReadDialOutSettings(const WCHAR* key, DialOutSettings* settings);

// The library's four calls.
struct RasFunctions {
  RasDialAFn dial = nullptr;
  RasHangUpAFn hang_up = nullptr;
  RasGetConnectStatusAFn connect_status = nullptr;
  RasGetErrorStringAFn error_string = nullptr;
};

// Loads "%SystemRoot%\System32\RASAPI32.DLL" by its full path and looks up the four calls: 0, or the
// system error (the library is freed again).
DWORD LoadRasFunctions(RasFunctions* functions, HMODULE* module);

// Runs once per trap pass that queued a trap, before the service is told. The first call reads the
// settings and, when dial-out is on, starts the timer thread, waits the start delay and loads the
// library. `stop` ends the waits early (the pipeline's stop).
void DialOutOnTrap(const DialOutNames& names, HANDLE stop);

// The library's stop: ends and joins the timer thread, hangs up a line still up and forgets the
// settings (the next start reads them again).
void StopDialOut();

// For tests: these calls instead of the library's (null: the library again). Set before the first pass.
void UseRasFunctionsForTesting(const RasFunctions* functions);
