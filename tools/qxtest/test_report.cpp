// The results of a qxtest run (see test_report.h): read from the unit-test
// report, shown as one line per failing function with a closing count, and
// written as JUnit XML.
#include "tools/qxtest/test_report.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

namespace {

// Returns the member's text only when it exists and is a JSON string; a missing key or a number
// gives nullptr, which each caller replaces with its own default message.
const char* stringMember(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// "ERRO DE EXECUÇÃO (7)" gets its meaning added: "... (7): operand stack underflow".
std::string explainRunError(const std::string& message) {
    // The last '(' is taken, so an earlier parenthesis in the text does not hide the code;
    // rfind(prefix, 0) is a starts-with test. For the message ending "(7)", sscanf reads 7 and ":
    // operand stack underflow" is appended, while a code with no meaning (such as 2) leaves the
    // message unchanged.
    size_t open = message.rfind('(');
    if (message.rfind("ERRO DE EXECU", 0) != 0 || open == std::string::npos) return message;
    int code = 0;
    if (std::sscanf(message.c_str() + open, "(%d)", &code) != 1) return message;
    std::string meaning = runErrorMeaning(code);
    return meaning.empty() ? message : message + ": " + meaning;
}

TestCaseResult readCase(const cJSON* function) {
    TestCaseResult result;
    // A function's object sits in "functions" under its own name, so the cJSON key is the test
    // name; a keyless item gives an empty name.
    result.name = function->string ? function->string : "";
    const char* status = stringMember(function, "status");
    const char* message = stringMember(function, "message");
    const cJSON* duration = cJSON_GetObjectItemCaseSensitive(function, "duration");
    // The reported duration is divided by 1000, so 1500 becomes 1.5 seconds; a missing or
    // non-numeric duration leaves seconds as constructed.
    if (cJSON_IsNumber(duration)) result.seconds = duration->valuedouble / 1000.0;
    // A function named expectError<N>_... tests a run-time error: a script
    // cannot catch an error that stops it, so it passes when it stops with error N.
    int wantedError = 0;
    // sscanf returns 1 once the number after "expectError" is converted, so the match depends on
    // the prefix and digits.
    if (std::sscanf(result.name.c_str(), "expectError%d_", &wantedError) == 1) {
        // The whole expected stop text is built and compared exactly: for wantedError 7 the
        // message must end in "(7)" with nothing after it.
        const std::string stop = "ERRO DE EXECU\xC3\x87\xC3\x83O (" + std::to_string(wantedError) + ")";
        // Passes only when the run stopped (status FAILURE) with exactly that message; a function
        // that returns normally fails here, and the outcome is otherwise left as constructed.
        if (!status || std::strcmp(status, "FAILURE") != 0 || !message || stop != message) {
            result.outcome = TestOutcome::Failed;
            result.message = "expected to stop with " + stop + (message ? std::string(", got ") + message : "");
        }
        return result;
    }
    // A missing status counts as an error, not a failure, and the run-time error code is
    // explained.
    if (!status || std::strcmp(status, "SUCCESS") != 0) {
        result.outcome = TestOutcome::Error;
        result.message = explainRunError(message ? message : "no status");
    } else if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(function, "result"))) {
        result.outcome = TestOutcome::Failed;
        result.message = message ? message : "returned false";
    }
    return result;
}

// Three decimals for JUnit time attributes: 1.5 becomes "1.500".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

// Codes not listed give an empty string, which explainRunError treats as "no meaning to add".
std::string runErrorMeaning(int code) {
    switch (code) {
        case -1: return "no such module or function";
        case -2: return "the operand stack is in a wrong state";
        case 1: return "bad bytecode";
        case 3: return "wrong number of arguments";
        case 4: return "function not found";
        case 5: return "module not found or not loadable";
        case 7: return "operand stack underflow";
        case 8: return "Lang.abort called";
        case 9: return "operand stack overflow";
        case 10: return "out of memory";
        case 11: return "Lang.exit called";
        default: return "";
    }
}

// False only when the text is not JSON or has no "testResult" array; root is freed on that path
// too, and every element of the array becomes one suite.
bool readUnitTestReport(const std::string& json, const std::string& packageName, std::vector<TestSuiteResult>& out) {
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* packages = root ? cJSON_GetObjectItemCaseSensitive(root, "testResult") : nullptr;
    if (!cJSON_IsArray(packages)) {
        cJSON_Delete(root);
        return false;
    }
    for (const cJSON* pkg = packages->child; pkg; pkg = pkg->next) {
        TestSuiteResult suite;
        const char* url = stringMember(pkg, "packageName");
        suite.name = url ? url : "";
        std::string module = suite.name.substr(suite.name.find_last_of('/') + 1);
        suite.className = packageName + "." + module.substr(0, module.rfind(".wmlsc"));
        const char* status = stringMember(pkg, "status");
        // A module that did not load keeps its error, yet any functions listed are still read.
        if (!status || std::strcmp(status, "SUCCESS") != 0) {
            const char* message = stringMember(pkg, "message");
            suite.loadError = message ? message : "the module did not load";
        }
        const cJSON* functions = cJSON_GetObjectItemCaseSensitive(pkg, "functions");
        for (const cJSON* f = functions ? functions->child : nullptr; f; f = f->next) suite.cases.push_back(readCase(f));
        out.push_back(std::move(suite));
    }
    // Every string was copied into std::string above, so nothing points into the freed tree.
    cJSON_Delete(root);
    return true;
}

std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters other than tab, newline and CR are not allowed in XML 1.0
                // text, so each becomes '?'; bytes from 0x80 up pass through unchanged.
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') out += '?';
                else out += static_cast<char>(c);
        }
    }
    return out;
}

std::string junitXml(const std::vector<TestSuiteResult>& suites) {
    size_t tests = 0, failures = 0, errors = 0;
    double seconds = 0;
    std::string body;
    for (const TestSuiteResult& suite : suites) {
        size_t suiteFailures = 0, suiteErrors = 0;
        double suiteSeconds = 0;
        std::string cases;
        // A load error is reported as an extra testcase named "(load)", which is why suiteTests
        // adds one for it.
        if (!suite.loadError.empty()) {
            ++suiteErrors;
            cases += "    <testcase name=\"(load)\" classname=\"" + xmlEscape(suite.className) + "\" time=\"0.000\">\n" +
                     "      <error message=\"" + xmlEscape(suite.loadError) + "\" type=\"load\"/>\n    </testcase>\n";
        }
        for (const TestCaseResult& c : suite.cases) {
            suiteSeconds += c.seconds;
            cases += "    <testcase name=\"" + xmlEscape(c.name) + "\" classname=\"" + xmlEscape(suite.className) +
                     "\" time=\"" + number(c.seconds) + "\"";
            if (c.outcome == TestOutcome::Passed) {
                cases += "/>\n";
                continue;
            }
            // Error outcomes become <error> and Failed ones <failure>; passed cases were closed as
            // empty elements above.
            const bool error = c.outcome == TestOutcome::Error;
            (error ? suiteErrors : suiteFailures)++;
            cases += std::string(">\n      <") + (error ? "error" : "failure") + " message=\"" + xmlEscape(c.message) +
                     "\" type=\"" + (error ? "run-time error" : "assertion") + "\"/>\n    </testcase>\n";
        }
        size_t suiteTests = suite.cases.size() + (suite.loadError.empty() ? 0 : 1);
        body += "  <testsuite name=\"" + xmlEscape(suite.name) + "\" tests=\"" + std::to_string(suiteTests) +
                "\" failures=\"" + std::to_string(suiteFailures) + "\" errors=\"" + std::to_string(suiteErrors) +
                "\" time=\"" + number(suiteSeconds) + "\">\n" + cases + "  </testsuite>\n";
        tests += suiteTests;
        failures += suiteFailures;
        errors += suiteErrors;
        seconds += suiteSeconds;
    }
    // The root totals are the sums of the per-suite counts and times gathered in the loop.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"qxtest\" tests=\"" + std::to_string(tests) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" +
           number(seconds) + "\">\n" + body + "</testsuites>\n";
}
