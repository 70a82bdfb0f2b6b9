// The terminal display as data: what the screen shows, free of any widget.
//
// The model holds the text matrix (lines x cols bytes of ISO 8859-1 text),
// the attribute matrix (one byte per cell: 0 normal, 1 underlined, 2 reverse
// video; any other value renders nothing), the image layer (RGBA pixels at
// the terminal's graphic resolution, 0 = transparent), the backlight and the
// last touched point.
//
// The application thread writes the model through the QX_ display functions;
// the GTK thread copies it into widgets when a request tells it what changed.
// Every access takes the model's mutex, so a reader always sees whole lines.
// The model lives on the host heap: it is the emulated hardware's display
// memory, read by the GTK thread, which must never touch the arena.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint8_t kAttrNormal = 0;
inline constexpr uint8_t kAttrUnderline = 1;
inline constexpr uint8_t kAttrReverse = 2;

inline constexpr const char* kBacklightOnColour = "#FFFFFF";
inline constexpr const char* kBacklightOffColour = "#BEBE00";
// The display font (a Pango family list); its size is chosen so that "W"
// fits one cell of the display area.
inline constexpr const char* kDisplayFont = "Courier New, monospace";

// Pango markup (ISO 8859-1, still to be converted to UTF-8) for one line of
// `cols` cells. Control bytes show as blanks so that they never make the
// markup invalid (which would blank the whole line).
std::string displayLineMarkup(const uint8_t* text, const uint8_t* attrs, int cols, bool backlight);

// Converts a terminal bitmap (width columns, size bytes: size / width pages of
// 8 pixel rows, bit 0 at the top, set bit black) into RGBA pixels, row by row:
// width x (size / width x 8) pixels; a clear bit is transparent white.
std::vector<uint8_t> terminalBitmapToRgba(int width, int size, const uint8_t* data);

// A press at (eventX, eventY) on a widget of widgetWidth x widgetHeight pixels
// as a point of the graphic resolution: graphic size x whole pixel / widget
// size, unsigned, multiplication first.
void touchToGraphic(double eventX, double eventY, int widgetWidth, int widgetHeight, int pixelWidth,
                    int pixelHeight, int* x, int* y);

// Everything the display shows, copied at one moment.
struct DisplaySnapshot {
    int cols = 0, lines = 0, pixelWidth = 0, pixelHeight = 0;
    bool backlight = true;
    bool imageEmpty = true;
    std::vector<uint8_t> text, attrs;  // lines x cols
    std::vector<uint8_t> image;        // pixelWidth x pixelHeight x 4 (RGBA)
};

class DisplayModel {
public:
    DisplayModel();

    // Sets the geometry and empties everything. cols and lines at least 1;
    // the pixel size may be 0 x 0 (no image layer).
    void configure(int cols, int lines, int pixelWidth, int pixelHeight);
    int cols() const;
    int lines() const;
    int pixelWidth() const;
    int pixelHeight() const;

    // Empties every line (blanks, attribute 0) and the image layer.
    void clear();
    // Fills `line` with blanks of attribute `attr`; false when out of range.
    bool clearLine(int line, uint8_t attr);
    // Writes text from `column`, cut at the end of the line (never wrapped);
    // the written cells take `attr`, the others keep theirs. False (nothing
    // written) for an empty text or a line or column outside the display.
    bool putString(int line, int column, uint8_t attr, std::string_view text);
    void setBacklight(bool on);
    bool backlight() const;
    // Places a terminal bitmap at pixel column x, page `page` (8 rows each).
    // Refused (false) for null data, width or size 0, page above 7, or a
    // bitmap that does not fit the image layer.
    bool putImage(int x, int page, int width, int size, const uint8_t* data);

    // Copies for readers (any thread).
    std::string lineText(int line) const;              // cols bytes, "" when out of range
    std::vector<uint8_t> lineAttributes(int line) const;
    std::string lineMarkup(int line) const;             // displayLineMarkup of the line
    std::vector<uint8_t> image() const;                 // pixelWidth x pixelHeight x 4
    bool imageIsEmpty() const;
    // The whole display under one lock, so text, attributes and image agree.
    DisplaySnapshot snapshot() const;

    // Last touched point in graphic pixels; both -1 when none. Written by the
    // GTK thread, taken by the application thread: one atomic word.
    void setTouched(int x, int y);
    bool peekTouched(int* x, int* y) const;
    bool takeTouched(int* x, int* y);

private:
    mutable std::mutex mutex_;
    int cols_ = 0, lines_ = 0, pixelWidth_ = 0, pixelHeight_ = 0;
    bool backlight_ = true;
    bool imageEmpty_ = true;
    std::vector<uint8_t> text_, attrs_, image_;
    std::atomic<uint32_t> touched_{kNoTouch};
    static constexpr uint32_t kNoTouch = 0xFFFFFFFFu;
};

// The terminal's one display.
DisplayModel& displayModel();
