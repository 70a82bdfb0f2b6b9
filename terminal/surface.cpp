// Surfaces: the text grid, raster and damaged rectangle of one output device,
// the coalescing of their requests and the registry that names them (see
// surface.h). Every member function takes the surface's mutex; a request is
// posted only after the mutex is released, so a dispatcher that reads the
// surface while it is posted (the headless one does) never waits on it.
#include "terminal/surface.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/qx_terminal.h"
#include "core/qx_wait.h"
#include "terminal/ui_dispatch.h"

namespace {

constexpr uint8_t kBlank = ' ';

// Bytes that Pango markup cannot hold or that would show as garbage: the C0
// and C1 control ranges and DEL.
bool isControl(uint8_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Escapes the five characters that Pango markup reserves and passes any other byte through as one
// character, with control bytes turned into a blank: '<' becomes "&lt;", and 0x1B becomes ' '.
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

// a * b / c rounded down and up, for the non-negative sizes of surfaces.
int scaleDown(int a, int b, int c) { return c > 0 ? static_cast<int>(int64_t{a} * b / c) : 0; }
// Adds c - 1 before dividing so that any remainder rounds up: scaleUp(3, 10, 4) is (30 + 3) / 4 =
// 8, where scaleDown gives 7. The 64-bit product keeps a * b from overflowing int, and a divisor
// of 0 or less yields 0.
int scaleUp(int a, int b, int c) { return c > 0 ? static_cast<int>((int64_t{a} * b + c - 1) / c) : 0; }

// Turns edges into x, y, width and height; a right edge left of the left one gives a negative
// width, which SurfaceRect::empty counts as empty.
SurfaceRect fromEdges(int left, int top, int right, int bottom) { return {left, top, right - left, bottom - top}; }

}  // namespace

// An empty side is skipped so that a default {0,0,0,0} never drags the union to the origin:
// {5,5,2,2} united with {} stays {5,5,2,2}, and united with {10,0,1,1} gives {5,0,6,7}.
SurfaceRect SurfaceRect::united(const SurfaceRect& o) const {
    if (o.empty()) return *this;
    if (empty()) return o;
    return fromEdges(std::min(x, o.x), std::min(y, o.y), std::max(right(), o.right()), std::max(bottom(), o.bottom()));
}

// The overlap of the two edge ranges, e.g. {0,0,10,10} with {8,8,5,5} gives {8,8,2,2}; no overlap
// is returned as the default rectangle, so every empty result compares equal.
SurfaceRect SurfaceRect::intersected(const SurfaceRect& o) const {
    SurfaceRect r = fromEdges(std::max(x, o.x), std::max(y, o.y), std::min(right(), o.right()), std::min(bottom(), o.bottom()));
    return r.empty() ? SurfaceRect{} : r;
}

// Builds one fragment per cell, so the markup holds exactly the cells whose attribute is 0, 1 or
// 2; a cell with any other attribute adds nothing and the line comes out shorter.
std::string surfaceLineMarkup(const uint8_t* text, const uint8_t* attrs, int cols, const char* background) {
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
                    out += background;
                    out += "\" underline_color=\"black\"><u>0</u></span>";
                } else {
                    out += "<u>";
                    appendEscaped(out, c);
                    out += "</u>";
                }
                break;
            // Reverse video paints the cell black and writes its character in the background
            // colour, so it reads as inverted against the lit or unlit background.
            case kAttrReverse:
                out += "<span foreground=\"";
                out += background;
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

// Only whole pages count: pages is size / width, so width 24 and size 50 give 2 pages (48 bytes,
// 16 rows) and the last 2 bytes are ignored. The byte at page p, column c supplies rows p*8 to
// p*8+7 of column c.
std::vector<uint32_t> terminalBitmapToArgb(int width, int size, const uint8_t* data) {
    if (!data || width <= 0 || size <= 0) return {};
    const int pages = size / width;
    std::vector<uint32_t> argb(static_cast<size_t>(width) * static_cast<size_t>(pages) * 8);
    for (int page = 0; page < pages; ++page) {
        for (int col = 0; col < width; ++col) {
            const uint8_t bits = data[page * width + col];
            for (int bit = 0; bit < 8; ++bit)
                argb[static_cast<size_t>(page * 8 + bit) * width + col] = (bits >> bit) & 1 ? 0xFF000000u : 0u;
        }
    }
    return argb;
}

// ---- Surface ----

Surface::Surface(SurfaceId id, SurfaceStyle style) : id_(id), style_(style) { configure(21, 8, 0, 0); }

// Every buffer is reallocated blank, so the old contents are lost. The shown size is taken only
// when both sides are positive, else it is derived from the cells: configure(21, 8, 0, 0) gives
// 210 x 128.
void Surface::configure(int cols, int lines, int rasterWidth, int rasterHeight, int width, int height) {
    std::lock_guard lock(mutex_);
    cols_ = std::max(cols, 1);
    lines_ = std::max(lines, 1);
    rasterWidth_ = std::max(rasterWidth, 0);
    rasterHeight_ = std::max(rasterHeight, 0);
    width_ = width > 0 && height > 0 ? width : cols_ * kDefaultCellWidth;
    height_ = width > 0 && height > 0 ? height : lines_ * kDefaultCellHeight;
    text_.assign(static_cast<size_t>(cols_) * lines_, kBlank);
    attrs_.assign(text_.size(), kAttrNormal);
    raster_.assign(static_cast<size_t>(rasterWidth_) * rasterHeight_, 0);
    rasterEmpty_ = true;
    backlight_ = true;
    // A reader of the old geometry redraws everything anyway; the next write posts.
    damage_.reset();
    stats_ = {};
    // A touch recorded against the old geometry is dropped, not reported in the new one.
    touched_.store(kNoTouch);
}

int Surface::cols() const {
    std::lock_guard lock(mutex_);
    return cols_;
}
int Surface::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}
int Surface::pixelWidth() const {
    std::lock_guard lock(mutex_);
    return rasterWidth_;
}
int Surface::pixelHeight() const {
    std::lock_guard lock(mutex_);
    return rasterHeight_;
}
int Surface::width() const {
    std::lock_guard lock(mutex_);
    return width_;
}
int Surface::height() const {
    std::lock_guard lock(mutex_);
    return height_;
}

// Row edges come from scaleDown(height * line / lines), so the rows tile the height without gaps
// even when it does not divide: height 100 over 3 lines gives rows 0-33, 33-66 and 66-100.
SurfaceRect Surface::lineRow(int line, int lines, int width, int height) {
    const int top = scaleDown(height, line, lines), bottom = scaleDown(height, line + 1, lines);
    return fromEdges(0, top, width, bottom);
}

// The margin is clipped to the shown bounds, so the first line's damage starts at y = 0 rather
// than -2.
SurfaceRect Surface::lineDamageLocked(int line) const {
    SurfaceRect row = lineRow(line, lines_, width_, height_);
    return fromEdges(0, row.y - kTextMargin, width_, row.bottom() + kTextMargin).intersected(bounds());
}

// Bilinear filtering spreads a raster pixel over its neighbours' shown
// pixels too: one shown pixel more on every side.
SurfaceRect Surface::rasterToShownLocked(const SurfaceRect& p) const {
    // Left and top are rounded down and right and bottom up, so a partly covered shown pixel
    // counts: a raster 128 wide shown at 256 maps raster x 10..20 to 20..40, widened to 19..41.
    if (p.empty() || rasterWidth_ <= 0 || rasterHeight_ <= 0) return {};
    return fromEdges(scaleDown(p.x, width_, rasterWidth_) - 1, scaleDown(p.y, height_, rasterHeight_) - 1,
                     scaleUp(p.right(), width_, rasterWidth_) + 1, scaleUp(p.bottom(), height_, rasterHeight_) + 1)
        .intersected(bounds());
}

// The damage grows on every call, but only the first call after a take (or after notTaken) returns
// true; later writes ride on the request already out.
bool SurfaceDamage::add(const SurfaceRect& rect, SurfaceId id) {
    grow(rect);
    // Text mode shows nothing; a surface of its own has no reader to ask.
    if (requested_ || damage_.empty() || gHiddenMode || id == SurfaceId::Detached) return false;
    requested_ = true;
    return true;
}

// Resetting the whole object clears the outstanding flag too, so the next add asks for a request
// again.
SurfaceRect SurfaceDamage::take() {
    const SurfaceRect rect = damage_;
    *this = SurfaceDamage{};
    return rect;
}

// The request carries the rectangle of the write that asked for it; what later writes add reaches
// the reader through takeDamage.
bool surfacePostChanged(SurfaceId id, const SurfaceRect& rect) {
    UiRequest request{UiRequestKind::SurfaceChanged, 0, {}};
    request.surface = id;
    request.rect = rect;
    return uiPost(std::move(request));
}

// Counts the write even when the clipped rectangle is empty and adds nothing to the damage.
bool Surface::damageLocked(const SurfaceRect& rect) {
    ++stats_.writes;
    return damage_.add(rect.intersected(bounds()), id_);
}

// Runs with the mutex released and takes it only afterwards for the bookkeeping; a refused post
// clears the outstanding flag, so the next write's add returns true and posts again.
void Surface::post(const SurfaceRect& rect) {
    const bool posted = surfacePostChanged(id_, rect);
    std::lock_guard lock(mutex_);
    if (posted) ++stats_.requestsPosted;
    else damage_.notTaken();  // nobody took it: the next write asks again
}

// The raster is refilled only when something was drawn on it, which spares filling a large empty
// raster. The statistics count the text and attribute bytes only.
void Surface::clear() {
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        std::fill(text_.begin(), text_.end(), kBlank);
        std::fill(attrs_.begin(), attrs_.end(), kAttrNormal);
        if (!rasterEmpty_) std::fill(raster_.begin(), raster_.end(), 0u);
        rasterEmpty_ = true;
        stats_.bytesWritten += text_.size() * 2;
        rect = bounds();
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
}

void Surface::clearText() {
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        std::fill(text_.begin(), text_.end(), kBlank);
        std::fill(attrs_.begin(), attrs_.end(), kAttrNormal);
        stats_.bytesWritten += text_.size() * 2;
        rect = bounds();
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
}

// Switching changes what is drawn everywhere, so the whole shown area is damaged; setting the same
// value again does nothing and posts nothing.
void Surface::setGraphic(bool graphic) {
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        if (graphic_ == graphic) return;
        graphic_ = graphic;
        rect = bounds();
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
}

bool Surface::graphic() const {
    std::lock_guard lock(mutex_);
    return graphic_;
}

// The attribute lets a line be emptied as, say, a reverse-video bar; only that line's row, with
// its text margin, is damaged.
bool Surface::clearLine(int line, uint8_t attr) {
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        if (line < 0 || line >= lines_) return false;
        const size_t at = static_cast<size_t>(line) * cols_;
        std::fill_n(text_.begin() + static_cast<ptrdiff_t>(at), cols_, kBlank);
        std::fill_n(attrs_.begin() + static_cast<ptrdiff_t>(at), cols_, attr);
        stats_.bytesWritten += static_cast<size_t>(cols_) * 2;
        rect = lineDamageLocked(line);
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
    return true;
}

// The copy is cut at the line's end: with 21 columns, "HELLO" at column 18 writes "HEL" into
// columns 18 to 20. Bytes are stored raw; control bytes are blanked only when markup is built.
bool Surface::putString(int line, int column, uint8_t attr, std::string_view text) {
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        if (text.empty() || line < 0 || line >= lines_ || column < 0 || column >= cols_) return false;
        const size_t n = std::min(text.size(), static_cast<size_t>(cols_ - column));
        const size_t at = static_cast<size_t>(line) * cols_ + static_cast<size_t>(column);
        std::memcpy(&text_[at], text.data(), n);
        std::fill_n(attrs_.begin() + static_cast<ptrdiff_t>(at), n, attr);
        stats_.bytesWritten += n * 2;
        rect = lineDamageLocked(line);
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
    return true;
}

// The backlight picks the background colour of the whole surface, hence the full damage.
void Surface::setBacklight(bool on) {
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        if (backlight_ == on) return;
        backlight_ = on;
        rect = bounds();
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
}

bool Surface::backlight() const {
    std::lock_guard lock(mutex_);
    return backlight_;
}

// The fit is checked under the lock, but conversion and copying happen after it is released;
// putPixels clips to the raster again, so a configure in between can only cut the image or refuse
// it. One page at page 7 needs a raster at least 64 rows high.
bool Surface::putImage(int x, int page, int width, int size, const uint8_t* data) {
    if (!data || width <= 0 || size <= 0 || page < 0 || page > 7 || x < 0) return false;
    {
        std::lock_guard lock(mutex_);
        if (x + width > rasterWidth_ || (page + size / width) * 8 > rasterHeight_) return false;
    }
    const std::vector<uint32_t> argb = terminalBitmapToArgb(width, size, data);
    const int height = size / width * 8;
    // A size below the width holds no whole page (width 24, size 10): accepted, with nothing drawn
    // and nothing damaged.
    if (height == 0) return true;
    return putPixels(x, page * 8, width, height, argb.data(), static_cast<size_t>(width));
}

// Source offsets follow the clipping: with x = -3, the target starts at raster column 0 and each
// source row is read from its column 3.
bool Surface::putPixels(int x, int y, int width, int height, const uint32_t* pixels, size_t stride) {
    if (!pixels || width <= 0 || height <= 0) return false;
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        const SurfaceRect target = SurfaceRect{x, y, width, height}.intersected({0, 0, rasterWidth_, rasterHeight_});
        if (target.empty()) return false;
        for (int row = target.y; row < target.bottom(); ++row) {
            const uint32_t* from = pixels + static_cast<size_t>(row - y) * stride + (target.x - x);
            std::memcpy(&raster_[static_cast<size_t>(row) * rasterWidth_ + target.x], from,
                        static_cast<size_t>(target.width) * sizeof(uint32_t));
        }
        // Set after any copy, even of fully transparent pixels; from then on clear has to refill
        // the raster and snapshots copy it.
        rasterEmpty_ = false;
        stats_.bytesWritten += static_cast<size_t>(target.width) * target.height * sizeof(uint32_t);
        rect = rasterToShownLocked(target);
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
    return true;
}

// Always cols bytes, trailing blanks and raw control bytes included.
std::string Surface::lineText(int line) const {
    std::lock_guard lock(mutex_);
    if (line < 0 || line >= lines_) return {};
    return std::string(reinterpret_cast<const char*>(&text_[static_cast<size_t>(line) * cols_]),
                       static_cast<size_t>(cols_));
}

std::vector<uint8_t> Surface::lineAttributes(int line) const {
    std::lock_guard lock(mutex_);
    if (line < 0 || line >= lines_) return {};
    auto first = attrs_.begin() + static_cast<ptrdiff_t>(line) * cols_;
    return std::vector<uint8_t>(first, first + cols_);
}

std::string Surface::lineMarkup(int line) const {
    std::lock_guard lock(mutex_);
    if (line < 0 || line >= lines_) return {};
    const size_t at = static_cast<size_t>(line) * cols_;
    return surfaceLineMarkup(&text_[at], &attrs_[at], cols_, backlight_ ? style_.lit : style_.unlit);
}

std::vector<uint32_t> Surface::raster() const {
    std::lock_guard lock(mutex_);
    return raster_;
}

bool Surface::imageIsEmpty() const {
    std::lock_guard lock(mutex_);
    return rasterEmpty_;
}

SurfaceSnapshot Surface::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshotLocked(bounds());
}

SurfaceSnapshot Surface::snapshot(const SurfaceRect& wanted) const {
    std::lock_guard lock(mutex_);
    return snapshotLocked(wanted);
}

// The geometry is always filled in; cells and pixels only when the area meets the shown size. An
// empty area still counts as a snapshot.
SurfaceSnapshot Surface::snapshotLocked(const SurfaceRect& wanted) const {
    SurfaceSnapshot s;
    s.cols = cols_;
    s.lines = lines_;
    s.width = width_;
    s.height = height_;
    s.rasterWidth = rasterWidth_;
    s.rasterHeight = rasterHeight_;
    s.backlight = backlight_;
    s.graphic = graphic_;
    s.style = style_;
    s.area = wanted.intersected(bounds());
    s.rasterEmpty = rasterEmpty_;
    ++stats_.snapshots;
    if (s.area.empty()) return s;

    // The lines whose rows, widened by the text margin, meet the area.
    int first = lines_, last = -1;
    for (int line = 0; line < lines_; ++line) {
        const SurfaceRect row = lineRow(line, lines_, width_, height_);
        if (row.bottom() + kTextMargin > s.area.y && row.y - kTextMargin < s.area.bottom()) {
            first = std::min(first, line);
            last = line;
        }
    }
    if (last >= first) {
        s.firstLine = first;
        s.lineCount = last - first + 1;
        const size_t from = static_cast<size_t>(first) * cols_, count = static_cast<size_t>(s.lineCount) * cols_;
        s.text.assign(text_.begin() + static_cast<ptrdiff_t>(from), text_.begin() + static_cast<ptrdiff_t>(from + count));
        s.attrs.assign(attrs_.begin() + static_cast<ptrdiff_t>(from), attrs_.begin() + static_cast<ptrdiff_t>(from + count));
        stats_.bytesCopiedOut += count * 2;
    }

    // The raster pixels bilinear filtering reads for the area: those under it
    // and two more on every side.
    if (!rasterEmpty_ && rasterWidth_ > 0 && rasterHeight_ > 0) {
        // Inverse of rasterToShownLocked, widened by two: shown 256 over a raster of 128 maps area
        // x 20..40 to raster 10..20, held as 8..22.
        s.rasterArea = fromEdges(scaleDown(s.area.x, rasterWidth_, width_) - 2, scaleDown(s.area.y, rasterHeight_, height_) - 2,
                                 scaleUp(s.area.right(), rasterWidth_, width_) + 2,
                                 scaleUp(s.area.bottom(), rasterHeight_, height_) + 2)
                           .intersected({0, 0, rasterWidth_, rasterHeight_});
        const SurfaceRect& r = s.rasterArea;
        s.raster.resize(static_cast<size_t>(r.width) * r.height);
        for (int row = 0; row < r.height; ++row)
            std::memcpy(&s.raster[static_cast<size_t>(row) * r.width], &raster_[static_cast<size_t>(r.y + row) * rasterWidth_ + r.x],
                        static_cast<size_t>(r.width) * sizeof(uint32_t));
        stats_.bytesCopiedOut += s.raster.size() * sizeof(uint32_t);
    }
    return s;
}

// Only a take that finds damage is counted in damageTaken; either way the next write may post.
SurfaceRect Surface::takeDamage() {
    std::lock_guard lock(mutex_);
    const SurfaceRect rect = damage_.take();
    if (!rect.empty()) ++stats_.damageTaken;
    return rect;
}

SurfaceStats Surface::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

// x goes into the high 16 bits and y into the low 16, so both travel in one atomic word; the wake
// is issued after the store, so a waiter that wakes finds the point.
void Surface::setTouched(int x, int y) {
    touched_.store((static_cast<uint32_t>(x & 0xFFFF) << 16) | static_cast<uint32_t>(y & 0xFFFF));
    QX_WaitWake();  // a touch ends key and touch waits
}

// Reads without clearing, so the same touch is seen again until it is taken.
bool Surface::peekTouched(int* x, int* y) const {
    const uint32_t v = touched_.load();
    const bool pending = v != kNoTouch;
    if (x) *x = pending ? static_cast<int>(v >> 16) : -1;
    if (y) *y = pending ? static_cast<int>(v & 0xFFFF) : -1;
    return pending;
}

// The exchange clears the point in the same step it reads it, so a touch is taken only once even
// with a peek in between.
bool Surface::takeTouched(int* x, int* y) {
    const uint32_t v = touched_.exchange(kNoTouch);
    const bool pending = v != kNoTouch;
    if (x) *x = pending ? static_cast<int>(v >> 16) : -1;
    if (y) *y = pending ? static_cast<int>(v & 0xFFFF) : -1;
    return pending;
}

// ---- registry ----

namespace {

std::mutex gRegistryMutex;
// Indexed by the SurfaceId value; slot 0 stays empty because Detached surfaces are refused on
// register.
std::array<std::shared_ptr<Surface>, 3> gSurfaces;  // by SurfaceId

}  // namespace

// Replaces any surface registered under the same id; readers that already hold the old one keep it
// alive until they drop it.
void surfaceRegister(const std::shared_ptr<Surface>& surface) {
    if (!surface || surface->id() == SurfaceId::Detached) return;
    std::lock_guard lock(gRegistryMutex);
    gSurfaces[static_cast<size_t>(surface->id())] = surface;
}

// Drops only the registry's reference; an id past the array is ignored.
void surfaceUnregister(SurfaceId id) {
    std::lock_guard lock(gRegistryMutex);
    if (static_cast<size_t>(id) < gSurfaces.size()) gSurfaces[static_cast<size_t>(id)].reset();
}

// Returns a copy of the shared pointer made under the lock, so the surface lives while the caller
// draws even if it is unregistered meanwhile.
std::shared_ptr<Surface> surfaceLookup(SurfaceId id) {
    std::lock_guard lock(gRegistryMutex);
    return static_cast<size_t>(id) < gSurfaces.size() ? gSurfaces[static_cast<size_t>(id)] : nullptr;
}
