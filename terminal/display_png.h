// The display as a picture: a snapshot of the display model drawn the way the
// window's display widget draws it (backlight colour, the image layer scaled
// to the widget, one text line per row of cells in the display font with its
// attributes), without a window or an X display, encoded as PNG.
#pragma once

#include <string>

#include "terminal/display_model.h"

// The file a picture asked for by SIGUSR1 goes to: the environment variable
// names it, else the default in the working directory.
inline constexpr const char* kScreenshotVariable = "QXVM_SCREENSHOT";
inline constexpr const char* kScreenshotDefault = "qxvm-screenshot.png";
const char* screenshotPath();

// Writes bytes as the file at path through a temporary file of the same
// folder renamed into place. False with a one-line reason.
bool writeFileReplacing(const char* path, const std::string& bytes, std::string* error);

// Draws the snapshot at width x height pixels (the skin's display area) and
// appends the PNG bytes to `png`. False with a one-line reason in `error`.
bool displayRenderPng(const DisplaySnapshot& display, int width, int height, std::string* png, std::string* error);

// The font size (points) the display uses for cells of cellWidth x
// cellHeight pixels: the largest size from 1.5 up, in steps of 0.5, whose
// "W" fits the cell, at most 70; 1.0 when not even 1.5 fits. `measure` gives
// the pixel size of "W" at a size.
template <class Measure>
double displayFontSize(int cellWidth, int cellHeight, Measure measure) {
    double size = 1.5;
    for (; size < 70.01; size += 0.5) {
        int w = 0, h = 0;
        measure(size, &w, &h);
        if (w > cellWidth || h > cellHeight) break;
    }
    return size - 0.5;
}
