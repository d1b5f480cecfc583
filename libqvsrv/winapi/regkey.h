// The library's registry key wrapper and sub-key enumerator: the common wrapper (common/regkey.h),
// compiled into the library. A path without a root prefix stays under the root the caller passes
// (HKEY_LOCAL_MACHINE by default).
#pragma once

#include "common/regkey.h"

namespace qvsrv {

using RegKey = ::RegKey;
using RegKeyEnum = ::RegKeyEnum;

}  // namespace qvsrv
