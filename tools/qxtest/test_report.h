// The results of a qxtest run and the two ways they are shown: one line per
// failing test function plus a closing count on the terminal, and JUnit XML,
// the report format CI servers read.
#pragma once

#include <string>
#include <vector>

enum class TestOutcome { Passed, Failed, Error };

struct TestCaseResult {
    std::string name;     // the function name
    TestOutcome outcome = TestOutcome::Passed;
    std::string message;  // why it failed (UTF-8)
    double seconds = 0;
};

// One module run by qxvm -u (or a package that could not be built or loaded).
struct TestSuiteResult {
    std::string name;       // the module URL, e.g. package://t/t.wmlsc
    std::string className;  // package.module, e.g. t.t
    std::string loadError;  // set when the module did not build or load: no cases ran
    std::vector<TestCaseResult> cases;
};

// What an interpreter error code in "ERRO DE EXECUÇÃO (n)" means, in words;
// empty for an unknown code.
std::string runErrorMeaning(int code);

// Reads a suite's cases from a qxvm -u report (JSON text); false when the
// text is not such a report. One suite per entry of "testResult".
bool readUnitTestReport(const std::string& json, const std::string& packageName, std::vector<TestSuiteResult>& out);

// The document of a whole run.
std::string junitXml(const std::vector<TestSuiteResult>& suites);

// Characters of text escaped for XML attributes and text; characters XML 1.0
// does not allow become '?'.
std::string xmlEscape(const std::string& text);
