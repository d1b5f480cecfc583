/*
 * Checks OID ordering, the AgentX encoding in both directions, and the difference between viewing
 * and owning sub-identifiers. The encoding cases run a table through ToAx and feed the expected
 * bytes back through FromAx, so each row tests both directions. The refusal cases sit right at the
 * limits of 128 sub-identifiers and of the available bytes, and also check that a refused call
 * leaves its target as it was.
 */
#include "tlr/mib/mib_oid.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
  std::vector<BYTE> out;
  for (int v : values)
    out.push_back(static_cast<BYTE>(v));
  return out;
}

TEST(MibOid, CompareIsLexicographicAndUnsigned) {
  struct Case {
    MIBOID a, b;
    int expected;
  } cases[] = {
      {{1, 3, 6}, {1, 3, 6, 1}, -1},     {{1, 3, 7}, {1, 3, 6, 1}, 1},
      {{1, 3, 6, 1}, {1, 3, 6, 1}, 0},   {{}, {1}, -1},
      {{1, 0x80000000u}, {1, 5}, 1},  // unsigned, not signed
      {{1, 2, 0xFFFFFFFFu}, {1, 3}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.ToString() + " vs " + c.b.ToString());
    EXPECT_EQ(MIBOID::Compare(c.a, c.b), c.expected);
    // Swapping the operands must flip the sign, which catches a comparison that handles only one
    // side being the shorter.
    EXPECT_EQ(MIBOID::Compare(c.b, c.a), -c.expected);
  }
}

TEST(MibOid, ToAxUsesThePrefixFormOnlyFor1361x) {
  struct Case {
    MIBOID oid;
    std::vector<BYTE> expected;
  } cases[] = {
      {{1, 3, 6, 1, 2, 1, 1, 3}, Bytes({3, 2, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0})},
      {{1, 3, 6, 1, 0, 5},
       Bytes({6, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0})},
      {{1, 3, 6}, Bytes({3, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0})},
      {{1, 3, 6, 1, 4}, Bytes({0, 4, 0, 0})},
      {{1, 3, 6, 1, 256, 0x01020304u},  // 256 doesn't fit the prefix byte
       Bytes({6, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 4, 3, 2, 1})},
      {{}, Bytes({0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid.ToString());
    // The largest encoding takes 4 + 4 * 128 = 516 bytes, so 600 is ample. ToAx must report the
    // exact size, not the capacity, before the tail is trimmed for the comparison.
    std::vector<BYTE> out(600, 0xEE);
    ASSERT_EQ(MIBOID::ToAx(c.oid, out.data(), out.size()), c.expected.size());
    EXPECT_EQ(MIBOID::AxSize(c.oid), c.expected.size());
    out.resize(c.expected.size());
    EXPECT_EQ(out, c.expected);

    // Decoding the expected bytes, not the encoder's output, keeps an error shared by both
    // directions from cancelling itself out.
    MIBOID back;
    std::size_t used = 0;
    ASSERT_TRUE(back.FromAx(c.expected.data(), c.expected.size(), &used));
    EXPECT_EQ(used, c.expected.size());
    EXPECT_EQ(back, c.oid);
  }
}

TEST(MibOid, ToAxRefusesAShortBuffer) {
  MIBOID oid{1, 3, 6, 1, 2, 1, 1, 3};
  // Three sub-identifiers remain behind the prefix, so the encoding needs 4 + 4 * 3 = 16 bytes and
  // this buffer is one short.
  BYTE out[15] = {};
  EXPECT_EQ(MIBOID::ToAx(oid, out, sizeof(out)), 0u);
  // A header written before the capacity check would have put 3 here.
  EXPECT_EQ(out[0], 0);
}

TEST(MibOid, FromAxExpandsThePrefixAndIgnoresInclude) {
  auto encoded = Bytes({0, 2, 1, 0});
  MIBOID oid;
  ASSERT_TRUE(oid.FromAx(encoded.data(), encoded.size()));
  EXPECT_EQ(oid.ToString(), "1.3.6.1.2");
}

TEST(MibOid, FromAxRefusesWhatDoesNotFitOrIsNotThere) {
  // Build the largest encodings a peer can send: 255 sub-identifiers, with and without a prefix.
  auto encode = [](int n, int prefix) {
    std::vector<BYTE> out = Bytes({n, prefix, 0, 0});
    // The body is filler; only the length and the prefix decide these cases.
    out.resize(4 + 4 * static_cast<std::size_t>(n), 7);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    std::size_t available;
  };
  auto p255 = encode(255, 2);
  auto n129 = encode(129, 0);
  auto p124 = encode(124, 4);
  auto n3 = encode(3, 0);
  Case cases[] = {
      {"255 with a prefix", p255, p255.size()},
      {"129 without a prefix", n129, n129.size()},
      {"124 with a prefix expands to 129", p124, p124.size()},
      {"header cut short", n3, 3},
      {"sub-identifiers cut short", n3, n3.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a non-empty OID makes a partial overwrite or a reset to empty visible.
    MIBOID oid{1, 3, 6};
    EXPECT_FALSE(oid.FromAx(c.bytes.data(), c.available));
    EXPECT_EQ(oid.ToString(), "1.3.6") << "a refused OID is left unchanged";
  }
  // The largest that fit: 128 plain, 123 behind a prefix.
  MIBOID oid;
  auto n128 = encode(128, 0);
  ASSERT_TRUE(oid.FromAx(n128.data(), n128.size()));
  EXPECT_EQ(oid.count, 128);
  // The five prefix sub-identifiers and these 123 fill the storage exactly.
  auto p123 = encode(123, 4);
  ASSERT_TRUE(oid.FromAx(p123.data(), p123.size()));
  EXPECT_EQ(oid.count, 128);
  // A Get's end OID appends 0 to the request: refused at 128.
  EXPECT_FALSE(oid.Append(0));
  EXPECT_EQ(oid.count, 128);
}

TEST(MibOid, SetMakesAViewAndCopiesOwnTheirSubIds) {
  UINT group[] = {1, 3, 6, 1, 4, 1, 99, 0};
  MIBOID view;
  view.Set(8, group);
  // The view must show this change, while the copy made below must not follow the next one.
  group[7] = 5;  // collectors overwrite the group element of their template before use
  EXPECT_EQ(view.ToString(), "1.3.6.1.4.1.99.5");
  MIBOID copy = view;
  group[7] = 6;
  EXPECT_EQ(copy.ToString(), "1.3.6.1.4.1.99.5");
  EXPECT_EQ(copy.ids, copy.storage);
  // The view takes in the current 6 along with its other numbers, then adds the 9 to its own
  // storage; the array keeps its eight elements.
  ASSERT_TRUE(view.Append(9));  // appending to a view copies it first
  EXPECT_EQ(view.ToString(), "1.3.6.1.4.1.99.6.9");
  EXPECT_EQ(group[7], 6u);

  MIBOID bad;
  bad.Set(129, group);
  EXPECT_EQ(bad.count, 0);
}

}  // namespace
