/*
 * Writes and reads registration files, the text format of the Windows registry editor. Formatting
 * builds the whole text in the stored name form and converts it to UTF-16 at the end; parsing
 * decodes first, joins continued hex lines, then handles one logical line at a time. A key line
 * opens a new entry and the value lines after it go to the latest entry, so file order is kept.
 * The first malformed line ends the parse with a message and no keys.
 */
#include "platform/registry/reg_file.h"

#include <cstdio>

#include "platform/registry/names.h"
#include "platform/registry/registry.h"
#include "platform/registry/value_text.h"

namespace winhost::registry {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::size_t kLineWidth = 80;

// Escapes the two characters that ReadQuoted would otherwise take as the start of an escape or as
// the end of the string.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// "hex:" or "hex(N):" and the bytes, wrapped with trailing backslashes as the format does.
std::string HexLine(const std::string& prefix, const std::string& data) {
  std::string line = prefix;
  std::size_t width = prefix.size();
  char byte[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
    line += byte;
    width += 2;
    if (i + 1 < data.size()) {
      line += ',';
      ++width;
      // Breaks only after a comma, so the last byte is never followed by a backslash. With the
      // prefix "A"=hex: (8 characters) the first row holds 23 bytes, as 8 + 23 * 3 = 77 is the
      // first width to reach 76; later rows start at 2 and hold 25.
      if (width >= kLineWidth - 4) {
        line += "\\\r\n  ";
        width = 2;
      }
    }
  }
  return line;
}

std::string FormatValue(const RegFileValue& value) {
  std::string line = value.name.empty() ? "@" : Quote(value.name);
  line += '=';
  if (value.remove) return line + "-";
  if (value.type == REG_SZ) {
    std::string text = TextOfData(value.data);
    // Data that the quoted form can't reproduce byte for byte falls through to the hex form, so
    // nothing is lost on the way back.
    if (StringData(text) == value.data) return line + Quote(text);
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    std::uint32_t number = 0;
    // The bytes are little-endian, so the last one is the highest: 2a 00 00 00 prints as
    // dword:0000002a. A REG_DWORD of another size takes the hex form with its type number.
    for (int i = 3; i >= 0; --i)
      number = (number << 8) | static_cast<unsigned char>(value.data[i]);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", number);
    return line + "dword:" + text;
  }
  if (value.type == REG_BINARY) return HexLine(line + "hex:", value.data);
  // The longest case, hex(ffffffff): with its NUL, takes 15 characters.
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
  return HexLine(line + prefix, value.data);
}

std::string ToUtf16File(const std::string& utf8) {
  // The byte order mark, then each unit low byte first: the layout DecodeFile recognizes.
  std::string out = "\xFF\xFE";
  for (char16_t u : NameFromStored(utf8)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::string DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return StoredName(units);
  }
  // Bytes without the UTF-16 mark are taken as UTF-8 text, with or without a mark of its own.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return std::string(bytes);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  // The carriage return goes too, so lines split at the line feed may end in CRLF or LF.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Reads a quoted string at the start of `s` (escapes \\ and \"), leaving `s` after its closing quote.
std::optional<std::string> ReadQuoted(std::string_view& s) {
  // On failure s is left as it was; it is cut once the closing quote is found.
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      // The character after a backslash is taken literally, so \n gives the letter n and not a
      // line feed.
      out.push_back(s[++i]);
    } else if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

// Fills value from the text after the equals sign, choosing the form by its prefix. The text must
// come trimmed, since "-" is compared whole. On failure reason is set and the caller drops the
// value.
bool ParseData(std::string_view text, RegFileValue& value, std::string& reason) {
  if (text == "-") {
    value.remove = true;
    return true;
  }
  if (!text.empty() && text.front() == '"') {
    auto quoted = ReadQuoted(text);
    if (!quoted || !Trim(text).empty()) {
      reason = "malformed string data";
      return false;
    }
    value.type = REG_SZ;
    value.data = StringData(*quoted);
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    std::string_view digits = text.substr(6);
    // Eight hex digits are the most that 32 bits hold, so the sum below can't overflow.
    if (digits.empty() || digits.size() > 8) {
      reason = "dword: takes 1 to 8 hex digits";
      return false;
    }
    std::uint32_t number = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) {
        reason = "dword: takes hex digits";
        return false;
      }
      number = number * 16 + static_cast<std::uint32_t>(d);
    }
    value.type = REG_DWORD;
    value.data = DwordData(number);
    return true;
  }
  if (text.substr(0, 3) == "hex") {
    std::string_view rest = text.substr(3);
    DWORD type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      std::size_t close = rest.find(')');
      // close is the digit count plus one: 1 means empty parentheses, and above 9 the type would
      // have more than eight digits. For hex(2) it is 2, and the single digit gives type 2.
      if (close == std::string_view::npos || close == 1 || close > 9) {
        reason = "malformed hex(type)";
        return false;
      }
      type = 0;
      for (char c : rest.substr(1, close - 1)) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) {
          reason = "malformed hex(type)";
          return false;
        }
        type = type * 16 + static_cast<DWORD>(d);
      }
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') {
      reason = "hex data needs a colon";
      return false;
    }
    auto bytes = HexData(rest.substr(1));
    if (!bytes) {
      reason = "malformed hex data";
      return false;
    }
    value.type = type;
    value.data = *bytes;
    return true;
  }
  reason = "unknown data form";
  return false;
}

}  // namespace

std::string FormatRegFile(const std::vector<RegFileKey>& keys) {
  std::string text(kHeader);
  text += "\r\n\r\n";
  for (const RegFileKey& key : keys) {
    text += key.remove ? "[-" : "[";
    text += key.path + "]\r\n";
    for (const RegFileValue& value : key.values)
      text += FormatValue(value) + "\r\n";
    text += "\r\n";
  }
  return ToUtf16File(text);
}

std::optional<std::vector<RegFileKey>> ParseRegFile(std::string_view bytes, std::string& error) {
  std::string text = DecodeFile(bytes);
  std::vector<RegFileKey> keys;
  bool header_seen = false;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  auto fail = [&](std::size_t line, const std::string& reason) {
    error = "line " + std::to_string(line) + ": " + reason;
    return std::nullopt;
  };
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line(Trim(std::string_view(text).substr(pos, end - pos)));
    pos = end + 1;
    // Remembers where a logical line began, so an error in joined hex data points at its first row
    // while line_number goes on counting.
    std::size_t first_line = ++line_number;
    // Hex data continues on the next line after a trailing backslash.
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
           pos < text.size()) {
      line.pop_back();
      end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      // Trimming removes the leading spaces of a continued row but keeps its trailing backslash,
      // which makes the loop fetch the next one.
      line += Trim(std::string_view(text).substr(pos, end - pos));
      pos = end + 1;
      ++line_number;
    }
    if (line.empty() || line.front() == ';') continue;
    if (!header_seen) {
      if (line != kHeader && line != kOldHeader)
        return fail(first_line, "not a registration file (no header)");
      header_seen = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return fail(first_line, "a key line must end with ]");
      RegFileKey key;
      // Cuts the outer brackets, so a ] inside the key name survives. The length is at least two
      // here, as a lone [ doesn't end in ].
      std::string_view path = std::string_view(line).substr(1, line.size() - 2);
      if (!path.empty() && path.front() == '-') {
        key.remove = true;
        path.remove_prefix(1);
      }
      if (path.empty()) return fail(first_line, "empty key path");
      key.path = std::string(path);
      keys.push_back(std::move(key));
      continue;
    }
    // Must come before the use of keys.back(), which is undefined on an empty vector.
    if (keys.empty()) return fail(first_line, "a value before any key");
    if (keys.back().remove) return fail(first_line, "a value under a key being deleted");
    RegFileValue value;
    std::string_view rest = line;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      auto name = ReadQuoted(rest);
      if (!name) return fail(first_line, "a value name must be quoted");
      value.name = *name;
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') return fail(first_line, "= expected after the value name");
    rest = Trim(rest.substr(1));
    std::string reason;
    if (!ParseData(rest, value, reason)) return fail(first_line, reason);
    keys.back().values.push_back(std::move(value));
  }
  if (!header_seen) return fail(line_number == 0 ? 1 : line_number, "not a registration file (no header)");
  return keys;
}

}  // namespace winhost::registry
