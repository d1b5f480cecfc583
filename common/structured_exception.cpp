/*
 * Turns the exception being handled into one that carries a 32-bit code: rethrowing it lets the
 * catch clauses pick the code, and an existing StructuredException keeps its own.
 */
#include "common/structured_exception.h"

#include <cstdio>
#include <new>

StructuredException::StructuredException(DWORD code) : code_(code) {
  char text[48];
  std::snprintf(text, sizeof text, "structured exception 0x%08X", static_cast<unsigned>(code));
  text_ = text;
}

DWORD ExceptionCodeOf(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const StructuredException& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  } catch (...) {
    return STATUS_UNSUCCESSFUL;
  }
}

void RethrowAsStructuredException() {
  throw StructuredException(ExceptionCodeOf(std::current_exception()));
}
