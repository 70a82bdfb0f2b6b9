// Where the programs' output options write: a regular file is replaced as a
// whole, a missing one is made, a device or a named pipe is written in place
// and stays what it was, a symbolic link keeps pointing at the file it names
// (which gets the output). Checked for qxc -o, qxpack -o and qxvm -u -o.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tools/cli/tests/cli_test_support.h"

namespace {

enum class Target { Regular, Missing, Device, Pipe, Symlink };

struct Tool {
    const char* name;
    std::string command;   // with the output path as "T"
    std::string expected;  // the output starts with this
};

// qxc writes a module (first byte: version 1), qxpack an archive whose first
// entry is x.wmlsc, qxvm -u a JSON report.
std::vector<Tool> tools() {
    return {
        {"qxc", quoted(QXC_PATH) + " -o T x.wmls", std::string(1, '\x01')},
        {"qxpack", quoted(QXPACK_PATH) + " -o T x.wmlsc", "x.wmlsc"},
        {"qxvm", quoted(QXVM_PATH) + " -u -o T package://t/x.wmlsc", "{"},
    };
}

std::string replaceT(std::string command, const std::string& path) {
    size_t at = command.find(" T ");
    return command.replace(at + 1, 1, path);
}

void prepareInputs() {
    writeFile("x.wmls", "extern function passes() { return true; }\n");
    ASSERT_EQ(runCommand(quoted(QXC_PATH) + " -o x.wmlsc x.wmls").status, 0);
    ASSERT_EQ(runCommand(quoted(QXPACK_PATH) + " -o t.qxtar x.wmlsc").status, 0);
}

class OutputTargets : public ::testing::TestWithParam<Target> {};

TEST_P(OutputTargets, EveryToolKeepsTheKindOfTarget) {
    const Target kind = GetParam();
    if (kind == Target::Device && geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        QxScratchDir dir("qxout-test");
        ASSERT_TRUE(dir.ok());
        prepareInputs();
        const std::string target = "out";
        int reader = -1;
        struct stat before {};
        switch (kind) {
            case Target::Regular:
                writeFile(target, "old content that is longer than nothing at all");
                chmod(target.c_str(), 0640);
                break;
            case Target::Missing: break;
            case Target::Device:
                // The node of /dev/null (character device 1:3), made here.
                if (mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod not allowed here";
                break;
            case Target::Pipe:
                ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
                reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
                break;
            case Target::Symlink:
                writeFile("real", "old");
                ASSERT_EQ(symlink("real", target.c_str()), 0);
                break;
        }
        lstat(target.c_str(), &before);

        CommandResult r = runCommand(replaceT(tool.command, target));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");

        struct stat after {};
        ASSERT_EQ(lstat(target.c_str(), &after), 0);
        std::string written;
        switch (kind) {
            case Target::Regular:
                EXPECT_TRUE(S_ISREG(after.st_mode));
                EXPECT_EQ(after.st_mode & 0777, 0640u);  // the file's mode is kept
                written = fileText(target);
                break;
            case Target::Missing:
                EXPECT_TRUE(S_ISREG(after.st_mode));
                written = fileText(target);
                break;
            case Target::Device:
                EXPECT_TRUE(S_ISCHR(after.st_mode));
                EXPECT_EQ(after.st_rdev, before.st_rdev);
                EXPECT_EQ(after.st_ino, before.st_ino);
                break;
            case Target::Pipe: {
                EXPECT_TRUE(S_ISFIFO(after.st_mode));
                EXPECT_EQ(after.st_ino, before.st_ino);
                char buffer[65536];
                ssize_t n;
                while ((n = read(reader, buffer, sizeof buffer)) > 0) written.append(buffer, static_cast<size_t>(n));
                close(reader);
                break;
            }
            case Target::Symlink:
                EXPECT_TRUE(S_ISLNK(after.st_mode));
                written = fileText("real");
                break;
        }
        if (kind != Target::Device) {
            EXPECT_EQ(written.rfind(tool.expected, 0), 0u) << written.substr(0, 40);
            EXPECT_GT(written.size(), tool.expected.size());
        }
        // No temporary file is left behind.
        for (const auto& e : std::filesystem::directory_iterator("."))
            EXPECT_EQ(e.path().filename().string().rfind(".out.", 0), std::string::npos) << e.path();
    }
}

std::string kindName(const ::testing::TestParamInfo<Target>& info) {
    static const char* const kNames[] = {"Regular", "Missing", "Device", "Pipe", "Symlink"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputTargets,
                         ::testing::Values(Target::Regular, Target::Missing, Target::Device, Target::Pipe,
                                           Target::Symlink),
                         kindName);

TEST(OutputTargets, AFailedWriteLeavesTheOldFile) {
    QxScratchDir dir("qxout-test");
    ASSERT_TRUE(dir.ok());
    writeFile("x.wmls", "extern function f( {\n");
    writeFile("x.wmlsc", "old module");
    EXPECT_EQ(runCommand(quoted(QXC_PATH) + " x.wmls").status, 1);
    EXPECT_EQ(fileText("x.wmlsc"), "old module");
}

}  // namespace
