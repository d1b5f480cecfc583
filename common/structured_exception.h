// Structured exceptions as C++ exceptions: a code such as STATUS_NO_MEMORY (0xC0000017). Exceptions that
// leave the service's callbacks become one (out of memory STATUS_NO_MEMORY, anything else
// STATUS_UNSUCCESSFUL, 0xC0000001), which the framework's guards absorb; libqvsrv's heap functions
// raise STATUS_NO_MEMORY as one.
#pragma once

#include <exception>
#include <string>

#include "platform/base/errors.h"

class StructuredException : public std::exception {
 public:
  explicit StructuredException(DWORD code);
  DWORD code() const { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  DWORD code_;
  std::string text_;
};

// The exception code an exception stands for.
DWORD ExceptionCodeOf(std::exception_ptr exception);

// Inside a catch block: throws the structured exception that the exception being handled stands for.
[[noreturn]] void RethrowAsStructuredException();
