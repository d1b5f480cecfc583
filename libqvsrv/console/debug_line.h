// One diagnostic line through the library's debug log (debug_log.h), when its level is enabled:
// "Class::Operation: text\n" by convention. The levels: 2 failures, 4 warnings, 6 requests, 8 and 10
// tracing.
#pragma once

#include "libqvsrv/console/debug_log.h"

namespace qvsrv {

constexpr int kLogFailure = 2;
constexpr int kLogWarning = 4;
constexpr int kLogRequest = 6;
constexpr int kLogInfo = 8;
constexpr int kLogTrace = 10;

template <class... Args>
void DebugLine(int level, const WCHAR* format, Args... args) {
  if (_DebugPrintEnabled(level)) _DebugPrint(format, args...);
}

}  // namespace qvsrv
