// The printer strip: the paper of the receipt printer, shown in a window of
// its own beside the terminal window. It is the second surface of the
// terminal (SurfaceId::Printer): the application thread writes it, the GTK
// thread, the control channel and the picture writers read it, and the one
// request it posts names it by its id, never by a pointer (a reset of the
// strip from the window's menu replaces its contents under the same id).
//
// What it holds (host heap, under its own mutex):
//   - print jobs, oldest first; a job is a run of blocks: text layouts (the
//     text of one mode: 0 normal, 1 double height, 16 double width, 17 double
//     size) and pictures (terminal bitmaps, shown at min(width, strip width)
//     x their height). A job shows once it is closed;
//   - the text of the current job not yet laid out, the characters counted
//     on its current line, the mode and the columns of that mode
//     (NumColImp, halved in the double-width modes);
//   - the settings of [General]: MaxLinMemo, ApagaReciboImp, AguardaImpressao;
//   - whether the strip window is shown;
//   - the damaged rectangle of the paper (pixels, paper coordinates).
//
// Text: ISO 8859-1 bytes. NUL and the other control bytes (everything below
// 32 but the line feed, and 127..159) never reach the paper: they are the
// in-band codes of the printer and their argument bytes, and the NUL that
// ends a line of the printer module. Lines are never broken by the strip: a
// line longer than the columns stays one line; after a line of exactly the
// columns, a second line feed that follows at once in the same data is
// skipped (the printer fed that line by itself).
//
// Geometry: a character cell is the size of "W" in "Monospace" at 10 points
// (the renderer measures it); the paper is 40 cells wide. A text layout is
// its line count x the cell height high, doubled in the double-height modes;
// a picture is its given height high.
//
// MaxLinMemo: when a job closes and the lines of all jobs (a picture counts
// the lines its height covers) have reached MaxLinMemo, the oldest job is
// removed, which may be the job just printed.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/surface.h"

inline constexpr const char* kStripPaperColour = "#FFFFE0";
inline constexpr const char* kStripFrameColour = "#CCCCCC";
inline constexpr const char* kStripFont = "Monospace";
inline constexpr double kStripFontPoints = 10.0;
inline constexpr int kStripWidthInCells = 40;

// Text modes of the strip (bit 0 double height, bit 4 double width).
enum : uint8_t {
    kStripNormal = 0,
    kStripDoubleHeight = 1,
    kStripDoubleWidth = 16,
    kStripDoubleSize = 17,
};

struct PrinterStripSettings {
    int numColImp = 40;      // characters per line (NumColImp of the skin), at least 1
    int maxLinMemo = 500;    // most lines the strip keeps
    uint8_t apagaReciboImp = 0;
    uint8_t aguardaImpressao = 0;
};

// One block of a job, as readers copy it.
struct StripBlock {
    bool picture = false;
    uint8_t mode = kStripNormal;     // text: its mode
    std::vector<std::string> lines;  // text: ISO 8859-1 lines
    int top = 0, height = 0;         // paper pixels
    int width = 0;                   // picture: shown width in pixels
    int bitmapWidth = 0;             // picture: the terminal bitmap, bitmapWidth columns of pages
    std::vector<uint8_t> bitmap;
};

// What a reader copies out: the paper's size and the blocks meeting `area`.
struct StripSnapshot {
    int width = 0, height = 0;    // the paper
    int cellWidth = 0, cellHeight = 0;
    SurfaceRect area;             // the part of the paper these blocks cover
    std::vector<StripBlock> blocks;
};

struct StripStats {
    uint64_t writes = 0;          // calls that changed something
    uint64_t requestsPosted = 0;
    uint64_t jobs = 0;            // jobs closed with something on them
    uint64_t jobsRemoved = 0;     // by MaxLinMemo
};

class PrinterStrip {
public:
    explicit PrinterStrip(SurfaceId id = SurfaceId::Detached);
    ~PrinterStrip();
    PrinterStrip(const PrinterStrip&) = delete;
    PrinterStrip& operator=(const PrinterStrip&) = delete;

    SurfaceId id() const { return id_; }

    // Empties the paper and takes the settings and the cell size (each at
    // least 1 pixel). The shown flag stays.
    void configure(const PrinterStripSettings& settings, int cellWidth, int cellHeight);
    PrinterStripSettings settings() const;

    // ---- the printer's side (the application thread) ----
    void open();                              // starts a job
    void close();                             // ends the current job
    void printText(std::string_view bytes);   // text for the current job (dropped without one)
    // kind 0 back to normal; kind 1 double height and kind 16 double width on or off.
    void setMode(uint8_t kind, bool on);
    // A terminal bitmap of width columns and size bytes, shown `height`
    // pixels high; refused for null data or a zero height, width or size.
    bool putImage(int height, int width, int size, const uint8_t* data);
    void show();
    void hide();

    // ---- readers (any thread) ----
    bool shown() const;
    int columns() const;       // characters per line in the current mode
    int lines() const;         // lines held by the jobs
    int jobCount() const;      // jobs held, the current one included
    uint8_t mode() const;
    int paperWidth() const;
    int paperHeight() const;   // the closed jobs, one under the other
    // The lines of text held, oldest first: the closed jobs, then the
    // current job's layouts and the text not yet laid out. A picture adds
    // no line.
    std::vector<std::string> textLines() const;
    StripSnapshot snapshot() const;
    StripSnapshot snapshot(const SurfaceRect& area) const;
    // Takes the damaged rectangle of the paper and allows the next request.
    SurfaceRect takeDamage();
    StripStats stats() const;

private:
    struct Job;
    Job* currentLocked();
    void dispatchLayoutLocked(uint8_t mode);
    void addBlockLocked(StripBlock block);
    void trimLocked();
    bool damageLocked(const SurfaceRect& rect);
    void post(const SurfaceRect& rect);
    int heightLocked() const;
    StripSnapshot snapshotLocked(const SurfaceRect& area) const;

    const SurfaceId id_;
    mutable std::mutex mutex_;
    PrinterStripSettings settings_;
    int cellWidth_ = 8, cellHeight_ = 16;
    uint8_t mode_ = kStripNormal, previousMode_ = kStripNormal;
    int columns_ = 40;
    int charsInLine_ = 0;
    int lines_ = 0;
    bool shown_ = false;
    std::string textBuffer_;                 // text of the current job not yet laid out
    std::vector<std::unique_ptr<Job>> jobs_; // oldest first
    uint64_t nextJob_ = 1;
    uint64_t currentJob_ = 0;                // 0: none
    SurfaceDamage damage_;
    mutable StripStats stats_;
};

// ---- the terminal's strip ----
// The strip of the window or of a mode without one, looked up by whoever
// draws or prints; null when the terminal has none (text and unit-test modes).
void printerStripInstall(std::shared_ptr<PrinterStrip> strip);
std::shared_ptr<PrinterStrip> printerStripLookup();

// The strip's settings from "config.ini": [General] MaxLinMemo,
// ApagaReciboImp, AguardaImpressao and NumColImp of the current skin (a
// NumColImp below 1 counts as 1). False with a one-line reason when the file
// or a key cannot be read.
bool printerStripReadSettings(const char* configPath, PrinterStripSettings* settings, std::string* error);

// ePrinterNew: a new strip with the settings of configPath and the cell size
// the renderer measures, installed as the terminal's strip (the previous
// one's shown flag carries over). False with a reason when the settings
// cannot be read; nothing is installed then.
bool ePrinterNew(const char* configPath, std::string* error);
void ePrinterDestroy();

// The strip functions of the printer device (each does nothing without a strip).
void ePrinterShow();
void ePrinterHide();
void ePrinterOpen();
void ePrinterClose();
void ePrinterPrintText(const uint8_t* bytes, size_t count);
void ePrinterSetMode(uint8_t kind, bool on);
bool ePrinterPutImage(int height, int width, int size, const uint8_t* data);
int ePrinterGetCols();                 // NumColImp; 0 without a strip
uint8_t ePrinterGetApagaReciboImp();
uint8_t ePrinterGetAguardaImpressao();
bool ePrinterIsVisible();

// ---- drawing (the renderer of terminal/surface_render.h) ----
// The pixel size of "W" in the strip's font, measured as every picture of
// the strip is drawn (an image surface at 96 dots per inch).
void printerStripCellSize(int* width, int* height);
// Draws the part `area` (paper pixels) of the snapshot onto cr, whose user
// space is the paper's pixels.
void printerStripDraw(cairo_t* cr, const StripSnapshot& snapshot, const SurfaceRect& area);
// The whole paper as PNG bytes appended to `png` (an empty paper is one
// cell high). False with a one-line reason.
bool printerStripRenderPng(const StripSnapshot& snapshot, std::string* png, std::string* error);
