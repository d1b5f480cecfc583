// Checked reading of a description's JSON members: each getter names the member at fault
// ("<prefix><where>.<name>: <what>") and raises `Error` when the member is there but unusable. A
// missing member gives the fallback. Shared by the sections of the machine description and by the
// outside stand-ins that read descriptions of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace winhost {

template <class Error>
class DescriptionMembers {
 public:
  // `prefix` starts every message, e.g. "storage.json: ".
  explicit DescriptionMembers(std::string prefix) : prefix_(std::move(prefix)) {}

  [[noreturn]] void Bad(const std::string& where, const std::string& what) const {
    throw Error(prefix_ + where + ": " + what);
  }

  // An unsigned number, written as a JSON number or as a text strtoull reads whole ("0x1F", "31").
  std::uint64_t Number(const nlohmann::json& object, const char* name, const std::string& where,
                       std::uint64_t fallback, std::uint64_t maximum) const {
    auto it = object.find(name);
    if (it == object.end()) return fallback;
    std::uint64_t value = 0;
    if (it->is_number_unsigned()) {
      value = it->template get<std::uint64_t>();
    } else if (it->is_string()) {
      const std::string text = it->template get<std::string>();
      char* end = nullptr;
      value = std::strtoull(text.c_str(), &end, 0);
      if (text.empty() || text[0] == '-' || *end != '\0') Bad(where + "." + name, "expected a number");
    } else {
      Bad(where + "." + name, "expected a number");
    }
    if (value > maximum) Bad(where + "." + name, "at most " + std::to_string(maximum));
    return value;
  }

  // A text of at most `longest` bytes.
  std::string Text(const nlohmann::json& object, const char* name, const std::string& where,
                   std::size_t longest = std::string::npos, const std::string& fallback = {}) const {
    auto it = object.find(name);
    if (it == object.end()) return fallback;
    if (!it->is_string()) Bad(where + "." + name, "expected a text");
    std::string text = it->template get<std::string>();
    if (text.size() > longest) Bad(where + "." + name, "at most " + std::to_string(longest) + " characters");
    return text;
  }

  // A text of any length; `fallback` when missing.
  std::string TextOr(const nlohmann::json& object, const char* name, const std::string& where,
                     const std::string& fallback) const {
    return Text(object, name, where, std::string::npos, fallback);
  }

  // true or false.
  bool Flag(const nlohmann::json& object, const char* name, const std::string& where) const {
    auto it = object.find(name);
    if (it == object.end()) return false;
    if (!it->is_boolean()) Bad(where + "." + name, "expected true or false");
    return it->template get<bool>();
  }

  // true or false, or the numbers 1 and 0.
  bool Bit(const nlohmann::json& object, const char* name, const std::string& where) const {
    auto it = object.find(name);
    if (it != object.end() && it->is_boolean()) return it->template get<bool>();
    return Number(object, name, where, 0, 1) != 0;
  }

  // A list of at most `longest` entries (an empty one when missing).
  const nlohmann::json& List(const nlohmann::json& object, const char* name, const std::string& where,
                             std::size_t longest) const {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    auto it = object.find(name);
    if (it == object.end()) return kEmpty;
    if (!it->is_array() || it->size() > longest)
      Bad(where + "." + name, "expected a list of at most " + std::to_string(longest));
    return *it;
  }

  // An object (an empty one when missing).
  const nlohmann::json& Object(const nlohmann::json& object, const char* name,
                               const std::string& where) const {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    auto it = object.find(name);
    if (it == object.end()) return kEmpty;
    if (!it->is_object()) Bad(where + "." + name, "expected an object");
    return *it;
  }

 private:
  std::string prefix_;
};

}  // namespace winhost
