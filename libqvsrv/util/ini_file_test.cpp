// INI files: the lookups' rules as a table, bad files, and values against Python's configparser.
#include "libqvsrv/util/ini_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libqvsrv/util/python_peer.h"
#include "platform/testing/host_root.h"

namespace {

using namespace std::string_literals;
using qvsrv::INIFile;

// Host paths under drives/c/Data appear to the parser as C:\Data.
class QvsrvIni : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() + "/drives/c/Data"); }
  std::string Host(const std::string& name) const { return root_.path() + "/drives/c/Data/" + name; }
  // Each call rewrites the same f.ini. Earlier INIFile objects are not affected, since they hold
  // copies of the text. The stream is closed at the end of its statement, before the file is read.
  INIFile Load(const std::string& bytes) {
    std::ofstream(Host("f.ini"), std::ios::binary) << bytes;
    return INIFile(u"C:\\Data\\f.ini");
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvIni, SectionsLinesKeysAndFields) {
  const INIFile ini = Load(
      "orphan=dropped\r\n"
      "[ Main ]\r\n"
      "  KEY=1\r\n"
      "; comment\r\n"
      "# comment\r\n"
      "Path\r\n"
      "Key2 = a, b ,c  \r\n"
      "\r\n"
      "[[Other]]\n"
      "x = y\n"
      "[Main]\n"
      "second=2\n"
      "[Tail] ; note\n"
      "[   ]\n"
      "still=tail");
  // The two Main headers stay separate sections, and "[   ]" adds none. The orphan line before the
  // first header is dropped.
  ASSERT_EQ(4u, ini.Sections().size());
  EXPECT_EQ("Main", ini.Sections()[0].Name());
  EXPECT_EQ("Other", ini.Sections()[1].Name());
  EXPECT_EQ("Tail] ; note", ini.Sections()[3].Name());
  EXPECT_EQ("tail", ini.GetValue("Tail] ; note", "still", "none"));  // an empty header changes nothing
  // KEY, Path and Key2 count; the two comments and the blank line do not.
  EXPECT_EQ(3u, ini.GetSection("main").Lines().size());              // the first of two "Main" sections
  // The second Main can be reached only through Sections(), because a lookup by name stops at the
  // first.
  EXPECT_EQ("2", ini.Sections()[2].GetValue("second", nullptr));
  EXPECT_EQ("none", ini.GetValue("Main", "second", "none"));

  EXPECT_EQ("1", ini.GetValue("MAIN", "key", "dflt"));
  EXPECT_EQ("dflt", ini.GetValue("Main", " key", "dflt"));  // the key handed in is not trimmed
  EXPECT_EQ("", ini.GetValue("Main", "Path", "dflt"));      // a line without "=": empty value
  EXPECT_FALSE(ini.GetLine("Main", "Path").IsKeyValue());
  EXPECT_EQ("a, b ,c", ini.GetValue("Main", "Key2", nullptr));
  EXPECT_EQ("b", ini.GetField("Main", "Key2", 1, "dflt", ','));
  EXPECT_EQ("c", ini.GetField("Main", "Key2", 2, "dflt", ','));
  // The value has fields 0 to 2, so index 3 is missing and gives the default.
  EXPECT_EQ("dflt", ini.GetField("Main", "Key2", 3, "dflt", ','));
  EXPECT_EQ("dflt", ini.GetField("Main", "None", 0, "dflt", ','));
  // A separator that does not occur leaves the whole value as field 0.
  EXPECT_EQ("a, b ,c", ini.GetField("Main", "Key2", 0, "dflt", ';'));

  EXPECT_EQ("KEY=1", ini.GetFullLine("Main", 0));
  EXPECT_EQ("Key2 = a, b ,c", ini.GetFullLine("Main", 2));
  // Addresses are compared because the texts are equally empty: a bad index and a missing section
  // return different shared objects.
  EXPECT_EQ(&INIFile::InvalidDataLine.Text(), &ini.GetFullLine("Main", 3));
  EXPECT_EQ(&INIFile::InvalidString, &ini.GetFullLine("None", 0));
  EXPECT_EQ(&INIFile::InvalidDataLine, &ini.GetLine("Main", -1));
  EXPECT_EQ(&INIFile::InvalidSection, &ini.GetSection(nullptr));
  EXPECT_EQ(&INIFile::InvalidSection, &ini.GetSection(""));
  EXPECT_EQ("dflt", ini.GetValue("None", "key", "dflt"));
  EXPECT_EQ("", ini.GetValue("None", "key", nullptr));
  // A null key is treated as an empty one, and no line in Main begins with "=".
  EXPECT_EQ(&INIFile::InvalidDataLine, &ini.GetSection("Main").GetLine(nullptr));
}

TEST_F(QvsrvIni, BadFilesGiveWhatCanBeRead) {
  // NULs, carriage returns alone, no final newline.
  INIFile ini = Load("[A]\0\nk=v\0\0\rj = w\r\0\0\n[B]\rlast=1"s);
  ASSERT_EQ(2u, ini.Sections().size());
  EXPECT_EQ(2u, ini.Sections()[0].Lines().size());  // a line of NULs is an empty line
  // Stripping from the right stops at the NUL, which is neither a blank, a tab nor "]", so the
  // bracket before it stays in the name.
  EXPECT_EQ("A]\0"s, ini.Sections()[0].Name());
  EXPECT_EQ("v", ini.Sections()[0].GetValue("k", nullptr));
  EXPECT_EQ("w", ini.Sections()[0].GetValue("j", nullptr));  // a carriage return alone ends a line
  EXPECT_EQ("1", ini.GetValue("B", "last", nullptr));
  EXPECT_TRUE(INIFile(u"C:\\Data\\none.ini").Sections().empty());
  EXPECT_TRUE(INIFile(nullptr).Sections().empty());
  EXPECT_TRUE(INIFile(u"C:\\Data").Sections().empty());
  // The file begins with valid lines and is then extended to one byte above the limit, so an empty
  // result shows that nothing is parsed from a refused file.
  std::ofstream(Host("big.ini")) << "[A]\nk=v\n";
  ASSERT_EQ(0, ::truncate(Host("big.ini").c_str(), 0x4000000 + 1));
  EXPECT_TRUE(INIFile(u"C:\\Data\\big.ini").Sections().empty());
}

// The text avoids what the two parsers may treat differently, such as repeated names. It keeps
// values that contain "=", ":" and "%", which must come through unchanged.
TEST_F(QvsrvIni, ValuesEqualConfigparserOnTheCommonSubset) {
  const std::string text =
      "; the common subset: unique keys and sections, key = value lines\r\n"
      "[General]\r\n"
      "Name = Sample Server\r\n"
      "Version=2.10\r\n"
      "Indented = yes  \r\n"
      "Empty =\r\n"
      "Url = http://example.invalid/a=b\r\n"
      "\r\n"
      "[Paths]\r\n"
      "Log = C:\\Logs\\app.log\r\n"
      "# comment\r\n"
      "Temp=%TEMP%\\x\r\n"
      "[Spaces In Name]\n"
      "k = v w\n";
  const INIFile ini = Load(text);
  // By default configparser lowers the case of keys and expands "%"; optionxform = str and
  // interpolation=None turn both off so that the raw texts can be compared.
  const std::string peer = qvsrv::testing::RunPython(
      "import sys, configparser\n"
      "p = configparser.RawConfigParser(strict=False, interpolation=None)\n"
      "p.optionxform = str\n"
      "p.read_string(sys.stdin.read())\n"
      "for s in p.sections():\n"
      "    for k, v in p.items(s):\n"
      "        print('%s|%s|%s' % (s, k, v))\n",
      text);
  std::string ours;
  // Sections and lines are walked in file order, as the peer prints them. The value is fetched by
  // section name and key, so the lookup is tested too; this works because both are unique here.
  for (const qvsrv::INISection& section : ini.Sections()) {
    for (const qvsrv::INIDataLine& line : section.Lines())
      ours += section.Name() + "|" + line.Key() + "|" +
              ini.GetValue(section.Name().c_str(), line.Key().c_str(), "?") + "\n";
  }
  EXPECT_EQ(peer, ours);
}

}  // namespace
