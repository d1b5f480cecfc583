/*
 * Checks data protection from the outside, through round trips and damaged blobs. Two helpers turn
 * the blob calls into string calls and free each result after copying it. Each test first sets up
 * a temporary host root, since the key file is made there at the first call. Blobs from one root
 * are expected to fail under another, which stands for a second machine.
 */
#include "platform/crypt/crypt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/security/security.h"
#include "platform/testing/host_root.h"

namespace {

std::string Protect(const std::string& text) {
  // DATA_BLOB has no const pointer, hence the cast; the input is only read.
  DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return blob;
}

bool Unprotect(const std::string& blob, std::string* text) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return false;
  text->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return true;
}

TEST(CryptTest, RoundTripUnderAKeyOnlyTheOwnerReads) {
  winhost::testing::TempHostRoot root;
  // An empty text covers the null or zero-length edge, and 300 bytes run over many cipher blocks.
  for (const std::string& text : {std::string(), std::string("secret"), std::string(300, 'p')}) {
    const std::string blob = Protect(text);
    EXPECT_EQ(blob.find("secret"), std::string::npos);
    std::string back;
    ASSERT_TRUE(Unprotect(blob, &back));
    EXPECT_EQ(back, text);
    EXPECT_NE(Protect(text), blob) << "a fresh nonce each time";
  }
  struct stat info {};
  ASSERT_EQ(stat(winhost::HostPath("crypt/machine.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
}

TEST(CryptTest, ChangedShortOrForeignBlobsFail) {
  std::string blob;
  {
    winhost::testing::TempHostRoot root;
    blob = Protect("secret");
    std::string text;
    // One position in each part of the 38-byte blob: 0 in the magic, 5 in the nonce, 20 in the
    // tag, and the last byte in the encrypted text.
    for (const std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{20}, blob.size() - 1}) {
      std::string changed = blob;
      changed[at] ^= 1;
      EXPECT_FALSE(Unprotect(changed, &text)) << at;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    // One byte less than the head.
    EXPECT_FALSE(Unprotect(blob.substr(0, 31), &text));
    EXPECT_FALSE(Unprotect("plain text password", &text));
  }
  // The first root went out of scope above, so this one makes its own key when Unprotect asks for
  // it.
  winhost::testing::TempHostRoot other;
  std::string text;
  EXPECT_FALSE(Unprotect(blob, &text)) << "another machine's key";
}

}  // namespace
