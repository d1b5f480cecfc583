/*
 * Formats, converts, cuts and searches text, mostly into a string the caller passes in. The
 * printf-style functions all end in StrFormatV, which formats into a buffer of its own and
 * replaces the output only afterwards. The version and date functions reach it through
 * FormatUnchecked, with their values widened to the types the format expects.
 */
#include "common/strformat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <locale>
#include <vector>

#include "platform/base/text.h"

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
  // The last 1 is room for the NUL: "%s" allows 2 + 1023 = 1025 characters. As the buffer is
  // separate, an argument may point into `out` itself.
  std::vector<char> buffer(std::strlen(format) + kRoomBeyondFormat + 1);
  int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  // Output that was cut returns the full length it wanted, so only a real formatting error is
  // negative and gives an empty text.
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
  // This works on single bytes, so the length never changes.
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  ctype.tolower(text.data(), text.data() + text.size());
}

void StrLeft(const std::string& text, std::string& out, int n) {
  // The sign is tested before the cast, which would turn -3 into a huge count and return the whole
  // text.
  std::size_t count = n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), text.size());
  out.assign(text, 0, count);
}

void WideToAnsiString(std::string& out, const std::u16string& wide) {
  out = wide.empty() ? std::string() : winhost::WideToAnsi(wide);
}

std::string Utf8Prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is the first byte left out. For the bytes 61 C3 A9 and a limit of 2, A9 is a
  // continuation byte, so end drops to 1 and only 61 is kept.
  std::size_t end = max_bytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end));
}

int StringFind(const std::string& text, const char* pattern) {
  if (pattern == nullptr) return -1;
  const std::size_t at = text.find(pattern);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}
