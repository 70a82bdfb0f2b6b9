// The tokenizer of structure definition texts: names, numbers and one-byte
// punctuation, read from one shared position (a non-null text restarts it).
#include <cstring>

#include "core/qx_mem.h"
#include "vm/module.h"

namespace {

// Shared by all calls: a non-null text restarts reading at 0, and a null text continues from
// position_buffer.
const char* gTokenText = nullptr;  // the text being read
uint32_t position_buffer = 0;      // where the next token starts

bool isWordByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool isSpaceByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

WmlsToken* Wmls_NewToken() { return QX_New<WmlsToken>(); }

// Does nothing when given a null pointer or a null token, and frees the name before the token.
void Wmls_DelToken(WmlsToken** token) {
    if (!token || !*token) return;
    QX_MemFree(&(*token)->name);
    QX_MemFree(token);
}

// The source name is copied before dst's old name is freed, so a failed allocation leaves dst as
// it was.
bool Wmls_CopyToken(WmlsToken* dst, const WmlsToken* src) {
    if (!dst || !src) return false;
    char* name = nullptr;
    if (src->name) {
        size_t n = std::strlen(src->name);
        if (!QX_MemMAlloc(&name, n + 1)) return false;
        std::memcpy(name, src->name, n + 1);
    }
    QX_MemFree(&dst->name);
    *dst = *src;
    dst->name = name;
    return true;
}

// Each call frees the token's previous name, so the token must start zeroed or hold an owned name.
bool Wmls_GetTokenFromBuffer(const char* text, WmlsToken* token) {
    if (text) {
        gTokenText = text;
        position_buffer = 0;
    }
    if (!gTokenText || !token) return false;
    QX_MemFree(&token->name);
    token->punct = 0;
    token->number = 0;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(gTokenText);
    uint32_t p = position_buffer;
    while (t[p] && isSpaceByte(t[p])) ++p;
    token->position = p;
    // Position stays at the terminator, so later calls keep returning END.
    if (!t[p]) {
        token->type = WMLS_TOKEN_END;
        position_buffer = p;
        return true;
    }
    if (isWordByte(t[p])) {
        uint32_t start = p;
        while (t[p] && isWordByte(t[p])) ++p;
        size_t n = p - start;
        int32_t number;
        // A run of word bytes becomes a number only if wiParseInteger accepts it; otherwise it
        // becomes an owned name.
        if (wiParseInteger(gTokenText + start, n, &number)) {
            token->type = WMLS_TOKEN_NUMBER;
            token->number = number;
        } else {
            // On a failed allocation, false is returned and the position does not advance.
            if (!QX_MemMAlloc(&token->name, n + 1)) return false;
            std::memcpy(token->name, gTokenText + start, n);
            token->name[n] = 0;
            token->type = WMLS_TOKEN_NAME;
        }
        position_buffer = p;
        return true;
    }
    // Any other byte, including bytes of 0x80 and above, becomes a one-byte punctuation token.
    token->type = WMLS_TOKEN_PUNCT;
    token->punct = t[p];
    position_buffer = p + 1;
    return true;
}
