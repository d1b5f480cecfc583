// Instrumentation manifests registered with event tracing ("wevtutil im|um FILE"), kept for the whole
// host in $WINHOST_ROOT/etw/manifests.json:
//
//   {"manifests": [{"path": "C:\\Program Files\\...\\x.man",
//                   "providers": [{"name": "...", "guid": "{...}", "resourceFileName": "...",
//                                  "messageFileName": "..."}]}]}
//
// A manifest is a well-formed XML document holding at least one <provider> element (any depth, any
// namespace prefix) with a "name" and a "guid"; the two file attributes are recorded as written ("" when
// absent). Installing replaces what was registered from the same path (compared without case) and any
// provider of the same GUID; uninstalling reads the manifest again and removes its providers (a record
// left without providers goes). Both keep every other record.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/types.h"

namespace winhost::etw {

// 0, or the Win32 error with a line for the user in *message: ERROR_FILE_NOT_FOUND (2) or
// ERROR_PATH_NOT_FOUND (3) for a file that can't be read, ERROR_INVALID_DATA (13) for one that is no
// manifest, ERROR_CANTWRITE (1013) when the record can't be stored. Uninstalling a manifest none of whose
// providers is registered succeeds.
DWORD InstallManifest(const std::u16string& path, std::string* message);
DWORD UninstallManifest(const std::u16string& path, std::string* message);

// The record file's contents ({"manifests": []} when there is none).
nlohmann::json RegisteredManifests();

}  // namespace winhost::etw
