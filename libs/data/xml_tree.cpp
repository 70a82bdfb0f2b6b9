// The XML module's document model (see xml_tree.h): building elements,
// copying and freeing them, the expat parser that builds them, the
// serializer that writes them back, and the path lookup.
//
// Guarantees: every node, and every block expat asks for, comes from the
// arena; a failed allocation leaves no partial tree behind (a parse that
// fails frees what it built). No walk recurses: copies, frees, writes and
// lookups keep their pending nodes in a list of their own, so any depth of
// nesting built by scripts is safe. The serializer escapes what a reader
// would take for markup, so what it writes parses back to the same tree.
#include "libs/data/xml_tree.h"

#include <expat.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "core/qx_mem.h"
#include "libs/data/data_path.h"

namespace {

// ---- nodes ---------------------------------------------------------------------------------

// A block of `size` bytes followed by `length` bytes and a NUL.
template <typename T>
T* allocateNode(size_t length) {
    void* p = nullptr;
    if (!QX_MemMAlloc(&p, sizeof(T) + length + 1)) return nullptr;
    return static_cast<T*>(p);
}

char* bytesAfter(void* node, size_t headerSize) { return static_cast<char*>(node) + headerSize; }

void storeBytes(char* out, std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
}

XmlAttribute* newAttribute(std::string_view name, std::string_view value) {
    auto* a = allocateNode<XmlAttribute>(name.size() + 1 + value.size());
    if (!a) return nullptr;
    a->next = nullptr;
    a->nameLength = static_cast<uint32_t>(name.size());
    a->valueLength = static_cast<uint32_t>(value.size());
    char* bytes = bytesAfter(a, sizeof(XmlAttribute));
    storeBytes(bytes, name);
    storeBytes(bytes + name.size() + 1, value);
    return a;
}

void appendNode(XmlElement* parent, XmlNode* node) {
    node->next = nullptr;
    if (parent->lastChild) parent->lastChild->next = node;
    else parent->children = node;
    parent->lastChild = node;
}

void appendAttribute(XmlElement* element, XmlAttribute* a) {
    if (element->lastAttribute) element->lastAttribute->next = a;
    else element->attributes = a;
    element->lastAttribute = a;
}

void freeAttributes(XmlElement* element) {
    for (XmlAttribute* a = element->attributes; a;) {
        XmlAttribute* next = a->next;
        QX_MemFree(&a);
        a = next;
    }
    element->attributes = element->lastAttribute = nullptr;
}

// A new element with the tag and a copy of the attributes of `model`.
XmlElement* copyShallow(const XmlElement* model) {
    XmlElement* e = XmlCreate(model->tag());
    if (!e) return nullptr;
    for (const XmlAttribute* a = model->attributes; a; a = a->next) {
        if (!XmlAppendAttribute(e, a->name(), a->value())) {
            XmlDestroy(e);
            return nullptr;
        }
    }
    return e;
}

}  // namespace

XmlElement* XmlCreate(std::string_view tag) {
    auto* e = allocateNode<XmlElement>(tag.size());
    if (!e) return nullptr;
    e->node.next = nullptr;
    e->node.kind = XmlKind::Element;
    e->node.length = static_cast<uint32_t>(tag.size());
    e->attributes = e->lastAttribute = nullptr;
    e->children = e->lastChild = nullptr;
    storeBytes(bytesAfter(e, sizeof(XmlElement)), tag);
    return e;
}

// Frees nodes from a pending chain: the children of each freed element are
// put in front of the chain (the element knows its last child), so the walk
// needs no memory of its own.
void XmlDestroy(XmlElement* element) {
    if (!element) return;
    element->node.next = nullptr;
    XmlNode* pending = &element->node;
    while (pending) {
        XmlNode* node = pending;
        pending = node->next;
        if (XmlElement* e = XmlElementOf(node)) {
            freeAttributes(e);
            if (e->children) {
                e->lastChild->next = pending;
                pending = e->children;
            }
        }
        QX_MemFree(&node);
    }
}

XmlElement* XmlCopy(const XmlElement* element) {
    XmlElement* root = copyShallow(element);
    if (!root) return nullptr;
    // Each pair: an element whose children are still to be copied, and its copy.
    std::vector<std::pair<const XmlElement*, XmlElement*>> pending{{element, root}};
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        for (const XmlNode* child = from->children; child; child = child->next) {
            if (const XmlText* t = XmlTextOf(child)) {
                if (!XmlAppendText(to, t->text())) {
                    XmlDestroy(root);
                    return nullptr;
                }
                continue;
            }
            const XmlElement* source = XmlElementOf(child);
            XmlElement* copy = copyShallow(source);
            if (!copy) {
                XmlDestroy(root);
                return nullptr;
            }
            XmlAppendElement(to, copy);
            if (source->children) pending.emplace_back(source, copy);
        }
    }
    return root;
}

void XmlAppendElement(XmlElement* parent, XmlElement* child) { appendNode(parent, &child->node); }

bool XmlAppendText(XmlElement* parent, std::string_view text) {
    auto* t = allocateNode<XmlText>(text.size());
    if (!t) return false;
    t->node.kind = XmlKind::Text;
    t->node.length = static_cast<uint32_t>(text.size());
    storeBytes(bytesAfter(t, sizeof(XmlText)), text);
    appendNode(parent, &t->node);
    return true;
}

bool XmlAppendAttribute(XmlElement* element, std::string_view name, std::string_view value) {
    XmlAttribute* a = newAttribute(name, value);
    if (!a) return false;
    appendAttribute(element, a);
    return true;
}

bool XmlSetAttribute(XmlElement* element, std::string_view name, std::string_view value) {
    XmlAttribute* before = nullptr;
    XmlAttribute* old = element->attributes;
    while (old && old->name() != name) {
        before = old;
        old = old->next;
    }
    XmlAttribute* a = newAttribute(name, value);
    if (!a) return false;
    if (!old) {
        appendAttribute(element, a);
        return true;
    }
    a->next = old->next;
    if (before) before->next = a;
    else element->attributes = a;
    if (element->lastAttribute == old) element->lastAttribute = a;
    QX_MemFree(&old);
    return true;
}

const XmlAttribute* XmlFindAttribute(const XmlElement* element, std::string_view name) {
    for (const XmlAttribute* a = element->attributes; a; a = a->next)
        if (a->name() == name) return a;
    return nullptr;
}

uint32_t XmlCountElements(const XmlElement* element) {
    uint32_t count = 0;
    for (const XmlNode* child = element->children; child; child = child->next)
        if (child->kind == XmlKind::Element) ++count;
    return count;
}

const XmlElement* XmlElementAt(const XmlElement* element, uint32_t index) {
    for (const XmlNode* child = element->children; child; child = child->next) {
        if (const XmlElement* e = XmlElementOf(child)) {
            if (index == 0) return e;
            --index;
        }
    }
    return nullptr;
}

namespace {

// The first element with that tag among the element and its descendants,
// depth first in document order.
const XmlElement* findDescendant(const XmlElement* element, std::string_view tag) {
    if (element->tag() == tag) return element;
    std::vector<const XmlNode*> resume;  // per open level: the sibling to go on with
    const XmlNode* node = element->children;
    for (;;) {
        while (!node) {
            if (resume.empty()) return nullptr;
            node = resume.back();
            resume.pop_back();
        }
        const XmlElement* e = XmlElementOf(node);
        if (!e) {
            node = node->next;
            continue;
        }
        if (e->tag() == tag) return e;
        resume.push_back(node->next);
        node = e->children;
    }
}

const XmlElement* findChild(const XmlElement* element, std::string_view tag) {
    for (const XmlNode* child = element->children; child; child = child->next) {
        const XmlElement* e = XmlElementOf(child);
        if (e && e->tag() == tag) return e;
    }
    return nullptr;
}

}  // namespace

const XmlElement* XmlFind(const XmlElement* element, std::string_view path) {
    DataPathNames names(path);
    std::string_view name;
    if (!names.next(&name)) return nullptr;
    const XmlElement* found = findDescendant(element, name);
    while (found && names.next(&name)) found = findChild(found, name);
    return found;
}

// ---- parser -----------------------------------------------------------------------------------

namespace {

void* XMLCALL arenaMalloc(size_t size) {
    void* p = nullptr;
    return QX_MemMAlloc(&p, size ? size : 1) ? p : nullptr;
}

void* XMLCALL arenaRealloc(void* block, size_t size) {
    void* p = nullptr;
    return QX_MemRAlloc(block, size ? size : 1, &p) ? p : nullptr;
}

void XMLCALL arenaFree(void* block) { QX_MemFree(&block); }

const XML_Memory_Handling_Suite kArenaMemory{arenaMalloc, arenaRealloc, arenaFree};

// The tree being built: the open elements, innermost last. The root is
// never closed, so it is the top when the document ends.
struct ParseState {
    XML_Parser parser = nullptr;
    XmlElement* root = nullptr;
    int depth = 0;
    XmlParseError error = XmlParseError::None;
    std::array<XmlElement*, kXmlMaxDepth> open;
};

void stop(ParseState* s, XmlParseError error) {
    s->error = error;
    XML_StopParser(s->parser, XML_FALSE);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* s = static_cast<ParseState*>(data);
    if (s->error != XmlParseError::None) return;  // stopped: expat may still report what it holds
    if (s->depth == kXmlMaxDepth) return stop(s, XmlParseError::TooDeep);
    XmlElement* e = XmlCreate(name);
    if (!e) return stop(s, XmlParseError::NoMemory);
    if (s->depth > 0) XmlAppendElement(s->open[s->depth - 1], e);
    else s->root = e;
    s->open[s->depth++] = e;
    for (const XML_Char** a = attributes; a[0]; a += 2)
        if (!XmlAppendAttribute(e, a[0], a[1])) return stop(s, XmlParseError::NoMemory);
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    auto* s = static_cast<ParseState*>(data);
    if (s->error == XmlParseError::None && s->depth > 1) --s->depth;
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto* s = static_cast<ParseState*>(data);
    if (s->error != XmlParseError::None || s->depth == 0) return;
    if (!XmlAppendText(s->open[s->depth - 1], {text, static_cast<size_t>(length)}))
        stop(s, XmlParseError::NoMemory);
}

// One expat parser over a parse state, freed with the object.
class Parser {
public:
    explicit Parser(ParseState* state) : state_(state) {
        state->parser = parser_ = XML_ParserCreate_MM("ISO-8859-1", &kArenaMemory, nullptr);
        if (!parser_) return;
        XML_SetUserData(parser_, state);
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onText);
    }
    ~Parser() {
        if (parser_) XML_ParserFree(parser_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    XML_Parser get() const { return parser_; }

    // The outcome once expat has answered `status` to the last piece.
    XmlParsed finish(XML_Status status) {
        if (status == XML_STATUS_OK && state_->error == XmlParseError::None && state_->root)
            return {std::exchange(state_->root, nullptr), XmlParseError::None};
        XmlDestroy(std::exchange(state_->root, nullptr));
        XmlParseError error = state_->error;
        if (error == XmlParseError::None)
            error = XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY ? XmlParseError::NoMemory : XmlParseError::Syntax;
        return {nullptr, error};
    }

private:
    ParseState* state_;
    XML_Parser parser_;
};

}  // namespace

XmlParsed XmlParse(std::string_view text) {
    ParseState state;
    Parser parser(&state);
    if (!parser.get()) return {nullptr, XmlParseError::NoMemory};
    return parser.finish(XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE));
}

XmlParsed XmlParseStream(QxStream* stream) {
    constexpr int kPiece = 512;
    ParseState state;
    Parser parser(&state);
    if (!parser.get()) return {nullptr, XmlParseError::NoMemory};
    for (;;) {
        void* buffer = XML_GetBuffer(parser.get(), kPiece);
        if (!buffer) return parser.finish(XML_STATUS_ERROR);
        int32_t got = QxStreamRead(stream, buffer, kPiece);
        if (got < 0) got = 0;
        const bool last = got == 0;
        const XML_Status status = XML_ParseBuffer(parser.get(), got, last ? XML_TRUE : XML_FALSE);
        if (status != XML_STATUS_OK || last) return parser.finish(status);
    }
}

// ---- serializer ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// What a byte is written as, where it is not written as itself.
using EscapeTable = std::array<std::string_view, 256>;

constexpr EscapeTable makeTextEscapes() {
    EscapeTable t{};
    t['&'] = "&amp;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['\r'] = "&#13;";
    return t;
}

constexpr EscapeTable makeAttributeEscapes() {
    EscapeTable t{};
    t['&'] = "&amp;";
    t['<'] = "&lt;";
    t['"'] = "&quot;";
    t['\t'] = "&#9;";
    t['\n'] = "&#10;";
    t['\r'] = "&#13;";
    return t;
}

constexpr EscapeTable kTextEscapes = makeTextEscapes();
constexpr EscapeTable kAttributeEscapes = makeAttributeEscapes();

// Writes bytes, each run of plain bytes at once and each escaped byte as its
// replacement.
template <typename Sink>
bool putEscaped(std::string_view bytes, const EscapeTable& escapes, Sink& sink) {
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const std::string_view replacement = escapes[static_cast<unsigned char>(bytes[i])];
        if (replacement.empty()) continue;
        if (!sink.put(bytes.substr(start, i - start)) || !sink.put(replacement)) return false;
        start = i + 1;
    }
    return sink.put(bytes.substr(start));
}

template <typename Sink>
bool putStartTag(const XmlElement* e, Sink& sink) {
    if (!sink.put("<") || !sink.put(e->tag())) return false;
    for (const XmlAttribute* a = e->attributes; a; a = a->next) {
        if (!sink.put(" ") || !sink.put(a->name()) || !sink.put("=\"") ||
            !putEscaped(a->value(), kAttributeEscapes, sink) || !sink.put("\""))
            return false;
    }
    return sink.put(">");
}

template <typename Sink>
bool putEndTag(const XmlElement* e, Sink& sink) {
    return sink.put("</") && sink.put(e->tag()) && sink.put(">");
}

// The header and the element, in document order.
template <typename Sink>
bool putDocument(const XmlElement* root, Sink& sink) {
    struct Open {
        const XmlElement* element;
        const XmlNode* next;  // the child to write next
    };
    if (!sink.put(kHeader) || !putStartTag(root, sink)) return false;
    std::vector<Open> open{{root, root->children}};
    while (!open.empty()) {
        const XmlNode* node = open.back().next;
        if (!node) {
            if (!putEndTag(open.back().element, sink)) return false;
            open.pop_back();
            continue;
        }
        open.back().next = node->next;
        if (const XmlText* t = XmlTextOf(node)) {
            if (!putEscaped(t->text(), kTextEscapes, sink)) return false;
        } else {
            const XmlElement* e = XmlElementOf(node);
            if (!putStartTag(e, sink)) return false;
            open.push_back({e, e->children});
        }
    }
    return true;
}

struct CountingSink {
    size_t size = 0;
    bool put(std::string_view bytes) {
        size += bytes.size();
        return true;
    }
};

struct MemorySink {
    char* out;
    bool put(std::string_view bytes) {
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
        return true;
    }
};

// Collects pieces and hands them to the stream in writes of up to 4 KiB;
// a write that takes fewer bytes than given ends the document.
class StreamSink {
public:
    explicit StreamSink(QxStream* stream) : stream_(stream) {}
    bool put(std::string_view bytes) {
        while (!bytes.empty()) {
            if (used_ == sizeof buffer_ && !flush()) return false;
            const size_t n = std::min(bytes.size(), sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, bytes.data(), n);
            used_ += n;
            bytes.remove_prefix(n);
        }
        return true;
    }
    bool flush() {
        if (used_ == 0) return true;
        const int32_t written = QxStreamWrite(stream_, buffer_, static_cast<uint32_t>(used_));
        const bool whole = written == static_cast<int32_t>(used_);
        used_ = 0;
        return whole;
    }

private:
    QxStream* stream_;
    size_t used_ = 0;
    char buffer_[4096];
};

}  // namespace

size_t XmlSerializedSize(const XmlElement* element) {
    CountingSink sink;
    putDocument(element, sink);
    return sink.size;
}

void XmlSerialize(const XmlElement* element, char* out) {
    MemorySink sink{out};
    putDocument(element, sink);
}

bool XmlWriteStream(const XmlElement* element, QxStream* stream) {
    StreamSink sink(stream);
    return putDocument(element, sink) && sink.flush();
}

size_t XmlTextLength(const XmlElement* element) {
    size_t length = 0;
    for (const XmlNode* child = element->children; child; child = child->next)
        if (child->kind == XmlKind::Text) length += child->length;
    return length;
}

void XmlCopyText(const XmlElement* element, char* out) {
    for (const XmlNode* child = element->children; child; child = child->next) {
        if (const XmlText* t = XmlTextOf(child)) {
            if (t->node.length) std::memcpy(out, t->text().data(), t->node.length);
            out += t->node.length;
        }
    }
}
