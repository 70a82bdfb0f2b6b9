// The file rules of pictures and settings files (core/qx_cli.h), for every
// kind of file that can sit at the path: writePicture replaces a regular
// file, follows a symbolic link, writes a device in place and refuses a
// named pipe; readRegularFile reads regular files only. Neither ever waits
// for the other end of a pipe: each call that has not returned within 5 s
// fails the test (and is set free by opening the pipe's other end).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "core/qx_cli.h"
#include "tools/cli/tests/cli_test_support.h"

namespace {

constexpr const char* kPicture = "\x89PNG picture bytes";

// Runs `call` on a thread of its own; false (and the test failed) when it
// waits on the named pipe at `pipe` for 5 s.
bool returnsPromptly(const std::function<void()>& call, const std::string& pipe, int openFlags) {
    auto running = std::async(std::launch::async, call);
    if (running.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    ADD_FAILURE() << "waits for the other end of " << pipe;
    int other = open(pipe.c_str(), openFlags | O_NONBLOCK);
    running.wait();
    if (other >= 0) close(other);
    return false;
}

enum class Kind { Regular, Missing, Device, Pipe, PipeWithReader, LinkToRegular, LinkToPipe, DanglingLink, Directory };

struct PictureCase {
    Kind kind;
    const char* name;
    bool written;          // the picture reaches the file (or the link's file)
    const char* refusal;   // else the end of the message
};

const PictureCase kPictureCases[] = {
    {Kind::Regular, "Regular", true, nullptr},
    {Kind::Missing, "Missing", true, nullptr},
    {Kind::Device, "Device", true, nullptr},
    {Kind::Pipe, "Pipe", false, "out.png is a named pipe; pictures are written to files and devices only"},
    {Kind::PipeWithReader, "PipeWithReader", false,
     "out.png is a named pipe; pictures are written to files and devices only"},
    {Kind::LinkToRegular, "LinkToRegular", true, nullptr},
    {Kind::LinkToPipe, "LinkToPipe", false, "out.png is a named pipe; pictures are written to files and devices only"},
    {Kind::DanglingLink, "DanglingLink", true, nullptr},
    {Kind::Directory, "Directory", false, "out.png is a directory, not a file"},
};

class PictureTargets : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureTargets, KeepTheKindOfTargetAndNeverWait) {
    const PictureCase& c = GetParam();
    QxScratchDir dir("qxpicture-test");
    ASSERT_TRUE(dir.ok());
    const std::string target = "out.png";
    std::string landing = target;  // the file the picture lands in
    int reader = -1;
    switch (c.kind) {
        case Kind::Regular: writeFile(target, "an older picture"); break;
        case Kind::Missing: break;
        case Kind::Device:
            if (geteuid() != 0 || mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                GTEST_SKIP() << "making a device node needs root";
            break;
        case Kind::Pipe: ASSERT_EQ(mkfifo(target.c_str(), 0600), 0); break;
        case Kind::PipeWithReader:
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
            reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            break;
        case Kind::LinkToRegular:
            writeFile("real.png", "old");
            ASSERT_EQ(symlink("real.png", target.c_str()), 0);
            landing = "real.png";
            break;
        case Kind::LinkToPipe:
            ASSERT_EQ(mkfifo("pipe", 0600), 0);
            ASSERT_EQ(symlink("pipe", target.c_str()), 0);
            break;
        case Kind::DanglingLink:
            ASSERT_EQ(symlink("made.png", target.c_str()), 0);
            landing = "made.png";
            break;
        case Kind::Directory: ASSERT_EQ(mkdir(target.c_str(), 0700), 0); break;
    }
    struct stat before {};
    lstat(target.c_str(), &before);

    bool ok = false;
    std::string error;
    ASSERT_TRUE(returnsPromptly([&] { ok = qxcli::writePicture(target, kPicture, &error); }, target, O_RDONLY));
    EXPECT_EQ(ok, c.written) << error;
    if (!c.written) {
        EXPECT_EQ(error, c.refusal);
    }

    struct stat after {};
    ASSERT_EQ(lstat(target.c_str(), &after), 0);
    if (c.kind != Kind::Missing) {
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the kind of the target changed";
    }
    if (c.written && c.kind != Kind::Device) {
        EXPECT_EQ(fileText(landing), kPicture);
    }
    if (c.kind == Kind::Regular || c.kind == Kind::Missing) {
        EXPECT_TRUE(S_ISREG(after.st_mode));
    }
    if (reader >= 0) {
        char buffer[64];
        EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "a refused picture reached the pipe";
        close(reader);
    }
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_NE(e.path().filename().string().rfind(".out.png.", 0), 0u) << "temporary file left: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureTargets, ::testing::ValuesIn(kPictureCases),
                         [](const ::testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

TEST(RegularFiles, OnlyRegularFilesAreReadAndNothingWaits) {
    QxScratchDir dir("qxsettings-test");
    ASSERT_TRUE(dir.ok());
    writeFile("config.ini", "[General]\n");
    ASSERT_EQ(symlink("config.ini", "link.ini"), 0);
    ASSERT_EQ(mkfifo("pipe.ini", 0600), 0);
    ASSERT_EQ(mkdir("folder.ini", 0700), 0);
    writeFile("big.ini", std::string(101, 'x'));
    struct Case {
        const char* path;
        const char* error;  // null: read
    };
    const Case cases[] = {
        {"config.ini", nullptr},
        {"link.ini", nullptr},
        {"pipe.ini", "pipe.ini is a named pipe, not a regular file"},
        {"folder.ini", "folder.ini is a directory, not a regular file"},
        {"/dev/null", "/dev/null is a device, not a regular file"},
        {"big.ini", "big.ini is larger than 100 bytes"},
        {"absent.ini", "cannot read absent.ini: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string text, error;
        bool ok = false;
        ASSERT_TRUE(returnsPromptly([&] { ok = qxcli::readRegularFile(c.path, 100, text, &error); }, c.path, O_WRONLY));
        EXPECT_EQ(ok, c.error == nullptr) << c.path << ": " << error;
        if (c.error) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(text, "[General]\n");
        }
    }
}

}  // namespace
