// Thin value wrappers over Debian's rapidxml 1.13: a document that owns its parser document, null-safe
// navigation by name, getters with defaults, and an allocator object for document builders.
//
// Parsing is in place: names and values point into the caller's text, which the parser changes
// (terminators written, entity references replaced) and which must outlive the document. Node and
// attribute wrappers are valid while the document and the text exist, until the next parse or clear.
//
// Every name comparison is exact: same length, byte for byte (case matters). A null name matches any
// name. Navigation from an invalid node or attribute gives an invalid one.
//
// The only exception that leaves this module is the parser's parse error (RapidXmlParseError, from
// `XmlDocument::parse`), besides the library heap's STATUS_NO_MEMORY.
#pragma once

#include <cstddef>

#include <rapidxml/rapidxml.hpp>

namespace qvsrv {

using RapidXmlDocument = rapidxml::xml_document<char>;
using RapidXmlNode = rapidxml::xml_node<char>;
using RapidXmlAttr = rapidxml::xml_attribute<char>;
using RapidXmlParseError = rapidxml::parse_error;

// Elements nested deeper than this are refused with a parse error ("too deeply nested"): the parser
// descends recursively, so an unbounded depth would exhaust the stack.
constexpr int kMaxXmlDepth = 256;

// Node kinds of XmlNode::type (the parser's), -1 for an invalid node.
enum XmlNodeKind {
  kXmlInvalid = -1,
  kXmlDocument = 0,
  kXmlElement = 1,
  kXmlData = 2,
  kXmlCData = 3,
  kXmlComment = 4,
  kXmlDeclaration = 5,
  kXmlDocType = 6,
  kXmlProcessingInstruction = 7,
};

// A value read as a decimal number: leading blanks and a sign allowed, the conversion stops at the
// first non-digit, 0 without digits; values outside int are clamped to its range. Null reads as 0.
int XmlDecimal(const char* text);

class XmlDocument;
class XmlAttr;

class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(RapidXmlNode* node) : node_(node) {}  // NOLINT(google-explicit-constructor)
  // Copies the wrapper `other` points to; a null pointer gives an invalid node.
  explicit XmlNode(const XmlNode* other) : node_(other != nullptr ? other->node_ : nullptr) {}
  XmlNode(const XmlNode&) = default;
  XmlNode& operator=(const XmlNode&) = default;
  XmlNode& operator=(RapidXmlNode* node) {
    node_ = node;
    return *this;
  }
  ~XmlNode() = default;

  bool IsValid() const { return node_ != nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  bool operator!() const { return node_ == nullptr; }
  operator RapidXmlNode*() const { return node_; }  // NOLINT(google-explicit-constructor)

  XmlNode parent() const;
  // Wraps, without owning, the document at the top of this node's ancestors; empty when the top node
  // is not a document.
  XmlDocument document() const;
  int type() const;
  // Empty texts when the parser has none; null for an invalid node.
  const char* name() const;
  const char* value() const;
  std::size_t name_size() const;
  std::size_t value_size() const;

  XmlNode next(const char* name = nullptr) const;
  XmlNode previous(const char* name = nullptr) const;
  XmlNode first_child(const char* name = nullptr) const;
  XmlNode last_child(const char* name = nullptr) const;
  XmlAttr first_attr(const char* name = nullptr) const;
  XmlAttr GetAttr(const char* name = nullptr) const;
  XmlAttr last_attr(const char* name = nullptr) const;

  // The first child with that name; invalid when the name is null.
  XmlNode GetChildNode(const char* name) const;
  // first_child(name1), its first_child(name2), then one more first_child step for each of name3 and
  // name4 that is not null.
  XmlNode GetChildNode(const char* name1, const char* name2, const char* name3 = nullptr,
                       const char* name4 = nullptr) const;
  // The value; when that is empty and the first child is a CDATA section, the section's text. An empty
  // text for an invalid node.
  const char* GetValue() const;
  std::size_t GetValueLength() const;
  const char* GetChildValue(const char* name) const;
  // The first attribute with that name's value; empty when there is none.
  const char* GetAttrValue(const char* name) const;
  // That value read by XmlDecimal; the default when the attribute is missing.
  int GetAttrIntValue(const char* name, int default_value) const;
  const char* GetChildAttrValue(const char* child_name, const char* attr_name) const;
  // From GetChildNode(child_name) on through its following siblings of any name, the first whose
  // GetAttrValue(attr_name) equals attr_value exactly (a null attr_name takes the first attribute, a
  // null attr_value matches an empty text).
  XmlNode FindChildWithAttr(const char* child_name, const char* attr_name, const char* attr_value) const;

  // Move this wrapper to the next / previous sibling (with that name, or any when null); true when it
  // is then valid.
  bool GoToNext(const char* name = nullptr);
  bool GoToPrev(const char* name = nullptr);
  // Next / previous sibling of any name; an invalid node stays invalid.
  XmlNode& operator++();
  XmlNode& operator--();

 private:
  RapidXmlNode* node_ = nullptr;
};

class XmlAttr {
 public:
  XmlAttr() = default;
  XmlAttr(RapidXmlAttr* attr) : attr_(attr) {}  // NOLINT(google-explicit-constructor)
  explicit XmlAttr(const XmlAttr* other) : attr_(other != nullptr ? other->attr_ : nullptr) {}
  XmlAttr(const XmlAttr&) = default;
  XmlAttr& operator=(const XmlAttr&) = default;
  XmlAttr& operator=(RapidXmlAttr* attr) {
    attr_ = attr;
    return *this;
  }
  ~XmlAttr() = default;

  bool IsValid() const { return attr_ != nullptr; }
  explicit operator bool() const { return attr_ != nullptr; }
  bool operator!() const { return attr_ == nullptr; }
  operator RapidXmlAttr*() const { return attr_; }  // NOLINT(google-explicit-constructor)

  XmlNode parent() const;
  XmlDocument document() const;
  const char* name() const;
  const char* value() const;
  std::size_t name_size() const;
  std::size_t value_size() const;
  // With a name: the next / previous attribute of that name. Without: the next / previous attribute
  // when this attribute belongs to a node, else invalid.
  XmlAttr next(const char* name = nullptr) const;
  XmlAttr previous(const char* name = nullptr) const;
  // The value; empty when invalid.
  const char* GetValue() const;
  // The value read by XmlDecimal; the default when invalid.
  int GetIntValue(int default_value) const;
  bool GoToNext(const char* name = nullptr);
  bool GoToPrev(const char* name = nullptr);
  // Next / previous attribute when this one belongs to a node; otherwise the wrapper becomes invalid.
  XmlAttr& operator++();
  XmlAttr& operator--();

 private:
  RapidXmlAttr* attr_ = nullptr;
};

// Owns (or only wraps) a parser document. Move-only.
class XmlDocument {
 public:
  // A new, empty parser document, owned.
  XmlDocument();
  // Wraps without owning.
  explicit XmlDocument(RapidXmlDocument* document) : document_(document), owned_(false) {}
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;
  XmlDocument(XmlDocument&& other) noexcept;
  XmlDocument& operator=(XmlDocument&& other) noexcept;
  // When owned: clear, then the parser document is freed.
  ~XmlDocument();

  bool IsValid() const { return document_ != nullptr; }
  explicit operator bool() const { return document_ != nullptr; }
  bool operator!() const { return document_ == nullptr; }
  operator RapidXmlDocument*() const { return document_; }  // NOLINT(google-explicit-constructor)

  // The first top-level node (after a successful parse, the root element); invalid when there is no
  // document or no node.
  XmlNode root() const;
  // Parses the terminated text in place, whitespace trimmed (the parser's flag 1024). A malformed text
  // (or no document) raises RapidXmlParseError with the parser's message and position.
  void parse(char* text);
  // Parses in place with the parser's default flags (whitespace kept); false when there is no
  // document, no text or the text is malformed.
  bool ParseXml(char* text);
  // Removes every node and attribute and releases the memory pool.
  void clear();

 private:
  void Release();
  RapidXmlDocument* document_ = nullptr;
  bool owned_ = false;
};

// An allocator for document builders, on the library heap.
class JSAllocator {
 public:
  // Null for size 0.
  void* Malloc(std::size_t size);
  // The old size is not used; a new size of 0 frees the block and gives null.
  void* Realloc(void* block, std::size_t old_size, std::size_t new_size);
  static void Free(void* block);
};

}  // namespace qvsrv
