// The collector's diagnostics: every report goes to the library's own export KpzNicMgmtReportError,
// which does nothing with it.
#pragma once

#include <cstdint>

#include "platform/base/errors.h"
#include "platform/base/types.h"

#define FENWICK_EXPORT extern "C" __attribute__((visibility("default")))

FENWICK_EXPORT std::int32_t KpzNicMgmtReportError(std::uint32_t code, const WCHAR* text, std::uint32_t value);
FENWICK_EXPORT std::int32_t KpzNicMgmtReportErrorDebug(std::uint32_t code, const WCHAR* text,
                                                       std::uint32_t value);

// Report codes.
constexpr std::uint32_t kReportText = 0x44350127;
constexpr std::uint32_t kReportNoMemory = 0x84350101;
constexpr std::uint32_t kReportHandlerFailed = 0x84350102;
constexpr std::uint32_t kReportStatusFailed = 0x84350103;
constexpr std::uint32_t kReportDispatcherFailed = 0x84350104;
constexpr std::uint32_t kReportCreateKeyFailed = 0x84350106;
constexpr std::uint32_t kReportOpenKeyFailed = 0x84350108;
constexpr std::uint32_t kReportReadValueFailed = 0x84350109;
constexpr std::uint32_t kReportWriteValueFailed = 0x8435010B;
constexpr std::uint32_t kReportWarning = 0xC435010D;
constexpr std::uint32_t kReportThreadFailed = 0x8435010E;
constexpr std::uint32_t kReportDeviceOpenFailed = 0x8435010F;
constexpr std::uint32_t kReportDeviceQueryFailed = 0x84350110;
constexpr std::uint32_t kReportTrapFailed = 0x84350112;
constexpr std::uint32_t kReportStopEventFailed = 0x84350116;
constexpr std::uint32_t kReportStartHookFailed = 0x84350118;
constexpr std::uint32_t kReportWaitFailed = 0x8435011A;

// Tests: every report also goes to `recorder` (null: none).
using ReportRecorder = void (*)(std::uint32_t code, const WCHAR* text, std::uint32_t value);
void SetReportRecorderForTesting(ReportRecorder recorder);

// A diagnostic text (code kReportText).
inline void ReportText(const WCHAR* text, std::uint32_t value = 0) {
  KpzNicMgmtReportError(kReportText, text, value);
}

// Memory ran out: code kReportNoMemory, then `text`, both with the error.
inline void ReportAllocationFailure(const WCHAR* text) {
  KpzNicMgmtReportError(kReportNoMemory, nullptr, ERROR_NOT_ENOUGH_MEMORY);
  ReportText(text, ERROR_NOT_ENOUGH_MEMORY);
}

// The library's entry: runs the collector in the calling process. 0 after a claimed command line or
// a failed start; otherwise it never returns.
FENWICK_EXPORT std::int32_t Win2KMain(std::int32_t argc, char** argv);
