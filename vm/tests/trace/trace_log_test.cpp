// Log lines of the loader, the interpreter and the registry, in a build whose
// trace mask enables every family (0x1F).
#include <fstream>
#include <sstream>

#include "devices/qx_device.h"
#include "core/qx_log.h"
#include "storage/qx_log_file.h"
#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

// The build stops here rather than at run time, because every expected line below needs its trace
// family enabled.
static_assert(wiLogMask == 0x1F, "this test is built with every trace family on");

class TraceTest : public VmTest {
protected:
    // The base set-up runs first and the logger starts last; TearDown closes the logger before the
    // base tear-down, so the log wraps the VM's whole lifetime in each test.
    void SetUp() override {
        VmTest::SetUp();
        DevDescriptor d{};
        // The log device's default descriptor is switched to file output, so lines go to "$LG$",
        // the file that log() reads back.
        QX_DevDefault(QX_DEV_LOG, &d, nullptr);
        d.model = LOG_OUT_FILE;
        ASSERT_TRUE(LogInit(&d, "$LG$"));
    }
    void TearDown() override {
        LogTerm();
        VmTest::TearDown();
    }
    // Reads the whole file on each call, so logged() sees every line written since the file was
    // last removed.
    static std::string log() {
        std::ifstream f("$LG$", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // A substring match, so the expected text may be part of a longer logged line.
    static bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // Every load here is meant to fail, so a null module is expected each time.
    void load(const std::vector<uint8_t>& bytes) {
        writeFile("m.wmlsc", bytes);
        EXPECT_EQ(wmlsLoadModule("m.wmlsc", "m.wmlsc", nullptr), nullptr);
    }
};

TEST_F(TraceTest, LoaderErrorsNameTheFailingStep) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{}, {"Error: reading version number", "Error: reading module header"}},
        {{0x01, 0x80}, {"Error: reading code size"}},
        {{0x01, 0x05, 0x81, 0x80, 0x00}, {"Error: reading number of constants", "Error: reading module constant pool"}},
        {{0x01, 0x05, 0x01}, {"Error: reading constants char set"}},
        {{0x01, 0x05, 0x01, 0x6A, 0x07}, {"Error: reading constant of unknown type '7'"}},
        {{0x01, 0x05, 0x01, 0x6A, 0x06}, {"Error: reading constant of not supported type 'string with external char encoding definition'"}},
        {{0x01, 0x05, 0x01, 0x6A, 0x02, 0x00}, {"Error: reading constant of type '32 bit signed integer'"}},
        {{0x01, 0x05, 0x01, 0x6A, 0x04, 0x05, 'a'}, {"Error: reading constant content of type 'UTF-8 string'"}},
        {{0x01, 0x05, 0x00, 0x6A, 0x01, 0x09}, {"Error: reading pragma of unknown type '9'", "Error: reading module pragma pool"}},
        {{0x01, 0x05, 0x00, 0x6A, 0x01, 0x03, 0x00, 0x00}, {"Error: reading pragma scheme of type 'user agent property and scheme'"}},
        {{0x01, 0x05, 0x00, 0x6A, 0x00, 0x01, 0x01, 0x05}, {"Error: reading index of function name", "Error: reading module function pool"}},
        {{0x01, 0x05, 0x00, 0x6A, 0x00, 0x01, 0x01, 0x00, 0x04, 'a'}, {"Error: reading content of function name"}},
        {{0x01, 0x05, 0x00, 0x6A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, op::RETURN_ES}, {"Error: reading the function code"}},
    };
    // The file is removed before each case, so a line left by an earlier case cannot satisfy a
    // later one; a failure prints the whole log.
    for (const Case& c : cases) {
        std::remove("$LG$");
        load(c.bytes);
        for (const auto& line : c.lines) EXPECT_TRUE(logged(line)) << line << "\n" << log();
    }
    // A bad version byte fails silently.
    std::remove("$LG$");
    load({0x03, 0x00});
    // No line containing "Error:" may appear at all, not just a particular one.
    EXPECT_FALSE(logged("Error:"));
}

// Three functions in one module reach three interpreter paths: a clean return, a stack left
// uneven, and a call to a module URL that cannot be loaded.
TEST_F(TraceTest, ProgressInstructionsAndInterpreterErrors) {
    QxModuleWriter w;
    w.addString("package://nowhere/x.wmlsc");
    w.addString("f");
    w.functions.push_back(fn("add", 0, 0, {op::CONST_1, op::CONST_1, op::ADD, op::RETURN}));
    // "extra" pushes two values but returns only one, which leaves the stack in the state the
    // interpreter rejects.
    w.functions.push_back(fn("extra", 0, 1, {op::CONST_1, op::CONST_1, op::RETURN}));
    // The expected request line shows that this call takes its URL and function name from the
    // module's two string constants.
    w.functions.push_back(fn("far", 0, 0, {op::CALL_URL, 0, 1, 0, op::RETURN}));
    writePackage("p", {{"a.wmlsc", w}});
    // The first call loads the module, which produces the loader's progress lines; the instruction
    // names come from running "add".
    ASSERT_TRUE(VM_ScriptCallFunc("package://p/a.wmlsc", "add", 0));
    for (const char* line : {"Loading header info...", "Loading constant pool...", "Loading pragma pool...",
                             "Loading function pool...", "Module loaded sucessfully", "CONST_1", "ADD", "RETURN"})
        EXPECT_TRUE(logged(line)) << line;
    EXPECT_FALSE(VM_ScriptCallFunc("package://p/a.wmlsc", "extra", 0));
    EXPECT_TRUE(logged("Error: stack is not in valid state"));
    EXPECT_FALSE(VM_ScriptCallFunc("package://p/a.wmlsc", "far", 0));
    EXPECT_TRUE(logged("Module \"package://p/a.wmlsc\" request url \"package://nowhere/x.wmlsc\" to execute \"f\""));
    EXPECT_TRUE(logged("Error: loading module from url \"package://nowhere/x.wmlsc\""));
    // A name that is not in the module fails, and the log line shows the name with "()" and the
    // module's URL.
    EXPECT_FALSE(VM_ScriptCallFunc("package://p/a.wmlsc", "none", 0));
    EXPECT_TRUE(logged("Error: function \"none()\" not found at URL \"package://p/a.wmlsc\""));
    EXPECT_TRUE(wmlsUnloadPackage("package://p"));
    EXPECT_TRUE(logged("Unload: \"package://p\""));
}

}  // namespace
