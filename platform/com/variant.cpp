/*
 * Implements the life cycle of a VARIANT, its conversion from one type to another, and the
 * translation between automation dates and calendar fields. A conversion enters at
 * VariantChangeType, which settles same-type, array, empty and null cases itself and sends the
 * rest to ToText or ToNumber. Numeric sources and decimal text are first brought into a Number,
 * from which ToInteger or ToReal produces the target value. Copies and conversions are built in a
 * local VARIANT and reach the destination only after they succeed, so a failed conversion leaves
 * it untouched. The date functions go through a day count relative to 1970-01-01 and share the
 * epoch and range constants.
 */
#include "platform/com/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// A number on its way from one variant type to another.
struct Number {
  // Selects which of s, u and r holds the value; the other two stay zero. The braced initialisers
  // below are positional, so the order kind, s, u, r must not change.
  enum Kind { kSigned, kUnsigned, kReal } kind = kSigned;
  long long s = 0;
  unsigned long long u = 0;
  double r = 0;
};

// Widens char by char, so the text must be ASCII. Returns null when the allocation fails, which
// the caller has to check.
BSTR WideFromAscii(const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Reals as VarBstrFromR4/R8 write them: %G with 7 or 15 significant digits ("1.5", "1E+20", "1E-05").
std::string RealText(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
  return buffer;
}

// Reads the scalar numeric and boolean types; false for any other type.
bool ReadNumber(const VARIANT& v, Number& n) {
  switch (v.vt) {
    case VT_EMPTY:
      n = {Number::kSigned, 0};
      return true;
    case VT_I1:
      n = {Number::kSigned, v.cVal};
      return true;
    case VT_I2:
      n = {Number::kSigned, v.iVal};
      return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      n = {Number::kSigned, v.lVal};
      return true;
    case VT_I8:
      n = {Number::kSigned, v.llVal};
      return true;
    // Any nonzero boolVal counts as true and is read as -1, so a stored 1 converts to the same
    // number as VARIANT_TRUE.
    case VT_BOOL:
      n = {Number::kSigned, v.boolVal != 0 ? -1 : 0};
      return true;
    case VT_UI1:
      n = {Number::kUnsigned, 0, v.bVal};
      return true;
    case VT_UI2:
      n = {Number::kUnsigned, 0, v.uiVal};
      return true;
    case VT_UI4:
    case VT_UINT:
      n = {Number::kUnsigned, 0, v.ulVal};
      return true;
    case VT_UI8:
      n = {Number::kUnsigned, 0, v.ullVal};
      return true;
    case VT_R4:
      n = {Number::kReal, 0, 0, v.fltVal};
      return true;
    case VT_R8:
    case VT_DATE:
      n = {Number::kReal, 0, 0, v.dblVal};
      return true;
    default:
      return false;
  }
}

// Parses decimal text (blanks around it allowed) as VarI4FromStr and friends do for plain numbers.
HRESULT ParseNumber(BSTR text, Number& n) {
  std::string narrow;
  for (UINT i = 0; i < SysStringLen(text); ++i) {
    WCHAR c = text[i];
    // Must come before the narrowing cast: U+0131 would otherwise lose its high byte and turn into
    // the digit '1' (0x31).
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    narrow.push_back(static_cast<char>(c));
  }
  std::size_t begin = narrow.find_first_not_of(" \t");
  std::size_t end = narrow.find_last_not_of(" \t");
  // Empty or all-blank text is a type mismatch, not zero.
  if (begin == std::string::npos) return DISP_E_TYPEMISMATCH;
  narrow = narrow.substr(begin, end - begin + 1);
  const char* start = narrow.c_str();
  char* stop = nullptr;
  // The strto functions set errno on a range error but never reset it, so a stale ERANGE would
  // look like an overflow.
  errno = 0;
  bool negative = narrow[0] == '-';
  // Text without a point or exponent stays an integer, so large 64-bit values do not lose digits
  // by passing through a double.
  if (narrow.find_first_of(".eE") == std::string::npos) {
    // Only a leading minus takes the signed path. strtoull would accept "-1" and wrap it to a huge
    // value, while strtoll could not hold 18446744073709551615.
    if (negative) {
      long long value = std::strtoll(start, &stop, 10);
      if (*stop != '\0' || stop == start) return DISP_E_TYPEMISMATCH;
      if (errno == ERANGE) return DISP_E_OVERFLOW;
      n = {Number::kSigned, value};
    } else {
      unsigned long long value = std::strtoull(start, &stop, 10);
      if (*stop != '\0' || stop == start) return DISP_E_TYPEMISMATCH;
      if (errno == ERANGE) return DISP_E_OVERFLOW;
      n = {Number::kUnsigned, 0, value};
    }
    return S_OK;
  }
  double value = std::strtod(start, &stop);
  if (*stop != '\0' || stop == start) return DISP_E_TYPEMISMATCH;
  // strtod may also report ERANGE on underflow. Testing for infinity rejects "1e400" but lets
  // "1e-400" through as a value at or near zero.
  if (errno == ERANGE && std::isinf(value)) return DISP_E_OVERFLOW;
  n = {Number::kReal, 0, 0, value};
  return S_OK;
}

// The number as an integer in [low, high]; reals round half to even, as the automation conversions do.
HRESULT ToInteger(const Number& n, long double low, long double high, long double& out) {
  long double value;
  switch (n.kind) {
    case Number::kSigned:
      value = static_cast<long double>(n.s);
      break;
    case Number::kUnsigned:
      value = static_cast<long double>(n.u);
      break;
    default:
      // NaN compares false with both bounds and would slip through the range test below;
      // infinities are caught there.
      if (std::isnan(n.r)) return DISP_E_OVERFLOW;
      // Rounding precedes the range test, so for VT_UI1 255.4 becomes 255 and fits, while 255.5
      // becomes 256 and overflows. nearbyint follows the current rounding mode, which is half to
      // even by default: 2.5 gives 2, 3.5 gives 4.
      value = std::nearbyint(static_cast<long double>(n.r));
      break;
  }
  if (value < low || value > high) return DISP_E_OVERFLOW;
  out = value;
  return S_OK;
}

double ToReal(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      return static_cast<double>(n.s);
    case Number::kUnsigned:
      return static_cast<double>(n.u);
    default:
      return n.r;
  }
}

HRESULT ToText(const VARIANT& source, USHORT flags, VARIANT& out) {
  std::string text;
  switch (source.vt) {
    case VT_EMPTY:
      break;
    case VT_BSTR:
      out.vt = VT_BSTR;
      out.bstrVal = SysAllocStringLen(source.bstrVal, SysStringLen(source.bstrVal));
      return out.bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
    case VT_BOOL:
      if ((flags & VARIANT_ALPHABOOL) != 0) {
        text = source.boolVal != 0 ? "True" : "False";
      } else {
        text = source.boolVal != 0 ? "-1" : "0";
      }
      break;
    case VT_R4:
      // Formatted from fltVal with 7 digits, because 15 would expose the float's binary error:
      // 3.14159274f gives "3.141593".
      text = RealText(source.fltVal, 7);
      break;
    case VT_R8:
      text = RealText(source.dblVal, 15);
      break;
    default: {
      Number n;
      if (!ReadNumber(source, n)) return DISP_E_TYPEMISMATCH;
      text = n.kind == Number::kSigned ? std::to_string(n.s) : std::to_string(n.u);
      break;
    }
  }
  out.vt = VT_BSTR;
  out.bstrVal = WideFromAscii(text);
  return out.bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT ToNumber(const VARIANT& source, VARTYPE vt, VARIANT& out) {
  Number n;
  if (source.vt == VT_BSTR) {
    HRESULT hr = ParseNumber(source.bstrVal, n);
    if (FAILED(hr)) return hr;
  } else if (!ReadNumber(source, n)) {
    return DISP_E_TYPEMISMATCH;
  }
  // Stays 0 when ToInteger fails, so the casts in the cases below are well defined even before hr
  // is examined.
  long double value = 0;
  HRESULT hr = S_OK;
  // Clears the whole 8-byte payload, since the narrower members written below cover only part of
  // it.
  out.llVal = 0;
  switch (vt) {
    case VT_I1:
      hr = ToInteger(n, -128, 127, value);
      out.cVal = static_cast<CHAR>(value);
      break;
    case VT_UI1:
      hr = ToInteger(n, 0, 255, value);
      out.bVal = static_cast<BYTE>(value);
      break;
    case VT_I2:
      hr = ToInteger(n, -32768, 32767, value);
      out.iVal = static_cast<SHORT>(value);
      break;
    case VT_UI2:
      hr = ToInteger(n, 0, 65535, value);
      out.uiVal = static_cast<USHORT>(value);
      break;
    case VT_I4:
    case VT_INT:
      hr = ToInteger(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), value);
      out.lVal = static_cast<LONG>(value);
      break;
    case VT_UI4:
    case VT_UINT:
      hr = ToInteger(n, 0, std::numeric_limits<ULONG>::max(), value);
      out.ulVal = static_cast<ULONG>(value);
      break;
    case VT_I8:
      hr = ToInteger(n, static_cast<long double>(std::numeric_limits<LONGLONG>::min()),
                     static_cast<long double>(std::numeric_limits<LONGLONG>::max()), value);
      out.llVal = static_cast<LONGLONG>(value);
      break;
    case VT_UI8:
      hr = ToInteger(n, 0, static_cast<long double>(std::numeric_limits<ULONGLONG>::max()), value);
      out.ullVal = static_cast<ULONGLONG>(value);
      break;
    case VT_R4: {
      double real = ToReal(n);
      // Compared as double before narrowing, so 1e39 is an overflow rather than an infinity.
      // Infinities and NaN already in the source pass through.
      if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(real);
      break;
    }
    case VT_R8:
      out.dblVal = ToReal(n);
      break;
    case VT_BOOL:
      out.boolVal = ToReal(n) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  // The tag is set last, so a failed conversion never leaves `out` claiming a type it does not
  // hold.
  out.vt = vt;
  return S_OK;
}

}  // namespace

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  // A VT_BYREF variant only points at someone else's value, so nothing is freed for it.
  if ((value->vt & VT_BYREF) == 0) {
    if ((value->vt & VT_ARRAY) != 0) {
      HRESULT hr = SafeArrayDestroy(value->parray);
      // Returns with the variant unchanged, so it still refers to the array that could not be
      // destroyed.
      if (FAILED(hr)) return hr;
    } else if (value->vt == VT_BSTR) {
      SysFreeString(value->bstrVal);
    } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) && value->punkVal != nullptr) {
      value->punkVal->Release();
    }
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (destination == source) return S_OK;
  VARIANT copy;
  VariantInit(&copy);
  // The bitwise copy suffices for plain values and for VT_BYREF, where both variants then share
  // the pointer. Owned payloads are replaced or given a reference below.
  copy = *source;
  if ((source->vt & VT_BYREF) == 0) {
    if ((source->vt & VT_ARRAY) != 0) {
      HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
      copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal != nullptr) {
      source->punkVal->AddRef();
    }
  }
  // The old value is released only once the copy stands by itself, so a failed allocation leaves
  // the destination intact. If the release fails, the new copy is cleared again to avoid a leak.
  HRESULT hr = VariantClear(destination);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *destination = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE vt) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if ((source->vt & VT_BYREF) != 0) return DISP_E_BADVARTYPE;
  // Has to precede the array and VT_NULL tests: copying such a value to its own type is allowed,
  // converting it to another is mostly refused.
  if (source->vt == vt) return VariantCopy(destination, source);
  VARIANT result;
  VariantInit(&result);
  HRESULT hr;
  if ((source->vt & VT_ARRAY) != 0 || (vt & VT_ARRAY) != 0) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (vt == VT_EMPTY) {
    hr = S_OK;
  } else if (source->vt == VT_NULL) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (vt == VT_NULL) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (vt == VT_BSTR) {
    hr = ToText(*source, flags, result);
  } else {
    hr = ToNumber(*source, vt, result);
  }
  if (FAILED(hr)) return hr;
  // Source and destination may be the same variant, so the old value is freed only now that the
  // result no longer depends on it.
  VariantClear(destination);
  *destination = result;
  return S_OK;
}

namespace {

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the end of the year. For 1899-12-30 this
  // gives era 4, yoe 299, doy 304 and doe 109511, hence 584388 + 109511 - 719468 = -25569.
  y -= m <= 2;
  // Division truncates toward zero; subtracting 399 first makes it round down for negative years,
  // which keeps yoe in 0..399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The correction terms take out the leap days before dividing by 365, so the last day of a leap
  // year does not spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index with March as 0. Indexes 10 and 11 are January and February, which belong to the
  // following civil year, hence the added 1 below.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}

// Day 0 of automation dates, 1899-12-30, in days from 1970-01-01.
const long long kDateEpoch = DaysFromCivil(1899, 12, 30);
// The dates of 0100-01-01 and 9999-12-31 (end of day).
const double kDateMin = static_cast<double>(DaysFromCivil(100, 1, 1) - kDateEpoch);
// An exclusive upper bound: 2958465 + 1. Both limits use kDateEpoch, which must stay defined above
// them.
const double kDateMax = static_cast<double>(DaysFromCivil(9999, 12, 31) - kDateEpoch) + 1.0;

}  // namespace

INT VariantTimeToSystemTime(DATE time, LPSYSTEMTIME system_time) {
  // The lower limit reaches almost one day below kDateMin because a negative date's fraction moves
  // it away from zero: -657434.5 is noon of the first valid day, -657434.
  if (system_time == nullptr || !std::isfinite(time) || time <= kDateMin - 1.0 || time >= kDateMax) return 0;
  // Truncation, not floor: -1.25 splits into day -1 and 0.25, which is 06:00 on 1899-12-29.
  double whole = std::trunc(time);
  double fraction = std::fabs(time - whole);
  long long seconds = std::llround(fraction * 86400.0);
  long long day = static_cast<long long>(whole);
  // Rounding to the second can reach midnight: 0.999999 gives 86399.91, rounded to 86400, and
  // becomes day 1 at 00:00:00.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++day;  // the next calendar day, whichever side of day 0
  }
  long long year = 0;
  unsigned month = 0;
  unsigned mday = 0;
  CivilFromDays(day + kDateEpoch, &year, &month, &mday);
  // The carry above can push the last second of 9999-12-31 into year 10000.
  if (year < 100 || year > 9999) return 0;
  system_time->wYear = static_cast<WORD>(year);
  system_time->wMonth = static_cast<WORD>(month);
  system_time->wDay = static_cast<WORD>(mday);
  long long weekday = (day + kDateEpoch + 4) % 7;  // 1970-01-01 was a Thursday
  // The remainder is negative for dates before 1970. Day 0 gives -25565 % 7 = -1, corrected to 6,
  // a Saturday.
  system_time->wDayOfWeek = static_cast<WORD>(weekday < 0 ? weekday + 7 : weekday);
  system_time->wHour = static_cast<WORD>(seconds / 3600);
  system_time->wMinute = static_cast<WORD>(seconds / 60 % 60);
  system_time->wSecond = static_cast<WORD>(seconds % 60);
  system_time->wMilliseconds = 0;
  return 1;
}

INT SystemTimeToVariantTime(LPSYSTEMTIME system_time, DATE* time) {
  if (system_time == nullptr || time == nullptr) return 0;
  const SYSTEMTIME& st = *system_time;
  // The month must be checked before it indexes kDays. wDayOfWeek and wMilliseconds are not read
  // at all.
  if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59) {
    return 0;
  }
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
  const unsigned month_days = kDays[st.wMonth - 1] + (st.wMonth == 2 && leap ? 1 : 0);
  if (st.wDay > month_days) return 0;
  const double day = static_cast<double>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDateEpoch);
  // Below day 0 the time of day is subtracted: 06:00 on day -1 is -1 - 0.25 = -1.25, the form
  // VariantTimeToSystemTime splits again.
  const double fraction = (st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond) / 86400.0;
  *time = day >= 0 ? day + fraction : day - fraction;
  return 1;
}
