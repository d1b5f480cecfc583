#include "common/strformat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <locale>
#include <vector>

namespace {

constexpr std::size_t kRoomBeyondFormat = 1023;

// The callers' formats are their own constants; these forward them with the values they expect.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void FormatUnchecked(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  StrFormatV(out, format, args);
  va_end(args);
}
#pragma GCC diagnostic pop

}  // namespace

void StrFormatV(std::string& out, const char* format, va_list args) {
  if (format == nullptr) {
    out.clear();
    return;
  }
  std::vector<char> buffer(std::strlen(format) + kRoomBeyondFormat + 1);
  int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (written < 0) buffer[0] = '\0';
  out.assign(buffer.data());  // up to the first NUL; vsnprintf always terminates within the buffer
}

void StrFormat(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  StrFormatV(out, format, args);
  va_end(args);
}

void StrFormatVersion(std::string& out, const char* format, const WORD* v1, const WORD* v2, const WORD* v3,
                      const WORD* v4) {
  FormatUnchecked(out, format, static_cast<unsigned>(*v1), static_cast<unsigned>(*v2),
                  static_cast<unsigned>(*v3), static_cast<unsigned>(*v4));
}

void StrFormatDateTime(std::string& out, const char* format, const WORD* year, const WORD* month,
                       const WORD* day, const WORD* hour, const WORD* minute, const WORD* second) {
  FormatUnchecked(out, format, static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day),
                  static_cast<int>(*hour), static_cast<int>(*minute), static_cast<int>(*second));
}

void StrToLower(std::string& text) {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  ctype.tolower(text.data(), text.data() + text.size());
}

void StrLeft(const std::string& text, std::string& out, int n) {
  std::size_t count = n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), text.size());
  out.assign(text, 0, count);
}
