// The text console: the display drawn in the text terminal inside a frame of
// its own size, reverse video and underline as ANSI attributes, redrawn when
// it changes; keys from the PC keyboard (digits, letters, Enter, Esc,
// Backspace, Delete, Insert, Home, End, arrows, F1-F12) as the window's
// keyboard gives them; Ctrl+C (or SIGTERM, SIGHUP) shuts the terminal down.
// The display's ISO 8859-1 letters reach the text terminal in its own
// character set (the locale's): UTF-8 converted, ISO 8859-1 as they are, and
// on a terminal that shows only ASCII with their accents folded as the
// Display library folds them ("Débito" as "Debito"), never as bytes it would
// show as garbage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/qx_text.h"
#include "startup/console_keys.h"
#include "startup/control_mode.h"
#include "startup/headless_mode.h"
#include "terminal/display_model.h"
#include "terminal/key_buffer.h"
#include "vm/value.h"

namespace {

constexpr const char* kConfigFile = "config.ini";
constexpr int kEscapeWaitMs = 40;             // an ESC alone after this long is the Escape key
constexpr uint32_t kShutdownGraceMs = 10000;  // the shut-down must finish within this

int gSignalPipe[2] = {-1, -1};

void onSignal(int signo) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &b, 1);
    errno = saved;
}

// The character set of the text terminal, from the locale's variables.
enum class Charset { Utf8, Latin1, Ascii };

Charset terminalCharset() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            std::string s(v);
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos) return Charset::Utf8;
            if (s.find("8859-1") != std::string::npos || s.find("88591") != std::string::npos ||
                s.find("latin1") != std::string::npos)
                return Charset::Latin1;
            return Charset::Ascii;
        }
    }
    return Charset::Ascii;
}

// One display cell's letter (ISO 8859-1, 0x20 or above) as the terminal shows it.
void appendLetter(std::string& out, unsigned char ch, Charset charset) {
    if (ch < 0x80 || charset == Charset::Latin1) {
        out += static_cast<char>(ch);
    } else if (charset == Charset::Utf8) {
        out += qxLatin1ToUtf8(std::string(1, static_cast<char>(ch)));
    } else {
        char folded[2] = {static_cast<char>(ch), 0};
        strNormalize(folded);
        out += static_cast<unsigned char>(folded[0]) < 0x80 ? folded[0] : '?';
    }
}

void writeAll(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

class Screen {
public:
    explicit Screen(Charset charset) : charset_(charset), utf8_(charset == Charset::Utf8) {}

    void draw(const std::string& status) {
        DisplaySnapshot d = displayModel().snapshot();
        const char* h = utf8_ ? "\xE2\x94\x80" : "-";
        std::string out = "\x1b[H";
        out += utf8_ ? "\xE2\x94\x8C" : "+";
        for (int c = 0; c < d.cols; ++c) out += h;
        out += utf8_ ? "\xE2\x94\x90" : "+";
        out += "\x1b[K\r\n";
        for (int line = 0; line < d.lines; ++line) {
            out += utf8_ ? "\xE2\x94\x82" : "|";
            uint8_t current = 0;
            for (int c = 0; c < d.cols; ++c) {
                size_t at = static_cast<size_t>(line) * d.cols + c;
                uint8_t attr = d.attrs[at];
                if (attr != current) {
                    out += attr == kAttrUnderline ? "\x1b[0;4m" : attr == kAttrReverse ? "\x1b[0;7m" : "\x1b[0m";
                    current = attr;
                }
                auto ch = d.text[at];
                if (attr > kAttrReverse || ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) ch = ' ';
                appendLetter(out, ch, charset_);
            }
            if (current) out += "\x1b[0m";
            out += utf8_ ? "\xE2\x94\x82" : "|";
            out += "\x1b[K\r\n";
        }
        out += utf8_ ? "\xE2\x94\x94" : "+";
        for (int c = 0; c < d.cols; ++c) out += h;
        out += utf8_ ? "\xE2\x94\x98" : "+";
        out += "\x1b[K\r\n";
        out += d.backlight ? "" : "(backlight off) ";
        out += status;
        out += "\x1b[K\x1b[J";
        writeAll(out);
    }

private:
    Charset charset_;
    bool utf8_;
};

// Raw keyboard and a screen of our own for the time the console runs.
class TerminalMode {
public:
    bool enter(std::string* error) {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
            *error = std::string("the terminal settings cannot be read: ") + std::strerror(errno);
            return false;
        }
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
            *error = std::string("the terminal cannot be set up: ") + std::strerror(errno);
            return false;
        }
        entered_ = true;
        writeAll("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
        return true;
    }
    ~TerminalMode() {
        if (!entered_) return;
        writeAll("\x1b[0m\x1b[?25h\x1b[?1049l");
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }

private:
    termios saved_{};
    bool entered_ = false;
};

}  // namespace

int QX_ConsoleMain() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "qxvm: --console needs a text terminal on the standard input and output\n");
        return 1;
    }
    HeadlessTerminal terminal;
    std::string error;
    if (!terminal.configure(kConfigFile, &error)) {
        std::fprintf(stderr, "qxvm: %s\n", error.c_str());
        return 1;
    }
    if (pipe(gSignalPipe) != 0) {
        std::fprintf(stderr, "qxvm: %s\n", std::strerror(errno));
        return 1;
    }
    fcntl(gSignalPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaction(signo, &sa, nullptr);

    const Charset charset = terminalCharset();
    const bool utf8 = charset == Charset::Utf8;
    int status = 0;
    std::string reason;
    {
        TerminalMode mode;
        if (!mode.enter(&error)) {
            std::fprintf(stderr, "qxvm: %s\n", error.c_str());
            return 1;
        }
        Screen screen(charset);
        ConsoleKeyDecoder keys(utf8);
        auto push = [&keys](bool flush) {
            for (const std::string& name : keys.take(flush))
                if (int value = QX_KeyValueOfName(name.c_str())) eMFormKeysBufferPushKey(value);
        };
        const std::string help = "Ctrl+C: shut down";
        terminal.watchScreenshotSignal();
    terminal.start();
        uint64_t drawn = terminal.dispatcher().changes() + 1;  // draw at once
        uint64_t beeps = 0;
        bool quit = false;
        // Blocks until a key, a signal or a change of the display (the end of
        // the application counts as one) comes.
        while (!quit && !terminal.ended()) {
            terminal.takeChanges();
            uint64_t now = terminal.dispatcher().changes();
            if (now != drawn) {
                drawn = now;
                screen.draw(help);
            }
            if (uint64_t b = terminal.dispatcher().beeps(); b != beeps) {
                beeps = b;
                writeAll("\a");
            }
            pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                             {gSignalPipe[0], POLLIN, 0},
                             {terminal.changeDescriptor(), POLLIN, 0}};
            int ready = poll(fds, 3, keys.waiting() ? kEscapeWaitMs : -1);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) {
                if (keys.waiting()) push(true);
                continue;
            }
            if (fds[1].revents & POLLIN) {
                unsigned char signals[16];
                ssize_t n = read(gSignalPipe[0], signals, sizeof signals);
                for (ssize_t i = 0; i < n; ++i) {
                    if (signals[i] == SIGWINCH) drawn = terminal.dispatcher().changes() + 1;
                    else quit = true;
                }
            }
            if (fds[0].revents & POLLIN) {
                char buffer[256];
                ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                if (n > 0) {
                    keys.feed(std::string_view(buffer, static_cast<size_t>(n)));
                    push(false);
                } else if (n == 0) {
                    quit = true;  // the terminal went away
                }
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                quit = true;
            }
        }
        if (!terminal.ended()) {
            screen.draw("shutting down...");
            if (!terminal.stop(kShutdownGraceMs)) {
                reason = "the application did not stop within 10 s; the process ends without the terminal's shut-down";
                status = 1;
            }
        }
        if (terminal.ended()) {
            screen.draw("");
            status = terminal.exitStatus();
            reason = terminal.endReason();
        }
    }
    if (!reason.empty()) std::fprintf(stderr, "qxvm: %s\n", reason.c_str());
    if (!terminal.joinable()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
