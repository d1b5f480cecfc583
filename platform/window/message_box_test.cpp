/*
 * Checks how MessageBoxW picks its result and what it leaves behind, with no user present. The
 * tests queue answers through the `ui answer` command, call MessageBoxW, then compare the
 * remaining queue and the JSON records with what the calls should have produced. Answers are used
 * up by successive boxes, so the order of calls within a test matters.
 */
#include "platform/window/message_box.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/host_root.h"
#include "tools/winhost/run_winhost.h"

namespace {

// With nothing queued the result depends on the type flags alone: MB_YESNO with MB_DEFBUTTON2
// picks the second button and gives IDNO.
TEST(MessageBoxTest, TheDefaultButtonAnswersWhenNothingIsQueued) {
  winhost::testing::TempHostRoot root;
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON4, IDOK},  // a default the set lacks: its first button
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2 | MB_ICONERROR, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", c.type), c.answer) << c.type;
  // Button set 7 is above the highest known one, 6, so the call returns 0.
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
  // Only the eight table cases are recorded; the refused box leaves no line.
  EXPECT_EQ(winhost::window::RecordedMessageBoxes().size(), std::size(cases));
}

TEST(MessageBoxTest, QueuedAnswersAreTakenInOrderByTheNextBoxesAndRecorded) {
  winhost::testing::TempHostRoot root;
  const WinhostResult queued = RunWinhost("ui answer yes enter NO");
  ASSERT_EQ(queued.exit_code, 0) << queued.output;
  // NO was given in capitals and is queued in lower case.
  EXPECT_EQ(winhost::window::QueuedMessageBoxAnswers(), (std::vector<std::string>{"yes", "enter", "no"}));

  constexpr UINT kQuestion = MB_SETFOREGROUND | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO;
  // The sum is 0x10000 + 0x100 + 0x20 + 0x4, which the records below show in decimal as 65828.
  static_assert(kQuestion == 0x10124);
  EXPECT_EQ(MessageBoxW(nullptr, u"First\r\n\r\n\"quoted\" \u00e9", u"Question", kQuestion), IDYES);
  EXPECT_EQ(MessageBoxW(nullptr, u"Second", u"Question", kQuestion), IDNO);  // enter: the default
  EXPECT_EQ(MessageBoxW(nullptr, u"Third", nullptr, MB_OK), IDOK);           // "no" on a box without No
  EXPECT_EQ(MessageBoxW(nullptr, nullptr, u"Fourth", kQuestion), IDNO);      // nothing queued
  EXPECT_TRUE(winhost::window::QueuedMessageBoxAnswers().empty());

  const auto boxes = winhost::window::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0],
            R"({"answer":6,"caption":"Question","flags":65828,"text":"First\r\n\r\n\"quoted\" é"})");
  EXPECT_EQ(boxes[2], R"({"answer":1,"caption":"Error","flags":0,"text":"Third"})");
  // A null text is recorded as an empty string.
  EXPECT_EQ(boxes[3], R"({"answer":7,"caption":"Fourth","flags":65828,"text":""})");
  const WinhostResult listed = RunWinhost("ui boxes");
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.output, boxes[0] + "\n" + boxes[1] + "\n" + boxes[2] + "\n" + boxes[3] + "\n");
}

TEST(MessageBoxTest, TheUiCommandRefusesWhatIsNoAnswer) {
  winhost::testing::TempHostRoot root;
  for (const char* arguments :
       {"ui", "ui answer", "ui answer maybe", "ui answer yes maybe", "ui press yes", "ui boxes extra"}) {
    const WinhostResult result = RunWinhost(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments << ": " << result.output;
  }
  // A command that fails must queue nothing, not even the valid first word of `yes maybe`.
  EXPECT_TRUE(winhost::window::QueuedMessageBoxAnswers().empty());
  EXPECT_EQ(RunWinhost("ui /?").exit_code, 0);
}

}  // namespace
