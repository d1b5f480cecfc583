/*
 * Converts narrow text to wide text, formats GUIDs, compares names without regard to case and
 * builds hex dumps. The two global converters share Convert and return memory from umalloc, while
 * the functions in qvsrv return strings or fill the caller's buffer. All GUID forms start from
 * GuidText, so their layout is set in one place and only the character type and destination
 * differ.
 */
#include "libqvsrv/util/text.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "libqvsrv/util/heap.h"
#include "platform/base/text.h"
#include "platform/crt/crt.h"

namespace {

// Measures, then converts (flags 0, the input up to its terminator).
WCHAR* Convert(UINT code_page, const char* text) {
  // The caller owns the result and releases it with ufree. Null comes back for null input and for
  // a failed conversion.
  if (text == nullptr) return nullptr;
  // With -1 as the input length the count includes the terminator, so an empty text gives 1 and 0
  // can only mean failure.
  const int length = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  auto* out = static_cast<WCHAR*>(umalloc(static_cast<std::size_t>(length) * sizeof(WCHAR)));
  if (MultiByteToWideChar(code_page, 0, text, -1, out, length) != length) {
    ufree(out);
    return nullptr;
  }
  return out;
}

std::string GuidText(const GUID& guid, bool braces) {
  // The longest result is 36 characters plus two braces, 38 in all, so it fits with its
  // terminator.
  char text[40];
  std::snprintf(text, sizeof text, "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s", braces ? "{" : "",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7],
                braces ? "}" : "");
  return text;
}

template <class Char>
Char* CopyCut(const std::string& text, Char* buffer, std::size_t size) {
  // With no buffer or no room nothing is written. A size of 39 holds the full form with braces and
  // its terminator.
  if (buffer == nullptr || size == 0) return buffer;
  const std::size_t copied = text.size() < size ? text.size() : size;
  for (std::size_t i = 0; i < copied; ++i)
    buffer[i] = static_cast<Char>(text[i]);
  if (copied < size) buffer[copied] = 0;
  return buffer;
}

}  // namespace

WCHAR* UTF8toTSTR(const char* text) {
  return Convert(CP_UTF8, text);
}

WCHAR* ASCIItoTSTR(const char* text) {
  // CP_ACP is the system's ANSI code page, so bytes above 127 depend on the system's settings.
  return Convert(CP_ACP, text);
}

namespace qvsrv {

std::u16string UTF8toCStrW(const char* text) {
  if (text == nullptr) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return {};
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), length) != length) return {};
  // The measured length included the terminator, which must not stay in the string as a character.
  out.pop_back();
  return out;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  auto fold = [](char16_t c) -> char16_t {
    // Folds A to Z and the Latin-1 capitals 0xC0 to 0xDE by adding 0x20. 0xD7 is the
    // multiplication sign, not a letter, and would otherwise equal the division sign 0xF7. Other
    // characters must match exactly.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      return static_cast<char16_t>(c + 0x20);
    return c;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

char* GUIDtoStringA(const GUID& guid, char* buffer, std::size_t size, bool braces) {
  return CopyCut(GuidText(guid, braces), buffer, size);
}

WCHAR* GUIDtoStringW(const GUID& guid, WCHAR* buffer, std::size_t size, bool braces) {
  return CopyCut(GuidText(guid, braces), buffer, size);
}

std::string GUIDtoCStrA(const GUID& guid, bool braces) {
  return GuidText(guid, braces);
}

std::u16string GUIDtoCStrW(const GUID& guid, bool braces) {
  const std::string text = GuidText(guid, braces);
  // The GUID text is plain ASCII, so widening each character is a complete conversion.
  return std::u16string(text.begin(), text.end());
}

std::vector<std::u16string> HexDump(const void* data, std::size_t length, std::uint64_t start_offset,
                                    const WCHAR* prefix_format) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<std::u16string> lines;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (prefix_format == nullptr) prefix_format = u"%04llX: ";
  // One line per 16 bytes: 17 bytes give two lines, the second with one byte and 15 blanks. A
  // length of 0 gives no lines.
  for (std::size_t line = 0; line < length; line += 16) {
    WCHAR prefix[32];
    // A custom format must take one unsigned long long, the offset of the line's first byte. The
    // terminator is set by hand because _snwprintf may leave it out when the text fills the limit.
    crt::_snwprintf(prefix, 31, prefix_format, static_cast<unsigned long long>(start_offset + line));
    prefix[31] = u'\0';
    std::u16string text(prefix);
    std::u16string characters;
    for (std::size_t i = 0; i < 16; ++i) {
      if (line + i < length) {
        const std::uint8_t byte = bytes[line + i];
        // The dash before the ninth byte marks the middle of the line.
        text.push_back(i == 8 ? u'-' : u' ');
        text.push_back(static_cast<char16_t>(kDigits[byte >> 4]));
        text.push_back(static_cast<char16_t>(kDigits[byte & 15]));
        characters.push_back(std::isprint(byte) ? static_cast<char16_t>(byte) : u'.');
      } else {
        // Three spaces match the width of a separator and two digits, so the character column
        // stays aligned on a short last line.
        text.append(u"   ");
        characters.push_back(u' ');
      }
    }
    text.append(u"  ");
    text.append(characters);
    lines.push_back(std::move(text));
  }
  return lines;
}

std::u16string FormatText(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = crt::FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace qvsrv
