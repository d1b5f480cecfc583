/*
 * Reads firmware version and date texts of many layouts into number fields, and prints and
 * compares them. Both Parse overloads lead to ParseString, which tries the fixed layouts of
 * kShapes first, then a bare date, then a hexadecimal byte or word, and last a dotted number. The
 * setters clear their own half, version or date, before they read, so a failed one leaves that
 * half at zero. Zero stands for "not known" throughout: ToString and the comparisons choose
 * between major and minor, versionByte and versionWord by which is nonzero.
 */
#include "libqvsrv/sysinfo/fw_version.h"

#include <vector>

#include "libqvsrv/util/text.h"
#include "platform/base/text.h"
#include "platform/crt/crt.h"

namespace qvsrv {

// Also serves as a marker: parsing compares the format pointer with this one, by address, to see
// whether it may choose another format. The minor number is padded, so 2 and 5 print as "2.05".
const WCHAR* const FwVersion::DefaultMajorMinorFormat = u"%d.%02d";
const WCHAR* const FwVersion::kFormatThreeParts = u"%d.%d.%d";
const WCHAR* const FwVersion::kFormatFourParts = u"%d.%d.%d.%d";
const WCHAR* const FwVersion::kFormatPassBuild = u"%d.%02d.%d";
const WCHAR* const FwVersion::kFormatThreePartsBuild = u"%d.%d.%d build %d";
const FwVersion FwVersion::NullVersion;

namespace {

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
bool IsLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsHexDigit(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// The decimal value of the characters first..last, read as an integer (leading digits only).
std::uint32_t Decimal(const std::u16string& s, std::size_t first, std::size_t last) {
  // Both ends are inclusive, and leading zeros do not mean octal: "09" gives 9.
  std::uint32_t value = 0;
  for (std::size_t i = first; i <= last && i < s.size() && IsDigit(s[i]); ++i)
    value = value * 10 + static_cast<std::uint32_t>(s[i] - u'0');
  return value;
}

bool StartsWithNoCase(const std::u16string& s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Upper(s[i]) != Upper(prefix[i])) return false;
  return true;
}

// One shape of version text: its length, the characters it requires, and where its fields are.
struct Shape {
  std::size_t length;
  std::vector<std::pair<std::size_t, char16_t>> chars;  // position, character
  std::vector<std::size_t> digits;
  std::vector<std::size_t> letters;
  const char16_t* word;  // at word_at, or null
  std::size_t word_at;
  // Inclusive range of the text handed to SetDate.
  std::size_t date_first, date_last;  // date_last 0: none
  // Position of a single digit.
  int generation_at;                  // -1: none
  std::size_t major_first, major_last;
  std::size_t minor_first, minor_last;
  int build_first, build_last;  // -1: none
};

// In order, with x for free characters: "2.10 (01/02/2020)", "2.10_01/02/2020", "abc 5 xxxxxxx
// 2.10 (01/02/2020)", the same without its date, "2.10 Jan 02 2020", and "2.10 pass 7 Jan 02 2020"
// with one, two or three build digits. The lengths all differ, so at most one shape fits a text
// and the order of the table does not matter. A new shape of an existing length would change that.
const Shape kShapes[] = {
    {17,
     {{1, u'.'}, {4, u' '}, {5, u'('}, {16, u')'}},
     {0, 2, 3},
     {},
     nullptr,
     0,
     6,
     15,
     -1,
     0,
     0,
     2,
     3,
     -1,
     -1},
    {15, {{1, u'.'}, {4, u'_'}}, {0, 2, 3}, {}, nullptr, 0, 5, 14, -1, 0, 0, 2, 3, -1, -1},
    {31,
     {{3, u' '}, {5, u' '}, {13, u' '}, {18, u' '}, {15, u'.'}, {19, u'('}, {30, u')'}},
     {4, 14, 16, 17},
     {},
     nullptr,
     0,
     20,
     29,
     4,
     14,
     14,
     16,
     17,
     -1,
     -1},
    {18,
     {{3, u' '}, {5, u' '}, {13, u' '}, {15, u'.'}},
     {4, 14, 16, 17},
     {},
     nullptr,
     0,
     0,
     0,
     4,
     14,
     14,
     16,
     17,
     -1,
     -1},
    {16,
     {{4, u' '}, {8, u' '}, {11, u' '}, {1, u'.'}},
     {0, 2, 3},
     {5, 6, 7},
     nullptr,
     0,
     5,
     15,
     -1,
     0,
     0,
     2,
     3,
     -1,
     -1},
    {23,
     {{4, u' '}, {9, u' '}, {15, u' '}, {18, u' '}, {1, u'.'}},
     {0, 2, 3, 10},
     {},
     u"pass",
     5,
     12,
     22,
     -1,
     0,
     0,
     2,
     3,
     10,
     10},
    {24,
     {{4, u' '}, {9, u' '}, {16, u' '}, {19, u' '}, {1, u'.'}},
     {0, 2, 3, 10, 11},
     {},
     u"pass",
     5,
     13,
     23,
     -1,
     0,
     0,
     2,
     3,
     10,
     11},
    {25,
     {{4, u' '}, {9, u' '}, {17, u' '}, {20, u' '}, {1, u'.'}},
     {0, 2, 3, 10, 11, 12},
     {},
     u"pass",
     5,
     14,
     24,
     -1,
     0,
     0,
     2,
     3,
     10,
     12},
};

bool Matches(const Shape& shape, const std::u16string& s) {
  // Must come first: the checks below index s without looking at its size.
  if (s.size() != shape.length) return false;
  for (const auto& [at, c] : shape.chars)
    if (s[at] != c) return false;
  for (std::size_t at : shape.digits)
    if (!IsDigit(s[at])) return false;
  for (std::size_t at : shape.letters)
    if (!IsLetter(s[at])) return false;
  if (shape.word != nullptr &&
      s.compare(shape.word_at, std::char_traits<char16_t>::length(shape.word), shape.word) != 0)
    return false;
  return true;
}

// Up to four decimal numbers separated by '.', read as "%d.%d.%d.%d" reads them.
int ScanDotted(const std::u16string& s, std::int32_t out[4]) {
  std::size_t i = 0;
  int count = 0;
  while (count < 4) {
    // The dot is taken before the number, so "2.x" counts as one number and "2.10beta" as two;
    // what follows the last number is ignored.
    if (count > 0) {
      if (i >= s.size() || s[i] != u'.') break;
      ++i;
    }
    while (i < s.size() && crt::iswspace(s[i]))
      ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    if (i >= s.size() || !IsDigit(s[i])) break;
    std::uint32_t value = 0;
    while (i < s.size() && IsDigit(s[i]))
      value = value * 10 + static_cast<std::uint32_t>(s[i++] - u'0');
    // Negating as unsigned avoids signed overflow.
    out[count++] = static_cast<std::int32_t>(negative ? 0u - value : value);
  }
  return count;
}

// One hexadecimal number as "%x" reads it (leading white space, an optional "0x").
bool ScanHex(const std::u16string& s, std::uint32_t* out) {
  std::size_t i = 0;
  while (i < s.size() && crt::iswspace(s[i]))
    ++i;
  // The prefix is skipped only when a hexadecimal digit follows it; otherwise just the leading 0
  // is read.
  if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') && i + 2 < s.size() &&
      IsHexDigit(s[i + 2]))
    i += 2;
  if (i >= s.size() || !IsHexDigit(s[i])) return false;
  std::uint32_t value = 0;
  for (; i < s.size() && IsHexDigit(s[i]); ++i) {
    const char16_t c = Upper(s[i]);
    value = value * 16 + static_cast<std::uint32_t>(IsDigit(c) ? c - u'0' : c - u'A' + 10);
  }
  *out = value;
  return true;
}

std::u16string Text(const WCHAR* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

// Returns the difference, not just -1, 0 or 1: 2 against 10 gives -8. The sign is right as long as
// the values lie less than 2^31 apart, and callers of the comparisons should test only the sign.
int Sign(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b);
}

}  // namespace

FwVersion::FwVersion(const char* text) {
  if (!Parse(text)) Clear();
}

FwVersion::FwVersion(const WCHAR* text) {
  if (!Parse(text)) Clear();
}

void FwVersion::ClearVersion() {
  versionByte = versionWord = generation = major = minor = build = revision = 0;
}

void FwVersion::ClearDate() {
  year = month = day = 0;
}

// Build, revision, generation, month and day do not count, so a text such as "0.00" parses and is
// still not valid.
bool FwVersion::IsValid() const {
  return major != 0 || minor != 0 || versionByte != 0 || versionWord != 0 || year != 0;
}

bool FwVersion::Parse(const char* text) {
  std::u16string wide;
  if (text != nullptr) {
    // The first call only measures. A null text, or one that cannot be converted, leaves the
    // string empty, and ParseString then returns false.
    const std::size_t length = crt::mbstowcs(nullptr, text, 0);
    if (length != static_cast<std::size_t>(-1)) {
      // One more for the terminator the conversion writes, trimmed off again below.
      wide.resize(length + 1);
      crt::mbstowcs(wide.data(), text, wide.size());
      wide.resize(length);
    }
  }
  return ParseString(std::move(wide));
}

bool FwVersion::Parse(const WCHAR* text) {
  return ParseString(Text(text));
}

bool FwVersion::ParseString(std::u16string s) {
  ClearVersion();
  ClearDate();
  // "U30 v2.10 (01/02/2020)" has 22 characters; without its first five it is the 17-character
  // shape. The next test does the same for a lone leading v. Both have to run before the table is
  // searched.
  if (s.size() == 22 && s[3] == u' ' && s[4] == u'v' && s[6] == u'.' && s[10] == u'(' && s[21] == u')' &&
      IsLetter(s[0]) && (IsLetter(s[1]) || IsDigit(s[1])) && (IsLetter(s[2]) || IsDigit(s[2])))
    s.erase(0, 5);
  if (s.size() == 18 && s[0] == u'v' && s[2] == u'.' && s[6] == u'(' && s[17] == u')') s.erase(0, 1);

  for (const Shape& shape : kShapes) {
    if (!Matches(shape, s)) continue;
    // The date is read before any version field is set, so when a text has the right shape but no
    // readable date, version and date both stay zero. No other reading is tried then.
    if (shape.date_last != 0 &&
        !SetDate(s.substr(shape.date_first, shape.date_last - shape.date_first + 1).c_str()))
      return false;
    if (shape.generation_at >= 0)
      generation = Decimal(s, static_cast<std::size_t>(shape.generation_at),
                           static_cast<std::size_t>(shape.generation_at));
    major = Decimal(s, shape.major_first, shape.major_last);
    minor = Decimal(s, shape.minor_first, shape.minor_last);
    if (shape.build_first >= 0) {
      build =
          Decimal(s, static_cast<std::size_t>(shape.build_first), static_cast<std::size_t>(shape.build_last));
      // A format other than the default is kept; hasBuild is set either way.
      if (format == DefaultMajorMinorFormat) format = kFormatPassBuild;
      hasBuild = true;
    }
    return true;
  }

  // A text that is only a date counts as parsed, with the version left at zero.
  if (SetDate(s.c_str())) return true;
  if (!s.empty() && (s[0] == u'V' || s[0] == u'v')) {
    // Longest word first, since taking off just the V would leave "ERSION". "Version 2.10" becomes
    // " 2.10" and, after the blanks go, "2.10".
    if (StartsWithNoCase(s, u"VERSION")) s.erase(0, 7);
    if (StartsWithNoCase(s, u"VER")) s.erase(0, 3);
    if (StartsWithNoCase(s, u"V")) s.erase(0, 1);
    std::size_t blanks = 0;
    while (blanks < s.size() && crt::iswspace(s[blanks]))
      ++blanks;
    s.erase(0, blanks);
  }
  // The prefix is removed from a copy, so that only digits are counted: "0x210" has three.
  std::u16string hex = s;
  if (hex.size() >= 2 && hex[0] == u'0' && (hex[1] == u'x' || hex[1] == u'X')) hex.erase(0, 2);
  bool all_hex = !hex.empty();
  for (char16_t c : hex)
    all_hex = all_hex && IsHexDigit(c);
  // Digits without a dot are read as hexadecimal even if they look decimal: "10" is stored as 16
  // and printed as "10" again. One digit, or five and more, go on to SetVersion, which fails for
  // want of a dot.
  if (all_hex && hex.size() == 2) return SetVersionByte(hex.c_str());
  if (all_hex && (hex.size() == 3 || hex.size() == 4)) return SetVersionWord(hex.c_str());
  return SetVersion(s.c_str());
}

bool FwVersion::SetVersion(const WCHAR* text) {
  ClearVersion();
  std::int32_t numbers[4] = {};
  const int count = ScanDotted(Text(text), numbers);
  // One number alone is not a version; the fields stay cleared.
  if (count < 2) return false;
  major = static_cast<std::uint32_t>(numbers[0]);
  minor = static_cast<std::uint32_t>(numbers[1]);
  build = count > 2 ? static_cast<std::uint32_t>(numbers[2]) : 0;
  revision = count > 3 ? static_cast<std::uint32_t>(numbers[3]) : 0;
  // "1.05" keeps the default format and prints unchanged, while "1.05.3" takes the three-part
  // format and prints as "1.5.3". If the format is no longer the default, it and the two flags
  // stay as they are.
  if (format == DefaultMajorMinorFormat) {
    if (count == 3) format = kFormatThreeParts;
    if (count == 4) format = kFormatFourParts;
    hasBuild = count > 2;
    hasRevision = count == 4;
  }
  return true;
}

bool FwVersion::SetVersionByte(const WCHAR* text) {
  ClearVersion();
  std::uint32_t value = 0;
  if (!ScanHex(Text(text), &value)) return false;
  versionByte = value;
  return true;
}

bool FwVersion::SetVersionWord(const WCHAR* text) {
  ClearVersion();
  std::uint32_t value = 0;
  if (!ScanHex(Text(text), &value)) return false;
  versionWord = value;
  return true;
}

// Three layouts, told apart by length and separators: "2020-01-02", "01/02/2020" with the month
// first, and "Jan 02 2020" with the month's name in any case. Dots are taken only with the year in
// front. The version fields are not touched.
bool FwVersion::SetDate(const WCHAR* text) {
  ClearDate();
  const std::u16string s = Text(text);
  // Both separators must be the same character.
  if (s.size() == 10 && (s[4] == u'.' || s[4] == u'/' || s[4] == u'-') && s[7] == s[4] && IsDigit(s[0]) &&
      IsDigit(s[2]) && IsDigit(s[5]) && IsDigit(s[8])) {
    year = Decimal(s, 0, 3);
    month = Decimal(s, 5, 6);
    day = Decimal(s, 8, 9);
    return true;
  }
  if (s.size() == 10 && (s[2] == u'/' || s[2] == u'-') && s[5] == s[2] && IsDigit(s[0]) && IsDigit(s[3]) &&
      IsDigit(s[6]) && IsDigit(s[8])) {
    month = Decimal(s, 0, 1);
    day = Decimal(s, 3, 4);
    year = Decimal(s, 6, 9);
    return true;
  }
  if (s.size() == 11 && s[3] == u' ' && s[6] == u' ' && IsDigit(s[4]) && IsDigit(s[7]) && IsDigit(s[9])) {
    static const char16_t* const kMonths[] = {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN",
                                              u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"};
    for (int m = 0; m < 12; ++m) {
      if (!StartsWithNoCase(s, kMonths[m])) continue;
      month = static_cast<std::uint32_t>(m + 1);
      day = Decimal(s, 4, 5);
      year = Decimal(s, 7, 10);
      return true;
    }
  }
  return false;
}

// The date is packed in 16 bits: day in bits 0 to 4, month in 5 to 8, years since 1992 in 9 to 15.
// 0x3822 gives day 2, month 1 and 28 + 1992 = 2020.
void FwVersion::SetDateFromSysRomIndex(int index) {
  day = static_cast<std::uint32_t>(index) & 0x1F;
  month = (static_cast<std::uint32_t>(index) >> 5) & 0xF;
  year = ((static_cast<std::uint32_t>(index) >> 9) & 0x7F) + 1992;
}

// Packs the date the way SetDateFromSysRomIndex unpacks it. Seven bits hold the years 1992 to
// 2119; others wrap, so 2120 gives the same index as 1992.
int FwVersion::GetSysRomIndex() const {
  return static_cast<int>(((year - 1992) & 0x7F) << 9 | (month & 0xF) << 5 | (day & 0x1F));
}

std::u16string FwVersion::ToString() const {
  if (major == 0 && minor == 0 && versionByte == 0 && versionWord == 0 && year == 0) return u"Unknown";
  std::u16string version;
  // The first kind that is nonzero is printed, in the same order CompareVersion uses. All four
  // numbers are passed, and the format decides how many of them appear.
  if (major != 0 || minor != 0)
    version = FormatText(format, major, minor, build, revision);
  else if (versionByte != 0)
    version = FormatText(u"%02X", versionByte);
  else if (versionWord != 0)
    version = FormatText(u"%04X", versionWord);
  // Year 0 means no date. With both parts the result looks like "2.10 (01/02/2020)", which
  // ParseString can read back through its first shape.
  if (year == 0) return version;
  const std::u16string date = FormatText(u"%02d/%02d/%04d", month, day, year);
  if (version.empty()) return date;
  return version + u" (" + date + u")";
}

std::string FwVersion::ToStringA() const {
  return winhost::WideToUtf8(ToString());
}

int FwVersion::CompareVersion(const FwVersion& a, const FwVersion& b) {
  // One side with a major or minor number is enough to compare this way; a side that has only a
  // byte or word then counts as 0.0.
  if (a.major != 0 || b.major != 0 || a.minor != 0 || b.minor != 0) {
    // The generation outranks the numbers, but only when both sides know theirs.
    if (a.generation != 0 && b.generation != 0 && a.generation != b.generation)
      return Sign(a.generation, b.generation);
    if (a.major != b.major) return Sign(a.major, b.major);
    if (a.minor != b.minor) return Sign(a.minor, b.minor);
    // Build and revision count only when both sides have them, so 2.10 and 2.10.7 compare as
    // equal.
    if (a.hasBuild && b.hasBuild && a.build != b.build) return Sign(a.build, b.build);
    if (a.hasRevision && b.hasRevision && a.revision != b.revision) return Sign(a.revision, b.revision);
    return 0;
  }
  if (a.versionByte != 0 || b.versionByte != 0) return Sign(a.versionByte, b.versionByte);
  if (a.versionWord != 0 || b.versionWord != 0) return Sign(a.versionWord, b.versionWord);
  return 0;
}

int FwVersion::CompareDate(const FwVersion& a, const FwVersion& b) {
  // A missing date is no evidence either way, so it counts as equal and not as older.
  if (a.year == 0 || b.year == 0) return 0;
  if (a.year != b.year) return Sign(a.year, b.year);
  if (a.month != b.month) return Sign(a.month, b.month);
  return Sign(a.day, b.day);
}

int FwVersion::Compare(const FwVersion& a, const FwVersion& b) {
  if (&a == &b) return 0;
  // Both sides must ask for the date to go first; if only one does, the version decides. The other
  // criterion is used just to break a tie.
  if (a.dateFirst && b.dateFirst) {
    const int date = CompareDate(a, b);
    return date != 0 ? date : CompareVersion(a, b);
  }
  const int version = CompareVersion(a, b);
  return version != 0 ? version : CompareDate(a, b);
}

}  // namespace qvsrv
