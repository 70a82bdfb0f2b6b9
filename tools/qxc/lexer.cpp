// The WMLScript lexer (see lexer.h): UTF-8 source in, tokens out, with
// string literals decoded to ISO 8859-1 bytes and positions in lines and
// characters.
#include "tools/qxc/lexer.h"

#include <cstdio>

#include "tools/qxc/diagnostic.h"

namespace {

// Pairs a spelling with the token kind that word() gives it. kKeywords is searched linearly, so
// the order of its entries does not matter.
struct Keyword {
    std::string_view word;
    Tok kind;
};

// These words get their own token kinds instead of Identifier. Because true, false and invalid are
// among them, they can never name a variable or a function.
constexpr Keyword kKeywords[] = {
    {"break", Tok::KwBreak},       {"continue", Tok::KwContinue}, {"div", Tok::KwDiv},
    {"else", Tok::KwElse},         {"extern", Tok::KwExtern},     {"for", Tok::KwFor},
    {"function", Tok::KwFunction}, {"if", Tok::KwIf},             {"isvalid", Tok::KwIsvalid},
    {"return", Tok::KwReturn},     {"typeof", Tok::KwTypeof},     {"use", Tok::KwUse},
    {"var", Tok::KwVar},           {"while", Tok::KwWhile},       {"true", Tok::KwTrue},
    {"false", Tok::KwFalse},       {"invalid", Tok::KwInvalid},
};

// Words the language keeps for later versions; none may name anything.
constexpr std::string_view kReserved[] = {
    "case",   "catch",   "class",  "const",  "debugger", "default", "delete", "do",
    "enum",   "export",  "extends", "finally", "import",  "in",      "lib",    "new",
    "null",   "private", "public", "sizeof", "struct",   "super",   "switch", "this",
    "throw",  "try",     "void",   "with",
};

// Pairs a spelling with its kind. punct() takes the first entry whose spelling starts the
// remaining text, so longer spellings must come before their prefixes. If ">>" came ahead of
// ">>=", "a >>= b" would lex as '>>' then '='.
struct Punct {
    std::string_view text;
    Tok kind;
};

// Longest spellings first.
constexpr Punct kPuncts[] = {
    {">>>=", Tok::UshrAssign}, {">>>", Tok::Ushr}, {"<<=", Tok::ShlAssign}, {">>=", Tok::ShrAssign},
    {"==", Tok::EqEq}, {"!=", Tok::NotEq}, {"<=", Tok::Le}, {">=", Tok::Ge}, {"&&", Tok::AndAnd},
    {"||", Tok::OrOr}, {"++", Tok::PlusPlus}, {"--", Tok::MinusMinus}, {"+=", Tok::PlusAssign},
    {"-=", Tok::MinusAssign}, {"*=", Tok::StarAssign}, {"/=", Tok::SlashAssign},
    {"%=", Tok::PercentAssign}, {"&=", Tok::AndAssign}, {"|=", Tok::OrAssign}, {"^=", Tok::XorAssign},
    {"<<", Tok::Shl}, {">>", Tok::Shr},
    {"{", Tok::LBrace}, {"}", Tok::RBrace}, {"(", Tok::LParen}, {")", Tok::RParen},
    {";", Tok::Semicolon}, {",", Tok::Comma}, {"?", Tok::Question}, {":", Tok::Colon},
    {".", Tok::Dot}, {"#", Tok::Hash}, {"=", Tok::Assign}, {"<", Tok::Lt}, {">", Tok::Gt},
    {"!", Tok::Not}, {"~", Tok::Tilde}, {"+", Tok::Plus}, {"-", Tok::Minus}, {"*", Tok::Star},
    {"/", Tok::Slash}, {"%", Tok::Percent}, {"&", Tok::Amp}, {"|", Tok::Pipe}, {"^", Tok::Caret},
};

// Only ASCII letters and '_' start or continue a name. A byte of 0x80 or above falls through to
// punct() and is reported as an unexpected character.
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isOctal(unsigned char c) { return c >= '0' && c <= '7'; }
// Returns -1 for any byte that is not a hexadecimal digit. Callers use that value to stop a digit
// loop or to report an error.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Prints at least four hexadecimal digits: 0xE9 gives "U+00E9" and 0x1F600 gives "U+1F600". The
// 16-byte buffer holds any 32-bit value.
std::string codePointName(uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Makes a single pass over src_. pos_ is a byte offset, and line_/col_ are the 1-based position of
// pos_. Every consumed character goes through advance(), so the two stay in step. Any error throws
// QxCompileFailure and ends the scan.
class Lexer {
public:
    // The byte order mark is skipped without counting a column, so the first real character is
    // still at column 1.
    explicit Lexer(std::string_view src) : src_(src) {
        if (src_.size() >= 3 && static_cast<unsigned char>(src_[0]) == 0xEF &&
            static_cast<unsigned char>(src_[1]) == 0xBB && static_cast<unsigned char>(src_[2]) == 0xBF)
            pos_ = 3;  // byte order mark
    }

    // Each token's position is taken after skipping space and comments, so it points at the
    // token's first character. The End token gets the position just past the last one. The first
    // byte chooses the scanner: a '.' followed by a digit goes to number(), so ".5" is rejected as
    // a float rather than lexed as '.' and 5.
    std::vector<Token> run() {
        std::vector<Token> out;
        // The reserve is only a size guess; push_back still grows the vector beyond it.
        out.reserve(src_.size() / 4 + 1);
        for (;;) {
            skipSpaceAndComments();
            Token t;
            t.line = line_;
            t.column = col_;
            if (pos_ >= src_.size()) {
                t.kind = Tok::End;
                out.push_back(std::move(t));
                return out;
            }
            unsigned char c = at(pos_);
            if (isLetter(c)) {
                word(t);
            } else if (isDigit(c) || (c == '.' && pos_ + 1 < src_.size() && isDigit(at(pos_ + 1)))) {
                number(t);
            } else if (c == '"' || c == '\'') {
                string(t);
            } else {
                punct(t);
            }
            out.push_back(std::move(t));
        }
    }

private:
    unsigned char at(size_t i) const { return static_cast<unsigned char>(src_[i]); }

    // Takes the position explicitly, so an error can point at the start of a token or literal
    // rather than where scanning stopped.
    [[noreturn]] void fail(uint32_t line, uint32_t col, std::string msg) const {
        throw QxCompileFailure{line, col, std::move(msg)};
    }

    // Decodes the UTF-8 character at pos_ without consuming it; returns its length.
    size_t decode(uint32_t* cp) const {
        // An ASCII byte is its own code point and one byte long.
        unsigned char c = at(pos_);
        if (c < 0x80) {
            *cp = c;
            return 1;
        }
        size_t n = 0;
        uint32_t v = 0, min = 0;
        // The lead byte fixes the length n and the smallest code point that length may encode. A
        // continuation byte (10xxxxxx) or a byte of 0xF8 or above in lead position is an error.
        if ((c & 0xE0) == 0xC0) { n = 2; v = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { n = 3; v = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { n = 4; v = c & 0x07; min = 0x10000; }
        else badByte(c);
        // A sequence cut off by the end of the source is an error, not a short read.
        if (pos_ + n > src_.size()) badByte(c);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = at(pos_ + k);
            // Each following byte must have the form 10xxxxxx, and its low six bits are appended.
            // Example: C3 A9 starts with v = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
            if ((d & 0xC0) != 0x80) badByte(c);
            v = (v << 6) | (d & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, which is below the minimum 0x80), values
        // above U+10FFFF, and UTF-16 surrogate halves. The message names the lead byte at the
        // current position.
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) badByte(c);
        *cp = v;
        return n;
    }

    [[noreturn]] void badByte(unsigned char c) const {
        char buf[64];
        std::snprintf(buf, sizeof buf, "invalid UTF-8 byte 0x%02X", c);
        fail(line_, col_, buf);
    }

    // Consumes one character (any UTF-8 length), keeping line and column.
    void advance() {
        // A newline is the only character that starts a new line. '\r' counts as one column, so in
        // CRLF text the column rises by one before the '\n' resets it to 1.
        unsigned char c = at(pos_);
        if (c == '\n') {
            ++pos_;
            ++line_;
            col_ = 1;
            return;
        }
        if (c < 0x80) {
            ++pos_;
        } else {
            uint32_t cp;
            // A multi-byte character counts as one column whatever its byte length, which is what
            // makes columns count characters. decode also validates the bytes here.
            pos_ += decode(&cp);
        }
        ++col_;
    }

    // Consumes whitespace, line comments and block comments in any mix until something else, or
    // the end, is reached. A line comment stops before its '\n' or '\r', which the whitespace
    // branch then consumes.
    void skipSpaceAndComments() {
        while (pos_ < src_.size()) {
            unsigned char c = at(pos_);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '/' && pos_ + 1 < src_.size() && at(pos_ + 1) == '/') {
                while (pos_ < src_.size() && at(pos_) != '\n' && at(pos_) != '\r') advance();
            } else if (c == '/' && pos_ + 1 < src_.size() && at(pos_ + 1) == '*') {
                uint32_t l = line_, k = col_;
                advance();
                advance();
                for (;;) {
                    if (pos_ >= src_.size()) fail(l, k, "unterminated comment");
                    if (at(pos_) == '*' && pos_ + 1 < src_.size() && at(pos_ + 1) == '/') {
                        advance();
                        advance();
                        break;
                    }
                    advance();
                }
            } else {
                return;
            }
        }
    }

    // A name is the longest run of ASCII letters, digits and '_'. It is checked against the
    // keywords first, then against the reserved words (an error), and otherwise becomes an
    // Identifier.
    void word(Token& t) {
        size_t start = pos_;
        while (pos_ < src_.size() && (isLetter(at(pos_)) || isDigit(at(pos_)))) advance();
        std::string_view w = src_.substr(start, pos_ - start);
        // "div=" is one token (but not "div==").
        if (w == "div" && pos_ < src_.size() && at(pos_) == '=' &&
            !(pos_ + 1 < src_.size() && at(pos_ + 1) == '=')) {
            // Only an '=' directly after "div" counts here. "div =" with a space stays KwDiv
            // followed by Assign, and "x div== y" lexes as div and '=='.
            advance();
            t.kind = Tok::DivAssign;
            t.text = "div=";
            return;
        }
        for (const Keyword& k : kKeywords) {
            if (k.word == w) {
                t.kind = k.kind;
                t.text = std::string(w);
                return;
            }
        }
        for (std::string_view r : kReserved) {
            if (r != w) continue;
            // Appended piece by piece: "'" + std::string(w) + ... trips a false
            // -Wrestrict of GCC 12 at -O3.
            std::string message = "'";
            message += w;
            message += "' is a reserved word";
            // Reported at the start of the word, through the token's saved position.
            fail(t.line, t.column, message);
        }
        t.kind = Tok::Identifier;
        t.text = std::string(w);
    }

    // The value accumulates in 64 bits and saturates at 0xFFFFFFFF with overflow set, so an
    // arbitrarily long literal cannot wrap around to a small value.
    void number(Token& t) {
        size_t start = pos_;
        uint64_t v = 0;
        bool overflow = false;
        auto addDigit = [&](uint64_t base, int d) {
            v = v * base + static_cast<uint64_t>(d);
            if (v > 0xFFFFFFFFull) overflow = true, v = 0xFFFFFFFFull;
        };
        t.kind = Tok::Integer;
        // After "0x" at least one hexadecimal digit must follow, so "0x" alone is an error.
        if (at(pos_) == '0' && pos_ + 1 < src_.size() && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
            advance();
            advance();
            if (pos_ >= src_.size() || hexValue(at(pos_)) < 0) fail(t.line, t.column, "invalid hexadecimal literal");
            while (pos_ < src_.size() && hexValue(at(pos_)) >= 0) {
                addDigit(16, hexValue(at(pos_)));
                advance();
            }
        } else {
            // Scan the decimal digits first: a '.' or an exponent makes a float.
            size_t p = pos_;
            while (p < src_.size() && isDigit(at(p))) ++p;
            // Examples: "12.5" and "12e3" are floats. "12e" is not, so its 'e' is left to trigger
            // "invalid number" below.
            bool isFloat = false;
            if (p < src_.size() && at(p) == '.') isFloat = true;
            if (p < src_.size() && (at(p) == 'e' || at(p) == 'E')) {
                size_t q = p + 1;
                if (q < src_.size() && (at(q) == '+' || at(q) == '-')) ++q;
                if (q < src_.size() && isDigit(at(q))) isFloat = true;
            }
            if (isFloat)
                fail(t.line, t.column, "floating-point literals are not supported (the VM has no floating point)");
            // A leading 0 followed by more digits is octal: "017" is 15 and "019" fails at the
            // '9'. A lone "0" is decimal. Octal and hexadecimal literals leave decimal false and
            // may reach 0xFFFFFFFF.
            if (at(pos_) == '0' && p - pos_ > 1) {
                advance();
                while (pos_ < src_.size() && isDigit(at(pos_))) {
                    if (!isOctal(at(pos_))) fail(t.line, t.column, "invalid octal literal");
                    addDigit(8, at(pos_) - '0');
                    advance();
                }
            } else {
                t.decimal = true;
                while (pos_ < src_.size() && isDigit(at(pos_))) {
                    addDigit(10, at(pos_) - '0');
                    advance();
                }
            }
        }
        // A letter or digit right after the literal, as in "12ab" or "0x1g", makes the whole token
        // an error instead of splitting it into two tokens.
        if (pos_ < src_.size() && (isLetter(at(pos_)) || isDigit(at(pos_))))
            fail(t.line, t.column, "invalid number");
        // A decimal literal may reach 2147483648 only as the operand of unary minus (checked by the parser).
        if (overflow || (t.decimal && v > 0x80000000ull)) fail(t.line, t.column, "integer literal out of range");
        // Stores the unsigned 32-bit pattern; the parser reinterprets it as a signed value.
        t.value = static_cast<uint32_t>(v);
        t.text = std::string(src_.substr(start, pos_ - start));
    }

    // Code points up to U+00FF map one-to-one to ISO 8859-1 bytes. For example, U+00E9 becomes
    // byte 0xE9, while U+20AC is rejected at the position given.
    void putLatin1(Token& t, uint32_t cp, uint32_t line, uint32_t col) {
        if (cp > 0xFF) fail(line, col, "character " + codePointName(cp) + " is outside ISO 8859-1");
        t.text.push_back(static_cast<char>(cp));
    }

    // Either quote mark may open a literal, and only the same mark closes it, so "it's" needs no
    // escape. A line break or the end of the source before the closing quote is reported at the
    // opening quote.
    void string(Token& t) {
        const unsigned char quote = at(pos_);
        t.kind = Tok::String;
        advance();
        for (;;) {
            if (pos_ >= src_.size() || at(pos_) == '\n' || at(pos_) == '\r')
                fail(t.line, t.column, "unterminated string literal");
            unsigned char c = at(pos_);
            if (c == quote) {
                advance();
                return;
            }
            // Records the position of this character, or of the backslash, for error messages
            // about it.
            uint32_t l = line_, k = col_;
            if (c != '\\') {
                uint32_t cp;
                // decode validates the bytes and yields the code point without consuming them;
                // advance then steps over those same bytes.
                decode(&cp);
                advance();
                putLatin1(t, cp, l, k);
                continue;
            }
            advance();
            if (pos_ >= src_.size() || at(pos_) == '\n' || at(pos_) == '\r')
                fail(t.line, t.column, "unterminated string literal");
            unsigned char e = at(pos_);
            switch (e) {
                case '\'': case '"': case '\\': case '/': t.text.push_back(static_cast<char>(e)); advance(); break;
                case 'b': t.text.push_back('\b'); advance(); break;
                case 'f': t.text.push_back('\f'); advance(); break;
                case 'n': t.text.push_back('\n'); advance(); break;
                case 'r': t.text.push_back('\r'); advance(); break;
                case 't': t.text.push_back('\t'); advance(); break;
                case 'x': case 'u': {
                    int digits = e == 'x' ? 2 : 4;
                    advance();
                    uint32_t v = 0;
                    for (int i = 0; i < digits; ++i) {
                        int h = pos_ < src_.size() ? hexValue(at(pos_)) : -1;
                        if (h < 0)
                            fail(l, k, e == 'x' ? "invalid escape sequence: \\x needs two hexadecimal digits"
                                                : "invalid escape sequence: \\u needs four hexadecimal digits");
                        v = v * 16 + static_cast<uint32_t>(h);
                        advance();
                    }
                    putLatin1(t, v, l, k);
                    break;
                }
                default:
                    if (isOctal(e)) {
                        // \o, \oo, or \ooo when the first digit is 0 to 3.
                        uint32_t v = e - '0';
                        // Example: "\101" is 65. "\477" reads only "\47" (39) and leaves '7' as an
                        // ordinary character, so the value never exceeds 0377 = 255 and fits one
                        // byte.
                        int maxDigits = e <= '3' ? 3 : 2;
                        advance();
                        for (int i = 1; i < maxDigits && pos_ < src_.size() && isOctal(at(pos_)); ++i) {
                            v = v * 8 + (at(pos_) - '0');
                            advance();
                        }
                        t.text.push_back(static_cast<char>(v));
                    } else {
                        // The unknown escape is decoded first so the message quotes a whole UTF-8
                        // character. Invalid UTF-8 there makes decode throw its own error instead.
                        uint32_t cp;
                        size_t n = decode(&cp);
                        std::string spelled(src_.substr(pos_, n));
                        fail(l, k, "invalid escape sequence '\\" + spelled + "'");
                    }
            }
        }
    }

    // Punctuation is all ASCII, so advancing once per byte of the spelling keeps the column right.
    void punct(Token& t) {
        std::string_view rest = src_.substr(pos_);
        for (const Punct& p : kPuncts) {
            if (rest.substr(0, p.text.size()) == p.text) {
                for (size_t i = 0; i < p.text.size(); ++i) advance();
                t.kind = p.kind;
                t.text = std::string(p.text);
                return;
            }
        }
        uint32_t cp;
        decode(&cp);
        // Printable ASCII is quoted as itself, for example '@'. Anything else, such as a control
        // character or a non-ASCII character, is named by its code point. decode may throw first
        // on invalid UTF-8.
        if (cp >= 0x21 && cp < 0x7F) fail(t.line, t.column, std::string("unexpected character '") + static_cast<char>(cp) + "'");
        fail(t.line, t.column, "unexpected character " + codePointName(cp));
    }

    // This is a view, so the source text must outlive the Lexer. qxTokenize meets this by using
    // the Lexer only within the call.
    std::string_view src_;
    size_t pos_ = 0;
    uint32_t line_ = 1;
    uint32_t col_ = 1;
};

}  // namespace

// The returned tokens own copies of their text, so they stay valid after the source buffer is
// gone.
std::vector<Token> qxTokenize(std::string_view source) { return Lexer(source).run(); }

// A String token is not quoted in messages because its text holds decoded bytes, not the spelling
// from the source.
std::string qxDescribeToken(const Token& t) {
    switch (t.kind) {
        case Tok::End: return "end of file";
        case Tok::Identifier: return "identifier '" + t.text + "'";
        case Tok::Integer: return "number " + t.text;
        case Tok::String: return "string literal";
        default: return "'" + t.text + "'";
    }
}
