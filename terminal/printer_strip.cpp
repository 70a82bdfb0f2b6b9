// The printer strip (see printer_strip.h): print jobs of text layouts and
// pictures, the line rules of the paper, MaxLinMemo, the damage and the one
// request at a time, and the terminal's strip with its ePrinter functions.
// Every member function takes the strip's mutex; a request is posted only
// after the mutex is released, so a dispatcher that reads the strip while it
// is posted (the headless one does) never waits on it.
#include "terminal/printer_strip.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include "terminal/config_ini.h"

// A print job between open and close. lines feeds MaxLinMemo and height is in pixels. Only closed
// jobs count in the paper height and in snapshots.
struct PrinterStrip::Job {
    uint64_t id = 0;
    bool closed = false;
    int lines = 0;
    int height = 0;
    std::vector<StripBlock> blocks;  // top relative to the job
};

namespace {

// Bytes that never reach the paper: C0 controls but the line feed, DEL and
// the C1 controls.
bool dropped(uint8_t c) { return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F); }

// Lines a picture of `height` pixels covers, for MaxLinMemo.
int pictureLines(int height, int cellHeight) { return std::max(1, (height + cellHeight - 1) / std::max(cellHeight, 1)); }

// Always returns at least one line: "a\nb" gives a and b, "a\n" gives a and an empty line, and ""
// gives one empty line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Default settings and an 8 x 16 cell make the strip usable before the first real configure.
PrinterStrip::PrinterStrip(SurfaceId id) : id_(id) { configure({}, 8, 16); }
PrinterStrip::~PrinterStrip() = default;

// Drops everything printed: jobs, buffered text, mode, damage and stats. shown_ and nextJob_ are
// kept. numColImp is at least 1, so columns_ is never 0.
void PrinterStrip::configure(const PrinterStripSettings& settings, int cellWidth, int cellHeight) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    settings_.numColImp = std::max(settings.numColImp, 1);
    cellWidth_ = std::max(cellWidth, 1);
    cellHeight_ = std::max(cellHeight, 1);
    mode_ = previousMode_ = kStripNormal;
    columns_ = settings_.numColImp;
    charsInLine_ = 0;
    lines_ = 0;
    textBuffer_.clear();
    jobs_.clear();
    currentJob_ = 0;
    damage_.reset();
    stats_ = {};
}

PrinterStripSettings PrinterStrip::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// Looks up the current job by id. It is null when no job is open or when trimLocked removed the
// current one.
PrinterStrip::Job* PrinterStrip::currentLocked() {
    if (currentJob_ == 0) return nullptr;
    for (auto& job : jobs_)
        if (job->id == currentJob_) return job.get();
    return nullptr;
}

// An open job is not counted, so the paper grows only when a job closes.
int PrinterStrip::heightLocked() const {
    int height = 0;
    for (const auto& job : jobs_)
        if (job->closed) height += job->height;
    return height;
}

// Every change counts as a write. The result tells whether a request must now be posted.
bool PrinterStrip::damageLocked(const SurfaceRect& rect) {
    ++stats_.writes;
    return damage_.add(rect, id_);
}

// Runs without the mutex, because posting may read the strip. If the post fails, the damage is
// kept, so the next change asks again.
void PrinterStrip::post(const SurfaceRect& rect) {
    const bool posted = surfacePostChanged(id_, rect);
    std::lock_guard lock(mutex_);
    if (posted) ++stats_.requestsPosted;
    else damage_.notTaken();  // nobody took it: the next change asks again
}

// A job opened while another is current becomes current in its place. The earlier one stays in the
// list unclosed, so snapshots and the paper height skip it.
void PrinterStrip::open() {
    std::lock_guard lock(mutex_);
    auto job = std::make_unique<Job>();
    job->id = nextJob_++;
    currentJob_ = job->id;
    jobs_.push_back(std::move(job));
}

// Only buffers text; lines become blocks later, when the mode changes, a picture comes or the job
// closes. charsInLine_ carries across calls, and a line longer than the columns is not broken
// here.
void PrinterStrip::printText(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (!currentLocked()) return;  // text while no job is open is dropped
    std::string line;
    bool skipLineFeed = false;     // the line just handed over held exactly the columns
    for (char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        if (dropped(c)) continue;
        if (c != '\n') {
            skipLineFeed = false;
            line.push_back(ch);
            ++charsInLine_;
            continue;
        }
        if (skipLineFeed) {
            skipLineFeed = false;
            continue;
        }
        // A line counts as full only when it has exactly columns_ characters. With 40 columns, a
        // 40-character line and its line feed swallow one line feed that follows at once in the
        // same call.
        const bool full = charsInLine_ == columns_;
        g_debug("Enviando texto para o buffer [%s]: %s", full ? "limite" : "quebra", line.c_str());
        textBuffer_ += line;
        textBuffer_ += '\n';
        line.clear();
        charsInLine_ = 0;
        skipLineFeed = full;
    }
    // A line without its line feed goes into the buffer unended, and the next call continues it.
    if (!line.empty()) {
        g_debug("Enviando texto para o buffer [resto]: %s", line.c_str());
        textBuffer_ += line;
    }
}

// The block goes below the job's earlier blocks. A picture counts ceil(height / cell height)
// lines, at least 1. Text counts its line count, even at double height.
void PrinterStrip::addBlockLocked(StripBlock block) {
    Job* job = currentLocked();
    if (!job) return;
    block.top = job->height;
    job->height += block.height;
    const int lines = block.picture ? pictureLines(block.height, cellHeight_) : static_cast<int>(block.lines.size());
    job->lines += lines;
    lines_ += lines;
    job->blocks.push_back(std::move(block));
}

// Turns the buffer into one text block drawn in `mode`. For example, "AB\nCD\n" gives lines AB and
// CD and a height of 2 x 16 = 32, or 64 at double height. With no open job the buffer is still
// emptied, and its text is lost.
void PrinterStrip::dispatchLayoutLocked(uint8_t mode) {
    if (textBuffer_.empty()) return;
    g_debug("Dispatch layout...");
    std::string text = std::move(textBuffer_);
    textBuffer_.clear();
    charsInLine_ = 0;
    // A final line feed ends the last line; it does not start an empty one.
    if (text.back() == '\n') text.pop_back();
    StripBlock block;
    block.mode = mode;
    block.lines = splitLines(text);
    block.height = static_cast<int>(block.lines.size()) * cellHeight_;
    if (mode & kStripDoubleHeight) {
        g_debug("Duplicando altura do layout...");
        block.height *= 2;
    }
    addBlockLocked(std::move(block));
}

void PrinterStrip::setMode(uint8_t kind, bool on) {
    std::lock_guard lock(mutex_);
    previousMode_ = mode_;
    // Kind 0 returns to normal, and the other kinds set or clear their bit. An unknown kind keeps
    // the mode.
    if (kind == 0) mode_ = kStripNormal;
    else if (kind == kStripDoubleHeight) mode_ = on ? (mode_ | kStripDoubleHeight) : (mode_ & ~kStripDoubleHeight);
    else if (kind == kStripDoubleWidth) mode_ = on ? (mode_ | kStripDoubleWidth) : (mode_ & ~kStripDoubleWidth);
    // When the mode does not change, nothing is dispatched and the text keeps gathering.
    if (mode_ == previousMode_) return;
    // Double width halves the columns, at least 1: 40 becomes 20, and 1 stays 1.
    columns_ = (mode_ & kStripDoubleWidth) ? std::max(settings_.numColImp / 2, 1) : settings_.numColImp;
    // Text printed before the change is laid out in the mode it was printed in.
    dispatchLayoutLocked(previousMode_);
}

// Keeps only whole 8-row pages of the bitmap and limits the shown width to the paper. The height
// is shown as given. Damage is raised only for a picture outside a job; inside one, close raises
// it.
bool PrinterStrip::putImage(int height, int width, int size, const uint8_t* data) {
    if (!data || height <= 0 || width <= 0 || size <= 0) return false;
    SurfaceRect rect;
    bool ask = false;
    {
        std::lock_guard lock(mutex_);
        const int paperWidth = kStripWidthInCells * cellWidth_;
        StripBlock block;
        block.picture = true;
        block.width = std::min(width, paperWidth);
        block.height = height;
        block.bitmapWidth = width;
        block.bitmap.assign(data, data + (size / width) * width);
        // The text before it goes first, in the mode it was printed in.
        dispatchLayoutLocked(mode_);
        if (currentLocked()) {
            addBlockLocked(std::move(block));
            return true;
        }
        // A picture outside a job is a job of its own.
        auto job = std::make_unique<Job>();
        job->id = nextJob_++;
        job->closed = true;
        job->height = block.height;
        job->lines = pictureLines(block.height, cellHeight_);
        lines_ += job->lines;
        // Taken before the new job is added, so it is the new job's top on the paper.
        const int top = heightLocked();
        job->blocks.push_back(std::move(block));
        jobs_.push_back(std::move(job));
        ++stats_.jobs;
        rect = {0, top, paperWidth, height};
        trimLocked();
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
    return true;
}

// Removes at most one job per call, once lines reach maxLinMemo. For example, a limit of 100 with
// 100 lines drops the oldest job.
void PrinterStrip::trimLocked() {
    if (lines_ < settings_.maxLinMemo || jobs_.empty()) return;
    // The oldest job goes, even when it is the one just printed.
    lines_ -= jobs_.front()->lines;
    if (jobs_.front()->id == currentJob_) currentJob_ = 0;
    jobs_.erase(jobs_.begin());
    ++stats_.jobsRemoved;
    // Everything below moves up, so the whole paper is damaged; the extra row covers a strip that
    // is now empty.
    damage_.grow({0, 0, kStripWidthInCells * cellWidth_, heightLocked() + 1});
}

// Buffered text is laid out in the current mode first. A job with no blocks is erased and raises
// no damage.
void PrinterStrip::close() {
    SurfaceRect rect;
    bool ask = false;
    {
        std::lock_guard lock(mutex_);
        Job* job = currentLocked();
        if (!job) return;
        dispatchLayoutLocked(mode_);
        currentJob_ = 0;
        if (job->blocks.empty()) {
            // Nothing was printed: the job leaves no block.
            jobs_.erase(std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.get() == job; }));
            return;
        }
        // Taken before the job is marked closed, so it is the job's top.
        const int top = heightLocked();
        job->closed = true;
        ++stats_.jobs;
        g_debug("Numero de blocos: %d", static_cast<int>(job->blocks.size()));
        g_debug("Numero de linhas: %d", lines_);
        rect = {0, top, kStripWidthInCells * cellWidth_, job->height};
        trimLocked();
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
}

void PrinterStrip::show() {
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        shown_ = true;
        // The window follows the flag when the request runs.
        rect = {0, 0, kStripWidthInCells * cellWidth_, std::max(heightLocked(), 1)};
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
}

void PrinterStrip::hide() {
    SurfaceRect rect;
    bool ask;
    {
        std::lock_guard lock(mutex_);
        if (!shown_) return;
        shown_ = false;
        // A one-row rectangle is enough to ask for a request; the window reads shown_ when it
        // runs.
        rect = {0, 0, kStripWidthInCells * cellWidth_, 1};
        ask = damageLocked(rect);
    }
    if (ask) post(rect);
}

bool PrinterStrip::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

int PrinterStrip::columns() const {
    std::lock_guard lock(mutex_);
    return columns_;
}

int PrinterStrip::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int PrinterStrip::jobCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(jobs_.size());
}

uint8_t PrinterStrip::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

int PrinterStrip::paperWidth() const {
    std::lock_guard lock(mutex_);
    return kStripWidthInCells * cellWidth_;
}

int PrinterStrip::paperHeight() const {
    std::lock_guard lock(mutex_);
    return heightLocked();
}

// Text of every job, open ones included, then the buffered text. A final line feed adds no empty
// line, but a buffer of just "\n" still gives one.
std::vector<std::string> PrinterStrip::textLines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& job : jobs_)
        for (const StripBlock& block : job->blocks)
            if (!block.picture) out.insert(out.end(), block.lines.begin(), block.lines.end());
    if (!textBuffer_.empty()) {
        std::vector<std::string> pending = splitLines(textBuffer_);
        if (pending.size() > 1 && pending.back().empty()) pending.pop_back();
        out.insert(out.end(), pending.begin(), pending.end());
    }
    return out;
}

StripSnapshot PrinterStrip::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshotLocked({0, 0, kStripWidthInCells * cellWidth_, heightLocked()});
}

StripSnapshot PrinterStrip::snapshot(const SurfaceRect& area) const {
    std::lock_guard lock(mutex_);
    return snapshotLocked(area);
}

// Copies the blocks of closed jobs that meet the area, with absolute tops, so they can be drawn
// without the lock.
StripSnapshot PrinterStrip::snapshotLocked(const SurfaceRect& wanted) const {
    StripSnapshot s;
    s.width = kStripWidthInCells * cellWidth_;
    s.height = heightLocked();
    s.cellWidth = cellWidth_;
    s.cellHeight = cellHeight_;
    s.area = wanted.intersected({0, 0, s.width, s.height});
    if (s.area.empty()) return s;
    int jobTop = 0;
    for (const auto& job : jobs_) {
        if (!job->closed) continue;
        for (const StripBlock& block : job->blocks) {
            const int top = jobTop + block.top;
            if (top < s.area.bottom() && top + block.height > s.area.y) {
                s.blocks.push_back(block);
                s.blocks.back().top = top;
            }
        }
        jobTop += job->height;
    }
    return s;
}

SurfaceRect PrinterStrip::takeDamage() {
    std::lock_guard lock(mutex_);
    return damage_.take();
}

StripStats PrinterStrip::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

// ---- the terminal's strip ----

namespace {

// The installed strip, with its own mutex. Callers hold a shared_ptr, so a strip that is replaced
// or destroyed stays alive while they use it.
std::mutex gStripMutex;
std::shared_ptr<PrinterStrip> gStrip;

}  // namespace

void printerStripInstall(std::shared_ptr<PrinterStrip> strip) {
    std::lock_guard lock(gStripMutex);
    gStrip = std::move(strip);
}

std::shared_ptr<PrinterStrip> printerStripLookup() {
    std::lock_guard lock(gStripMutex);
    return gStrip;
}

// The skin is the one named in the general config; either read failing fails the whole call.
bool printerStripReadSettings(const char* configPath, PrinterStripSettings* settings, std::string* error) {
    GeneralConfig general;
    SkinConfig skin;
    if (!eParserGetGeneralCfg(configPath, &general, error) ||
        !eParserGetSkinCfg(configPath, general.skinName, &skin, error))
        return false;
    settings->numColImp = std::max(skin.numColImp, 1);
    settings->maxLinMemo = general.maxLinMemo;
    settings->apagaReciboImp = general.apagaReciboImp;
    settings->aguardaImpressao = general.aguardaImpressao;
    return true;
}

// The previous strip is looked up before the new one is installed, so that a shown strip stays
// shown.
bool ePrinterNew(const char* configPath, std::string* error) {
    PrinterStripSettings settings;
    if (!printerStripReadSettings(configPath, &settings, error)) return false;
    int cellWidth = 0, cellHeight = 0;
    printerStripCellSize(&cellWidth, &cellHeight);
    auto strip = std::make_shared<PrinterStrip>(SurfaceId::Printer);
    strip->configure(settings, cellWidth, cellHeight);
    auto previous = printerStripLookup();
    printerStripInstall(strip);
    if (previous && previous->shown()) strip->show();
    return true;
}

void ePrinterDestroy() { printerStripInstall(nullptr); }

void ePrinterShow() {
    if (auto s = printerStripLookup()) s->show();
}
void ePrinterHide() {
    if (auto s = printerStripLookup()) s->hide();
}
void ePrinterOpen() {
    if (auto s = printerStripLookup()) s->open();
}
void ePrinterClose() {
    if (auto s = printerStripLookup()) s->close();
}
void ePrinterPrintText(const uint8_t* bytes, size_t count) {
    // Null or empty text is ignored before the lookup.
    if (!bytes || count == 0) return;
    if (auto s = printerStripLookup()) s->printText({reinterpret_cast<const char*>(bytes), count});
}
void ePrinterSetMode(uint8_t kind, bool on) {
    if (auto s = printerStripLookup()) s->setMode(kind, on);
}
bool ePrinterPutImage(int height, int width, int size, const uint8_t* data) {
    auto s = printerStripLookup();
    return s && s->putImage(height, width, size, data);
}
int ePrinterGetCols() {
    auto s = printerStripLookup();
    // Without a strip, each getter below returns 0 or false.
    return s ? s->settings().numColImp : 0;
}
uint8_t ePrinterGetApagaReciboImp() {
    auto s = printerStripLookup();
    return s ? s->settings().apagaReciboImp : 0;
}
uint8_t ePrinterGetAguardaImpressao() {
    auto s = printerStripLookup();
    return s ? s->settings().aguardaImpressao : 0;
}
bool ePrinterIsVisible() {
    auto s = printerStripLookup();
    return s && s->shown();
}
