// The channel security layer's crypto state on mbed TLS: the entropy collector (the platform's random
// source) and the CTR-DRBG seeded from it with the personalisation "libqvsrv", shared by every channel.
//
// Debian builds mbed TLS with its pthread threading (MBEDTLS_THREADING_PTHREAD), not THREADING_ALT, so
// the library's mutex functions can't be replaced: the generator's draws run under mbed TLS's own mutex
// of the CTR-DRBG context.
#pragma once

#include <cstddef>

#include <mbedtls/entropy.h>

#include "platform/base/types.h"

namespace qvsrv::crypto {

// Sets the collector and the generator up (48 bytes of entropy per seeding, reseed interval 10000).
void Initialize();
// Frees both and clears their state.
void Terminate();
// Random bytes from the generator, in draws of at most 1024 bytes; false when the generator fails or
// was not set up.
bool Random(BYTE* output, std::size_t length);
// The collector itself, for the RSA encryption's random padding.
mbedtls_entropy_context* Entropy();

// AES-256-GCM without additional data; the tag is written (encrypt) or computed into `tag` (decrypt).
bool Gcm(bool encrypt, const BYTE* key, const BYTE* iv, std::size_t iv_length, const BYTE* input,
         BYTE* output, std::size_t length, BYTE* tag);

// Equal in constant time: every byte compared, differences OR-ed.
bool EqualConstantTime(const BYTE* a, const BYTE* b, std::size_t length);

}  // namespace qvsrv::crypto
