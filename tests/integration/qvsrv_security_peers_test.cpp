// libqvsrv's channel security checked by outside tools: openssl reads the processor's certificate as the
// channel received it, unwraps a captured SetSymmetricKeys (the wrapping key with the processor's private
// key, the key material with AES-256-CBC), and python3-cryptography's AESGCM decrypts captured packets
// with that key and the host's nonce counted up by one a packet; base64 takes a scrambled text apart.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/mpc/credentials.h"
#include "libqvsrv/util/heap.h"
#include "platform/base/host.h"
#include "platform/testing/child_process.h"
#include "tests/integration/qvsrv_channel_fixture.h"

namespace {

using qvsrv_channel_test::Bytes;
using qvsrv_channel_test::Packet;
using qvsrv_channel_test::Verify;

// The tests take bytes that the library sent, received or scrambled and let separate programs
// interpret them, so the checks do not rest on the library's own decoding. Packets are cut at
// fixed offsets and passed on as files in the temporary root, while keys and nonces travel as hex
// arguments, high digit first. The key exchange test is a chain: the private key opens the
// wrapping key, that opens the key material, and its first 32 bytes open the login packet.
std::string Hex(const BYTE* data, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

// Runs a shell command line; its exit code and standard output.
int Shell(const std::string& command, std::string* output) {
  winhost::testing::ChildProcess child({"/bin/sh", "-c", command},
                                       winhost::testing::ChildProcess::Output::kCapture);
  output->clear();
  std::string line;
  // Everything is read before Wait, so the child can't block on a full pipe. A newline is added to
  // each line even if the output ended without one, hence the callers' Trim.
  while (child.ReadLine(line))
    *output += line + "\n";
  return child.Wait();
}

std::string Trim(std::string text) {
  // The test for empty comes first, because back() on an empty string is undefined.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Records sent packets for as long as it lives. The observer holds a raw pointer to the object,
// which the mutex member makes impossible to copy or move; the destructor takes the observer out
// again.
class Capture {
 public:
  Capture() { qvsrv::SetSentPacketObserverForTesting(&Record, this); }
  ~Capture() { qvsrv::SetSentPacketObserverForTesting(nullptr, nullptr); }
  std::vector<Bytes> Packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }

 private:
  static void Record(const BYTE* packet, DWORD length, void* self) {
    auto* me = static_cast<Capture*>(self);
    // The lock lets packets be recorded on one thread while the test reads the list on another.
    // The bytes are copied, so they outlast the sender's buffer.
    std::lock_guard lock(me->mutex_);
    me->packets_.emplace_back(packet, packet + length);
  }
  std::mutex mutex_;
  std::vector<Bytes> packets_;
};

class QvsrvSecurityPeersTest : public qvsrv_channel_test::SimulatorFixture {
 protected:
  std::string File(const std::string& name, const Bytes& bytes) {
    const std::string path = root_.path() + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before a tool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
};

TEST_F(QvsrvSecurityPeersTest, OpensslReadsTheCertificateTheChannelReceives) {
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreateSpecial(&channel, 8), 0u);
  Bytes request = Packet(0xFF03, 0x0140, 0, Bytes(2, 0));
  request[MPCHDR_FLAGS_OFFSET] = 1;
  Bytes reply;
  ASSERT_EQ(Exchange(channel, request, &reply, 3602), 0u);
  MpcClose(channel);
  // The length is stored low byte first: bytes 0x2C and 0x03 would give 0x032C, or 812. The
  // certificate starts right after it, at offset 14.
  const std::size_t length = reply[12] | reply[13] << 8;
  const Bytes certificate(reply.begin() + 14, reply.begin() + 14 + static_cast<long>(length));
  const std::string path = File("certificate.der", certificate);
  std::string output;
  ASSERT_EQ(Shell("openssl x509 -inform DER -in " + path + " -noout -subject -text", &output), 0) << output;
  EXPECT_NE(output.find("XMC channel security"), std::string::npos) << output;
  EXPECT_NE(output.find("(2048 bit)"), std::string::npos) << output;
  EXPECT_NE(output.find("rsaEncryption"), std::string::npos) << output;
}

TEST_F(QvsrvSecurityPeersTest, ACapturedKeyExchangeOpensWithOpensslAndPacketsWithAesGcm) {
  // A user name of 200 characters goes out cut to 127.
  const std::string long_user(200, 'u');
  MPC_CREDENTIALS credentials{};
  credentials.CredentialType = MPC_CREDENTIALS_PLAIN;
  std::string password = "tornel-admin-2023";
  credentials.UserName = const_cast<char*>(long_user.c_str());
  credentials.Password = password.data();
  ASSERT_EQ(MpcUseCredentials(&credentials), 0u);
  // Must exist before the channel is made and used, or the key exchange would be missed.
  Capture capture;
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes reply;
  EXPECT_EQ(Exchange(channel, Verify(0x300), &reply), ERROR_ACCESS_DENIED) << "no such user: the login fails";
  MpcClose(channel);

  Bytes keys, login;
  // The first packet of each command is kept, because a later handshake would use other keys and
  // the two packets would no longer match.
  for (const Bytes& packet : capture.Packets()) {
    const WORD command = MPCHDR::Load(packet.data()).command;
    if (command == 0x0141 && keys.empty()) keys = packet;
    if (command == 0x0078 && login.empty()) login = packet;
  }
  ASSERT_EQ(keys.size(), 900u);
  ASSERT_FALSE(login.empty());
  // 268 is the 8-byte header and a body of 260; 48 is the 32-byte token and the 16-byte tag.
  EXPECT_EQ(login.size(), 268u + 48u);
  EXPECT_EQ(login[MPCHDR_FLAGS_OFFSET] & 1, 1);

  const std::size_t wrapped = keys[8] | keys[9] << 8;
  ASSERT_EQ(wrapped, 256u);
  const std::string wrapped_path = File("wrapped.bin", Bytes(keys.begin() + 10, keys.begin() + 10 + 256));
  std::string wrapping;
  // A pipeline returns the exit code of its last command, so a failing openssl is noticed only by
  // the size check below. The -v keeps od from shortening repeated lines to an asterisk.
  ASSERT_EQ(
      Shell("openssl pkeyutl -decrypt -inkey " + winhost::HostPath("xmc/security/processor.key") +
                " -pkeyopt rsa_padding_mode:pkcs1 -in " + wrapped_path + " | od -An -v -tx1 | tr -d ' \\n'",
            &wrapping),
      0);
  wrapping = Trim(wrapping);
  ASSERT_EQ(wrapping.size(), 64u) << wrapping;
  // CBC padding adds a whole block when the input already fills its blocks, so 64 bytes become 80.
  ASSERT_EQ(keys[284] | keys[285] << 8, 80);
  const std::string sealed_path = File("sealed.bin", Bytes(keys.begin() + 286, keys.begin() + 286 + 80));
  std::string material;
  ASSERT_EQ(Shell("openssl enc -d -aes-256-cbc -K " + wrapping + " -iv " + Hex(keys.data() + 266, 16) +
                      " -in " + sealed_path + " | od -An -v -tx1 | tr -d ' \\n'",
                  &material),
            0);
  material = Trim(material);
  ASSERT_EQ(material.size(), 128u) << "64 bytes of key material";

  // The login was the first encrypted packet: the host's nonce as sent in the key exchange.
  const std::string nonce = Hex(keys.data() + 884, 12);
  // The 8-byte header travels in clear and is left out; what remains is the ciphertext with the
  // tag at its end, as AESGCM expects it.
  const std::string login_path = File("login.bin", Bytes(login.begin() + 8, login.end()));
  // A wrong key, nonce or tag makes decrypt raise, and index raises if the name has no NUL, so
  // either one gives a nonzero exit code. No associated data is passed.
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "key = bytes.fromhex(sys.argv[1])[:32]\n"
      "nonce = bytes.fromhex(sys.argv[2])\n"
      "plain = AESGCM(key).decrypt(nonce, open(sys.argv[3], 'rb').read(), None)\n"
      "user = plain[4:132]\n"
      "print(len(plain), user.index(0), user[:3].decode())\n";
  std::ofstream(root_.path() + "/open.py") << script;
  std::string output;
  ASSERT_EQ(
      Shell("python3 " + root_.path() + "/open.py " + material + " " + nonce + " " + login_path, &output), 0)
      << output;
  // Body of 260 bytes plus the 32-byte token; the user name field holds 127 characters and its NUL.
  EXPECT_EQ(Trim(output), "292 127 uuu");
}

TEST_F(QvsrvSecurityPeersTest, AScrambledTextIsBase64OfItsLengthPlusEight) {
  char* scrambled = EncodeCredentialData("tornel-admin-2023");
  ASSERT_NE(scrambled, nullptr);
  std::string output;
  // printf adds no newline, and the base64 alphabet has no single quote that could end the
  // quoting. The 17 characters of the text give 25 decoded bytes.
  ASSERT_EQ(Shell(std::string("printf '%s' '") + scrambled + "' | base64 -d | wc -c", &output), 0);
  EXPECT_EQ(Trim(output), std::to_string(17 + 8));
  ufree(scrambled);
}

}  // namespace
