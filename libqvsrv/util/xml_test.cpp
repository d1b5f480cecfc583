// The XML wrappers: getters against xmllint's XPath answers on the same document, byte order mark,
// CDATA, both whitespace modes, the parser's errors, nesting depth, navigation, ownership and the
// allocator.
#include "libqvsrv/util/xml.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/xmllint.h"

namespace {

using qvsrv::XmlAttr;
using qvsrv::XmlDocument;
using qvsrv::XmlNode;

// A document kept as a writable, terminated text (the parser works in place).
struct Text {
  // The parser needs a terminator, which a vector does not add by itself. One Text serves one
  // parse, because parsing overwrites the bytes.
  explicit Text(const std::string& text) : bytes(text.begin(), text.end()) { bytes.push_back('\0'); }
  // The Text must outlive the document that parsed it, since names and values point into this
  // buffer.
  char* get() { return bytes.data(); }
  std::vector<char> bytes;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvsrv_xml_XXXXXX").string();
    // mkdtemp replaces the X characters within `pattern`, which then holds the name of the folder
    // it made.
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code error;
    // The overload with an error code reports failure without throwing, as a destructor must.
    std::filesystem::remove_all(path_, error);
  }
  std::string Put(const std::string& name, const std::string& bytes) const {
    const std::string file = path_ + "/" + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before xmllint opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::string path_;
};

// The sample mixes cases that could be confused: "item" and "Item", a "note" between two items,
// named, decimal and hexadecimal references, and a CDATA section with markup characters. The
// declaration, DOCTYPE and comment make no nodes in either mode, so the first top-level node is
// "catalog".
const char kCatalog[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE catalog [ <!ELEMENT catalog ANY> ]>\n"
    "<!-- a comment -->\n"
    "<catalog kind=\"demo\" count=\"12abc\" quoted='say &quot;hi&quot;'>\n"
    "  <item id=\"1\" name=\"first\">alpha</item>\n"
    "  <note id=\"2\">other</note>\n"
    "  <item id=\"3\" name=\"second\">beta &amp; gamma &#x41;&#66; &lt;&gt;&apos;</item>\n"
    "  <block><![CDATA[raw <text> & more]]></block>\n"
    "  <deep><a><b><c><d>four</d></c></b></a></deep>\n"
    "  <utf>Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC &#x20AC; &#8364;</utf>\n"
    "  <?pi skipped?>\n"
    "  <Item id=\"9\">case counts</Item>\n"
    "</catalog>\n";

TEST(QvsrvXml, GettersAgreeWithXmlLint) {
  TempFolder folder;
  const std::string file = folder.Put("catalog.xml", kCatalog);
  // A first query with a known answer separates an absent tool from a wrong getter.
  ASSERT_EQ("demo", xmllint::XPath(file, "string(/catalog/@kind)")) << "xmllint (libxml2-utils) is needed";
  // The same expectations hold in both modes, because no value that is compared begins or ends
  // with white space.
  for (const bool trimmed : {false, true}) {
    SCOPED_TRACE(trimmed ? "parse" : "ParseXml");
    // Each mode gets a fresh copy, since the other parse has already written into its own.
    Text text(kCatalog);
    XmlDocument document;
    if (trimmed) {
      document.parse(text.get());
    } else {
      ASSERT_TRUE(document.ParseXml(text.get()));
    }
    const XmlNode root = document.root();
    // `ours` copies the text, and the absent node is turned into "" by hand in its row, because a
    // std::string cannot be built from the null that name() gives there.
    struct Case {
      std::string ours;
      const char* xpath;
    };
    const Case cases[] = {
        {root.name(), "name(/*)"},
        {root.GetAttrValue("kind"), "string(/catalog/@kind)"},
        {root.GetAttrValue("quoted"), "string(/catalog/@quoted)"},
        {root.GetAttrValue("missing"), "string(/catalog/@missing)"},
        {root.GetChildValue("item"), "string(/catalog/item[1])"},
        {root.GetChildAttrValue("item", "name"), "string(/catalog/item[1]/@name)"},
        {root.GetChildNode("item").next("item").GetValue(), "string(/catalog/item[2])"},
        {root.FindChildWithAttr("item", "id", "3").GetValue(), "string(/catalog/*[@id='3'])"},
        {root.FindChildWithAttr("item", "id", "2").name(), "name(/catalog/*[@id='2'])"},
        {root.GetChildValue("block"), "string(/catalog/block)"},
        {root.GetChildNode("deep", "a", "b", "c").GetChildValue("d"), "string(/catalog/deep/a/b/c/d)"},
        {root.GetChildNode("deep", "a", "b").GetChildNode("c").name(), "name(/catalog/deep/a/b/c)"},
        {root.GetChildValue("utf"), "string(/catalog/utf)"},
        {root.GetChildValue("Item"), "string(/catalog/Item)"},
        {root.last_child().GetAttrValue("id"), "string(/catalog/*[last()]/@id)"},
        {root.GetChildNode("deep", "a", "x").name() == nullptr ? "" : "?", "name(/catalog/deep/a/x)"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.xpath);
      EXPECT_EQ(xmllint::XPath(file, c.xpath), c.ours);
    }
    // "12abc" reads as 12, up to the first non-digit; the default of 7 appears only for the
    // missing attribute.
    EXPECT_EQ(12, root.GetAttrIntValue("count", 7));
    EXPECT_EQ(7, root.GetAttrIntValue("missing", 7));
    // The block's own value is empty, so both sides come from its CDATA child and the two getters
    // must choose it alike.
    EXPECT_EQ(std::string(root.GetChildValue("block")).size(), root.GetChildNode("block").GetValueLength());
  }
}

TEST(QvsrvXml, WhitespaceIsKeptByParseXmlAndTrimmedByParse) {
  TempFolder folder;
  // In "v" a line break sits among the outer blanks; "w" has outer and inner runs of blanks, to
  // tell trimming from collapsing.
  const std::string doc = "<r><v> \nx </v><w>  a  b  </w></r>";
  const std::string file = folder.Put("ws.xml", doc);
  {
    Text text(doc);
    XmlDocument document;
    ASSERT_TRUE(document.ParseXml(text.get()));
    EXPECT_EQ(" \nx ", std::string(document.root().GetChildValue("v")));
    EXPECT_EQ(xmllint::XPath(file, "string(/r/v)"), document.root().GetChildValue("v"));
    EXPECT_EQ(xmllint::XPath(file, "string(/r/w)"), document.root().GetChildValue("w"));
  }
  {
    Text text(doc);
    XmlDocument document;
    document.parse(text.get());
    EXPECT_EQ("x", std::string(document.root().GetChildValue("v")));
    // The stored size must shrink together with the text; a terminator written at the right place
    // would not show a wrong size.
    EXPECT_EQ(1u, document.root().GetChildNode("v").value_size());
    EXPECT_EQ("a  b", std::string(document.root().GetChildValue("w")));  // inner blanks stay
  }
}

TEST(QvsrvXml, DataOfOnlyWhitespaceReferencesTrimsToEmpty) {
  // Trimming walks back over the replaced blanks; the value is empty, never of a negative length.
  for (const char* doc : {"<r><a> &#32; </a><b>x</b></r>", "<r><a>&#x20;&#9;&#10;</a><b>x</b></r>",
                          "<r><a>&#32;</a><b>x</b></r>"}) {
    SCOPED_TRACE(doc);
    Text text(doc);
    XmlDocument document;
    // Only the first text has a literal blank before its reference, so its trimmed end lands one
    // character before the value's start and needs mending. In the other two the end meets the
    // start and the size is 0 without help.
    document.parse(text.get());
    const XmlNode a = document.root().GetChildNode("a");
    EXPECT_EQ(0u, a.value_size());
    EXPECT_EQ("", std::string(a.GetValue()));
    // The data node below the element carries the same value and has to be mended separately.
    EXPECT_EQ(0u, a.first_child().value_size());
    // The sibling after the mended element must be read correctly and left untouched.
    EXPECT_EQ("x", std::string(document.root().GetChildValue("b")));
  }
}

TEST(QvsrvXml, ByteOrderMarkIsSkippedInBothModes) {
  // The mark is spelled as its three UTF-8 bytes, ahead of the root element.
  const std::string doc = "\xEF\xBB\xBF<root a=\"1\">t</root>";
  Text first(doc);
  XmlDocument document;
  document.parse(first.get());
  EXPECT_EQ("root", std::string(document.root().name()));
  Text second(doc);
  // The same document object is parsed again, so the new root must replace the old one and not
  // follow it.
  ASSERT_TRUE(document.ParseXml(second.get()));
  EXPECT_EQ("root", std::string(document.root().name()));
  EXPECT_EQ("t", std::string(document.root().GetValue()));
}

TEST(QvsrvXml, CDataOnlyElementHasItsTextAsValue) {
  TempFolder folder;
  // In "c" the section is the only child, while "d" has plain text before its section. XPath's
  // string() would join the two parts of "d" to "plainmore", so that element is checked against a
  // literal and not against xmllint.
  const std::string doc = "<r><c><![CDATA[ a<b>&c ]]></c><d>plain<![CDATA[more]]></d></r>";
  const std::string file = folder.Put("c.xml", doc);
  Text text(doc);
  XmlDocument document;
  ASSERT_TRUE(document.ParseXml(text.get()));
  const XmlNode c = document.root().GetChildNode("c");
  EXPECT_EQ(0u, c.value_size());  // the parser's own value is empty
  EXPECT_EQ(qvsrv::kXmlCData, c.first_child().type());
  EXPECT_EQ(xmllint::XPath(file, "string(/r/c)"), c.GetValue());
  // The eight characters are a blank, a, <, b, >, &, c and a blank: neither the markup nor the
  // ampersand is interpreted inside the section.
  EXPECT_EQ(8u, c.GetValueLength());
  // A value of its own wins over a CDATA section.
  EXPECT_EQ("plain", std::string(document.root().GetChildValue("d")));
}

TEST(QvsrvXml, MalformedTextsFailParseXmlAndRaiseFromParse) {
  struct Case {
    const char* text;
    const char* message;
  };
  // None of these texts is too deep, so the nesting walk lets them through and each message is the
  // parser's own. U+110000 is one past the last Unicode code point.
  const Case cases[] = {
      {"<a><b></b>", "unexpected end of data"},
      {"<a>", "unexpected end of data"},
      {"x<a/>", "expected <"},
      {"<a/>junk", "expected <"},
      {"<>", "expected element name"},
      {"<a", "expected >"},
      {"<a b=\"1\"", "expected >"},
      {"<a>&#65</a>", "expected ;"},
      {"<a>&#x110000;</a>", "invalid numeric character entity"},
      {"<a b></a>", "expected ="},
      {"<a b=1></a>", "expected ' or \""},
      {"<!-- open", "unexpected end of data"},
      {"<a><![CDATA[x</a>", "unexpected end of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Text first(c.text);
    XmlDocument document;
    EXPECT_FALSE(document.ParseXml(first.get()));
    // A fresh copy is needed, because the failed first parse may already have replaced references
    // or written terminators.
    Text second(c.text);
    try {
      document.parse(second.get());
      ADD_FAILURE() << "no parse error";
    } catch (const qvsrv::RapidXmlParseError& error) {
      EXPECT_STREQ(c.message, error.what());
      // The position points into the caller's buffer, here `second`, which is still alive inside
      // the handler.
      EXPECT_NE(nullptr, error.where<char>());
    }
  }
  // Closing tags are not checked against their opening tags.
  Text loose("<a><b></c></d>");
  XmlDocument document;
  // The depth walk must accept this too: it lowers the depth at a closing tag whatever its name.
  EXPECT_TRUE(document.ParseXml(loose.get()));
}

TEST(QvsrvXml, NestingIsBoundedBeforeTheParserDescends) {
  // Each level carries a ">" inside a quoted attribute, which would miscount the depth if quotes
  // were ignored.
  const auto nested = [](int depth, const char* inner) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += "<e a='>'>";
    text += inner;
    for (int i = 0; i < depth; ++i)
      text += "</e>";
    return text;
  };
  {
    // This is exactly the limit, so one more counted level would fail. The inner part shows what
    // adds none: an empty element, and "<e>" inside a comment, a CDATA section and an instruction.
    Text text(nested(qvsrv::kMaxXmlDepth, "<x/><!-- <e> --><![CDATA[<e>]]><?p <e>?>"));
    XmlDocument document;
    ASSERT_TRUE(document.ParseXml(text.get()));
  }
  // The first text is one level too deep, and the last has 100000 unclosed elements, of which the
  // walk reads 257. The middle one is not deep at all: "<" is a name character, so it is one
  // element with a very long name, and the parser refuses it because the data ends.
  for (const std::string& deep : {nested(qvsrv::kMaxXmlDepth + 1, ""), std::string(200000, '<') + "a>", [] {
                                    std::string s;
                                    for (int i = 0; i < 100000; ++i)
                                      s += "<a>";
                                    return s;
                                  }()}) {
    Text first(deep);
    XmlDocument document;
    EXPECT_FALSE(document.ParseXml(first.get()));
    // No root may be left behind after a refusal, whether the walk or the parser refused.
    EXPECT_FALSE(document.root().IsValid());
    Text second(deep);
    EXPECT_THROW(document.parse(second.get()), qvsrv::RapidXmlParseError);
  }
}

TEST(QvsrvXml, FindChildWithAttrWalksSiblingsOfAnyName) {
  // The children are placed so that the starting point matters: k='0' lies before the first
  // "item", and k='2' sits on an element of another name after it.
  Text text("<r><x k='0'/><item k='1'/><other k='2'/><item/><item k=''/></r>");
  XmlDocument document;
  ASSERT_TRUE(document.ParseXml(text.get()));
  const XmlNode root = document.root();
  // The name picks where the search starts, not what it may return.
  EXPECT_EQ("other", std::string(root.FindChildWithAttr("item", "k", "2").name()));
  EXPECT_EQ("1", std::string(root.FindChildWithAttr("item", "k", "1").GetAttrValue("k")));
  EXPECT_FALSE(root.FindChildWithAttr("item", "k", "0").IsValid());  // before the first item
  EXPECT_FALSE(root.FindChildWithAttr("item", "k", "3").IsValid());
  EXPECT_FALSE(root.FindChildWithAttr("none", "k", "1").IsValid());
  // A null child name gives no starting child at all, unlike a null name in first_child.
  EXPECT_FALSE(root.FindChildWithAttr(nullptr, "k", "1").IsValid());
  // A missing attribute reads as empty: the fourth child matches an empty value.
  const XmlNode bare = root.FindChildWithAttr("item", "k", "");
  ASSERT_TRUE(bare.IsValid());
  // The element without attributes stands before the one with k='', so it is found first; its lack
  // of attributes proves which of the two was returned.
  EXPECT_FALSE(bare.first_attr().IsValid());
  // A null attribute name takes the first attribute.
  EXPECT_EQ("other", std::string(root.FindChildWithAttr("item", nullptr, "2").name()));
  EXPECT_FALSE(XmlNode().FindChildWithAttr("item", "k", "1").IsValid());
}

TEST(QvsrvXml, AttributesReadAsDecimalNumbers) {
  // "h" holds a real tab, which is skipped like a blank. In "i" the blank follows the sign, where
  // it is not allowed, so the number has no digits and reads as 0.
  Text text(
      "<r a='12abc' b='  -7' c='+5' d='abc' e='' f='99999999999' g='-99999999999' h='\t42' i='- 3' "
      "j='2147483647'/>");
  XmlDocument document;
  ASSERT_TRUE(document.ParseXml(text.get()));
  const XmlNode r = document.root();
  // The default is -1, which no present attribute yields, so a 0 for "d", "e" and "i" shows that
  // the attribute was found but had no number.
  const std::pair<const char*, int> cases[] = {{"a", 12}, {"b", -7},      {"c", 5},       {"d", 0},
                                               {"e", 0},  {"f", INT_MAX}, {"g", INT_MIN}, {"h", 42},
                                               {"i", 0},  {"j", INT_MAX}, {"missing", -1}};
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(value, r.GetAttrIntValue(name, -1));
    EXPECT_EQ(value, r.first_attr(name).GetIntValue(-1));
  }
  EXPECT_EQ(0, qvsrv::XmlDecimal(nullptr));
}

TEST(QvsrvXml, NavigationKindsAndInvalidWrappers) {
  // The root has five children: data, x, y, x with content, and CDATA. The attribute "a2" begins
  // like "a", to catch a comparison by prefix.
  Text text("<r a='1' b='2' a2='3'>t<x/><y/><x>v</x><![CDATA[c]]></r>");
  XmlDocument document;
  ASSERT_TRUE(document.ParseXml(text.get()));
  const XmlNode r = document.root();
  EXPECT_EQ(qvsrv::kXmlElement, r.type());
  EXPECT_EQ(qvsrv::kXmlDocument, r.parent().type());
  EXPECT_EQ(qvsrv::kXmlData, r.first_child().type());
  EXPECT_EQ(qvsrv::kXmlCData, r.last_child().type());
  EXPECT_EQ(qvsrv::kXmlInvalid, XmlNode().type());
  EXPECT_EQ("x", std::string(r.last_child("x").name()));
  EXPECT_EQ("v", std::string(r.last_child("x").GetValue()));
  // Without a name the step from the second x lands on y; with the name it passes over y to the
  // first x.
  EXPECT_EQ("y", std::string(r.last_child("x").previous().name()));
  EXPECT_EQ("x", std::string(r.last_child("x").previous("x").name()));
  EXPECT_EQ(0u, r.first_child("x").value_size());
  EXPECT_EQ(1u, r.name_size());
  EXPECT_EQ("", std::string(r.first_child("y").value()));  // the parser's empty text
  // Root has no siblings other than top-level ones; the document node none at all.
  EXPECT_FALSE(r.next().IsValid());
  EXPECT_FALSE(r.parent().next().IsValid());
  EXPECT_FALSE(r.first_child("y").first_child().IsValid());
  EXPECT_FALSE(r.first_child("y").last_child().IsValid());
  EXPECT_FALSE(r.GetChildNode(nullptr).IsValid());

  XmlNode walk = r.first_child();
  int count = 0;
  while (walk) {
    ++count;
    ++walk;
  }
  // Data and CDATA nodes count as siblings, so the walk gives five and not the three elements.
  EXPECT_EQ(5, count);
  ++walk;  // stays invalid
  --walk;
  EXPECT_FALSE(walk.IsValid());
  XmlNode cursor = r.first_child("x");
  EXPECT_TRUE(cursor.GoToNext("x"));
  EXPECT_EQ("v", std::string(cursor.GetValue()));
  // The move is tried on a temporary copy, so `cursor` stays on the second x for the steps that
  // follow.
  EXPECT_FALSE(XmlNode(cursor).GoToNext("x"));
  EXPECT_TRUE(cursor.GoToPrev());
  EXPECT_EQ("y", std::string(cursor.name()));
  --cursor;
  EXPECT_EQ("x", std::string(cursor.name()));

  // Attributes.
  XmlAttr attr = r.first_attr();
  EXPECT_EQ("a", std::string(attr.name()));
  EXPECT_EQ("b", std::string(attr.next().name()));
  EXPECT_EQ("3", std::string(r.last_attr().GetValue()));
  EXPECT_EQ("1", std::string(r.last_attr().previous("a").GetValue()));
  // "a2" lies further on but does not match "a", since the lengths differ.
  EXPECT_FALSE(r.first_attr("a").next("a").IsValid());
  EXPECT_EQ("r", std::string(attr.parent().name()));
  EXPECT_TRUE(attr.GoToNext("a2"));
  EXPECT_EQ("3", std::string(attr.GetValue()));
  EXPECT_TRUE(attr.GoToPrev());
  --attr;
  EXPECT_EQ("a", std::string(attr.name()));
  // From "a" the three steps go to "b", to "a2" and then past the end, where the wrapper becomes
  // invalid.
  ++attr;
  ++attr;
  ++attr;
  EXPECT_FALSE(attr.IsValid());
  EXPECT_EQ("", std::string(attr.GetValue()));
  EXPECT_EQ(nullptr, attr.name());
  EXPECT_EQ(0u, attr.value_size());
  EXPECT_EQ(5, attr.GetIntValue(5));

  // Copies from pointers to wrappers, and the parser pointers.
  const XmlNode copy(&r);
  // Copying a wrapper copies the pointer, so both name the same parser node.
  EXPECT_EQ(static_cast<qvsrv::RapidXmlNode*>(r), static_cast<qvsrv::RapidXmlNode*>(copy));
  EXPECT_FALSE(XmlNode(static_cast<const XmlNode*>(nullptr)).IsValid());
  const XmlAttr attr_copy(&attr);
  // `attr` was moved past the end above, so its copy is invalid as well.
  EXPECT_FALSE(attr_copy.IsValid());

  // An attribute that belongs to no node has no neighbours.
  XmlAttr detached(static_cast<qvsrv::RapidXmlDocument*>(document)->allocate_attribute("n", "v"));
  // The attribute comes from the document's pool but was never appended to a node, so its
  // neighbour links must not be followed, with a name or without.
  EXPECT_FALSE(detached.next().IsValid());
  EXPECT_FALSE(detached.next("n").IsValid());
  ++detached;
  EXPECT_FALSE(detached.IsValid());
  EXPECT_FALSE(
      XmlAttr(static_cast<qvsrv::RapidXmlDocument*>(document)->allocate_attribute("n", "v")).document());

  // The other kinds (made by builders; this parse skips them).
  for (const auto kind :
       {rapidxml::node_comment, rapidxml::node_declaration, rapidxml::node_doctype, rapidxml::node_pi})
    EXPECT_EQ(static_cast<int>(kind),
              XmlNode(static_cast<qvsrv::RapidXmlDocument*>(document)->allocate_node(kind)).type());

  // Invalid wrappers answer with empties.
  const XmlNode none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(!none);
  EXPECT_EQ(nullptr, none.name());
  EXPECT_EQ(nullptr, none.value());
  EXPECT_EQ(0u, none.name_size());
  EXPECT_EQ("", std::string(none.GetValue()));
  EXPECT_EQ(0u, none.GetValueLength());
  EXPECT_EQ("", std::string(none.GetAttrValue("a")));
  EXPECT_EQ(3, none.GetAttrIntValue("a", 3));
  // A single valid result among these would make the whole expression true.
  EXPECT_FALSE(none.parent() || none.next() || none.previous() || none.first_child() || none.last_child() ||
               none.first_attr() || none.last_attr() || none.GetAttr("a") || none.GetChildNode("a", "b"));
  EXPECT_FALSE(none.document());
}

TEST(QvsrvXml, DocumentsOwnMoveAndWrap) {
  // Copying is ruled out at compile time, since two owners would free the same parser document
  // twice.
  static_assert(!std::is_copy_constructible_v<XmlDocument>);
  static_assert(!std::is_copy_assignable_v<XmlDocument>);
  static_assert(std::is_nothrow_move_constructible_v<XmlDocument>);
  Text text("<r><c k='1'/></r>");
  XmlDocument first;
  EXPECT_TRUE(first.IsValid());
  EXPECT_FALSE(first.root().IsValid());
  ASSERT_TRUE(first.ParseXml(text.get()));
  // `c` points at the tree and not at `first`, so it stays usable after the tree moves to another
  // wrapper.
  const XmlNode c = first.root().first_child();

  XmlDocument second(std::move(first));
  EXPECT_FALSE(first.IsValid());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_FALSE(first.root().IsValid());
  // A moved-from document has nothing to parse into, so ParseXml answers false and parse throws;
  // neither touches the text.
  EXPECT_FALSE(first.ParseXml(text.get()));
  EXPECT_THROW(first.parse(text.get()), qvsrv::RapidXmlParseError);
  first.clear();  // nothing to do
  EXPECT_EQ("r", std::string(second.root().name()));

  // A node's document: a wrapper that does not own.
  {
    // The view ends with this block. Had it owned the document, the check after the block would
    // read freed memory.
    XmlDocument view = c.document();
    EXPECT_TRUE(view.IsValid());
    EXPECT_EQ(static_cast<qvsrv::RapidXmlDocument*>(second), static_cast<qvsrv::RapidXmlDocument*>(view));
    EXPECT_EQ(static_cast<qvsrv::RapidXmlDocument*>(second),
              static_cast<qvsrv::RapidXmlDocument*>(c.first_attr().document()));
  }
  EXPECT_EQ("r", std::string(second.root().name()));  // still there after the view went

  XmlDocument third;
  Text other("<s/>");
  ASSERT_TRUE(third.ParseXml(other.get()));
  // `third` takes over the tree parsed from `text`, so that buffer has to live on and `other` is
  // no longer used.
  third = std::move(second);  // releases its own document first
  EXPECT_EQ("r", std::string(third.root().name()));
  EXPECT_FALSE(second.IsValid());  // NOLINT(bugprone-use-after-move)

  // A new parse detaches the old tree; clear empties the document.
  Text again("<t>1</t>");
  third.parse(again.get());
  EXPECT_EQ("t", std::string(third.root().name()));
  // Had the old "r" stayed attached, it would be the first top-level node or a sibling of "t".
  EXPECT_FALSE(third.root().next().IsValid());
  third.clear();
  EXPECT_FALSE(third.root().IsValid());
}

TEST(QvsrvXml, AllocatorOnTheLibraryHeap) {
  qvsrv::JSAllocator allocator;
  EXPECT_EQ(nullptr, allocator.Malloc(0));
  void* block = allocator.Malloc(16);
  ASSERT_NE(nullptr, block);
  std::memset(block, 0xAB, 16);
  block = allocator.Realloc(block, 999, 64);  // the old size is not used
  ASSERT_NE(nullptr, block);
  // Index 15 is the last byte of the original block, so the whole content survived the growth to
  // 64 bytes.
  EXPECT_EQ(0xAB, static_cast<unsigned char*>(block)[15]);
  EXPECT_EQ(nullptr, allocator.Realloc(block, 64, 0));
  // Reallocating a null block acts as a first allocation.
  void* other = allocator.Realloc(nullptr, 0, 8);
  ASSERT_NE(nullptr, other);
  qvsrv::JSAllocator::Free(other);
  qvsrv::JSAllocator::Free(nullptr);
}

}  // namespace
