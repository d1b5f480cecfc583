// The credential scrambling, the credentials file, Base64 and the run-once call.
#include "libqvsrv/mpc/credentials.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "libqvsrv/util/heap.h"
#include "libqvsrv/winapi/regkey.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

// Takes ownership: the text is copied, then freed. A null becomes "(null)", so a refused text
// stays distinct from one that decodes to the empty string.
std::string Text(char* owned) {
  std::string text = owned != nullptr ? owned : "(null)";
  FreeCredentialDataBuffer(owned);
  return text;
}

std::string Decode(const std::string& scrambled) {
  return Text(DecodeCredentialData(scrambled.c_str()));
}

// Maps drive C: of the code under test to a folder below a temporary root, so tests can write and
// inspect the same files through the host's own file calls.
class CredentialsTest : public ::testing::Test {
 protected:
  std::string Drive(const std::string& name) const { return root_.path() + "/drives/c/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Drive(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Drive(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void SetUp() override { std::filesystem::create_directories(root_.path() + "/drives/c"); }
  winhost::testing::TempHostRoot root_;
};

// Covers round trips, refused input and the smallest valid block.
TEST_F(CredentialsTest, ScrambledTextsDecodeAndRefuseChanges) {
  const std::string first = Text(EncodeCredentialData("admin"));
  const std::string second = Text(EncodeCredentialData("admin"));
  EXPECT_NE(first, second) << "fresh mask bytes each time";
  EXPECT_EQ(Decode(first), "admin");
  EXPECT_EQ(Decode(second), "admin");
  // Thirteen bytes make four full groups of three and one of a single byte: five groups of four
  // characters, the last ending in "==".
  EXPECT_EQ(first.size(), 20u) << "Base64 of 5 + 8 bytes";
  EXPECT_EQ(EncodeCredentialData(""), nullptr);
  EXPECT_EQ(EncodeCredentialData(nullptr), nullptr);
  EXPECT_EQ(DecodeCredentialData(nullptr), nullptr);

  // Every one-character change of the text fails, as Base64 or as checksum.
  int refused = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    std::string changed = first;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    refused += DecodeCredentialData(changed.c_str()) == nullptr ? 1 : 0;
  }
  // One change may pass: the last group's second character holds two data bits and four unused
  // ones, so turning an 'A' there into 'B' can decode to the same bytes.
  EXPECT_GE(refused, static_cast<int>(first.size()) - 1);
  // The cases are no text, characters outside the alphabet, a valid group of three bytes where
  // eight are needed, and a text without its padding.
  for (const char* bad : {"", "!!!!", "QUJD", "QUJDREVGRw"})
    EXPECT_EQ(DecodeCredentialData(bad), nullptr) << bad;

  // Exactly 8 bytes whose checksum is the seed: the empty text.
  std::uint8_t block[8] = {};
  const std::uint32_t seed = TORNEL_CREDENTIAL_SEED;
  for (int i = 0; i < 4; ++i)
    block[i] = static_cast<std::uint8_t>(seed >> (8 * i));
  // Built by hand because the encoder refuses an empty text. With n = 0 the masks are bytes 4 to 7
  // and cover bytes 0 to 3; as all four are equal, their order does not matter here.
  block[4] = block[5] = block[6] = block[7] = 0x11;
  for (int k = 0; k < 4; ++k)
    block[3 - k] ^= 0x11;
  char* encoded = Base64Encode(block, sizeof block, nullptr);
  EXPECT_EQ(Decode(encoded), "");
  ufree(encoded);
}

// Changing the factor alone is enough to refuse the older text. The new value counts at once,
// without a restart, because the checksum reads its settings on each call.
TEST_F(CredentialsTest, TheSeedAndFactorSettingsChangeTheChecksum) {
  const std::string scrambled = Text(EncodeCredentialData("operator"));
  qvsrv::RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\libqvsrv", 0));
  ASSERT_TRUE(key.SetValue(u"CredentialFactor", DWORD{131}));
  EXPECT_EQ(DecodeCredentialData(scrambled.c_str()), nullptr) << "written with the other pair";
  EXPECT_EQ(Decode(Text(EncodeCredentialData("operator"))), "operator");
}

TEST_F(CredentialsTest, Base64OfWholeBuffers) {
  char* text = Base64Encode("abc", 3, "pre:");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "pre:YWJj");
  ufree(text);
  EXPECT_EQ(Base64Encode("abc", 0, nullptr), nullptr);
  // Starts at a wrong value to show that success sets the count and that a later failure resets it
  // to 0.
  std::size_t length = 99;
  void* bytes = Base64Decode("YWJjZA==", 8, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::memcmp(bytes, "abcd", 4), 0);
  ufree(bytes);
  EXPECT_EQ(Base64Decode("YW*j", 4, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Base64Decode("", 0, &length), nullptr);
}

TEST_F(CredentialsTest, FilesReadInAnyCaseWithBlanksAndAnyLineEnds) {
  // A null user marks a file that must fail; the record is then expected to be cleared, with type
  // 0.
  struct Case {
    const char* content;
    DWORD result;
    DWORD type;
    const char* user;
    const char* password;
  };
  // The rows cover plain lines, comments and blanks with CR CR LF ends, an unknown format that
  // leaves the earlier one in force, an empty password, a repeated key where the last counts, and
  // files that lack a usable user or password line.
  const Case cases[] = {
      {"user=admin\npassword=secret\n", 0, MPC_CREDENTIALS_PLAIN, "admin", "secret"},
      {"  # comment\r\r\n; also\r\r\nUSER = admin \r\r\n\r\r\nPassWord=\tsecret\r\r\nCredFmt = PLAIN\r\r\n",
       0, MPC_CREDENTIALS_PLAIN, "admin", "secret"},
      {"credfmt=Encoded\nuser=x\npassword=y\ncredfmt=strange\n", 0, MPC_CREDENTIALS_ENCODED, "x", "y"},
      {"user=a\npassword=\n", 0, MPC_CREDENTIALS_PLAIN, "a", ""},
      {"user=a\nuser=b\npassword=c\nnonsense\nshell=1\n", 0, MPC_CREDENTIALS_PLAIN, "b", "c"},
      {"user=admin\n", ERROR_INVALID_DATA, 0, nullptr, nullptr},
      {"password=only\n", ERROR_INVALID_DATA, 0, nullptr, nullptr},
      {"user admin\npassword secret\n", ERROR_INVALID_DATA, 0, nullptr, nullptr},
      {"", ERROR_INVALID_DATA, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Write("creds.txt", c.content);
    MPC_CREDENTIALS credentials{};
    EXPECT_EQ(MpcLoadCredentialsFromFile(&credentials, u"C:\\creds.txt"), c.result) << c.content;
    EXPECT_EQ(credentials.CredentialType, c.type) << c.content;
    if (c.user != nullptr) {
      EXPECT_STREQ(credentials.UserName, c.user) << c.content;
      EXPECT_STREQ(credentials.Password, c.password) << c.content;
    } else {
      EXPECT_EQ(credentials.UserName, nullptr);
      EXPECT_EQ(credentials.Password, nullptr);
    }
    // Runs after failed loads too: a cleared record has type 0 and is simply zero-filled again.
    MpcFreeLoadedCredentials(&credentials);
    EXPECT_EQ(credentials.CredentialType, 0u);
  }
  MPC_CREDENTIALS credentials{};
  EXPECT_EQ(MpcLoadCredentialsFromFile(&credentials, u"C:\\missing.txt"), ERROR_GEN_FAILURE);
  EXPECT_EQ(MpcLoadCredentialsFromFile(nullptr, u"C:\\creds.txt"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcLoadCredentialsFromFile(&credentials, u""), ERROR_INVALID_PARAMETER);
  MpcFreeLoadedCredentials(nullptr);
}

TEST_F(CredentialsTest, SavedFilesAreOwnerOnlyScrambledAndLoadBack) {
  // The record borrows these strings' buffers, so it must not be given to
  // MpcFreeLoadedCredentials, which would free memory that the strings own.
  std::string user = "admin", password = "tornel-admin-2023";
  MPC_CREDENTIALS plain{};
  plain.CredentialType = MPC_CREDENTIALS_PLAIN;
  plain.UserName = user.data();
  plain.Password = password.data();
  // An existing file with wider rights is replaced by an owner-only one.
  Write("saved.txt", "old");
  ::chmod(Drive("saved.txt").c_str(), 0644);
  ASSERT_EQ(MpcSaveCredentialsToFile(&plain, u"C:\\saved.txt"), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(Drive("saved.txt").c_str(), &info), 0);
  // Mode 0600 shows that the new file replaced the old one, since writing into the existing file
  // would have kept 0644.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string bytes = Read("saved.txt");
  // A search pinned to position 0 works as a starts-with test. Each line shows CR CR LF because
  // text mode adds a CR to the one already in the text.
  EXPECT_EQ(bytes.rfind("# Management processor credentials\r\r\ncredfmt=encoded\r\r\nuser=", 0), 0u)
      << bytes;
  EXPECT_EQ(bytes.find(password), std::string::npos);
  // This word is the user name and also part of the password, so the check covers both values.
  EXPECT_EQ(bytes.find("admin"), std::string::npos);

  MPC_CREDENTIALS loaded{};
  ASSERT_EQ(MpcLoadCredentialsFromFile(&loaded, u"C:\\saved.txt"), 0u);
  EXPECT_EQ(loaded.CredentialType, MPC_CREDENTIALS_ENCODED);
  EXPECT_EQ(Decode(loaded.UserName), user);
  EXPECT_EQ(Decode(loaded.Password), password);
  // Saving the encoded record again writes its texts unchanged.
  ASSERT_EQ(MpcSaveCredentialsToFile(&loaded, u"C:\\again.txt"), 0u);
  // Byte equality proves that nothing was scrambled anew: fresh masks would almost certainly give
  // other texts.
  EXPECT_EQ(Read("again.txt"), bytes);
  MpcFreeLoadedCredentials(&loaded);

  MPC_CREDENTIALS other{};
  other.CredentialType = MPC_CREDENTIALS_NONE;
  // The type is refused before a file is created, whereas the missing folder below fails at
  // creating the temporary file.
  EXPECT_EQ(MpcSaveCredentialsToFile(&other, u"C:\\other.txt"), ERROR_INVALID_DATA);
  EXPECT_EQ(MpcSaveCredentialsToFile(&plain, u"C:\\no-such-folder\\x.txt"), ERROR_GEN_FAILURE);
  EXPECT_EQ(MpcSaveCredentialsToFile(&plain, nullptr), ERROR_INVALID_PARAMETER);
}

// Counts the runs over both records: the first record's second call adds nothing, so three calls
// give 2.
int g_runs = 0;
void CountRun(void* record) {
  EXPECT_NE(record, nullptr);
  ++g_runs;
}

TEST(OneTimeInit, RunsOncePerRecordWithItsAddress) {
  INIT_ONCE first = INIT_ONCE_STATIC_INIT;
  INIT_ONCE second = INIT_ONCE_STATIC_INIT;
  EXPECT_TRUE(OneTimeInit(&first, &CountRun));
  EXPECT_TRUE(OneTimeInit(&first, &CountRun));
  EXPECT_TRUE(OneTimeInit(&second, &CountRun));
  EXPECT_EQ(g_runs, 2);
}

}  // namespace
