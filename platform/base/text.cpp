/*
 * Converts text between UTF-16 and either UTF-8 or Windows-1252. Both Win32-style functions take
 * the same path: check the buffers and choose the page, check the flags, find the source length,
 * push the output through a counting sink, and turn the count into a result or an error. Because
 * the sink also counts what it can't store, a size probe and a real write run the same loop. The
 * UTF-8 decoder and the UTF-16 walker leave bad input to callbacks, which lets the strict,
 * replacing and convenience forms share them. No state is kept between calls, so a character split
 * over two calls counts as invalid in both.
 */
#include "platform/base/text.h"

#include <climits>

#include "platform/base/errors.h"

namespace {

// Windows-1252 bytes 0x80..0x9F; the undefined ones keep their C1 control value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char16_t kReplacement = 0xFFFD;

char16_t Cp1252ToWide(unsigned char byte) {
  // Only 0x80 to 0x9F need the table; any other byte is its own code. 0x80 becomes U+20AC, while
  // 0xA9 stays U+00A9.
  return (byte >= 0x80 && byte < 0xA0) ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

// The 1252 byte for a UTF-16 unit, or -1 when 1252 has none.
int WideToCp1252(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  // Units 0x80 to 0x9F are searched for too, since only the undefined bytes keep their own value:
  // U+0081 is found at index 1 and gives 0x81, but U+0080 is not in the table and gives -1.
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == unit) return 0x80 + i;
  }
  return -1;
}

enum class Page { kUtf8, kCp1252, kUnknown };

Page PageOf(UINT code_page) {
  switch (code_page) {
    case CP_UTF8:
      return Page::kUtf8;
    case CP_ACP:
    case CP_OEMCP:
    case CP_1252:
      return Page::kCp1252;
    default:
      return Page::kUnknown;
  }
}

// Collects output units: counts them when there is no destination, else writes while room remains.
template <class Unit>
class Sink {
 public:
  Sink(Unit* destination, std::size_t capacity) : destination_(destination), capacity_(capacity) {}
  void Put(Unit unit) {
    if (destination_ != nullptr && count_ < capacity_) destination_[count_] = unit;
    // Counting goes on after the room runs out, so count() is the size the whole output needs.
    // With a capacity of 2 and three units, two are stored and count() is 3, which Finish turns
    // into an error.
    ++count_;
  }
  std::size_t count() const { return count_; }

 private:
  Unit* destination_;
  std::size_t capacity_;
  std::size_t count_ = 0;
};

// Decodes UTF-8. Each maximal subpart of an ill-formed sequence is one error (Unicode's recommended
// practice): `on_error` returns false to stop the conversion.
template <class Emit, class OnError>
bool DecodeUtf8(const unsigned char* text, std::size_t length, Emit emit, OnError on_error) {
  std::size_t i = 0;
  while (i < length) {
    unsigned char lead = text[i];
    if (lead < 0x80) {
      emit(lead);
      ++i;
      continue;
    }
    // This stays 0 for the bytes 0x80 to 0xC1 and 0xF5 to 0xFF, which can't begin a sequence, and
    // so marks them invalid below.
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 3;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 4;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    // The lead byte counts as used even when it is bad, so each round moves forward by at least
    // one byte and the loop ends.
    std::size_t used = 1;
    bool valid = needed != 0;
    while (valid && used < needed) {
      if (i + used >= length) {
        valid = false;
        break;
      }
      unsigned char next = text[i + used];
      unsigned char lo = used == 1 ? low : 0x80;
      unsigned char hi = used == 1 ? high : 0xBF;
      // The byte that doesn't fit is left out of `used` and is read again as a possible lead: C3
      // 28 gives one error for C3 and then "(".
      if (next < lo || next > hi) {
        valid = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code = (code << 6) | (next & 0x3F);
      ++used;
    }
    i += used;
    if (!valid) {
      if (!on_error()) return false;
      continue;
    }
    // Codes above U+FFFF need two units. For U+1F600 the remainder is 0xF600, whose upper bits
    // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      emit(static_cast<char16_t>(0xD800 + (code >> 10)));
      emit(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      emit(static_cast<char16_t>(code));
    }
  }
  return true;
}

// Walks UTF-16 by code point; an unpaired surrogate is passed as 0xFFFFFFFF.
template <class Visit>
bool WalkUtf16(const char16_t* text, std::size_t length, Visit visit) {
  for (std::size_t i = 0; i < length; ++i) {
    char32_t unit = text[i];
    // The length test comes before the reads of the next unit, so a high surrogate at the very end
    // is not read past and falls to the unpaired case.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step below then skips
      // the low half.
      char32_t code = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
      if (!visit(code)) return false;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // The marker lies above U+10FFFF, so it can't be mistaken for a character. Only one unit is
      // consumed, and the next is judged afresh.
      if (!visit(0xFFFFFFFFu)) return false;
    } else {
      if (!visit(unit)) return false;
    }
  }
  return true;
}

// Callers must replace the 0xFFFFFFFF marker first, because here it would fall into the four-byte
// branch and produce invalid bytes.
void PutUtf8(Sink<char>& out, char32_t code) {
  if (code < 0x80) {
    out.Put(static_cast<char>(code));
  } else if (code < 0x800) {
    out.Put(static_cast<char>(0xC0 | (code >> 6)));
    out.Put(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // U+20AC takes this branch: the top four bits give E2, the middle six give 82 and the last six
    // give AC.
    out.Put(static_cast<char>(0xE0 | (code >> 12)));
    out.Put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.Put(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.Put(static_cast<char>(0xF0 | (code >> 18)));
    out.Put(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.Put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.Put(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Finishes a Win32 conversion: the count when it fits (or when only the size was asked for).
int Finish(std::size_t count, int destination_length) {
  // The count can outgrow an int even though the source length is one, since a single UTF-16 unit
  // may take three UTF-8 bytes.
  if (count > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // An exact fit succeeds, because no NUL is added. When the buffer is too short, the units that
  // did fit have already been written to it.
  if (destination_length != 0 && count > static_cast<std::size_t>(destination_length)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(count);
}

std::size_t SourceLength(int source_length, auto measure) {
  // `measure` runs only for -1, as a source with an explicit length need not have a NUL. The + 1
  // makes the NUL an ordinary unit to convert, so "abc" has length 4.
  return source_length == -1 ? measure() + 1 : static_cast<std::size_t>(source_length);
}

// The code page of a conversion whose buffers are sound; Page::kUnknown with ERROR_INVALID_PARAMETER
// set for a missing or empty source, a bad length, or a page this host can't convert.
Page CheckedConversion(UINT code_page, const void* source, int source_length, const void* destination,
                       int destination_length) {
  // This has to pass before the source is measured or read. A null destination is accepted only
  // with size 0, which is the size probe.
  if (source == nullptr || source_length == 0 || source_length < -1 || destination_length < 0 ||
      (destination == nullptr && destination_length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Page::kUnknown;
  }
  const Page page = PageOf(code_page);
  if (page == Page::kUnknown) SetLastError(ERROR_INVALID_PARAMETER);
  return page;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_length, LPWSTR destination,
                        int destination_length) {
  const Page page = CheckedConversion(code_page, source, source_length, destination, destination_length);
  if (page == Page::kUnknown) return 0;
  DWORD allowed = page == Page::kUtf8
                      ? MB_ERR_INVALID_CHARS
                      : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  // The first test refuses bits outside the page's own set. The second refuses two flags that
  // exclude each other and can only matter for 1252, since the UTF-8 set holds neither.
  if ((flags & ~allowed) != 0 ||
      (flags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t length = SourceLength(source_length, [&] { return std::char_traits<char>::length(source); });
  // The decoder's range tests need unsigned bytes; where char is signed, 0xE2 would be negative
  // and look like ASCII.
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  Sink<char16_t> out(destination, static_cast<std::size_t>(destination_length));

  if (page == Page::kCp1252) {
    for (std::size_t i = 0; i < length; ++i)
      out.Put(Cp1252ToWide(bytes[i]));
  } else {
    bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    bool ok = DecodeUtf8(
        bytes, length, [&](char16_t unit) { out.Put(unit); },
        [&] {
          if (strict) return false;
          out.Put(kReplacement);
          return true;
        });
    if (!ok) {
      // In strict mode a size probe fails here as well, and a real conversion may already have
      // written the units before the bad sequence.
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  }
  return Finish(out.count(), destination_length);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR source, int source_length, LPSTR destination,
                        int destination_length, LPCSTR default_char, BOOL* used_default_char) {
  const Page page = CheckedConversion(code_page, source, source_length, destination, destination_length);
  if (page == Page::kUnknown) return 0;
  if (page == Page::kUtf8) {
    // UTF-8 can hold every character: no default character applies.
    if (default_char != nullptr || used_default_char != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  } else if ((flags & ~(WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_DISCARDNS | WC_SEPCHARS |
                        WC_NO_BEST_FIT_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t length =
      SourceLength(source_length, [&] { return std::char_traits<char16_t>::length(source); });
  Sink<char> out(destination, static_cast<std::size_t>(destination_length));

  if (page == Page::kCp1252) {
    char fallback = default_char != nullptr ? *default_char : '?';
    bool used = false;
    // Each unit is mapped by itself, so a surrogate pair yields the fallback byte twice.
    for (std::size_t i = 0; i < length; ++i) {
      int byte = WideToCp1252(source[i]);
      if (byte < 0) {
        used = true;
        out.Put(fallback);
      } else {
        out.Put(static_cast<char>(byte));
      }
    }
    // This is set before the size check, so the caller gets the answer from a size probe and from
    // a buffer that is too short as well.
    if (used_default_char != nullptr) *used_default_char = used ? TRUE : FALSE;
  } else {
    bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
    bool ok = WalkUtf16(source, length, [&](char32_t code) {
      if (code == 0xFFFFFFFFu) {
        if (strict) return false;
        code = kReplacement;
      }
      PutUtf8(out, code);
      return true;
    });
    if (!ok) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  }
  return Finish(out.count(), destination_length);
}

namespace winhost {

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string wide;
  // The byte count is an upper bound: a sequence gives at most one unit per byte, and an error
  // uses at least one byte for its single U+FFFD.
  wide.reserve(text.size());
  DecodeUtf8(
      reinterpret_cast<const unsigned char*>(text.data()), text.size(),
      [&](char16_t unit) { wide.push_back(unit); },
      [&] {
        wide.push_back(kReplacement);
        return true;
      });
  return wide;
}

std::string WideToUtf8(std::u16string_view text) {
  // Size first, then write: one pass each, no reallocation.
  Sink<char> probe(nullptr, 0);
  WalkUtf16(text.data(), text.size(), [&](char32_t code) {
    PutUtf8(probe, code == 0xFFFFFFFFu ? kReplacement : code);
    return true;
  });
  std::string narrow(probe.count(), '\0');
  // The capacity is exactly the probe's count, so this pass must replace surrogates just as the
  // first did, or the text would be cut off or padded with NULs.
  Sink<char> out(narrow.data(), narrow.size());
  WalkUtf16(text.data(), text.size(), [&](char32_t code) {
    PutUtf8(out, code == 0xFFFFFFFFu ? kReplacement : code);
    return true;
  });
  return narrow;
}

std::u16string AnsiToWide(std::string_view text) {
  // In 1252 one byte is one unit, so the result's size is known beforehand.
  std::u16string wide(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    wide[i] = Cp1252ToWide(static_cast<unsigned char>(text[i]));
  return wide;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string narrow(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    int byte = WideToCp1252(text[i]);
    narrow[i] = byte < 0 ? '?' : static_cast<char>(byte);
  }
  return narrow;
}

std::size_t WideLength(LPCWSTR text) {
  return text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
}

}  // namespace winhost
