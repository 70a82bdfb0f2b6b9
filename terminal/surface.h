// A surface: what one output device of the terminal shows, free of any
// widget. The display is one surface; the printer strip is another.
//
// A surface holds
//   - a text grid of `lines` x `cols` cells: ISO 8859-1 bytes and one
//     attribute byte per cell (0 normal, 1 underlined, 2 reverse video; any
//     other value renders nothing);
//   - a raster of rasterWidth x rasterHeight pixels (the device's graphic
//     resolution), premultiplied ARGB in native 32-bit words, which is
//     cairo's ARGB32 layout; 0 is transparent. The raster lies under the
//     text and is stretched to the shown size;
//   - the size it is shown at (width x height pixels: the display area of
//     the skin), in which the text lines share the height equally;
//   - the backlight, which picks the background colour;
//   - whether it is graphic: a graphic surface shows its raster only (its
//     text is drawn into the raster by the graphic display), and keeps the
//     text grid as a record of the text lines written, for the readers that
//     look for texts (the control channel, the UI tests);
//   - the damaged rectangle: the part of the shown size that changed since a
//     reader last took it, in shown pixels.
//
// Threads: the application thread writes; the GTK thread, the headless
// readers and the picture writers read. Every access takes the surface's
// mutex, so a reader always sees whole writes. Surfaces live on the host heap
// (the GTK thread must never touch the arena).
//
// Requests (coalescing): a write merges its rectangle into the damage and,
// when the surface had no request outstanding, posts one UiRequest naming
// the surface and that rectangle (terminal/ui_dispatch.h). Later writes only
// grow the damage. The reader takes the damage (takeDamage), which allows the
// next request, and copies out what it draws with snapshot(rect). However
// many writes come, at most one request per surface waits in the queue.
// Requests carry the surface's id, never a pointer: the reader looks the
// surface up (surfaceLookup) when the request runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint8_t kAttrNormal = 0;
inline constexpr uint8_t kAttrUnderline = 1;
inline constexpr uint8_t kAttrReverse = 2;

// Which device a surface shows. Requests name surfaces by these.
enum class SurfaceId : uint8_t {
    Detached = 0,  // a surface of its own (tests, pictures): never posts
    Display = 1,  // the terminal's display
    Printer = 2,  // the printer strip
};

// A rectangle in shown pixels; empty when either side is 0 or less.
struct SurfaceRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    // The smallest rectangle holding both (an empty one adds nothing).
    SurfaceRect united(const SurfaceRect& other) const;
    SurfaceRect intersected(const SurfaceRect& other) const;
    bool operator==(const SurfaceRect&) const = default;
};

// The look of a surface: the background colour with the backlight on and off
// ("#RRGGBB"; reverse-video cells use it as their text colour) and the font
// family list of its text.
struct SurfaceStyle {
    const char* lit = "#FFFFFF";
    const char* unlit = "#BEBE00";
    const char* font = "Courier New, monospace";
};

// What a reader copies out: the whole grid geometry, and the cells and raster
// pixels of the part `area` needs. A whole snapshot (snapshot()) has every
// line and the whole raster.
struct SurfaceSnapshot {
    int cols = 0, lines = 0;                  // the whole grid
    int width = 0, height = 0;                // the shown size
    int rasterWidth = 0, rasterHeight = 0;    // the whole raster
    bool backlight = true;
    bool graphic = false;                     // the text grid is not drawn
    SurfaceStyle style;
    SurfaceRect area;                         // the shown part this snapshot covers
    int firstLine = 0, lineCount = 0;         // the lines held
    std::vector<uint8_t> text, attrs;         // lineCount x cols, from firstLine
    bool rasterEmpty = true;                  // nothing was ever drawn on the raster
    SurfaceRect rasterArea;                   // raster pixels held
    std::vector<uint32_t> raster;             // rasterArea.width x rasterArea.height, ARGB32

    const uint8_t* lineText(int line) const { return &text[static_cast<size_t>(line - firstLine) * cols]; }
    const uint8_t* lineAttrs(int line) const { return &attrs[static_cast<size_t>(line - firstLine) * cols]; }
    const char* background() const { return backlight ? style.lit : style.unlit; }
};

// What a surface has done since it was last configured, for benchmarks and
// diagnostics.
struct SurfaceStats {
    uint64_t writes = 0;            // calls that changed something
    uint64_t bytesWritten = 0;      // bytes copied into the grid and the raster
    uint64_t requestsPosted = 0;    // requests handed to the dispatcher
    uint64_t damageTaken = 0;       // takeDamage calls that found damage
    uint64_t snapshots = 0;
    uint64_t bytesCopiedOut = 0;    // bytes copied into snapshots
};

// The damaged rectangle of a surface (the display, the printer strip) and its
// one outstanding request, kept under the owner's lock. A change grows the
// damage and asks for a request only when none is out (nor in text mode, nor
// for a surface of its own that nobody reads); the owner posts it with its
// lock released (surfacePostChanged), and when nobody took it the next change
// asks again. Taking the damage allows the next request.
class SurfaceDamage {
public:
    // True when the caller is to post a request.
    bool add(const SurfaceRect& rect, SurfaceId id);
    // Grows the damage without asking (a change the next request carries).
    void grow(const SurfaceRect& rect) { damage_ = damage_.united(rect); }
    void notTaken() { requested_ = false; }
    SurfaceRect take();
    void reset() { *this = SurfaceDamage{}; }

private:
    SurfaceRect damage_;
    bool requested_ = false;  // a request is outstanding
};

// Posts the request that the rectangle of the surface changed; false when the
// dispatcher did not take it.
bool surfacePostChanged(SurfaceId id, const SurfaceRect& rect);

// Pango markup (ISO 8859-1, still to be converted to UTF-8) for one line of
// `cols` cells, with `background` ("#RRGGBB") as the colour of reverse-video
// text. Control bytes show as blanks so that they never make the markup
// invalid (which would blank the whole line).
std::string surfaceLineMarkup(const uint8_t* text, const uint8_t* attrs, int cols, const char* background);

// Converts a terminal bitmap (width columns, size bytes: size / width pages of
// 8 pixel rows, bit 0 at the top, set bit black) into ARGB32 pixels, row by
// row: width x (size / width x 8) pixels; a clear bit is transparent.
std::vector<uint32_t> terminalBitmapToArgb(int width, int size, const uint8_t* data);

class Surface {
public:
    // The size a surface is shown at when none is given: cells of 10 x 16 pixels.
    static constexpr int kDefaultCellWidth = 10, kDefaultCellHeight = 16;

    explicit Surface(SurfaceId id = SurfaceId::Detached, SurfaceStyle style = {});
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    SurfaceId id() const { return id_; }

    // Sets the geometry and empties everything (backlight on, no damage, no
    // request outstanding, statistics zero). Whether the surface is graphic
    // stays as it was.
    // cols and lines at least 1; the raster may be 0 x 0 (none); a shown size
    // of 0 x 0 takes the default cell size.
    void configure(int cols, int lines, int rasterWidth, int rasterHeight, int width = 0, int height = 0);
    int cols() const;
    int lines() const;
    int pixelWidth() const;   // the raster's size (the graphic resolution)
    int pixelHeight() const;
    int width() const;        // the shown size
    int height() const;

    // ---- writes (they post a request when the surface had none outstanding) ----
    // Empties every line (blanks, attribute 0) and the raster.
    void clear();
    // Empties every line and keeps the raster.
    void clearText();
    // A graphic surface draws its raster only.
    void setGraphic(bool graphic);
    // Fills `line` with blanks of attribute `attr`; false when out of range.
    bool clearLine(int line, uint8_t attr);
    // Writes text from `column`, cut at the end of the line (never wrapped);
    // the written cells take `attr`, the others keep theirs. False (nothing
    // written) for an empty text or a line or column outside the grid.
    bool putString(int line, int column, uint8_t attr, std::string_view text);
    void setBacklight(bool on);
    // Places a terminal bitmap at raster column x, page `page` (8 rows each).
    // Refused (false) for null data, width or size 0, page above 7, or a
    // bitmap that does not fit the raster.
    bool putImage(int x, int page, int width, int size, const uint8_t* data);
    // Copies width x height ARGB32 pixels (rows `stride` pixels apart) onto
    // the raster at (x, y), cut at the raster's edges; false when nothing of
    // it lies on the raster.
    bool putPixels(int x, int y, int width, int height, const uint32_t* pixels, size_t stride);

    // ---- reads (any thread) ----
    bool backlight() const;
    bool graphic() const;
    std::string lineText(int line) const;  // cols bytes, "" when out of range
    std::vector<uint8_t> lineAttributes(int line) const;
    std::string lineMarkup(int line) const;
    std::vector<uint32_t> raster() const;  // pixelWidth x pixelHeight ARGB32
    bool imageIsEmpty() const;
    // The whole surface under one lock, so text, attributes and raster agree.
    SurfaceSnapshot snapshot() const;
    // What drawing `area` (shown pixels) needs: the lines whose rows (with
    // the text margin) meet it and the raster pixels its filtering reads.
    SurfaceSnapshot snapshot(const SurfaceRect& area) const;

    // Takes the damaged rectangle (empty when nothing changed) and allows the
    // next request.
    SurfaceRect takeDamage();
    SurfaceStats stats() const;

    // Rows of shown pixels of a line: the lines share the height equally.
    static SurfaceRect lineRow(int line, int lines, int width, int height);
    // Text may reach this many pixels beyond its row (accents, underlines):
    // a line's damage and what a drawing of a rectangle reads include it.
    static constexpr int kTextMargin = 2;

    // Last touched point in raster pixels; both -1 when none. Written by the
    // GTK thread, taken by the application thread: one atomic word.
    void setTouched(int x, int y);
    bool peekTouched(int* x, int* y) const;
    bool takeTouched(int* x, int* y);

private:
    // Marks `rect` damaged; true when a request is to be posted (call post
    // with the lock released).
    bool damageLocked(const SurfaceRect& rect);
    void post(const SurfaceRect& rect);
    SurfaceRect lineDamageLocked(int line) const;
    SurfaceRect rasterToShownLocked(const SurfaceRect& pixels) const;
    SurfaceSnapshot snapshotLocked(const SurfaceRect& area) const;
    SurfaceRect bounds() const { return {0, 0, width_, height_}; }

    const SurfaceId id_;
    const SurfaceStyle style_;
    mutable std::mutex mutex_;
    int cols_ = 0, lines_ = 0, rasterWidth_ = 0, rasterHeight_ = 0, width_ = 0, height_ = 0;
    bool backlight_ = true;
    bool graphic_ = false;
    bool rasterEmpty_ = true;
    std::vector<uint8_t> text_, attrs_;
    std::vector<uint32_t> raster_;
    SurfaceDamage damage_;
    mutable SurfaceStats stats_;
    std::atomic<uint32_t> touched_{kNoTouch};
    static constexpr uint32_t kNoTouch = 0xFFFFFFFFu;
};

// ---- the registry ----
// Surfaces by id. A request names a surface by its id; the reader looks it up
// when the request runs and holds it while it draws, so a surface replaced in
// the meantime is never drawn after it is gone.
void surfaceRegister(const std::shared_ptr<Surface>& surface);
void surfaceUnregister(SurfaceId id);
std::shared_ptr<Surface> surfaceLookup(SurfaceId id);
