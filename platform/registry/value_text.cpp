/*
 * Converts registry value data between its stored bytes and the text, hex and JSON forms people
 * write. Strings pass through NameFromStored into UTF-16 units and are laid out low byte first
 * with zero terminators; the reading functions reverse this and end at a zero unit. JsonValueData
 * sits on top: it settles the type first, then picks the builder for it, and falls back to hex
 * bytes for types without a form of their own. Malformed hex and unknown type names come back as
 * empty optionals, which JsonValueData turns into exceptions.
 */
#include "platform/registry/value_text.h"

#include <charconv>
#include <stdexcept>

#include "platform/registry/names.h"
#include "platform/registry/registry.h"

namespace winhost::registry {

namespace {

struct TypeEntry {
  DWORD type;
  const char* name;
};

// Serves both directions of the name lookup. The LITTLE_ENDIAN aliases are handled in TypeFromName
// instead, so TypeName gives just one name per type.
constexpr TypeEntry kTypes[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// Splits units by value, so the order is low byte first on every host: U+20AC becomes AC 20. No
// terminator is added, but two spare bytes are reserved for the one StringData appends.
std::string Utf16Bytes(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

}  // namespace

std::optional<DWORD> TypeFromName(std::string_view name) {
  for (const TypeEntry& entry : kTypes) {
    if (name == entry.name) return entry.type;
  }
  if (name == "REG_DWORD_LITTLE_ENDIAN") return REG_DWORD;
  if (name == "REG_QWORD_LITTLE_ENDIAN") return REG_QWORD;
  // Other types are accepted as plain decimal numbers that use up the whole text: "11" gives 11,
  // while "0x4" stops at the x, and "-1" and "4294967296" fail to parse.
  DWORD number = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec == std::errc() && end == name.data() + name.size() && !name.empty()) return number;
  return std::nullopt;
}

std::string TypeName(DWORD type) {
  for (const TypeEntry& entry : kTypes) {
    if (entry.type == type) return entry.name;
  }
  // TypeFromName reads this decimal form back to the same number.
  return std::to_string(type);
}

// The terminator is part of the data and counts in its size: "A" becomes 41 00 00 00, and an empty
// string is two zero bytes, not zero.
std::string StringData(std::string_view utf8) {
  std::string out = Utf16Bytes(NameFromStored(utf8));
  out.append(2, '\0');
  return out;
}

std::string MultiStringData(const std::vector<std::string>& utf8) {
  std::string out;
  for (const std::string& s : utf8)
    out += StringData(s);
  // Closes the list after the last string's own terminator: "a" and "b" make 4 + 4 + 2 = 10 bytes,
  // and an empty list is just these two. An empty string inside the list looks like this end to
  // StringsOfData.
  out.append(2, '\0');
  return out;
}

// Shifts fix the byte order whatever the host uses: 0x12345678 becomes 78 56 34 12.
std::string DwordData(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string QwordData(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// "0aff", "0a ff" and "0A,FF" all give the same two bytes. Empty input gives an empty string,
// which callers must tell apart from the empty optional for bad input.
std::optional<std::string> HexData(std::string_view hex) {
  std::string out;
  // The first digit of a byte still waiting for its second, or -1 between bytes.
  int high = -1;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c == ' ' || c == ',') {
      if (high >= 0) return std::nullopt;  // separators only between whole bytes
      continue;
    } else {
      return std::nullopt;
    }
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  // A digit left over means an odd count, as in "0a f".
  if (high >= 0) return std::nullopt;
  return out;
}

// Needs no terminator: the text ends at the first zero unit or at the end of the data, and an odd
// last byte is ignored, so 41 00 42 reads as "A".
std::string TextOfData(std::string_view data) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    // Without the unsigned casts a byte from 0x80 up could be sign-extended and set the high bits
    // of the unit.
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                       (static_cast<unsigned char>(data[i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return StoredName(units);
}

std::vector<std::string> StringsOfData(std::string_view data) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i + 1 < data.size()) {
    std::string text = TextOfData(data.substr(i));
    // The step must be counted in UTF-16 units, as the stored text can have a different length.
    // For "a", "b" the offset goes 0, 4, 8, where the empty text ends the list.
    std::size_t units = NameFromStored(text).size();
    if (units == 0) break;
    out.push_back(std::move(text));
    // Skips the terminator as well; if the last string has none, the offset passes the end and the
    // loop condition stops before substr is called again.
    i += (units + 1) * 2;
  }
  return out;
}

// The outputs are valid only on a normal return: `type` is already set when a bad payload throws.
void JsonValueData(const nlohmann::json& value, DWORD& type, std::string& data) {
  if (value.is_string()) {
    type = REG_SZ;
    data = StringData(value.get<std::string>());
    return;
  }
  // The JSON library keeps signed and unsigned integers apart, so a non-negative number held as
  // signed needs the second test. Negative and fractional numbers fall through and are rejected as
  // non-objects.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    std::uint64_t number = value.get<std::uint64_t>();
    // 4294967295 is the largest plain number; a larger one is not widened and needs an explicit
    // REG_QWORD.
    if (number > 0xFFFFFFFFu) throw std::invalid_argument("a plain number must fit a REG_DWORD");
    type = REG_DWORD;
    data = DwordData(static_cast<std::uint32_t>(number));
    return;
  }
  if (!value.is_object() || !value.contains("type")) {
    throw std::invalid_argument("a value must be a string, a number or {\"type\": ..., \"data\": ...}");
  }
  const nlohmann::json& type_field = value["type"];
  std::optional<DWORD> parsed;
  if (type_field.is_string()) parsed = TypeFromName(type_field.get<std::string>());
  if (type_field.is_number_unsigned()) parsed = type_field.get<DWORD>();
  if (!parsed) throw std::invalid_argument("unknown value type " + type_field.dump());
  type = *parsed;
  // Missing data is treated like an explicit null. The contains test must come first, since [] on
  // a const object requires the key to exist.
  nlohmann::json payload = value.contains("data") ? value["data"] : nlohmann::json();
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (!payload.is_string()) throw std::invalid_argument("string data expected");
      data = StringData(payload.get<std::string>());
      return;
    case REG_MULTI_SZ: {
      if (!payload.is_array()) throw std::invalid_argument("an array of strings expected");
      std::vector<std::string> strings;
      for (const auto& s : payload) {
        if (!s.is_string()) throw std::invalid_argument("an array of strings expected");
        strings.push_back(s.get<std::string>());
      }
      data = MultiStringData(strings);
      return;
    }
    case REG_DWORD:
    case REG_QWORD:
      if (payload.is_number_unsigned() || (payload.is_number_integer() && payload.get<std::int64_t>() >= 0)) {
        std::uint64_t number = payload.get<std::uint64_t>();
        if (type == REG_DWORD && number > 0xFFFFFFFFu) throw std::invalid_argument("REG_DWORD out of range");
        data = type == REG_DWORD ? DwordData(static_cast<std::uint32_t>(number)) : QwordData(number);
        return;
      }
      break;  // hex bytes below, for odd sizes
    // Types such as REG_DWORD_BIG_ENDIAN take hex in stored order, with no byte swapping.
    default:
      break;
  }
  // Gives a value of zero bytes; the string types never get here, as they insist on their own
  // payload above.
  if (payload.is_null()) {
    data.clear();
    return;
  }
  if (!payload.is_string()) throw std::invalid_argument("hex data expected");
  auto bytes = HexData(payload.get<std::string>());
  if (!bytes) throw std::invalid_argument("malformed hex data \"" + payload.get<std::string>() + "\"");
  data = *bytes;
}

}  // namespace winhost::registry
