// The simulated cards of the PC terminal: the folders "CHIP" and "MAG" of the
// working directory hold one subfolder per card with its "CARD.DAT", and the
// control channel can insert one of them (op "card") or take it out (op
// "remove_card").
//
// Chip card file: one data object a line, "TAG,LENGTH,VALUE" (the tag in
// hexadecimal, the length in decimal, the value as hexadecimal pairs).
// Stripe card file: up to three lines "TRILHA1: ...", "TRILHA2: ...",
// "TRILHA3: ...". Card data never reaches the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kCardMaxValue = 99;      // value bytes of one data object
inline constexpr size_t kCardMaxLine = 255;      // characters of a card file line read; the rest is dropped
inline constexpr size_t kCardNameMax = 64;       // characters of a card folder name
inline constexpr size_t kCardTrackSize[3] = {80, 40, 110};

enum class CardKind : uint8_t { None, Chip, Mag, Contactless };

// ---- the card the control channel inserted (any thread) ----

// A card folder name: 3 to 64 characters, none of them '/', '\\' or a
// control character, and not starting with '.'.
bool cardNameValid(std::string_view name);
// Inserts the card CHIP/<name> (chip, contactless) or MAG/<name> (stripe);
// false for a name that is not valid or a kind None.
bool QX_CardInsert(CardKind kind, std::string_view name);
void QX_CardRemove();
// The inserted card's kind (None when there is none) and folder name.
CardKind QX_CardInserted(std::string* name);
// True once the control channel inserted or removed a card: from then on the
// reader holds only what it inserts (no card after a removal), instead of
// the card folders' choice.
bool QX_CardReaderDriven();

// ---- reading card files ----

// Lines of a terminal file, each cut at `limit` characters (the rest of a
// longer line is dropped), CR and LF ending them.
class CardLineReader {
public:
    CardLineReader(const char* path, size_t limit);
    ~CardLineReader();
    CardLineReader(const CardLineReader&) = delete;
    CardLineReader& operator=(const CardLineReader&) = delete;
    bool opened() const { return handle_ >= 0; }
    // The next line into `line` (limit + 1 bytes, NUL-terminated); false at the end.
    bool next(char* line, size_t* length);

private:
    bool fill();
    int32_t handle_;
    size_t limit_;
    uint8_t chunk_[512];
    size_t at_ = 0, end_ = 0;
};

// One data object of a chip card file line.
struct ChipObject {
    uint32_t tag;
    uint8_t length;  // the smaller of the declared length, the hexadecimal pairs and 99
    uint8_t value[kCardMaxValue];
};
// False for a line that is not "TAG,LENGTH,VALUE" (a hexadecimal tag of at
// most 8 digits, a decimal length). The value is the run of hexadecimal
// pairs at the start of the third field.
bool chipParseLine(std::string_view line, ChipObject* out);

// A stripe card line: 0 and the track (1..3) and its text, or -5002 for an
// unknown label or a track longer than its size. An empty line gives 1 (skipped).
int magParseLine(std::string_view line, int* track, std::string_view* text);
