// The control channel's side of the outside world: the parser of one
// request line, one function per op from the table of ops, and the reader
// that cuts the input into lines without ever holding more than one line's
// limit (see control_protocol.h).
#include "startup/control_protocol.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/qx_text.h"

namespace {

// Deleter for the Json handle, so a parsed request tree is freed on every return path of
// controlParseRequest.
struct JsonFree {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// Length of the UTF-8 sequence at s (1 to 4), 0 when it is not a valid one.
size_t utf8Length(std::string_view s, long* codePoint) {
    // Precondition: s is not empty, because s[0] is read before any size check; every caller in
    // this file tests for emptiness first.
    auto c = static_cast<unsigned char>(s[0]);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. A stray continuation byte (10xxxxxx) or a byte of 0xF8 and up gives 0. For
    // example, 0xC3 >> 5 is 6, so the length is 2.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || s.size() < n) return 0;
    long cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t i = 1; i < n; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. "é" as C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not text.
    static constexpr long kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: C0 80 decodes to 0, which is below kLeast[2] = 0x80, so it is refused as overlong.
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    if (codePoint) *codePoint = cp;
    return n;
}

// A whole number in [low, high] from a member; `fallback` when it is absent
// (NaN: required).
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
    // Both bounds are inclusive and a fraction such as 2.5 fails the floor test. With the wait
    // limits, 600000 passes and 600001 does not. The bounds in the message are cut to whole
    // numbers.
    if (!cJSON_IsNumber(item) || !(item->valuedouble == std::floor(item->valuedouble)) || item->valuedouble < low ||
        item->valuedouble > high) {
        *error = std::string("\"") + name + "\" must be a whole number from " +
                 std::to_string(static_cast<long>(low)) + " to " + std::to_string(static_cast<long>(high));
        return false;
    }
    *out = item->valuedouble;
    return true;
}

// Fills out->keys in order from "keys". If any name fails, the list is emptied, so a request is
// never left half filled.
bool keyList(const cJSON* request, ControlKeyLookup lookup, ControlRequest* out, std::string* error) {
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(request, "keys");
    if (!cJSON_IsArray(list)) {
        *error = "\"keys\" must be an array of key names";
        return false;
    }
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
        if (!cJSON_IsString(item)) {
            *error = "\"keys\" must be an array of key names";
            return false;
        }
        const std::string_view name = item->valuestring;
        int value = 0;
        if (!name.empty()) {
            // One character is that character; a longer text is a key name.
            const bool single = utf8Length(name, nullptr) == name.size();
            // Without a lookup, any name longer than one character gets 0 and so is reported as
            // unknown.
            value = single ? controlCharacterKey(name) : lookup ? lookup(item->valuestring) : 0;
        }
        // An empty name also arrives here with 0 and is rejected.
        if (!value) {
            *error = "unknown key: " + controlEcho(item->valuestring);
            out->keys.clear();
            return false;
        }
        out->keys.push_back(value);
    }
    return true;
}

}  // namespace

int controlCharacterKey(std::string_view name) {
    long cp = 0;
    // The whole name must be one valid sequence. "ab" or a lone 0xC3 gives 0.
    if (name.empty() || utf8Length(name, &cp) != name.size()) return 0;
    // Only ASCII 0x20–0x7E and Latin-1 0xA0–0xFF qualify. "€" (U+20AC) decodes but gives 0, as do
    // control characters and DEL.
    bool printable = (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF);
    return printable ? static_cast<int>(cp) : 0;
}

std::string controlEcho(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        size_t n = utf8Length(text, nullptr);
        // A bad sequence, or any byte below 0x20 (tab and newline included), becomes U+FFFD. Only
        // one byte is skipped, so the next byte is tried afresh: "A\x01B" comes back as "A",
        // U+FFFD, "B".
        if (n == 0 || (n == 1 && static_cast<unsigned char>(text[0]) < 0x20)) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            n = 1;
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

namespace {

// ---- the ops' own fields ----

// What an op's fields are checked against.
struct ParseInput {
    const cJSON* request;
    int pixelWidth, pixelHeight;
    ControlKeyLookup lookup;
};

bool parseKeys(const ParseInput& in, ControlRequest* out, std::string* error) {
    // settle_ms defaults to 0 and timeout_ms to kControlDefaultWaitMs. The keys are cleared again
    // on a bad number, keeping keyList's all-or-nothing rule.
    if (!keyList(in.request, in.lookup, out, error)) return false;
    double settle = 0, timeout = 0;
    if (!wholeNumber(in.request, "settle_ms", 0, kControlMaxSettleMs, 0, &settle, error) ||
        !wholeNumber(in.request, "timeout_ms", 0, kControlMaxWaitMs, kControlDefaultWaitMs, &timeout, error)) {
        out->keys.clear();
        return false;
    }
    out->settleMs = static_cast<uint32_t>(settle);
    out->timeoutMs = static_cast<uint32_t>(timeout);
    return true;
}

// display takes no fields; the op alone is the request.
bool parseDisplay(const ParseInput&, ControlRequest*, std::string*) { return true; }

bool parseWait(const ParseInput& in, ControlRequest* out, std::string* error) {
    const cJSON* wanted = cJSON_GetObjectItemCaseSensitive(in.request, "text");
    if (!cJSON_IsString(wanted) || !*wanted->valuestring) {
        *error = "\"text\" must be a non-empty string";
        return false;
    }
    out->text = wanted->valuestring;
    // Converted in place: the string is cut to the length the conversion returns.
    out->text.resize(qxUtf8ToLatin1(reinterpret_cast<const uint8_t*>(out->text.data()), out->text.size(),
                                    reinterpret_cast<uint8_t*>(out->text.data())));
    double number = 0;
    if (!wholeNumber(in.request, "timeout_ms", 0, kControlMaxWaitMs, kControlDefaultWaitMs, &number, error))
        return false;
    out->timeoutMs = static_cast<uint32_t>(number);
    return true;
}

// One point: "x" and "y", or a pair [x, y] of a "points" list.
bool touchPoint(const cJSON* xItem, const cJSON* yItem, const ParseInput& in, int* x, int* y, std::string* error) {
    auto inRange = [](const cJSON* item, int size) {
        // The range is 0 ≤ value < size. On a 320-pixel-wide display, x = 319 passes and x = 320
        // fails.
        return cJSON_IsNumber(item) && item->valuedouble == std::floor(item->valuedouble) && item->valuedouble >= 0 &&
               item->valuedouble < size;
    };
    if (!inRange(xItem, in.pixelWidth) || !inRange(yItem, in.pixelHeight)) {
        *error = "a point must be whole numbers inside the display (the display is " + std::to_string(in.pixelWidth) +
                 " x " + std::to_string(in.pixelHeight) + " pixels)";
        return false;
    }
    *x = static_cast<int>(xItem->valuedouble);
    *y = static_cast<int>(yItem->valuedouble);
    return true;
}

bool parseTouch(const ParseInput& in, ControlRequest* out, std::string* error) {
    if (const cJSON* points = cJSON_GetObjectItemCaseSensitive(in.request, "points")) {
        const int count = cJSON_GetArraySize(points);
        // When "points" is present it takes precedence and any "x"/"y" are ignored. It must hold 1
        // to kControlMaxTouchPoints pairs.
        if (!cJSON_IsArray(points) || count == 0 || count > static_cast<int>(kControlMaxTouchPoints)) {
            *error = "\"points\" must be a list of 1 to " + std::to_string(kControlMaxTouchPoints) + " pairs [x, y]";
            return false;
        }
        const cJSON* pair = nullptr;
        cJSON_ArrayForEach(pair, points) {
            int x = 0, y = 0;
            if (!cJSON_IsArray(pair) || cJSON_GetArraySize(pair) != 2) {
                *error = "\"points\" must be a list of pairs [x, y]";
                return false;
            }
            if (!touchPoint(cJSON_GetArrayItem(pair, 0), cJSON_GetArrayItem(pair, 1), in, &x, &y, error)) return false;
            out->points.emplace_back(x, y);
        }
        return true;
    }
    double x = 0, y = 0;
    // Without "points", both x and y are required (the NaN fallback) and have the same inclusive
    // range as touchPoint. The display size is appended to whichever error wholeNumber wrote.
    if (!wholeNumber(in.request, "x", 0, in.pixelWidth - 1, NAN, &x, error) ||
        !wholeNumber(in.request, "y", 0, in.pixelHeight - 1, NAN, &y, error)) {
        *error += " (the display is " + std::to_string(in.pixelWidth) + " x " + std::to_string(in.pixelHeight) +
                  " pixels)";
        return false;
    }
    out->x = static_cast<int>(x);
    out->y = static_cast<int>(y);
    // The single point is also put into points, so points holds every touch whichever form the
    // request used.
    out->points.emplace_back(out->x, out->y);
    return true;
}

bool parseScreenshot(const ParseInput& in, ControlRequest* out, std::string* error) {
    const cJSON* path = cJSON_GetObjectItemCaseSensitive(in.request, "path");
    if (!cJSON_IsString(path) || !*path->valuestring) {
        *error = "\"path\" must be a file name";
        return false;
    }
    out->path = path->valuestring;
    return true;
}

// "path" is optional: with it a picture of the printer strip is written too.
bool parseReceipt(const ParseInput& in, ControlRequest* out, std::string* error) {
    const cJSON* path = cJSON_GetObjectItemCaseSensitive(in.request, "path");
    // An absent path leaves out->path empty, which means no picture. A path that is present must
    // pass the same check as screenshot's.
    if (!path) return true;
    return parseScreenshot(in, out, error);
}

bool parseLog(const ParseInput&, ControlRequest*, std::string*) { return true; }
bool parseQuit(const ParseInput&, ControlRequest*, std::string*) { return true; }

// card: "kind" chip, mag or ctls and "name", the card's folder (3 to 64
// characters, no path separators, not starting with '.').
bool parseCard(const ParseInput& in, ControlRequest* out, std::string* error) {
    const cJSON* kind = cJSON_GetObjectItemCaseSensitive(in.request, "kind");
    const std::string_view k = cJSON_IsString(kind) ? kind->valuestring : "";
    if (k != "chip" && k != "mag" && k != "ctls") {
        *error = "\"kind\" must be \"chip\", \"mag\" or \"ctls\"";
        return false;
    }
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(in.request, "name");
    const std::string_view n = cJSON_IsString(name) ? name->valuestring : "";
    // The length is counted in bytes, so multibyte names reach 64 sooner. "..x" fails the
    // leading-'.' rule.
    bool valid = n.size() >= 3 && n.size() <= 64 && n[0] != '.';
    // Separators, control bytes and DEL are refused; bytes from 0x80 up are allowed.
    for (char c : n) valid = valid && c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    if (!valid) {
        *error = "\"name\" must be a card folder name (3 to 64 characters, no '/' or '\\')";
        return false;
    }
    out->cardKind = k;
    out->cardName = n;
    return true;
}

bool parseRemoveCard(const ParseInput&, ControlRequest*, std::string*) { return true; }

// One row ties an op's request name to its enum value and its field parser.
struct OpRow {
    std::string_view name;
    ControlOp op;
    bool (*parse)(const ParseInput&, ControlRequest*, std::string*);
};

// Built from the same def file as ControlOp, so each op X there needs a parseX here. Row order is
// the order that controlOpNames lists and the lookup scans.
constexpr OpRow kOps[] = {
#define QX_CONTROL_OP(name, text) {text, ControlOp::name, parse##name},
#include "startup/control_ops.def"
#undef QX_CONTROL_OP
};

}  // namespace

std::string controlOpNames() {
    std::string names;
    // Rows named a and b give "a, b".
    for (const OpRow& row : kOps) names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

bool controlParseRequest(std::string_view line, int pixelWidth, int pixelHeight, ControlKeyLookup lookup,
                         ControlRequest* out, std::string* error) {
    *out = ControlRequest{};
    // The limit is checked before copying, so an oversized line is never duplicated.
    if (line.size() > kControlMaxRequest) {
        *error = "malformed request: longer than 1 MiB";
        return false;
    }
    const std::string text(line);
    // A NUL inside the line would end the C string early, so such a line is refused outright.
    // Requiring the terminator to follow the value rejects trailing text, such as a second object
    // on the same line.
    Json request(text.find('\0') == std::string::npos ? cJSON_ParseWithOpts(text.c_str(), nullptr, true) : nullptr);
    if (!request || !cJSON_IsObject(request.get())) {
        *error = "malformed request: one JSON object per line is expected";
        return false;
    }
    // id is taken before op is checked, so even a reply about a bad or unknown op carries the
    // request's id.
    if (const cJSON* id = cJSON_GetObjectItemCaseSensitive(request.get(), "id")) {
        // Printed JSON is ASCII but for the bytes of its strings: cleaned
        // as error texts are, it is valid UTF-8 and still the same JSON.
        char* printed = cJSON_PrintUnformatted(id);
        if (printed) out->id = controlEcho(printed);
        cJSON_free(printed);
    }
    const cJSON* op = cJSON_GetObjectItemCaseSensitive(request.get(), "op");
    if (!cJSON_IsString(op)) {
        *error = "malformed request: \"op\" must be a string";
        return false;
    }
    const std::string_view name = op->valuestring;
    for (const OpRow& row : kOps) {
        if (row.name != name) continue;
        out->op = row.op;
        // The first row whose name matches parses the rest; errors come from that op's parser.
        return row.parse({request.get(), pixelWidth, pixelHeight, lookup}, out, error);
    }
    *error = "unknown op: " + controlEcho(name);
    return false;
}

ControlLineReader::ControlLineReader(int fd)
    : source_([fd](char* buffer, size_t size) {
          ssize_t n;
          do {
              // A read interrupted by a signal is retried, so the source never reports EINTR as an
              // error.
              n = read(fd, buffer, size);
          } while (n < 0 && errno == EINTR);
          return n;
      }) {}

ControlLineReader::Result ControlLineReader::next(std::string* line) {
    // A line that took much memory gives it back once it has been handed on.
    constexpr size_t kKeptCapacity = 64 * 1024;
    // Only a buffer over 64 KiB is swapped for a fresh one; smaller ones are reused by clear.
    if (line_.capacity() > kKeptCapacity) std::string().swap(line_);
    line_.clear();
    for (;;) {
        const char* const from = chunk_ + begin_;
        // On the first call begin_ and end_ are both 0, so nothing is searched and a read follows.
        const char* const newline = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        const size_t take = newline ? static_cast<size_t>(newline - from) : end_ - begin_;
        if (!dropping_) {
            // The limit plus one lets one trailing '\r' through here. The exact limit is checked
            // after carriage returns are stripped, so 1 MiB of text followed by "\r\n" is
            // accepted.
            if (line_.size() + take > kControlMaxRequest + 1) {
                // Longer than the limit even without a carriage return: dropped.
                dropping_ = true;
                std::string().swap(line_);
            } else {
                line_.append(from, take);
            }
        }
        // Bytes are consumed even while dropping, so a long line is skipped up to its newline.
        begin_ += take;
        if (newline) {
            ++begin_;
            break;
        }
        // The chunk is empty here, so the read refills it from the start.
        begin_ = end_ = 0;
        const ssize_t n = source_(chunk_, kChunk);
        // A read error is treated like the end. An unfinished long line still reports TooLong, and
        // a last unterminated line is returned before End.
        if (n <= 0) {
            if (dropping_) break;
            if (line_.empty()) return Result::End;
            break;  // a last line without its newline
        }
        end_ = static_cast<size_t>(n);
    }
    if (dropping_) {
        // Cleared so the next call starts a fresh line.
        dropping_ = false;
        return Result::TooLong;
    }
    while (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.size() > kControlMaxRequest) {
        std::string().swap(line_);
        return Result::TooLong;
    }
    // The swap hands the text over without copying. line_ receives the caller's old buffer and is
    // cleared on the next call.
    line->swap(line_);
    return Result::Line;
}
