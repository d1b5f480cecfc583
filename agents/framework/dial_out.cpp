// Dial-out on trap: remote access is not part of this build, so a pass only reaches this point.
#include "agents/framework/dial_out.h"

void DialOutOnTrap(const DialOutNames& /*names*/) {}
