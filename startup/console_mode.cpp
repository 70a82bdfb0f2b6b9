// The text console: the display drawn in the text terminal inside a frame of
// its own size, reverse video and underline as ANSI attributes, redrawn when
// it changes; keys from the PC keyboard (digits, letters, Enter, Esc,
// Backspace, Delete, Insert, Home, End, arrows, F1-F12) as the window's
// keyboard gives them; Ctrl+C (or SIGTERM, SIGHUP) shuts the terminal down.
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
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

#include "startup/control_mode.h"
#include "startup/headless_mode.h"
#include "terminal/display_model.h"
#include "terminal/key_buffer.h"
#include "vm/value.h"

namespace {

constexpr const char* kConfigFile = "config.ini";
constexpr int kPollMs = 40;                   // how often the display is looked at
constexpr int kEscapeWaitMs = 40;             // an ESC alone after this long is the Escape key
constexpr uint32_t kShutdownGraceMs = 10000;  // the shut-down must finish within this

int gSignalPipe[2] = {-1, -1};

void onSignal(int signo) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &b, 1);
    errno = saved;
}

bool utf8Locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            std::string s(v);
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
        }
    }
    return false;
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

// The terminal's key sequences -> GDK key values.
struct Sequence {
    const char* bytes;
    int key;
};
constexpr Sequence kSequences[] = {
    {"[A", GDK_KEY_Up},     {"[B", GDK_KEY_Down},   {"[C", GDK_KEY_Right},  {"[D", GDK_KEY_Left},
    {"OA", GDK_KEY_Up},     {"OB", GDK_KEY_Down},   {"OC", GDK_KEY_Right},  {"OD", GDK_KEY_Left},
    {"[H", GDK_KEY_Home},   {"[F", GDK_KEY_End},    {"OH", GDK_KEY_Home},   {"OF", GDK_KEY_End},
    {"[1~", GDK_KEY_Home},  {"[7~", GDK_KEY_Home},  {"[4~", GDK_KEY_End},   {"[8~", GDK_KEY_End},
    {"[2~", GDK_KEY_Insert}, {"[3~", GDK_KEY_Delete},
    {"OP", GDK_KEY_F1},     {"OQ", GDK_KEY_F2},     {"OR", GDK_KEY_F3},     {"OS", GDK_KEY_F4},
    {"[11~", GDK_KEY_F1},   {"[12~", GDK_KEY_F2},   {"[13~", GDK_KEY_F3},   {"[14~", GDK_KEY_F4},
    {"[[A", GDK_KEY_F1},    {"[[B", GDK_KEY_F2},    {"[[C", GDK_KEY_F3},    {"[[D", GDK_KEY_F4},
    {"[[E", GDK_KEY_F5},    {"[15~", GDK_KEY_F5},   {"[17~", GDK_KEY_F6},   {"[18~", GDK_KEY_F7},
    {"[19~", GDK_KEY_F8},   {"[20~", GDK_KEY_F9},   {"[21~", GDK_KEY_F10},  {"[23~", GDK_KEY_F11},
    {"[24~", GDK_KEY_F12},
};

// Turns the bytes typed into key values. Incomplete sequences wait for
// their end; an ESC that nothing follows soon is the Escape key.
class KeyReader {
public:
    void feed(const char* data, size_t n) { pending_.append(data, n); }
    bool waiting() const { return !pending_.empty(); }

    // Pushes every complete key; with `flush`, an unfinished sequence is
    // taken as it stands.
    void push(bool flush) {
        size_t i = 0;
        while (i < pending_.size()) {
            auto c = static_cast<unsigned char>(pending_[i]);
            if (c == 0x1B) {
                size_t used = 0;
                int key = sequence(std::string_view(pending_).substr(i + 1), &used);
                if (key < 0 && !flush) break;  // wait for the rest
                if (key > 0) {
                    eMFormKeysBufferPushKey(key);
                } else if (key < 0 || used == 0) {
                    // A lone ESC: what follows it is read on its own.
                    eMFormKeysBufferPushKey(GDK_KEY_Escape);
                    used = 0;
                }
                i += 1 + used;
            } else if (c >= 0x80) {
                size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
                if (i + len > pending_.size() && !flush) break;
                if (len == 2 && i + 1 < pending_.size()) {
                    // ISO 8859-1 letters typed in a UTF-8 terminal.
                    int cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(pending_[i + 1]) & 0x3F);
                    if (cp >= 0xA0 && cp <= 0xFF) eMFormKeysBufferPushKey(cp);
                } else if (len == 1 && !utf8_) {
                    if (c >= 0xA0) eMFormKeysBufferPushKey(c);
                }
                i += std::min(len, pending_.size() - i);
            } else {
                if (c == '\r' || c == '\n') eMFormKeysBufferPushKey(GDK_KEY_Return);
                else if (c == 0x7F || c == 0x08) eMFormKeysBufferPushKey(GDK_KEY_BackSpace);
                else if (c >= 0x20) eMFormKeysBufferPushKey(c);
                ++i;
            }
        }
        pending_.erase(0, i);
    }

    void setUtf8(bool on) { utf8_ = on; }

private:
    // The key of the sequence after an ESC: > 0 a key, 0 a sequence we do
    // not know (`used` bytes of it) or nothing (used 0), -1 unfinished.
    static int sequence(std::string_view rest, size_t* used) {
        *used = 0;
        if (rest.empty()) return -1;
        if (rest[0] != '[' && rest[0] != 'O') return 0;
        bool prefix = false;
        for (const Sequence& s : kSequences) {
            std::string_view b = s.bytes;
            if (rest.substr(0, b.size()) == b) {
                *used = b.size();
                return s.key;
            }
            if (b.substr(0, rest.size()) == rest) prefix = true;
        }
        if (prefix) return -1;
        // An unknown CSI sequence: skip it up to its final byte.
        size_t end = 1;
        while (end < rest.size() && (rest[end] < 0x40 || rest[end] > 0x7E || (end == 1 && rest[end] == '['))) ++end;
        if (end >= rest.size()) return -1;
        *used = end + 1;
        return 0;
    }

    std::string pending_;
    bool utf8_ = true;
};

class Screen {
public:
    explicit Screen(bool utf8) : utf8_(utf8) {}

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
                if (ch < 0x80 || !utf8_) out += static_cast<char>(ch);
                else out += qxLatin1ToUtf8(std::string(1, static_cast<char>(ch)));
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

    const bool utf8 = utf8Locale();
    int status = 0;
    std::string reason;
    {
        TerminalMode mode;
        if (!mode.enter(&error)) {
            std::fprintf(stderr, "qxvm: %s\n", error.c_str());
            return 1;
        }
        Screen screen(utf8);
        KeyReader keys;
        keys.setUtf8(utf8);
        const std::string help = "Ctrl+C: shut down";
        terminal.watchScreenshotSignal();
    terminal.start();
        uint64_t drawn = terminal.dispatcher().changes() + 1;  // draw at once
        uint64_t beeps = 0;
        bool quit = false;
        while (!quit && !terminal.ended()) {
            uint64_t now = terminal.dispatcher().changes();
            if (now != drawn) {
                drawn = now;
                screen.draw(help);
            }
            if (uint64_t b = terminal.dispatcher().beeps(); b != beeps) {
                beeps = b;
                writeAll("\a");
            }
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
            int ready = poll(fds, 2, keys.waiting() ? kEscapeWaitMs : kPollMs);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) {
                if (keys.waiting()) keys.push(true);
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
                    keys.feed(buffer, static_cast<size_t>(n));
                    keys.push(false);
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
