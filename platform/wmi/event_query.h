// The event queries the WMI stand-in answers:
//   SELECT * FROM __InstanceCreationEvent WITHIN n WHERE TargetInstance ISA 'Class'
//   SELECT * FROM __InstanceDeletionEvent WITHIN n WHERE TargetInstance ISA 'Class'
// Keywords and class names compare without case; n is a whole number of seconds from 1 to 86400.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace winhost::wmi {

struct EventQuery {
  enum class Kind { kCreation, kDeletion };
  Kind kind = Kind::kCreation;
  DWORD within_seconds = 0;
  std::u16string target_class;
};

// WBEM_S_NO_ERROR, or WBEM_E_INVALID_QUERY for anything else.
HRESULT ParseEventQuery(std::u16string_view text, EventQuery& query);

}  // namespace winhost::wmi
