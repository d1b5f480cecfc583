// The five characters that markup reserves, escaped, so that any text may stand in an attribute
// value, element content or comment: one form for narrow (UTF-8) and wide (UTF-16) texts.
#pragma once

#include <string>
#include <string_view>

template <class Char>
std::basic_string<Char> XmlEscapedText(std::basic_string_view<Char> text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  for (const Char c : text) {
    const char* entity = nullptr;
    switch (c) {
      case Char('&'):
        entity = "&amp;";
        break;
      case Char('<'):
        entity = "&lt;";
        break;
      case Char('>'):
        entity = "&gt;";
        break;
      case Char('"'):
        entity = "&quot;";
        break;
      case Char('\''):
        entity = "&apos;";
        break;
      default:
        out += c;
        continue;
    }
    for (; *entity != '\0'; ++entity)
      out += static_cast<Char>(*entity);
  }
  return out;
}

inline std::string XmlEscaped(std::string_view text) {
  return XmlEscapedText(text);
}
inline std::u16string XmlEscaped(std::u16string_view text) {
  return XmlEscapedText(text);
}
