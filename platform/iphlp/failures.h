// The IP Helper calls that `winhost net fail` made fail for the host (state file "network/fail.json":
// {"GetIpStatistics": 50, ...}).
#pragma once

#include "platform/base/types.h"

namespace winhost::iphlp {

// The code `call` must fail with now; 0 when it works.
DWORD InjectedFailure(const char* call);

}  // namespace winhost::iphlp
