/*
 * Exercises the installer property calls end to end on live sessions. The fixture opens a fresh
 * session before each test and closes it afterwards, so properties set in one test cannot reach
 * another. Values are read back through MsiGetPropertyW where buffer sizes and returned lengths
 * matter, and through winhost::msi::Properties where the stored set itself matters. Sets that
 * later checks depend on use ASSERT, so a failed one ends the test at once.
 */
#include "platform/msi/msi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MsiTest : public ::testing::Test {
 protected:
  void SetUp() override { session_ = winhost::msi::OpenSession(); }
  void TearDown() override { MsiCloseHandle(session_); }
  MSIHANDLE session_ = 0;
};

TEST_F(MsiTest, UnsetPropertyReadsEmpty) {
  // Seeded with a character so the empty read proves that a terminator was written.
  WCHAR buffer[8] = {u'x', u'\0'};
  DWORD length = 8;
  EXPECT_EQ(MsiGetPropertyW(session_, u"Missing", buffer, &length), ERROR_SUCCESS);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(std::u16string(buffer), u"");
}

TEST_F(MsiTest, ShortBufferReportsNeededLength) {
  ASSERT_EQ(MsiSetPropertyW(session_, u"UILevel", u"25"), ERROR_SUCCESS);
  // The two-call pattern: an empty buffer gives 234 and the length, then a buffer of length + 1 reads it.
  WCHAR empty[1] = {u'\0'};
  DWORD length = 0;
  // Capacity 0 means nothing may be written, not even the terminator.
  EXPECT_EQ(MsiGetPropertyW(session_, u"UILevel", empty, &length), ERROR_MORE_DATA);
  EXPECT_EQ(length, 2u);
  std::u16string buffer(length + 1, u'?');
  DWORD size = length + 1;
  EXPECT_EQ(MsiGetPropertyW(session_, u"UILevel", buffer.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::u16string(buffer.c_str()), u"25");

  // A buffer one short holds what fits, terminated.
  WCHAR two[2] = {u'?', u'?'};
  size = 2;
  // The length still reports the full value, so a caller can size its next buffer from it.
  EXPECT_EQ(MsiGetPropertyW(session_, u"UILevel", two, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::u16string(two), u"2");

  // An empty value still needs room for its terminator.
  size = 0;
  EXPECT_EQ(MsiGetPropertyW(session_, u"Missing", empty, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 0u);
  // No buffer: the length alone.
  EXPECT_EQ(MsiGetPropertyW(session_, u"UILevel", nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
}

TEST_F(MsiTest, NamesCompareWithCaseAndEmptyValueRemoves) {
  ASSERT_EQ(MsiSetPropertyW(session_, u"MPCDRIVER", u"YES"), ERROR_SUCCESS);
  WCHAR buffer[8];
  DWORD length = 8;
  EXPECT_EQ(MsiGetPropertyW(session_, u"mpcdriver", buffer, &length), ERROR_SUCCESS);
  // A name in another case is simply an unset property: success with length 0, not an error.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(winhost::msi::Properties(session_).at(u"MPCDRIVER"), u"YES");
  ASSERT_EQ(MsiSetPropertyW(session_, u"MPCDRIVER", u"NO"), ERROR_SUCCESS);
  EXPECT_EQ(winhost::msi::Properties(session_).at(u"MPCDRIVER"), u"NO");
  ASSERT_EQ(MsiSetPropertyW(session_, u"MPCDRIVER", u""), ERROR_SUCCESS);
  // Checked on the whole map, because a property stored as empty text would read the same through
  // MsiGetPropertyW.
  EXPECT_TRUE(winhost::msi::Properties(session_).empty());
}

TEST_F(MsiTest, BadHandlesAndArguments) {
  WCHAR buffer[4];
  DWORD length = 4;
  EXPECT_EQ(MsiGetPropertyW(0, u"A", buffer, &length), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiSetPropertyW(0, u"A", u"1"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiGetPropertyW(session_, nullptr, buffer, &length), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiGetPropertyW(session_, u"A", buffer, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MsiSetPropertyW(session_, u"", u"1"), ERROR_INVALID_PARAMETER);

  const MSIHANDLE other = winhost::msi::OpenSession();
  EXPECT_NE(other, session_);
  ASSERT_EQ(MsiSetPropertyW(other, u"A", u"1"), ERROR_SUCCESS);
  // Sessions keep separate property maps, so the write to the other one must not show here.
  EXPECT_TRUE(winhost::msi::Properties(session_).empty());
  EXPECT_EQ(MsiCloseHandle(other), ERROR_SUCCESS);
  // The first close removed the handle, so both a repeated close and a later set must fail.
  EXPECT_EQ(MsiCloseHandle(other), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MsiSetPropertyW(other, u"A", u"1"), ERROR_INVALID_HANDLE);
}

}  // namespace
