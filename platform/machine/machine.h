// The machine description: the simulated server's hardware and OS state.
//
// A description is a directory (WINHOST_MACHINE, default: the bundled sample under machines/) with
// machine.json and, beside it, optional section files (<section>.json) and binary blobs. A section is
// read from machine.json's member of that name or, when absent there, from <section>.json.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace winhost {

// The description's directory.
std::string MachineDir();

// One section of the description (a null JSON value when the description has none). Loaded once
// per process and kept; the reference stays valid for the life of the process.
const nlohmann::json& MachineSection(const std::string& name);

// The path of a file of the description (e.g. a binary blob named by a section).
std::string MachineFile(const std::string& relative);

}  // namespace winhost
