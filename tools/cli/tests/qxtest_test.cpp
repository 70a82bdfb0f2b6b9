// qxtest as CI runs it: a package with passing and failing tests gives one
// line per failing function, the closing count, exit status 1 and a JUnit
// XML file that an XML parser reads back with the same counts.
#include <expat.h>

#include <map>
#include <vector>

#include "tools/cli/tests/cli_test_support.h"

namespace {

std::string qxtest() { return quoted(QXTEST_PATH) + " --qxvm " + quoted(QXVM_PATH) + " --stubs " + quoted(QX_STUBS); }

// The elements of an XML document with their attributes, in document order.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
};

bool parseXml(const std::string& text, std::vector<XmlElement>& elements) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, [](void* user, const XML_Char* name, const XML_Char** attrs) {
        XmlElement e{name, {}};
        for (int i = 0; attrs[i]; i += 2) e.attributes[attrs[i]] = attrs[i + 1];
        static_cast<std::vector<XmlElement>*>(user)->push_back(std::move(e));
    });
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

TEST(Qxtest, FailingTestsAreListedCountedAndReportedAsJUnit) {
    QxScratchDir dir("qxtest-test");
    ASSERT_TRUE(dir.ok());
    CommandResult r = runCommand(qxtest() + " --junit junit.xml " + quoted(QX_TESTDATA "/mixed"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "FAIL  package://mixed/mixed.wmlsc saysWhy: expected 5, got 4\n"
              "FAIL  package://mixed/mixed.wmlsc returnsFalse: returned false\n"
              "FAIL  package://mixed/mixed.wmlsc aborts: ERRO DE EXECU\xC3\x87\xC3\x83O (8): Lang.abort called\n"
              "1 passed, 3 failed\n");

    std::vector<XmlElement> xml;
    ASSERT_TRUE(parseXml(fileText("junit.xml"), xml)) << fileText("junit.xml");
    std::vector<std::string> order;
    for (const XmlElement& e : xml) order.push_back(e.name == "testcase" ? e.attributes.at("name") : e.name);
    EXPECT_EQ(order, (std::vector<std::string>{"testsuites", "testsuite", "addsUp", "saysWhy", "failure",
                                               "returnsFalse", "failure", "aborts", "error"}));
    ASSERT_EQ(xml.size(), 9u);
    EXPECT_EQ(xml[0].attributes["tests"], "4");
    EXPECT_EQ(xml[0].attributes["failures"], "2");
    EXPECT_EQ(xml[0].attributes["errors"], "1");
    EXPECT_EQ(xml[1].attributes["name"], "package://mixed/mixed.wmlsc");
    EXPECT_EQ(xml[1].attributes["tests"], "4");
    EXPECT_EQ(xml[4].name, "failure");
    EXPECT_EQ(xml[4].attributes["message"], "expected 5, got 4");
    EXPECT_EQ(xml[5].attributes["classname"], "mixed.mixed");
    EXPECT_EQ(xml[8].attributes["message"], "ERRO DE EXECU\xC3\x87\xC3\x83O (8): Lang.abort called");
}

TEST(Qxtest, PassingPackageExitsZero) {
    QxScratchDir dir("qxtest-test");
    ASSERT_TRUE(dir.ok());
    CommandResult r = runCommand(qxtest() + " " + quoted(QX_EXAMPLE "/cart/cart.wmls"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "2 passed, 0 failed\n");
}

TEST(Qxtest, PackageThatDoesNotCompileFails) {
    QxScratchDir dir("qxtest-test");
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directory("broken");
    writeFile("broken/broken.wmls", "extern function f( {\n");
    CommandResult r = runCommand(qxtest() + " broken");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("ERROR package://broken: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n0 passed, 1 failed\n"), std::string::npos) << r.out;
}

// Four tests each return a 2 MiB Latin-1 text: together (8 MiB, 16 MiB as
// UTF-8) more than the terminal's arena holds. The report is still whole.
TEST(Qxtest, ReportLargerThanTheArenaIsWritten) {
    QxScratchDir dir("qxtest-test");
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directory("big");
    std::string source = "function big() { var s = \"\\xE9\"; for (var i = 0; i < 21; i++) s = s + s; return s; }\n";
    for (int i = 1; i <= 4; ++i) source += "extern function t" + std::to_string(i) + "() { return big(); }\n";
    writeFile("big/big.wmls", source);
    CommandResult r = runCommand(qxtest() + " --junit j.xml big");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\n0 passed, 4 failed\n"), std::string::npos) << r.out.substr(0, 200) << r.err;
    // Each failure line carries the whole 2 MiB text as UTF-8 (two bytes a character).
    EXPECT_GT(r.out.size(), size_t{4} * (size_t{4} << 20));
}

}  // namespace
