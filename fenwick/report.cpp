/*
 * Hands each report to the recorder a test has set and otherwise drops it.
 */
#include "fenwick/report.h"

#include <atomic>

namespace {

std::atomic<ReportRecorder> g_recorder{nullptr};

}  // namespace

void SetReportRecorderForTesting(ReportRecorder recorder) {
  g_recorder = recorder;
}

FENWICK_EXPORT std::int32_t KpzNicMgmtReportError(std::uint32_t code, const WCHAR* text,
                                                  std::uint32_t value) {
  // Loaded once into a local, so clearing the recorder on another thread can't make this a call
  // through null.
  if (ReportRecorder recorder = g_recorder.load()) recorder(code, text, value);
  return 1;
}

FENWICK_EXPORT std::int32_t KpzNicMgmtReportErrorDebug(std::uint32_t code, const WCHAR* text,
                                                       std::uint32_t value) {
  return KpzNicMgmtReportError(code, text, value);
}
