/*
 * Supplies random bytes from one process-wide generator, along with AES-256-GCM and a
 * constant-time comparison that use no shared state. Initialize has to succeed before Random
 * delivers anything, and no draw may be running when Terminate frees the generator.
 */
#include "libqvsrv/mpc/crypto.h"

#include <algorithm>
#include <mutex>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>

namespace qvsrv::crypto {
namespace {

constexpr char kPersonalisation[] = "libqvsrv";
constexpr std::size_t kEntropyLength = 48;
constexpr int kReseedInterval = 10000;
constexpr std::size_t kMaxDraw = 1024;

struct State {
  std::mutex mutex;  // guards setting up and tearing down; draws use the generator's own mutex
  bool ready = false;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

// Repeated calls are not counted, so a single Terminate undoes them all. A failed seeding frees
// both contexts and leaves the state not ready, so a later call can try again.
void Initialize() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (s.ready) return;
  // One source: the platform's random source (mbed TLS's own, 32 bytes threshold, strong).
  mbedtls_entropy_init(&s.entropy);
  mbedtls_ctr_drbg_init(&s.drbg);
  // Set before seeding, because the seed itself is drawn with this length.
  mbedtls_ctr_drbg_set_entropy_len(&s.drbg, kEntropyLength);
  mbedtls_ctr_drbg_set_reseed_interval(&s.drbg, kReseedInterval);
  if (mbedtls_ctr_drbg_seed(&s.drbg, mbedtls_entropy_func, &s.entropy,
                            reinterpret_cast<const unsigned char*>(kPersonalisation),
                            sizeof kPersonalisation - 1) != 0) {
    mbedtls_ctr_drbg_free(&s.drbg);
    mbedtls_entropy_free(&s.entropy);
    return;
  }
  s.ready = true;
}

void Terminate() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (!s.ready) return;
  mbedtls_ctr_drbg_free(&s.drbg);
  mbedtls_entropy_free(&s.entropy);
  mbedtls_platform_zeroize(&s.drbg, sizeof s.drbg);
  mbedtls_platform_zeroize(&s.entropy, sizeof s.entropy);
  s.ready = false;
}

bool Random(BYTE* output, std::size_t length) {
  State& s = TheState();
  if (!s.ready) return false;
  while (length > 0) {
    // The generator refuses larger requests, so 2500 bytes are drawn as 1024, 1024 and 452. After
    // a failure the output may be partly filled.
    const std::size_t draw = std::min(length, kMaxDraw);
    if (mbedtls_ctr_drbg_random(&s.drbg, output, draw) != 0) return false;
    output += draw;
    length -= draw;
  }
  return true;
}

mbedtls_entropy_context* Entropy() {
  return &TheState().entropy;
}

// The key has 32 bytes and the tag 16. Decryption also just computes the tag, so true does not
// mean that the data is authentic: the caller must compare the tag with the received one before
// using the output.
bool Gcm(bool encrypt, const BYTE* key, const BYTE* iv, std::size_t iv_length, const BYTE* input,
         BYTE* output, std::size_t length, BYTE* tag) {
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  bool ok = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256) == 0 &&
            mbedtls_gcm_crypt_and_tag(&gcm, encrypt ? MBEDTLS_GCM_ENCRYPT : MBEDTLS_GCM_DECRYPT, length, iv,
                                      iv_length, nullptr, 0, input, output, 16, tag) == 0;
  mbedtls_gcm_free(&gcm);
  return ok;
}

bool EqualConstantTime(const BYTE* a, const BYTE* b, std::size_t length) {
  BYTE difference = 0;
  // Differences are gathered without an early exit, so the time taken does not reveal where the
  // first one lies.
  for (std::size_t i = 0; i < length; ++i)
    difference |= static_cast<BYTE>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace qvsrv::crypto
