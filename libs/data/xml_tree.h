// The XML module's document model: elements with a tag, attributes and
// children, built by the expat parser and written back by a serializer of
// this module.
//
// An element owns its tag, an ordered list of attributes (unique names, in
// insertion order) and an ordered list of children, each an element or a
// text. Both lists are singly linked and the element keeps their last node,
// so appending costs O(1). Every node is one arena block with its bytes
// after it (tag, text, or attribute name and value), each followed by a NUL.
// Texts are bytes with a length: they may hold any byte.
//
// Every walk (copy, destroy, serialise, lookup) keeps its own list of
// pending nodes instead of recursing, so no depth of nesting can exhaust
// the C stack; the parser still refuses documents nested deeper than
// kXmlMaxDepth elements, as the JSON module does.
//
// Allocation failures are reported by null or false results; the caller
// turns them into the interpreter's error 10.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/qx_stream.h"

// Deepest nesting of elements the parser accepts (the root is depth 1).
inline constexpr int kXmlMaxDepth = 1000;

enum class XmlKind : uint32_t { Element, Text };

struct XmlNode {
    XmlNode* next;  // next child of the same parent
    XmlKind kind;
    uint32_t length;  // of the tag or of the text
};

struct XmlAttribute {
    XmlAttribute* next;
    uint32_t nameLength;
    uint32_t valueLength;
    std::string_view name() const { return {reinterpret_cast<const char*>(this + 1), nameLength}; }
    std::string_view value() const { return {reinterpret_cast<const char*>(this + 1) + nameLength + 1, valueLength}; }
};

struct XmlElement {
    XmlNode node;  // first member: an element is also a child node
    XmlAttribute* attributes;
    XmlAttribute* lastAttribute;
    XmlNode* children;
    XmlNode* lastChild;
    std::string_view tag() const { return {reinterpret_cast<const char*>(this + 1), node.length}; }
};

struct XmlText {
    XmlNode node;
    std::string_view text() const { return {reinterpret_cast<const char*>(this + 1), node.length}; }
};

inline XmlElement* XmlElementOf(XmlNode* node) {
    return node->kind == XmlKind::Element ? reinterpret_cast<XmlElement*>(node) : nullptr;
}
inline const XmlElement* XmlElementOf(const XmlNode* node) {
    return node->kind == XmlKind::Element ? reinterpret_cast<const XmlElement*>(node) : nullptr;
}
inline const XmlText* XmlTextOf(const XmlNode* node) {
    return node->kind == XmlKind::Text ? reinterpret_cast<const XmlText*>(node) : nullptr;
}

// A new element with that tag, no attributes and no children; null without memory.
XmlElement* XmlCreate(std::string_view tag);
// Frees the element and everything under it. Null does nothing.
void XmlDestroy(XmlElement* element);
// A copy of the element and everything under it, sharing nothing with it;
// null without memory.
XmlElement* XmlCopy(const XmlElement* element);

// Appends a child element (the parent takes it) or a copy of a text; false
// without memory.
void XmlAppendElement(XmlElement* parent, XmlElement* child);
bool XmlAppendText(XmlElement* parent, std::string_view text);
// Appends an attribute without looking for its name (the parser: names in
// one start tag are unique); false without memory.
bool XmlAppendAttribute(XmlElement* element, std::string_view name, std::string_view value);
// Replaces the value of the attribute of that name, in its place, or
// appends a new attribute; false without memory (the element unchanged).
bool XmlSetAttribute(XmlElement* element, std::string_view name, std::string_view value);
// The attribute of that name, or null.
const XmlAttribute* XmlFindAttribute(const XmlElement* element, std::string_view name);

// Number of element children (texts not counted).
uint32_t XmlCountElements(const XmlElement* element);
// The index-th element child (counting elements only), or null.
const XmlElement* XmlElementAt(const XmlElement* element, uint32_t index);

// Path lookup: the path's names (data_path.h). The first name is matched
// against the element itself and then its descendants, depth first in
// document order; each further name against the direct element children of
// the element found so far. Null when a step finds nothing or the path has
// no name.
const XmlElement* XmlFind(const XmlElement* element, std::string_view path);

// Outcome of a parse: the root element, or null with the reason.
enum class XmlParseError { None, Syntax, TooDeep, NoMemory };
struct XmlParsed {
    XmlElement* root;
    XmlParseError error;
};
// Parses a whole document held in memory, read as ISO-8859-1 whatever its
// declaration says (expat delivers names and texts in UTF-8, and they are
// kept so). Character data becomes one text child per piece expat delivers.
XmlParsed XmlParse(std::string_view text);
// The same, reading the stream in pieces of up to 512 bytes until a read
// gives no byte (or an error).
XmlParsed XmlParseStream(QxStream* stream);

// The serialized document: the header <?xml version="1.0" encoding="UTF-8"?>
// and the element, no line breaks or indentation, every element with an end
// tag. Texts are written with & < > escaped, attribute values in double
// quotes with & < " escaped (and tab, line feed and carriage return as
// character references, so a reader gets them back unchanged); a carriage
// return in a text is written as a character reference too.
//
// Size of the serialized document in bytes.
size_t XmlSerializedSize(const XmlElement* element);
// Writes exactly XmlSerializedSize(element) bytes to out.
void XmlSerialize(const XmlElement* element, char* out);
// Writes the document to the stream piece by piece, stopping at the first
// short write; true when every piece was written whole.
bool XmlWriteStream(const XmlElement* element, QxStream* stream);

// The element's direct text children concatenated: their total length, and
// the bytes written to out (which holds that many).
size_t XmlTextLength(const XmlElement* element);
void XmlCopyText(const XmlElement* element, char* out);
