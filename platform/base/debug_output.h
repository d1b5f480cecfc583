// The debugger output of the host: OutputDebugStringW/A append the text as it is (UTF-8) to
// $WINHOST_ROOT/debug/output.txt, one write per call, so texts of several processes never tear.
#pragma once

#include "platform/base/types.h"

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
