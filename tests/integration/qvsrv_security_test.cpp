// libqvsrv's channel security: against the processor simulator (generations, required security and
// logins, tag failures and their recovery, bad certificates, the certificate pin), and against an
// in-process processor for replies no simulator sends.
#include <openssl/sha.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/mpc/credentials.h"
#include "libqvsrv/winapi/regkey.h"
#include "platform/base/host.h"
#include "tests/integration/qvsrv_channel_fixture.h"
#include "tests/support/fake_processor.h"

namespace {

using qvsrv_channel_test::Bytes;
using qvsrv_channel_test::Echo;
using qvsrv_channel_test::Packet;
using qvsrv_channel_test::Verify;

// Every packet the channels write, as written.
class SentPackets {
 public:
  // Only packets sent after this point are recorded, so where a test creates the object decides
  // whether the handshake is among them.
  SentPackets() { qvsrv::SetSentPacketObserverForTesting(&Record, this); }
  ~SentPackets() { qvsrv::SetSentPacketObserverForTesting(nullptr, nullptr); }
  std::vector<Bytes> Take() {
    std::lock_guard lock(mutex_);
    // Moving leaves the list empty, so a second Take returns only newer packets. The result is
    // built before the lock is released.
    return std::move(packets_);
  }

 private:
  static void Record(const BYTE* packet, DWORD length, void* self) {
    auto* me = static_cast<SentPackets*>(self);
    std::lock_guard lock(me->mutex_);
    me->packets_.emplace_back(packet, packet + length);
  }
  std::mutex mutex_;
  std::vector<Bytes> packets_;
};

// Besides the flag, the service and command must match, so encrypted packets with other commands,
// such as a login, are not counted.
bool Encrypted(const Bytes& packet) {
  return (packet[MPCHDR_FLAGS_OFFSET] & 1) != 0 && packet[MPCHDR_SERVICE_OFFSET] == 0 &&
         MPCHDR::Load(packet.data()).command == 0x0124;
}

DWORD UseUser(const char* user, const char* password) {
  MPC_CREDENTIALS credentials{};
  credentials.CredentialType = MPC_CREDENTIALS_PLAIN;
  credentials.UserName = const_cast<char*>(user);
  credentials.Password = const_cast<char*>(password);
  return MpcUseCredentials(&credentials);
}

class QvsrvSecurityTest : public qvsrv_channel_test::SimulatorFixture {};

TEST_F(QvsrvSecurityTest, AGenerationThreeProcessorKeepsChannelsPlain) {
  ASSERT_EQ(Command("security hardware-code 5"), "ok\n");
  SentPackets sent;
  EXPECT_EQ(MpcIsSecuritySupported(), 0);
  EXPECT_EQ(MpcIsSecurityRequired(), 0);
  // The three support values seen in these tests are 1 for none, 2 for optional and 3 for
  // required.
  EXPECT_EQ(MpcGetSecuritySupport(), 1);
  // With a processor that has no security there is nothing to check and the call succeeds. After
  // MpcDisableSecurity the same call gives ERROR_NOT_SUPPORTED, although the support value is 1 in
  // both cases.
  EXPECT_EQ(MpcVerifyCredentials(), 0u);
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes reply;
  EXPECT_EQ(Exchange(channel, Verify(0x100), &reply), 0u);
  MpcClose(channel);
  for (const Bytes& packet : sent.Take()) {
    EXPECT_EQ(packet[MPCHDR_FLAGS_OFFSET], 0) << "nothing encrypted";
    EXPECT_NE(MPCHDR::Load(packet.data()).command, 0x0140) << "no certificate asked for";
  }
}

TEST_F(QvsrvSecurityTest, HardwareCodeSevenWithGenerationZeroIsGenerationThree) {
  ASSERT_EQ(Command("security hardware-code 7"), "ok\n");
  ASSERT_EQ(Command("security generation 0"), "ok\n");
  EXPECT_EQ(MpcIsSecuritySupported(), 0);
  int generation = 0, state = 0;
  qvsrv::MpcSecurityProbeState(&generation, &state);
  // The simulator was told generation 0, so the 3 read back is worked out by the library and not
  // copied from the answer.
  EXPECT_EQ(generation, 3);
  EXPECT_EQ(state, 3);
}

TEST_F(QvsrvSecurityTest, OptionalSecurityEncryptsEveryCommandAndLogsInWhenAsked) {
  EXPECT_EQ(MpcIsSecuritySupported(), 1);
  EXPECT_EQ(MpcIsSecurityRequired(), 0);
  EXPECT_EQ(MpcGetSecuritySupport(), 2);
  SentPackets sent;
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes reply;
  // Two commands in a row: the processor decrypts each with the next nonce, so both succeed.
  ASSERT_EQ(Exchange(channel, Verify(0x110), &reply), 0u);
  ASSERT_EQ(Exchange(channel, Verify(0x111), &reply), 0u);
  EXPECT_EQ(MPCHDR::Load(reply.data()).size, 24) << "the decrypted reply";
  EXPECT_EQ(MpcPing(channel), 0u) << "the echo stays in clear";
  int encrypted = 0;
  // The handshake packets and the clear echo are passed over, which leaves the two Verify
  // exchanges. Each is 8 bytes of header, 32 of token and 16 of tag, 56 in all.
  for (const Bytes& packet : sent.Take()) {
    if (!Encrypted(packet)) continue;
    ++encrypted;
    EXPECT_EQ(packet.size(), 8u + 48u) << "header, token and tag around an empty body";
  }
  EXPECT_EQ(encrypted, 2);
  MpcClose(channel);

  // With credentials the channel logs in.
  ASSERT_EQ(UseUser("admin", "tornel-admin-2023"), 0u);
  EXPECT_EQ(MpcVerifyCredentials(), 0u);
  DWORD privileges = 0;
  ASSERT_EQ(MpcGetUserPrivileges(&privileges), 0u);
  // The admin login yields 0x0F, where the monitor login of the next test yields only 0x01.
  EXPECT_EQ(privileges, 0x0Fu);
  ASSERT_EQ(UseUser("admin", "wrong"), 0u);
  EXPECT_EQ(MpcVerifyCredentials(), ERROR_ACCESS_DENIED);
}

TEST_F(QvsrvSecurityTest, RequiredSecurityNeedsALoginAndPrivilegesCheckFirst) {
  ASSERT_EQ(Command("security state 5"), "ok\n");
  EXPECT_EQ(MpcIsSecurityRequired(), 1);
  EXPECT_EQ(MpcGetSecuritySupport(), 3);
  EXPECT_EQ(MpcVerifyCredentials(), ERROR_ACCESS_DENIED) << "no login";
  HCHANNEL channel = nullptr;
  // Creating the channel succeeds even without a login; the refusal comes with the first exchange.
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes reply;
  EXPECT_EQ(Exchange(channel, Packet(0x120, 0x0100, 0, {}), &reply), ERROR_ACCESS_DENIED);
  MpcClose(channel);

  ASSERT_EQ(UseUser("monitor", "tornel-monitor-2023"), 0u);
  DWORD privileges = 0;
  // No privileges known yet: the credentials are checked first.
  ASSERT_EQ(MpcGetUserPrivileges(&privileges), 0u);
  EXPECT_EQ(privileges, 0x01u);
  EXPECT_EQ(MpcGetUserPrivileges(nullptr), ERROR_INVALID_PARAMETER);
  // A processor that refuses the login: 5.
  Fault("login-refuse");
  EXPECT_EQ(MpcVerifyCredentials(), ERROR_ACCESS_DENIED);
  // The fault applies to one login only, so the same credentials are accepted on the second try.
  EXPECT_EQ(MpcVerifyCredentials(), 0u);
}

TEST_F(QvsrvSecurityTest, ATagFailureNeedsAResetAndAutoResetRecovers) {
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes reply;
  ASSERT_EQ(Exchange(channel, Verify(0x130), &reply), 0u);
  Fault("gcm-tag");
  // The three results differ on purpose: the exchange that meets the bad tag gives
  // ERROR_ACCESS_DENIED, later ones give ERROR_BROKEN_PIPE without auto reset, and after MpcReset
  // a new handshake makes the channel usable again.
  EXPECT_EQ(Exchange(channel, Verify(0x131), &reply), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MpcNeedsReset(channel), 1u) << "the counters no longer agree";
  EXPECT_EQ(Exchange(channel, Verify(0x132), &reply), ERROR_BROKEN_PIPE);
  EXPECT_EQ(MpcReset(channel), 0u);
  EXPECT_EQ(Exchange(channel, Verify(0x133), &reply), 0u);

  // A replayed packet fails its tag too; with auto reset the exchange is repeated on a new handshake.
  ASSERT_EQ(MpcSetAutoReset(channel, 1), 0u);
  Fault("replay");
  EXPECT_EQ(Exchange(channel, Verify(0x134), &reply), 0u);
  Fault("gcm-tag");
  EXPECT_EQ(Exchange(channel, Verify(0x135), &reply), 0u);
  MpcClose(channel);
}

TEST_F(QvsrvSecurityTest, CertificatesThatAreNoneNotRsaOrTooLongFailThePreparation) {
  // Each kind gets a new channel and a fault that spoils one certificate. Unlike after a tag
  // failure, the next exchange works without a call to MpcReset, because a failed preparation is
  // simply run again.
  for (const char* kind : {"garbage", "ec", "long"}) {
    Fault(std::string("cert ") + kind);
    HCHANNEL channel = nullptr;
    ASSERT_EQ(MpcCreate(&channel), 0u);
    Bytes reply;
    EXPECT_EQ(Exchange(channel, Verify(0x140), &reply), ERROR_ACCESS_DENIED) << kind;
    EXPECT_EQ(MpcNeedsReset(channel), 1u) << kind << ": no driver channel is kept";
    EXPECT_EQ(Exchange(channel, Verify(0x141), &reply), 0u)
        << kind << ": prepared again, with a good certificate";
    MpcClose(channel);
  }
}

TEST_F(QvsrvSecurityTest, TheCertificatePinMustMatchWhenSet) {
  std::ifstream file(winhost::HostPath("xmc/security/processor.der"), std::ios::binary);
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes reply;
  // This exchange has to come before the certificate is read, because the processor writes its key
  // and certificate when it first starts.
  ASSERT_EQ(Exchange(channel, Verify(0x150), &reply), 0u) << "the key is made at the first start";
  MpcClose(channel);
  std::ifstream der(winhost::HostPath("xmc/security/processor.der"), std::ios::binary);
  const Bytes certificate((std::istreambuf_iterator<char>(der)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(certificate.empty());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(certificate.data(), certificate.size(), digest);
  std::u16string hex;
  // The pin is built as upper-case pairs with colons between them. The 32 digest bytes give 64
  // digits and 31 colons, 95 characters once the last colon is dropped.
  for (unsigned char byte : digest) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
    hex += u':';
  }
  hex.pop_back();
  qvsrv::RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\libqvsrv", 0));
  // 64 zeros without colons have the length of a SHA-256 digest in hex but do not match the
  // certificate, so the refusal comes from the comparison.
  ASSERT_TRUE(key.SetValue(u"ProcessorCertificateSha256", std::u16string(64, u'0'), REG_SZ));
  ASSERT_EQ(MpcCreate(&channel), 0u);
  EXPECT_EQ(Exchange(channel, Verify(0x151), &reply), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(key.SetValue(u"ProcessorCertificateSha256", hex, REG_SZ));
  // The pin is compared during the handshake, so the channel is reset to run it again with the new
  // value.
  EXPECT_EQ(MpcReset(channel), 0u);
  EXPECT_EQ(Exchange(channel, Verify(0x152), &reply), 0u);
  MpcClose(channel);
}

TEST_F(QvsrvSecurityTest, APacketTooLongToEncryptIsRefusedAndNothingIsSent) {
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes reply;
  // The handshake is finished here, before recording starts, so that a packet seen later can only
  // come from the oversized request.
  ASSERT_EQ(Exchange(channel, Verify(0x160), &reply), 0u);
  SentPackets sent;
  // Encryption adds 48 bytes of token and tag. A packet of 4049 bytes would grow to 4097, one more
  // than 4096, while 4048 gives exactly 4096. The 8 taken off each body is the header that Packet
  // puts in front.
  EXPECT_EQ(Exchange(channel, Packet(0x161, 0x0100, 0, Bytes(4049 - 8, 1)), &reply), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(sent.Take().empty());
  // 14109 is the processor's own answer, so the packet was sent and decrypted there.
  EXPECT_EQ(Exchange(channel, Packet(0x162, 0x0100, 0, Bytes(4048 - 8, 1)), &reply), 14109u)
      << "the longest that fits goes, and the processor knows no such command";
  MpcClose(channel);
}

TEST_F(QvsrvSecurityTest, CredentialKindsAndADisabledSecurity) {
  // A credential type, whether a user name and password are given, and the expected Win32 code: 50
  // is ERROR_NOT_SUPPORTED and 87 is ERROR_INVALID_PARAMETER.
  struct Case {
    DWORD type;
    bool texts;
    DWORD result;
  };
  // Types 0 to 2 need no texts. Types 4 and 5 are accepted with both texts and give 87 without
  // them.
  const Case cases[] = {{0, false, 0},  {1, false, 0},  {2, false, 0}, {3, false, 50},
                        {4, true, 0},   {4, false, 87}, {5, true, 0},  {5, false, 87},
                        {7, false, 50}, {8, false, 87}, {99, true, 87}};
  char user[] = "admin", password[] = "pw";
  for (const Case& c : cases) {
    MPC_CREDENTIALS credentials{};
    credentials.CredentialType = c.type;
    if (c.texts) {
      credentials.UserName = user;
      credentials.Password = password;
    }
    EXPECT_EQ(MpcUseCredentials(&credentials), c.result) << c.type;
  }
  BYTE certificate[4] = {}, private_key[4] = {};
  MPC_CREDENTIALS certificate_credentials{};
  certificate_credentials.CredentialType = MPC_CREDENTIALS_CERTIFICATE;
  certificate_credentials.Certificate = certificate;
  certificate_credentials.CertificateSize = sizeof certificate;
  certificate_credentials.PrivateKey = private_key;
  // With a key size of 0 the result is ERROR_INVALID_PARAMETER, and with every field filled
  // ERROR_NOT_SUPPORTED. The fields are thus checked before the kind is turned down.
  certificate_credentials.PrivateKeySize = 0;
  EXPECT_EQ(MpcUseCredentials(&certificate_credentials), ERROR_INVALID_PARAMETER);
  certificate_credentials.PrivateKeySize = sizeof private_key;
  EXPECT_EQ(MpcUseCredentials(&certificate_credentials), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(MpcUseCredentials(nullptr), ERROR_INVALID_PARAMETER);

  MpcDisableSecurity();
  EXPECT_EQ(MpcIsSecuritySupported(), 0);
  EXPECT_EQ(MpcGetSecuritySupport(), 1);
  EXPECT_EQ(MpcVerifyCredentials(), ERROR_NOT_SUPPORTED);
  SentPackets sent;
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes reply;
  // Disabling security does not stop the channel: the exchange works and its packets go out with
  // clear flags.
  EXPECT_EQ(Exchange(channel, Verify(0x170), &reply), 0u);
  for (const Bytes& packet : sent.Take())
    EXPECT_EQ(packet[MPCHDR_FLAGS_OFFSET], 0);
  MpcClose(channel);
  // A new initialisation of the module clears the setting.
  MpcTerminate();
  MpcInitialize();
  EXPECT_EQ(MpcIsSecuritySupported(), 1);
}

// Replies no simulator sends, from a processor in this process.
class QvsrvSecurityFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // State that the library keeps about a processor would outlive the previous test, so it is
    // dropped before the new processor and the module start.
    qvsrv::MpcForgetProcessorStateForTesting();
    processor_ = std::make_unique<qvsrv_testing::FakeProcessor>();
    MpcInitialize();
    // A failure here skips the test body but not TearDown, which then closes a null channel.
    ASSERT_EQ(MpcCreate(&channel_), 0u);
  }
  void TearDown() override {
    // The order is the reverse of SetUp: the channel closes while the module and the processor
    // behind it still exist.
    MpcClose(channel_);
    MpcTerminate();
    processor_.reset();
  }
  DWORD Exchange(const Bytes& request, Bytes* reply) {
    // The buffer is cleared for each call, so bytes of an earlier reply can't satisfy a check.
    reply->assign(4096, 0);
    return MpcPacketExchangeSpecifyTimeout(channel_, request.data(), reply->data(), 4096, 2000);
  }

  // Declared first and so destroyed last, after the processor that runs within this root.
  winhost::testing::TempHostRoot root_;
  std::unique_ptr<qvsrv_testing::FakeProcessor> processor_;
  HCHANNEL channel_ = nullptr;
};

TEST_F(QvsrvSecurityFakeTest, AClearPacketIsTakenOnlyAsTheReplyToAClearRequest) {
  Bytes reply;
  processor_->SetAnswer([](const Bytes& request) {
    // An answer in clear that poses as the echo's reply.
    Bytes forged = qvsrv_testing::MakeFakeReply(request, {1, 2, 3, 4});
    forged[4] = 0xFF;
    forged[5] = 0x8F;
    // The true goes with replies that are delivered as built, here in clear although the request
    // was encrypted. The genuine reply in the next test leaves it out and arrives encrypted.
    return std::vector<qvsrv_testing::FakeReply>{{forged, true}};
  });
  EXPECT_EQ(Exchange(Packet(0x200, 0x0100, 0, {}), &reply), ERROR_ACCESS_DENIED);
  // The echo is sent in clear, so a clear reply is right for it, and the forged packet has not
  // cost the channel its use.
  EXPECT_EQ(MpcPing(channel_), 0u) << "the echo's own clear reply is taken";
}

TEST_F(QvsrvSecurityFakeTest, EncryptedRepliesShorterThanATagAreRunts) {
  Bytes reply;
  processor_->SetAnswer([](const Bytes& request) {
    Bytes runt = qvsrv_testing::MakeFakeReply(request, Bytes(8, 0));  // 16 bytes, flagged encrypted
    runt[MPCHDR_FLAGS_OFFSET] = 1;
    return std::vector<qvsrv_testing::FakeReply>{{runt, true}};
  });
  // A reply too short to hold a tag gives ERROR_INVALID_DATA, unlike one whose tag is wrong, which
  // gives ERROR_ACCESS_DENIED. The channel needs no reset: the next exchange on it succeeds.
  EXPECT_EQ(Exchange(Packet(0x210, 0x0100, 0, {}), &reply), ERROR_INVALID_DATA);
  processor_->SetAnswer([](const Bytes& request) {
    return std::vector<qvsrv_testing::FakeReply>{{qvsrv_testing::MakeFakeReply(request, Bytes(40, 7))}};
  });
  EXPECT_EQ(Exchange(Packet(0x211, 0x0100, 0, {}), &reply), 0u) << "a proper one decrypts";
  // The first byte after the header is already the body's 7, so the token has been removed from
  // the decrypted reply.
  EXPECT_EQ(reply[MPCHDR_SIZE], 7);
}

TEST_F(QvsrvSecurityFakeTest, ACertificateLengthPastTheReplyOrOver3072BytesIsRefused) {
  Bytes reply;
  ASSERT_EQ(Exchange(Verify(0x220), &reply), 0u);
  const Bytes& certificate = qvsrv_testing::FakeProcessor::Certificate();
  // The first value claims one byte more than the reply holds. The second is one over the limit of
  // 3072.
  for (const std::size_t claimed : {certificate.size() + 1, std::size_t{3073}}) {
    Bytes body(6, 0);
    // The length goes in low byte first: 3073 is 0x0C01, stored as 0x01 and 0x0C.
    body[4] = static_cast<BYTE>(claimed);
    body[5] = static_cast<BYTE>(claimed >> 8);
    body.insert(body.end(), certificate.begin(), certificate.end());
    // For 3073 the body is filled up to 6 + 3073 = 3079 bytes, so the claimed length lies within
    // the reply and only the limit can refuse it.
    if (claimed > certificate.size() + 1) body.resize(6 + claimed, 0);
    processor_->SetCertificateReply(body);
    EXPECT_EQ(MpcResetSpecial(channel_, 1), ERROR_ACCESS_DENIED) << claimed;
  }
  // Without a set body the processor answers with its own certificate again, and the reset shows
  // that the refusals did no lasting harm to the channel.
  processor_->SetCertificateReply(std::nullopt);
  EXPECT_EQ(MpcReset(channel_), 0u);
}

}  // namespace
