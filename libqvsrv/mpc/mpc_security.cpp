/*
 * Secures channels to the management processor and tracks what it supports. A clear status probe
 * fills process-wide state with the processor's generation and security state; from generation 5
 * on, a channel can negotiate keys against the processor's certificate and then log in for a
 * token. Keys, both nonces and the token live in the channel's security_context, and the packet
 * routines use them to seal what goes out and open what comes in. The generation must be known
 * before negotiation or login, since both refuse a value below 5. Stored credentials are kept
 * scrambled under a lock and read again at each login, so a change takes effect at the next one.
 */
#include "libqvsrv/mpc/mpc_security.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include <mbedtls/cipher.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/mpc/channel_record.h"
#include "libqvsrv/mpc/credentials.h"
#include "libqvsrv/mpc/crypto.h"
#include "libqvsrv/util/heap.h"
#include "libqvsrv/winapi/library_settings.h"
#include "mpc/mpchdr.h"

namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogInfo;
using qvsrv::kLogTrace;
using qvsrv::kLogWarning;

// Used for the status probe and the credential check. The handshake and the login pass 0 instead
// and so wait for the channel's own time-out.
constexpr int kProbeTimeoutMs = 30000;

// Wire formats of the security exchanges.
constexpr WORD kGetStatusCommand = 0x0002;
constexpr WORD kVerifySecurityCommand = 0x0124;
constexpr WORD kGetCertificateCommand = 0x0140;
constexpr WORD kSetSymmetricKeysCommand = 0x0141;
constexpr WORD kLoginCommand = 0x0078;
constexpr WORD kEchoCommand = 0x0FFF;
constexpr BYTE kSecureFlag = 0x01;

constexpr std::size_t kStatusReplySize = 100;
constexpr std::size_t kHardwareCodeOffset = 68;
constexpr std::size_t kGenerationOffset = 71;
constexpr std::size_t kSecurityStateOffset = 72;
constexpr std::size_t kVerifyReplySize = 24;
constexpr std::size_t kCertificateRequestSize = 10;
// Room for more than the largest accepted certificate: 14 + 3072 = 3086 bytes, below 3602.
constexpr std::size_t kCertificateReplySize = 3602;
constexpr std::size_t kCertificateLengthOffset = 12;
constexpr std::size_t kCertificateOffset = 14;
constexpr std::size_t kMaxCertificate = 3072;
// Layout of the request: wrapped key at 10 to 265, IV at 266 to 281, sealed key material at 286 to
// 365, the send nonce at 884. Gaps stay zero because the buffer starts zeroed.
constexpr std::size_t kKeysRequestSize = 900;
constexpr std::size_t kWrappedLengthOffset = 8;
constexpr std::size_t kWrappedKeyOffset = 10;
constexpr std::size_t kWrappedKeyRoom = 256;
constexpr std::size_t kIvOffset = 266;
constexpr std::size_t kSealedLengthOffset = 284;
constexpr std::size_t kSealedOffset = 286;
// 64 bytes of key material fill four AES blocks exactly, so PKCS#7 adds a whole fifth block: 64 +
// 16 = 80.
constexpr std::size_t kSealedLength = 80;
constexpr std::size_t kRequestNonceOffset = 884;
constexpr std::size_t kKeysReplySize = 28;
constexpr std::size_t kKeysReplyNonceOffset = 12;
// Two text fields of 128 bytes from offset 12: user at 12 to 139, password at 140 to 267.
constexpr std::size_t kLoginRequestSize = 268;
constexpr std::size_t kLoginUserOffset = 12;
constexpr std::size_t kLoginPasswordOffset = 140;
constexpr std::size_t kLoginTextRoom = 128;
constexpr std::size_t kLoginReplySize = 56;
constexpr std::size_t kPrivilegesOffset = 20;
constexpr std::size_t kTokenReplyOffset = 24;
// Status word that the callers test after a successful exchange: nonzero means the processor
// turned the command down.
constexpr std::size_t kReplyStatusOffset = 8;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kWrappingKeySize = 32;
constexpr std::size_t kIvSize = 16;
// The longest plaintext packet that fits the send staging buffer with its token and tag.
constexpr std::size_t kMaxPlaintext = kStagingSize - kLoginTokenSize - kTagSize;

// Little-endian and byte by byte, so the offset needs no alignment: 78 56 34 12 gives 0x12345678.
DWORD Load32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
void Store16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Store32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Process-wide security state: read and written without a lock (two probes at once only repeat the probe).
struct SecurityState {
  // Set by MpcDisableSecurity and cleared again by MpcSec_InitializeCrypto.
  std::atomic<bool> disabled{false};
  // 0 until a probe succeeds; 1 to 4 mean no security support, 5 and up mean support.
  std::atomic<int> generation{0};
  // Above 3 security is required, otherwise optional. Has meaning once generation is nonzero.
  std::atomic<int> security_state{0};
  // From the latest successful login on any channel. 0 also stands for "no login yet", which makes
  // MpcGetUserPrivileges run a credential check.
  std::atomic<DWORD> privileges{0};
  std::mutex credentials_lock;  // guards the stored credentials
  DWORD stored_type = MPC_CREDENTIALS_DEFAULT;
  char* user = nullptr;      // scrambled (EncodeCredentialData form)
  char* password = nullptr;  // scrambled
};

// The object is built in static storage on first use and its destructor never runs, so the mutex
// and the atomics stay usable while other statics are being destroyed at exit.
SecurityState& State() {
  alignas(SecurityState) static unsigned char storage[sizeof(SecurityState)];
  static SecurityState* state = ::new (storage) SecurityState();
  return *state;
}

// Under the credentials lock.
void ReleaseStoredCredentials() {
  SecurityState& s = State();
  FreeCredentialDataBuffer(s.user);
  FreeCredentialDataBuffer(s.password);
  // Cleared pointers keep a second release, for example terminate after a failed
  // MpcUseCredentials, from freeing the same buffers twice.
  s.user = s.password = nullptr;
  s.stored_type = MPC_CREDENTIALS_DEFAULT;
}

// For text that is already scrambled. The copy includes the terminator and belongs to the caller.
char* CopyText(const char* text) {
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(umalloc(length + 1));
  std::memcpy(copy, text, length + 1);
  return copy;
}

// A short exchange of the security protocol on a channel (in its preparation, or one of its own).
DWORD Exchange(HCHANNEL channel, const BYTE* request, BYTE* reply, std::size_t reply_size, int timeout_ms) {
  // A time-out of 0 means the channel's. Success here says that a matching reply came, not that
  // the command worked: callers still check the status word in the reply.
  return MpcPacketExchangeSpecifyTimeout(channel, request, reply, static_cast<int>(reply_size), timeout_ms);
}

// The size counts the whole packet, header included. Each exchange in this module has a fixed
// sequence number of its own, 0xFF01 to 0xFF05, by which its reply is matched.
void Header(BYTE* packet, WORD size, WORD sequence, WORD command, BYTE flags) {
  MPCHDR{size, sequence, command, 0, flags}.Store(packet);
}

// Codes up to 5 decide alone (3 gives 1, 4 gives 2, 5 gives 3); above that the reply's generation
// byte counts, with 0 read as 3. So code 6 with byte 5 gives 5, and the result is never 0, which
// is kept for "not probed".
int GenerationOf(BYTE hardware_code, BYTE generation_byte) {
  if (hardware_code <= 3) return 1;
  if (hardware_code == 4) return 2;
  if (hardware_code == 5) return 3;
  return generation_byte == 0 ? 3 : generation_byte;
}

// Probes over a type 8 channel, which isn't encrypted, so it works before any keys exist. On
// failure the earlier state stays as it was.
DWORD MpcSec_UpdateStatus() {
  HCHANNEL channel = nullptr;
  if (const DWORD error = MpcCreateSpecial(&channel, 8); error != ERROR_SUCCESS) return error;
  BYTE request[MPCHDR_SIZE];
  Header(request, MPCHDR_SIZE, 0xFF01, kGetStatusCommand, 0);
  BYTE reply[kStatusReplySize] = {};
  DWORD result = Exchange(channel, request, reply, sizeof reply, kProbeTimeoutMs);
  // Closed before the result is looked at, so no return path below leaks the channel.
  MpcClose(channel);
  if (result != ERROR_SUCCESS) {
    DebugLine(kLogFailure, u"MpcSec_UpdateStatus: UpdateStatus failed (%lu)\n", result);
    return result;
  }
  if (Load32(reply + kReplyStatusOffset) != 0) return kErrorCommandFailed;
  const int generation = GenerationOf(reply[kHardwareCodeOffset], reply[kGenerationOffset]);
  // Stored before the generation, which readers test first: whoever sees the new generation also
  // sees its security state. Older generations get a fixed 3, which reads as optional.
  State().security_state.store(generation >= 5 ? reply[kSecurityStateOffset] : 3);
  State().generation.store(generation);
  return ERROR_SUCCESS;
}

// The certificate's SHA-256 against the pin setting, when there is one.
bool CertificateMatchesPin(const BYTE* certificate, std::size_t length) {
  // The pin may be written with spaces, colons and capitals: "AB:CD ef" becomes "abcdef". After
  // that it must equal all 64 digits of the digest, so a shortened pin refuses the certificate.
  const auto pin = qvsrv::LibrarySettingText(u"ProcessorCertificateSha256");
  if (!pin) return true;
  std::string hex;
  for (char16_t c : *pin) {
    if (c == u' ' || c == u':') continue;
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
    // Plain narrowing would turn U+0161 into 0x61, the letter a. With '?' a non-ASCII character
    // can't match a hex digit.
    hex += static_cast<char>(c < 0x80 ? c : '?');
  }
  unsigned char digest[32];
  mbedtls_sha256_ret(certificate, length, digest, 0);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string actual;
  for (unsigned char byte : digest) {
    actual += kDigits[byte >> 4];
    actual += kDigits[byte & 15];
  }
  return hex == actual;
}

// The next packet count of a nonce (its last 4 bytes, little-endian).
void IncrementNonce(BYTE* nonce) {
  // The first 8 bytes stay as the handshake set them. Both ends count packets on their own, so a
  // step skipped on one side makes the next tag check fail.
  Store32(nonce + 8, Load32(nonce + 8) + 1);
}

void DumpTag(const WCHAR* what, const BYTE* tag) {
  if (!_DebugPrintEnabled(kLogTrace)) return;
  _DebugPrint(u"MpcSec_ProcessRecvPacket: %s tag:\n", what);
  _DebugPrintHexDump(tag, static_cast<int>(kTagSize));
}

// Sends the user and password and, on success alone, writes the token and the privileges. Login
// isn't a clear command, so on a secured channel it travels encrypted and the keys must already be
// in place.
DWORD MpcSec_Login(HCHANNEL channel, const char* user, const char* password, BYTE* token) {
  if (State().generation.load() < 5) return ERROR_NOT_SUPPORTED;
  BYTE request[kLoginRequestSize] = {};
  Header(request, kLoginRequestSize, 0xFF05, kLoginCommand, kSecureFlag);
  // At most 127 bytes are copied into the zeroed field, which keeps a terminating zero; longer
  // text is cut without an error.
  std::memcpy(request + kLoginUserOffset, user, std::min(std::strlen(user), kLoginTextRoom - 1));
  std::memcpy(request + kLoginPasswordOffset, password, std::min(std::strlen(password), kLoginTextRoom - 1));
  BYTE reply[kLoginReplySize] = {};
  const DWORD result = Exchange(channel, request, reply, sizeof reply, 0);
  // Wiped before the result is tested, so the plain password leaves the stack on every path.
  mbedtls_platform_zeroize(request, sizeof request);
  if (result != ERROR_SUCCESS) {
    mbedtls_platform_zeroize(reply, sizeof reply);
    DebugLine(kLogFailure, u"MpcSec_Login: Login/Logout transaction failed (%lu)\n", result);
    return result;
  }
  if (Load32(reply + kReplyStatusOffset) != 0) {
    mbedtls_platform_zeroize(reply, sizeof reply);
    return kErrorCommandFailed;
  }
  std::memcpy(token, reply + kTokenReplyOffset, kLoginTokenSize);
  State().privileges.store(Load32(reply + kPrivilegesOffset));
  mbedtls_platform_zeroize(reply, sizeof reply);
  return ERROR_SUCCESS;
}

// The parsed certificate, released on every path.
class Certificate {
 public:
  // Initialised here so that the destructor can free it even when Parse failed or never ran.
  Certificate() { mbedtls_x509_crt_init(&crt_); }
  ~Certificate() { mbedtls_x509_crt_free(&crt_); }
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  bool Parse(const BYTE* der, std::size_t length) {
    return mbedtls_x509_crt_parse_der(&crt_, der, length) == 0;
  }
  // Points into the certificate object and is valid no longer than it.
  mbedtls_pk_context* key() { return &crt_.pk; }

 private:
  mbedtls_x509_crt crt_;
};

// The 64 bytes of key material under AES-256-CBC with PKCS#7 padding (80 bytes out).
bool SealKeyMaterial(const BYTE* wrapping_key, const BYTE* iv, const BYTE* material, BYTE* sealed) {
  mbedtls_cipher_context_t cipher;
  mbedtls_cipher_init(&cipher);
  std::size_t first = 0, last = 0;
  // The chain stops at the first failure, and the context is freed either way. Finish writes the
  // padding block behind what update produced; a total other than 80 counts as failure because the
  // request has a fixed field for it.
  const bool ok =
      mbedtls_cipher_setup(&cipher, mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_CBC)) == 0 &&
      mbedtls_cipher_set_padding_mode(&cipher, MBEDTLS_PADDING_PKCS7) == 0 &&
      mbedtls_cipher_setkey(&cipher, wrapping_key, 256, MBEDTLS_ENCRYPT) == 0 &&
      mbedtls_cipher_set_iv(&cipher, iv, kIvSize) == 0 && mbedtls_cipher_reset(&cipher) == 0 &&
      mbedtls_cipher_update(&cipher, material, kKeyMaterialSize, sealed, &first) == 0 &&
      mbedtls_cipher_finish(&cipher, sealed + first, &last) == 0 && first + last == kSealedLength;
  mbedtls_cipher_free(&cipher);
  return ok;
}

}  // namespace

// Fetches the certificate, makes fresh key material and a send nonce in the channel's context,
// wraps them for the certificate's RSA key, and takes the receive nonce from the reply. Both
// exchanges use clear commands. After a failure the context may already hold new keys that the
// processor lacks, so the channel must not be treated as encrypted.
DWORD MpcSec_NegotiateEncryption(HCHANNEL channel) {
  if (State().generation.load() < 5) return ERROR_NOT_SUPPORTED;
  BYTE request[kCertificateRequestSize] = {};
  Header(request, kCertificateRequestSize, 0xFF03, kGetCertificateCommand, kSecureFlag);
  std::array<BYTE, kCertificateReplySize> reply{};
  DWORD result = Exchange(channel, request, reply.data(), reply.size(), 0);
  if (result != ERROR_SUCCESS) return result;
  if (Load32(reply.data() + kReplyStatusOffset) != 0) return kErrorCommandFailed;
  // The certificate must lie within the reply and within 3072 bytes.
  const std::size_t reply_size = MPCHDR::Load(reply.data()).size;
  const std::size_t length = static_cast<std::size_t>(reply[kCertificateLengthOffset]) |
                             static_cast<std::size_t>(reply[kCertificateLengthOffset + 1]) << 8;
  // The first test keeps the unsigned subtraction from wrapping. A 3000-byte certificate needs a
  // reply size of at least 3014. The 3072 limit also keeps reads inside the array whatever size
  // the header claims.
  if (reply_size < kCertificateOffset || length > kMaxCertificate ||
      length > reply_size - kCertificateOffset) {
    DebugLine(kLogFailure, u"MpcSec_NegotiateEncryption: Bad certificate length (%d)\n",
              static_cast<int>(length));
    return ERROR_ACCESS_DENIED;
  }
  const BYTE* der = reply.data() + kCertificateOffset;
  Certificate certificate;
  if (!certificate.Parse(der, length)) {
    DebugLine(kLogFailure, u"MpcSec_NegotiateEncryption: Certificate does not parse\n");
    return ERROR_ACCESS_DENIED;
  }
  // The wrapping key is encrypted directly to this public key, which needs RSA.
  if (mbedtls_pk_get_type(certificate.key()) != MBEDTLS_PK_RSA) {
    DebugLine(kLogFailure, u"MpcSec_NegotiateEncryption: Not an RSA certificate!\n");
    return ERROR_ACCESS_DENIED;
  }
  // Done before any key is generated, so a mismatch leaves the channel's context untouched.
  if (!CertificateMatchesPin(der, length)) {
    DebugLine(kLogFailure,
              u"MpcSec_NegotiateEncryption: Certificate does not match ProcessorCertificateSha256\n");
    return ERROR_ACCESS_DENIED;
  }
  BYTE* context = channel->security_context;
  std::array<BYTE, kWrappingKeySize> wrapping{};
  std::array<BYTE, kIvSize> iv{};
  std::array<BYTE, kKeysRequestSize> keys{};
  std::size_t wrapped_length = 0;
  bool sealed = qvsrv::crypto::Random(context + kKeyMaterialOffset, kKeyMaterialSize);
  // Clears the nonce and the bytes after it; the random fill that follows covers the nonce alone.
  std::memset(context + kSendNonceOffset, 0, 16);
  // Two layers: the key material goes under a one-time AES key, and that key goes under RSA. A
  // 2048-bit RSA key yields 256 bytes and just fills the room; a larger one fails here.
  sealed = sealed && qvsrv::crypto::Random(context + kSendNonceOffset, kNonceSize) &&
           qvsrv::crypto::Random(wrapping.data(), wrapping.size()) &&
           qvsrv::crypto::Random(iv.data(), iv.size()) &&
           SealKeyMaterial(wrapping.data(), iv.data(), context + kKeyMaterialOffset,
                           keys.data() + kSealedOffset) &&
           mbedtls_pk_encrypt(certificate.key(), wrapping.data(), wrapping.size(),
                              keys.data() + kWrappedKeyOffset, &wrapped_length, kWrappedKeyRoom,
                              mbedtls_entropy_func, qvsrv::crypto::Entropy()) == 0;
  // Needed no longer once wrapped, so it is wiped on success and failure alike.
  mbedtls_platform_zeroize(wrapping.data(), wrapping.size());
  if (!sealed) {
    mbedtls_platform_zeroize(keys.data(), keys.size());
    DebugLine(kLogFailure, u"MpcSec_NegotiateEncryption: Can't wrap the keys\n");
    return ERROR_ACCESS_DENIED;
  }
  Header(keys.data(), kKeysRequestSize, 0xFF04, kSetSymmetricKeysCommand, kSecureFlag);
  // The true RSA output length, since a smaller key leaves part of the 256-byte field zero.
  Store16(keys.data() + kWrappedLengthOffset, static_cast<WORD>(wrapped_length));
  std::memcpy(keys.data() + kIvOffset, iv.data(), iv.size());
  Store16(keys.data() + kSealedLengthOffset, static_cast<WORD>(kSealedLength));
  // The processor needs the starting nonce to open what this side sends. A nonce isn't secret, so
  // it goes unencrypted.
  std::memcpy(keys.data() + kRequestNonceOffset, context + kSendNonceOffset, kNonceSize);
  BYTE keys_reply[kKeysReplySize] = {};
  result = Exchange(channel, keys.data(), keys_reply, sizeof keys_reply, 0);
  mbedtls_platform_zeroize(keys.data(), keys.size());
  mbedtls_platform_zeroize(iv.data(), iv.size());
  if (result != ERROR_SUCCESS) return result;
  if (Load32(keys_reply + kReplyStatusOffset) != 0) return kErrorCommandFailed;
  // The processor's own starting nonce, counted up by MpcSec_ProcessRecvPacket from here on. Each
  // direction has a separate nonce.
  std::memcpy(context + kReceiveNonceOffset, keys_reply + kKeysReplyNonceOffset, kReceiveNonceBlockSize);
  return ERROR_SUCCESS;
}

// Logs the channel in with the stored credentials. Token and privileges are cleared first, so a
// failed or skipped login can't leave old ones behind.
DWORD MpcSec_Authenticate(HCHANNEL channel) {
  SecurityState& s = State();
  s.privileges.store(0);
  std::memset(channel->security_context + kLoginTokenOffset, 0, kLoginTokenSize);
  char* user = nullptr;
  char* password = nullptr;
  {
    // Covers just the copying of the credentials: the login exchange may wait for a whole
    // time-out, and it runs after the lock is released.
    std::lock_guard lock(s.credentials_lock);
    switch (s.stored_type) {
      case MPC_CREDENTIALS_DEFAULT:
      case MPC_CREDENTIALS_NONE:
      case MPC_CREDENTIALS_SYSTEM_SERVICE:
        // With nothing to log in with, the channel goes on with a zeroed token and it is up to the
        // processor what it accepts.
        return ERROR_SUCCESS;
      case MPC_CREDENTIALS_ENCODED:
        // Unscrambled only for the login, and wiped after it.
        user = DecodeCredentialData(s.user);
        password = DecodeCredentialData(s.password);
        break;
      case MPC_CREDENTIALS_CERTIFICATE:
      case MPC_CREDENTIALS_SMART_CARD:
        return ERROR_NOT_SUPPORTED;
      // MpcUseCredentials stores plain credentials as encoded ones and doesn't store other types,
      // so this catches an unexpected value.
      default:
        return ERROR_ACCESS_DENIED;
    }
  }
  // Stands as the result when either text could not be unscrambled.
  DWORD result = ERROR_ACCESS_DENIED;
  if (user != nullptr && password != nullptr)
    result = MpcSec_Login(channel, user, password, channel->security_context + kLoginTokenOffset);
  FreeCredentialDataBuffer(user);
  FreeCredentialDataBuffer(password);
  // A login turned down by the processor is reported as a refusal, while time-outs and other
  // transport errors keep their code.
  return result == kErrorCommandFailed ? ERROR_ACCESS_DENIED : result;
}

// True for packets that travel unencrypted on a secured channel: those of a nonzero service, and
// the probe, handshake and echo commands. The mask drops the reply bit, so 0x0140 and its reply
// 0x8140 are classed alike.
bool MpcSec_IsClearPacket(BYTE service, WORD command) {
  const WORD plain = command & 0x7FFF;
  return service != 0 || plain == kGetStatusCommand || plain == kGetCertificateCommand ||
         plain == kSetSymmetricKeysCommand || plain == kEchoCommand;
}

// Builds header, body, token and tag in the staging buffer. The header stays readable, body and
// token are encrypted together in place, and the size field grows by the token and the 16-byte
// tag. The caller's packet isn't changed.
DWORD PrepareSendPacket(HCHANNEL channel, const BYTE* packet, DWORD length, BYTE* staging,
                        DWORD* new_length) {
  if (length > kMaxPlaintext) {
    DebugLine(kLogFailure, u"PrepareSendPacket: Packet too long to encrypt (%lu)\n", length);
    return ERROR_INVALID_PARAMETER;
  }
  const BYTE* context = channel->security_context;
  std::memcpy(staging, packet, length);
  // Overwrites whatever an earlier packet left behind in the staging buffer.
  std::memset(staging + length, 0xFF, kStagingSize - length);
  staging[MPCHDR_FLAGS_OFFSET] |= kSecureFlag;
  std::memcpy(staging + length, context + kLoginTokenOffset, kLoginTokenSize);
  const DWORD sealed = length + static_cast<DWORD>(kLoginTokenSize + kTagSize);
  // The receiver finds the tag by the size field, so this must be the sealed length rather than
  // the plain one.
  MpcStoreSize(staging, static_cast<WORD>(sealed));
  const bool ok = qvsrv::crypto::Gcm(
      true, context + kKeyMaterialOffset, context + kSendNonceOffset, kNonceSize, staging + MPCHDR_SIZE,
      staging + MPCHDR_SIZE, length + kLoginTokenSize - MPCHDR_SIZE, staging + length + kLoginTokenSize);
  // Counted even when encryption failed, so that no nonce is used twice with the same key.
  IncrementNonce(channel->security_context + kSendNonceOffset);
  if (!ok) return ERROR_ACCESS_DENIED;
  *new_length = sealed;
  return ERROR_SUCCESS;
}

// On entry *length is the room in the buffer, on success the bytes written. A decrypted packet
// that doesn't fit is cut and still returns success; its header, if copied, shows the full plain
// size.
DWORD MpcSec_ProcessRecvPacket(HCHANNEL channel, const BYTE* packet, DWORD received, BYTE* buffer,
                               DWORD* length) {
  const MPCHDR header = MPCHDR::Load(packet);
  if (MpcSec_IsClearPacket(header.service, header.command)) {
    // Only as the reply to a request that went in clear: a clear packet can't stand in for an encrypted one.
    const WORD expected = static_cast<WORD>(channel->last_sent_command | MPC_REPLY_BIT);
    // For example, after a clear 0x0140 request a clear packet passes only as that command's reply
    // or as an error reply from the same service.
    if (!channel->last_sent_clear || header.service != channel->last_sent_service ||
        (header.command != expected && header.command != MPC_ERROR_REPLY)) {
      DebugLine(kLogFailure, u"MpcSec_ProcessRecvPacket: Clear packet on a secured channel\n");
      return ERROR_ACCESS_DENIED;
    }
    const DWORD copied = std::min(received, *length);
    std::memcpy(buffer, packet, copied);
    *length = copied;
    return ERROR_SUCCESS;
  }
  if (received < MPCHDR_SIZE + kTagSize) {
    DebugLine(kLogFailure, u"MpcSec_ProcessRecvPacket: Runt packet (Size=%d)\n", static_cast<int>(received));
    return ERROR_INVALID_DATA;
  }
  if (received < header.size) {
    DebugLine(kLogFailure, u"MpcSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
              static_cast<unsigned>(received), static_cast<unsigned>(header.size));
    return ERROR_INVALID_DATA;
  }
  const DWORD size = header.size;
  // The header's own size must be checked besides the received count: it drives the lengths below,
  // and a smaller value would wrap the unsigned subtractions.
  if (size < MPCHDR_SIZE + kTagSize) {
    DebugLine(kLogFailure, u"MpcSec_ProcessRecvPacket: Runt packet (PktLen=%d)\n", static_cast<int>(size));
    return ERROR_INVALID_DATA;
  }
  // Replies carry a tag but no token, so a size of 116 means 100 plain bytes.
  const DWORD plain_size = size - static_cast<DWORD>(kTagSize);
  // Decrypts straight into the caller's buffer when the whole packet fits; otherwise into staging,
  // from which the part that fits is copied.
  BYTE* output = *length < plain_size ? channel->second_receive_staging : buffer;
  BYTE* context = channel->security_context;
  MPCHDR plain = header;
  plain.size = static_cast<WORD>(plain_size);
  // The caller gets a header whose size no longer includes the tag, as if the packet had come
  // unencrypted.
  plain.Store(output);
  BYTE computed[kTagSize];
  const bool decrypted =
      qvsrv::crypto::Gcm(false, context + kKeyMaterialOffset, context + kReceiveNonceOffset, kNonceSize,
                         packet + MPCHDR_SIZE, output + MPCHDR_SIZE, plain_size - MPCHDR_SIZE, computed);
  // Counted before the tag is judged, because the packet has used up this nonce either way.
  IncrementNonce(context + kReceiveNonceOffset);
  // The comparison takes the same time wherever the first difference lies, so its duration tells
  // nothing about the expected tag.
  if (!decrypted || !qvsrv::crypto::EqualConstantTime(computed, packet + plain_size, kTagSize)) {
    DebugLine(kLogFailure, u"MpcSec_ProcessRecvPacket: GCM tag mismatch\n");
    DumpTag(u"Computed", computed);
    DumpTag(u"Received", packet + plain_size);
    // The output may be the caller's own buffer, and unverified plaintext must not stay there.
    std::memset(output, 0, plain_size);
    // The counters no longer agree: only a new handshake brings the channel back.
    channel->needs_reset = TRUE;
    return ERROR_ACCESS_DENIED;
  }
  if (output != buffer) {
    const DWORD copied = std::min(plain_size, *length);
    std::memcpy(buffer, output, copied);
    *length = copied;
  } else {
    *length = plain_size;
  }
  return ERROR_SUCCESS;
}

// Clears the disabled flag, so a call to MpcDisableSecurity has to come after initialisation to
// have an effect.
void MpcSec_InitializeCrypto() {
  qvsrv::crypto::Initialize();
  State().disabled.store(false);
}

// Generation and security state are kept, so a later start in the same process needn't probe for
// support again.
void MpcSec_TerminateCrypto() {
  qvsrv::crypto::Terminate();
  SecurityState& s = State();
  std::lock_guard lock(s.credentials_lock);
  ReleaseStoredCredentials();
  s.privileges.store(0);
}

extern "C" {

// Returns 1 for supported, 0 for not supported or disabled, -1 when the processor couldn't be
// asked. Callers that test for nonzero treat -1 like support.
int MpcIsSecuritySupported() {
  SecurityState& s = State();
  if (s.disabled.load()) return 0;
  // The probe's result code isn't needed: after a failure the generation is still 0 and gives -1.
  // A known generation isn't probed again here.
  if (s.generation.load() == 0) MpcSec_UpdateStatus();
  const int generation = s.generation.load();
  if (generation == 0) return -1;
  return generation >= 5 ? 1 : 0;
}

// Unlike the support check, this probes again on each call for generation 5 and up, so it picks up
// a changed security state.
int MpcIsSecurityRequired() {
  SecurityState& s = State();
  if (s.disabled.load()) return 0;
  const int known = s.generation.load();
  if (known >= 1 && known <= 4) return 0;
  // A failed probe matters only when nothing was known before; otherwise the last known state
  // answers.
  if (MpcSec_UpdateStatus() != ERROR_SUCCESS && s.generation.load() == 0) return -1;
  if (s.generation.load() < 5) return 0;
  const int state = s.security_state.load();
  if (state > 3) {
    DebugLine(kLogInfo, u"MpcIsSecurityRequired: Security is required (%d)\n", state);
    return 1;
  }
  DebugLine(kLogInfo, u"MpcIsSecurityRequired: Security is optional (%d)\n", state);
  return 0;
}

// Returns 1 for no security, 2 for optional, 3 for required. The -1 of an unreachable processor
// also gives 3, the stricter answer.
int MpcGetSecuritySupport() {
  if (State().disabled.load()) return 1;
  if (MpcIsSecurityRequired() != 0) return 3;
  return State().generation.load() >= 5 ? 2 : 1;
}

void MpcDisableSecurity() {
  State().disabled.store(true);
}

// Replaces the stored credentials. The old ones are released before the new ones are checked, so
// any error after the null check leaves none stored. Tokens of channels already logged in stay as
// they are.
DWORD MpcUseCredentials(const MPC_CREDENTIALS* credentials) {
  if (credentials == nullptr) return ERROR_INVALID_PARAMETER;
  SecurityState& s = State();
  std::lock_guard lock(s.credentials_lock);
  ReleaseStoredCredentials();
  s.privileges.store(0);
  switch (credentials->CredentialType) {
    case MPC_CREDENTIALS_DEFAULT:
    case MPC_CREDENTIALS_NONE:
      s.stored_type = MPC_CREDENTIALS_NONE;
      return ERROR_SUCCESS;
    case MPC_CREDENTIALS_SYSTEM_SERVICE:
      s.stored_type = MPC_CREDENTIALS_SYSTEM_SERVICE;
      return ERROR_SUCCESS;
    case MPC_CREDENTIALS_STORED:
      DebugLine(kLogFailure, u"MpcUseCredentials: Stored credentials aren't supported on this OS\n");
      return ERROR_NOT_SUPPORTED;
    case MPC_CREDENTIALS_PLAIN:
    case MPC_CREDENTIALS_ENCODED: {
      if (credentials->UserName == nullptr || credentials->Password == nullptr)
        return ERROR_INVALID_PARAMETER;
      // Plain text is scrambled and encoded text copied, so both end up in one form and
      // MpcSec_Authenticate has a single case to decode.
      const bool plain = credentials->CredentialType == MPC_CREDENTIALS_PLAIN;
      s.user = plain ? EncodeCredentialData(credentials->UserName) : CopyText(credentials->UserName);
      s.password = plain ? EncodeCredentialData(credentials->Password) : CopyText(credentials->Password);
      s.stored_type = MPC_CREDENTIALS_ENCODED;
      return ERROR_SUCCESS;
    }
    case MPC_CREDENTIALS_CERTIFICATE:
      // Missing parts give ERROR_INVALID_PARAMETER even though a complete certificate isn't
      // supported either.
      if (credentials->Certificate == nullptr || credentials->CertificateSize == 0 ||
          credentials->PrivateKey == nullptr || credentials->PrivateKeySize == 0)
        return ERROR_INVALID_PARAMETER;
      DebugLine(kLogFailure, u"MpcUseCredentials: Certificate credentials aren't supported\n");
      return ERROR_NOT_SUPPORTED;
    case MPC_CREDENTIALS_SMART_CARD:
      DebugLine(kLogFailure, u"MpcUseCredentials: Smart Card credentials aren't supported\n");
      return ERROR_NOT_SUPPORTED;
    default:
      DebugLine(kLogFailure, u"MpcUseCredentials: Invalid credential type (%d)\n",
                static_cast<int>(credentials->CredentialType));
      return ERROR_INVALID_PARAMETER;
  }
}

// Opens a type 1 channel, whose preparation encrypts and logs in with the stored credentials, then
// sends one command over it. A processor without security accepts any credentials.
DWORD MpcVerifyCredentials() {
  if (State().disabled.load()) return ERROR_NOT_SUPPORTED;
  // An unknown answer (-1) goes on, and the exchange then reports the communication error.
  if (MpcIsSecuritySupported() == 0) return ERROR_SUCCESS;
  HCHANNEL channel = nullptr;
  if (const DWORD error = MpcCreateSpecial(&channel, 1); error != ERROR_SUCCESS) return error;
  BYTE request[MPCHDR_SIZE];
  Header(request, MPCHDR_SIZE, 0xFF02, kVerifySecurityCommand, 0);
  BYTE reply[kVerifyReplySize] = {};
  DWORD result = Exchange(channel, request, reply, sizeof reply, kProbeTimeoutMs);
  MpcClose(channel);
  if (result == ERROR_SUCCESS && Load32(reply + kReplyStatusOffset) != 0) result = kErrorCommandFailed;
  if (result == ERROR_SUCCESS) {
    DebugLine(kLogInfo, u"MpcVerifyCredentials: Credentials are valid\n");
    return ERROR_SUCCESS;
  }
  // Both kinds of refusal become ERROR_ACCESS_DENIED. Other codes, such as 121 for a time-out, say
  // nothing about the credentials and are passed on.
  if (result == ERROR_ACCESS_DENIED || result == kErrorCommandFailed) {
    DebugLine(kLogFailure, u"MpcVerifyCredentials: VerifySecurity: Security is required\n");
    DebugLine(kLogFailure, u"MpcVerifyCredentials: Credentials ARE NOT valid\n");
    return ERROR_ACCESS_DENIED;
  }
  DebugLine(kLogFailure, u"MpcVerifyCredentials: Can't communicate with BMC (%lu)\n", result);
  return result;
}

// Runs a credential check when no privileges are known, since its login stores them. The result
// can still be 0 with success, for example on a processor without security. On error the output
// isn't written.
DWORD MpcGetUserPrivileges(DWORD* privileges) {
  if (privileges == nullptr) return ERROR_INVALID_PARAMETER;
  if (State().privileges.load() == 0) {
    if (const DWORD error = MpcVerifyCredentials(); error != ERROR_SUCCESS) return error;
  }
  *privileges = State().privileges.load();
  return ERROR_SUCCESS;
}

}  // extern "C"

// Reads the last known values without probing, so a generation of 0 means none succeeded yet.
// Either pointer may be null.
void qvsrv::MpcSecurityProbeState(int* generation, int* security_state) {
  if (generation != nullptr) *generation = State().generation.load();
  if (security_state != nullptr) *security_state = State().security_state.load();
}

// Makes the next support check probe again. The disabled flag and the stored credentials are left
// alone.
void qvsrv::MpcForgetProcessorStateForTesting() {
  State().generation.store(0);
  State().security_state.store(0);
  State().privileges.store(0);
}
