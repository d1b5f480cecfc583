// The library's entry: Win2KMain runs the collector inside the calling process.
#include <cstdint>

#include "fenwick/helpers.h"
#include "fenwick/nt_service.h"
#include "fenwick/report.h"
#include "fenwick/team.h"
#include "platform/base/time.h"

FENWICK_EXPORT std::int32_t Win2KMain(std::int32_t argc, char** argv) {
  g_pass_counter = 0;
  ClearTeamConditionMemory();
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  g_start_mark = now.dwLowDateTime / 100000;
  CMNicService service(kServiceName, kDisplayName);
  if (!service.ParseStandardArgs(argc, argv)) service.Start();
  return 0;
}
