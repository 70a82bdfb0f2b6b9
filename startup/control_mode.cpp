// The control channel. Requests (field "op"): keys, display, wait, touch,
// screenshot, log, quit; every reply has "ok", failures an "error" text.
// Once the application has ended by itself every reply also carries
// "ended": true and its "exit" status. A request with an "id" gets it back.
#include "startup/control_mode.h"

#include <cjson/cJSON.h>
#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/qx_cli.h"
#include "core/qx_text.h"
#include "startup/headless_mode.h"
#include "terminal/display_model.h"
#include "terminal/display_png.h"
#include "terminal/key_buffer.h"
#include "vm/value.h"

namespace {

constexpr const char* kConfigFile = "config.ini";
constexpr size_t kMaxRequest = 1 << 20;       // longest request line
constexpr double kDefaultWaitMs = 5000;
constexpr double kMaxWaitMs = 600000;
constexpr uint32_t kPollMs = 50;              // a wait looks at the display at least this often
constexpr uint32_t kShutdownGraceMs = 10000;  // the shut-down must finish within this

struct JsonFree {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// A UTF-8 string holding exactly one character: its code point, else -1.
long singleCharacter(std::string_view s) {
    if (s.empty()) return -1;
    auto c = static_cast<unsigned char>(s[0]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || s.size() != n) return -1;
    long cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t i = 1; i < n; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

// The key value the PC keyboard gives for a key name: a single character
// (printable ISO 8859-1) or a GDK key name; 0 when there is none.
int keyValue(std::string_view name) {
    long cp = singleCharacter(name);
    if (cp >= 0) {
        // GDK key values of the printable Latin-1 characters are their codes.
        bool printable = (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF);
        return printable ? static_cast<int>(cp) : 0;
    }
    guint value = gdk_keyval_from_name(std::string(name).c_str());
    return value == GDK_KEY_VoidSymbol || value == 0 || value > 0xFFFF ? 0 : static_cast<int>(value);
}

// UTF-8 text -> ISO 8859-1 (characters outside it become 0xBF).
std::string toLatin1(std::string_view utf8) {
    std::string out(utf8);
    out.resize(qxUtf8ToLatin1(reinterpret_cast<const uint8_t*>(out.data()), out.size(),
                              reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

cJSON* displayLines(const DisplaySnapshot& d) {
    cJSON* lines = cJSON_CreateArray();
    for (int i = 0; i < d.lines; ++i) {
        std::string text(reinterpret_cast<const char*>(&d.text[static_cast<size_t>(i) * d.cols]), d.cols);
        cJSON_AddItemToArray(lines, cJSON_CreateString(qxLatin1ToUtf8(text).c_str()));
    }
    return lines;
}

cJSON* displayAttrs(const DisplaySnapshot& d) {
    cJSON* attrs = cJSON_CreateArray();
    for (int i = 0; i < d.lines; ++i) {
        std::string digits;
        for (int c = 0; c < d.cols; ++c) {
            uint8_t a = d.attrs[static_cast<size_t>(i) * d.cols + c];
            digits += static_cast<char>('0' + (a < 10 ? a : 9));
        }
        cJSON_AddItemToArray(attrs, cJSON_CreateString(digits.c_str()));
    }
    return attrs;
}

bool containsText(const DisplaySnapshot& d, const std::string& latin1) {
    for (int i = 0; i < d.lines; ++i) {
        std::string_view line(reinterpret_cast<const char*>(&d.text[static_cast<size_t>(i) * d.cols]), d.cols);
        if (line.find(latin1) != std::string_view::npos) return true;
    }
    return false;
}

Json failure(const std::string& error) {
    Json reply(cJSON_CreateObject());
    cJSON_AddBoolToObject(reply.get(), "ok", false);
    cJSON_AddStringToObject(reply.get(), "error", error.c_str());
    return reply;
}

Json success() {
    Json reply(cJSON_CreateObject());
    cJSON_AddBoolToObject(reply.get(), "ok", true);
    return reply;
}

// A whole number in [low, high] from an optional member; `fallback` when absent.
bool wholeNumber(const cJSON* request, const char* name, double low, double high, double fallback, double* out,
                 std::string* error) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, name);
    if (!item) {
        if (std::isnan(fallback)) {
            *error = std::string("\"") + name + "\" is missing";
            return false;
        }
        *out = fallback;
        return true;
    }
    if (!cJSON_IsNumber(item) || item->valuedouble != std::floor(item->valuedouble) || item->valuedouble < low ||
        item->valuedouble > high) {
        *error = std::string("\"") + name + "\" must be a whole number from " + std::to_string(static_cast<long>(low)) +
                 " to " + std::to_string(static_cast<long>(high));
        return false;
    }
    *out = item->valuedouble;
    return true;
}

class Channel {
public:
    Channel(HeadlessTerminal& terminal, FILE* out) : terminal_(terminal), out_(out) {}

    // Handles one request line; false once the channel is to close.
    bool handle(std::string_view line) {
        const std::string text(line);
        Json request(cJSON_ParseWithOpts(text.c_str(), nullptr, true));
        Json reply;
        bool more = true;
        if (!request || !cJSON_IsObject(request.get())) {
            reply = failure("malformed request: one JSON object per line is expected");
        } else {
            const cJSON* op = cJSON_GetObjectItemCaseSensitive(request.get(), "op");
            if (!cJSON_IsString(op)) reply = failure("malformed request: \"op\" must be a string");
            else reply = dispatch(op->valuestring, request.get(), &more);
            if (const cJSON* id = cJSON_GetObjectItemCaseSensitive(request.get(), "id"))
                cJSON_AddItemToObject(reply.get(), "id", cJSON_Duplicate(id, true));
        }
        send(reply.get());
        return more;
    }

    // Quit: the terminal's shut-down, the reply with the exit status.
    int quit() {
        Json reply = shutDown();
        send(reply.get());
        return status_;
    }

    bool finished() const { return finished_; }

private:
    Json dispatch(std::string_view op, const cJSON* request, bool* more) {
        if (op == "keys") return keys(request);
        if (op == "display") return display();
        if (op == "wait") return wait(request);
        if (op == "touch") return touch(request);
        if (op == "screenshot") return screenshot(request);
        if (op == "log") return log();
        if (op == "quit") {
            *more = false;
            return shutDown();
        }
        return failure("unknown op: " + std::string(op));
    }

    Json keys(const cJSON* request) {
        const cJSON* list = cJSON_GetObjectItemCaseSensitive(request, "keys");
        if (!cJSON_IsArray(list)) return failure("\"keys\" must be an array of key names");
        std::vector<int> values;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, list) {
            if (!cJSON_IsString(item)) return failure("\"keys\" must be an array of key names");
            int value = keyValue(item->valuestring);
            if (!value) return failure(std::string("unknown key: ") + item->valuestring);
            values.push_back(value);
        }
        if (eMFormKeysBufferGetLength() + values.size() > static_cast<size_t>(kKeyBufferCapacity))
            return failure("the key buffer is full (" + std::to_string(kKeyBufferCapacity) + " keys)");
        for (int value : values) eMFormKeysBufferPushKey(value);
        return success();
    }

    Json display() {
        DisplaySnapshot d = displayModel().snapshot();
        Json reply = success();
        cJSON_AddItemToObject(reply.get(), "lines", displayLines(d));
        cJSON_AddItemToObject(reply.get(), "attrs", displayAttrs(d));
        cJSON_AddBoolToObject(reply.get(), "backlight", d.backlight);
        return reply;
    }

    // Looks at the display whenever it changes, and at least every kPollMs,
    // until a line holds the text, the time is up or the application ends.
    Json wait(const cJSON* request) {
        const cJSON* text = cJSON_GetObjectItemCaseSensitive(request, "text");
        if (!cJSON_IsString(text) || !*text->valuestring) return failure("\"text\" must be a non-empty string");
        double timeout = 0;
        std::string error;
        if (!wholeNumber(request, "timeout_ms", 0, kMaxWaitMs, kDefaultWaitMs, &timeout, &error)) return failure(error);
        const std::string wanted = toLatin1(text->valuestring);
        const uint32_t start = QX_HostClock().ticks();
        uint64_t seen = terminal_.dispatcher().changes();
        for (;;) {
            bool ended = terminal_.ended();
            DisplaySnapshot d = displayModel().snapshot();
            Json reply;
            if (containsText(d, wanted)) reply = success();
            else if (ended) reply = failure("the application has ended");
            else if (QX_HostClock().ticks() - start >= timeout) reply = failure("timeout");
            if (reply) {
                cJSON_AddItemToObject(reply.get(), "lines", displayLines(d));
                return reply;
            }
            uint32_t left = static_cast<uint32_t>(timeout) - (QX_HostClock().ticks() - start);
            seen = terminal_.dispatcher().waitChange(seen, std::min(left, kPollMs));
        }
    }

    Json touch(const cJSON* request) {
        const int width = displayModel().pixelWidth(), height = displayModel().pixelHeight();
        double x = 0, y = 0;
        std::string error;
        if (!wholeNumber(request, "x", 0, width - 1, NAN, &x, &error) ||
            !wholeNumber(request, "y", 0, height - 1, NAN, &y, &error))
            return failure(error + " (the display is " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels)");
        displayModel().setTouched(static_cast<int>(x), static_cast<int>(y));
        return success();
    }

    Json screenshot(const cJSON* request) {
        const cJSON* path = cJSON_GetObjectItemCaseSensitive(request, "path");
        if (!cJSON_IsString(path) || !*path->valuestring) return failure("\"path\" must be a file name");
        const int width = terminal_.areaWidth(), height = terminal_.areaHeight();
        std::string png, error;
        if (!displayRenderPng(displayModel().snapshot(), width, height, &png, &error) ||
            !qxcli::writeOutput(path->valuestring, png, &error))
            return failure("screenshot: " + error);
        Json reply = success();
        cJSON_AddStringToObject(reply.get(), "path", path->valuestring);
        cJSON_AddNumberToObject(reply.get(), "width", width);
        cJSON_AddNumberToObject(reply.get(), "height", height);
        return reply;
    }

    Json log() {
        size_t dropped = 0;
        std::vector<std::string> lines = terminal_.takeLog(&dropped);
        Json reply = success();
        cJSON* array = cJSON_AddArrayToObject(reply.get(), "lines");
        for (const std::string& line : lines) cJSON_AddItemToArray(array, cJSON_CreateString(qxLatin1ToUtf8(line).c_str()));
        if (dropped) cJSON_AddNumberToObject(reply.get(), "dropped", static_cast<double>(dropped));
        return reply;
    }

    Json shutDown() {
        finished_ = true;
        // The end this request causes is its answer, not news.
        quietEnd_ = !terminal_.ended();
        if (terminal_.ended() || terminal_.stop(kShutdownGraceMs)) {
            status_ = terminal_.exitStatus();
            Json reply = success();
            cJSON_AddNumberToObject(reply.get(), "exit", status_);
            return reply;
        }
        status_ = 1;
        Json reply = failure("the application did not stop within " + std::to_string(kShutdownGraceMs / 1000) +
                             " s; the process ends without the terminal's shut-down");
        cJSON_AddNumberToObject(reply.get(), "exit", status_);
        return reply;
    }

    void send(cJSON* reply) {
        if (terminal_.ended() && !quietEnd_) {
            cJSON_AddBoolToObject(reply, "ended", true);
            if (!cJSON_GetObjectItemCaseSensitive(reply, "exit"))
                cJSON_AddNumberToObject(reply, "exit", terminal_.exitStatus());
            std::string reason = terminal_.endReason();
            if (!reason.empty()) cJSON_AddStringToObject(reply, "message", reason.c_str());
        }
        char* text = cJSON_PrintUnformatted(reply);
        if (text) {
            std::fputs(text, out_);
            std::fputc('\n', out_);
            std::fflush(out_);
            cJSON_free(text);
        }
    }

    HeadlessTerminal& terminal_;
    FILE* out_;
    bool finished_ = false;
    bool quietEnd_ = false;
    int status_ = 0;
};

}  // namespace

int QX_ControlMain() {
    // Replies go to the standard output as it was; anything else written to
    // it from now on (by any part of the program) goes to the standard error.
    std::fflush(stdout);
    int replyFd = dup(STDOUT_FILENO);
    FILE* replies = replyFd >= 0 ? fdopen(replyFd, "w") : nullptr;
    if (!replies || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "qxvm: the standard output cannot carry the replies\n");
        return 1;
    }
    HeadlessTerminal terminal;
    std::string error;
    if (!terminal.configure(kConfigFile, &error)) {
        std::fprintf(stderr, "qxvm: %s\n", error.c_str());
        std::fclose(replies);
        return 1;
    }
    terminal.watchScreenshotSignal();
    terminal.start();
    Channel channel(terminal, replies);

    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t n;
    int status = 0;
    bool open = true;
    while (open && (n = getline(&buffer, &capacity, stdin)) >= 0) {
        std::string_view line(buffer, static_cast<size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;  // blank lines carry nothing
        if (line.size() > kMaxRequest) {
            Json reply = failure("malformed request: longer than " + qxcli::sizeText(kMaxRequest));
            char* text = cJSON_PrintUnformatted(reply.get());
            std::fprintf(replies, "%s\n", text);
            std::fflush(replies);
            cJSON_free(text);
            continue;
        }
        open = channel.handle(line);
    }
    std::free(buffer);
    // The end of the input quits as "quit" does.
    status = channel.finished() ? terminal.exitStatus() : channel.quit();
    if (!terminal.ended()) status = 1;
    std::fclose(replies);
    if (!terminal.joinable()) {
        // The application thread is still inside the terminal (or parked by
        // the system package's end of the process): end without waiting.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
