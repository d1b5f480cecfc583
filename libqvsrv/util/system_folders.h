// The folder and file-copy functions of qvsrv::System (the rest of the namespace are the system
// functions). Folders are wide texts, empty when they can't be had; environment variables come from
// the runtime's copy of the environment.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qvsrv::System {

std::u16string GetApplicationPath();
std::u16string GetApplicationDirectory();
std::u16string GetModulePath(HMODULE module);
// The folder part, separator included.
std::u16string GetModuleDirectory(HMODULE module);
// PATH split at ";": every ";" ends an element (empty ones too); a last empty element is dropped.
std::vector<std::u16string> GetSearchPath();
std::u16string GetHomeDir();        // USERPROFILE
std::u16string GetUserDataDir();    // APPDATA
std::u16string GetSystemDataDir();  // ALLUSERSPROFILE
std::u16string GetCurrentDir();
// A drive letter (either case) or number (1 = A, 0 = the current drive).
std::u16string GetCurrentDir(int drive);
// The current folder's drive letter, or 0.
WCHAR GetCurrentDrive();
std::u16string GetSystemDrive();  // SystemDrive, else the start of GetSystemRoot
std::u16string GetSystemRoot();   // SystemRoot, else "C:\Windows"
std::u16string GetSystem32();
std::u16string GetSystem32Drivers();
std::u16string GetWindowsDir();
std::u16string GetSystemDir();

// source_folder\file_name to target_folder\target_name (the file name when null): the target folder is
// created (one level), a file already there loses read-only, hidden and system, and is overwritten.
bool CopyFileW(const WCHAR* source_folder, const WCHAR* file_name, const WCHAR* target_folder,
               const WCHAR* target_name);
// A file to a file, or into a folder under its own name. The source must be an existing file (else
// false with ERROR_NOT_FOUND); a target file's read-only, hidden and system attributes are cleared
// first; the target is overwritten.
bool CopyFileW(const WCHAR* source, const WCHAR* target);

}  // namespace qvsrv::System
