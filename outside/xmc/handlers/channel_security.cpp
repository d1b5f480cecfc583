/*
 * Encrypts the traffic between a host and the processor service: the host fetches the certificate,
 * sends an AES-256 key wrapped for the processor's RSA key, logs in for a token and then puts that
 * token into its encrypted commands. Inbound decrypts a request, answers the security commands
 * itself and returns what is left for the router, or nothing once it has replied. Outbound
 * encrypts the replies. Key, nonces, token and login state belong to one ChannelSecurity object
 * and its mutex, while the RSA identity and the armed faults are shared by the whole process.
 */
#include "outside/xmc/handlers/channel_security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "outside/xmc/handlers/processor.h"
#include "outside/xmc/router.h"
#include "platform/base/host.h"

namespace xmcsim {
namespace {

constexpr std::size_t kTagSize = 16;
constexpr std::size_t kTokenSize = 32;
// This and kLoginSize are whole packet sizes, header included. The login size is compared after
// decryption: 268 bytes arrive as 268 + 32 (token) + 16 (tag) = 316.
constexpr std::size_t kSetSymmetricKeysSize = 900;
constexpr std::size_t kLoginSize = 268;
constexpr std::size_t kLoginReplySize = 56;
constexpr std::size_t kKeysReplySize = 28;
constexpr std::size_t kVerifyReplySize = 24;
// A certificate padded past what the host takes.
constexpr std::size_t kLongCertificate = 3200;

// Turns an OpenSSL free function into a deleter type without state, so the owners below release
// their object on every return path.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

// The order must match the kCert names in DescribeSecurityFaults, which are indexed by the value.
enum class CertFault { kNone, kGarbage, kEc, kLong };

// Each fault works once: the code that applies it also disarms it. They are not tied to a channel,
// so the first channel to reach the place gets the fault.
struct Faults {
  std::mutex mutex;
  bool gcm_tag = false;
  bool replay = false;
  CertFault cert = CertFault::kNone;
  bool login_refuse = false;
};

Faults& TheFaults() {
  static Faults faults;
  return faults;
}

// Tests and disarms under one lock, so two channels can't both use up the same fault. The caller
// must not hold the faults mutex already.
template <class T>
bool Take(T& armed, T off) {
  std::lock_guard lock(TheFaults().mutex);
  const bool was = armed != off;
  armed = off;
  return was;
}

// A self-signed certificate of `key` in DER form.
std::vector<std::uint8_t> SelfSigned(EVP_PKEY* key, const char* common_name) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tornel Sample Systems"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // Issuer equal to subject makes the certificate self-signed. The name belongs to the certificate
  // and is not freed here. Signing comes last because the signature covers the fields set above.
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key, EVP_sha256());
  unsigned char* der = nullptr;
  // With a null pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free. A failure
  // gives a length of 0 or less and so an empty result.
  const int length = i2d_X509(cert.get(), &der);
  std::vector<std::uint8_t> bytes;
  if (length > 0) bytes.assign(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// The processor's RSA key and certificate, made at the first start and kept in the host root.
class Identity {
 public:
  Identity() {
    const std::string folder = winhost::HostPath("xmc/security");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string key_path = folder + "/processor.key";
    const std::string cert_path = folder + "/processor.der";
    if (FILE* in = std::fopen(key_path.c_str(), "r")) {
      key_.reset(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
      std::fclose(in);
      std::ifstream cert(cert_path, std::ios::binary);
      certificate_.assign(std::istreambuf_iterator<char>(cert), std::istreambuf_iterator<char>());
    }
    // Key and certificate belong together: if either is missing or unreadable, both are made anew,
    // since an old certificate would not match a new key.
    if (key_ != nullptr && !certificate_.empty()) return;
    key_.reset(EVP_RSA_gen(2048));
    certificate_ = SelfSigned(key_.get(), "XMC channel security");
    // The mode given to open counts only for a file it creates, so fchmod also narrows one that
    // already exists. After fdopen succeeds, fclose closes the descriptor too.
    const int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      if (FILE* out = ::fdopen(fd, "w")) {
        PEM_write_PrivateKey(out, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
      } else {
        ::close(fd);
      }
    }
    std::ofstream out(cert_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(certificate_.data()),
              static_cast<std::streamsize>(certificate_.size()));
  }

  EVP_PKEY* key() const { return key_.get(); }
  const std::vector<std::uint8_t>& certificate() const { return certificate_; }

  // A certificate of an EC key, made when first asked for.
  const std::vector<std::uint8_t>& EcCertificate() {
    std::lock_guard lock(mutex_);
    // Once filled, the vector is not changed again, so the returned reference stays good after the
    // lock is gone.
    if (ec_certificate_.empty()) {
      PKey ec(EVP_EC_gen("P-256"));
      ec_certificate_ = SelfSigned(ec.get(), "XMC channel security (EC)");
    }
    return ec_certificate_;
  }

 private:
  std::mutex mutex_;
  PKey key_;
  std::vector<std::uint8_t> certificate_;
  std::vector<std::uint8_t> ec_certificate_;
};

Identity& TheIdentity() {
  static Identity identity;
  return identity;
}

// Only the last 4 bytes count, lowest byte first: FF 00 00 00 becomes 00 01 00 00. The first 8
// bytes stay as they were agreed.
void Increment(std::array<std::uint8_t, 12>& nonce) {
  std::uint32_t counter = LoadU32(nonce.data() + 8);
  StoreU32(nonce.data() + 8, counter + 1);
}

// AES-256-GCM of `data` in place (encrypt or decrypt); the tag is written (encrypt) or checked.
bool Gcm(bool encrypt, const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& iv,
         std::uint8_t* data, std::size_t length, std::uint8_t* tag) {
  CipherContext context(EVP_CIPHER_CTX_new());
  int out = 0;
  // The cipher is chosen first, then the nonce length, and only then key and nonce, because the
  // length must be known before the nonce is loaded.
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return false;
  if (length > 0 && EVP_CipherUpdate(context.get(), data, &out, data, static_cast<int>(length)) != 1)
    return false;
  // When decrypting, the expected tag must be set before the final call, which does the
  // comparison. If that fails, data already holds unverified plaintext, which the caller must
  // discard.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return false;
  if (EVP_CipherFinal_ex(context.get(), data + out, &out) != 1) return false;
  return !encrypt || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

Packet Reply(const Header& request, const std::vector<std::uint8_t>& body) {
  return MakeReply(request, body.data(), body.size());
}

// A reply body of `size` bytes with its status at 8.
std::vector<std::uint8_t> Body(std::size_t size, std::uint32_t status) {
  std::vector<std::uint8_t> body(size - kHeaderSize, 0);
  StoreU32(body.data(), status);
  return body;
}

Packet CertificateReply(const Header& header) {
  // Reads and disarms in one step like Take, but keeps which certificate fault was armed.
  const CertFault fault = [] {
    std::lock_guard lock(TheFaults().mutex);
    const CertFault armed = TheFaults().cert;
    TheFaults().cert = CertFault::kNone;
    return armed;
  }();
  std::vector<std::uint8_t> certificate = TheIdentity().certificate();
  if (fault == CertFault::kGarbage) {
    certificate.assign(600, 0);
    RAND_bytes(certificate.data(), static_cast<int>(certificate.size()));
    certificate[0] = 0x5A;  // never a DER sequence
  } else if (fault == CertFault::kEc) {
    certificate = TheIdentity().EcCertificate();
  } else if (fault == CertFault::kLong) {
    // The real certificate stays in front and zeros fill it up to 3200 bytes; the length field
    // below counts the padding too.
    certificate.resize(kLongCertificate, 0);
  }
  std::vector<std::uint8_t> body(6, 0);  // u32 status 0, u16 length
  StoreU16(body.data() + 4, static_cast<std::uint16_t>(certificate.size()));
  body.insert(body.end(), certificate.begin(), certificate.end());
  return Reply(header, body);
}

}  // namespace

// Runs the Identity constructor now, so that loading or generating the RSA key does not delay the
// first request that needs it.
void PrepareSecurityIdentity() {
  TheIdentity();
}

bool IsSecuredCommand(std::uint16_t command) {
  // Dropping bit 15 puts a reply in the same class as its request. The commands listed here stay
  // in the clear because some of them are needed before a key exists.
  const std::uint16_t plain = command & 0x7FFF;
  return plain != kGetStatus && plain != kGetCertificate && plain != kSetSymmetricKeys &&
         plain != kProcessorEcho;
}

bool ChannelSecurity::LoggedIn() {
  std::lock_guard lock(mutex_);
  return logged_in_;
}

// After this Outbound sends in the clear again. The nonces may stay, since nothing uses them until
// SetSymmetricKeys replaces them.
void ChannelSecurity::Reset() {
  std::lock_guard lock(mutex_);
  keyed_ = logged_in_ = false;
  OPENSSL_cleanse(key_.data(), key_.size());
  OPENSSL_cleanse(token_.data(), token_.size());
  last_encrypted_.clear();
}

// Expects header, encrypted body with the token at its end, then the tag. The caller holds mutex_,
// as the key, nonce and token are read here without locking. On success the result looks like a
// packet that was never encrypted.
std::optional<Packet> ChannelSecurity::Decrypt(const Packet& packet, bool* refused) {
  *refused = true;
  if (packet.size() < kHeaderSize + kTokenSize + kTagSize) return std::nullopt;
  Packet plain(packet.begin(), packet.end() - kTagSize);
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, packet.data() + packet.size() - kTagSize, kTagSize);
  const bool good =
      Gcm(false, key_, host_nonce_, plain.data() + kHeaderSize, plain.size() - kHeaderSize, tag);
  // The nonce moves on even if the tag was wrong, so one damaged packet does not put the following
  // ones out of step with the host's count.
  Increment(host_nonce_);
  if (!good) return std::nullopt;
  std::array<std::uint8_t, kTokenSize> token{};
  std::memcpy(token.data(), plain.data() + plain.size() - kTokenSize, kTokenSize);
  plain.resize(plain.size() - kTokenSize);
  std::array<std::uint8_t, kTokenSize> expected{};
  // Before login the expected token is 32 zero bytes; this is how the Login command itself gets
  // through.
  if (logged_in_) expected = token_;
  if (CRYPTO_memcmp(token.data(), expected.data(), kTokenSize) != 0) return std::nullopt;
  Header header;
  ParseHeader(plain, &header);
  // Size and flags are rewritten to fit the shortened packet, so that later size checks hold: 316
  // bytes on the wire become 268.
  header.size = static_cast<std::uint16_t>(plain.size());
  header.flags = 0;
  WriteHeader(header, &plain);
  *refused = false;
  return plain;
}

// Returns the request for the router, in plain form, or nothing when the reply has already been
// given here.
std::optional<Packet> ChannelSecurity::Inbound(const Packet& packet,
                                               const std::function<void(Packet)>& reply) {
  Header header;
  if (!ParseHeader(packet, &header) || header.service != kProcessorService || header.size != packet.size())
    return packet;  // other services pass; the router answers a malformed packet
  const ProcessorSettings processor = CurrentProcessor();
  const bool secured_kind = IsSecuredCommand(header.command);
  Packet request = packet;
  bool encrypted = false;
  bool refused = false;
  {
    // Replies go out through Outbound, which takes the lock: none is sent while it is held.
    std::lock_guard lock(mutex_);
    // Once a key is set, a secured command must come encrypted: without flag bit 0 nothing is
    // decrypted and the request is refused.
    if (keyed_ && secured_kind) {
      std::optional<Packet> plain;
      if ((header.flags & 1) != 0) plain = Decrypt(packet, &refused);
      refused = !plain;
      if (plain) {
        request = std::move(*plain);
        encrypted = true;
        // Decrypt changed size and flags, and the replies below are built from this header.
        ParseHeader(request, &header);
      }
    }
  }
  if (refused) {
    reply(MakeErrorReply(header, kErrorAccessDenied));
    return std::nullopt;
  }
  // Below generation 5 the three key and login commands are not answered here; they go on to the
  // check after the switch and, if it lets them, to the router.
  const bool security_commands = processor.EffectiveGeneration() >= 5;
  switch (header.command) {
    case kGetCertificate:
      if (!security_commands) break;
      reply(CertificateReply(header));
      return std::nullopt;
    case kSetSymmetricKeys:
      if (!security_commands) break;
      reply(SetSymmetricKeys(header, request));
      return std::nullopt;
    case kLogin:
      if (!security_commands) break;
      // Encrypted also means that the token matched, so a host that is already logged in must send
      // its current token to log in again.
      reply(encrypted ? Login(header, request) : MakeErrorReply(header, kErrorAccessDenied));
      return std::nullopt;
    case kVerifySecurity:
      // LoggedIn takes the mutex itself, so it can be asked only after the locked block above has
      // ended.
      reply(!processor.SecurityRequired() || LoggedIn() ? Reply(header, Body(kVerifyReplySize, 0))
                                                        : MakeErrorReply(header, kErrorAccessDenied));
      return std::nullopt;
    default:
      break;
  }
  // Covers a channel without a key, and one with a key but no login yet. If security is not
  // required, a clear command on a channel without a key passes.
  if (processor.SecurityRequired() && secured_kind && (!encrypted || !LoggedIn())) {
    reply(MakeErrorReply(header, kErrorAccessDenied));
    return std::nullopt;
  }
  return request;
}

// Nothing of the channel's state changes until every check has passed, so a refused request leaves
// the previous key and login in force.
Packet ChannelSecurity::SetSymmetricKeys(const Header& header, const Packet& request) {
  auto refuse = [&] { return MakeErrorReply(header, kErrorBadRequest); };
  if (request.size() != kSetSymmetricKeysSize) return refuse();
  const std::size_t wrapped = LoadU16(request.data() + 8);
  const std::size_t sealed = LoadU16(request.data() + 284);
  // These limits keep the reads inside the fixed fields: the wrapped key takes 10 to 265, the IV
  // 266 to 281, and the sealed data starts at 286 and ends before the nonce at 884 (286 + 598).
  if (wrapped == 0 || wrapped > 256 || sealed == 0 || sealed > 598 || sealed % 16 != 0) return refuse();
  // The wrapping key.
  PKeyContext rsa(EVP_PKEY_CTX_new(TheIdentity().key(), nullptr));
  std::array<std::uint8_t, 256> wrapping{};
  // Goes in as the room in the buffer and comes out as the length found, which must be 32 for an
  // AES-256 key.
  std::size_t wrapping_length = wrapping.size();
  if (EVP_PKEY_decrypt_init(rsa.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(rsa.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(rsa.get(), wrapping.data(), &wrapping_length, request.data() + 10, wrapped) != 1 ||
      wrapping_length != 32)
    return refuse();
  // The key material.
  CipherContext cbc(EVP_CIPHER_CTX_new());
  // One spare block, because DecryptUpdate may write up to a block more than it is given. The 64
  // bytes wanted arrive as 80 with the padding block, so the buffer has 96.
  std::vector<std::uint8_t> material(sealed + 16);
  int first = 0, last = 0;
  const bool opened =
      EVP_DecryptInit_ex(cbc.get(), EVP_aes_256_cbc(), nullptr, wrapping.data(), request.data() + 266) == 1 &&
      EVP_DecryptUpdate(cbc.get(), material.data(), &first, request.data() + 286, static_cast<int>(sealed)) ==
          1 &&
      EVP_DecryptFinal_ex(cbc.get(), material.data() + first, &last) == 1 && first + last == 64;
  OPENSSL_cleanse(wrapping.data(), wrapping.size());
  if (!opened) {
    OPENSSL_cleanse(material.data(), material.size());
    return refuse();
  }
  std::vector<std::uint8_t> body = Body(kKeysReplySize, 0);
  // Key, both nonces and flags change under one lock, so Outbound can't encrypt with a new key and
  // an old nonce.
  std::lock_guard lock(mutex_);
  std::memcpy(key_.data(), material.data(), key_.size());
  OPENSSL_cleanse(material.data(), material.size());
  // Each direction counts with its own nonce under the shared key: the host's is taken from the
  // request, ours is random and told in the reply.
  std::memcpy(host_nonce_.data(), request.data() + 884, host_nonce_.size());
  RAND_bytes(own_nonce_.data(), static_cast<int>(own_nonce_.size()));
  std::memcpy(body.data() + 4, own_nonce_.data(), own_nonce_.size());
  keyed_ = true;
  // A new key ends the login; the host must log in again, starting with the zero token.
  logged_in_ = false;
  OPENSSL_cleanse(token_.data(), token_.size());
  return Reply(header, body);
}

Packet ChannelSecurity::Login(const Header& header, const Packet& request) {
  if (request.size() != kLoginSize) return MakeErrorReply(header, kErrorBadRequest);
  // Both fields are 128 bytes, 12 to 139 and 140 to 267. A text that fills its field has no
  // terminator, so strnlen stops at the field's end.
  auto text = [&](std::size_t offset) {
    const char* start = reinterpret_cast<const char*>(request.data() + offset);
    return std::string(start, strnlen(start, 128));
  };
  std::string user = text(12), password = text(140);
  std::optional<std::uint32_t> privileges = CheckProcessorLogin(user, password);
  OPENSSL_cleanse(password.data(), password.size());
  // Applied after the real check, so even correct credentials are refused. The reply keeps its
  // full size, with privileges and token left zero.
  if (Take(TheFaults().login_refuse, false)) privileges.reset();
  std::vector<std::uint8_t> body = Body(kLoginReplySize, privileges ? 0 : kLoginRefused);
  std::lock_guard lock(mutex_);
  if (privileges) {
    StoreU32(body.data() + 12, *privileges);
    RAND_bytes(token_.data(), static_cast<int>(token_.size()));
    std::memcpy(body.data() + 16, token_.data(), token_.size());
    logged_in_ = true;
  } else {
    // A refused login also ends an earlier one, and from then on the zero token is expected again.
    logged_in_ = false;
    OPENSSL_cleanse(token_.data(), token_.size());
  }
  return Reply(header, body);
}

// The lock is held through transmit, so packets leave in the order of their nonces. For that
// reason transmit must not call back into this object.
void ChannelSecurity::Outbound(Packet packet, const Transmit& transmit) {
  Header header;
  std::lock_guard lock(mutex_);
  if (!keyed_ || !ParseHeader(packet, &header) || header.service != kProcessorService ||
      !IsSecuredCommand(header.command)) {
    transmit(packet);
    return;
  }
  // The size field keeps what the packet says (a packet cut short by the fault plan stays short).
  std::uint8_t tag[kTagSize];
  Gcm(true, key_, own_nonce_, packet.data() + kHeaderSize, packet.size() - kHeaderSize, tag);
  Increment(own_nonce_);
  // The tag counts in the size field: a login reply of 56 bytes goes out as 72.
  header.size = static_cast<std::uint16_t>(header.size + kTagSize);
  header.flags |= 1;
  WriteHeader(header, &packet);
  packet.insert(packet.end(), tag, tag + kTagSize);
  if (Take(TheFaults().gcm_tag, false)) packet.back() ^= 0x5A;
  // The repeated packet was sealed with an earlier nonce, while the host already expects the next.
  // It goes out before the new one, and own_nonce_ does not move for it.
  if (Take(TheFaults().replay, false) && !last_encrypted_.empty()) transmit(last_encrypted_);
  last_encrypted_ = packet;
  transmit(packet);
}

// Returns nothing for words it does not know, so that the caller can tell them from a command
// handled here. Arming one fault leaves the others as they are.
std::optional<std::string> ExecuteSecurityFaultCommand(const std::vector<std::string>& words) {
  if (words.size() < 2 || words[0] != "fault") return std::nullopt;
  Faults& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  const std::string& fault = words[1];
  if (fault == "gcm-tag" && words.size() == 2) {
    faults.gcm_tag = true;
  } else if (fault == "replay" && words.size() == 2) {
    faults.replay = true;
  } else if (fault == "login-refuse" && words.size() == 2) {
    faults.login_refuse = true;
  } else if (fault == "cert") {
    if (words.size() != 3) return "error: usage: fault cert garbage|ec|long";
    if (words[2] == "garbage") {
      faults.cert = CertFault::kGarbage;
    } else if (words[2] == "ec") {
      faults.cert = CertFault::kEc;
    } else if (words[2] == "long") {
      faults.cert = CertFault::kLong;
    } else {
      return "error: usage: fault cert garbage|ec|long";
    }
  } else {
    return std::nullopt;
  }
  return "ok";
}

void ClearSecurityFaults() {
  Faults& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  faults.gcm_tag = faults.replay = faults.login_refuse = false;
  faults.cert = CertFault::kNone;
}

std::string DescribeSecurityFaults() {
  Faults& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  static const char* kCert[] = {"off", "garbage", "ec", "long"};
  std::ostringstream text;
  text << "gcm-tag=" << (faults.gcm_tag ? "on" : "off") << " replay=" << (faults.replay ? "on" : "off")
       << " cert=" << kCert[static_cast<int>(faults.cert)]
       << " login-refuse=" << (faults.login_refuse ? "on" : "off");
  return text.str();
}

}  // namespace xmcsim
