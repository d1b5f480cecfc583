// VARIANT: the tagged value of automation, with the conversions Windows applies in VariantChangeType.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"
#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/com/safearray.h"

using VARIANT_BOOL = SHORT;
using DATE = double;
using FLOAT = float;
using DOUBLE = double;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    CHAR cVal;
    BYTE bVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    DATE date;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    SAFEARRAY* parray;
    VARIANT* pvarVal;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

void VariantInit(VARIANT* value);
// Frees what the variant owns (its BSTR, reference or array) and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* value);
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
// Converts `source` to type `vt` into `destination` (which may be `source`). Text is written as Windows
// writes it: integers in decimal, reals with up to 7 (VT_R4) or 15 (VT_R8) significant digits,
// booleans as "-1"/"0" ("True"/"False" with VARIANT_ALPHABOOL); VT_NULL, arrays and interfaces give
// DISP_E_TYPEMISMATCH, values out of range DISP_E_OVERFLOW.
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE vt);

// Automation dates (days since 30 December 1899, the fraction the time of day; before that day the
// fraction still counts forward) and SYSTEMTIME, to the second as Windows converts them (the
// milliseconds are dropped, the day of the week is filled in). 0 (FALSE) for a value out of the years
// 100..9999 or a SYSTEMTIME field out of range.
INT VariantTimeToSystemTime(DATE time, LPSYSTEMTIME system_time);
INT SystemTimeToVariantTime(LPSYSTEMTIME system_time, DATE* time);

namespace winhost::com {

// Owns one VARIANT: initialised on construction, cleared on destruction.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&value_); }

  VARIANT* Get() { return &value_; }
  const VARIANT& operator*() const { return value_; }
  const VARIANT* operator->() const { return &value_; }

 private:
  VARIANT value_;
};

}  // namespace winhost::com
