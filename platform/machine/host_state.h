// Small JSON state files under the host root, changed by the administrator's tools (winhost perf,
// winhost volume) and read by every process of the host: what a tool sets applies to the whole host.
//
// A file that cannot be parsed is ignored (read as absent) with one message to stderr naming it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace winhost {

// The file's contents, or null when it is absent or malformed. Re-read only when the file changed.
nlohmann::json ReadHostState(const std::string& name);
// The same without a copy: one shared value per reading of the file, the same pointer while the file
// does not change (a reader may keep what it derived from it until then); null when absent or malformed.
std::shared_ptr<const nlohmann::json> ReadHostStateShared(const std::string& name);

// Reads the file (null when absent or malformed), lets `change` edit it and writes it back atomically,
// all under an exclusive lock on the file's lock file. False when it could not be written.
bool UpdateHostState(const std::string& name, const std::function<void(nlohmann::json&)>& change);

}  // namespace winhost
