// The terminal with its display and keyboard live but without a window: the
// common part of the control channel (`qxvm --control`) and the text console
// (`qxvm --console`).
//
// The terminal runs as in window mode: "config.ini" gives the display's
// columns, lines, area and graphic resolution (the skin picture is not
// loaded), the application thread runs QX_TerminalInit, AppMain and
// QX_TerminalTerm, the display model and the key buffer are live and keys are
// read (gHiddenMode stays 0). The window's requests go to a HeadlessDispatcher.
//
// Stopping: stop() asks the application to end (AppRequestStop) and waits
// for the terminal's shut-down. Every wait of the application thread then
// ends at once (core/qx_wait.h), data-entry screens return as cancelled and
// the interpreter stops "main" with its abort error; "term" runs normally.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal/headless_dispatch.h"

class HeadlessTerminal {
public:
    HeadlessTerminal();
    ~HeadlessTerminal();
    HeadlessTerminal(const HeadlessTerminal&) = delete;
    HeadlessTerminal& operator=(const HeadlessTerminal&) = delete;

    // Reads the display settings of `configPath` and sets up the display
    // model, the dispatcher, the window services and the clock. False with a
    // one-line reason.
    bool configure(const char* configPath, std::string* error);
    // SIGUSR1 writes a PNG picture of the display to the file screenshotPath()
    // names (terminal/surface_render.h; a named pipe is refused, see
    // core/qx_cli.h) and says so on stderr. Call before start():
    // the signal is then taken by a thread of its own.
    void watchScreenshotSignal();
    // Starts the application thread.
    void start();

    // True once the application has ended (by itself or after stop()).
    bool ended() const { return ended_.load(); }
    // The terminal's exit status once ended: 0 after a normal end or a stop,
    // 1 when the terminal did not start or "main" failed; the status the
    // system package asked for when it ended the process.
    int exitStatus() const;
    // Why the application ended, when not normally ("" otherwise), UTF-8.
    std::string endReason() const;
    // Waits up to timeoutMs for the end; true when ended.
    bool waitEnd(uint32_t timeoutMs);

    // Asks the application to end and waits up to graceMs for its shut-down.
    // True when the terminal has ended.
    bool stop(uint32_t graceMs);
    // True when the application thread can be joined (it returned).
    bool joinable() const { return returned_.load(); }

    HeadlessDispatcher& dispatcher() { return dispatcher_; }
    // A descriptor that becomes readable after every request to the
    // dispatcher (display changes, beeps) and at the end of the application,
    // for a reader that also waits on others (the console); takeChanges()
    // empties it before the reader looks at what changed.
    int changeDescriptor() const { return changeFd_; }
    void takeChanges();
    // The display area of the skin (the size the window shows the display at).
    int areaWidth() const { return areaWidth_.load(); }
    int areaHeight() const { return areaHeight_.load(); }

    // The log lines (ISO 8859-1) written since the previous call; `dropped`
    // counts lines lost because too many waited.
    std::vector<std::string> takeLog(size_t* dropped);

private:

    void run();
    void finish(int status, std::string reason);
    void signalChange();
    static void logObserver(const char* line);
    static void keysTakenHook();
    [[noreturn]] static void exitProcessHook(int status);

    class ChangeSignal;
    HeadlessDispatcher dispatcher_;
    int changeFd_ = -1;
    std::unique_ptr<ChangeSignal> changeSignal_;
    std::string configPath_;
    std::atomic<int> areaWidth_{0}, areaHeight_{0};
    std::thread thread_;
    std::thread signalThread_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> returned_{false};
    mutable std::mutex mutex_;
    std::condition_variable endedCv_;
    int status_ = 0;
    std::string reason_;

    std::mutex logMutex_;
    std::deque<std::string> log_;
    size_t logDropped_ = 0;
    static HeadlessTerminal* instance_;
};
