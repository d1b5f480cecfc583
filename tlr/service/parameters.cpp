/*
 * Fills g_Parameters from the registry, with one table of names and member pointers driving both
 * the reset to defaults and the reading.
 */
#include "tlr/service/parameters.h"

#include "common/regkey.h"

// Initialised by position: 17 flags, then the interval. A field added to the struct needs its
// value at the same place here.
TLR_PARAMETERS g_Parameters = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, kDefaultPollInterval};

namespace {

// Ties a registry value name to its field; a flag without a row in kFlags would be neither reset
// nor read.
struct FlagValue {
  const WCHAR* name;
  DWORD TLR_PARAMETERS::*flag;
};

// In the order in which they are read.
constexpr FlagValue kFlags[] = {
    {u"EnableDataCollection", &TLR_PARAMETERS::EnableDataCollection},
    {u"EnableBlackbox", &TLR_PARAMETERS::EnableBlackbox},
    {u"EnableAgentX", &TLR_PARAMETERS::EnableAgentX},
    {u"EnableTraps", &TLR_PARAMETERS::EnableTraps},
    {u"EnableUtilization", &TLR_PARAMETERS::EnableUtilization},
    {u"EnableDeviceWatcher", &TLR_PARAMETERS::EnableDeviceWatcher},
    {u"EnableNetworkWatcher", &TLR_PARAMETERS::EnableNetworkWatcher},
    {u"EnableEventLogWatcher", &TLR_PARAMETERS::EnableEventLogWatcher},
    {u"EnableMIB2", &TLR_PARAMETERS::EnableMIB2},
    {u"EnableKPZHOST", &TLR_PARAMETERS::EnableKPZHOST},
    {u"EnableKPZIDE", &TLR_PARAMETERS::EnableKPZIDE},
    {u"EnableKPZNIC", &TLR_PARAMETERS::EnableKPZNIC},
    {u"EnableKPZSAS", &TLR_PARAMETERS::EnableKPZSAS},
    {u"EnableKPZSTDEQ", &TLR_PARAMETERS::EnableKPZSTDEQ},
    {u"EnableKPZFCA", &TLR_PARAMETERS::EnableKPZFCA},
    {u"EnableKPZWINOSMGMT", &TLR_PARAMETERS::EnableKPZWINOSMGMT},
    {u"EnableKPZISCSI", &TLR_PARAMETERS::EnableKPZISCSI},
};

}  // namespace

// Defaults are set first, so the early return leaves a complete configuration.
void ReadParameters() {
  for (const FlagValue& f : kFlags)
    g_Parameters.*f.flag = 1;
  g_Parameters.PollInterval = kDefaultPollInterval;

  RegKey key(HKEY_LOCAL_MACHINE, kTlrParametersKey, KEY_READ);
  if (!key.Open()) return;
  for (const FlagValue& f : kFlags) {
    DWORD value = 0;
    if (key.GetValue(f.name, value)) g_Parameters.*f.flag = value != 0 ? 1 : 0;
  }
  DWORD poll = 0;
  // An interval out of range is dropped, not clamped: 5 gives 3600, not 10.
  if (key.GetValue(u"PollInterval", poll) && poll >= kMinPollInterval && poll <= kMaxPollInterval) {
    g_Parameters.PollInterval = poll;
  }
}
