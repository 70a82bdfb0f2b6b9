// The control channel. Requests (field "op") are the rows of
// startup/control_ops.def, each handled by its handle<Name> here; every reply
// has "ok", failures an "error" text. Once the application has ended by
// itself every reply also carries "ended": true and its "exit" status. A
// request with an "id" gets it back.
#include "startup/control_mode.h"

#include <cjson/cJSON.h>
#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/qx_cli.h"
#include "core/qx_text.h"
#include "libs/payment/card_files.h"
#include "startup/control_protocol.h"
#include "startup/headless_mode.h"
#include "terminal/display_model.h"
#include "terminal/printer_strip.h"
#include "terminal/surface_render.h"
#include "terminal/key_buffer.h"
#include "terminal/status_bar.h"
#include "vm/value.h"

namespace {

constexpr const char* kConfigFile = "config.ini";
constexpr uint32_t kShutdownGraceMs = 10000;  // the shut-down must finish within this

struct JsonFree {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// The key value of a GDK key name (GDK's own table), 0 when there is none.
int gdkKeyValue(const char* name) {
    guint value = gdk_keyval_from_name(name);
    return value == GDK_KEY_VoidSymbol || value == 0 || value > 0xFFFF ? 0 : static_cast<int>(value);
}

}  // namespace

int QX_KeyValueOfName(const char* name) {
    if (int value = controlCharacterKey(name)) return value;
    return gdkKeyValue(name);
}

namespace {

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

class Channel {
public:
    Channel(HeadlessTerminal& terminal, FILE* out) : terminal_(terminal), out_(out) {}

    // Handles one request line; false once the channel is to close.
    bool handle(std::string_view line) {
        ControlRequest request;
        std::string error;
        Json reply;
        bool more = true;
        if (!controlParseRequest(line, displayModel().pixelWidth(), displayModel().pixelHeight(), gdkKeyValue,
                                 &request, &error))
            reply = failure(error);
        else
            reply = dispatch(request, &more);
        if (!request.id.empty()) {
            if (cJSON* id = cJSON_Parse(request.id.c_str())) cJSON_AddItemToObject(reply.get(), "id", id);
        }
        send(reply.get());
        return more;
    }

    // A line that was not read whole (too long) gets its error.
    void refuse(const std::string& error) {
        Json reply = failure(error);
        send(reply.get());
    }

    // Quit: the terminal's shut-down, the reply with the exit status.
    int quit() {
        Json reply = shutDown();
        send(reply.get());
        return status_;
    }

    bool finished() const { return finished_; }

private:
    // One handler per op, from the table of ops.
    Json dispatch(const ControlRequest& request, bool* more) {
        using Handler = Json (Channel::*)(const ControlRequest& request, bool* more);
        static constexpr Handler kHandlers[] = {
#define QX_CONTROL_OP(name, text) &Channel::handle##name,
#include "startup/control_ops.def"
#undef QX_CONTROL_OP
        };
        return (this->*kHandlers[static_cast<size_t>(request.op)])(request, more);
    }

    // Typed as the keyboard types them: a full key buffer drops the keys
    // that do not fit, and the reply says how many. With settle_ms the reply
    // waits for the application (settle()).
    Json handleKeys(const ControlRequest& request, bool*) {
        size_t dropped = 0;
        for (int value : request.keys) dropped += eMFormKeysBufferPushKey(value) ? 0 : 1;
        Json reply = request.settleMs ? settle(request) : success();
        if (dropped) cJSON_AddNumberToObject(reply.get(), "dropped", static_cast<double>(dropped));
        return reply;
    }

    // Waits until the application has taken every key out of the key buffer
    // (read them, or emptied the buffer) and the display has then not changed
    // for request.settleMs; the reply holds the display. It gives up after
    // request.timeoutMs ("timeout", with the keys still waiting in "pending")
    // or when the application ends with keys not taken. A screen the
    // application draws more than settleMs after it took the last key is not
    // waited for: `wait` for its text then.
    Json settle(const ControlRequest& request) {
        HeadlessDispatcher& dispatcher = terminal_.dispatcher();
        const uint32_t start = QX_HostClock().ticks();
        uint32_t quietSince = start;
        uint64_t seenChanges = dispatcher.changes();
        for (;;) {
            const uint64_t seenNudges = dispatcher.nudges();
            const uint32_t now = QX_HostClock().ticks();
            const uint64_t changes = dispatcher.changes();
            if (changes != seenChanges) {
                seenChanges = changes;
                quietSince = now;
            }
            const int pending = eMFormKeysBufferGetLength();
            if (pending > 0) quietSince = now;  // still is counted from the last key taken
            const uint32_t elapsed = now - start;
            Json reply;
            if (pending == 0 && now - quietSince >= request.settleMs) reply = success();
            else if (pending > 0 && terminal_.ended()) reply = failure("the application has ended");
            else if (elapsed >= request.timeoutMs) reply = failure("timeout");
            if (reply) {
                DisplaySnapshot d = displayModel().snapshot();
                cJSON_AddItemToObject(reply.get(), "lines", displayLines(d));
                cJSON_AddItemToObject(reply.get(), "attrs", displayAttrs(d));
                if (pending > 0) cJSON_AddNumberToObject(reply.get(), "pending", pending);
                return reply;
            }
            uint32_t waitMs = request.timeoutMs - elapsed;
            if (pending == 0) waitMs = std::min(waitMs, request.settleMs - (now - quietSince));
            dispatcher.waitEvent(seenChanges, seenNudges, waitMs);
        }
    }

    Json handleDisplay(const ControlRequest&, bool*) {
        DisplaySnapshot d = displayModel().snapshot();
        Json reply = success();
        cJSON_AddItemToObject(reply.get(), "lines", displayLines(d));
        cJSON_AddItemToObject(reply.get(), "attrs", displayAttrs(d));
        cJSON_AddBoolToObject(reply.get(), "backlight", d.backlight);
        cJSON_AddBoolToObject(reply.get(), "graphic", d.graphic);
        cJSON_AddStringToObject(reply.get(), "statusBar", StatusBarIcons().c_str());
        return reply;
    }

    // Looks at the display, and again whenever it changes, until a line
    // holds the text, the time is up or the application ends (its end counts
    // as a change).
    Json handleWait(const ControlRequest& request, bool*) {
        const uint32_t start = QX_HostClock().ticks();
        for (;;) {
            uint64_t seen = terminal_.dispatcher().changes();
            bool ended = terminal_.ended();
            DisplaySnapshot d = displayModel().snapshot();
            Json reply;
            const uint32_t elapsed = QX_HostClock().ticks() - start;
            if (containsText(d, request.text)) reply = success();
            else if (ended) reply = failure("the application has ended");
            else if (elapsed >= request.timeoutMs) reply = failure("timeout");
            if (reply) {
                cJSON_AddItemToObject(reply.get(), "lines", displayLines(d));
                return reply;
            }
            terminal_.dispatcher().waitChange(seen, request.timeoutMs - elapsed);
        }
    }

    // One point is left as the touched point. Each point of a list waits
    // (up to kControlTouchTakenMs) until the terminal has taken the one
    // before: a stroke on the signature board arrives whole. The terminal
    // renders after each point it takes, so the wait is for display changes.
    Json handleTouch(const ControlRequest& request, bool*) {
        size_t delivered = 0;
        for (const auto& [x, y] : request.points) {
            if (delivered > 0 && !waitTouchTaken()) {
                Json reply = failure("the terminal did not take touch " + std::to_string(delivered) + " of " +
                                     std::to_string(request.points.size()));
                cJSON_AddNumberToObject(reply.get(), "delivered", static_cast<double>(delivered));
                return reply;
            }
            displayModel().setTouched(x, y);
            ++delivered;
        }
        return success();
    }

    bool waitTouchTaken() {
        const uint32_t start = QX_HostClock().ticks();
        for (;;) {
            const uint64_t seen = terminal_.dispatcher().changes();
            if (!displayModel().peekTouched(nullptr, nullptr)) return true;
            const uint32_t elapsed = QX_HostClock().ticks() - start;
            if (elapsed >= kControlTouchTakenMs || terminal_.ended()) return false;
            terminal_.dispatcher().waitChange(seen, kControlTouchTakenMs - elapsed);
        }
    }

    Json handleScreenshot(const ControlRequest& request, bool*) {
        const std::string& path = request.path;
        const int width = terminal_.areaWidth(), height = terminal_.areaHeight();
        std::string png, error;
        if (!surfaceRenderPng(displayModel().snapshot(), width, height, &png, &error) ||
            !qxcli::writePicture(path, png, &error))
            return failure("screenshot: " + controlEcho(error));
        Json reply = success();
        cJSON_AddStringToObject(reply.get(), "path", controlEcho(path).c_str());
        cJSON_AddNumberToObject(reply.get(), "width", width);
        cJSON_AddNumberToObject(reply.get(), "height", height);
        return reply;
    }

    // The printer strip: its text lines (UTF-8) and, with a path, a picture
    // drawn by the strip's renderer as the window draws it.
    Json handleReceipt(const ControlRequest& request, bool*) {
        auto strip = printerStripLookup();
        if (!strip) return failure("receipt: the terminal has no printer strip");
        Json reply = success();
        cJSON* lines = cJSON_AddArrayToObject(reply.get(), "lines");
        std::string text;
        for (const std::string& line : strip->textLines()) {
            const std::string utf8 = qxLatin1ToUtf8(line);
            cJSON_AddItemToArray(lines, cJSON_CreateString(utf8.c_str()));
            text += utf8 + "\n";
        }
        cJSON_AddStringToObject(reply.get(), "text", text.c_str());
        if (!request.path.empty()) {
            const StripSnapshot snapshot = strip->snapshot();
            std::string png, error;
            if (!printerStripRenderPng(snapshot, &png, &error) || !qxcli::writePicture(request.path, png, &error))
                return failure("receipt: " + controlEcho(error));
            cJSON_AddStringToObject(reply.get(), "path", controlEcho(request.path).c_str());
            cJSON_AddNumberToObject(reply.get(), "width", snapshot.width);
            cJSON_AddNumberToObject(reply.get(), "height", std::max(snapshot.height, snapshot.cellHeight));
        }
        return reply;
    }

    Json handleLog(const ControlRequest&, bool*) {
        size_t dropped = 0;
        std::vector<std::string> lines = terminal_.takeLog(&dropped);
        Json reply = success();
        cJSON* array = cJSON_AddArrayToObject(reply.get(), "lines");
        for (const std::string& line : lines) cJSON_AddItemToArray(array, cJSON_CreateString(qxLatin1ToUtf8(line).c_str()));
        if (dropped) cJSON_AddNumberToObject(reply.get(), "dropped", static_cast<double>(dropped));
        return reply;
    }

    // card: the simulated card reader holds the card from now on.
    Json handleCard(const ControlRequest& request, bool*) {
        const CardKind kind = request.cardKind == "mag"    ? CardKind::Mag
                              : request.cardKind == "ctls" ? CardKind::Contactless
                                                           : CardKind::Chip;
        if (!QX_CardInsert(kind, request.cardName)) return failure("card: the name is not a card folder name");
        return success();
    }

    Json handleRemoveCard(const ControlRequest&, bool*) {
        QX_CardRemove();
        return success();
    }

    Json handleQuit(const ControlRequest&, bool* more) {
        *more = false;
        return shutDown();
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

    ControlLineReader reader(STDIN_FILENO);
    std::string line;
    int status = 0;
    bool open = true;
    while (open) {
        const ControlLineReader::Result got = reader.next(&line);
        if (got == ControlLineReader::Result::End) break;
        if (got == ControlLineReader::Result::TooLong) channel.refuse("malformed request: longer than 1 MiB");
        else open = channel.handle(line);
    }
    std::string().swap(line);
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
