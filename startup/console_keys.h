// Bytes typed in a text terminal turned into PC keys, named as the window's
// keyboard names them: a GDK key name ("Return", "Escape", "BackSpace",
// "Delete", "Insert", "Home", "End", "Up", "Down", "Left", "Right",
// "F1".."F12") or one character as UTF-8 text. The bytes come from outside
// the program: any sequence is taken without harm, unknown escape sequences
// are dropped whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ConsoleKeyDecoder {
public:
    // `utf8`: the terminal sends UTF-8 (else ISO 8859-1 bytes).
    explicit ConsoleKeyDecoder(bool utf8 = true) : utf8_(utf8) {}

    void feed(std::string_view bytes) { pending_.append(bytes); }
    // True while bytes of an unfinished key wait for the rest.
    bool waiting() const { return !pending_.empty(); }
    // Takes every complete key. With `flush` an unfinished sequence is taken
    // as it stands: an ESC that nothing follows is the Escape key.
    std::vector<std::string> take(bool flush);

private:
    std::string pending_;
    bool utf8_;
};
