// A block of terminal memory owned by a scope: taken from the arena when the
// buffer is made, given back when it goes. One class serves the three shapes
// the terminal code needs:
//
//   ArenaBuffer record(n);                          n zero bytes
//   ArenaBuffer name = ArenaBuffer::copyOf(text);    the text and a closing NUL
//   ArenaBuffer line = ArenaBuffer::text(limit);     a text that grows by
//       append/appendf up to limit bytes; what goes past the limit is cut
//
// Running out of arena memory is the terminal's own failure, never an
// exception: failed() tells the caller. A block or copy that could not be
// made has a null data(); a text that could not grow keeps what it had, and
// later appends do nothing. A text always keeps a NUL after its bytes, so
// c_str() can be handed to C functions ("" when nothing was allocated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class ArenaBuffer {
public:
    ArenaBuffer() = default;  // empty, nothing allocated; a text with no limit but the arena
    // n zero bytes (nothing is allocated for n = 0).
    explicit ArenaBuffer(size_t n);
    // A NUL-terminated copy of the text.
    static ArenaBuffer copyOf(std::string_view text);
    // An empty text that grows up to limit bytes.
    static ArenaBuffer text(size_t limit);

    ~ArenaBuffer();
    ArenaBuffer(ArenaBuffer&& other) noexcept;
    ArenaBuffer& operator=(ArenaBuffer&& other) noexcept;
    ArenaBuffer(const ArenaBuffer&) = delete;
    ArenaBuffer& operator=(const ArenaBuffer&) = delete;

    // True when an allocation failed.
    bool failed() const { return failed_; }
    // True when an append went past the limit and was cut.
    bool cut() const { return cut_; }

    uint8_t* data() const { return reinterpret_cast<uint8_t*>(data_); }
    char* chars() const { return data_; }
    const char* c_str() const { return data_ ? data_ : ""; }
    size_t size() const { return size_; }
    std::string_view view() const { return {c_str(), size_}; }

    // Appends to a text: bytes past the limit are cut (cut() tells); false
    // when memory ran out (failed() then stays true).
    bool append(std::string_view bytes);
    bool append(char c) { return append(std::string_view(&c, 1)); }
    // Appends the text formatted with the C printf rules.
    bool appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Hands the block to a new owner (who frees it with QX_MemFree); the
    // buffer is empty afterwards.
    char* release();

private:
    void reset();
    // Makes room for n more bytes and the closing NUL.
    bool reserve(size_t n);

    char* data_ = nullptr;
    size_t size_ = 0;      // bytes in use
    size_t capacity_ = 0;  // bytes of the block (a text's NUL included)
    size_t limit_ = SIZE_MAX;
    bool failed_ = false;
    bool cut_ = false;
};
