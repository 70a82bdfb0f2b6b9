// Tokens of WMLScript source (UTF-8 text). String literals are decoded to
// ISO 8859-1 bytes; lines and columns count from 1, columns in characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class Tok : uint8_t {
    End,
    Identifier,
    Integer,
    String,
    // keywords
    KwBreak, KwContinue, KwDiv, KwElse, KwExtern, KwFor, KwFunction, KwIf, KwIsvalid,
    KwReturn, KwTypeof, KwUse, KwVar, KwWhile, KwTrue, KwFalse, KwInvalid,
    // punctuation
    LBrace, RBrace, LParen, RParen, Semicolon, Comma, Question, Colon, Dot, Hash,
    Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, DivAssign,
    ShlAssign, ShrAssign, UshrAssign, AndAssign, OrAssign, XorAssign,
    Lt, Gt, Le, Ge, EqEq, NotEq, Not, Tilde, AndAnd, OrOr, PlusPlus, MinusMinus,
    Plus, Minus, Star, Slash, Percent, Amp, Pipe, Caret, Shl, Shr, Ushr,
};

struct Token {
    Tok kind = Tok::End;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string text;      // identifier name or decoded string bytes; spelling of other tokens
    uint32_t value = 0;    // integer literal value (32-bit pattern)
    bool decimal = false;  // integer literal written in decimal
};

// Splits source into tokens (the last one is End). Throws QxCompileFailure at
// the first lexical error.
std::vector<Token> qxTokenize(std::string_view source);

// How a token is named in messages: "'while'", "identifier 'x'", "end of file".
std::string qxDescribeToken(const Token& t);
