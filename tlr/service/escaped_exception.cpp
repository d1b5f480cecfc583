/*
 * Turns an escaped exception into text, and reports it as an ETW event with a running count.
 */
#include "tlr/service/escaped_exception.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/base/text.h"
#include "tlr/service/service_etw.h"

namespace {

std::atomic<ULONG> g_escaped{0};

}  // namespace

std::string DescribeException(std::exception_ptr exception) {
  try {
    // Rethrowing makes the type visible to the catch clauses; a null pointer falls through to the
    // last return.
    if (exception) std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "an exception of unknown type";
}

ULONG ReportEscapedException(const WCHAR* who, const char* operation, const std::string& what) {
  g_escaped.fetch_add(1);
  // RunGuarded is noexcept, so an exception leaving this function would end the process.
  try {
    const std::u16string who_text = who != nullptr ? std::u16string(who) : std::u16string();
    const std::u16string operation_text = winhost::AnsiToWide(operation != nullptr ? operation : "");
    const std::u16string what_text = winhost::AnsiToWide(what);
    return LogComponentExceptionEvent(who_text.c_str(), operation_text.c_str(), what_text.c_str());
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;  // nothing more can be said without memory; the count stands
  }
}

ULONG EscapedExceptionCount() {
  return g_escaped.load();
}
