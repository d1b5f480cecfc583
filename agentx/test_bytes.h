// For tests: byte strings written as hex ("01 02 ff"), and concatenation of byte strings and text.
#pragma once

#include <cctype>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

using AxBytes = std::vector<BYTE>;

// Hex digit pairs; spaces, '|' and newlines between them are ignored.
inline AxBytes AxHex(std::string_view hex) {
  AxBytes out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '|' || c == '\n') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not a hex digit");
    int v = std::isdigit(static_cast<unsigned char>(c))
                ? c - '0'
                : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<BYTE>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

inline AxBytes AxText(std::string_view text) {
  return AxBytes(text.begin(), text.end());
}

template <typename... Parts>
AxBytes AxCat(const Parts&... parts) {
  AxBytes out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}
