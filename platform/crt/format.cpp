// The printf family with the Windows rules (crt.h).
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/text.h"
#include "platform/crt/crt.h"

namespace crt {
namespace {

// va_list travels by reference inside a wrapper, so every helper consumes the caller's arguments.
struct Arguments {
  // On some platforms va_list is an array type, which turns into a pointer when passed as a
  // parameter. As a struct member it can be passed by reference the same way everywhere.
  va_list list;
};

// The argument sizes that a prefix can ask for. kNone, kL and k32 all end in a 32-bit read in
// IntegerText, while kLL and kPointer both read 64 bits.
enum class Length { kNone, kHH, kH, kL, kLL, kLongDouble, kPointer, k32 };

// One parsed conversion. A width or precision of -1 means that none was given, which differs from
// 0: "%.0f" prints no decimals, while "%f" leaves the number to the host's default.
struct FieldFormat {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
  Length length = Length::kNone;
  bool wide_length = false;    // "l" or "w" on c and s
  bool narrow_length = false;  // "h" on c and s
  char conversion = 0;
};

// Reads decimal digits and leaves `at` on the first other character; without digits the result is
// 0, so "%.s" has precision 0. Growth stops once the value reaches 100000, which prevents
// overflow, but the remaining digits are still skipped: "1234567" gives 123456.
template <class Char>
int ReadNumber(const Char*& at) {
  long value = 0;
  while (*at >= '0' && *at <= '9') {
    if (value < 100000) value = value * 10 + (*at - '0');
    ++at;
  }
  return static_cast<int>(value);
}

// Parses one conversion after its "%"; `at` ends past the conversion letter. False for an unknown one
// (printed as written).
template <class Char>
bool ParseFieldFormat(const Char*& at, Arguments& args, FieldFormat& fmt) {
  // Flags may come in any order and may repeat. A leading 0 is taken here, so "%04d" yields the
  // zero flag and then the width 4.
  for (;; ++at) {
    if (*at == '-')
      fmt.left = true;
    else if (*at == '+')
      fmt.plus = true;
    else if (*at == ' ')
      fmt.space = true;
    else if (*at == '#')
      fmt.alternate = true;
    else if (*at == '0')
      fmt.zero = true;
    else
      break;
  }
  if (*at == '*') {
    fmt.width = va_arg(args.list, int);
    if (fmt.width < 0) {
      // A negative width from the arguments means left alignment with its absolute value. The
      // smallest int has no positive counterpart, so it becomes 0 instead of overflowing.
      fmt.left = true;
      fmt.width = fmt.width == -2147483647 - 1 ? 0 : -fmt.width;
    }
    ++at;
  } else if (*at >= '0' && *at <= '9') {
    fmt.width = ReadNumber(at);
  }
  if (*at == '.') {
    ++at;
    if (*at == '*') {
      fmt.precision = va_arg(args.list, int);
      // A negative precision from the arguments counts as not given.
      if (fmt.precision < 0) fmt.precision = -1;
      ++at;
    } else {
      fmt.precision = ReadNumber(at);
    }
  }
  // At most one prefix is read. "h" and "l" set both a size, which integers use, and a text kind,
  // which c and s use, because the conversion letter is not known yet.
  switch (*at) {
    case 'h':
      ++at;
      fmt.narrow_length = true;
      fmt.length = Length::kH;
      if (*at == 'h') {
        fmt.length = Length::kHH;
        ++at;
      }
      break;
    case 'l':
      ++at;
      fmt.wide_length = true;
      fmt.length = Length::kL;
      if (*at == 'l') {
        fmt.length = Length::kLL;
        ++at;
      }
      break;
    case 'w':
      ++at;
      fmt.wide_length = true;
      break;
    case 'q':
      ++at;
      fmt.length = Length::kLL;
      break;
    case 'L':
      ++at;
      fmt.length = Length::kLongDouble;
      break;
    case 'z':
    case 't':
    case 'j':
      ++at;
      fmt.length = Length::kPointer;
      break;
    case 'I':
      ++at;
      // The second character is looked at only when the first one matches, so a format that ends
      // after "I" is not read past its NUL.
      if (at[0] == '6' && at[1] == '4') {
        fmt.length = Length::kLL;
        at += 2;
      } else if (at[0] == '3' && at[1] == '2') {
        fmt.length = Length::k32;
        at += 2;
      } else {
        fmt.length = Length::kPointer;
      }
      break;
    default:
      break;
  }
  const Char c = *at;
  // The format ended inside a conversion. `at` must stay on the NUL, because the loop in Format
  // stops there and would otherwise run past the end.
  if (c == 0) return false;
  ++at;
  // Checked before the cast to char, which would drop the upper byte: U+0164 would turn into 0x64
  // and pass for "d".
  if (c > 0x7F) return false;
  fmt.conversion = static_cast<char>(c);
  // strchr also finds the terminating NUL of its list, which is why a zero character has to be
  // turned away above.
  return std::strchr("diouxXcCsSpneEfFgGaA%", fmt.conversion) != nullptr;
}

// Output: a sink that counts everything and keeps what fits.
template <class Char>
struct Sink {
  // Holds the complete text. Cutting it to a caller's buffer is left to CopyWindows and
  // CopyTerminated, so the full length is known by then.
  std::basic_string<Char> text;
  void Put(Char c) { text.push_back(c); }
  void Put(std::basic_string_view<Char> part) { text.append(part); }
};

// Copies byte by byte without decoding, which is right for ASCII only, such as the digits and
// signs from NumberText.
template <class Char>
std::basic_string<Char> Widen(std::string_view ascii) {
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

// The printf of the host for numbers, built from the fmt with the argument already fetched.
std::string NumberText(const FieldFormat& fmt, const char* length, char conversion, auto value) {
  // Rebuilds a host format from the parsed parts and puts in the length that fits `value`: "%04X"
  // becomes "%04llX" for a 64-bit value. The host applies flags, width and precision, so callers
  // must not pad the result to the same width again.
  std::string format = "%";
  if (fmt.left) format += '-';
  if (fmt.plus) format += '+';
  if (fmt.space) format += ' ';
  if (fmt.alternate) format += '#';
  if (fmt.zero) format += '0';
  if (fmt.width >= 0) format += std::to_string(fmt.width);
  if (fmt.precision >= 0) format += "." + std::to_string(fmt.precision);
  format += length;
  format += conversion;
  // The first call only measures. The string then gets one extra place for the NUL that snprintf
  // writes, and the resize takes it off again. An error and an empty result, such as "%.0d" with
  // 0, both return an empty string.
  const int needed = std::snprintf(nullptr, 0, format.c_str(), value);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

// Fetches the argument in the size that Windows gives the prefix, cuts it to char or short where
// asked, and widens it to 64 bits. One host length, "ll", then fits all cases. "%hd" with 65535
// becomes -1, and "%hhx" with 0x1FF prints "ff".
std::string IntegerText(const FieldFormat& fmt, Arguments& args) {
  const bool is_signed = fmt.conversion == 'd' || fmt.conversion == 'i';
  if (is_signed) {
    long long value = 0;
    switch (fmt.length) {
      case Length::kLL:
      case Length::kPointer:
        value = va_arg(args.list, long long);
        break;
      case Length::kHH:
        value = static_cast<signed char>(va_arg(args.list, int));
        break;
      case Length::kH:
        value = static_cast<short>(va_arg(args.list, int));
        break;
      default:
        value = va_arg(args.list, int);
        break;  // "l" is 32 bits
    }
    return NumberText(fmt, "ll", fmt.conversion, value);
  }
  // Unsigned values widen with zeros, so "%lx" of 0xFFFFFFFF prints eight digits and not sixteen.
  unsigned long long value = 0;
  switch (fmt.length) {
    case Length::kLL:
    case Length::kPointer:
      value = va_arg(args.list, unsigned long long);
      break;
    case Length::kHH:
      value = static_cast<unsigned char>(va_arg(args.list, unsigned));
      break;
    case Length::kH:
      value = static_cast<unsigned short>(va_arg(args.list, unsigned));
      break;
    default:
      value = va_arg(args.list, unsigned);
      break;
  }
  return NumberText(fmt, "ll", fmt.conversion, value);
}

// Pads a converted field to the width.
template <class Char>
void PutField(Sink<Char>& sink, const FieldFormat& fmt, std::basic_string_view<Char> field) {
  // The comparison comes first because the unsigned subtraction would wrap for a field longer than
  // the width. Such a field is printed whole. Width counts units of Char, so in a narrow format a
  // two-byte character fills two columns.
  const std::size_t pad = fmt.width > 0 && static_cast<std::size_t>(fmt.width) > field.size()
                              ? static_cast<std::size_t>(fmt.width) - field.size()
                              : 0;
  // Zeros go only in front of a field; behind it they would read as part of the value.
  const Char fill = (fmt.zero && !fmt.left) ? Char('0') : Char(' ');
  if (!fmt.left) sink.Put(std::basic_string<Char>(pad, fill));
  sink.Put(field);
  if (fmt.left) sink.Put(std::basic_string<Char>(pad, Char(' ')));
}

template <class Char>
std::basic_string<Char> FromWide(std::u16string_view text) {
  // The size of Char tells wide from narrow. The branch has to be chosen at compile time, since
  // the other one returns a different string type.
  if constexpr (sizeof(Char) == 2) {
    return std::u16string(text);
  } else {
    return winhost::WideToUtf8(text);
  }
}

template <class Char>
std::basic_string<Char> FromNarrow(std::string_view text) {
  if constexpr (sizeof(Char) == 2) {
    return winhost::Utf8ToWide(text);
  } else {
    return std::string(text);
  }
}

template <class Char>
void PutText(Sink<Char>& sink, const FieldFormat& fmt, bool wide_argument, Arguments& args) {
  // Finds the length of the text, at most the precision. The precision is tested before the
  // character is read, so text with a precision needs no NUL: "%.3s" reads three characters of
  // "abcdef" and no fourth. The count is in units of the argument, before any conversion.
  const auto cut = [&](auto text) {
    std::size_t length = 0;
    while ((fmt.precision < 0 || length < static_cast<std::size_t>(fmt.precision)) && text[length] != 0)
      ++length;
    return length;
  };
  std::basic_string<Char> field;
  if (wide_argument) {
    const WCHAR* text = va_arg(args.list, const WCHAR*);
    if (text == nullptr) text = u"(null)";
    field = FromWide<Char>(std::u16string_view(text, cut(text)));
  } else {
    const char* text = va_arg(args.list, const char*);
    if (text == nullptr) text = "(null)";
    field = FromNarrow<Char>(std::string_view(text, cut(text)));
  }
  FieldFormat plain = fmt;
  // Text is padded with blanks even when the format has the zero flag, as in "%05s".
  plain.zero = false;
  PutField<Char>(sink, plain, field);
}

template <class Char>
void PutCharacter(Sink<Char>& sink, const FieldFormat& fmt, bool wide_argument, Arguments& args) {
  // A char or WCHAR passed through "..." arrives promoted to int, so it must be fetched as int and
  // narrowed afterwards.
  const int value = va_arg(args.list, int);
  std::basic_string<Char> field;
  if (wide_argument) {
    const char16_t c = static_cast<char16_t>(value);
    field = FromWide<Char>(std::u16string_view(&c, 1));
  } else {
    const char c = static_cast<char>(value);
    field = FromNarrow<Char>(std::string_view(&c, 1));
  }
  FieldFormat plain = fmt;
  plain.zero = false;
  PutField<Char>(sink, plain, field);
}

// Walks the format once, copying plain characters and taking arguments in the order of the
// conversions. Each conversion must take exactly the arguments it stands for, or all later ones
// would read the wrong values.
template <class Char>
void Format(Sink<Char>& sink, const Char* format, Arguments& args) {
  constexpr bool kWideFormat = sizeof(Char) == 2;
  if (format == nullptr) return;
  const Char* at = format;
  while (*at != 0) {
    if (*at != '%') {
      sink.Put(*at++);
      continue;
    }
    // Remembers the "%", so that an unknown conversion can be put out in full with its flags and
    // width.
    const Char* start = at++;
    FieldFormat fmt;
    if (!ParseFieldFormat(at, args, fmt)) {
      // Printed as written.
      sink.Put(std::basic_string_view<Char>(start, static_cast<std::size_t>(at - start)));
      continue;
    }
    switch (fmt.conversion) {
      case '%':
        sink.Put(Char('%'));
        break;
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        // Width and flags are already applied by NumberText, so the text goes to the sink without
        // PutField.
        const std::string text = IntegerText(fmt, args);
        sink.Put(std::basic_string_view<Char>(Widen<Char>(text)));
        break;
      }
      case 'p': {
        // The digits get a format of their own, always 16 with leading zeros. The caller's width
        // is applied afterwards: "%20p" puts four blanks in front.
        FieldFormat pointer;
        pointer.width = 16;
        pointer.zero = true;
        pointer.conversion = 'X';
        const auto value = reinterpret_cast<std::uintptr_t>(va_arg(args.list, void*));
        const std::string text = NumberText(pointer, "ll", 'X', static_cast<unsigned long long>(value));
        PutField<Char>(sink, fmt, Widen<Char>(text));
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        const double value = va_arg(args.list, double);  // long double is double on Windows
        sink.Put(std::basic_string_view<Char>(Widen<Char>(NumberText(fmt, "", fmt.conversion, value))));
        break;
      }
      case 'c':
      case 'C': {
        // "c" follows the kind of the format and "C" takes the other one; a prefix then overrides
        // either. The two checks cannot both apply, since only one prefix is parsed.
        bool wide = fmt.conversion == 'c' ? kWideFormat : !kWideFormat;
        if (fmt.narrow_length) wide = false;
        if (fmt.wide_length) wide = true;
        PutCharacter(sink, fmt, wide, args);
        break;
      }
      case 's':
      case 'S': {
        bool wide = fmt.conversion == 's' ? kWideFormat : !kWideFormat;
        if (fmt.narrow_length) wide = false;
        if (fmt.wide_length) wide = true;
        PutText(sink, fmt, wide, args);
        break;
      }
      // The pointer is still taken from the arguments, so that the conversions after it read their
      // own.
      case 'n':
        // Refused, as the Windows runtime refuses it: nothing is written through the pointer.
        (void)va_arg(args.list, void*);
        break;
      default:
        break;
    }
  }
}

template <class Char>
std::basic_string<Char> FormatToString(const Char* format, va_list list) {
  Arguments args;
  // Works on a copy, so the caller's list is not used up and stays the caller's to end. The copy
  // needs its own va_end.
  va_copy(args.list, list);
  Sink<Char> sink;
  Format(sink, format, args);
  va_end(args.list);
  // The explicit move is needed because a member of a local object is not moved on return by
  // itself.
  return std::move(sink.text);
}

// Windows' _vsnprintf rule.
template <class Char>
int CopyWindows(const std::basic_string<Char>& text, Char* buffer, std::size_t count) {
  // Without a buffer the result is -1 for any text that isn't empty, not a length; _vscwprintf and
  // _vscprintf measure.
  if (buffer == nullptr || count == 0) return text.empty() ? 0 : -1;
  // With a count of 6, eight characters leave the first six and return -1, six fill the buffer
  // without a NUL and return 6, and five get a NUL and return 5.
  if (text.size() > count) {
    std::memcpy(buffer, text.data(), count * sizeof(Char));
    return -1;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
  if (text.size() < count) buffer[text.size()] = 0;
  return static_cast<int>(text.size());
}

// The ISO rule: cut and terminated.
template <class Char>
std::size_t CopyTerminated(const std::basic_string<Char>& text, Char* buffer, std::size_t count) {
  // Also keeps `count - 1` below from wrapping around at 0.
  if (buffer == nullptr || count == 0) return 0;
  // One place is kept for the NUL: six characters with a count of 4 leave three. Callers work out
  // their own result from the full text.
  const std::size_t copied = text.size() < count ? text.size() : count - 1;
  std::memcpy(buffer, text.data(), copied * sizeof(Char));
  buffer[copied] = 0;
  return copied;
}

// A short write counts as failure. An empty text succeeds without a call to fwrite, but a null
// stream fails even then.
int Write(std::FILE* stream, const std::string& text) {
  if (stream == nullptr) return -1;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return -1;
  return static_cast<int>(text.size());
}

}  // namespace

std::u16string FormatV(const WCHAR* format, va_list args) {
  return FormatToString(format, args);
}

std::string FormatV(const char* format, va_list args) {
  return FormatToString(format, args);
}

int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args) {
  return CopyWindows(FormatToString(format, args), buffer, count);
}

int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = crt::_vsnwprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

int vswprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args) {
  const std::u16string text = FormatToString(format, args);
  CopyTerminated(text, buffer, count);
  // A text exactly as long as the count counts as cut, because the NUL needs a place: with a count
  // of 6, five characters return 5 and six return -1.
  return text.size() < count ? static_cast<int>(text.size()) : -1;
}

int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = crt::vswprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

// The NUL is not counted, so a buffer for the text needs one place more.
int _vscwprintf(const WCHAR* format, va_list args) {
  return static_cast<int>(FormatToString(format, args).size());
}

int vfwprintf(std::FILE* stream, const WCHAR* format, va_list args) {
  const std::u16string text = FormatToString(format, args);
  // The stream gets UTF-8, but the result counts UTF-16 units: one accented letter returns 1
  // although two bytes are written.
  return Write(stream, winhost::WideToUtf8(text)) < 0 ? -1 : static_cast<int>(text.size());
}

int fwprintf(std::FILE* stream, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = crt::vfwprintf(stream, format, args);
  va_end(args);
  return result;
}

int wprintf(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = crt::vfwprintf(stdout, format, args);
  va_end(args);
  return result;
}

// Adds no line feed of its own and returns 0 on success, not a length.
int fputws(const WCHAR* text, std::FILE* stream) {
  if (text == nullptr) return -1;
  return Write(stream, winhost::WideToUtf8(std::u16string_view(text, wcslen(text)))) < 0 ? -1 : 0;
}

int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args) {
  return CopyWindows(FormatToString(format, args), buffer, count);
}

int _snprintf(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = crt::_vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

int vsnprintf(char* buffer, std::size_t count, const char* format, va_list args) {
  const std::string text = FormatToString(format, args);
  CopyTerminated(text, buffer, count);
  // The full length comes back even when the text was cut, so a null buffer with a count of 0 can
  // be used to measure.
  return static_cast<int>(text.size());
}

int snprintf(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = crt::vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

int _vscprintf(const char* format, va_list args) {
  return static_cast<int>(FormatToString(format, args).size());
}

int vfprintf(std::FILE* stream, const char* format, va_list args) {
  // The result counts bytes before the stream translates line ends: "x\n" returns 2, though a
  // text-mode file receives three bytes.
  return Write(stream, FormatToString(format, args));
}

int fprintf(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The qualified name keeps the lookup through the FILE argument from also finding the C
  // library's own vfprintf.
  const int result = crt::vfprintf(stream, format, args);
  va_end(args);
  return result;
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = crt::vfprintf(stdout, format, args);
  va_end(args);
  return result;
}

}  // namespace crt
