/*
 * Tests type conversion and date conversion through the public VARIANT functions. Table-driven
 * cases pair an input with the expected text, number or error code, and SCOPED_TRACE names the
 * case that fails. A separate test converts a variant in place, and the date cases run in both
 * directions so each function checks the other.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/variant.h"

namespace {

// Only the tag is set; the payload stays zeroed by VariantInit until the caller fills the member
// that fits the tag.
VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

struct TextCase {
  const char* name;
  // Copied bit by bit and never cleared, so a case here must not own a string, array or reference.
  VARIANT value;
  USHORT flags;
  const char16_t* text;  // null: the conversion fails with `error`
  HRESULT error;
};

std::vector<TextCase> TextCases() {
  std::vector<TextCase> cases;
  // A failing case passes a null text and then has to spell out flags 0 to reach the error
  // argument.
  auto add = [&](const char* name, VARIANT v, const char16_t* text, USHORT flags = 0, HRESULT error = S_OK) {
    cases.push_back({name, v, flags, text, error});
  };
  VARIANT v = Make(VT_I4);
  v.lVal = -7;
  add("negative I4", v, u"-7");
  v = Make(VT_I4);
  // The bits of 4294967295 read as a signed 32-bit value are -1, in contrast to the VT_UI4 case
  // that follows.
  v.lVal = static_cast<LONG>(0xFFFFFFFFu);
  add("uint32 max delivered as I4", v, u"-1");
  v = Make(VT_UI4);
  v.ulVal = 4294967295u;
  add("UI4", v, u"4294967295");
  v = Make(VT_UI1);
  v.bVal = 200;
  add("UI1", v, u"200");
  v = Make(VT_I2);
  v.iVal = -32768;
  add("I2", v, u"-32768");
  v = Make(VT_UI8);
  v.ullVal = 18446744073709551615ull;
  add("UI8", v, u"18446744073709551615");
  v = Make(VT_BOOL);
  v.boolVal = VARIANT_TRUE;
  add("bool true", v, u"-1");
  v.boolVal = VARIANT_FALSE;
  add("bool false", v, u"0");
  v.boolVal = VARIANT_TRUE;
  add("bool alpha", v, u"True", VARIANT_ALPHABOOL);
  v = Make(VT_R8);
  v.dblVal = 1.5;
  add("R8", v, u"1.5");
  v.dblVal = 1e20;
  add("R8 large", v, u"1E+20");
  // The sum is 0.30000000000000004 as a double; 15 significant digits round it to "0.3".
  v.dblVal = 0.1 + 0.2;
  add("R8 15 digits", v, u"0.3");
  v = Make(VT_R4);
  v.fltVal = 3.14159274f;
  add("R4 7 digits", v, u"3.141593");
  add("empty", Make(VT_EMPTY), u"");
  add("null", Make(VT_NULL), nullptr, 0, DISP_E_TYPEMISMATCH);
  v = Make(VT_ARRAY | VT_UI1);
  // A null array is enough, since the conversion is refused on the type tag before the pointer is
  // used.
  v.parray = nullptr;
  add("array", v, nullptr, 0, DISP_E_TYPEMISMATCH);
  v = Make(VT_UNKNOWN);
  v.punkVal = nullptr;
  add("interface", v, nullptr, 0, DISP_E_TYPEMISMATCH);
  return cases;
}

TEST(VariantChangeType, ToTextAsWindowsWritesIt) {
  for (TextCase& c : TextCases()) {
    SCOPED_TRACE(c.name);
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &c.value, c.flags, VT_BSTR);
    if (c.text == nullptr) {
      EXPECT_EQ(hr, c.error);
      // A failed conversion must leave the destination as VariantInit set it.
      EXPECT_EQ(out.vt, VT_EMPTY);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    // Fatal on mismatch, because the next line reads bstrVal, which is only valid for a VT_BSTR.
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(out.bstrVal, SysStringLen(out.bstrVal)), c.text);
    VariantClear(&out);
  }
}

TEST(VariantChangeType, InPlaceReplacesTheOldValue) {
  VARIANT v = Make(VT_BSTR);
  // The blanks on both sides also check that the parser trims them.
  v.bstrVal = SysAllocString(u"  4096 ");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the string is freed (ASan checks)
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 4096);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"4096");
  VariantClear(&v);
}

TEST(VariantChangeType, NumbersCheckRangeAndText) {
  struct Case {
    const char* name;
    VARIANT from;
    VARTYPE to;
    HRESULT result;
    // Compared only when the result is S_OK; failing cases put 0 here.
    long long expected;
  };
  VARIANT big = Make(VT_I4);
  big.lVal = 70000;
  VARIANT negative = Make(VT_I4);
  negative.lVal = -1;
  VARIANT half = Make(VT_R8);
  // A tie between 2 and 3, so it tells rounding to even (2) from rounding up (3).
  half.dblVal = 2.5;
  VARIANT text = Make(VT_BSTR);
  text.bstrVal = SysAllocString(u"12x");
  VARIANT number_text = Make(VT_BSTR);
  number_text.bstrVal = SysAllocString(u"-12");
  VARIANT null = Make(VT_NULL);
  Case cases[] = {
      {"fits I4", big, VT_I4, S_OK, 70000},
      {"too big for UI2", big, VT_UI2, DISP_E_OVERFLOW, 0},
      {"negative to UI4", negative, VT_UI4, DISP_E_OVERFLOW, 0},
      {"banker's rounding", half, VT_I2, S_OK, 2},
      {"not a number", text, VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"signed text", number_text, VT_I4, S_OK, -12},
      {"signed text to UI1", number_text, VT_UI1, DISP_E_OVERFLOW, 0},
      {"null", null, VT_I4, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.result);
    if (c.result == S_OK) {
      // Widening each result to VT_I8 lets one expected column serve every target type, without
      // choosing a union member per case.
      VARIANT wide;
      VariantInit(&wide);
      ASSERT_EQ(VariantChangeType(&wide, &out, 0, VT_I8), S_OK);
      EXPECT_EQ(wide.llVal, c.expected);
    }
    VariantClear(&out);
  }
  // The table entries hold bitwise copies that share these two strings, and number_text appears in
  // two of them. They are therefore freed once, through the original variants, after the loop.
  VariantClear(&text);
  VariantClear(&number_text);
}

}  // namespace

// The fractions .25, .5 and .75 are exact in binary, so the round trip can return the same double.
// The cases cover day 0, both sides of it, and a date after 1970, where the weekday remainder is
// no longer negative.
TEST(VariantTime, ConvertsBothWaysToTheSecond) {
  struct Case {
    DATE date;
    SYSTEMTIME time;
  };
  // SYSTEMTIME puts the day of the week before the day of the month: {1899, 12, 6, 30} is Saturday
  // the 30th.
  const Case cases[] = {
      {0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},
      {2.5, {1900, 1, 1, 1, 12, 0, 0, 0}},
      {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
      {45000.75, {2023, 3, 3, 15, 18, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SYSTEMTIME out{};
    ASSERT_EQ(VariantTimeToSystemTime(c.date, &out), 1) << c.date;
    EXPECT_EQ(out.wYear, c.time.wYear) << c.date;
    EXPECT_EQ(out.wMonth, c.time.wMonth) << c.date;
    EXPECT_EQ(out.wDay, c.time.wDay) << c.date;
    EXPECT_EQ(out.wDayOfWeek, c.time.wDayOfWeek) << c.date;
    EXPECT_EQ(out.wHour, c.time.wHour) << c.date;
    SYSTEMTIME in = c.time;
    // A start value that matches no case, so a function that returned 1 without writing would be
    // noticed.
    DATE back = 1234;
    ASSERT_EQ(SystemTimeToVariantTime(&in, &back), 1) << c.date;
    EXPECT_DOUBLE_EQ(back, c.date);
  }
  // 29 February 2023: the day is within 1..31 but not in that month, as 2023 is not a leap year.
  SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
  DATE date = 0;
  EXPECT_EQ(SystemTimeToVariantTime(&bad, &date), 0);
  SYSTEMTIME out{};
  // Past the upper limit of 2958466, the day after 9999-12-31.
  EXPECT_EQ(VariantTimeToSystemTime(3000000.0, &out), 0);
}
