// Packages that fail to load, run as a user runs them (the real qxvm binary
// in a scratch working directory): the report keeps its fixed text, and the
// reason is written to stderr and the log; an empty GNU tar archive is an
// empty package.
#include <cjson/cJSON.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "vm/tests/vm_test_support.h"

using namespace qxtest;
namespace op = qxop;

namespace {

struct QxvmRun {
    std::string out;
    std::string err;
};

QxvmRun runQxvmBoth(const std::string& args) {
    const std::string cmd = std::string(QXVM_BINARY) + " " + args + " 2>stderr.txt";
    QxvmRun r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    pclose(p);
    std::ifstream f("stderr.txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    r.err = ss.str();
    return r;
}

std::string readText(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The message of the first package of a -u report.
std::string reportMessage(const std::string& out) {
    cJSON* root = cJSON_Parse(out.c_str());
    cJSON* pkg = root ? cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "testResult"), 0) : nullptr;
    cJSON* msg = pkg ? cJSON_GetObjectItem(pkg, "message") : nullptr;
    std::string text = cJSON_IsString(msg) ? msg->valuestring : "(no message)";
    cJSON_Delete(root);
    return text;
}

class LoadFailureTest : public VmTest {};

TEST_F(LoadFailureTest, ADamagedArchiveKeepsTheReportTextAndSaysWhy) {
    // An entry whose size field claims more data than the archive holds.
    std::vector<uint8_t> header(512, 0);
    std::memcpy(header.data(), "m.wmlsc", 7);
    std::memcpy(header.data() + 100, "0000644", 7);
    std::memcpy(header.data() + 124, "00000100000", 11);
    header[156] = '0';
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : header) sum += b;
    char text[16];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(header.data() + 148, text, 7);
    header.resize(2048, 0);
    writeFile("bad.qxtar", header);
    const QxvmRun r = runQxvmBoth("-u package://bad/m.wmlsc");
    // The report's text starts as it always did and says which file was read and why it failed.
    EXPECT_EQ(reportMessage(r.out),
              "Error: Module not found at URL \"package://bad/m.wmlsc\" (found bad.qxtar in the working directory, "
              "kept as R000: archive \"R000\": size field runs past the end of the archive (header at offset 0))");
    EXPECT_NE(r.err.find("size field runs past the end of the archive"), std::string::npos) << r.err;
    EXPECT_NE(readText("$LG$").find("size field runs past the end of the archive"), std::string::npos);
}

TEST_F(LoadFailureTest, AMalformedModuleSaysWhereItBroke) {
    QxModuleWriter w;
    w.functions.push_back(fn("passes", 0, 0, {op::CONST_TRUE, op::RETURN}));
    std::vector<uint8_t> bytes = serialise(w);
    bytes.resize(bytes.size() - 1);  // the code of the last function is cut
    writeFile("m.wmlsc", bytes);
    pack("cut.qxtar", {"m.wmlsc"});
    const QxvmRun r = runQxvmBoth("-u package://cut/m.wmlsc");
    EXPECT_EQ(reportMessage(r.out),
              "Error: Module not found at URL \"package://cut/m.wmlsc\" (found cut.qxtar in the working directory, "
              "kept as R001: malformed module: reading the function code at offset 19)");
    EXPECT_NE(r.err.find("malformed module: reading the function code at offset"), std::string::npos) << r.err;
}

TEST_F(LoadFailureTest, TheEmptyGnuTarArchiveIsAnEmptyPackage) {
    ASSERT_EQ(std::system("tar -cf empty.qxtar -T /dev/null"), 0);
    const QxvmRun r = runQxvmBoth("-u package://empty/m.wmlsc");
    EXPECT_EQ(reportMessage(r.out),
              "Error: Module not found at URL \"package://empty/m.wmlsc\" (found empty.qxtar in the working "
              "directory, kept as R000: archive \"R000\" has no entry \"m.wmlsc\")");
    EXPECT_NE(r.err.find("has no entry \"m.wmlsc\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("checksum"), std::string::npos) << r.err;
}

}  // namespace
