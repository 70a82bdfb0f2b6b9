// Scoped arena blocks: zeroed blocks, NUL-terminated copies and texts that
// grow up to a limit (qx_arena_buffer.h). A text's block grows by doubling
// from 64 bytes and never past its limit plus the closing NUL; a block that
// could not grow stays as it was and the buffer reports the failure.
#include "core/qx_arena_buffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/qx_assert.h"
#include "core/qx_mem.h"

namespace {
constexpr size_t kFirstCapacity = 64;
}

ArenaBuffer::ArenaBuffer(size_t n) {
    if (n == 0) return;
    if (!QX_MemCAlloc(&data_, 1, n)) {
        failed_ = true;
        return;
    }
    size_ = capacity_ = n;
}

ArenaBuffer ArenaBuffer::copyOf(std::string_view text) {
    ArenaBuffer copy;
    copy.limit_ = text.size();  // the block is exactly the text and its NUL
    const bool made = copy.reserve(text.size());
    copy.limit_ = SIZE_MAX;
    if (!made) return copy;
    std::memcpy(copy.data_, text.data(), text.size());
    copy.size_ = text.size();
    copy.data_[copy.size_] = '\0';
    return copy;
}

ArenaBuffer ArenaBuffer::text(size_t limit) {
    ArenaBuffer t;
    t.limit_ = limit;
    return t;
}

ArenaBuffer::~ArenaBuffer() { reset(); }

ArenaBuffer::ArenaBuffer(ArenaBuffer&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      capacity_(other.capacity_),
      limit_(other.limit_),
      failed_(other.failed_),
      cut_(other.cut_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

ArenaBuffer& ArenaBuffer::operator=(ArenaBuffer&& other) noexcept {
    if (this == &other) return *this;
    reset();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    limit_ = other.limit_;
    failed_ = other.failed_;
    cut_ = other.cut_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    return *this;
}

void ArenaBuffer::reset() {
    if (data_) QX_MemFree(&data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool ArenaBuffer::reserve(size_t n) {
    if (failed_) return false;
    QX_ASSERT(size_ <= capacity_ && n <= SIZE_MAX - size_ - 1);
    const size_t want = size_ + n + 1;
    if (want <= capacity_) return true;
    size_t grown = std::max(kFirstCapacity, capacity_);
    while (grown < want) grown = grown > SIZE_MAX / 2 ? want : grown * 2;
    // Never more than the limit and its NUL (a text cut at the limit needs no more).
    if (limit_ < SIZE_MAX) grown = std::min(grown, std::max(want, limit_ + 1));
    char* block = nullptr;
    if (!QX_MemRAlloc(data_, grown, &block)) {
        failed_ = true;
        return false;
    }
    data_ = block;
    capacity_ = grown;
    return true;
}

bool ArenaBuffer::append(std::string_view bytes) {
    if (failed_) return false;
    QX_ASSERT(size_ <= limit_);
    const size_t room = limit_ - size_;
    const size_t n = std::min(bytes.size(), room);
    if (n < bytes.size()) cut_ = true;
    if (n == 0) return true;
    if (!reserve(n)) return false;
    std::memcpy(data_ + size_, bytes.data(), n);
    size_ += n;
    data_[size_] = '\0';
    QX_ASSERT(size_ < capacity_);
    return true;
}

bool ArenaBuffer::appendf(const char* format, ...) {
    if (failed_) return false;
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    char small[128];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    bool ok = n >= 0;
    if (ok && static_cast<size_t>(n) < sizeof small) {
        ok = append(std::string_view(small, static_cast<size_t>(n)));
    } else if (ok) {
        // Longer than the small buffer: formatted once more into a block of its own.
        ArenaBuffer whole(static_cast<size_t>(n) + 1);
        ok = !whole.failed();
        if (ok) std::vsnprintf(whole.chars(), static_cast<size_t>(n) + 1, format, again);
        if (ok) ok = append(std::string_view(whole.chars(), static_cast<size_t>(n)));
        else failed_ = true;
    } else {
        failed_ = true;  // a format the C library refuses is a failed text
    }
    va_end(again);
    return ok;
}

char* ArenaBuffer::release() {
    char* block = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return block;
}
