// The channel security layer of the simulated processor: every service-0 packet of an XMCMPC channel
// passes it before the router, and every packet to the host after the fault plan.
//
// Protocol (all numbers little-endian; the host's side is libqvsrv's channel security):
//   0x0140 GetCertificate    (clear) reply: u32 status at 8, u16 length at 12, the DER certificate of the
//                            processor's RSA-2048 key from 14
//   0x0141 SetSymmetricKeys  (clear, 900 bytes) u16 wrapped-key length at 8, the 32-byte wrapping key
//                            RSA-encrypted (PKCS#1 v1.5) from 10, IV at 266, u16 length at 284 of the
//                            64-byte key material AES-256-CBC-encrypted (PKCS#7) from 286, the host's
//                            12-byte nonce at 884. Reply (28 bytes): u32 status at 8, the processor's
//                            16-byte nonce block at 12. The channel is keyed from then on.
//   0x0078 Login             (encrypted) user name at 12 and password at 140, NUL-terminated. Reply
//                            (56 bytes): u32 status at 8 (0, or 0x0D for refused credentials), u32
//                            privileges at 20, 32-byte login token at 24
//   0x0124 VerifySecurity    reply (24 bytes) status 0; refused (error 0xFFFF0004) while security is
//                            required and the channel has not logged in
// On a keyed channel every service-0 packet whose command (bit 15 cleared) is not 0x0002, 0x0140, 0x0141
// or 0x0FFF travels encrypted, both ways: the header (size + 16, flags bit 0 set), the AES-256-GCM
// ciphertext of the body (from the host: followed by its 32-byte login token; zero before a login) and
// the 16-byte tag; key = key material bytes 0-31, IV = the sender's nonce, whose last 4 bytes count the
// packets (little-endian). A packet that fails its tag or carries a token that is not the channel's, a
// plain one of the encrypted kind on a keyed channel, and, while security is required, any command but
// those four from a channel that has not logged in are answered with the error reply 0xFFFF0004.
//
// The key and its certificate are made at the simulator's first start in $WINHOST_ROOT/xmc/security/
// (processor.key, owner-only, and processor.der) and reused afterwards.
//
// Faults (client commands): `fault gcm-tag` (the next encrypted packet to the host carries a wrong tag),
// `fault replay` (the last encrypted packet to the host is sent again before the next one), `fault cert
// garbage|ec|long` (the next GetCertificate answers bytes that are no certificate, an EC certificate, or
// a certificate padded past 3072 bytes), `fault login-refuse` (the next login is refused).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/packet.h"

namespace xmcsim {

constexpr std::uint16_t kGetCertificate = 0x0140;
constexpr std::uint16_t kSetSymmetricKeys = 0x0141;
constexpr std::uint16_t kLogin = 0x0078;
constexpr std::uint16_t kVerifySecurity = 0x0124;
constexpr std::uint32_t kErrorAccessDenied = 0xFFFF0004;
constexpr std::uint32_t kLoginRefused = 0x0D;

class ChannelSecurity {
 public:
  using Transmit = std::function<void(const Packet& packet)>;

  // One packet the host wrote: the packet for the router (decrypted when it came encrypted), or nothing
  // when this layer answered it itself through `reply` (which shapes and secures like any packet to the
  // host).
  std::optional<Packet> Inbound(const Packet& packet, const std::function<void(Packet)>& reply);

  // One packet to the host: secured as the protocol says, then handed to `transmit`, under the
  // channel's lock so that packets leave in the order of their nonces.
  void Outbound(Packet packet, const Transmit& transmit);

  // Forgets keys and login (the host created or reset the channel).
  void Reset();

 private:
  std::optional<Packet> Decrypt(const Packet& packet, bool* refused);
  bool LoggedIn();
  Packet SetSymmetricKeys(const Header& header, const Packet& request);
  Packet Login(const Header& header, const Packet& request);

  std::mutex mutex_;
  bool keyed_ = false;
  std::array<std::uint8_t, 32> key_{};
  std::array<std::uint8_t, 12> host_nonce_{};
  std::array<std::uint8_t, 12> own_nonce_{};
  bool logged_in_ = false;
  std::array<std::uint8_t, 32> token_{};
  Packet last_encrypted_;
};

// Whether a packet of this command travels encrypted on a keyed channel (service 0).
bool IsSecuredCommand(std::uint16_t command);

// Makes (or reads back) the processor's key and certificate: the simulator does it as it starts, so that
// the first handshake does not wait for a key to be made.
void PrepareSecurityIdentity();

// Arms or clears a security fault from `fault ...` words; nothing when the words name none of them.
std::optional<std::string> ExecuteSecurityFaultCommand(const std::vector<std::string>& words);
void ClearSecurityFaults();
std::string DescribeSecurityFaults();

}  // namespace xmcsim
