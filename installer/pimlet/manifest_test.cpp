#include "installer/pimlet/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "installer/pimlet/test_host.h"
#include "tests/support/xmllint.h"

namespace {

constexpr char kImage[] = R"(C:\Program Files\OEM\TLR\Service\tlr.exe)";
constexpr char16_t kManifestPath[] = u"C:\\Program Files\\OEM\\TLR\\Service\\tlrevents.man";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ManifestRewrite, EachAttributeValueIsReplacedInPlace) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string v = kImage;
  const Case cases[] = {
      {"own lines", "  resourceFileName=\"old.exe\"\n  messageFileName=\"old.exe\">\n",
       "  resourceFileName=\"" + v + "\"\n  messageFileName=\"" + v + "\">\n"},
      // Both on one line: both are replaced and the rest of the line stays.
      {"one line", "<provider name=\"p\" resourceFileName=\"a\" messageFileName='b' guid=\"{1}\"/>\n",
       "<provider name=\"p\" resourceFileName=\"" + v + "\" messageFileName='" + v + "' guid=\"{1}\"/>\n"},
      {"line ends kept", "a\r\n resourceFileName=\"x\"\r\nlast without end resourceFileName=\"y\"",
       "a\r\n resourceFileName=\"" + v + "\"\r\nlast without end resourceFileName=\"" + v + "\""},
      // Odd lines: a value without quotes, one that runs past its line, an attribute that only ends
      // another name, an empty value.
      {"unquoted", " resourceFileName=old.exe\n", " resourceFileName=old.exe\n"},
      {"runs on", " messageFileName=\"C:\\a\n b\"\n", " messageFileName=\"C:\\a\n b\"\n"},
      {"longer name", " xresourceFileName=\"keep\"\n", " xresourceFileName=\"keep\"\n"},
      {"empty value", "\tmessageFileName=\"\"/>\n", "\tmessageFileName=\"" + v + "\"/>\n"},
      {"nothing to do", "<a/>\n\n", "<a/>\n\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pimlet::RewriteManifestText(c.before, kImage), c.after) << c.name;
  }
  // Markup in the path is escaped, so the document stays well-formed.
  EXPECT_EQ(pimlet::RewriteManifestText(" resourceFileName=\"x\"", "C:\\A&B\\<t>\"'.exe"),
            " resourceFileName=\"C:\\A&amp;B\\&lt;t&gt;&quot;&apos;.exe\"");
}

class ManifestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_file_ = pimlet_test::HostFile(kManifestPath);
    ASSERT_FALSE(host_file_.empty());
    std::filesystem::create_directories(std::filesystem::path(host_file_).parent_path());
  }
  winhost::testing::TempHostRoot root_;
  std::string host_file_;
};

TEST_F(ManifestFileTest, TheShippedManifestIsRewrittenAndStaysWellFormed) {
  ASSERT_EQ(xmllint::Check(PIMLET_MANIFEST), 0);
  const std::string original = ReadFile(PIMLET_MANIFEST);
  std::filesystem::copy_file(PIMLET_MANIFEST, host_file_);
  const std::u16string image = u"C:\\Program Files\\New Place\\tlr.exe";
  ASSERT_TRUE(pimlet::RewriteManifest(kManifestPath, image));
  const std::string rewritten = ReadFile(host_file_);
  EXPECT_EQ(xmllint::Check(host_file_), 0) << rewritten;
  EXPECT_NE(rewritten.find("resourceFileName=\"C:\\Program Files\\New Place\\tlr.exe\""), std::string::npos);
  EXPECT_NE(rewritten.find("messageFileName=\"C:\\Program Files\\New Place\\tlr.exe\">"), std::string::npos);
  // Only the two values changed: same number of lines, every other line as it was.
  EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'),
            std::count(original.begin(), original.end(), '\n'));
  EXPECT_EQ(pimlet::RewriteManifestText(original, "C:\\Program Files\\New Place\\tlr.exe"), rewritten);
  // The temporary file is gone.
  EXPECT_FALSE(std::filesystem::exists(host_file_ + ".new"));
}

TEST_F(ManifestFileTest, AManifestThatCantBeReadIsLeftAlone) {
  // Missing: nothing is created.
  EXPECT_FALSE(pimlet::RewriteManifest(kManifestPath, u"C:\\x\\tlr.exe"));
  EXPECT_FALSE(std::filesystem::exists(host_file_));
  // A folder in its place can't be read: it stays, and no file appears beside it.
  std::filesystem::create_directories(host_file_);
  std::ofstream(host_file_ + "/inside") << "kept";
  EXPECT_FALSE(pimlet::RewriteManifest(kManifestPath, u"C:\\x\\tlr.exe"));
  EXPECT_EQ(ReadFile(host_file_ + "/inside"), "kept");
  EXPECT_FALSE(std::filesystem::exists(host_file_ + ".new"));
}

TEST_F(ManifestFileTest, AManifestThatCantBeReplacedKeepsItsText) {
  const std::string text = "<p\n resourceFileName=\"old\"/>\n";
  std::ofstream(host_file_, std::ios::binary) << text;
  // The temporary file's place is taken by a folder: the write fails and the manifest stays whole.
  std::filesystem::create_directories(host_file_ + ".new");
  EXPECT_FALSE(pimlet::RewriteManifest(kManifestPath, u"C:\\x\\tlr.exe"));
  EXPECT_EQ(ReadFile(host_file_), text);
}

}  // namespace
