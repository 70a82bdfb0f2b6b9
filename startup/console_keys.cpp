// The console's key decoder (see console_keys.h): a small state machine over
// the bytes typed in a text terminal, with tables of the xterm and vt220
// escape sequences for the arrows, editing keys and F1 to F12.
#include "startup/console_keys.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Escape sequences of the common terminals (xterm, vt220, the Linux console),
// without their ESC.
constexpr std::array<std::pair<std::string_view, const char*>, 41> kSequences{{
    {"[A", "Up"},      {"[B", "Down"},    {"[C", "Right"},    {"[D", "Left"},   {"OA", "Up"},
    {"OB", "Down"},    {"OC", "Right"},   {"OD", "Left"},     {"[H", "Home"},   {"[F", "End"},
    {"OH", "Home"},    {"OF", "End"},     {"[1~", "Home"},    {"[7~", "Home"},  {"[4~", "End"},
    {"[8~", "End"},    {"[2~", "Insert"}, {"[3~", "Delete"},  {"OP", "F1"},     {"OQ", "F2"},
    {"OR", "F3"},      {"OS", "F4"},      {"[11~", "F1"},     {"[12~", "F2"},   {"[13~", "F3"},
    {"[14~", "F4"},    {"[[A", "F1"},     {"[[B", "F2"},      {"[[C", "F3"},    {"[[D", "F4"},
    {"[[E", "F5"},     {"[15~", "F5"},    {"[17~", "F6"},     {"[18~", "F7"},   {"[19~", "F8"},
    {"[20~", "F9"},    {"[21~", "F10"},   {"[23~", "F11"},    {"[24~", "F12"},  {"[5~", ""},
    {"[6~", ""},
}};

enum class Match { Key, Unknown, Unfinished };

// The sequence after an ESC: a key (its name, "" for keys the terminal does
// not have), an unknown sequence or none at all (`used` bytes), or too few
// bytes to tell.
Match sequence(std::string_view rest, const char** name, size_t* used) {
    *used = 0;
    if (rest.empty()) return Match::Unfinished;
    if (rest[0] != '[' && rest[0] != 'O') return Match::Unknown;  // ESC then an ordinary key
    bool prefix = false;
    for (const auto& [bytes, key] : kSequences) {
        if (rest.substr(0, bytes.size()) == bytes) {
            *name = key;
            *used = bytes.size();
            return Match::Key;
        }
        if (bytes.substr(0, rest.size()) == rest) prefix = true;
    }
    if (prefix) return Match::Unfinished;
    // Another control sequence: parameters and intermediates up to a final
    // byte (0x40..0x7E).
    size_t end = 1;
    if (rest[0] == '[' && rest.size() > 1 && rest[1] == '[') end = 2;
    while (end < rest.size() && (static_cast<unsigned char>(rest[end]) < 0x40 || static_cast<unsigned char>(rest[end]) > 0x7E))
        ++end;
    if (end >= rest.size()) return Match::Unfinished;
    *used = end + 1;
    return Match::Unknown;
}

}  // namespace

std::vector<std::string> ConsoleKeyDecoder::take(bool flush) {
    std::vector<std::string> keys;
    size_t i = 0;
    while (i < pending_.size()) {
        auto c = static_cast<unsigned char>(pending_[i]);
        if (c == 0x1B) {
            const char* name = nullptr;
            size_t used = 0;
            Match m = sequence(std::string_view(pending_).substr(i + 1), &name, &used);
            if (m == Match::Unfinished && !flush) break;
            if (m == Match::Key) {
                if (*name) keys.emplace_back(name);
            } else if (m == Match::Unfinished || used == 0) {
                keys.emplace_back("Escape");  // a lone ESC; what follows is read on its own
                used = 0;
            }
            i += 1 + used;
        } else if (c >= 0x80 && utf8_) {
            size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
            if (i + len > pending_.size()) {
                if (!flush) break;
                len = pending_.size() - i;
            }
            // ISO 8859-1 letters typed in a UTF-8 terminal; other characters
            // have no terminal key.
            if (len == 2) {
                int cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(pending_[i + 1]) & 0x3F);
                if ((static_cast<unsigned char>(pending_[i + 1]) & 0xC0) == 0x80 && cp >= 0xA0 && cp <= 0xFF)
                    keys.push_back(pending_.substr(i, 2));
            }
            i += len;
        } else {
            if (c == '\r' || c == '\n') keys.emplace_back("Return");
            else if (c == 0x7F || c == 0x08) keys.emplace_back("BackSpace");
            else if (c >= 0x20 && c < 0x7F) keys.emplace_back(1, static_cast<char>(c));
            else if (c >= 0xA0) keys.push_back({static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))});
            ++i;
        }
    }
    pending_.erase(0, i);
    return keys;
}
