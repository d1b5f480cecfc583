// The host agent's event hook: one line on standard error per event. Nothing depends on it.
#pragma once

#include <functional>
#include <string>

#include "platform/base/types.h"

namespace dunmore {

// Event codes of the OS information write.
constexpr DWORD kEventMibStoreOpenFailed = 0x84350801u;
constexpr DWORD kEventComponentOpenFailed = 0x84350803u;

void ReportHostEvent(DWORD code, const std::string& text, DWORD detail);

// For tests: sees every event after its line is written (null: none).
void SetHostEventObserverForTesting(std::function<void(DWORD code, DWORD detail)> observer);

}  // namespace dunmore
