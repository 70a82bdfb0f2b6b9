// The display surface and the conversion of a touch on the display area to
// the terminal's graphic resolution.
#include "terminal/display_model.h"

#include <algorithm>
#include <memory>

void touchToGraphic(double eventX, double eventY, int widgetWidth, int widgetHeight, int pixelWidth,
                    int pixelHeight, int* x, int* y) {
    auto whole = [](double v) { return v < 0 ? 0u : static_cast<unsigned>(v); };
    unsigned w = widgetWidth > 0 ? static_cast<unsigned>(widgetWidth) : 1u;
    unsigned h = widgetHeight > 0 ? static_cast<unsigned>(widgetHeight) : 1u;
    *x = static_cast<int>(static_cast<unsigned>(std::max(pixelWidth, 0)) * whole(eventX) / w);
    *y = static_cast<int>(static_cast<unsigned>(std::max(pixelHeight, 0)) * whole(eventY) / h);
}

Surface& displayModel() {
    // Registered once and never dropped, so a lookup by id always finds it.
    static const std::shared_ptr<Surface> display = [] {
        auto surface = std::make_shared<Surface>(SurfaceId::Display, kDisplayStyle);
        surfaceRegister(surface);
        return surface;
    }();
    return *display;
}
