// Registry value data in the textual forms that people write: type names, reg.exe's /d text, JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/types.h"

namespace winhost::registry {

// "REG_SZ" and the like (also a plain number for any other type); nullopt when unknown.
std::optional<DWORD> TypeFromName(std::string_view name);
// "REG_SZ" and the like; a number in decimal for types without a name.
std::string TypeName(DWORD type);

// UTF-8 text as UTF-16LE bytes with the terminating NUL.
std::string StringData(std::string_view utf8);
// Strings as REG_MULTI_SZ bytes (each with its NUL, then one more NUL).
std::string MultiStringData(const std::vector<std::string>& utf8);
std::string DwordData(std::uint32_t value);
std::string QwordData(std::uint64_t value);
// Hex digits, optionally separated by spaces or commas; nullopt when malformed.
std::optional<std::string> HexData(std::string_view hex);

// UTF-16LE bytes as UTF-8 text, up to the first NUL; an odd trailing byte is ignored.
std::string TextOfData(std::string_view data);
// REG_MULTI_SZ bytes as its strings (the empty string ends the list).
std::vector<std::string> StringsOfData(std::string_view data);

// A value as the machine description writes it: a string (REG_SZ), an unsigned number (REG_DWORD), or
// {"type": "REG_...", "data": ...} with data a string (the string types), an array of strings
// (REG_MULTI_SZ), a number (REG_DWORD, REG_QWORD) or hex text (any other type).
// Throws std::invalid_argument with a readable reason when malformed.
void JsonValueData(const nlohmann::json& value, DWORD& type, std::string& data);

}  // namespace winhost::registry
