// The event-tracing sink: how one event is turned into its JSON line, and where the lines go.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/types.h"

namespace winhost::etw {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string FormatGuid(const GUID& guid);

// One payload item decoded by its shape (see etw.h): {"type": "uint32"|"uint64"|"utf16"|"utf8"|
// "binary"|"empty", "value": ...}; binary items carry "hex".
nlohmann::json DecodeItem(std::span<const std::uint8_t> bytes);

// The path of the sink, $WINHOST_ROOT/etw.jsonl.
std::string SinkPath();

// Appends one line to a JSON-lines file as one locked write, so that lines of several processes
// never interleave. False when the file can't be written.
bool AppendJsonLine(const std::string& path, const nlohmann::json& line);

// Every line of a JSON-lines file, parsed; lines that don't parse are skipped.
std::vector<nlohmann::json> ReadJsonLines(const std::string& path);

}  // namespace winhost::etw
