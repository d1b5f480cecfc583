// The remote-access library's calls and records, as callers load them from "RASAPI32.DLL" at run
// time. The stand-in (librasapi32.so) dials nothing: a script in the registry says what each call
// returns, and every call is logged.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

using HRASCONN = HANDLE;

// The dial parameters: every text NUL-terminated inside its field.
struct RasDialParamsA {
  DWORD size;  // sizeof(RasDialParamsA)
  char entry_name[257];
  char phone_number[129];
  char callback_number[129];
  char user_name[257];
  char password[257];
  char domain[16];
  BYTE reserved[24];
};
static_assert(sizeof(RasDialParamsA) == 1076);
static_assert(offsetof(RasDialParamsA, entry_name) == 4);
static_assert(offsetof(RasDialParamsA, domain) == 1033);

// The state of one connection.
struct RasConnStatusA {
  DWORD size;   // sizeof(RasConnStatusA)
  DWORD state;  // kRasConnected when the line is up
  DWORD error;
  char device_type[17];
  char device_name[129];
  BYTE reserved[172];
};
static_assert(sizeof(RasConnStatusA) == 332);

inline constexpr DWORD kRasConnected = 0x2000;
inline constexpr DWORD kRasErrorInvalidHandle = 6;
inline constexpr DWORD kRasErrorDeviceNotReady = 666;
inline constexpr DWORD kRasErrorLineBusy = 676;

using RasDialAFn = DWORD (*)(void* extensions, const char* phone_book, RasDialParamsA* params,
                             DWORD notifier_type, void* notifier, HRASCONN* connection);
using RasHangUpAFn = DWORD (*)(HRASCONN connection);
using RasGetConnectStatusAFn = DWORD (*)(HRASCONN connection, RasConnStatusA* status);
using RasGetErrorStringAFn = DWORD (*)(UINT error, char* text, DWORD text_size);
