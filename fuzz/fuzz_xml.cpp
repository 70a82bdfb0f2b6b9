// Fuzzes the XML module: arbitrary bytes as a document parsed from a string
// and from a stream (the two must agree), every element child and path of
// the result read, the tree copied and written to a string and to a stream
// (the two must agree). What the serializer writes must be well-formed XML
// for a UTF-8 reader, and every arena block must come back. (Expat's
// ISO-8859-1 reader takes ª, µ and º for letters in names, its UTF-8 reader
// does not: names holding them are written as read, and only then may the
// output be refused.)
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_natives.h"
#include "fuzz/fuzz_support.h"
#include "libs/data/xml_module.h"
#include "libs/storage/stream_module.h"
#include "storage/qx_stream.h"
#include "vm/interpreter.h"

namespace {

constexpr const char* kUrl = "package://libs#xml/xml.wmlsc";

struct Xml {
    WmlsNativeFn create, parse, saveToFile, toString, getText, isXml, count, getTag, getChild, childAt, addChild,
        getAttribute, setAttribute;
};

Xml start() {
    fuzzArenaStart();
    if (!VM_Init() || !VM_XML_Register()) std::abort();
    auto f = [](const char* name) { return fuzzNative(kUrl, name); };
    return {f("create"), f("parse"), f("saveToFile"), f("toString"), f("getText"), f("isXml"), f("count"),
            f("getTag"), f("getChild"), f("childAt"), f("addChild"), f("getAttribute"), f("setAttribute")};
}

// A stream external over a new long blob (the stream's own) holding the bytes.
bool streamOver(std::string_view bytes, FuzzVar* out) {
    QxStream* stream = LBLOB_CreateStreamDefault();
    TLongBlob* blob = LBLOB_GetSource(stream);
    WmlsValue cell{};
    cell.type = WMLS_INVALID;
    if (!blob || !LongBlobResize(blob, static_cast<uint32_t>(bytes.size())) ||
        !VM_StreamExternalSetup(stream, &cell, nullptr)) {
        QxStreamDestroy(stream);
        return false;
    }
    if (!bytes.empty()) std::memcpy(blob->data, bytes.data(), bytes.size());
    out->take(&cell);
    return true;
}

// The bytes written to a stream made by streamOver.
std::string_view written(const FuzzVar& stream) {
    QxStream* s = VM_StreamOf(&stream.v);
    const TLongBlob* blob = LBLOB_GetSource(s);
    const int32_t length = LBLOB_GetMaxWrite(s);
    if (!blob || length <= 0) return {};
    return {reinterpret_cast<const char*>(blob->data), static_cast<size_t>(length)};
}

bool wellFormedUtf8(std::string_view text) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) return true;
    const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

void walk(const Xml& x, const FuzzVar& root) {
    FuzzVar count, tag, text, is;
    fuzzCall(x.count, {&root.v}, &count);
    fuzzCall(x.getTag, {&root.v}, &tag);
    fuzzCall(x.getText, {&root.v}, &text);
    fuzzCall(x.isXml, {&root.v}, &is);
    if (count.v.type != WMLS_INTEGER || tag.v.type != WMLS_STRING || is.v.i != 1) std::abort();
    const int32_t children = count.v.i < 32 ? count.v.i : 32;
    for (int32_t i = -1; i <= children; ++i) {
        FuzzVar index, child, childTag, found, path, pathFound, attribute;
        wiSetInteger(&index.v, i);
        fuzzCall(x.childAt, {&root.v, &index.v}, &child);
        if (!child.isExternal()) continue;
        fuzzCall(x.getTag, {&child.v}, &childTag);
        fuzzCall(x.getChild, {&root.v, &childTag.v}, &found);
        if (!found.isExternal()) std::abort();  // the child itself matches, if nothing before it
        std::string p = std::string(wiStrView(&tag.v)) + "//" + std::string(wiStrView(&childTag.v)) + "/x";
        wiSetString(&path.v, p);
        fuzzCall(x.getChild, {&root.v, &path.v}, &pathFound);
        fuzzCall(x.getAttribute, {&child.v, &childTag.v}, &attribute);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Xml x = start();
    if (size > 1 << 18) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool portableNames = input.find_first_of("\xAA\xB5\xBA") == std::string_view::npos;
    const uint32_t live = vDinamica;
    {
        FuzzVar text, root, source, fromStream;
        if (!wiSetString(&text.v, input)) return 0;
        fuzzCall(x.parse, {&text.v}, &root);
        if (streamOver(input, &source)) fuzzCall(x.parse, {&source.v}, &fromStream);
        if (root.v.type != fromStream.v.type && source.isExternal()) std::abort();
        if (root.isExternal()) {
            walk(x, root);
            FuzzVar printed, printedFromStream, holder, tag, added, target, saved, copy;
            fuzzCall(x.toString, {&root.v}, &printed);
            fuzzCall(x.toString, {&fromStream.v}, &printedFromStream);
            if (wiStrView(&printed.v) != wiStrView(&printedFromStream.v)) std::abort();
            if (portableNames && !wellFormedUtf8(wiStrView(&printed.v))) std::abort();
            wiSetCString(&tag.v, "holder");
            fuzzCall(x.create, {&tag.v}, &holder);
            fuzzCall(x.addChild, {&holder.v, &root.v}, &added);
            fuzzCall(x.addChild, {&holder.v, &printed.v}, &added);
            fuzzCall(x.toString, {&holder.v}, &copy);
            if (portableNames && !wellFormedUtf8(wiStrView(&copy.v))) std::abort();
            if (streamOver({}, &target)) {
                fuzzCall(x.saveToFile, {&root.v, &target.v}, &saved);
                if (saved.v.i != 1 || written(target) != wiStrView(&printed.v)) std::abort();
            }
        }
    }
    wiClearError();
    if (vDinamica != live) std::abort();  // every arena block came back
    return 0;
}
