// The XML module, "package://libs#xml/xml.wmlsc": natives over the document
// model of xml_tree.h. An element reaches a script as an external of kind 11
// that owns it (destroying the external frees the element and everything
// under it); the elements a lookup returns are copies, so changing them
// never changes the document they came from.
//
// Every native presets its result to invalid and checks the kinds of its
// arguments first (tags, names, values and paths must already be strings,
// childAt's index an integer). A failed arena allocation gives invalid, or
// false for boolean results, and sets the interpreter's error 10.
#include "libs/data/xml_module.h"

#include <cstdint>

#include "libs/data/xml_tree.h"
#include "libs/storage/stream_module.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr const char* kXmlUrl = "package://libs#xml/xml.wmlsc";

void destroyElement(void* object) { XmlDestroy(static_cast<XmlElement*>(object)); }

// The element of an element external, or null for any other cell.
XmlElement* elementOf(const WmlsValue* cell) {
    WmlsExternal* e = wiExternalOf(cell);
    return e && e->kind == WMLS_EXT_XML ? static_cast<XmlElement*>(e->object) : nullptr;
}

std::string_view textOf(const WmlsValue* cell) { return wiStrView(cell); }
bool isString(const WmlsValue* cell) { return cell->type == WMLS_STRING; }

void noMemory(WmlsValue* result) {
    wiSetInvalid(result);
    wiSetError(WI_E_MEMORY);
}

// Hands a new element to the script (null: out of memory); the element is
// freed when its external cannot be made.
void setElement(WmlsValue* result, XmlElement* element) {
    if (!element) return noMemory(result);
    WmlsExternal* e = wiCreateExternal(element, WMLS_EXT_XML, destroyElement);
    if (!e) {
        XmlDestroy(element);
        return noMemory(result);
    }
    wiSetExternal(result, e);
}

// A copy of the element as the result; invalid for null.
void setCopy(WmlsValue* result, const XmlElement* element) {
    if (element) setElement(result, XmlCopy(element));
}

void setParsed(WmlsValue* result, XmlParsed parsed) {
    if (parsed.root) setElement(result, parsed.root);
    else if (parsed.error == XmlParseError::NoMemory) noMemory(result);
}

// create(tag): a new element with no attributes and no children.
int VM_XMLCreate(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (isString(&args[0])) setElement(result, XmlCreate(textOf(&args[0])));
    return 0;
}

// parse(stream or string): the root element of the document; invalid when
// it does not parse.
int VM_XMLParse(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (QxStream* stream = VM_StreamOf(&args[0])) setParsed(result, XmlParseStream(stream));
    else if (isString(&args[0])) setParsed(result, XmlParse(textOf(&args[0])));
    return 0;
}

// saveToFile(element, stream): whether the whole document was written.
int VM_XMLSaveToFile(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const XmlElement* element = elementOf(&args[0]);
    QxStream* stream = element ? VM_StreamOf(&args[1]) : nullptr;
    if (stream) wiSetBoolean(result, XmlWriteStream(element, stream));
    return 0;
}

// toString(element): the document as a string.
int VM_XMLToString(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const XmlElement* element = elementOf(&args[0]);
    if (!element) return 0;
    if (char* out = wiStrAlloc(result, XmlSerializedSize(element))) XmlSerialize(element, out);
    else noMemory(result);
    return 0;
}

// getText(element): the direct text children, concatenated.
int VM_XMLGetText(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const XmlElement* element = elementOf(&args[0]);
    if (!element) return 0;
    if (char* out = wiStrAlloc(result, XmlTextLength(element))) XmlCopyText(element, out);
    else noMemory(result);
    return 0;
}

// isXml(any): whether the argument is an element; invalid stays invalid.
int VM_XMLIsXml(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (args[0].type != WMLS_INVALID) wiSetBoolean(result, elementOf(&args[0]) != nullptr);
    return 0;
}

// count(element): the number of element children.
int VM_XMLCount(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    if (const XmlElement* element = elementOf(&args[0]))
        wiSetInteger(result, static_cast<int32_t>(XmlCountElements(element)));
    return 0;
}

// getTag(element): the tag.
int VM_XMLGetTag(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const XmlElement* element = elementOf(&args[0]);
    if (element && !wiSetString(result, element->tag())) noMemory(result);
    return 0;
}

// getChild(element, path): a copy of the element the path leads to.
int VM_XMLGetChild(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const XmlElement* element = elementOf(&args[0]);
    if (element && isString(&args[1])) setCopy(result, XmlFind(element, textOf(&args[1])));
    return 0;
}

// childAt(element, index): a copy of the index-th element child; for a
// negative index the first child of either kind (a text as a string).
int VM_XMLChildAt(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const XmlElement* element = elementOf(&args[0]);
    if (!element || args[1].type != WMLS_INTEGER) return 0;
    if (args[1].i >= 0) {
        setCopy(result, XmlElementAt(element, static_cast<uint32_t>(args[1].i)));
        return 0;
    }
    const XmlNode* first = element->children;
    if (!first) return 0;
    if (const XmlText* t = XmlTextOf(first)) {
        if (!wiSetString(result, t->text())) noMemory(result);
    } else {
        setCopy(result, XmlElementOf(first));
    }
    return 0;
}

// addChild(element, child): appends a copy of an element child, or the
// child converted to a string as a text.
int VM_XMLAddChild(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    XmlElement* element = elementOf(&args[0]);
    if (!element) return 0;
    if (const XmlElement* child = elementOf(&args[1])) {
        XmlElement* copy = XmlCopy(child);
        if (copy) XmlAppendElement(element, copy);
        else wiSetError(WI_E_MEMORY);
        wiSetBoolean(result, copy != nullptr);
        return 0;
    }
    if (!wiToString(&args[1], true)) return 0;
    const bool added = XmlAppendText(element, textOf(&args[1]));
    if (!added) wiSetError(WI_E_MEMORY);
    wiSetBoolean(result, added);
    return 0;
}

// getAttribute(element, name): the value, or invalid when there is none.
int VM_XMLGetAttribute(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    const XmlElement* element = elementOf(&args[0]);
    if (!element || !isString(&args[1])) return 0;
    const XmlAttribute* a = XmlFindAttribute(element, textOf(&args[1]));
    if (a && !wiSetString(result, a->value())) noMemory(result);
    return 0;
}

// setAttribute(element, name, value): replaces the value in its place, or
// appends the attribute.
int VM_XMLSetAttribute(WmlsValue* args, WmlsValue* result) {
    wiSetInvalid(result);
    XmlElement* element = elementOf(&args[0]);
    if (!element || !isString(&args[1]) || !isString(&args[2])) return 0;
    const bool set = XmlSetAttribute(element, textOf(&args[1]), textOf(&args[2]));
    if (!set) wiSetError(WI_E_MEMORY);
    wiSetBoolean(result, set);
    return 0;
}

struct XmlNative {
    const char* name;
    uint8_t argc;
    WmlsNativeFn fn;
};

constexpr XmlNative kXmlNatives[] = {
    {"create", 1, VM_XMLCreate},
    {"parse", 1, VM_XMLParse},
    {"saveToFile", 2, VM_XMLSaveToFile},
    {"toString", 1, VM_XMLToString},
    {"getText", 1, VM_XMLGetText},
    {"isXml", 1, VM_XMLIsXml},
    {"count", 1, VM_XMLCount},
    {"getTag", 1, VM_XMLGetTag},
    {"getChild", 2, VM_XMLGetChild},
    {"childAt", 2, VM_XMLChildAt},
    {"addChild", 2, VM_XMLAddChild},
    {"getAttribute", 2, VM_XMLGetAttribute},
    {"setAttribute", 3, VM_XMLSetAttribute},
};

}  // namespace

bool VM_XML_Register() {
    for (const XmlNative& n : kXmlNatives)
        if (!wmlsRegisterNative(kXmlUrl, n.name, n.argc, n.fn)) return false;
    return true;
}
