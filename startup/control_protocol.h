// The requests of the control channel (`qxvm --control`): one JSON object
// per line, read from outside the program, checked here before anything
// acts on them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The ops, from startup/control_ops.def.
enum class ControlOp {
#define QX_CONTROL_OP(name, text) name,
#include "startup/control_ops.def"
#undef QX_CONTROL_OP
};

// The ops' names in table order, joined with ", " (the help lists them).
std::string controlOpNames();

struct ControlRequest {
    ControlOp op = ControlOp::Display;
    std::vector<int> keys;   // keys: GDK key values, in order
    uint32_t settleMs = 0;   // keys: reply once the keys are taken and the display still this long (0: at once)
    std::string text;        // wait: the text looked for, ISO 8859-1
    uint32_t timeoutMs = 0;  // wait; keys with settleMs
    int x = 0, y = 0;        // touch: a point of the graphic resolution
    std::vector<std::pair<int, int>> points;  // touch: the points in order (the one point, or "points")
    std::string path;        // screenshot, receipt ("": no picture)
    std::string id;         // the request's "id" as JSON text; "" when it has none
    std::string cardKind;    // card: "chip", "mag" or "ctls"
    std::string cardName;    // card: the card's folder under CHIP (chip, ctls) or MAG (mag)
};

inline constexpr size_t kControlMaxRequest = 1 << 20;  // longest request line
inline constexpr uint32_t kControlDefaultWaitMs = 5000;
inline constexpr uint32_t kControlMaxWaitMs = 600000;
inline constexpr size_t kControlMaxTouchPoints = 10000;
// How long a touch of a list waits for the terminal to take the one before.
inline constexpr uint32_t kControlTouchTakenMs = 5000;
inline constexpr uint32_t kControlMaxSettleMs = 60000;

// The GDK key value of a key name, 0 when there is none.
using ControlKeyLookup = int (*)(const char* name);

// Parses one request line for a display of pixelWidth x pixelHeight graphic
// pixels. False with the text of the reply's "error" ("malformed request:
// ...", "unknown op: NAME", "unknown key: NAME", a field that is missing or
// out of range); `out->id` is filled whenever the line was an object.
bool controlParseRequest(std::string_view line, int pixelWidth, int pixelHeight, ControlKeyLookup lookup,
                         ControlRequest* out, std::string* error);

// The key value of a one-character key name (UTF-8): the character's code
// when it is printable ISO 8859-1 (GDK key values of those characters are
// their codes), else 0.
int controlCharacterKey(std::string_view name);

// Text from outside as a reply may carry it: valid UTF-8, bad bytes replaced.
std::string controlEcho(std::string_view text);

// Reads the request lines of a descriptor. A line is kept whole only up to
// kControlMaxRequest bytes (its newline and carriage returns not counted):
// the rest of a longer line is read and dropped up to its newline, and the
// memory it took is given back, so a client cannot make the program hold
// more than about that much, however long its line.
class ControlLineReader {
public:
    enum class Result { Line, TooLong, End };

    // Reads up to `size` bytes into `buffer`: the count, 0 at the end, -1 on
    // an error (read(2)'s contract, EINTR already retried).
    using Source = std::function<ssize_t(char* buffer, size_t size)>;

    explicit ControlLineReader(int fd);
    explicit ControlLineReader(Source source) : source_(std::move(source)) {}
    // The next line without its newline and trailing carriage returns
    // (Line); TooLong for a line longer than the limit, which is dropped;
    // End at the end of the input (a last line without a newline still
    // counts as a line) or on a read error.
    Result next(std::string* line);
    // Bytes held between lines (the read-ahead, the line being read).
    size_t held() const { return line_.capacity() + (end_ - begin_); }

private:
    static constexpr size_t kChunk = 64 * 1024;
    Source source_;
    std::string line_;      // the line being read, while it fits
    bool dropping_ = false;  // past the limit: reading on to the newline
    char chunk_[kChunk];
    size_t begin_ = 0, end_ = 0;  // unread bytes of chunk_
};
