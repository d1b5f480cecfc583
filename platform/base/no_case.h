// Names that compare without case, as Windows compares them: ASCII letters fold, other bytes (UTF-8
// sequences included) must match as they are.
#pragma once

#include <string_view>

namespace winhost {

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace winhost
