// The simulated card files and the card the control channel inserted (see
// card_files.h). Reading is bounded everywhere: a line is cut at its limit,
// a value at 99 bytes, and only hexadecimal pairs become value bytes.
#include "libs/payment/card_files.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/qx_wait.h"
#include "storage/qx_file.h"

namespace {

std::mutex gCardLock;
CardKind gCardKind = CardKind::None;
std::string gCardName;
bool gCardDriven = false;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool cardNameValid(std::string_view name) {
    if (name.size() < 3 || name.size() > kCardNameMax || name[0] == '.') return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

bool QX_CardInsert(CardKind kind, std::string_view name) {
    if (kind == CardKind::None || !cardNameValid(name)) return false;
    std::lock_guard lock(gCardLock);
    gCardKind = kind;
    gCardName.assign(name);
    gCardDriven = true;
    QX_WaitWake();  // a wait for a card (the EMV module's waitcard) looks again
    return true;
}

void QX_CardRemove() {
    std::lock_guard lock(gCardLock);
    gCardKind = CardKind::None;
    gCardName.clear();
    gCardDriven = true;
    QX_WaitWake();
}

bool QX_CardReaderDriven() {
    std::lock_guard lock(gCardLock);
    return gCardDriven;
}

CardKind QX_CardInserted(std::string* name) {
    std::lock_guard lock(gCardLock);
    if (name) *name = gCardName;
    return gCardKind;
}

// Every reader starts at the top of the file: handles of one file share its
// position, so a file another handle holds open (the PIN pad's "open" keeps
// "PP.DAT") would otherwise be read from where the last reader stopped.
CardLineReader::CardLineReader(const char* path, size_t limit) : handle_(QX_Open(path, 0)), limit_(limit) {
    if (handle_ >= 0) QX_Seek(handle_, 0, 0);
}

CardLineReader::~CardLineReader() {
    if (handle_ >= 0) QX_Close(handle_);
}

bool CardLineReader::fill() {
    const int32_t got = QX_Read(handle_, chunk_, sizeof chunk_);
    at_ = 0;
    end_ = got > 0 ? static_cast<size_t>(got) : 0;
    return end_ > 0;
}

bool CardLineReader::next(char* line, size_t* length) {
    if (handle_ < 0) return false;
    size_t n = 0;
    bool any = false;
    for (;;) {
        if (at_ == end_ && !fill()) break;
        any = true;
        const uint8_t c = chunk_[at_++];
        if (c == '\n') break;
        if (c == '\r') continue;
        if (n < limit_) line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    *length = n;
    return any;
}

bool chipParseLine(std::string_view line, ChipObject* out) {
    size_t i = 0;
    uint32_t tag = 0;
    size_t digits = 0;
    while (i < line.size() && hexValue(line[i]) >= 0 && digits < 8) {
        tag = tag << 4 | static_cast<uint32_t>(hexValue(line[i++]));
        ++digits;
    }
    if (digits == 0 || i >= line.size() || line[i] != ',') return false;
    ++i;
    uint32_t declared = 0;
    digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        if (declared < 100000) declared = declared * 10 + static_cast<uint32_t>(line[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || i >= line.size() || line[i] != ',') return false;
    ++i;
    size_t pairs = 0;
    while (pairs < kCardMaxValue && i + 1 < line.size() && hexValue(line[i]) >= 0 && hexValue(line[i + 1]) >= 0) {
        out->value[pairs++] = static_cast<uint8_t>(hexValue(line[i]) << 4 | hexValue(line[i + 1]));
        i += 2;
    }
    out->tag = tag;
    out->length = static_cast<uint8_t>(std::min<size_t>(pairs, declared));
    return true;
}

int magParseLine(std::string_view line, int* track, std::string_view* text) {
    if (line.empty()) return 1;
    constexpr std::string_view kLabel = "TRILHA";
    if (line.size() < kLabel.size() + 2 || line.substr(0, kLabel.size()) != kLabel ||
        line[kLabel.size() + 1] != ':' || line[kLabel.size()] < '1' || line[kLabel.size()] > '3')
        return -5002;
    const int t = line[kLabel.size()] - '0';
    std::string_view rest = line.substr(kLabel.size() + 2);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    size_t printable = 0;
    while (printable < rest.size() && static_cast<unsigned char>(rest[printable]) >= 0x20 &&
           static_cast<unsigned char>(rest[printable]) < 0x7F)
        ++printable;
    rest = rest.substr(0, printable);
    if (rest.size() > kCardTrackSize[t - 1]) return -5002;
    *track = t;
    *text = rest;
    return 0;
}
