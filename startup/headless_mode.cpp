// The terminal without a window (see headless_mode.h): the display size
// from "config.ini", the headless dispatcher, the window's services, the
// application thread, the log observer, the stop and the end report, and the
// SIGUSR1 picture taken by a thread of its own.
#include "startup/headless_mode.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/qx_cli.h"
#include "core/qx_display_geometry.h"
#include "core/qx_log.h"
#include "core/qx_sysconfig.h"
#include "core/qx_system.h"
#include "core/qx_terminal.h"
#include "core/qx_text.h"
#include "startup/app.h"
#include "startup/terminal_folder.h"
#include "startup/thread_locale.h"
#include "terminal/config_ini.h"
#include "terminal/display_model.h"
#include "terminal/printer_strip.h"
#include "terminal/surface_render.h"
#include "terminal/key_buffer.h"
#include "terminal/keyboard.h"
#include "terminal/window_hooks.h"
#include "storage/qx_file.h"
#include "vm/interpreter.h"
#include "vm/module.h"
#include "vm/natives.h"
#include "vm/value.h"

namespace {

constexpr size_t kMaxLogLines = 10000;  // lines kept between two readings

}  // namespace

// The dispatcher the application thread posts to: the headless dispatcher,
// then the change descriptor.
class HeadlessTerminal::ChangeSignal final : public UiDispatcher {
public:
    explicit ChangeSignal(HeadlessTerminal& owner) : owner_(owner) {}
    bool post(UiRequest request) override {
        const bool taken = owner_.dispatcher_.post(std::move(request));
        owner_.signalChange();
        return taken;
    }

private:
    HeadlessTerminal& owner_;
};

HeadlessTerminal* HeadlessTerminal::instance_ = nullptr;

HeadlessTerminal::HeadlessTerminal()
    : changeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), changeSignal_(std::make_unique<ChangeSignal>(*this)) {
    instance_ = this;
}

void HeadlessTerminal::signalChange() {
    if (changeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(changeFd_, &one, sizeof one);
}

void HeadlessTerminal::takeChanges() {
    if (changeFd_ < 0) return;
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(changeFd_, &count, sizeof count);
}

HeadlessTerminal::~HeadlessTerminal() {
    LogSetObserver(nullptr);
    if (signalThread_.joinable()) {
        closing_.store(true);
        pthread_kill(signalThread_.native_handle(), SIGUSR1);
        signalThread_.join();
    }
    if (thread_.joinable()) {
        if (returned_.load()) thread_.join();
        else thread_.detach();
    }
    uiSetDispatcher(nullptr);
    if (changeFd_ >= 0) close(changeFd_);
    instance_ = nullptr;
}

bool HeadlessTerminal::configure(const char* configPath, std::string* error) {
    configPath_ = configPath;
    GeneralConfig general;
    SkinConfig skin;
    int pixelWidth = 0, pixelHeight = 0;
    if (!eParserGetDisplayCfg(configPath, &general, &skin, &pixelWidth, &pixelHeight, error)) {
        *error = std::string(configPath) + ": " + *error;
        return false;
    }
    auto apply = [this, pixelWidth, pixelHeight](const SkinConfig& s) {
        displayModel().configure(s.numColDisp, s.numLinDisp, pixelWidth, pixelHeight, s.widthDispArea,
                                 s.heightDispArea);
        QX_SetDisplayGeometry(static_cast<uint16_t>(s.numColDisp), static_cast<uint16_t>(s.numLinDisp));
        areaWidth_.store(s.widthDispArea);
        areaHeight_.store(s.heightDispArea);
    };
    apply(skin);
    // Known before the terminal starts, so the readers see it from the first screen.
    displayModel().setGraphic(QX_KeyDisplayGraphic());
    // The printer strip: its settings come from the same file.
    if (!ePrinterNew(configPath, error)) {
        *error = std::string(configPath) + ": " + *error;
        return false;
    }
    termSetTextAligner(strAlign);
    // A skin change gives a new, empty display of that skin's size; a skin
    // that cannot be read keeps the display as it is.
    dispatcher_.setSkinHandler([this, apply](const std::string& name) {
        SkinConfig next;
        std::string problem;
        if (eParserGetSkinCfg(configPath_.c_str(), name, &next, &problem) && eParserValidateSkin(name, next, &problem))
            apply(next);
        else
            std::fprintf(stderr, "qxvm: skin \"%s\": %s\n", name.c_str(), problem.c_str());
    });
    uiSetDispatcher(changeSignal_.get());
    QxServices services = QX_Services();
    uiWindowServices(&services, configPath_.c_str());
    services.exitProcess = exitProcessHook;
    services.keysTaken = keysTakenHook;
    QX_InstallServices(services);
    LogSetObserver(logObserver);
    return true;
}

void HeadlessTerminal::watchScreenshotSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    // Blocked here and in every thread started from now on; the watcher takes it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalThread_ = std::thread([this, set] {
        for (;;) {
            int signo = 0;
            if (sigwait(&set, &signo) != 0) continue;
            if (closing_.load()) return;
            const char* path = screenshotPath();
            std::string png, error;
            if (surfaceRenderPng(displayModel().snapshot(), areaWidth(), areaHeight(), &png, &error) &&
                qxcli::writePicture(path, png, &error))
                std::fprintf(stderr, "qxvm: screenshot written to %s\n", path);
            else
                std::fprintf(stderr, "qxvm: screenshot not written: %s\n", error.c_str());
        }
    });
}

void HeadlessTerminal::start() { thread_ = std::thread([this] { run(); }); }

void HeadlessTerminal::run() {
    ThreadCLocale cLocale;
    if (!QX_TerminalInit()) {
        returned_.store(true);
        finish(1, AppNotStartedMessage());
        return;
    }
    char file[QX_TRUE_NAME_SIZE];
    if (!WmlsUtilGetByteCodeFile(file, kSystemPackage, 0)) {
        // Nothing to run: said at once rather than after the error screen.
        char cwd[4096];
        std::string where = getcwd(cwd, sizeof cwd) ? cwd : "the working directory";
        QX_TerminalTerm();
        returned_.store(true);
        finish(1, std::string("no system package: ") + kSystemPackage +
                      " is looked for as qxvm.qxtar, qxvm or qxvm.qxz in " + qxLatin1ToUtf8(where) + " (" +
                      kMakeTerminalFolder + ")");
        return;
    }
    bool ok = true;
    int error = 0;
    if (!AppStopRequested()) {
        ok = AppMain();
        error = wiGetError();
    }
    const bool stopped = AppStopRequested();
    QX_TerminalTerm();
    returned_.store(true);
    if (ok || stopped) {
        finish(0, "");
    } else {
        char text[64];
        std::snprintf(text, sizeof text, kRunErrorFormat, error);
        finish(1, qxLatin1ToUtf8(text));
    }
}

void HeadlessTerminal::finish(int status, std::string reason) {
    {
        std::lock_guard lock(mutex_);
        if (ended_.load()) return;
        status_ = status;
        reason_ = std::move(reason);
        ended_.store(true);
    }
    endedCv_.notify_all();
    // Readers that wait for display changes (the control channel's wait, the
    // console) look again and see the end.
    dispatcher_.post({UiRequestKind::SurfaceChanged, 0, {}, SurfaceId::Detached, {}});
    signalChange();
}

int HeadlessTerminal::exitStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string HeadlessTerminal::endReason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

bool HeadlessTerminal::waitEnd(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    return endedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended_.load(); });
}

bool HeadlessTerminal::stop(uint32_t graceMs) {
    AppRequestStop();
    return waitEnd(graceMs);
}

// The system package ended the process (shut-down or reset): the terminal is
// already down. The channel stays with the process to report it, so this
// thread parks until the process ends.
void HeadlessTerminal::exitProcessHook(int status) {
    if (HeadlessTerminal* self = instance_) {
        self->finish(status, "");
    } else {
        std::_Exit(status);
    }
    std::promise<void> never;
    never.get_future().wait();  // never set: parks the thread until the process ends
    std::abort();
}

void HeadlessTerminal::keysTakenHook() {
    if (HeadlessTerminal* self = instance_) self->dispatcher_.nudge();
}

void HeadlessTerminal::logObserver(const char* line) {
    HeadlessTerminal* self = instance_;
    if (!self) return;
    std::lock_guard lock(self->logMutex_);
    if (self->log_.size() >= kMaxLogLines) {
        self->log_.pop_front();
        ++self->logDropped_;
    }
    self->log_.emplace_back(line);
}

std::vector<std::string> HeadlessTerminal::takeLog(size_t* dropped) {
    std::lock_guard lock(logMutex_);
    std::vector<std::string> out(std::make_move_iterator(log_.begin()), std::make_move_iterator(log_.end()));
    log_.clear();
    if (dropped) *dropped = logDropped_;
    logDropped_ = 0;
    return out;
}
