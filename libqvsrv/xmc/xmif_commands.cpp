/*
 * Decides commandError for the commands whose replies need more than the base check at offset 8,
 * or a different one.
 */
#include "libqvsrv/xmc/xmif_commands.h"

#include "libqvsrv/console/debug_line.h"

namespace XMIF::CMD {

void I2C::CheckResponse() {
  COMMAND::CheckResponse();
  const int asked = request[24];
  const int returned = response[24];
  if (asked != returned) {
    qvsrv::DebugLine(qvsrv::kLogFailure, u"XMIF::CMD::I2C: Unexpected response length (%d/%d)\n", asked,
                     returned);
    // A length mismatch replaces whatever error the base check has just read.
    commandError = kI2CLengthMismatch;
  }
}

void IoAccess::CheckResponse() {
  commandError = LoadDword(response + 20);
}

void Echo::CheckResponse() {
  const WORD size = LoadWord(request);
  if (LoadWord(response) != size || std::memcmp(response + 8, request + 8, size - 8u) != 0) commandError = 1;
}

}  // namespace XMIF::CMD
