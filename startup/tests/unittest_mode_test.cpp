// The program's unit-test and text modes, run as a user runs them: the real
// qxvm binary on packages in a scratch working directory.
#include <cjson/cJSON.h>
#include <sys/wait.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "startup/app.h"
#include "core/qx_clock.h"
#include "core/qx_terminal.h"
#include "terminal/qx_display.h"
#include "typed/typed_value.h"
#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

std::string runQxvm(const std::string& args, int* status = nullptr) {
    std::string cmd = std::string(QXVM_BINARY) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

std::string readAll(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The text with every run of digits replaced by one "0".
std::string withoutNumbers(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i]));
        const bool follows = i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]));
        if (!digit) out += text[i];
        else if (!follows) out += '0';
    }
    return out;
}

// A package "t" whose functions return what the tests below expect.
QxModuleWriter testModule() {
    QxModuleWriter w;
    uint16_t ok = w.addString("ok");
    uint16_t x = w.addString("x");
    uint16_t n17 = w.addInteger(17);
    w.functions.push_back(fn("passes", 0, 0, {op::CONST_TRUE, op::RETURN}));
    w.functions.push_back(fn("returnsFalse", 0, 0, {op::CONST_FALSE, op::RETURN}));
    w.functions.push_back(fn("returnsOk", 0, 0, {uint8_t(op::LOAD_CONST_S | ok), op::RETURN}));
    w.functions.push_back(fn("underflows", 0, 0, {op::POP, op::RETURN_ES}));
    w.functions.push_back(fn("afterFailure", 0, 0, {uint8_t(op::LOAD_CONST_S | ok), op::RETURN}));
    w.functions.push_back(fn("takesArgument", 1, 0, {op::CONST_TRUE, op::RETURN}));
    w.functions.push_back(fn("", 0, 0, {op::CONST_TRUE, op::RETURN}));  // local: not a test
    // A 131072-byte message: "x" doubled 17 times.
    w.functions.push_back(fn("bigMessage", 0, 2,
                             {uint8_t(op::LOAD_CONST_S | x), op::STORE_VAR_S | 0, op::CONST_0, op::STORE_VAR_S | 1,
                              op::LOAD_VAR_S | 1, uint8_t(op::LOAD_CONST_S | n17), op::LT, op::TJUMP_FW_S | 6,
                              op::LOAD_VAR_S | 0, op::LOAD_VAR_S | 0, op::ADD, op::STORE_VAR_S | 0,
                              op::INCR_VAR_S | 1, op::JUMP_BW_S | 9, op::LOAD_VAR_S | 0, op::RETURN}));
    return w;
}

class UnitTestModeTest : public VmTest {};

TEST_F(UnitTestModeTest, ReportShapeAndResults) {
    writePackage("t", {{"t.wmlsc", testModule()}});
    std::string out = runQxvm("-u package://t/t.wmlsc package://missing/m.wmlsc");
    cJSON* root = cJSON_Parse(out.c_str());
    ASSERT_NE(root, nullptr) << out.substr(0, 200);
    cJSON* results = cJSON_GetObjectItemCaseSensitive(root, "testResult");
    ASSERT_EQ(cJSON_GetArraySize(results), 2);

    cJSON* pkg = cJSON_GetArrayItem(results, 0);
    // Members in order: packageName, functions, status.
    ASSERT_STREQ(pkg->child->string, "packageName");
    ASSERT_STREQ(pkg->child->next->string, "functions");
    ASSERT_STREQ(pkg->child->next->next->string, "status");
    EXPECT_STREQ(cJSON_GetObjectItem(pkg, "status")->valuestring, "SUCCESS");
    cJSON* fns = cJSON_GetObjectItem(pkg, "functions");
    // Only exported functions without arguments, in the name table's order.
    std::vector<std::string> names;
    for (cJSON* f = fns->child; f; f = f->next) names.push_back(f->string);
    EXPECT_EQ(names, (std::vector<std::string>{"passes", "returnsFalse", "returnsOk", "underflows", "afterFailure",
                                               "bigMessage"}));

    auto field = [&](const char* fn, const char* key) { return cJSON_GetObjectItem(cJSON_GetObjectItem(fns, fn), key); };
    EXPECT_TRUE(cJSON_IsTrue(field("passes", "result")));
    EXPECT_EQ(field("passes", "message"), nullptr);
    EXPECT_TRUE(cJSON_IsFalse(field("returnsFalse", "result")));
    EXPECT_EQ(field("returnsFalse", "message"), nullptr);
    EXPECT_STREQ(field("returnsOk", "message")->valuestring, "ok");
    EXPECT_STREQ(field("underflows", "status")->valuestring, "FAILURE");
    EXPECT_STREQ(field("underflows", "message")->valuestring, "ERRO DE EXECU\xC3\x87\xC3\x83O (7)");
    // A failing function does not make the next one fail without running.
    EXPECT_STREQ(field("afterFailure", "status")->valuestring, "SUCCESS");
    EXPECT_STREQ(field("afterFailure", "message")->valuestring, "ok");
    EXPECT_EQ(std::string(field("bigMessage", "message")->valuestring).size(), 131072u);
    // Measurements, in order after the result.
    const char* order[] = {"status", "result", "message", "duration", "freeRamStart", "freeVMStart", "vDinamicaStart",
                           "freeRamFinish", "freeVMFinish", "vDinamicaFinish"};
    cJSON* item = cJSON_GetObjectItem(fns, "returnsOk")->child;
    for (const char* key : order) {
        ASSERT_NE(item, nullptr) << key;
        EXPECT_STREQ(item->string, key);
        item = item->next;
    }
    EXPECT_GT(field("passes", "freeVMStart")->valuedouble, 16000.0);

    cJSON* missing = cJSON_GetArrayItem(results, 1);
    EXPECT_STREQ(cJSON_GetObjectItem(missing, "status")->valuestring, "ERROR");
    EXPECT_STREQ(cJSON_GetObjectItem(missing, "message")->valuestring,
                 "Error: Module not found at URL \"package://missing/m.wmlsc\" (looked for missing.qxtar, missing "
                 "and missing.qxz in the working directory: none is there)");
    EXPECT_EQ(cJSON_GetObjectItem(missing, "functions")->child, nullptr);
    cJSON_Delete(root);
}

TEST_F(UnitTestModeTest, ReportFileHoldsTheWholeReportAndNothingIsPrinted) {
    writePackage("t", {{"t.wmlsc", testModule()}});
    std::string printed = runQxvm("-u package://t/t.wmlsc");
    std::string quiet = runQxvm("-u -o report.json package://t/t.wmlsc");
    EXPECT_EQ(quiet, "");
    std::string file = readAll("report.json");
    EXPECT_GT(file.size(), 65536u);
    cJSON* root = cJSON_Parse(file.c_str());
    ASSERT_NE(root, nullptr) << "the report file is complete JSON";
    cJSON_Delete(root);
    // The same report either way, but for the measured numbers (durations, free memory).
    EXPECT_EQ(withoutNumbers(file), withoutNumbers(printed));
    // -t as well, options first.
    EXPECT_EQ(runQxvm("-u -t -o r2.json package://t/t.wmlsc"), "");
    EXPECT_EQ(withoutNumbers(readAll("r2.json")), withoutNumbers(file));
}

// The system package decides whether start-up succeeds.
QxModuleWriter systemPackage(std::vector<uint8_t> initCode, std::vector<uint8_t> nameCode = {},
                             std::vector<uint8_t> versionCode = {}) {
    QxModuleWriter w;
    w.addString("true");
    w.addString("Caixa");
    w.addString("2.5");
    w.functions.push_back(fn("init", 0, 0, std::move(initCode)));
    if (!nameCode.empty()) w.functions.push_back(fn("MODULE_NAME", 0, 0, std::move(nameCode)));
    if (!versionCode.empty()) w.functions.push_back(fn("MODULE_VERSION", 0, 0, std::move(versionCode)));
    return w;
}

TEST_F(UnitTestModeTest, InitDecidesWhetherTheTerminalStarts) {
    writePackage("t", {{"t.wmlsc", testModule()}});
    struct Case {
        std::vector<uint8_t> init;
        bool starts;
    };
    const Case cases[] = {
        {{op::CONST_1, op::RETURN}, true},
        {{op::LOAD_CONST_S | 0, op::RETURN}, true},  // the string true counts as 1
        {{op::CONST_0, op::RETURN}, false},
        {{op::CONST_TRUE, op::CONST_1, op::ADD, op::RETURN}, false},  // 2
        {{op::POP, op::RETURN_ES}, true},  // a failed call does not stop start-up
    };
    for (const Case& c : cases) {
        writePackage("qxvm", {{"qxvm.wmlsc", systemPackage(c.init)}});
        int status = -1;
        std::string out = runQxvm("-u package://t/t.wmlsc", &status);
        EXPECT_EQ(!out.empty(), c.starts) << out.substr(0, 100);
        // A terminal that does not start is a failure the exit status shows.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.starts ? 0 : 1);
    }
}

// qxvm -t as a user runs it: the exit status says whether the run failed.
// A failed "init" call does not stop the start; an "init" that returns
// anything but 1 does; "main" stopped by a run-time error exits with 1 at
// once (text mode shows no 8 s error screen) and says why on stderr.
TEST_F(UnitTestModeTest, TextModeExitStatusSaysWhetherTheRunFailed) {
    struct Case {
        const char* what;
        std::vector<uint8_t> init, main;
        int status;
        const char* stderrHas;  // "" for nothing
    };
    const std::vector<uint8_t> ok = {op::CONST_1, op::RETURN};
    const std::vector<uint8_t> underflow = {op::POP, op::RETURN_ES};
    const Case cases[] = {
        {"main returns", ok, {op::RETURN_ES}, 0, ""},
        {"main stops with a run-time error", ok, underflow, 1, "ERRO DE EXECU\xC3\x87\xC3\x83O (7)"},
        {"init fails, main returns", underflow, {op::RETURN_ES}, 0, ""},
        {"init fails, main fails", underflow, underflow, 1, "ERRO DE EXECU\xC3\x87\xC3\x83O (7)"},
        {"init returns 0", {op::CONST_0, op::RETURN}, {op::RETURN_ES}, 1, "the terminal did not start"},
    };
    for (const Case& c : cases) {
        QxModuleWriter sys = systemPackage(c.init);
        sys.functions.push_back(fn("main", 0, 0, c.main));
        writePackage("qxvm", {{"qxvm.wmlsc", sys}});
        const std::string cmd = std::string(QXVM_BINARY) + " -t 2>&1 >/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string err;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
        const int status = pclose(p);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what << "; stderr: " << err;
        if (*c.stderrHas) EXPECT_NE(err.find(c.stderrHas), std::string::npos) << c.what << "; stderr: " << err;
        else EXPECT_EQ(err, "") << c.what;
    }
}

TEST_F(UnitTestModeTest, ApplicationNameAndVersion) {
    QxVirtualClock clock;  // the 2 s start-up pause of each start passes at once
    QxClockScope scope(clock);
    VM_Term();
    writePackage("qxvm", {{"qxvm.wmlsc", systemPackage({op::CONST_1, op::RETURN})}});
    ASSERT_TRUE(QX_TerminalInit());
    char name[kAppNameSize];
    EXPECT_STREQ(AppName(name), "QxVM");
    uint16_t id = 0;
    TVersion v{};
    EXPECT_EQ(AppVersion(&id, &v), 0x01000000u);
    EXPECT_EQ(id, 5);
    QX_TerminalTerm();

    writePackage("qxvm", {{"qxvm.wmlsc", systemPackage({op::CONST_1, op::RETURN}, {op::LOAD_CONST_S | 1, op::RETURN},
                                                      {op::LOAD_CONST_S | 2, op::RETURN})}});
    ASSERT_TRUE(QX_TerminalInit());
    EXPECT_STREQ(AppName(name), "Caixa");
    EXPECT_EQ(AppVersion(nullptr, &v), 0x02050000u);
    EXPECT_EQ(v.major, 2);
    EXPECT_EQ(v.minor, 5);
    EXPECT_EQ(v.release, 0);
    EXPECT_EQ(v.build, 0);
    TList* modules = AppGetModules();
    ASSERT_NE(modules, nullptr);
    EXPECT_EQ(modules->count, 17);
    auto* first = static_cast<TList*>(static_cast<TVariant*>(modules->items[0])->value);
    auto* nameField = static_cast<TString*>(static_cast<TVariant*>(first->items[0])->value);
    EXPECT_STREQ(reinterpret_cast<const char*>(nameField->data), "QxVM");
    auto* ver = static_cast<TVersion*>(static_cast<TVariant*>(first->items[1])->value);
    EXPECT_EQ(ver->major, 1);
    EXPECT_EQ(ver->minor, 10);
    EXPECT_EQ(ver->release, 4);
    EXPECT_EQ(ver->build, 3);
    EXPECT_EQ(*static_cast<uint16_t*>(static_cast<TVariant*>(first->items[2])->value), 4);
    TypeDestroy(QX_TYPE_STRUCT, &modules);
    QX_TerminalTerm();
    EXPECT_EQ(clock.elapsed(), 4000u) << "two starts with the window's 2 s pause";
    ASSERT_TRUE(VM_Init());  // for the fixture's TearDown
}

TEST_F(UnitTestModeTest, PackageFilesAreLeftAloneWithoutAResourceLayer) {
    writePackage("t", {{"t.wmlsc", testModule()}});
    std::string before = readAll("t.qxtar");
    QxFixFiles();
    EXPECT_EQ(readAll("t.qxtar"), before);
}

TEST_F(UnitTestModeTest, FailedMainShowsTheRunErrorOnTheDisplay) {
    // main fails with a stack underflow: the error text goes to the display
    // and stays 8 s where a display shows it; text mode shows no screen (the
    // error goes to stderr) and does not wait.
    struct Case {
        uint8_t hidden;
        uint32_t shownMs;
    };
    for (const Case c : {Case{0, 8000}, Case{1, 0}}) {
        QxModuleWriter sys = systemPackage({op::CONST_1, op::RETURN});
        sys.functions.push_back(fn("main", 0, 0, {op::POP, op::RETURN_ES}));
        writePackage("qxvm", {{"qxvm.wmlsc", sys}});
        VM_Term();
        gHiddenMode = 1;  // no 2 s start-up pause
        ASSERT_TRUE(QX_TerminalInit());
        gHiddenMode = c.hidden;
        QxVirtualClock clock;  // the 8 s pass at once
        QxClockScope scope(clock);
        uint32_t t0 = QX_GetTicks();
        EXPECT_FALSE(AppMain());
        EXPECT_EQ(QX_GetTicks() - t0, c.shownMs) << "hidden mode " << int{c.hidden};
        EXPECT_STREQ(QX_DispLineText(1), "ERRO DE EXECU\xC7\xC3O (7)");
        QX_TerminalTerm();
        gHiddenMode = 0;
        ASSERT_TRUE(VM_Init());
    }
}

}  // namespace
