// Installer sessions and their properties: what custom actions in an installation package read and set
// while the installer runs them (MsiGetPropertyW, MsiSetPropertyW), and the session a player of
// installation packages opens for them.
//
// A session lives in the process that opened it: the player (`winhost msiexec`) opens one with
// winhost::msi::OpenSession, sets the properties the package starts with ("UILevel", NAME=VALUE operands),
// loads the custom-action library, calls each action with the session's handle, reads properties the
// actions set (e.g. "MPCDRIVER") back through MsiGetPropertyW or winhost::msi::Properties, and closes the
// session with MsiCloseHandle. Property names compare exactly (with case); a property never set reads as
// the empty text. Handles are small nonzero numbers, never reused while the process runs; every function
// is safe to call from any thread.
#pragma once

#include <map>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/types.h"

// A 32-bit installer handle; 0 names nothing.
using MSIHANDLE = DWORD;

// A custom action exported by name from a custom-action library: takes the session, returns a Win32 code.
using MSICUSTOMACTION = UINT (*)(MSIHANDLE session);

constexpr UINT ERROR_INSTALL_USEREXIT = 1602;
constexpr UINT ERROR_INSTALL_FAILURE = 1603;

// The property's value into `value`. On entry *length is the buffer's size in characters, terminator
// included; on return it is the value's length without the terminator. 0 when the value and its
// terminator fit; ERROR_MORE_DATA (234) when they don't (the buffer then holds as much of the value as
// fits, terminated, when its size is nonzero). With a null `value` and a non-null `length` only the length
// is reported (0). ERROR_INVALID_HANDLE for a handle that names no open session, ERROR_INVALID_PARAMETER
// for a null name, or a null length with a non-null buffer.
UINT MsiGetPropertyW(MSIHANDLE session, LPCWSTR name, LPWSTR value, DWORD* length);
// Sets the property; a null or empty value removes it. ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (null
// or empty name) as above.
UINT MsiSetPropertyW(MSIHANDLE session, LPCWSTR name, LPCWSTR value);
// Closes the session (its properties go with it). ERROR_INVALID_HANDLE when it names none.
UINT MsiCloseHandle(MSIHANDLE handle);

namespace winhost::msi {

// Opens an empty session and gives its handle.
MSIHANDLE OpenSession();
// Every property of an open session, sorted by name; empty for a handle that names none.
std::map<std::u16string, std::u16string> Properties(MSIHANDLE session);

}  // namespace winhost::msi
