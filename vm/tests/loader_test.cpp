// The module loader and the module cache.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "storage/qx_tar.h"
#include "vm/scramble.h"
#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

QxModuleWriter sample() {
    QxModuleWriter w;
    w.addString("hello");
    w.addInteger(-5);
    w.addInteger(300);
    w.addInteger(100000);
    w.addString("");
    w.pragmas.push_back({3, {0, 0, 0}});
    w.functions.push_back(fn("greet", 0, 0, {op::LOAD_CONST_S | 0, op::RETURN}));
    w.functions.push_back(fn("", 1, 2, {op::RETURN_ES}));
    w.functions.push_back(fn("sum", 0, 0, {op::LOAD_CONST_S | 1, op::LOAD_CONST_S | 2, op::ADD, op::LOAD_CONST_S | 3, op::ADD, op::RETURN}));
    return w;
}

class LoaderTest : public VmTest {
protected:
    // Loads a module from raw bytes (a plain file, not a package).
    WmlsModule* loadBytes(const std::vector<uint8_t>& bytes, const char* name = "m.wmlsc") {
        writeFile(name, bytes);
        return wmlsLoadModule(name, name, nullptr);
    }
};

TEST_F(LoaderTest, ReadsEveryPartOfAModule) {
    WmlsModule* m = loadBytes(serialise(sample()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->version, 1);
    ASSERT_EQ(m->constantCount, 5);
    EXPECT_EQ(wiStrView(&m->constants[0]), "hello");
    EXPECT_EQ(m->constants[1].i, -5);
    EXPECT_EQ(m->constants[2].i, 300);
    EXPECT_EQ(m->constants[3].i, 100000);
    EXPECT_EQ(m->constants[4].type, WMLS_STRING);
    EXPECT_EQ(wiStrLen(&m->constants[4]), 0u);
    EXPECT_EQ(m->characterSet, 106);
    ASSERT_EQ(m->pragmaCount, 1);
    EXPECT_EQ(m->pragmas[0].type, 3);
    ASSERT_EQ(m->functionCount, 3);
    EXPECT_EQ(m->functions[1].argc, 1);
    EXPECT_EQ(m->functions[1].nlocals, 2);
    ASSERT_EQ(m->functionNameCount, 2);
    uint32_t idx = 99;
    EXPECT_TRUE(wiGetFuncIndex(m, "sum", &idx));
    EXPECT_EQ(idx, 2u);
    EXPECT_FALSE(wiGetFuncIndex(m, "su", &idx));
    EXPECT_STREQ(wiGetFuncName(m, 0), "greet");
    EXPECT_EQ(wiGetFuncName(m, 1), nullptr);
    // The CRC-32 of the file's bytes identifies the module.
    auto bytes = serialise(sample());
    EXPECT_EQ(m->crc32, 0u + static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))));
}

TEST_F(LoaderTest, VersionByteAndScrambling) {
    for (uint8_t v : {0x00, 0x01, 0x02}) {
        QxModuleWriter w = sample();
        w.version = v;
        std::string name = "v" + std::to_string(v) + ".wmlsc";
        WmlsModule* m = loadBytes(serialise(w), name.c_str());
        ASSERT_NE(m, nullptr) << int(v);
        EXPECT_EQ(wiStrView(&m->constants[0]), "hello") << "version " << int(v);
        EXPECT_STREQ(m->functionNames[0].name, "greet");
    }
    for (uint8_t v : {0x03, 0x11, 0x10}) {
        auto bytes = serialise(sample());
        bytes[0] = v;
        EXPECT_EQ(loadBytes(bytes, ("bad" + std::to_string(v)).c_str()), nullptr) << int(v);
    }
    // A version-2 file really stores the texts transformed.
    QxModuleWriter w = sample();
    w.version = 2;
    auto bytes = serialise(w);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("hello"), std::end("hello") - 1), bytes.end());
    // A version-1 file read with its bytes as written keeps them: "hello" is there in clear.
    auto clear = serialise(sample());
    EXPECT_NE(std::search(clear.begin(), clear.end(), std::begin("hello"), std::end("hello") - 1), clear.end());
}

TEST_F(LoaderTest, FloatConstantsLoadAsInvalidAndReadNothing) {
    // A float constant written by the standard (type 3 and four bytes) would
    // misalign the rest; this VM reads no bytes after the type. Build the pool by hand.
    QxModuleWriter w;
    w.constants.push_back({QxModuleWriter::Constant::Kind::Raw, 0, std::string("\x03", 1)});
    w.addInteger(9);
    w.functions.push_back(fn("f", 0, 0, {op::LOAD_CONST_S | 1, op::RETURN}));
    WmlsModule* m = loadBytes(serialise(w));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->constants[0].type, WMLS_INVALID);
    EXPECT_EQ(m->constants[1].i, 9);
}

TEST_F(LoaderTest, MultiByteIntegersHaveByteLimits) {
    // NumberOfConstants as a three-byte mb_u_int16 (16384) fails the load.
    std::vector<uint8_t> bytes = {0x01, 0x05, 0x81, 0x80, 0x00, 0x6A, 0x00};
    EXPECT_EQ(loadBytes(bytes), nullptr);
    // Two bytes are fine: 0x81 0x00 = 128 constants (here: not present, so the read fails later).
    // A five-byte mb_u_int32 code size fails too.
    std::vector<uint8_t> size5 = {0x01, 0x81, 0x80, 0x80, 0x80, 0x00};
    EXPECT_EQ(loadBytes(size5, "s5.wmlsc"), nullptr);
}

TEST_F(LoaderTest, TruncatedAndCorruptedModulesFailCleanly) {
    auto bytes = serialise(sample());
    uint32_t live = vDinamica;
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_EQ(loadBytes(cut, "cut.wmlsc"), nullptr) << "prefix of " << n << " bytes";
    }
    EXPECT_EQ(vDinamica, live) << "failed loads release everything";
    // A name index outside the function pool, an unknown constant type, an unknown pragma type.
    QxModuleWriter w = sample();
    auto good = serialise(w);
    std::vector<uint8_t> badType = good;
    auto pos = std::search(badType.begin(), badType.end(), std::begin("hello"), std::end("hello") - 1);
    ASSERT_NE(pos, badType.end());
    *(pos - 2) = 7;  // type byte of the "hello" constant
    EXPECT_EQ(loadBytes(badType, "t.wmlsc"), nullptr);
    QxModuleWriter p = sample();
    p.pragmas[0].type = 9;
    EXPECT_EQ(loadBytes(serialise(p), "p.wmlsc"), nullptr);
    std::vector<uint8_t> string6 = {0x01, 0x04, 0x01, 0x6A, 0x06, 0x00};
    EXPECT_EQ(loadBytes(string6, "e.wmlsc"), nullptr);
}

TEST_F(LoaderTest, OversizedTextsAndCodeAreRefused) {
    // A string constant of 65536 bytes does not fit the in-memory 16-bit length.
    std::vector<uint8_t> bytes = {0x01, 0x83, 0x80, 0x80, 0x0A, 0x01, 0x6A, 0x04, 0x84, 0x80, 0x00};
    bytes.resize(bytes.size() + 65536, 'x');
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00});
    EXPECT_EQ(loadBytes(bytes), nullptr);
    QxModuleWriter w;
    w.constants.push_back({QxModuleWriter::Constant::Kind::Raw, 0, std::string("\x05", 1)});
    EXPECT_NE(loadBytes(serialise(w), "ok.wmlsc"), nullptr);
}

TEST_F(LoaderTest, PackageLookupRules) {
    writePackage("p", {{"a.wmlsc", sample()}, {"b.wmlsc", sample()}});
    WmlsModule* a = wmlsFindOrLoadModule("package://p/a.wmlsc");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->fileName, "a.wmlsc");
    // The URL may carry more characters after the module's file name.
    EXPECT_EQ(wmlsFindModule("package://p/a.wmlscX", nullptr), a);
    EXPECT_EQ(wmlsFindModule("package://p/a.wmls", nullptr), nullptr);
    // Another package whose name starts with p is not p.
    WmlsPackage* pkg = reinterpret_cast<WmlsPackage*>(1);
    EXPECT_EQ(wmlsFindModule("package://pq/a.wmlsc", &pkg), nullptr);
    EXPECT_EQ(pkg, nullptr);
    // The package record is reported for a module not yet loaded.
    EXPECT_EQ(wmlsFindModule("package://p/b.wmlsc", &pkg), nullptr);
    EXPECT_EQ(pkg, a->package);
    // Unloading needs the package URL without a file part.
    EXPECT_FALSE(wmlsUnloadPackage("package://p/a.wmlsc"));
    EXPECT_FALSE(wmlsUnloadPackage("p"));
    EXPECT_TRUE(wmlsUnloadPackage("package://p"));
    EXPECT_EQ(wmlsFindModule("package://p/a.wmlsc", nullptr), nullptr);
}

TEST_F(LoaderTest, ArchiveIsPreferredAndPlainPackageFilesWork) {
    QxModuleWriter one = sample();
    one.functions[0].code = {op::CONST_1, op::RETURN};
    QxModuleWriter two = sample();
    two.functions[0].code = {op::CONST_M1, op::RETURN};
    writePackage("q", {{"a.wmlsc", one}});
    // The same package as p.qxz holds another version: p.qxtar wins.
    writeFile("a.wmlsc", serialise(two));
    pack("q.qxz", {"a.wmlsc"});
    char file[QX_TRUE_NAME_SIZE];
    ASSERT_TRUE(WmlsUtilGetByteCodeFile(file, "package://q/a.wmlsc", 0));
    EXPECT_STREQ(file, "q.qxtar");
    // A resource named after the package without extension.
    pack("r", {"a.wmlsc"});
    ASSERT_TRUE(WmlsUtilGetByteCodeFile(file, "package://r/a.wmlsc", 0));
    EXPECT_STREQ(file, "r");
    EXPECT_FALSE(WmlsUtilGetByteCodeFile(file, "package://none/a.wmlsc", 0));
    EXPECT_TRUE(VM_ScriptCallFunc("package://r/a.wmlsc", "greet", 0));
    EXPECT_STREQ(gLastResult, "-1");
    EXPECT_TRUE(VM_ScriptCallFunc("package://q/a.wmlsc", "greet", 0));
    EXPECT_STREQ(gLastResult, "1");
    // A module missing from its archive fails.
    EXPECT_EQ(wmlsFindOrLoadModule("package://q/zz.wmlsc"), nullptr);
}

TEST_F(LoaderTest, LoadingAWholeArchiveFillsTheCache) {
    writePackage("w", {{"a.wmlsc", sample()}, {"b.wmlsc", sample()}});
    ASSERT_TRUE(wmlsLoadModulesAll("w.qxtar", "w"));
    // Later lookups need no file: remove it.
    std::remove("w.qxtar");
    EXPECT_NE(wmlsFindOrLoadModule("package://w/b.wmlsc"), nullptr);
    EXPECT_NE(wmlsFindOrLoadModule("package://w/a.wmlsc"), nullptr);
    EXPECT_TRUE(VM_ScriptCallFunc("package://w/b.wmlsc", "sum", 0));
    EXPECT_STREQ(gLastResult, "100295");
}

TEST_F(LoaderTest, UnloadingEverythingReleasesEveryBlock) {
    uint32_t live = vDinamica;
    writePackage("z", {{"a.wmlsc", sample()}});
    ASSERT_NE(wmlsFindOrLoadModule("package://z/a.wmlsc"), nullptr);
    EXPECT_GT(vDinamica, live);
    wmlsUnloadModules();
    EXPECT_EQ(vDinamica, live);
    EXPECT_EQ(gWIModules, nullptr);
}

TEST_F(LoaderTest, TokenizerReadsDefinitionTexts) {
    WmlsToken* t = Wmls_NewToken();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(Wmls_GetTokenFromBuffer(nullptr, nullptr));
    struct Expect {
        uint8_t type;
        const char* name;
        int punct;
        int32_t number;
    };
    const Expect want[] = {
        {WMLS_TOKEN_PUNCT, nullptr, '{', 0}, {WMLS_TOKEN_NAME, "date", 0, 0}, {WMLS_TOKEN_PUNCT, nullptr, ':', 0},
        {WMLS_TOKEN_NAME, "date", 0, 0},     {WMLS_TOKEN_PUNCT, nullptr, ';', 0}, {WMLS_TOKEN_NAME, "a_1", 0, 0},
        {WMLS_TOKEN_NUMBER, nullptr, 0, 42}, {WMLS_TOKEN_NAME, "12ab", 0, 0},  {WMLS_TOKEN_PUNCT, nullptr, '}', 0},
        {WMLS_TOKEN_END, nullptr, 0, 0},
    };
    const char* text = "{date: date; a_1 42\t12ab}";
    for (size_t i = 0; i < std::size(want); ++i) {
        ASSERT_TRUE(Wmls_GetTokenFromBuffer(i == 0 ? text : nullptr, t)) << i;
        EXPECT_EQ(t->type, want[i].type) << i;
        if (want[i].name) {
            EXPECT_STREQ(t->name, want[i].name) << i;
        }
        if (want[i].type == WMLS_TOKEN_PUNCT) {
            EXPECT_EQ(t->punct, want[i].punct) << i;
        }
        if (want[i].type == WMLS_TOKEN_NUMBER) {
            EXPECT_EQ(t->number, want[i].number) << i;
        }
    }
    WmlsToken* copy = Wmls_NewToken();
    ASSERT_TRUE(Wmls_GetTokenFromBuffer("name", t));
    ASSERT_TRUE(Wmls_CopyToken(copy, t));
    EXPECT_NE(copy->name, t->name);
    EXPECT_STREQ(copy->name, "name");
    Wmls_DelToken(&copy);
    Wmls_DelToken(&t);
    EXPECT_EQ(t, nullptr);
}

}  // namespace
