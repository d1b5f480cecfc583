// The processor commands against replies a test writes: counts and lengths past the bytes received,
// repository transfers that must end, uploads of packages above 21 MB, and the library's own words.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/xmc/device_flash.h"
#include "libqvsrv/xmc/xmc_control.h"
#include "libqvsrv/xmc/xmc_queries.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

using Bytes = std::vector<BYTE>;
// Answers a request: the reply's body after the header (the header is filled in), or a channel status.
using Answer = std::function<DWORD(const BYTE* request, Bytes* body)>;
// Exchange calls this without checking that it is set, so a test assigns it before its first
// command. The lambdas capture the test's locals by reference, which is why TearDown empties it.
Answer g_answer;
std::size_t g_exchanges = 0;

// Stands in for the driver's packet exchange. The header is copied from the request, so the reply
// repeats its code and sequence number; a non-zero status from g_answer is returned with the
// response buffer untouched.
DWORD Exchange(HCHANNEL, const void* request, void* response, int length, int) {
  ++g_exchanges;
  Bytes body;
  const DWORD status = g_answer(static_cast<const BYTE*>(request), &body);
  if (status != 0) return status;
  Bytes reply(8);
  reply.insert(reply.end(), body.begin(), body.end());
  // A reply larger than the caller's buffer is refused whole with 122 (buffer too small), never
  // cut short.
  if (static_cast<int>(reply.size()) > length) return 122;
  std::memcpy(reply.data(), request, 8);
  // This has to follow the copy of the header, which brought the request's size along; the size
  // field must give the reply's own length.
  XMIF::StoreWord(reply.data(), static_cast<WORD>(reply.size()));
  std::memcpy(response, reply.data(), reply.size());
  return 0;
}

DWORD Reset(HCHANNEL, int) {
  return 0;
}

// A reply body of `size` bytes after the header (offsets below are reply offsets).
Bytes Body(std::size_t reply_size) {
  // The 8-byte header is not part of the body, so reply_size must be at least 8. Body(40) gives 32
  // zero bytes, and reply offset 12 is then body index 4.
  return Bytes(reply_size - 8, 0);
}
void Put32(Bytes& body, std::size_t reply_offset, DWORD v) {
  XMIF::StoreDword(body.data() + reply_offset - 8, v);
}

// Each test runs with the fake exchange and reset in place, a temporary host root whose drives/c
// folder serves as C:, and no cached generation. The cache and the channel calls outlive a single
// test, so both are put back afterwards.
class RepliesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XMIF::SetChannelCallsForTesting(Exchange, Reset);
    // The handle must not be null, because COMMAND::Execute answers a null one with "not ready"
    // before it reaches the fakes.
    channel_.handle = reinterpret_cast<HCHANNEL>(this);  // never dereferenced by the fakes
    g_exchanges = 0;
    XMC::ForgetGenerationForTesting();
    std::filesystem::create_directories(root_.path() + "/drives/c/Data");
  }
  void TearDown() override {
    // Cleared before channel_ is destroyed; otherwise its destructor would hand this made-up
    // handle to MpcClose.
    channel_.handle = nullptr;
    XMIF::SetChannelCallsForTesting(nullptr, nullptr);
    g_answer = nullptr;
    XMC::ForgetGenerationForTesting();
  }
  winhost::testing::TempHostRoot root_;
  MPC::Channel channel_;
};

WORD Code(const BYTE* request) {
  return XMIF::LoadWord(request + 4);
}

TEST_F(RepliesTest, CountsAreBoundedByTheBytesReceived) {
  g_answer = [](const BYTE* request, Bytes* body) -> DWORD {
    if (Code(request) == 0x012A) {  // count 4, one entry received
      *body = Body(16 + 88);
      // The 104-byte reply has room for one 88-byte entry after offset 16, so the count of 4 must
      // come out as 1 and index 1 must be refused.
      Put32(*body, 12, 4);
    } else if (Code(request) == 0x0135) {  // counts 2 + 0xFFFFFFFF, one entry received
      *body = Body(20 + 48);
      Put32(*body, 12, 2);
      // Added in 32 bits, 2 + 0xFFFFFFFF wraps to 1, so each count has to be held against the
      // bytes received, not just their sum.
      Put32(*body, 16, 0xFFFFFFFF);
      // The name starts 16 bytes into the entry and fills it to its end. The expected length of 31
      // shows that the last byte is overwritten with a NUL.
      std::memset(body->data() + 20 + 16 - 8, 'A', 32);  // a name without its NUL
    } else if (Code(request) == 0x0050) {                // a pass string without its NUL
      *body = Body(189);
      std::memset(body->data() + 66 - 8, 'p', 189 - 66);
    } else if (Code(request) == 0x0002) {  // shorter than its fields
      *body = Body(40);
    }
    return 0;
  };
  EXPECT_EQ(XMC::DeviceInfo::NVMeBackplane::GetCount(&channel_), 1);
  EXPECT_FALSE(XMC::DeviceInfo::NVMeBackplane::GetInformation(&channel_, 1, nullptr, nullptr, nullptr,
                                                              nullptr, nullptr));
  const auto inventory = XMC::GetSecureFlashInventory(&channel_);
  ASSERT_EQ(inventory.size(), 1u);
  EXPECT_EQ(std::strlen(inventory[0].name), 31u);
  EXPECT_EQ(XMC::GetPassString(&channel_), u"");
  // With every out-parameter null, the failure can only come from the reply being too short.
  EXPECT_FALSE(XMC::GetFirmwareVersion(&channel_, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(XMC::GetSecurityState(&channel_), 0u);
}

// Returns an empty string when the file can't be opened, so a missing file and an empty one look
// the same to the caller.
std::string Read(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
      text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

TEST_F(RepliesTest, RepositoryTransfersEndAndCancel) {
  struct Case {
    const char* what;
    DWORD first_length;   // the first chunk's length field
    std::size_t carried;  // data bytes the reply really carries
    bool endless;         // every later chunk is 2048 bytes
    bool ok;
  };
  const Case cases[] = {
      {"a short file", 100, 100, false, true},
      {"a chunk past 2048", 2049, 2048, false, false},
      {"a chunk past the reply", 2000, 100, false, false},
      {"more than 64 MiB", 2048, 2048, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t requests = 0, cancels = 0;
    g_answer = [&](const BYTE* request, Bytes* body) -> DWORD {
      // A zero in byte 24 marks the request that cancels a transfer; it is counted apart from the
      // requests for data and answered without any.
      const bool cancel = request[24] == 0;
      cancels += cancel;
      *body = Body(40);
      if (cancel) return 0;
      // The short file's second reply carries 100 bytes again but gives length 0. The expected
      // file holds 100 bytes, so the length field ends the transfer, not the amount of data
      // received.
      const std::size_t n = requests++ == 0 || !c.endless ? c.carried : 2048;
      body->resize(body->size() + n, 'x');
      // `requests` has already been incremented, so 1 means the first chunk. In the endless case
      // the length stays 2048, and 32768 such chunks make up 64 MiB.
      Put32(*body, 24, requests == 1 ? c.first_length : (c.endless ? 2048 : 0));
      return 0;
    };
    EXPECT_EQ(XMC::GetFileFromRepo(&channel_, "file.bin", u"C:\\Data\\file.bin"), c.ok);
    const std::string path = root_.path() + "/drives/c/Data/file.bin";
    if (c.ok) {
      EXPECT_EQ(Read(path), std::string(100, 'x'));
      EXPECT_EQ(cancels, 0u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << "the partial file is removed";
      EXPECT_EQ(cancels, 1u);
    }
    // A file left by a successful case would make the next case's check for a removed partial file
    // fail.
    std::filesystem::remove(path);
  }
}

// A processor that takes every flash command and finishes a flash at once.
DWORD FlashProcessor(const BYTE* request, Bytes* body) {
  if (Code(request) == 0x0002) {  // generation 5
    *body = Body(100);
    (*body)[68 - 8] = 6;
    (*body)[71 - 8] = 5;
    return 0;
  }
  *body = Body(60);
  // Requests other than the two polls below succeed with a zeroed reply, which is enough for the
  // flash to move on.
  const DWORD sub = XMIF::LoadDword(request + 16);
  const DWORD code = XMIF::LoadDword(request + 28);
  if (sub == 5 && code == 1) Put32(*body, 32, 2);    // finished
  if (sub == 5 && code == 2) Put32(*body, 32, 100);  // percent
  return 0;
}

class ProgressFlasher : public XMC::SecureFlash::Flasher {
 public:
  using Flasher::Flasher;
  void ReportProgress(int percent) override { progress.push_back(percent); }
  std::vector<int> progress;
};

// At the end of the upload the product is 41,943,040 x 100 = 4,194,304,000, which is above
// 2,147,483,647 and would turn negative in a signed 32-bit int. The recorded percentages would
// then leave 0..100 or fall.
TEST_F(RepliesTest, ProgressOfALargePackageStaysWithinAHundred) {
  // 40 MB: offset x 100 passes 32 bits from about 21 MB on.
  Bytes package(40u << 20, 0);
  std::memcpy(package.data(), "QVIMAGE", 8);
  package[8] = 1;
  XMIF::StoreDword(package.data() + 1184, 1);
  g_answer = FlashProcessor;
  ProgressFlasher flasher(&channel_);
  ASSERT_TRUE(flasher.FlashImage(package.data(), static_cast<int>(package.size())));
  ASSERT_FALSE(flasher.progress.empty());
  int last = -1;
  for (int percent : flasher.progress) {
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    // A zero is accepted at any point and leaves `last` alone; only the other values must not
    // decrease.
    if (percent != 0) {
      EXPECT_GE(percent, last) << "progress only grows during the upload";
      last = percent;
    }
  }
  // Guards against a pass on just a few reports, which would say little about the large offsets.
  EXPECT_GT(flasher.progress.size(), 30u);
}

TEST_F(RepliesTest, WordsComeFromTheSettingsAndTheFullResetWordIsNeverShown) {
  // The defaults are read before the key is written. The later check for ABCDEFG therefore also
  // shows that the first answer is not kept.
  EXPECT_EQ(XMC::I2CAccessWord(), XMC::kDefaultI2CAccessWord);
  EXPECT_EQ(XMC::FullResetWord(), XMC::kDefaultFullResetWord);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\libqvsrv", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            0);
  const char16_t i2c[] = u"ABCDEFG";
  // Twelve characters, where the word sent with 0x0017 takes seven; the default must be used in
  // its place.
  const char16_t bad[] = u"far too long";
  ASSERT_EQ(RegSetValueExW(key, u"I2CAccessWord", 0, REG_SZ, reinterpret_cast<const BYTE*>(i2c), sizeof i2c),
            0);
  ASSERT_EQ(RegSetValueExW(key, u"FullResetWord", 0, REG_SZ, reinterpret_cast<const BYTE*>(bad), sizeof bad),
            0);
  RegCloseKey(key);
  EXPECT_EQ(XMC::I2CAccessWord(), "ABCDEFG");
  EXPECT_EQ(XMC::FullResetWord(), XMC::kDefaultFullResetWord) << "a value that can't be a word is not used";
  std::string sent;
  g_answer = [&](const BYTE* request, Bytes* body) -> DWORD {
    // This word is read up to its NUL at offset 12, while the one below is exactly seven bytes at
    // offset 8 and needs no terminator.
    if (Code(request) == 0x0072) sent.assign(reinterpret_cast<const char*>(request + 12));
    if (Code(request) == 0x0017) sent.assign(reinterpret_cast<const char*>(request + 8), 7);
    *body = Body(Code(request) == 0x0072 ? 57 : 12);
    return 0;
  };
  EXPECT_TRUE(XMC::I2CTransaction(&channel_, 1, 2, nullptr, 0, nullptr, 0));
  EXPECT_EQ(sent, "ABCDEFG");
  EXPECT_TRUE(XMC::Reboot(&channel_, false));
  EXPECT_EQ(sent, XMC::kDefaultFullResetWord);
}

// The request sizes show the clamping, header included: 5000 becomes 4008 + 8 = 4016, -3 becomes 0
// + 8 = 8, and 100 gives 108.
TEST_F(RepliesTest, PingClampsItsPayload) {
  std::vector<WORD> sizes;
  g_answer = [&](const BYTE* request, Bytes* body) -> DWORD {
    const WORD size = XMIF::LoadWord(request);
    sizes.push_back(size);
    body->assign(request + 8, request + size);  // the echo
    return 0;
  };
  EXPECT_TRUE(XMC::Ping(&channel_, 5000, true));
  EXPECT_TRUE(XMC::Ping(&channel_, -3, false));
  EXPECT_TRUE(XMC::Ping(&channel_, 100, false));
  EXPECT_EQ(sizes, (std::vector<WORD>{4016, 8, 108}));
  g_answer = [&](const BYTE* request, Bytes* body) -> DWORD {
    body->assign(request + 8, request + XMIF::LoadWord(request));
    // A single flipped bit in the last byte must fail the ping, so the comparison has to reach the
    // end of the payload. The check for an empty body is needed because back() on an empty vector
    // is undefined.
    if (!body->empty()) body->back() ^= 1;  // one byte differs
    return 0;
  };
  EXPECT_FALSE(XMC::Ping(&channel_, 100, false));
}

TEST_F(RepliesTest, ImageFilesLoadWholeOrSignatureAndComponent) {
  // 1208 bytes come before the payload, so the ten extra bytes are the payload size expected
  // below.
  Bytes package(1208 + 10, 0);
  std::memcpy(package.data(), "QVIMAGE", 8);
  package[8] = 1;
  XMIF::StoreDword(package.data() + 1184, 1);
  const std::string signature =
      std::string(XMC::SecureFlash::kSignatureBegin) + "\nc2ln\n" + XMC::SecureFlash::kSignatureEnd + "\n";
  const std::string folder = root_.path() + "/drives/c/Data/";
  if (std::FILE* f = std::fopen((folder + "component.bin").c_str(), "wb")) {
    std::fwrite(package.data(), 1, package.size(), f);
    std::fclose(f);
  }
  if (std::FILE* f = std::fopen((folder + "component.sig").c_str(), "wb")) {
    std::fwrite(signature.data(), 1, signature.size(), f);
    std::fclose(f);
  }
  XMC::SecureFlash::ImageFile whole;
  ASSERT_TRUE(whole.Load(u"C:\\Data\\component.bin"));
  EXPECT_EQ(whole.GetImage().GetPayloadSize(), 10);
  XMC::SecureFlash::ImageFile signed_file;
  ASSERT_TRUE(signed_file.Load(u"C:\\Data\\component.sig", u"C:\\Data\\component.bin"));
  EXPECT_EQ(signed_file.GetImage().GetSignatureSize(), static_cast<int>(signature.size()));
  // The signature file and the component form one image, whose size is the sum of both.
  EXPECT_EQ(signed_file.GetImage().GetImageSize(), static_cast<int>(signature.size() + package.size()));
  XMC::SecureFlash::ImageFile missing;
  EXPECT_FALSE(missing.Load(u"C:\\Data\\none.bin"));
  // Here the signature exists and only the component is missing; half a pair must not leave a
  // valid image behind.
  EXPECT_FALSE(missing.Load(u"C:\\Data\\component.sig", u"C:\\Data\\none.bin"));
  EXPECT_FALSE(missing.GetImage().IsValid());
}

}  // namespace
