// Geometry of the project's colour touch terminal skin "QxTouch", shared by
// the drawing program (skin_draw.cpp) and kept in step with
// skins/config-touch.ini (the key areas there are these rectangles). The
// display is a 240 x 320 graphic touch screen shown pixel for pixel; the
// text lines of the display font FG00 (cells of 10 x 19) make 24 columns
// and 16 lines of it.
#pragma once

#include "assets/skin_layout.h"

namespace touch_skin {

using skin::Key;
using skin::kBlue;
using skin::kGreen;
using skin::kGrey;
using skin::kRed;
using skin::kYellow;

constexpr int kWidth = 300, kHeight = 680;

constexpr int kDisplayLeft = 30, kDisplayTop = 56, kDisplayWidth = 240, kDisplayHeight = 320;

constexpr Key kKeys[] = {
    {"keyF1", "F1", "", 30, 392, 44, 24, 59, kBlue},
    {"keyF2", "F2", "", 79, 392, 44, 24, 60, kBlue},
    {"keyF3", "F3", "", 128, 392, 44, 24, 61, kBlue},
    {"keyF4", "F4", "", 177, 392, 44, 24, 62, kBlue},
    {"keySpace", "ALPHA", "", 226, 392, 44, 24, 46, kGrey},
    {"key1", "1", "QZ", 40, 426, 64, 34, 49, kGrey},
    {"key2", "2", "ABC", 118, 426, 64, 34, 50, kGrey},
    {"key3", "3", "DEF", 196, 426, 64, 34, 51, kGrey},
    {"key4", "4", "GHI", 40, 466, 64, 34, 52, kGrey},
    {"key5", "5", "JKL", 118, 466, 64, 34, 53, kGrey},
    {"key6", "6", "MNO", 196, 466, 64, 34, 54, kGrey},
    {"key7", "7", "PRS", 40, 506, 64, 34, 55, kGrey},
    {"key8", "8", "TUV", 118, 506, 64, 34, 56, kGrey},
    {"key9", "9", "WXY", 196, 506, 64, 34, 57, kGrey},
    {"keyStar", "*", "", 40, 546, 64, 34, 38, kGrey},
    {"key0", "0", "", 118, 546, 64, 34, 48, kGrey},
    {"keyHash", "#", "", 196, 546, 64, 34, 46, kGrey},
    {"keyCancel", "CANCEL", "", 40, 592, 64, 36, 27, kRed},
    {"keyClear", "CLEAR", "", 118, 592, 64, 36, 8, kYellow},
    {"keyEnter", "ENTER", "", 196, 592, 64, 36, 13, kGreen},
};

}  // namespace touch_skin
