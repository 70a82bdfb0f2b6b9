// Geometry of the project's handheld payment terminal skin "QxPos", shared by
// the drawing program (skin_draw.cpp) and kept in step with skins/config.ini
// (the key areas there are these rectangles).
#pragma once

namespace skin {

constexpr int kWidth = 300, kHeight = 560;

// Display area on the picture: 21 columns x 8 lines of 10 x 16 pixels.
constexpr int kDisplayLeft = 42, kDisplayTop = 62, kDisplayWidth = 216, kDisplayHeight = 128;

struct Key {
    const char* section;  // config.ini section suffix
    const char* label;
    const char* hint;     // letters printed under a digit
    int left, top, width, height;
    int tag;              // config.ini Tag
    unsigned colour;      // 0xRRGGBB
};

// Key labels: a digit or sign large, a word in one size and weight for every
// key (the bold 5 x 7 letters), dark on light keys and white on dark ones.
constexpr unsigned kGrey = 0xD8DCE0, kRed = 0xD03030, kYellow = 0xE8C020, kGreen = 0x30A040, kBlue = 0x8090A8;

constexpr Key kKeys[] = {
    {"keyF1", "F1", "", 30, 212, 44, 26, 59, kBlue},
    {"keyF2", "F2", "", 79, 212, 44, 26, 60, kBlue},
    {"keyF3", "F3", "", 128, 212, 44, 26, 61, kBlue},
    {"keyF4", "F4", "", 177, 212, 44, 26, 62, kBlue},
    {"keySpace", "ALPHA", "", 226, 212, 44, 26, 46, kGrey},
    {"key1", "1", "QZ", 40, 252, 64, 40, 49, kGrey},
    {"key2", "2", "ABC", 118, 252, 64, 40, 50, kGrey},
    {"key3", "3", "DEF", 196, 252, 64, 40, 51, kGrey},
    {"key4", "4", "GHI", 40, 302, 64, 40, 52, kGrey},
    {"key5", "5", "JKL", 118, 302, 64, 40, 53, kGrey},
    {"key6", "6", "MNO", 196, 302, 64, 40, 54, kGrey},
    {"key7", "7", "PRS", 40, 352, 64, 40, 55, kGrey},
    {"key8", "8", "TUV", 118, 352, 64, 40, 56, kGrey},
    {"key9", "9", "WXY", 196, 352, 64, 40, 57, kGrey},
    {"keyStar", "*", "", 40, 402, 64, 40, 38, kGrey},
    {"key0", "0", "", 118, 402, 64, 40, 48, kGrey},
    {"keyHash", "#", "", 196, 402, 64, 40, 46, kGrey},
    {"keyCancel", "CANCEL", "", 40, 458, 64, 40, 27, kRed},
    {"keyClear", "CLEAR", "", 118, 458, 64, 40, 8, kYellow},
    {"keyEnter", "ENTER", "", 196, 458, 64, 40, 13, kGreen},
};

}  // namespace skin
