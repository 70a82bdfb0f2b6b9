// The control channel's request parser and the console's key decoder: what
// they take from outside, case by case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "startup/console_keys.h"
#include "startup/control_protocol.h"

namespace {

// A stand-in for GDK's name table with the names the cases use.
int lookup(const char* name) {
    // Three names are enough for the cases. Any other name gives 0. The cases expect such a name,
    // for example "NoSuchKey", to be reported as unknown, while a single character such as "2"
    // still comes out as its own code.
    static const std::pair<const char*, int> kNames[] = {{"Return", 0xFF0D}, {"Escape", 0xFF1B}, {"F1", 0xFFBE}};
    for (const auto& [n, v] : kNames)
        if (std::strcmp(n, name) == 0) return v;
    return 0;
}

// Every case goes through here with a 128 x 64 display, the size the touch error texts quote, and
// the local name table.
bool parse(const std::string& line, ControlRequest* r, std::string* error) {
    return controlParseRequest(line, 128, 64, lookup, r, error);
}

TEST(ControlRequest, EachOpWithItsFields) {
    ControlRequest r;
    std::string error;
    ASSERT_TRUE(parse(R"({"op":"keys","keys":["2","0","Return","\u00e7","F1"]})", &r, &error)) << error;
    EXPECT_EQ(r.op, ControlOp::Keys);
    EXPECT_EQ(r.keys, (std::vector<int>{'2', '0', 0xFF0D, 0xE7, 0xFFBE}));
    EXPECT_EQ(r.settleMs, 0u);  // replied to at once
    // settle_ms and timeout_ms are independent: giving only settle_ms leaves the timeout at its
    // default.
    ASSERT_TRUE(parse(R"({"op":"keys","keys":["Return"],"settle_ms":250})", &r, &error)) << error;
    EXPECT_EQ(r.settleMs, 250u);
    EXPECT_EQ(r.timeoutMs, kControlDefaultWaitMs);
    // Both ends of the ranges are accepted: 60000 is the largest settle_ms, and a timeout of 0 is
    // allowed.
    ASSERT_TRUE(parse(R"({"op":"keys","keys":["1"],"settle_ms":60000,"timeout_ms":0})", &r, &error)) << error;
    EXPECT_EQ(r.settleMs, 60000u);
    EXPECT_EQ(r.timeoutMs, 0u);

    ASSERT_TRUE(parse(R"({"op":"wait","text":"VALOR \u00c9","timeout_ms":3000})", &r, &error)) << error;
    EXPECT_EQ(r.op, ControlOp::Wait);
    EXPECT_EQ(r.text, "VALOR \xC9");  // ISO 8859-1, as the display holds it
    EXPECT_EQ(r.timeoutMs, 3000u);
    // Without timeout_ms a wait gets the same default as keys.
    ASSERT_TRUE(parse(R"({"op":"wait","text":"X"})", &r, &error));
    EXPECT_EQ(r.timeoutMs, kControlDefaultWaitMs);

    // A single x/y touch is also given as a one-element points list. 127 is the last column of the
    // 128-pixel-wide display.
    ASSERT_TRUE(parse(R"({"op":"touch","x":127,"y":0})", &r, &error));
    EXPECT_EQ(r.op, ControlOp::Touch);
    EXPECT_EQ(r.x, 127);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.points, (std::vector<std::pair<int, int>>{{127, 0}}));
    // A fresh request, so the comparison does not depend on whether parse clears points left by
    // the earlier touch.
    ControlRequest stroke;
    ASSERT_TRUE(parse(R"({"op":"touch","points":[[1,2],[127,63],[0,0]]})", &stroke, &error)) << error;
    EXPECT_EQ(stroke.points, (std::vector<std::pair<int, int>>{{1, 2}, {127, 63}, {0, 0}}));

    ASSERT_TRUE(parse(R"({"op":"screenshot","path":"shot.png"})", &r, &error));
    EXPECT_EQ(r.path, "shot.png");

    ASSERT_TRUE(parse(R"({"op":"card","kind":"ctls","name":"visa1"})", &r, &error)) << error;
    EXPECT_EQ(r.op, ControlOp::Card);
    EXPECT_EQ(r.cardKind, "ctls");
    EXPECT_EQ(r.cardName, "visa1");
    // remove_card takes no fields at all.
    ASSERT_TRUE(parse(R"({"op":"remove_card"})", &r, &error)) << error;
    EXPECT_EQ(r.op, ControlOp::RemoveCard);

    // Ops without fields. The last line shows that whitespace around the object and unknown extra
    // members are ignored.
    const std::pair<const char*, ControlOp> plain[] = {
        {R"({"op":"display"})", ControlOp::Display}, {R"({"op":"log"})", ControlOp::Log},
        {R"({"op":"quit"})", ControlOp::Quit}, {R"(  {"op":"display", "extra": [1]}  )", ControlOp::Display}};
    for (const auto& [line, op] : plain) {
        ASSERT_TRUE(parse(line, &r, &error)) << line;
        EXPECT_EQ(r.op, op) << line;
    }
}

TEST(ControlRequest, TheIdComesBackAsItWasGiven) {
    ControlRequest r;
    std::string error;
    // The id comes back as its JSON text, so the number 7 becomes the string "7".
    ASSERT_TRUE(parse(R"({"op":"display","id":7})", &r, &error));
    EXPECT_EQ(r.id, "7");
    // The id is filled even when the request fails on its op, as the object's compact JSON.
    EXPECT_FALSE(parse(R"({"op":"nope","id":{"a":"b"}})", &r, &error));
    EXPECT_EQ(r.id, R"({"a":"b"})");
    // r still held the last id, so an empty id here shows that each parse resets it when the
    // request has none.
    ASSERT_TRUE(parse(R"({"op":"log"})", &r, &error));
    EXPECT_EQ(r.id, "");
}

// An id whose strings are not UTF-8 comes back with the bad bytes replaced
// (U+FFFD), as error texts are cleaned, in keys and values at any depth.
TEST(ControlRequest, AnIdThatIsNotUtf8ComesBackCleaned) {
    // Each pair holds a raw request line and the id text expected back.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"op\":\"display\",\"id\":\"r\xFF" "1\"}", "\"r\xEF\xBF\xBD" "1\""},
        {"{\"op\":\"log\",\"id\":[\"\xC3\"]}", "[\"\xEF\xBF\xBD\"]"},
        {"{\"op\":\"nope\",\"id\":{\"k\xE9y\":[1,\"\xF0\x80\"]}}",
         "{\"k\xEF\xBF\xBDy\":[1,\"\xEF\xBF\xBD\xEF\xBF\xBD\"]}"},
        {"{\"op\":\"log\",\"id\":\"caf\xC3\xA9\"}", "\"caf\xC3\xA9\""},  // valid UTF-8 stays
    };
    for (const auto& [line, id] : cases) {
        ControlRequest r;
        std::string error;
        // The result is ignored on purpose: the third case fails on its unknown op, yet its id
        // must still come back cleaned.
        parse(line, &r, &error);
        EXPECT_EQ(r.id, id) << line;
    }
}

TEST(ControlRequest, EachOpOfTheTableIsParsedByItsName) {
    // This string fixes both the names of the op table and their order.
    EXPECT_EQ(controlOpNames(), "keys, display, wait, touch, screenshot, receipt, log, quit, card, remove_card");
    // One minimal valid request per op, carrying just the fields that op requires.
    const std::pair<const char*, ControlOp> cases[] = {
        {R"({"op":"keys","keys":[]})", ControlOp::Keys},
        {R"({"op":"display"})", ControlOp::Display},
        {R"({"op":"wait","text":"A"})", ControlOp::Wait},
        {R"({"op":"touch","x":0,"y":0})", ControlOp::Touch},
        {R"({"op":"screenshot","path":"a.png"})", ControlOp::Screenshot},
        {R"({"op":"receipt"})", ControlOp::Receipt},
        {R"({"op":"log"})", ControlOp::Log},
        {R"({"op":"quit"})", ControlOp::Quit},
        {R"({"op":"card","kind":"chip","name":"visa1"})", ControlOp::Card},
        {R"({"op":"remove_card"})", ControlOp::RemoveCard},
    };
    for (const auto& [line, op] : cases) {
        ControlRequest r;
        std::string error;
        ASSERT_TRUE(parse(line, &r, &error)) << line << ": " << error;
        EXPECT_EQ(r.op, op) << line;
    }
    ControlRequest r;
    std::string error;
    EXPECT_FALSE(parse(R"({"op":"Keys"})", &r, &error));  // names are case-sensitive
    // The error echoes the name exactly as it was sent.
    EXPECT_EQ(error, "unknown op: Keys");
}

// "receipt" takes an optional picture file; when given it must be a name.
TEST(ControlRequest, ReceiptPath) {
    ControlRequest r;
    std::string error;
    ASSERT_TRUE(parse(R"({"op":"receipt"})", &r, &error)) << error;
    EXPECT_EQ(r.path, "");
    ASSERT_TRUE(parse(R"({"op":"receipt","path":"strip.png"})", &r, &error)) << error;
    EXPECT_EQ(r.path, "strip.png");
    // An empty path is rejected, unlike a missing one.
    EXPECT_FALSE(parse(R"({"op":"receipt","path":""})", &r, &error));
    EXPECT_EQ(error, "\"path\" must be a file name");
    // A path that is not a string fails too.
    EXPECT_FALSE(parse(R"({"op":"receipt","path":5})", &r, &error));
}

// Feeds bytes to a ControlLineReader through a pipe, from a thread of its own.
class LineFeed {
public:
    // Writing from a thread of its own lets inputs far larger than a pipe holds go in while the
    // reader drains the other end. A single thread would block on write.
    explicit LineFeed(std::string bytes) {
        EXPECT_EQ(pipe(fds_), 0);
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = write(fds_[1], bytes.data() + done, bytes.size() - done);
                // On a write error the thread stops early, and the reader then sees end of input.
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // Closing the write end is what makes the reader return End after the last bytes.
            close(fds_[1]);
        });
    }
    ~LineFeed() {
        // The join comes first, so the writer is done with the pipe before the read end closes.
        writer_.join();
        close(fds_[0]);
    }
    int fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

TEST(ControlLines, LinesAreCutAtNewlinesAndCarriageReturnsGo) {
    // The input is a line ending in CR LF, an empty line, a line of exactly kControlMaxRequest
    // bytes, and a last line with no newline.
    LineFeed feed("{\"op\":\"log\"}\r\n\n" + std::string(kControlMaxRequest, 'a') + "\nlast");
    ControlLineReader reader(feed.fd());
    std::string line;
    ASSERT_EQ(reader.next(&line), ControlLineReader::Result::Line);
    EXPECT_EQ(line, "{\"op\":\"log\"}");
    ASSERT_EQ(reader.next(&line), ControlLineReader::Result::Line);
    // The empty line between two newlines is returned as a Line, not skipped.
    EXPECT_EQ(line, "");
    ASSERT_EQ(reader.next(&line), ControlLineReader::Result::Line);
    EXPECT_EQ(line.size(), kControlMaxRequest) << "a line of exactly 1 MiB is read whole";
    ASSERT_EQ(reader.next(&line), ControlLineReader::Result::Line);
    EXPECT_EQ(line, "last") << "a last line without its newline";
    // Once the pipe is closed and drained, next reports End.
    EXPECT_EQ(reader.next(&line), ControlLineReader::Result::End);
}

// A line past the limit is dropped up to its newline without being kept:
// the reader holds no more than a read-ahead chunk afterwards, and the next
// line is read as usual.
TEST(ControlLines, ALineLongerThanTheLimitIsDroppedAndItsMemoryGivenBack) {
    // Twenty-four times the limit, far more than any pipe buffer, so the reader has to discard the
    // line while it reads.
    const size_t huge = 24 * kControlMaxRequest;
    LineFeed feed(std::string(huge, 'x') + "\n{\"op\":\"display\"}\n" + std::string(kControlMaxRequest + 1, 'y'));
    ControlLineReader reader(feed.fd());
    std::string line = "before";
    ASSERT_EQ(reader.next(&line), ControlLineReader::Result::TooLong);
    // 128 KiB is the test's bound on what a reader may still hold after dropping a line.
    EXPECT_LT(reader.held(), size_t{128 * 1024});
    ASSERT_EQ(reader.next(&line), ControlLineReader::Result::Line);
    EXPECT_EQ(line, "{\"op\":\"display\"}");
    // The last piece is one byte over the limit and has no newline, yet it is still reported as
    // TooLong and not as a line.
    EXPECT_EQ(reader.next(&line), ControlLineReader::Result::TooLong) << "also at the end of the input";
    EXPECT_LT(reader.held(), size_t{128 * 1024});
    EXPECT_EQ(reader.next(&line), ControlLineReader::Result::End);
}

TEST(ControlRequest, BadRequestsGetTheirReason) {
    // Each case pairs a request line with the exact error text expected for it.
    const std::pair<std::string, const char*> cases[] = {
        {"", "malformed request: one JSON object per line is expected"},
        {"not json", "malformed request: one JSON object per line is expected"},
        {"[1,2]", "malformed request: one JSON object per line is expected"},
        {R"({"op":"display"} {"op":"log"})", "malformed request: one JSON object per line is expected"},
        {std::string("{\"op\":\"display\"}\0x", 18), "malformed request: one JSON object per line is expected"},
        {R"({"keys":[]})", "malformed request: \"op\" must be a string"},
        {R"({"op":5})", "malformed request: \"op\" must be a string"},
        {R"({"op":"bogus"})", "unknown op: bogus"},
        {R"({"op":"card","kind":"swipe","name":"visa1"})", "\"kind\" must be \"chip\", \"mag\" or \"ctls\""},
        {R"({"op":"card","name":"visa1"})", "\"kind\" must be \"chip\", \"mag\" or \"ctls\""},
        {R"({"op":"card","kind":"chip","name":"../etc"})", "\"name\" must be a card folder name (3 to 64 characters, no '/' or '\\')"},
        {R"({"op":"card","kind":"chip","name":"ab"})", "\"name\" must be a card folder name (3 to 64 characters, no '/' or '\\')"},
        {R"({"op":"card","kind":"mag"})", "\"name\" must be a card folder name (3 to 64 characters, no '/' or '\\')"},
        {"{\"op\":\"bo\xFFgus\"}", "unknown op: bo\xEF\xBF\xBDgus"},  // echoed as valid UTF-8
        {R"({"op":"keys"})", "\"keys\" must be an array of key names"},
        {R"({"op":"keys","keys":"2"})", "\"keys\" must be an array of key names"},
        {R"({"op":"keys","keys":[2]})", "\"keys\" must be an array of key names"},
        {R"({"op":"keys","keys":["2","NoSuchKey"]})", "unknown key: NoSuchKey"},
        {R"({"op":"keys","keys":[""]})", "unknown key: "},
        {R"({"op":"keys","keys":["\n"]})", "unknown key: \xEF\xBF\xBD"},  // a control character is no key
        {R"({"op":"keys","keys":["\u20ac"]})", "unknown key: \xE2\x82\xAC"},  // outside ISO 8859-1
        {R"({"op":"keys","keys":["1"],"settle_ms":-1})", "\"settle_ms\" must be a whole number from 0 to 60000"},
        {R"({"op":"keys","keys":["1"],"settle_ms":60001})", "\"settle_ms\" must be a whole number from 0 to 60000"},
        {R"({"op":"keys","keys":["1"],"settle_ms":true})", "\"settle_ms\" must be a whole number from 0 to 60000"},
        {R"({"op":"keys","keys":["1"],"settle_ms":9,"timeout_ms":600001})",
         "\"timeout_ms\" must be a whole number from 0 to 600000"},
        {R"({"op":"wait"})", "\"text\" must be a non-empty string"},
        {R"({"op":"wait","text":""})", "\"text\" must be a non-empty string"},
        {R"({"op":"wait","text":"X","timeout_ms":-1})", "\"timeout_ms\" must be a whole number from 0 to 600000"},
        {R"({"op":"wait","text":"X","timeout_ms":1.5})", "\"timeout_ms\" must be a whole number from 0 to 600000"},
        {R"({"op":"wait","text":"X","timeout_ms":"9"})", "\"timeout_ms\" must be a whole number from 0 to 600000"},
        {R"({"op":"touch","x":10})", "\"y\" is missing (the display is 128 x 64 pixels)"},
        {R"({"op":"touch","x":128,"y":0})", "\"x\" must be a whole number from 0 to 127 (the display is 128 x 64 pixels)"},
        {R"({"op":"touch","x":0,"y":64})", "\"y\" must be a whole number from 0 to 63 (the display is 128 x 64 pixels)"},
        {R"({"op":"touch","points":[]})", "\"points\" must be a list of 1 to 10000 pairs [x, y]"},
        {R"({"op":"touch","points":{"x":1}})", "\"points\" must be a list of 1 to 10000 pairs [x, y]"},
        {R"({"op":"touch","points":[[1,2,3]]})", "\"points\" must be a list of pairs [x, y]"},
        {R"({"op":"touch","points":[[1,2],5]})", "\"points\" must be a list of pairs [x, y]"},
        {R"({"op":"touch","points":[[128,0]]})",
         "a point must be whole numbers inside the display (the display is 128 x 64 pixels)"},
        {R"({"op":"touch","points":[[1.5,0]]})",
         "a point must be whole numbers inside the display (the display is 128 x 64 pixels)"},
        {R"({"op":"screenshot"})", "\"path\" must be a file name"},
        {R"({"op":"screenshot","path":""})", "\"path\" must be a file name"},
    };
    for (const auto& [line, reason] : cases) {
        ControlRequest r;
        std::string error;
        EXPECT_FALSE(parse(line, &r, &error)) << line;
        EXPECT_EQ(error, reason) << line;
        EXPECT_TRUE(r.keys.empty()) << line;  // an unknown key pushes none of them
    }
    ControlRequest r;
    std::string error;
    // All spaces, one byte over the limit. The error names the length rather than the content, so
    // the length is checked before the JSON.
    EXPECT_FALSE(parse(std::string(kControlMaxRequest + 1, ' '), &r, &error));
    EXPECT_EQ(error, "malformed request: longer than 1 MiB");
}

// Each case uses a fresh decoder and take(false), and nothing may be left waiting afterwards.
TEST(ConsoleKeys, TerminalBytesBecomeTheKeysOfThePcKeyboard) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"2a*#", {"2", "a", "*", "#"}},
        {"\r\n\x7f\x08", {"Return", "Return", "BackSpace", "BackSpace"}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA", {"Up", "Down", "Right", "Left", "Up"}},
        {"\x1bOP\x1bOQ\x1b[13~\x1b[[D\x1b[24~", {"F1", "F2", "F3", "F4", "F12"}},
        {"\x1b[H\x1b[4~\x1b[2~\x1b[3~", {"Home", "End", "Insert", "Delete"}},
        {"\x1b[5~x", {"x"}},                 // Page Up: no terminal key
        {"\x1b[1;5Cx", {"x"}},               // an unknown sequence is dropped whole
        {"\x1bx", {"Escape", "x"}},          // ESC then an ordinary key
        {"\xC3\xA7\xE2\x82\xAC", {"\xC3\xA7"}},  // UTF-8: c cedilla is a key, the euro sign is none
        {"\t\x01", {}},                      // other control characters are no keys
    };
    for (const auto& [bytes, keys] : cases) {
        ConsoleKeyDecoder d;
        d.feed(bytes);
        // take(false) does not flush a pending escape sequence, so complete sequences must decode
        // without it.
        EXPECT_EQ(d.take(false), keys) << bytes;
        EXPECT_FALSE(d.waiting()) << bytes;
    }
}

TEST(ConsoleKeys, UnfinishedSequencesWaitAndALoneEscIsEscape) {
    ConsoleKeyDecoder d;
    // The "1" is a key at once, while ESC followed by "[" waits for the rest of its sequence.
    d.feed("1\x1b[");
    EXPECT_EQ(d.take(false), std::vector<std::string>{"1"});
    EXPECT_TRUE(d.waiting());
    // The next byte completes the waiting sequence into a single key.
    d.feed("A");
    EXPECT_EQ(d.take(false), std::vector<std::string>{"Up"});
    d.feed("\x1b");
    // A lone ESC may still start a sequence, so take(false) keeps it back.
    EXPECT_TRUE(d.take(false).empty());
    // take(true) gives up waiting and turns the lone ESC into Escape.
    EXPECT_EQ(d.take(true), std::vector<std::string>{"Escape"});
    EXPECT_FALSE(d.waiting());
    d.feed("\x1b[1");  // cut short: Escape, then what followed it on its own
    // Flushing a cut-short sequence yields Escape plus its remaining bytes as ordinary keys.
    EXPECT_EQ(d.take(true), (std::vector<std::string>{"Escape", "[", "1"}));
}

TEST(ConsoleKeys, Latin1TerminalsSendOneByteACharacter) {
    // The false argument makes the decoder read one byte per character, so 0xE7 is a whole
    // character and 0x80 gives no key.
    ConsoleKeyDecoder d(false);
    d.feed("\xE7\x80");
    EXPECT_EQ(d.take(false), std::vector<std::string>{"\xC3\xA7"});  // named in UTF-8 like every key
}

}  // namespace
