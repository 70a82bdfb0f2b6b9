// The requests of the control channel (`qxvm --control`): one JSON object
// per line, read from outside the program, checked here before anything
// acts on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ControlOp { Keys, Display, Wait, Touch, Screenshot, Log, Quit };

struct ControlRequest {
    ControlOp op = ControlOp::Display;
    std::vector<int> keys;   // keys: GDK key values, in order
    std::string text;        // wait: the text looked for, ISO 8859-1
    uint32_t timeoutMs = 0;  // wait
    int x = 0, y = 0;        // touch: a point of the graphic resolution
    std::string path;        // screenshot
    std::string id;         // the request's "id" as JSON text; "" when it has none
};

inline constexpr size_t kControlMaxRequest = 1 << 20;  // longest request line
inline constexpr uint32_t kControlDefaultWaitMs = 5000;
inline constexpr uint32_t kControlMaxWaitMs = 600000;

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
