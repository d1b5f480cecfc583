/*
 * Checks, parses and navigates XML through small wrappers around rapidxml's node, attribute and
 * document pointers. Text enters through XmlDocument, where a non-recursive walk first measures
 * the element nesting, and then the parser builds its tree inside that same text. The node and
 * attribute wrappers hold bare pointers into the tree, so they own nothing and copy freely, while
 * XmlDocument alone may free the parser document. Lookups can be chained without checks, because a
 * step that finds nothing yields an invalid wrapper, and the getters at the end turn that into an
 * empty text or a default.
 */
#include "libqvsrv/util/xml.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "libqvsrv/util/heap.h"

namespace qvsrv {
namespace {

constexpr int kTrimWhitespace = rapidxml::parse_trim_whitespace;  // 1024
constexpr int kDefaultFlags = rapidxml::parse_default;            // 0

// The parser's character classes (its lookup tables), for the nesting check below.
bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// "<" counts as a name character, as it does in the parser: "<<a>" is one element named "<a", not
// two levels. A class that differed from the parser's would make the walk count a depth the parser
// does not reach.
bool IsNodeNameChar(char c) {
  return c != '\0' && !IsXmlSpace(c) && c != '/' && c != '>' && c != '?';
}
bool IsAttrNameChar(char c) {
  return c != '\0' && !IsXmlSpace(c) && c != '!' && c != '/' && c != '<' && c != '=' && c != '>' && c != '?';
}

const char* SkipSpace(const char* p) {
  while (IsXmlSpace(*p))
    ++p;
  return p;
}

// Past the first `end` at or after p; null at the end of the text.
const char* SkipPast(const char* p, const char* end) {
  const char* found = std::strstr(p, end);
  return found != nullptr ? found + std::strlen(end) : nullptr;
}

// The deepest element nesting the parser would reach on this text, walking its grammar without
// recursion: the parser descends recursively (three frames per level), so the depth is checked before
// it runs. The walk stops where the parser would stop with an error; from there on the parser goes no
// deeper. Returns false (the position in *where) as soon as the depth passes the limit.
bool NestingWithinLimit(const char* text, const char** where) {
  const char* p = text;
  // Without this skip the walk would meet 0xEF where it expects "<" and accept the text at once,
  // although the parser skips the mark and descends, so the depth would go unchecked.
  if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF)
    p += 3;
  int depth = 0;
  // SkipPast gives null when a closing mark is absent, and that ends the loop.
  while (p != nullptr) {
    p = SkipSpace(p);
    if (*p == '\0') return true;
    if (*p != '<') {
      if (depth == 0) return true;  // "expected <"
      // Data up to the next markup; entity references never hold "<".
      while (*p != '\0' && *p != '<')
        ++p;
      continue;
    }
    ++p;
    // At depth 0 a "</" is no closing tag for the parser either; it falls through to the element
    // branch and stops there on an empty name.
    if (depth > 0 && *p == '/') {
      p = SkipSpace([](const char* q) {
        while (IsNodeNameChar(*q))
          ++q;
        return q;
      }(p + 1));
      // The name just skipped is not compared with the opening tag, because the parser does not
      // compare it in these modes. "<a></b>" therefore returns to depth 0.
      if (*p != '>') return true;
      ++p;
      --depth;
      continue;
    }
    if (*p == '?') {
      p = SkipPast(p + 1, "?>");
    } else if (*p == '!') {
      // The specific forms come before the general "<!...>". Otherwise "<![CDATA[a><b>]]>" would
      // end at its first ">" and the "<b>" inside would be counted as an element.
      if (p[1] == '-' && p[2] == '-') {
        p = SkipPast(p + 3, "-->");
      } else if (std::strncmp(p + 1, "[CDATA[", 7) == 0) {
        p = SkipPast(p + 8, "]]>");
      } else if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && IsXmlSpace(p[8])) {
        p += 9;
        while (p != nullptr && *p != '>') {
          if (*p == '\0') return true;
          if (*p == '[') {
            ++p;
            // The internal subset is skipped by counting brackets, so the ">" in "[ <!ELEMENT a
            // ANY> ]" does not end the DOCTYPE. The loop leaves p just past the matching "]".
            for (int brackets = 1; brackets > 0; ++p) {
              if (*p == '\0') return true;
              if (*p == '[') ++brackets;
              if (*p == ']') --brackets;
            }
          } else {
            ++p;
          }
        }
        ++p;
      } else {
        p = SkipPast(p + 1, ">");
      }
    } else {
      const char* name = p;
      while (IsNodeNameChar(*p))
        ++p;
      if (p == name) return true;  // "expected element name"
      p = SkipSpace(p);
      while (IsAttrNameChar(*p)) {
        while (IsAttrNameChar(*p))
          ++p;
        p = SkipSpace(p);
        if (*p != '=') return true;
        p = SkipSpace(p + 1);
        const char quote = *p;
        if (quote != '"' && quote != '\'') return true;
        ++p;
        // Quoted values are passed over whole, since a ">" or "/>" inside one must not end the
        // tag.
        while (*p != '\0' && *p != quote)
          ++p;
        if (*p != quote) return true;
        p = SkipSpace(p + 1);
      }
      if (*p == '>') {
        ++p;
        // Depth grows only for a tag closed by ">"; "<x/>" has no contents and adds no level. With
        // a limit of 256 the 256th open element passes and the 257th is refused.
        if (++depth > kMaxXmlDepth) {
          *where = p;
          return false;
        }
      } else if (*p == '/' && p[1] == '>') {
        p += 2;
      } else {
        return true;  // "expected >"
      }
    }
  }
  return true;  // an unterminated comment, section or instruction: "unexpected end of data"
}

// Trimming a data section whose every character is white space after its references were replaced
// (for example "&#32;") walks back past the section's start: the parser then leaves a value with a
// negative length. Such a value is empty.
void MendTrimmedValues(RapidXmlNode* node, std::size_t limit) {
  for (RapidXmlNode* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    // In "<a> &#32; </a>" the value starts at the reference, one blank after the tag. Trimming
    // walks back to the tag's ">", so the end lies one before the start and the size is -1, a huge
    // number as size_t. No real value can be longer than the whole text, which makes `limit` a
    // sure test.
    if (child->value_size() > limit) {
      // The parser wrote its terminator before the value's start, so the value needs one of its
      // own to read as empty.
      child->value()[0] = '\0';
      child->value(child->value(), 0);
    }
    // An element and its data node can share the same bad value, so both levels are visited. The
    // recursion is bounded because the depth check ran before the parse.
    MendTrimmedValues(child, limit);
  }
}

void* PoolAlloc(std::size_t size) {
  return umalloc(size);
}
void PoolFree(void* block) {
  ufree(block);
}

RapidXmlDocument* NewDocument() {
  auto* document = new RapidXmlDocument();
  // The pool takes its allocator only while nothing has been allocated from it, so this must
  // directly follow construction.
  document->set_allocator(&PoolAlloc, &PoolFree);
  return document;
}

XmlDocument DocumentOf(RapidXmlNode* node) {
  return XmlDocument(node != nullptr ? node->document() : nullptr);
}

}  // namespace

int XmlDecimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Accumulation stops once the value is past INT_MAX + 1, so long digit strings cannot overflow
    // the 64-bit number. "99999999999" stops at 9999999999 and is clamped below. The extra one
    // lets "-2147483648" come out exactly as INT_MIN.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// ---- XmlNode ----

XmlNode XmlNode::parent() const {
  return XmlNode(node_ != nullptr ? node_->parent() : nullptr);
}

XmlDocument XmlNode::document() const {
  return DocumentOf(node_);
}

int XmlNode::type() const {
  return node_ != nullptr ? static_cast<int>(node_->type()) : kXmlInvalid;
}

const char* XmlNode::name() const {
  return node_ != nullptr ? node_->name() : nullptr;
}

const char* XmlNode::value() const {
  return node_ != nullptr ? node_->value() : nullptr;
}

std::size_t XmlNode::name_size() const {
  return node_ != nullptr ? node_->name_size() : 0;
}

std::size_t XmlNode::value_size() const {
  return node_ != nullptr ? node_->value_size() : 0;
}

XmlNode XmlNode::next(const char* name) const {
  // rapidxml's sibling links are meaningful only under a parent, and it asserts on that, so a
  // detached node or the document itself is answered here.
  if (node_ == nullptr || node_->parent() == nullptr) return XmlNode();
  return XmlNode(node_->next_sibling(name));
}

XmlNode XmlNode::previous(const char* name) const {
  if (node_ == nullptr || node_->parent() == nullptr) return XmlNode();
  return XmlNode(node_->previous_sibling(name));
}

XmlNode XmlNode::first_child(const char* name) const {
  return XmlNode(node_ != nullptr ? node_->first_node(name) : nullptr);
}

XmlNode XmlNode::last_child(const char* name) const {
  // rapidxml requires at least one child before it is asked for the last one.
  if (node_ == nullptr || node_->first_node() == nullptr) return XmlNode();
  return XmlNode(node_->last_node(name));
}

XmlAttr XmlNode::first_attr(const char* name) const {
  return XmlAttr(node_ != nullptr ? node_->first_attribute(name) : nullptr);
}

XmlAttr XmlNode::GetAttr(const char* name) const {
  return first_attr(name);
}

XmlAttr XmlNode::last_attr(const char* name) const {
  return XmlAttr(node_ != nullptr ? node_->last_attribute(name) : nullptr);
}

XmlNode XmlNode::GetChildNode(const char* name) const {
  if (name == nullptr) return XmlNode();
  return first_child(name);
}

XmlNode XmlNode::GetChildNode(const char* name1, const char* name2, const char* name3,
                              const char* name4) const {
  // A null name1 or name2 matches any child, while a null name3 or name4 skips its step. ("a",
  // "b", nullptr, "d") therefore looks for a/b/d.
  XmlNode node = first_child(name1).first_child(name2);
  if (name3 != nullptr) node = node.first_child(name3);
  if (name4 != nullptr) node = node.first_child(name4);
  return node;
}

const char* XmlNode::GetValue() const {
  if (node_ == nullptr) return "";
  // The parser copies plain data into the element's value but not CDATA, so "<c><![CDATA[x]]></c>"
  // has an empty value and its text sits in the first child.
  if (node_->value_size() == 0) {
    RapidXmlNode* first = node_->first_node();
    if (first != nullptr && first->type() == rapidxml::node_cdata) return first->value();
  }
  return node_->value();
}

std::size_t XmlNode::GetValueLength() const {
  if (node_ == nullptr) return 0;
  // This must choose between element and section just as GetValue does, or the length would belong
  // to another text.
  if (node_->value_size() == 0) {
    RapidXmlNode* first = node_->first_node();
    if (first != nullptr && first->type() == rapidxml::node_cdata) return first->value_size();
  }
  return node_->value_size();
}

const char* XmlNode::GetChildValue(const char* name) const {
  return GetChildNode(name).GetValue();
}

const char* XmlNode::GetAttrValue(const char* name) const {
  return first_attr(name).GetValue();
}

int XmlNode::GetAttrIntValue(const char* name, int default_value) const {
  return first_attr(name).GetIntValue(default_value);
}

const char* XmlNode::GetChildAttrValue(const char* child_name, const char* attr_name) const {
  return GetChildNode(child_name).GetAttrValue(attr_name);
}

XmlNode XmlNode::FindChildWithAttr(const char* child_name, const char* attr_name,
                                   const char* attr_value) const {
  const char* wanted = attr_value != nullptr ? attr_value : "";
  const std::size_t wanted_size = std::strlen(wanted);
  for (XmlNode node = GetChildNode(child_name); node.IsValid(); ++node) {
    const XmlAttr attr = node.first_attr(attr_name);
    const std::size_t size = attr.IsValid() ? attr.value_size() : 0;
    // The sizes are compared first, so memcmp stays within both texts. A missing attribute has
    // size 0 and GetValue's empty text, which is why it matches an empty attr_value.
    if (size == wanted_size && std::memcmp(attr.GetValue(), wanted, size) == 0) return node;
  }
  return XmlNode();
}

// When nothing matches, the wrapper becomes invalid and its old position is lost; keep a copy to
// go on from there.
bool XmlNode::GoToNext(const char* name) {
  *this = next(name);
  return IsValid();
}

bool XmlNode::GoToPrev(const char* name) {
  *this = previous(name);
  return IsValid();
}

XmlNode& XmlNode::operator++() {
  *this = next(nullptr);
  return *this;
}

XmlNode& XmlNode::operator--() {
  *this = previous(nullptr);
  return *this;
}

// ---- XmlAttr ----

XmlNode XmlAttr::parent() const {
  return XmlNode(attr_ != nullptr ? attr_->parent() : nullptr);
}

XmlDocument XmlAttr::document() const {
  return DocumentOf(attr_ != nullptr ? attr_->parent() : nullptr);
}

const char* XmlAttr::name() const {
  return attr_ != nullptr ? attr_->name() : nullptr;
}

const char* XmlAttr::value() const {
  return attr_ != nullptr ? attr_->value() : nullptr;
}

std::size_t XmlAttr::name_size() const {
  return attr_ != nullptr ? attr_->name_size() : 0;
}

std::size_t XmlAttr::value_size() const {
  return attr_ != nullptr ? attr_->value_size() : 0;
}

XmlAttr XmlAttr::next(const char* name) const {
  // A detached attribute has no valid neighbour links, and rapidxml's search by name would follow
  // them without looking at the parent.
  if (attr_ == nullptr || attr_->parent() == nullptr) return XmlAttr();
  return XmlAttr(attr_->next_attribute(name));
}

XmlAttr XmlAttr::previous(const char* name) const {
  if (attr_ == nullptr || attr_->parent() == nullptr) return XmlAttr();
  return XmlAttr(attr_->previous_attribute(name));
}

const char* XmlAttr::GetValue() const {
  return attr_ != nullptr ? attr_->value() : "";
}

int XmlAttr::GetIntValue(int default_value) const {
  // The default stands for a missing attribute, not for an unreadable one: "abc" gives 0.
  return attr_ != nullptr ? XmlDecimal(attr_->value()) : default_value;
}

bool XmlAttr::GoToNext(const char* name) {
  *this = next(name);
  return IsValid();
}

bool XmlAttr::GoToPrev(const char* name) {
  *this = previous(name);
  return IsValid();
}

XmlAttr& XmlAttr::operator++() {
  *this = next(nullptr);
  return *this;
}

XmlAttr& XmlAttr::operator--() {
  *this = previous(nullptr);
  return *this;
}

// ---- XmlDocument ----

XmlDocument::XmlDocument() : document_(NewDocument()), owned_(true) {}

XmlDocument::XmlDocument(XmlDocument&& other) noexcept
    : document_(std::exchange(other.document_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
  if (this != &other) {
    // The old document goes first, so nodes taken from it are invalid from here on. The self-move
    // test keeps the document from being freed and then lost.
    Release();
    document_ = std::exchange(other.document_, nullptr);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

XmlDocument::~XmlDocument() {
  Release();
}

void XmlDocument::Release() {
  // A wrapper that does not own just forgets its pointer, leaving the tree to its owner.
  if (owned_ && document_ != nullptr) {
    document_->clear();
    delete document_;
  }
  document_ = nullptr;
  owned_ = false;
}

XmlNode XmlDocument::root() const {
  return XmlNode(document_ != nullptr ? document_->first_node() : nullptr);
}

void XmlDocument::parse(char* text) {
  if (document_ == nullptr) throw RapidXmlParseError("no document", text);
  if (text == nullptr) throw RapidXmlParseError("no text", text);
  const char* where = nullptr;
  if (!NestingWithinLimit(text, &where)) {
    // The old tree is dropped, as the parser itself does at the start of a parse, so a refused
    // text does not leave the previous document in place.
    document_->remove_all_nodes();
    document_->remove_all_attributes();
    throw RapidXmlParseError("too deeply nested", const_cast<char*>(where));
  }
  // This is measured before parsing, since the parser writes terminators into the text and strlen
  // would then stop at the first of them.
  const std::size_t length = std::strlen(text);
  document_->parse<kTrimWhitespace>(text);
  MendTrimmedValues(document_, length);
}

bool XmlDocument::ParseXml(char* text) {
  if (document_ == nullptr || text == nullptr) return false;
  const char* where = nullptr;
  if (!NestingWithinLimit(text, &where)) {
    document_->remove_all_nodes();
    document_->remove_all_attributes();
    return false;
  }
  try {
    // Nothing is trimmed in this mode, so values need no mending. After a failure, top-level nodes
    // read before the error may remain, as for "<a/>junk", so the result must be checked before
    // root() is used.
    document_->parse<kDefaultFlags>(text);
  } catch (const RapidXmlParseError&) {
    return false;
  }
  return true;
}

void XmlDocument::clear() {
  // This also empties a document that is merely wrapped, and with it the nodes other wrappers
  // point to.
  if (document_ != nullptr) document_->clear();
}

// ---- JSAllocator ----

void* JSAllocator::Malloc(std::size_t size) {
  return size == 0 ? nullptr : umalloc(size);
}

void* JSAllocator::Realloc(void* block, std::size_t /*old_size*/, std::size_t new_size) {
  if (new_size == 0) {
    // The zero case is settled here so that it does not depend on how urealloc treats a size of 0.
    ufree(block);
    return nullptr;
  }
  return urealloc(block, new_size);
}

void JSAllocator::Free(void* block) {
  ufree(block);
}

}  // namespace qvsrv
