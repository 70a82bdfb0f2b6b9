// Fuzzes the JSON module: arbitrary bytes as the text given to decode, and
// every document that parses walked (count, getKey, getAt and get of every
// member, arrays read back as script lists and added again), copied into
// another document and printed. Printing what was read back from a print
// must give the same text, and every arena block must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_natives.h"
#include "fuzz/fuzz_support.h"
#include "libs/data/json_module.h"
#include "vm/interpreter.h"

namespace {

constexpr const char* kUrl = "package://libs#json/json.wmlsc";

struct Json {
    WmlsNativeFn create, createArray, encode, decode, count, get, getAt, getKey, add, isJson, getType;
};

Json start() {
    fuzzArenaStart();
    if (!VM_Init() || !VM_JSON_Register()) std::abort();
    auto f = [](const char* name) { return fuzzNative(kUrl, name); };
    return {f("create"), f("createArray"), f("encode"), f("decode"), f("count"), f("get"),
            f("getAt"), f("getKey"), f("add"), f("isJson"), f("getType")};
}

FuzzVar& integer(FuzzVar& v, int32_t i) {
    wiSetInteger(&v.v, i);
    return v;
}

// Reads every member of a document (the first 64); the documents among the
// first four members down to `levels` more, so that the work stays bounded.
void walk(const Json& j, const FuzzVar& document, int levels) {
    FuzzVar count, type, is;
    fuzzCall(j.count, {&document.v}, &count);
    fuzzCall(j.getType, {&document.v}, &type);
    fuzzCall(j.isJson, {&document.v}, &is);
    if (count.v.type != WMLS_INTEGER || is.v.i != 1) std::abort();
    FuzzVar sink;
    fuzzCall(j.createArray, {}, &sink);
    const int32_t members = count.v.i < 64 ? count.v.i : 64;
    for (int32_t i = -1; i <= members; ++i) {
        FuzzVar index, key, item, byName, added;
        integer(index, i);
        fuzzCall(j.getKey, {&document.v, &index.v}, &key);
        fuzzCall(j.getAt, {&document.v, &index.v}, &item);
        if (key.v.type == WMLS_STRING) fuzzCall(j.get, {&document.v, &key.v}, &byName);
        // Lists and documents read back are added again as arrays and copies.
        fuzzCall(j.add, {&sink.v, &key.v, &item.v}, &added);
        if (added.v.type != WMLS_BOOLEAN) std::abort();
        FuzzVar nested;
        fuzzCall(j.isJson, {&item.v}, &nested);
        if (nested.v.i == 1 && levels > 0 && i < 4) walk(j, item, levels - 1);
    }
    FuzzVar text;
    fuzzCall(j.encode, {&sink.v}, &text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Json j = start();
    if (size > 1 << 18) return 0;
    const uint32_t live = vDinamica;
    {
        FuzzVar text, document;
        if (!wiSetString(&text.v, reinterpret_cast<const char*>(data), size)) return 0;
        fuzzCall(j.decode, {&text.v}, &document);
        if (document.isExternal()) {
            walk(j, document, 4);
            FuzzVar printed, again, reprinted, holder, name, added;
            fuzzCall(j.encode, {&document.v}, &printed);
            fuzzCall(j.decode, {&printed.v}, &again);
            fuzzCall(j.encode, {&again.v}, &reprinted);
            if (printed.v.type != WMLS_STRING || wiStrView(&printed.v) != wiStrView(&reprinted.v)) std::abort();
            fuzzCall(j.create, {}, &holder);
            wiSetCString(&name.v, "copy");
            fuzzCall(j.add, {&holder.v, &name.v, &document.v}, &added);
            FuzzVar holderText;
            fuzzCall(j.encode, {&holder.v}, &holderText);
        }
    }
    wiClearError();
    if (vDinamica != live) std::abort();  // every arena block came back
    return 0;
}
