// What the service tells about itself, in files under $WINHOST_ROOT/snmpsvc/:
//   agents.json   every entry of the agent list and what became of it (loaded with its regions, or
//                 why not), rewritten at every start
//   status.json   the process, its AgentX master and whether the session is open, rewritten on change
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace snmpsvc {

// $WINHOST_ROOT/snmpsvc, created when missing.
std::string StatusFolder();

// Replaces StatusFolder()/name with `value` (written to a temporary file, then renamed, so readers
// never see half a file). False when the file could not be written.
bool WriteStatusFile(const std::string& name, const nlohmann::json& value);

}  // namespace snmpsvc
