/*
 * Holds the terminal display's state in memory: a text grid of cols x lines bytes with one
 * attribute per cell, an RGBA image layer at the graphic resolution, the backlight and the last
 * touched point. Each reader and writer takes the one mutex for its whole call, so snapshot copies
 * text, attributes and image from a single moment. The touched point is a lone atomic, so a press
 * is stored without the lock. displayLineMarkup turns a row into Pango markup,
 * terminalBitmapToRgba turns terminal bitmaps into RGBA, and displayModel hands out one shared
 * instance.
 */
#include "terminal/display_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/qx_wait.h"

namespace {

constexpr uint8_t kBlank = ' ';

// Bytes that Pango markup cannot hold or that would show as garbage: the C0
// and C1 control ranges and DEL.
bool isControl(uint8_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Escapes the five XML special characters and turns control bytes into blanks; every other byte,
// Latin-1 ones included, passes through as a single byte.
void appendEscaped(std::string& out, uint8_t c) {
    switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += static_cast<char>(isControl(c) ? kBlank : c); break;
    }
}

}  // namespace

// text and attrs need at least cols bytes. Reverse video and underlined blanks use the current
// backlight colour, so they follow the light.
std::string displayLineMarkup(const uint8_t* text, const uint8_t* attrs, int cols, bool backlight) {
    const char* colour = backlight ? kBacklightOnColour : kBacklightOffColour;
    std::string out;
    for (int i = 0; i < cols; ++i) {
        uint8_t c = text[i];
        switch (attrs[i]) {
            case kAttrNormal:
                appendEscaped(out, c);
                break;
            case kAttrUnderline:
                if (c == kBlank) {
                    // An underlined blank is a digit in the background colour, so the
                    // underline runs across the cell.
                    out += "<span foreground=\"";
                    out += colour;
                    out += "\" underline_color=\"black\"><u>0</u></span>";
                } else {
                    out += "<u>";
                    appendEscaped(out, c);
                    out += "</u>";
                }
                break;
            case kAttrReverse:
                out += "<span foreground=\"";
                out += colour;
                out += "\" background=\"black\">";
                appendEscaped(out, c);
                out += "</span>";
                break;
            default:
                break;  // other attributes produce no text
        }
    }
    return out;
}

// data holds size / width pages of width bytes; each byte is one column of eight pixels with bit 0
// on top, and leftover bytes are ignored. A set bit gives opaque black and a clear bit transparent
// white: with width 2, bit 3 of data[2] is pixel (0, 11).
std::vector<uint8_t> terminalBitmapToRgba(int width, int size, const uint8_t* data) {
    if (!data || width <= 0 || size <= 0) return {};
    const int pages = size / width;
    const int height = pages * 8;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int page = 0; page < pages; ++page) {
        for (int col = 0; col < width; ++col) {
            uint8_t bits = data[page * width + col];
            for (int bit = 0; bit < 8; ++bit) {
                uint8_t* px = &rgba[(static_cast<size_t>(page * 8 + bit) * width + col) * 4];
                bool set = (bits >> bit) & 1;
                px[0] = px[1] = px[2] = set ? 0 : 255;
                px[3] = set ? 255 : 0;
            }
        }
    }
    return rgba;
}

void touchToGraphic(double eventX, double eventY, int widgetWidth, int widgetHeight, int pixelWidth,
                    int pixelHeight, int* x, int* y) {
    // Negative coordinates count as 0 and a widget side of 0 or less as 1: graphic width 128,
    // widget width 256 and x 100.7 give 128 * 100 / 256 = 50.
    auto whole = [](double v) { return v < 0 ? 0u : static_cast<unsigned>(v); };
    unsigned w = widgetWidth > 0 ? static_cast<unsigned>(widgetWidth) : 1u;
    unsigned h = widgetHeight > 0 ? static_cast<unsigned>(widgetHeight) : 1u;
    *x = static_cast<int>(static_cast<unsigned>(std::max(pixelWidth, 0)) * whole(eventX) / w);
    *y = static_cast<int>(static_cast<unsigned>(std::max(pixelHeight, 0)) * whole(eventY) / h);
}

// The display has 21 columns, 8 lines and no image layer until configure is called.
DisplayModel::DisplayModel() { configure(21, 8, 0, 0); }

// Resets everything: the text is blank, the attributes normal, the image transparent, the
// backlight on and no touch pending.
void DisplayModel::configure(int cols, int lines, int pixelWidth, int pixelHeight) {
    std::lock_guard lock(mutex_);
    cols_ = std::max(cols, 1);
    lines_ = std::max(lines, 1);
    pixelWidth_ = std::max(pixelWidth, 0);
    pixelHeight_ = std::max(pixelHeight, 0);
    text_.assign(static_cast<size_t>(cols_) * lines_, kBlank);
    attrs_.assign(text_.size(), kAttrNormal);
    image_.assign(static_cast<size_t>(pixelWidth_) * pixelHeight_ * 4, 0);
    imageEmpty_ = true;
    backlight_ = true;
    touched_.store(kNoTouch);
}

int DisplayModel::cols() const {
    std::lock_guard lock(mutex_);
    return cols_;
}
int DisplayModel::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}
int DisplayModel::pixelWidth() const {
    std::lock_guard lock(mutex_);
    return pixelWidth_;
}
int DisplayModel::pixelHeight() const {
    std::lock_guard lock(mutex_);
    return pixelHeight_;
}

// The size, the backlight and a pending touch are kept.
void DisplayModel::clear() {
    std::lock_guard lock(mutex_);
    std::fill(text_.begin(), text_.end(), kBlank);
    std::fill(attrs_.begin(), attrs_.end(), kAttrNormal);
    std::fill(image_.begin(), image_.end(), 0);
    imageEmpty_ = true;
}

bool DisplayModel::clearLine(int line, uint8_t attr) {
    std::lock_guard lock(mutex_);
    if (line < 0 || line >= lines_) return false;
    size_t at = static_cast<size_t>(line) * cols_;
    std::fill_n(text_.begin() + at, cols_, kBlank);
    std::fill_n(attrs_.begin() + at, cols_, attr);
    return true;
}

// Text is cut at the right edge and never wrapped: "HELLO" at column 18 of 21 writes "HEL".
bool DisplayModel::putString(int line, int column, uint8_t attr, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text.empty() || line < 0 || line >= lines_ || column < 0 || column >= cols_) return false;
    size_t n = std::min(text.size(), static_cast<size_t>(cols_ - column));
    size_t at = static_cast<size_t>(line) * cols_ + column;
    std::memcpy(&text_[at], text.data(), n);
    std::fill_n(attrs_.begin() + at, n, attr);
    return true;
}

void DisplayModel::setBacklight(bool on) {
    std::lock_guard lock(mutex_);
    backlight_ = on;
}

bool DisplayModel::backlight() const {
    std::lock_guard lock(mutex_);
    return backlight_;
}

// page is an eight-pixel band from 0 to 7, and the whole bitmap must fit. Its rows replace the
// layer's rows, transparent pixels included; with fewer bytes than width, nothing is drawn and the
// empty flag stays as it was.
bool DisplayModel::putImage(int x, int page, int width, int size, const uint8_t* data) {
    std::lock_guard lock(mutex_);
    if (!data || width <= 0 || size <= 0 || page < 0 || page > 7 || x < 0) return false;
    if (x + width > pixelWidth_ || (page + size / width) * 8 > pixelHeight_) return false;
    std::vector<uint8_t> rgba = terminalBitmapToRgba(width, size, data);
    const int height = size / width * 8;
    for (int row = 0; row < height; ++row) {
        size_t dst = (static_cast<size_t>(page * 8 + row) * pixelWidth_ + x) * 4;
        std::memcpy(&image_[dst], &rgba[static_cast<size_t>(row) * width * 4], static_cast<size_t>(width) * 4);
    }
    if (height > 0) imageEmpty_ = false;
    return true;
}

// Returns the raw bytes, exactly cols of them, trailing blanks included.
std::string DisplayModel::lineText(int line) const {
    std::lock_guard lock(mutex_);
    if (line < 0 || line >= lines_) return {};
    return std::string(reinterpret_cast<const char*>(&text_[static_cast<size_t>(line) * cols_]), cols_);
}

std::vector<uint8_t> DisplayModel::lineAttributes(int line) const {
    std::lock_guard lock(mutex_);
    if (line < 0 || line >= lines_) return {};
    auto first = attrs_.begin() + static_cast<ptrdiff_t>(line) * cols_;
    return std::vector<uint8_t>(first, first + cols_);
}

std::string DisplayModel::lineMarkup(int line) const {
    std::lock_guard lock(mutex_);
    if (line < 0 || line >= lines_) return {};
    size_t at = static_cast<size_t>(line) * cols_;
    return displayLineMarkup(&text_[at], &attrs_[at], cols_, backlight_);
}

std::vector<uint8_t> DisplayModel::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

bool DisplayModel::imageIsEmpty() const {
    std::lock_guard lock(mutex_);
    return imageEmpty_;
}

// A single lock covers every field, so the copy never mixes two updates.
DisplaySnapshot DisplayModel::snapshot() const {
    std::lock_guard lock(mutex_);
    DisplaySnapshot s;
    s.cols = cols_;
    s.lines = lines_;
    s.pixelWidth = pixelWidth_;
    s.pixelHeight = pixelHeight_;
    s.backlight = backlight_;
    s.imageEmpty = imageEmpty_;
    s.text = text_;
    s.attrs = attrs_;
    s.image = image_;
    return s;
}

// Only the last touch is kept. x and y take 16 bits each, so (10, 20) is stored as 0x000A0014.
void DisplayModel::setTouched(int x, int y) {
    touched_.store((static_cast<uint32_t>(x & 0xFFFF) << 16) | static_cast<uint32_t>(y & 0xFFFF));
    QX_WaitWake();  // a touch ends key and touch waits
}

bool DisplayModel::peekTouched(int* x, int* y) const {
    uint32_t v = touched_.load();
    bool pending = v != kNoTouch;
    if (x) *x = pending ? static_cast<int>(v >> 16) : -1;
    if (y) *y = pending ? static_cast<int>(v & 0xFFFF) : -1;
    return pending;
}

// The exchange empties the slot, so each touch is taken once; -1 means no touch is pending.
bool DisplayModel::takeTouched(int* x, int* y) {
    uint32_t v = touched_.exchange(kNoTouch);
    bool pending = v != kNoTouch;
    if (x) *x = pending ? static_cast<int>(v >> 16) : -1;
    if (y) *y = pending ? static_cast<int>(v & 0xFFFF) : -1;
    return pending;
}

DisplayModel& displayModel() {
    static DisplayModel model;
    return model;
}
