// The JSON and XML natives driven from C++, for what scripts cannot set up:
// a thread locale whose decimal point is not '.', cJSON's allocations
// (arena inside the natives, host heap outside), and a full arena (error 10
// and no partial object left behind).
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "libs/data/json_module.h"
#include "libs/data/xml_module.h"
#include "vm/interpreter.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr const char* kJson = "package://libs#json/json.wmlsc";
constexpr const char* kXml = "package://libs#xml/xml.wmlsc";

WmlsNativeFn nativeOf(const char* url, const char* name) {
    WmlsNativeEntry* e = wmlsFindNative(url, name);
    return e ? e->fn : nullptr;
}

// A script variable: holds one reference on the external it keeps.
struct Var {
    WmlsValue v{};
    Var() { v.type = WMLS_INVALID; }
    explicit Var(const char* text) : Var() { wiSetCString(&v, text); }
    explicit Var(int32_t i) : Var() { wiSetInteger(&v, i); }
    ~Var() { wiValueRelease(&v, true); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    std::string text() const { return std::string(wiStrView(&v)); }
    void clear() { wiValueRelease(&v, true); }
};

class DataModulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        ASSERT_TRUE(VM_Init());
        ASSERT_TRUE(VM_JSON_Register());
        ASSERT_TRUE(VM_XML_Register());
        wiClearError();
    }
    void TearDown() override {
        release();
        wiClearError();
        VM_Term();
    }

    // Calls a native with copies of the arguments into the variable `out`.
    void call(const char* url, const char* name, std::vector<const Var*> args, Var* out) {
        WmlsNativeFn fn = nativeOf(url, name);
        ASSERT_NE(fn, nullptr) << name;
        WmlsValue cells[3];
        for (size_t i = 0; i < args.size(); ++i) wiValueCopy(&cells[i], &args[i]->v);
        WmlsValue result{};
        wiSetEmptyString(&result);
        fn(cells, &result);
        for (size_t i = 0; i < args.size(); ++i) wiValueRelease(&cells[i], false);
        wiValueRelease(&out->v, true);
        out->v = result;
        if (WmlsExternal* e = wiExternalOf(&out->v)) ++e->refs;
    }

    // Takes every arena byte: the next allocation fails.
    void exhaust() {
        for (size_t block = gHeapSize; block >= 8; block /= 2) {
            void* p = nullptr;
            while (QX_MemMAlloc(&p, block)) hog_.push_back(p);
        }
    }
    void release() {
        for (void*& p : hog_) QX_MemFree(&p);
        hog_.clear();
    }

    std::vector<void*> hog_;
};

// Allocations of the C library that the leak checker of the sanitizer build
// is not to report while the object lives.
#if defined(__SANITIZE_ADDRESS__)
using LeaksIgnored = __lsan::ScopedDisabler;
#else
struct LeaksIgnored {};
#endif

bool inArena(const void* p) {
    const auto* byte = static_cast<const uint8_t*>(p);
    return byte >= gArenaBase && byte < gArenaBase + gHeapSize;
}

// cJSON allocates from the arena inside the natives only: the documents
// scripts hold are terminal data, what host code builds stays on the heap.
TEST_F(DataModulesTest, JsonDocumentsLiveInTheArenaAndHostTreesOnTheHeap) {
    Var text("{\"a\":[1,2,{\"b\":\"c\"}]}"), document;
    call(kJson, "decode", {&text}, &document);
    WmlsExternal* e = wiExternalOf(&document.v);
    ASSERT_NE(e, nullptr);
    const auto* root = static_cast<const cJSON*>(e->object);
    EXPECT_TRUE(inArena(root));
    EXPECT_TRUE(inArena(root->child));
    EXPECT_TRUE(inArena(root->child->string));

    cJSON* host = cJSON_Parse("{\"a\":[1,2,3]}");
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(inArena(host));
    EXPECT_FALSE(inArena(host->child));
    char* printed = cJSON_PrintUnformatted(host);
    EXPECT_STREQ(printed, "{\"a\":[1,2,3]}");
    EXPECT_FALSE(inArena(printed));
    cJSON_free(printed);
    cJSON_Delete(host);

    const uint32_t live = vDinamica;
    document.clear();
    EXPECT_LT(vDinamica, live) << "the document's blocks went back to the arena";
}

// Numbers are read and written as in the "C" locale whatever the thread's
// locale: here one whose decimal point is U+066B, two bytes in UTF-8, which
// cJSON cannot adapt to by itself.
TEST_F(DataModulesTest, JsonNumbersIgnoreTheThreadLocale) {
    const std::string dir = ::testing::TempDir() + "qx_data_locale_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string command = "localedef -i ps_AF -f UTF-8 " + dir + "/ps_AF.UTF-8 >/dev/null 2>&1";
    // Warnings give a non-zero status: whether the locale loads is what counts.
    [[maybe_unused]] const int status = std::system(command.c_str());
    setenv("LOCPATH", dir.c_str(), 1);
    locale_t odd;
    {
        [[maybe_unused]] LeaksIgnored glibc;  // newlocale keeps a copy of LOCPATH that nothing frees
        odd = newlocale(LC_ALL_MASK, "ps_AF.UTF-8", static_cast<locale_t>(nullptr));
    }
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);  // the locale is loaded: its files are no longer needed
    if (!odd) GTEST_SKIP() << "localedef could not build the ps_AF locale here";

    locale_t previous = uselocale(odd);
    char sample[16];
    std::snprintf(sample, sizeof sample, "%.1f", 1.5);
    Var text("[1.5, 2.25e1, 3]"), document, index0(0), index1(1), index2(2), first, second, third;
    call(kJson, "decode", {&text}, &document);
    call(kJson, "getAt", {&document, &index0}, &first);
    call(kJson, "getAt", {&document, &index1}, &second);
    call(kJson, "getAt", {&document, &index2}, &third);
    Var object("{\"v\":0.125,\"w\":-7.5}"), parsed, printed;
    call(kJson, "decode", {&object}, &parsed);
    call(kJson, "encode", {&parsed}, &printed);
    uselocale(previous);
    freelocale(odd);

    ASSERT_STREQ(sample, "1\xD9\xAB" "5") << "the locale's decimal point";
    EXPECT_EQ(first.text(), "1,500000");
    EXPECT_EQ(second.text(), "22,500000");
    EXPECT_EQ(third.v.type, WMLS_INTEGER);
    EXPECT_EQ(third.v.i, 3);
    EXPECT_EQ(printed.text(), "{\n\t\"v\":\t0.125,\n\t\"w\":\t-7.5\n}");
}

// A full arena: the natives give invalid (false for boolean results), set
// error 10 and keep nothing half built; with room again they work.
TEST_F(DataModulesTest, FullArenaGivesErrorTen) {
    std::string big = "{\"items\":[";
    for (int i = 0; i < 500; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + " some text\"";
    big += "]}";
    Var jsonText(big.c_str()), xmlText("<r><a x=\"1\">text</a><b/></r>");
    Var tag("t"), name("name"), value("value");
    Var element;
    call(kXml, "create", {&tag}, &element);
    ASSERT_EQ(element.v.type, WMLS_EXTERNAL);
    const uint32_t live = vDinamica;

    exhaust();
    struct Step {
        const char* url;
        const char* name;
        std::vector<const Var*> args;
        uint8_t resultType;
    };
    const Step steps[] = {
        {kJson, "decode", {&jsonText}, WMLS_INVALID},
        {kXml, "parse", {&xmlText}, WMLS_INVALID},
        {kXml, "setAttribute", {&element, &name, &value}, WMLS_BOOLEAN},
    };
    for (const Step& s : steps) {
        wiClearError();
        Var result;
        call(s.url, s.name, s.args, &result);
        EXPECT_EQ(wiGetError(), WI_E_MEMORY) << s.name;
        EXPECT_EQ(result.v.type, s.resultType) << s.name;
        if (s.resultType == WMLS_BOOLEAN) {
            EXPECT_EQ(result.v.i, 0) << s.name;
        }
    }
    release();
    EXPECT_EQ(vDinamica, live) << "nothing half built was kept";

    wiClearError();
    Var document, parsed, set;
    call(kJson, "decode", {&jsonText}, &document);
    call(kXml, "parse", {&xmlText}, &parsed);
    call(kXml, "setAttribute", {&element, &name, &value}, &set);
    EXPECT_EQ(wiGetError(), 0);
    EXPECT_EQ(document.v.type, WMLS_EXTERNAL);
    EXPECT_EQ(parsed.v.type, WMLS_EXTERNAL);
    EXPECT_EQ(set.v.i, 1);
}

}  // namespace
