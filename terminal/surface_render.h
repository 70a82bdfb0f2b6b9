// The one renderer: draws a surface snapshot (terminal/surface.h) with cairo
// and Pango. The window's display view draws its damaged rectangles with it,
// the screenshot of the control channel and the SIGUSR1 pictures are made
// with it, so the window and every picture of the same screen show the same
// pixels.
//
// The look: the background in the backlight colour; the raster stretched to
// the shown size with bilinear filtering; over it one text line per row of
// cells (the rows share the height equally), centred in its row, in the
// surface's font at the largest half-point size whose "W" fits one cell; a
// full line of cols characters is centred across the width, so the margins
// left and right of the text are even and every line starts at the same x;
// the attributes are Pango markup (surfaceLineMarkup). A graphic surface shows its raster without the text grid. Text is
// laid out at 96 dots per inch with the font options of a cairo image
// surface: every caller draws into an image surface, so the pixels do not
// depend on an X server's settings.
#pragma once

#include <cairo.h>

#include <string>

#include "terminal/surface.h"

// The file a picture asked for by SIGUSR1 goes to: the environment variable
// names it, else the default in the working directory.
inline constexpr const char* kScreenshotVariable = "QXVM_SCREENSHOT";
inline constexpr const char* kScreenshotDefault = "qxvm-screenshot.png";
const char* screenshotPath();

// The largest side of a picture the renderer makes, in pixels.
inline constexpr int kRenderMaxSide = 4096;

// Draws the part `area` (shown pixels) of the snapshot onto cr, whose user
// space is the surface's shown pixels (the caller scales for another size).
// Only pixels of `area` within the snapshot's own area change.
void surfaceDraw(cairo_t* cr, const SurfaceSnapshot& snapshot, const SurfaceRect& area);

// The whole snapshot drawn at width x height pixels, as PNG bytes appended to
// `png`. False with a one-line reason in `error`.
bool surfaceRenderPng(const SurfaceSnapshot& snapshot, int width, int height, std::string* png, std::string* error);

// Appends a cairo image surface, encoded as PNG, to `png`. False with a
// one-line reason in `error`.
bool pictureEncodePng(cairo_surface_t* image, std::string* png, std::string* error);

// The font size (points) for cells of cellWidth x cellHeight pixels: the
// largest size from 1.5 up, in steps of 0.5, whose "W" fits the cell, at most
// 70; 1.0 when not even 1.5 fits. `measure` gives the pixel size of "W" at a
// size.
template <class Measure>
double surfaceFontSize(int cellWidth, int cellHeight, Measure measure) {
    double size = 1.5;
    for (; size < 70.01; size += 0.5) {
        int w = 0, h = 0;
        measure(size, &w, &h);
        if (w > cellWidth || h > cellHeight) break;
    }
    return size - 0.5;
}
