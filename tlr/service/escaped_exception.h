// The guard around code of another component that runs on one of the service's threads (a collector's
// operation on the "Data Collection" thread, the session's Notify on the "Trap" thread, the health-log
// client on the "Black Box" thread, the reactions of the device watcher and the network monitor). An
// exception that such code lets escape must end neither the thread nor the process: the guard catches
// it, writes one event-tracing event (TLR_EVENT_COMPONENT_EXCEPTION) and counts it, and the thread goes
// on with its next piece of work.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "platform/base/types.h"

// What an exception says: "out of memory" for std::bad_alloc, the text of a std::exception, else
// "an exception of unknown type".
std::string DescribeException(std::exception_ptr exception);

// Runs `call`; std::nullopt when it returned, otherwise the description of the exception that escaped.
template <class F>
std::optional<std::string> CallGuarded(F&& call) noexcept {
  try {
    call();
    return std::nullopt;
  } catch (...) {
    return DescribeException(std::current_exception());
  }
}

// Writes event 106 (error) with three texts: who (a collector's or a thread's name), the operation, and
// the exception's description; counts it. Returns the event write's status.
ULONG ReportEscapedException(const WCHAR* who, const char* operation, const std::string& what);

// CallGuarded, and ReportEscapedException when something escaped. True when the call returned.
template <class F>
bool RunGuarded(const WCHAR* who, const char* operation, F&& call) noexcept {
  const std::optional<std::string> escaped = CallGuarded(static_cast<F&&>(call));
  if (!escaped) return true;
  ReportEscapedException(who, operation, *escaped);
  return false;
}

// Exceptions reported since the process began.
ULONG EscapedExceptionCount();
