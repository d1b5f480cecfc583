// BSTR: a counted wide string. The 32-bit byte length sits right before the characters, and the text
// is followed by a NUL, so a BSTR can be read as a plain wide string.
#pragma once

#include "platform/base/types.h"

using BSTR = WCHAR*;

// A copy of a NUL-terminated text (null for a null text or when memory runs out).
BSTR SysAllocString(const WCHAR* text);
// `length` characters of `text` (zeros when `text` is null) and a NUL.
BSTR SysAllocStringLen(const WCHAR* text, UINT length);
void SysFreeString(BSTR text);
// Length in characters (0 for null).
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace winhost::com {

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const WCHAR* text) : text_(SysAllocString(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { SysFreeString(text_); }

  BSTR Get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  BSTR text_ = nullptr;
};

}  // namespace winhost::com
