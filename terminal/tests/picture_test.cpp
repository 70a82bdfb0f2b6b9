// Pictures from outside: the declared size is checked before anything is
// allocated for the pixels, and picture files are read only when regular.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/tests/qx_scratch_dir.h"
#include "terminal/picture.h"
#include "terminal/tests/declared_pictures.h"

namespace {

using declared_pictures::declaredBmp;
using declared_pictures::declaredPng;

// A real picture of width x height, encoded by GdkPixbuf.
std::string realPng(int width, int height) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(p, 0x336699FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(p, &buffer, &size, "png", nullptr, nullptr);
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(p);
    return out;
}

GdkPixbuf* decode(const std::string& bytes, std::string* error) {
    return pictureDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "the picture", error);
}

TEST(Picture, DeclaredSizesAboveTheLimitAreRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* declared;
    };
    const Case cases[] = {
        {"PNG 30000 x 30000 (3.6 GB of pixels)", declaredPng(30000, 30000), "30000 x 30000"},
        {"PNG one pixel too wide", declaredPng(4097, 1), "4097 x 1"},
        {"PNG one pixel too high", declaredPng(1, 4097), "1 x 4097"},
        {"BMP 30000 x 30000", declaredBmp(30000, 30000), "30000 x 30000"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(decode(c.bytes, &error), nullptr) << c.what;
        EXPECT_EQ(error, std::string("the picture declares ") + c.declared +
                             " pixels; pictures may have at most 4096 pixels on a side")
            << c.what;
    }
    EXPECT_LT(declaredPng(30000, 30000).size(), 70u);
}

// BMP and icon headers state lengths the decoder allocates before reading
// pixels; lengths beyond the data are refused first.
TEST(Picture, HeadersWhoseLengthsReachPastTheDataAreRefused) {
    std::string bigInfo = declaredBmp(2, 2);  // 70 bytes
    bigInfo[14] = 0x00;
    bigInfo[15] = 0x28;
    bigInfo[16] = 0x00;
    bigInfo[17] = static_cast<char>(0x9B);  // info header of 0x9B002800 bytes
    std::string farPixels = declaredBmp(2, 2);
    farPixels[13] = 0x2E;  // pixels at offset 0x2E000036
    // An icon directory of one entry whose 40 bytes start at offset 22 of a 30-byte file.
    std::string icon("\0\0\1\0\1\0", 6);
    icon += std::string("\2\2\0\0\1\0\x20\0", 8);
    icon += std::string("\x28\0\0\0\x16\0\0\0", 8);
    icon += std::string(8, '\0');
    const std::pair<const char*, std::string> cases[] = {
        {"BMP info header", bigInfo}, {"BMP pixel offset", farPixels}, {"icon entry", icon}};
    for (const auto& [what, bytes] : cases) {
        std::string error;
        EXPECT_EQ(decode(bytes, &error), nullptr) << what;
        EXPECT_EQ(error, "the picture is damaged: its header gives lengths beyond its " + std::to_string(bytes.size()) +
                             " bytes")
            << what;
    }
}

TEST(Picture, PicturesUpToTheLimitAreDecoded) {
    for (auto [width, height] : {std::pair{3, 2}, std::pair{4096, 1}}) {
        std::string error;
        GdkPixbuf* p = decode(realPng(width, height), &error);
        ASSERT_NE(p, nullptr) << error;
        EXPECT_EQ(gdk_pixbuf_get_width(p), width);
        EXPECT_EQ(gdk_pixbuf_get_height(p), height);
        g_object_unref(p);
    }
}

TEST(Picture, WhatIsNoPictureSaysSo) {
    std::string error;
    EXPECT_EQ(decode("", &error), nullptr);
    EXPECT_EQ(error, "the picture is empty");
    EXPECT_EQ(decode("not a picture at all", &error), nullptr);
    EXPECT_EQ(error.rfind("the picture cannot be decoded", 0), 0u) << error;
}

TEST(Picture, PictureFilesAreReadOnlyWhenRegular) {
    QxScratchDir dir("picture");
    ASSERT_TRUE(dir.ok());
    std::string error;
    // The tray icon with the size of a small file and of a huge picture.
    std::ofstream("icon.ico", std::ios::binary) << declaredPng(60000, 30000);
    EXPECT_EQ(pictureLoadFile("icon.ico", &error), nullptr);
    EXPECT_EQ(error, "icon.ico declares 60000 x 30000 pixels; pictures may have at most 4096 pixels on a side");
    EXPECT_EQ(pictureLoadFile("absent.ico", &error), nullptr);
    EXPECT_EQ(error, "cannot read absent.ico: No such file or directory");
    // A named pipe is refused at once, not read until a writer comes.
    ASSERT_EQ(mkfifo("pipe.ico", 0600), 0);
    auto loading = std::async(std::launch::async, [&] { return pictureLoadFile("pipe.ico", &error); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the picture reader waits for a writer of the named pipe";
        close(open("pipe.ico", O_WRONLY));
    }
    EXPECT_EQ(loading.get(), nullptr);
    EXPECT_EQ(error, "pipe.ico is a named pipe, not a regular file");
    std::ofstream("good.png", std::ios::binary) << realPng(5, 7);
    GdkPixbuf* good = pictureLoadFile("good.png", &error);
    ASSERT_NE(good, nullptr) << error;
    EXPECT_EQ(gdk_pixbuf_get_height(good), 7);
    g_object_unref(good);
}

}  // namespace
