// Channel security: processors of generation 5 and later encrypt every command packet of a channel
// with a key the host hands over wrapped in the processor's RSA certificate, and a channel may log in
// with a user name and password, which decides the privileges of its commands.
//
// The handshake and the login run whenever a channel of types 0, 1, 4 or 5 is prepared (mpc.h); this
// header has the process-wide queries and settings. A setting of the library, the REG_SZ
// "ProcessorCertificateSha256" under HKLM\SOFTWARE\OEM\libqvsrv, pins the processor's certificate: when
// present, the SHA-256 of the certificate (64 hex digits, blanks and colons ignored) must equal it, else
// the handshake fails with 5.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// What a caller hands to MpcUseCredentials, or MpcLoadCredentialsFromFile fills (credentials.h).
struct MPC_CREDENTIALS {
  DWORD CredentialType;
  union {
    char* UserName;     // types 4 and 5
    BYTE* Certificate;  // type 6
  };
  union {
    char* Password;         // types 4 and 5
    DWORD CertificateSize;  // type 6
  };
  BYTE* PrivateKey;  // type 6
  DWORD PrivateKeySize;
};

// Credential types.
constexpr DWORD MPC_CREDENTIALS_DEFAULT = 0;
constexpr DWORD MPC_CREDENTIALS_NONE = 1;
constexpr DWORD MPC_CREDENTIALS_SYSTEM_SERVICE = 2;
constexpr DWORD MPC_CREDENTIALS_STORED = 3;
constexpr DWORD MPC_CREDENTIALS_PLAIN = 4;
constexpr DWORD MPC_CREDENTIALS_ENCODED = 5;
constexpr DWORD MPC_CREDENTIALS_CERTIFICATE = 6;
constexpr DWORD MPC_CREDENTIALS_SMART_CARD = 7;

extern "C" {

// 0 when security is disabled or the generation is below 5; 1 for generation 5 or more; -1 when the
// probe of the processor failed.
int MpcIsSecuritySupported();
// 0 when disabled or the generation is 1 to 4; otherwise probes again: -1 when that fails and the
// generation is unknown, 1 when the security state is above 3, else 0.
int MpcIsSecurityRequired();
// 1 (not supported or disabled), 2 (optional), 3 (required, or unknown).
int MpcGetSecuritySupport();
// Later channels are plain until the module is initialised again.
void MpcDisableSecurity();
// 0, 50 (kinds not supported), 87 (bad record or type); see the credentials file for the texts.
DWORD MpcUseCredentials(const MPC_CREDENTIALS* credentials);
// Checks the stored credentials on a channel of type 1: 0 valid, 5 refused, 50 when security is
// disabled, else the channel's failure.
DWORD MpcVerifyCredentials();
// The privileges of the last login (checking the credentials first when none is known).
DWORD MpcGetUserPrivileges(DWORD* privileges);

}  // extern "C"

namespace qvsrv {

// The generation and security state the last probe found (0, 0 before any), for diagnostics.
void MpcSecurityProbeState(int* generation, int* security_state);

// For tests that play processors of different generations in one process: forgets the generation and
// security state found, so that the next query probes again.
void MpcForgetProcessorStateForTesting();

// A hook for tests of the wire format: called with every packet a channel writes to the driver, as it
// is written (the SetSymmetricKeys request as it goes, encrypted packets encrypted). Null removes it.
// Never set by the library's tools.
using SentPacketObserver = void (*)(const BYTE* packet, DWORD length, void* user_data);
void SetSentPacketObserverForTesting(SentPacketObserver observer, void* user_data);

}  // namespace qvsrv
