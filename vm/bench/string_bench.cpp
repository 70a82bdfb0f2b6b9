// String library natives on a 60 KB string: replace and elementAt must stay
// linear in the length of their input.
#include <benchmark/benchmark.h>

#include <string>

#include "core/qx_mem.h"
#include "vm/library_table.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr size_t kTextBytes = 60 * 1024;

struct Machine {
    Machine() {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        VM_Init();
    }
};

void ensureMachine() { static Machine machine; }

WmlsValue stringCell(const std::string& s) {
    WmlsValue v{};
    v.type = WMLS_INVALID;
    wiSetString(&v, s);
    return v;
}

WmlsValue intCell(int32_t i) {
    WmlsValue v{};
    v.type = WMLS_INVALID;
    wiSetInteger(&v, i);
    return v;
}

// "item0,item1,..." cut to 60 KB.
std::string csvText() {
    std::string s;
    for (int i = 0; s.size() < kTextBytes; ++i) s += "item" + std::to_string(i) + ",";
    s.resize(kTextBytes);
    return s;
}

// Calls a native with copies of prepared argument cells, as CALL_LIB would.
void callNative(benchmark::State& state, WmlsNativeFn fn, const WmlsValue* prepared, int argc) {
    WmlsValue args[4];
    WmlsValue result{};
    for (auto _ : state) {
        for (int i = 0; i < argc; ++i) wiValueCopy(&args[i], &prepared[i]);
        result.type = WMLS_INVALID;
        wiSetEmptyString(&result);
        fn(args, &result);
        benchmark::DoNotOptimize(wiStrLen(&result));
        wiValueRelease(&result, false);
        for (int i = 0; i < argc; ++i) wiValueRelease(&args[i], true);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTextBytes));
}

// Every "," replaced by "; " (about 7,000 replacements, the text grows).
void BM_StringReplaceMany(benchmark::State& state) {
    ensureMachine();
    WmlsValue a[3] = {stringCell(csvText()), stringCell(","), stringCell("; ")};
    callNative(state, WmlsLibStringReplace, a, 3);
    for (WmlsValue& v : a) wiValueRelease(&v, false);
}
BENCHMARK(BM_StringReplaceMany);

// A pattern that is almost everywhere but never found whole (worst case for a naive search).
void BM_StringReplaceNearMisses(benchmark::State& state) {
    ensureMachine();
    std::string text(kTextBytes, 'a');
    WmlsValue a[3] = {stringCell(text), stringCell(std::string(300, 'a') + "b"), stringCell("x")};
    callNative(state, WmlsLibStringReplace, a, 3);
    for (WmlsValue& v : a) wiValueRelease(&v, false);
}
BENCHMARK(BM_StringReplaceNearMisses);

// Element i of the list: the middle one, and one past the last (whole text scanned).
void BM_StringElementAt(benchmark::State& state) {
    ensureMachine();
    const std::string text = csvText();
    int32_t elements = 0;
    for (char c : text) elements += c == ',';
    const int32_t index = state.range(0) == 0 ? elements / 2 : elements + 10;
    WmlsValue a[3] = {stringCell(text), intCell(index), stringCell(",")};
    callNative(state, WmlsLibStringElementAt, a, 3);
    for (WmlsValue& v : a) wiValueRelease(&v, false);
}
BENCHMARK(BM_StringElementAt)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
