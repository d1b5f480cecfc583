/*
 * Builds package images byte by byte and checks which ones Image::Parse accepts, what the getters
 * then return and that a refused package leaves the object empty. Package lays out a well-formed
 * image, Text and Join put a signature block in front of it, and the tests then cut or overwrite
 * single fields. Image keeps pointers into the bytes it parsed, so a vector must outlive the
 * getters that read through them. The certificate test runs the openssl command line tool and
 * fails without it.
 */
#include "libqvsrv/xmc/secure_flash_image.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;
using XMC::SecureFlash::Image;

// Little-endian on every host: 0x101 is stored as 01 01 00 00. The caller must have sized the
// vector to hold at + 4 bytes.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A package: header, sub-target block, `targets` GUIDs, `instructions` bytes and `payload` bytes.
Bytes Package(std::uint32_t targets, std::uint32_t instructions, std::size_t payload, int major = 1) {
  // The zero fill matters: the text fields below are copied without a terminator and rely on the
  // zeros that follow.
  Bytes b(160 + 1024 + 4 + 16 * static_cast<std::size_t>(targets) + 4 + instructions + payload, 0);
  // The eighth byte copied is the literal's own terminator, which the magic includes.
  std::memcpy(b.data(), "QVIMAGE", 8);
  b[8] = static_cast<unsigned char>(major);
  b[9] = 0;
  for (int i = 0; i < 16; ++i)
    b[12 + i] = static_cast<unsigned char>(0xA0 + i);
  // Sets bits 0 and 2, so a test with mask 4 finds a flag.
  PutU32(b, 28, 0x5);
  std::memcpy(&b[64], "2.10", 4);
  std::memcpy(&b[96], "Widget controller", 17);
  PutU32(b, 1184, targets);
  for (std::uint32_t t = 0; t < targets; ++t)
    b[1188 + 16 * t] = static_cast<unsigned char>(t + 1);
  // The length field moves with the target count: for two targets it lies at 1188 + 32 = 1220.
  PutU32(b, 1188 + 16 * targets, instructions);
  return b;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

bool Parses(const Bytes& b, Image* image) {
  return image->Parse(b.data(), static_cast<int>(b.size()));
}

// 1208 = 160 + 1024 + 4 + 16 + 4: one target, no instructions, no payload.
TEST(SecureFlashImage, SmallestPackageAndOneByteLess) {
  Bytes b = Package(1, 0, 0);
  ASSERT_EQ(b.size(), 1208u);
  Image image;
  ASSERT_TRUE(Parses(b, &image));
  EXPECT_EQ(image.GetPayloadSize(), 0);
  EXPECT_EQ(image.GetTargetCount(), 1u);
  // Index 1 equals the count, the first value out of range.
  EXPECT_EQ(image.GetTarget(1), nullptr);
  EXPECT_NE(image.GetTarget(0), nullptr);
  EXPECT_EQ(image.GetName(), "Widget controller");
  EXPECT_EQ(image.GetVersion().ToString(), u"2.10");
  EXPECT_EQ(image.GetFlagBits(), 5u);
  EXPECT_TRUE(image.IsFlagSet(4));
  EXPECT_EQ(image.GetSignature(), nullptr);
  // Cuts into the instruction length. The same Image is parsed again, so the checks below also
  // show that the fields of the earlier success are cleared.
  b.pop_back();
  EXPECT_FALSE(Parses(b, &image));
  EXPECT_FALSE(image.IsValid());
  EXPECT_EQ(image.GetImageSize(), 0);
  EXPECT_EQ(image.GetName(), "");
  EXPECT_EQ(image.GetFlags(), nullptr);
}

TEST(SecureFlashImage, BadPackagesFail) {
  Image image;
  // All 257 GUIDs are present, so only the limit of 256 can refuse this one.
  Bytes b = Package(257, 0, 0);
  EXPECT_FALSE(Parses(b, &image));
  const Bytes widest = Package(256, 0, 10);  // the image points into it
  EXPECT_TRUE(Parses(widest, &image));
  EXPECT_EQ(image.GetTargetCount(), 256u);
  EXPECT_EQ(image.GetPayloadSize(), 10);
  EXPECT_FALSE(Parses(Package(0, 0, 0), &image));
  EXPECT_FALSE(Parses(Package(1, 0, 0, 2), &image));
  b = Package(1, 0, 0);
  // The length field at 1204 claims 0xFFFFFFFF bytes. In 32 bits 1208 + 0xFFFFFFFF wraps to 1207,
  // which would seem to fit the 1208 bytes present.
  PutU32(b, 1184 + 4 + 16, 0xFFFFFFFF);
  EXPECT_FALSE(Parses(b, &image));
  b = Package(2, 0, 0);
  // Leaves 1204 bytes: the count says two, but the data ends after the first GUID.
  b.resize(1184 + 4 + 16);  // the list is cut
  EXPECT_FALSE(Parses(b, &image));
  b = Package(1, 0, 0);
  b[0] = 'X';
  EXPECT_FALSE(Parses(b, &image));
  EXPECT_FALSE(Parses(Bytes(), &image));
  EXPECT_FALSE(image.Parse(nullptr, 10));
  b = Package(1, 0, 0);
  // The 160-byte header is whole here, but only 40 bytes of the sub-target block remain.
  b.resize(200);
  EXPECT_FALSE(Parses(b, &image));
}

TEST(SecureFlashImage, SignatureBlocksWithAnyLineEnds) {
  const std::string begin = XMC::SecureFlash::kSignatureBegin;
  const std::string end = XMC::SecureFlash::kSignatureEnd;
  // The empty line end puts markers and fingerprint directly together. The size check requires the
  // line end after the end marker to count as part of the signature.
  for (const std::string eol : {"\n", "\r\n", ""}) {
    const Bytes block = Text(begin + eol + "c2lnbmF0dXJl" + eol + end + eol);
    Image image;
    ASSERT_TRUE(Parses(Join(block, Package(1, 3, 7)), &image)) << eol.size();
    EXPECT_EQ(image.GetSignatureSize(), static_cast<int>(block.size()));
    EXPECT_EQ(image.GetPayloadSize(), 7);
  }
  Image image;
  // Without an end marker the package behind the block must not be found, although it is well
  // formed.
  EXPECT_FALSE(Parses(Join(Text(begin + "\nno end\n"), Package(1, 0, 0)), &image));
  // A certificate that begins but never ends makes the whole image invalid.
  const std::string cert = std::string(XMC::SecureFlash::kCertificateBegin) + "\nMIIB\n";
  EXPECT_FALSE(Parses(Join(Text(begin + "\n" + end + "\n" + cert), Package(1, 0, 0)), &image));
}

// Returns an empty string when the pipe can't be opened; the ASSERT in the test below turns
// missing output into a readable failure.
std::string OpensslCertificate() {
  std::FILE* pipe = ::popen(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=Widget -days 1 2>/dev/null",
      "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// Both certificates must be consumed: if parsing stopped after the first, the header would be
// looked for at the start of the second.
TEST(SecureFlashImage, TwoCertificatesBelongToTheSignature) {
  const std::string first = OpensslCertificate();
  const std::string second = OpensslCertificate();
  ASSERT_NE(first.find("-----BEGIN CERTIFICATE-----"), std::string::npos)
      << "openssl req gave no certificate";
  const Bytes block = Text(std::string(XMC::SecureFlash::kSignatureBegin) + "\r\nZmluZ2VycHJpbnQ=\r\n" +
                           XMC::SecureFlash::kSignatureEnd + "\r\n" + first + second);
  Image image;
  ASSERT_TRUE(Parses(Join(block, Package(2, 0, 100)), &image));
  EXPECT_EQ(image.GetSignatureSize(), static_cast<int>(block.size()));
  EXPECT_EQ(image.GetPayloadSize(), 100);
  EXPECT_EQ(image.GetImageSize(), static_cast<int>(block.size() + Package(2, 0, 100).size()));
}

}  // namespace
