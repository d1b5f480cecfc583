/*
 * Checks the name helpers against tables of cases: round trips through the stored form, equality
 * of folded names, and the splitting of key paths. The loops use EXPECT_EQ, so a failing case
 * doesn't hide the ones after it.
 */
#include "platform/registry/names.h"

#include <gtest/gtest.h>

namespace winhost::registry {
namespace {

TEST(RegistryNames, StoredFormKeepsEveryCodeUnit) {
  // Strict UTF-8 has no form for the lone surrogates, and the explicit length 10 keeps the text
  // after the embedded NUL.
  const std::u16string cases[] = {u"",
                                  u"Plain",
                                  u"caf\u00e9",
                                  u"\u4e2d\u6587",
                                  u"\U0001F600",
                                  u"lone \xD800 high",
                                  u"lone \xDC00 low",
                                  std::u16string(u"nul\0inside", 10)};
  for (const std::u16string& name : cases)
    EXPECT_EQ(NameFromStored(StoredName(name)), name);
}

TEST(RegistryNames, FoldIgnoresCaseOfCommonScripts) {
  struct Case {
    std::u16string a, b;
    bool same;
  };
  // The last row guards the gap in the Latin-1 fold: 0xF7 and 0xD7 differ by 0x20 like a letter
  // pair but must stay distinct.
  const Case cases[] = {
      {u"Services", u"SERVICES", true},
      {u"caf\u00e9", u"CAF\u00c9", true},
      {u"\u0101", u"\u0100", true},
      {u"\u03b1", u"\u0391", true},
      {u"\u0436", u"\u0416", true},
      {u"a_b", u"A_B", true},
      {u"a", u"b", false},
      {u"\u00f7", u"\u00d7", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FoldedName(c.a) == FoldedName(c.b), c.same) << StoredName(c.a);
}

TEST(RegistryNames, SplitKeyPath) {
  struct Case {
    std::u16string path;
    std::optional<std::vector<std::u16string>> parts;
  };
  // Covers both sides of the length limit, 255 and 256 units, and tells an empty path (no
  // components) from an invalid one (nullopt).
  const Case cases[] = {
      {u"", std::vector<std::u16string>{}},
      {u"A", std::vector<std::u16string>{u"A"}},
      {u"A\\B\\", std::vector<std::u16string>{u"A", u"B"}},
      {u"\\A", std::nullopt},
      {u"A\\\\B", std::nullopt},
      {std::u16string(255, u'k'), std::vector<std::u16string>{std::u16string(255, u'k')}},
      {std::u16string(256, u'k'), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitKeyPath(c.path), c.parts) << StoredName(c.path);
}

}  // namespace
}  // namespace winhost::registry
