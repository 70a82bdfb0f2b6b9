// The terminal's display: one surface (terminal/surface.h) registered as
// SurfaceId::Display, shown in the skin's display area. Its text grid is the
// display's lines and columns, its raster the image layer at the terminal's
// graphic resolution (display.width x display.height), its backlight the
// display's; the last touched point lives with it.
#pragma once

#include "terminal/surface.h"

inline constexpr const char* kBacklightOnColour = "#FFFFFF";
inline constexpr const char* kBacklightOffColour = "#BEBE00";
// The display font (a Pango family list); its size is chosen so that "W"
// fits one cell of the display area.
inline constexpr const char* kDisplayFont = "Courier New, monospace";
inline constexpr SurfaceStyle kDisplayStyle{kBacklightOnColour, kBacklightOffColour, kDisplayFont};

// Everything the display shows, copied at one moment.
using DisplaySnapshot = SurfaceSnapshot;

// A press at (eventX, eventY) on a widget of widgetWidth x widgetHeight pixels
// as a point of the graphic resolution: graphic size x whole pixel / widget
// size, unsigned, multiplication first.
void touchToGraphic(double eventX, double eventY, int widgetWidth, int widgetHeight, int pixelWidth,
                    int pixelHeight, int* x, int* y);

// The terminal's one display (created and registered on first use).
Surface& displayModel();
