// The PIN pad protocol over a scripted byte link: the CRC's check value, the
// command frames byte for byte, and responses as tables of cases (outputs,
// notifications, statuses, lengths past the output, wrong CRCs re-read and
// given up, frames of other commands, silence), with what the terminal
// answered (ACK/NAK). Expected frames and CRCs are worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "libs/payment/pinpad_protocol.h"

namespace {

// Bytes the PIN pad sends, in order, and what the terminal sent.
struct ScriptLink final : PpLink {
    std::deque<uint8_t> incoming;
    std::string sent;
    int purges = 0;
    bool send(const uint8_t* bytes, uint32_t length) override {
        sent.append(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    uint32_t receive(uint8_t* buffer, uint32_t count, uint32_t, uint32_t) override {
        uint32_t n = 0;
        while (n < count && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    // The script holds only what comes after the purge: nothing is dropped.
    void purge() override { ++purges; }
    void add(const std::string& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
};

std::string crcBytes(const std::string& body) {
    const uint16_t crc = ppCrc16(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    return std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

// A response frame: SYN, body, ETB, CRC (or a wrong CRC).
std::string frame(const std::string& body, bool goodCrc = true) {
    std::string all = body + "\x17";
    std::string crc = crcBytes(all);
    if (!goodCrc) crc[1] = static_cast<char>(crc[1] ^ 0x01);
    return "\x16" + all + crc;
}

TEST(PinpadProtocol, CrcCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(ppCrc16(reinterpret_cast<const uint8_t*>(text), 9), 0x31C3);
}

TEST(PinpadProtocol, CommandFrames) {
    uint8_t out[kPpMaxCommand];
    size_t n = ppBuildCommand("OPN", {}, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), std::string("\x16OPN\x17\xA8\xA9", 7));

    const std::string_view params[] = {"AB", ""};
    n = ppBuildCommand("GIN", params, out);
    const std::string body = "GIN002AB000\x17";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "\x16" + body + crcBytes(body));

    // A parameter of 1000 characters, or a frame past 1028 bytes, is refused.
    const std::string big(1000, 'x');
    const std::string_view tooLong[] = {big};
    EXPECT_EQ(ppBuildCommand("GIN", tooLong, out), 0u);
    const std::string half(600, 'x');
    const std::string_view two[] = {half, half};
    EXPECT_EQ(ppBuildCommand("GIN", two, out), 0u);
    // SYN, name, 3 + 509, 3 + 506, ETB, CRC: 1028 bytes exactly; one more is refused.
    const std::string a(509, 'x'), b(506, 'y'), c(507, 'y');
    const std::string_view exact[] = {a, b};
    EXPECT_EQ(ppBuildCommand("GIN", exact, out), 1028u);
    const std::string_view past[] = {a, c};
    EXPECT_EQ(ppBuildCommand("GIN", past, out), 0u);
}

TEST(PinpadProtocol, SendWaitsForAckOrEot) {
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
    } cases[] = {
        {"OPN", "\x06", true}, {"OPN", "\x15", false}, {"OPN", "", false}, {"OPN", "\x04\x04\x06", true},
        {"", "\x04", true},    {"", "\x06", false},
    };
    for (const Case& c : cases) {
        ScriptLink link;
        link.add(c.reply);
        EXPECT_EQ(ppSend(link, c.name, {}, true), c.ok) << c.name << " reply size " << c.reply.size();
        EXPECT_EQ(link.sent[0], *c.name ? '\x16' : '\x18');
    }
}

struct ResponseCase {
    const char* what;
    std::string incoming;
    int32_t status;
    std::string output;        // text of the one output ("" when emptied)
    std::string notification;  // text of the notification
    std::string answered;      // what the terminal sent back
};

TEST(PinpadProtocol, Responses) {
    const std::string over(600, '9');
    const ResponseCase cases[] = {
        {"one output", frame("GIN000005HELLO"), 0, "HELLO", "", "\x06"},
        {"status without outputs", frame("GIN042"), 42, "", "", "\x06"},
        {"notification", frame("NTM000008INSIRA C"), 2, "", "INSIRA C", "\x06"},
        {"tables out of date", frame("GIN020"), 20, "", "", "\x06"},
        {"silence", "", 12, "", "", ""},
        {"not SYN first", "\x15garbage", 1, "", "", "\x15"},
        {"another command", frame("GCR000002AB"), 1, "", "", "\x15"},
        {"length past the output", frame("GIN000600" + over), 1, "", "", "\x15"},
        {"length that is not digits", frame("GIN0000X5HELLO"), 1, "", "", "\x15"},
        {"a NUL inside the text", frame(std::string("GIN000005HE\0LO", 14)), 1, "", "", "\x15"},
        {"cut inside the text", "\x16GIN000009ABC", 1, "", "", "\x15"},
        {"no ETB", "\x16GIN000002AB\x18\x00\x00", 1, "", "", "\x15"},
        {"bad CRC once, then good", frame("GIN000002AB", false) + frame("GIN000002AB"), 0, "AB", "",
         "\x15\x06"},
        {"bad CRC three times", frame("GIN000002AB", false) + frame("GIN000002AB", false) +
                                    frame("GIN000002AB", false),
         1, "", "", "\x15\x15\x15"},
        {"bad CRC, then silence", frame("GIN000002AB", false), 1, "", "", "\x15"},
    };
    for (const ResponseCase& c : cases) {
        ScriptLink link;
        link.add(c.incoming);
        char text[513], notice[513];
        std::memset(text, 'z', sizeof text);
        std::memset(notice, 'z', sizeof notice);
        PpOutput out{text, sizeof text, 0};
        PpOutput note{notice, sizeof notice, 0};
        const int32_t status = ppReceive(link, "GIN", 1000, &note, {&out, 1});
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(std::string(text, out.length), c.output) << c.what;
        EXPECT_EQ(std::strlen(text), out.length) << c.what;
        EXPECT_EQ(std::string(notice, note.length), c.notification) << c.what;
        EXPECT_EQ(link.sent, c.answered) << c.what;
    }
}

TEST(PinpadProtocol, SecondOutputTooLongEmptiesTheFirst) {
    ScriptLink link;
    link.add(frame("GOC000003abc011hello world"));
    char a[513], b[11];
    PpOutput outs[2] = {{a, sizeof a, 0}, {b, sizeof b, 0}};
    EXPECT_EQ(ppReceive(link, "GOC", 1000, nullptr, outs), 1);
    EXPECT_EQ(outs[0].length, 0u);
    EXPECT_EQ(a[0], '\0');
}

}  // namespace
