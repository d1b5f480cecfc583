// The description's own drive files under the host's drives.
//
// A machine description may carry files of its drives (`<description>/drives/c/Windows/...` is
// "C:\Windows\..."), for instance the images of its services and programs. The host root's drives/ lies
// over them: the first time a process of a host looks at a drive path, every description file that the
// host's drives lack is copied there (the description itself is never written), unless `winhost file
// delete` hid it. From then on the host's copy is the file: a person changes, replaces or deletes it as
// any other file of the host.
//
// Git keeps no file times, so the description's "files" section (files.json) gives their last-write
// times: {"C:\\Windows\\System32\\drivers\\x.sys": "2023-08-14T09:12:00Z", ...} (UTC). A file it does
// not name keeps the time of the description's file. A section not of this form ends the process with
// exit code 78 and a message naming the entry at fault.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace winhost::files {

// Copies the description's missing files into the host's drives, once per process, host root and
// description (later calls cost a comparison).
void LayDescriptionFiles();

// Whether a drive path names a file of the description (hidden or not).
bool IsDescriptionFile(const std::string& windows_path);

// Hides a description file from this host for good: it is no longer laid into the drives. False when
// the host's state could not be written.
bool HideDescriptionFile(const std::string& windows_path);

// "" when the files section is of its form, else "entry: what is wrong".
std::string ValidateFileTimes(const nlohmann::json& section);

}  // namespace winhost::files
