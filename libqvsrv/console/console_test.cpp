// The console writers: sections and aligned columns.
#include "libqvsrv/console/console.h"

#include <gtest/gtest.h>

namespace {

using qvsrv::Console::ColumnWriter;
using qvsrv::Console::StdOut;

TEST(QvsrvConsole, SectionsAreSeparatedByOneEmptyLine) {
  ::testing::internal::CaptureStdout();
  // The section flag starts clear here, so this first call writes nothing and the output begins
  // with "one".
  StdOut.StartSection();
  StdOut.WriteLine(u"one");
  StdOut.StartSection();
  // The call above wrote the newline and cleared the flag, so this repeat adds no second empty
  // line.
  StdOut.StartSection();
  StdOut.Write(u"");  // nothing written: no section to close
  StdOut.StartSection();
  StdOut.Print("%s=%d\n", "two", 2);
  StdOut.Write("three");
  StdOut.WriteLine();
  // Flushed before the capture is read, because text may still sit in the stream's buffer.
  StdOut.Flush();
  EXPECT_EQ("one\n\ntwo=2\nthree\n", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(nullptr, qvsrv::Console::Prompt(u"?", 10, true));
}

TEST(QvsrvConsole, ColumnsShareWidthsAcrossTwoPasses) {
  ColumnWriter columns(StdOut);
  EXPECT_EQ(-1, columns.GetWidth(4));
  EXPECT_EQ(-1, columns.GetWidth(-1));
  columns.SetWidth(4, 9);  // ignored
  const auto lines = [&] {
    columns.Print(u"Title:\n");
    columns.WriteLine(u"/a", u"first");
    columns.WriteLine(u"/longer", u"second", nullptr, u"far");
    columns.WriteLine("/n", "narrow");
  };
  ::testing::internal::CaptureStdout();
  columns.BeginMeasuring();
  lines();
  columns.EndMeasuring();
  // The widest entries measured are "/longer" (7), "second" (6) and "far" (3).
  EXPECT_EQ(7, columns.GetWidth(0));
  EXPECT_EQ(6, columns.GetWidth(1));
  EXPECT_EQ(0, columns.GetWidth(2));
  EXPECT_EQ(3, columns.GetWidth(3));
  lines();
  StdOut.Flush();
  // The second column starts at 7 + 4 = 11. The null third column has width 0 and adds no padding
  // of its own, so "far" follows "second" after four blanks.
  EXPECT_EQ(
      "Title:\n"
      "/a         first \n"
      "/longer    second    far\n"
      "/n         narrow\n",
      ::testing::internal::GetCapturedStdout());
  columns.Reset();
  EXPECT_EQ(0, columns.GetWidth(0));
}

}  // namespace
