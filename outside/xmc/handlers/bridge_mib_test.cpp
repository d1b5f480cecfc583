// The MIB file reader of the simulator's bridge side and the lookups that answer bridge requests.
#include <gtest/gtest.h>

#include "outside/xmc/handlers/bridge_mib.h"
#include "tornel_config.h"

namespace xmcsim {
namespace {

// Covers the encoder and the printer together, with limits such as the largest Counter32 and
// Counter64. The Hex-STRING case holds a newline, so the parser sees two lines and joins 16 and 2
// bytes into one value.
TEST(BridgeMibReaderTest, ValuesRoundTripAsAWalkPrintsThem) {
  // Each line reads and prints back unchanged (the enterprise number is the build's).
  const std::string e = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  const std::string lines[] = {
      e + ".1.1.0 = INTEGER: -7",
      e + ".1.2.0 = STRING: \"two words\"",
      e + ".1.3.0 = Hex-STRING: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF \n10 20 ",
      e + ".1.4.0 = OID: " + e + ".9.4",
      e + ".1.5.0 = IpAddress: 10.1.2.3",
      e + ".1.6.0 = Counter32: 4294967295",
      e + ".1.7.0 = Gauge32: 5",
      e + ".1.8.0 = Timeticks: (360001) 1:00:00.01",
      e + ".1.9.0 = Counter64: 18446744073709551615",
      e + ".1.10.0 = OPAQUE: 9F 78 04 ",
      e + ".1.11.0 = \"\"",
  };
  for (const std::string& line : lines) {
    std::string error;
    auto objects = ParseMibText(line, "f", &error);
    ASSERT_TRUE(objects) << line << ": " << error;
    // Has to stop the test on failure, since the next line dereferences begin().
    ASSERT_EQ(objects->size(), 1u) << line;
    EXPECT_EQ(MibLine(objects->begin()->first, objects->begin()->second), line);
  }
}

// Mixes a comment, a blank line, a CRLF ending, a string over two lines and both kinds of absent
// object in one text, so a form that consumes too many lines would upset the count.
TEST(BridgeMibReaderTest, FileFormsAndRenumbering) {
  std::string error;
  auto objects = ParseMibText(
      "# comment\n\n.1.3.6.1.4.1.32473.2.1.0 = INTEGER: ok(2)\r\n"
      ".1.3.6.1.4.1.32473.2.2.0 = STRING: \"line one\nline \\\"two\\\"\"\n"
      ".1.3.6.1.4.1.32473.2.3.0 = No Such Object available on this agent at this OID\n"
      ".1.3.6.1.4.1.32473.2.4 = No more variables left in this MIB View (It is past the end of the MIB "
      "tree)\n"
      ".1.3.6.1.2.1.1.5.0 = STRING: bare text\n",
      "f", &error);
  ASSERT_TRUE(objects) << error;
  // Five object lines, of which the two for absent objects are skipped.
  ASSERT_EQ(objects->size(), 3u);
  const Oid integer = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 2, 1, 0};
  ASSERT_EQ(objects->count(integer), 1u);
  // Compares from '=' on, because the name depends on the build's enterprise number. The label of
  // ok(2) is not kept.
  EXPECT_EQ(MibLine(integer, objects->at(integer)).substr(MibLine(integer, objects->at(integer)).find('=')),
            "= INTEGER: 2");
  // The string is 8 + 1 + 10 = 19 bytes with its newline and without the backslashes, padded to 20
  // after the 4-byte length.
  EXPECT_EQ(objects->at({1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 2, 2, 0}).data.size(), 4u + 20u);
  // The low byte of the little-endian length: "bare text" has 9 characters.
  EXPECT_EQ(objects->at({1, 3, 6, 1, 2, 1, 1, 5, 0}).data[0], 9);
}

TEST(BridgeMibReaderTest, BadLinesNameFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Both number cases are one above the type's largest value. Where two lines are given the error
  // is on the second, which shows that comments and good lines are counted.
  const Case cases[] = {
      {"garbage", "f:1: expected"},
      {"# c\n.1.3.6 = INTEGER: x", "f:2: bad INTEGER"},
      {".1.3.6 = INTEGER: 2147483648", "f:1: bad INTEGER"},
      {".1.3.6 = Counter32: 4294967296", "f:1: bad Counter32"},
      {".1.3.6 = IpAddress: 1.2.3", "f:1: bad IpAddress"},
      {".1.3.6 = Timeticks: 5", "f:1: bad Timeticks"},
      {".1.3.6 = Hex-STRING: 0g", "f:1: bad Hex-STRING"},
      {".1.3.6 = STRING: \"open", "f:1: STRING without"},
      {".1.3.6 = FLOAT: 1", "f:1: unknown type"},
      {".1.3.6 = INTEGER: 1\n.1.3.6 = INTEGER: 2", "f:2: object .1.3.6 given twice"},
      {".x = INTEGER: 1", "f:1: bad object name"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseMibText(c.text, "f", &error)) << c.text;
    // rfind at position 0 tests for a prefix, so the rest of the message may change freely.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
}

// The first object is the parent of the second, which separates exact lookup, order and subtree
// from one another.
TEST(BridgeMibTest, GetAndNextFollowTheProtocol) {
  std::string error;
  auto objects = ParseMibText(".1.3.6.1.2 = INTEGER: 1\n.1.3.6.1.2.1 = INTEGER: 2\n.1.3.6.1.3 = INTEGER: 3\n",
                              "f", &error);
  ASSERT_TRUE(objects) << error;
  BridgeMib mib;
  mib.Replace(*objects);
  EXPECT_TRUE(mib.Get({1, 3, 6, 1, 2}));
  // A prefix of existing names is no object itself, so Get finds nothing.
  EXPECT_FALSE(mib.Get({1, 3, 6, 1}));
  EXPECT_EQ(mib.Next({1, 3, 6, 1, 2}, false, {})->first, (Oid{1, 3, 6, 1, 2, 1}));
  EXPECT_EQ(mib.Next({1, 3, 6, 1, 2}, true, {})->first, (Oid{1, 3, 6, 1, 2}));
  // The start need not exist: the search goes on from where it would stand.
  EXPECT_EQ(mib.Next({1}, false, {})->first, (Oid{1, 3, 6, 1, 2}));
  // The range's end bounds the answer.
  EXPECT_FALSE(mib.Next({1, 3, 6, 1, 2, 1}, false, {1, 3, 6, 1, 3}));
  // Past the last object there is no answer, even with no end given.
  EXPECT_FALSE(mib.Next({1, 3, 6, 1, 3}, false, {}));
  // The root's own object is part of its listing, and the sibling .1.3.6.1.3 is not.
  EXPECT_EQ(mib.Lines({1, 3, 6, 1, 2}), ".1.3.6.1.2 = INTEGER: 1\n.1.3.6.1.2.1 = INTEGER: 2\n");
}

}  // namespace
}  // namespace xmcsim
