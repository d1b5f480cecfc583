// Exceptions that leave the service's callbacks as structured exceptions: out of memory becomes
// STATUS_NO_MEMORY (0xC0000017), anything else STATUS_UNSUCCESSFUL (0xC0000001). The framework's
// guards absorb them.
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
