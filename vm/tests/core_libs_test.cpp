// Core libraries where scripts can't look: the interpreter error codes of
// Lang.exit and Lang.abort, running out of memory, the generator behind
// Lang.random, the text of externals in String.toString, and what the Log
// library writes to the terminal log.
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "devices/qx_device.h"
#include "core/qx_log.h"
#include "storage/qx_log_file.h"
#include "core/qx_terminal.h"
#include "vm/lib_buffer.h"
#include "vm/library_table.h"
#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

// Argument cells as a native receives them (variables of the caller); released at the end.
struct Args {
    // Six argument cells, more than any native here reads. Cells a test never sets stay invalid,
    // so a native sees an invalid argument; the abort and Log cases without arguments rely on
    // this.
    WmlsValue cell[6];
    WmlsValue result;
    // Every cell starts with a well-formed tag, so the destructor's releases never read an unset
    // value, even for cells a test left alone.
    Args() {
        for (WmlsValue& c : cell) c = invalidCell();
        result = invalidCell();
        wiSetEmptyString(&result);  // what CALL_LIB puts in the result cell
    }
    ~Args() {
        // Releases every cell, so a string, buffer or external handed in lives only as long as
        // this Args object. The external test scopes its Args for this reason.
        for (WmlsValue& c : cell) wiValueRelease(&c, true);
        wiValueRelease(&result, false);
    }
    // A zeroed value tagged invalid, also used for standalone cells outside Args.
    static WmlsValue invalidCell() {
        WmlsValue v{};
        v.type = WMLS_INVALID;
        return v;
    }
    // The setter is expected to succeed; each filler returns *this so a case chains its arguments
    // and the call.
    Args& str(int i, std::string_view s) {
        EXPECT_TRUE(wiSetString(&cell[i], s));
        return *this;
    }
    Args& num(int i, int32_t v) {
        wiSetInteger(&cell[i], v);
        return *this;
    }
    Args& ext(int i, WmlsExternal* e) {
        wiSetExternal(&cell[i], e);
        return *this;
    }
    // Calls the native as CALL_LIB would: the argument cells as an array and a pointer to the
    // result cell.
    Args& call(WmlsNativeFn fn) {
        fn(cell, &result);
        return *this;
    }
    // A non-string result yields a marker text, so a failed comparison shows it in the message.
    std::string text() const { return result.type == WMLS_STRING ? std::string(wiStrView(&result)) : "(not a string)"; }
};

class CoreLibsTest : public VmTest {
protected:
    // The arena blocks go back before the base teardown runs, and the error is cleared so a test's
    // expected error does not carry into the next test.
    void TearDown() override {
        releaseArena();
        wiClearError();
        VmTest::TearDown();
    }

    // Takes every block the arena can still give, so that the next sizeable allocation fails.
    void exhaustArena() {
        // Block sizes step down from 1 MiB to 256 bytes, and each size is taken until the
        // allocator refuses it. Gaps too small for the larger blocks are filled by the smaller
        // ones.
        for (size_t size : {1u << 20, 1u << 16, 1u << 12, 1u << 8}) {
            void* p = nullptr;
            while (QX_MemMAlloc(&p, size)) held_.push_back(p);
        }
    }
    void releaseArena() {
        for (void*& p : held_) QX_MemFree(&p);
        held_.clear();
    }

    // Blocks taken by exhaustArena and returned by releaseArena.
    std::vector<void*> held_;
};

// ---- Lang.exit and Lang.abort stop the script ----

struct StopCase {
    const char* what;
    uint8_t func;  // Lang function index
    // The interpreter error the stop must leave behind.
    int32_t error;
};

TEST_F(CoreLibsTest, ExitAndAbortEndTheWholeCallChain) {
    const StopCase cases[] = {{"exit", 10, WI_E_EXIT}, {"abort", 11, WI_E_ABORT}};
    for (const StopCase& c : cases) {
        // "outer" calls "inner", which stops; had the chain gone on, outer would
        // call the missing library 1 and end with error -1 instead.
        QxModuleWriter w;
        w.functions.push_back(fn("outer", 0, 0,
                                 Code().op(op::CALL, {1}).op(op::POP).op(op::CONST_1).op(op::CALL_LIB, {0, 1}).op(op::RETURN)));
        w.functions.push_back(fn("inner", 0, 0, Code().op(op::CONST_1).op(op::CALL_LIB, {c.func, 0}).op(op::CONST_0).op(op::RETURN)));
        writePackage("stop", {{"stop.wmlsc", w}});
        // The host call reports failure because the stop in inner ends outer as well.
        EXPECT_FALSE(VM_ScriptCallFunc("package://stop/stop.wmlsc", "outer", 0)) << c.what;
        EXPECT_EQ(wiGetError(), c.error) << c.what;
        // Both frames are gone: the stack is back at its base after the stop.
        EXPECT_EQ(gWIState.top, gWIState.base) << c.what;
        // Unloads the package so the next case loads its own module under the same URL.
        wmlsUnloadPackage("package://stop");
    }
}

TEST_F(CoreLibsTest, ExitReturnsItsArgumentAndAbortItsText) {
    Args exitArgs;
    // exit hands back its integer argument unchanged and sets WI_E_EXIT.
    exitArgs.num(0, 7).call(WmlsLibLangExit);
    EXPECT_EQ(exitArgs.result.type, WMLS_INTEGER);
    EXPECT_EQ(exitArgs.result.i, 7);
    EXPECT_EQ(wiGetError(), WI_E_EXIT);

    // Cleared between natives so each check sees only its own native's error.
    wiClearError();
    Args abortText;
    abortText.num(0, 12).call(WmlsLibLangAbort);
    EXPECT_EQ(abortText.text(), "12");
    EXPECT_EQ(wiGetError(), WI_E_ABORT);

    wiClearError();
    Args abortInvalid;
    // Cell 0 was never set, so abort turns the invalid value into the text "invalid".
    abortInvalid.call(WmlsLibLangAbort);
    EXPECT_EQ(abortInvalid.text(), "invalid");
    EXPECT_EQ(wiGetError(), WI_E_ABORT);
}

TEST_F(CoreLibsTest, CallLibToTheMissingFloatLibraryStops) {
    QxModuleWriter w;
    // CALL_LIB to library 1 finds no table, so the call stops with WI_E_NOFUNC.
    w.functions.push_back(fn("f", 0, 0, Code().op(op::CONST_1).op(op::CALL_LIB, {0, 1}).op(op::RETURN)));
    writePackage("flt", {{"flt.wmlsc", w}});
    EXPECT_FALSE(VM_ScriptCallFunc("package://flt/flt.wmlsc", "f", 0));
    EXPECT_EQ(wiGetError(), WI_E_NOFUNC);
}

// ---- Lang.random on the terminal's generator ----

TEST_F(CoreLibsTest, RandomScalesTheFifteenBitGenerator) {
    // Known answers of the generator (state = state * 1103515245 + 12345,
    // r = state / 65536 % 32768) worked out by hand for the first draw after
    // each seed: r is 16838, 908, 17747, 1817, 18655. Below 32767, random(n)
    // is r % (n + 1); from 32767 up, r is first scaled by n / 32767.
    struct Case {
        int32_t n;
        uint32_t seed;
        int32_t want;
    };
    // For 100000, the scale 100000 / 32767 truncates to 3 (32767 * 3 = 98301). The draw 1817
    // becomes 5451, which is below 100001 and is kept.
    const Case cases[] = {
        {10, 1, 8},                      // 16838 % 11
        {32766, 2, 908},                 // 908 % 32767
        {32767, 3, 17747},               // 17747 * 1 % 32768
        {100000, 4, 5451},               // 1817 * 3 % 100001
        {INT32_MAX, 5, 1222611390},      // 18655 * 65538 % 2^31
    };
    for (const Case& c : cases) {
        // Seeded before each case, so the draw is the first after that seed, as the hand-worked
        // values assume.
        QX_SRand(c.seed);
        Args a;
        a.num(0, c.n).call(WmlsLibLangRandom);
        ASSERT_EQ(a.result.type, WMLS_INTEGER) << c.n;
        EXPECT_EQ(a.result.i, c.want) << c.n;
    }
}

// ---- String.toString of externals ----

void noDestroy(void*) {}

TEST_F(CoreLibsTest, ToStringNamesExternalsWithoutText) {
    struct Case {
        uint16_t kind;
        const char* want;
    };
    // Three kinds print a name. Any other kind prints as two uppercase hex digits, so 5 gives 05,
    // 42 gives 2A and 207 gives CF.
    const Case cases[] = {
        {9, "[QxSystem, refCount: 3]"},
        {27, "[QxBuffer, refCount: 3]"},
        {30, "[QxCSTD, refCount: 3]"},
        {5, "[signature: 05, refCount: 3]"},
        {42, "[signature: 2A, refCount: 3]"},
        {207, "[signature: CF, refCount: 3]"},
    };
    // The static object gives the external a lasting address, and noDestroy leaves it untouched.
    static int object;
    for (const Case& c : cases) {
        WmlsExternal* e = wiCreateExternal(&object, c.kind, noDestroy);
        ASSERT_NE(e, nullptr);
        // The count is forced to 3 so the text shows a known number. It is set back to 0 before
        // the external is destroyed.
        e->refs = 3;
        {
            // The inner scope releases the cell that names e before wiDestroyExternal runs.
            Args a;
            a.ext(0, e).call(WmlsLibStringToString);
            EXPECT_EQ(a.text(), c.want);
        }
        e->refs = 0;
        wiDestroyExternal(&e);
    }
}

// ---- out of memory: error 10, an invalid result, no crash ----

TEST_F(CoreLibsTest, OutOfMemorySetsErrorTen) {
    struct Case {
        const char* what;
        // fill builds the arguments before the arena is exhausted, so making the inputs does not
        // fail.
        std::function<void(Args&)> fill;
        WmlsNativeFn fn;
    };
    // Replacing each of these 2000 'a' with 1000 'b' asks for 2,000,000 characters.
    const std::string many(2000, 'a');
    const Case cases[] = {
        {"replace", [&](Args& a) { a.str(0, many).str(1, "a").str(2, std::string(1000, 'b')); }, WmlsLibStringReplace},
        {"format width", [](Args& a) { a.str(0, "%40000000d").num(1, 1); }, WmlsLibStringFormat},
        {"insertAt", [&](Args& a) { a.str(0, "x").str(1, std::string(3000, 'e')).num(2, 0).str(3, ","); }, WmlsLibStringInsertAt},
        {"toBase64", [&](Args& a) { a.str(0, many); }, WmlsLibStringToBase64},
        {"toEbcdic", [&](Args& a) { a.str(0, many); }, WmlsLibStringToEbcdic},
        {"Buffer.create", [](Args& a) { a.num(0, 50000000); }, WmlsLibBufferCreate},
        {"Buffer.create hex", [](Args& a) { a.str(0, "0x" + std::string(4000, 'f')); }, WmlsLibBufferCreate},
    };
    for (const Case& c : cases) {
        Args a;
        c.fill(a);
        // The order is fill, exhaust, clear, call. Clearing after the exhaustion leaves only the
        // native's own error to check.
        exhaustArena();
        wiClearError();
        a.call(c.fn);
        EXPECT_EQ(wiGetError(), WI_E_MEMORY) << c.what;
        EXPECT_EQ(a.result.type, WMLS_INVALID) << c.what;
        // Released after each case, so the next case's fill can allocate.
        releaseArena();
    }
    wiClearError();
}

TEST_F(CoreLibsTest, BufferResizeBeyondMemoryAnswersFalse) {
    Args a;
    WmlsExternal* b = WmlsBufferCreate(reinterpret_cast<const uint8_t*>("ab"), 2);
    ASSERT_NE(b, nullptr);
    // The arena is not exhausted here; a resize to 40,000,000 bytes is still expected to fail.
    a.ext(0, b).num(1, 40000000).call(WmlsLibBufferResize);
    EXPECT_EQ(a.result.type, WMLS_BOOLEAN);
    EXPECT_EQ(a.result.i, 0);
    EXPECT_EQ(wiGetError(), WI_E_MEMORY);
    // A failed resize leaves the length the buffer had before.
    EXPECT_EQ(WmlsBufferGetBlob(&a.cell[0])->len, 2u) << "the buffer is kept as it was";
    wiClearError();
}

// ---- buffer helpers for other modules ----

TEST_F(CoreLibsTest, BufferHelpers) {
    const uint8_t bytes[] = {1, 2, 3};
    WmlsValue cell = Args::invalidCell();
    // Stores a new buffer external built from the three bytes into the cell.
    ASSERT_TRUE(WmlsBufferSetResult(&cell, bytes, 3));
    ASSERT_TRUE(WmlsBufferIs(&cell));
    TLongBlob* blob = WmlsBufferGetBlob(&cell);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->len, 3u);
    EXPECT_EQ(blob->data[2], 3);
    wiValueRelease(&cell, false);

    // Live block count before the blob is made. Equal again after the destroy, it shows the blob
    // was freed along with its external.
    const uint32_t live = vDinamica;
    // A blob made and sized here, which WmlsBufferFromBlob takes over.
    auto* own = static_cast<TLongBlob*>(TypeCreate(QX_TYPE_LONGBLOB));
    ASSERT_TRUE(LongBlobResize(own, 4));
    WmlsExternal* e = WmlsBufferFromBlob(own);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, WMLS_EXT_BUFFER);
    wiDestroyExternal(&e);
    EXPECT_EQ(vDinamica, live) << "the external released the blob it took over";

    // A plain string cell: the buffer test refuses it and the blob getter gives null.
    WmlsValue s = Args::invalidCell();
    wiSetCString(&s, "x");
    EXPECT_FALSE(WmlsBufferIs(&s));
    EXPECT_EQ(WmlsBufferGetBlob(&s), nullptr);
    wiValueRelease(&s, false);
}

// ---- the Log library ----

class LogLibTest : public CoreLibsTest {
protected:
    void SetUp() override {
        CoreLibsTest::SetUp();
        // The log writes to the file "$LG$", which logLines reads back.
        DevDescriptor cfg{};
        cfg.model = LOG_OUT_FILE;
        ASSERT_TRUE(LogInit(&cfg, "$LG$"));
    }
    void TearDown() override {
        LogTerm();
        CoreLibsTest::TearDown();
    }
    // The log's lines without their time prefix ("hh:mm:ss.cc - n ").
    static std::vector<std::string> logLines() {
        // Binary mode keeps a trailing \r so it can be dropped by hand for CRLF lines.
        std::ifstream in("$LG$", std::ios::binary);
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The time prefix is found by the colons at 2 and 5 and the dash at 12. "12:34:56.78 -
            // 3 text" gives "text"; lines without the prefix, such as dump lines, stay whole.
            if (line.size() > 14 && line[2] == ':' && line[5] == ':' && line[12] == '-') {
                size_t sp = line.find(' ', 14);
                line = sp == std::string::npos ? "" : line.substr(sp + 1);
            }
            out.push_back(line);
        }
        return out;
    }
    // Matches only whole lines.
    static bool has(const std::vector<std::string>& lines, const std::string& want) {
        for (const auto& l : lines)
            if (l == want) return true;
        return false;
    }
};

TEST_F(LogLibTest, ValuesAreWrittenAsText) {
    Args text;
    // Text and numbers are logged and answer true. No argument answers false and logs a conversion
    // message instead.
    text.str(0, "hello log").call(WmlsLibLogError);
    Args number;
    number.num(0, -5).call(WmlsLibLogError);
    Args none;
    none.call(WmlsLibLogError);
    EXPECT_EQ(text.result.type, WMLS_BOOLEAN);
    EXPECT_EQ(text.result.i, 1);
    EXPECT_EQ(number.result.i, 1);
    EXPECT_EQ(none.result.type, WMLS_BOOLEAN);
    EXPECT_EQ(none.result.i, 0);
    auto lines = logLines();
    EXPECT_TRUE(has(lines, "hello log"));
    EXPECT_TRUE(has(lines, "-5"));
    EXPECT_TRUE(has(lines, "QxLog could not convert to a valid parameter"));
    Args percent;
    // A text with % signs must appear verbatim in the log.
    percent.str(0, "100%s %d").call(WmlsLibLogError);
    EXPECT_TRUE(has(logLines(), "100%s %d")) << "the text is an argument, never a format";
}

TEST_F(LogLibTest, BuffersAreDumped) {
    std::vector<uint8_t> bytes(20);
    // The bytes run from 'A' to 'T'. The dump puts 16 bytes on a line, as hex then as characters,
    // so 20 bytes give a line of 16 and a line of 4.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('A' + i);
    Args a;
    a.ext(0, WmlsBufferCreate(bytes.data(), 20)).call(WmlsLibLogError);
    EXPECT_EQ(a.result.i, 1);
    auto lines = logLines();
    EXPECT_TRUE(has(lines, "20 bytes:"));
    EXPECT_TRUE(has(lines, "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50ABCDEFGHIJKLMNOP"));
    EXPECT_TRUE(has(lines, "51 52 53 54QRST"));
}

TEST_F(LogLibTest, LargeBuffersAreDumpedWhole) {
    Args a;
    // 70000 bytes are dumped in two pieces, each announced with its length: 65535 and 4465.
    a.ext(0, WmlsBufferCreate(nullptr, 70000)).call(WmlsLibLogError);
    auto lines = logLines();
    EXPECT_TRUE(has(lines, "65535 bytes:"));
    EXPECT_TRUE(has(lines, "4465 bytes:"));
}

// Streams given to the Log library are tested with the stream module that
// makes them (libs/storage/tests/log_stream_test.cpp).

}  // namespace

// ---- bindings above the VM ----

std::vector<int> gBindingOrder;
// Each binding records N when it starts and -N when it stops, so the log shows the order of both.
template <int N>
void bindingStart() {
    gBindingOrder.push_back(N);
}
template <int N>
void bindingStop() {
    gBindingOrder.push_back(-N);
}
// The && fold stops registering at the first failure, and N + 1 numbers the bindings 1 to 12.
template <int... N>
bool addBindings(std::integer_sequence<int, N...>) {
    return (VM_AddBinding(bindingStart<N + 1>, bindingStop<N + 1>) && ...);
}

TEST_F(CoreLibsTest, EveryBindingStartsAndStopsInTheOrderItWasAdded) {
    // Twelve bindings: more than any fixed list the VM once kept.
    VM_Term();
    ASSERT_TRUE(addBindings(std::make_integer_sequence<int, 12>()));
    // Adding the pair again must succeed and add no thirteenth binding; the expected list holds 1
    // only once.
    EXPECT_TRUE(VM_AddBinding(bindingStart<1>, bindingStop<1>)) << "adding a pair again does nothing";
    // Cleared so only the actions of the next VM_Init and VM_Term are counted.
    gBindingOrder.clear();
    ASSERT_TRUE(VM_Init());
    VM_Term();
    const std::vector<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                    -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12};
    EXPECT_EQ(gBindingOrder, expected);
    ASSERT_TRUE(VM_Init());  // for the fixture's TearDown
}
