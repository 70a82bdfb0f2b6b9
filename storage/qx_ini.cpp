// INI sessions, read in windows of 1024 bytes by a line state machine: a
// line is never read twice, however long it is.
#include "storage/qx_ini.h"

#include <cstring>
#include <string_view>

#include "storage/qx_file.h"
#include "storage/qx_stream.h"
#include "typed/typed_value.h"

namespace {

// Used both as the read chunk size and as the longest key or value kept; characters past 1024 are
// dropped, not carried into the next line.
constexpr uint32_t kWindow = 1024;

// Collects the named section's key=value lines into the list as two entries per pair, key first
// and then value; the section name must match exactly, with no trimming.
class SessionReader {
public:
    // section_ views the caller's string, so that string must outlive the reader.
    SessionReader(const char* section, TList* list, bool trim) : section_(section), list_(list), trim_(trim) {}

    // Feeds one byte; false when the section has ended (nothing more to read).
    bool Feed(char c) {
        // CR and LF each end a line, so CRLF leaves an empty line, which LineStart ignores.
        const bool endOfLine = c == '\n' || c == '\r';
        switch (state_) {
            case State::LineStart:
                if (c == ' ' || endOfLine) return true;
                if (c == '#') {
                    state_ = State::Skip;
                } else if (c == '[') {
                    // inSection_ only ever becomes true, so the first '[' after the wanted header
                    // ends the read, and a later header with the same name is never reached.
                    if (inSection_) return false;  // the next section: done
                    length_ = 0;
                    state_ = State::SectionName;
                } else if (inSection_) {
                    length_ = 0;
                    state_ = State::Key;
                    // Re-feeds the same character in the Key state so it starts the key; the
                    // recursion is one level deep.
                    return Feed(c);
                } else {
                    state_ = State::Skip;
                }
                return true;
            case State::Skip:
                if (endOfLine) state_ = State::LineStart;
                return true;
            case State::SectionName:
                if (c == ']') {
                    inSection_ = std::string_view(buffer_, length_) == section_;
                    state_ = State::Skip;
                } else if (endOfLine) {
                    // A header with no ']' on its line is dropped, and inSection_ keeps its value.
                    state_ = State::LineStart;
                } else {
                    Append(c);
                }
                return true;
            case State::Key:
                if (c == '=') {
                    // The key is copied out because buffer_ is reused for the value; only the
                    // first '=' splits, so later ones belong to the value.
                    keyLength_ = length_;
                    std::memcpy(key_, buffer_, length_);
                    length_ = 0;
                    state_ = State::Value;
                } else if (endOfLine) {
                    state_ = State::LineStart;  // a line without "=" is ignored
                } else {
                    Append(c);
                }
                return true;
            case State::Value:
                if (endOfLine) {
                    Emit();
                    state_ = State::LineStart;
                } else {
                    Append(c);
                }
                return true;
        }
        return true;
    }
    bool Finish() {
        // A value on a last line with no line end is still emitted.
        if (state_ == State::Value) Emit();
        return ok_;
    }

private:
    enum class State { LineStart, Skip, SectionName, Key, Value };

    void Append(char c) {
        if (length_ < kWindow) buffer_[length_++] = c;  // longer texts are cut
    }
    uint32_t Trimmed(const char* text, uint32_t length) const {
        // Only trailing spaces are cut: with trim, "k = v " gives key "k" and value " v", since
        // spaces after '=' stay.
        if (trim_)
            while (length > 0 && text[length - 1] == ' ') --length;
        return length;
    }
    void Emit() {
        const uint32_t keyLength = Trimmed(key_, keyLength_);
        const uint32_t valueLength = Trimmed(buffer_, length_);
        // Once an Add fails, ok_ stays false and no later pair is added; a failing value can leave
        // its key alone in the list.
        ok_ = ok_ && Add(key_, keyLength) && Add(buffer_, valueLength);
    }
    bool Add(const char* text, uint32_t length) {
        // The new entry is added empty and then resized and filled in place as the list's last
        // item.
        if (!LongStringListAdd(list_, "")) return false;
        auto* line = static_cast<TLongString*>(list_->items[list_->count - 1]);
        if (!LongStringResize(line, length)) return false;
        if (length) std::memcpy(line->data, text, length);
        return true;
    }

    std::string_view section_;
    TList* list_;
    bool trim_;
    bool inSection_ = false;
    bool ok_ = true;
    State state_ = State::LineStart;
    char buffer_[kWindow] = {};
    uint32_t length_ = 0;
    char key_[kWindow] = {};
    uint32_t keyLength_ = 0;
};

}  // namespace

bool WS_ResINI_StreamGetSession(QxStream* stream, const char* section, TList* list, bool trim) {
    if (!stream || !section || !list) return false;
    // Reading always restarts from the stream's start; a read that returns 0 or less ends input
    // just as end of file does.
    if (QxStreamSeek(stream, 0, 0) < 0) return false;
    SessionReader reader(section, list, trim);
    char window[kWindow];
    for (;;) {
        const int32_t n = QxStreamRead(stream, window, kWindow);
        if (n <= 0) break;
        for (int32_t i = 0; i < n; ++i)
            if (!reader.Feed(window[i])) return reader.Finish();
    }
    return reader.Finish();
}

bool WS_ResINI_FilenameGetSession(const char* fileName, const char* section, TList* list, bool trim) {
    if (!fileName) return false;
    char trueName[QX_TRUE_NAME_SIZE] = {};
    // A resolved resource name is used when WS_FileResourceGet finds one, otherwise the name as
    // given.
    const char* name = WS_FileResourceGet(fileName, trueName) ? trueName : fileName;
    QxStream* stream = FILE_CreateStream(name, 0);
    if (!stream) return false;
    const bool ok = WS_ResINI_StreamGetSession(stream, section, list, trim);
    // The stream is destroyed whatever the result.
    QxStreamDestroy(stream);
    return ok;
}
