// Service 0's device flash handler (command 0x0089) of the simulated processor: one session at a time,
// an upload buffer, a dispatch that verifies the package's signature block, and a handler that goes
// busy with percent steps to finished or failed.
//
// Request: sub-command at 16, upload offset at 20, data length at 24, code at 28, data from 60. Reply
// (60 bytes and data): flash status at 12 (0 success, 1 another session open, 3 firmware too old, 4 no
// session, 5 bad upload), reply data length at 24, result value at 32.
//
// Sub-commands: 0 session status, 1 open, 2 close (the buffer is dropped), 3 upload (at the offset; the
// buffer grows to at most 64 MiB), 4 dispatch, 5 query the handler (code 1 state: 0 idle, 1 busy,
// 2 finished, 3 failed; code 2 percent; code 3 the failed flash's internal code, all bits set when
// none), 6 reset the handler (state 0).
//
// Signature block, before the package proper:
//   --=</Begin QV Signed File Fingerprint\>=--
//   <base64 of the RSA PKCS#1 v1.5 signature of SHA-256 over every byte after the block; any lines>
//   --=</End QV Signed File Fingerprint\>=--
//   <PEM certificates: the signer's first, then any intermediates>
// Line ends may be LF or CR LF. The signer's certificate must chain, through the intermediates, to a
// certificate of the PEM file the description trusts:
//   "processor": {"flash": {"trust": "pki/ca.pem"}}   (a file of the description's folder)
// A package that fails the check still dispatches; its flash fails with internal code 7. The handler
// advances 20 percent per platform second.
//
// Faults (`xmcsim fault flash ...`): `stall` (progress stops at 99 and the flash never ends), `fail CODE`
// (the flash fails half-way with CODE), `busy` (open answers 1), `old-firmware` (open answers 3),
// `clear`. `xmcsim flashed` shows the last finished image: its package name, size and SHA-256;
// `xmcsim flash-uploads` the size of the last upload request and the data lengths since the last open.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/router.h"

namespace xmcsim {

constexpr std::uint32_t kFlashSignatureFailure = 7;

void RegisterDeviceFlashHandler(Router& router);

// `fault flash ...`, `flashed` and `flash-uploads`; nothing for other commands.
std::optional<std::string> ExecuteDeviceFlashCommand(const std::vector<std::string>& words);

}  // namespace xmcsim
