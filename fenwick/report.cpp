#include "fenwick/report.h"

FENWICK_EXPORT std::int32_t KpzNicMgmtReportError(std::uint32_t code, const WCHAR* text,
                                                  std::uint32_t value) {
  return 1;
}

FENWICK_EXPORT std::int32_t KpzNicMgmtReportErrorDebug(std::uint32_t code, const WCHAR* text,
                                                       std::uint32_t value) {
  return KpzNicMgmtReportError(code, text, value);
}
