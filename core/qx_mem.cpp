// Boundary-tag allocator with 120 size-segregated bins and deferred coalescing.
// See qx_mem.h for the chunk layout.
#include "core/qx_mem.h"

#include <cstring>

#include "core/qx_assert.h"

#if defined(QX_SANITIZE)
#include <sanitizer/asan_interface.h>
#define QX_NO_ASAN __attribute__((no_sanitize("address")))
#define QX_POISON(a, n) ASAN_POISON_MEMORY_REGION((a), (n))
#define QX_UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION((a), (n))
#else
#define QX_NO_ASAN
#define QX_POISON(a, n) ((void)(a), (void)(n))
#define QX_UNPOISON(a, n) ((void)(a), (void)(n))
#endif

alignas(4096) uint8_t gHeapArea[gHeapSize];

uint8_t* gMemory = nullptr;
uint32_t gMemSize = 0;
uint32_t gMemTotalSize = 0;
uint32_t vDinamica = 0;
uint8_t* gArenaBase = gHeapArea;

namespace {

constexpr int kBins = 120;
constexpr uint32_t kFence = 5;
constexpr uint32_t kInUse = 1;
constexpr uint32_t kMinChunk = 16;
constexpr uint32_t kGrowth = 4096;
// Link values at or above this name a bin header instead of a chunk.
constexpr uint32_t kBinId = 0xFFFFFF00u;

struct BinHeader {
    uint32_t size;  // always 0
    uint32_t first;
    uint32_t last;
    bool dirty;
};

BinHeader av[kBins];
int malloc_maxbin = 0;
MdErrorCallback gCallOnError = nullptr;
uint8_t* gHeapStart = nullptr;  // first byte of the area
uint8_t* gHeapEnd = nullptr;    // area + size
uint32_t gRefusedFrees = 0;
// Next node of an ongoing bin walk; unlinking that node moves it on.
uint32_t gWalkNext = 0;

// ---- raw access to chunk tags (they live in poisoned memory under ASan) ----
QX_NO_ASAN inline uint32_t rd(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, gArenaBase + off, 4);
    return v;
}
QX_NO_ASAN inline void wr(uint32_t off, uint32_t v) { std::memcpy(gArenaBase + off, &v, 4); }

inline uint32_t chunkSize(uint32_t c) { return rd(c) & ~7u; }
inline uint32_t heapLimitOf() { return static_cast<uint32_t>(gMemory - gArenaBase); }
inline bool chunkInUse(uint32_t c) { return (rd(c) & kInUse) != 0; }
inline void setChunk(uint32_t c, uint32_t size, bool inUse) {
    QX_ASSERT(size >= kMinChunk && (size & 7u) == 0);
    wr(c, size | (inUse ? kInUse : 0u));
    wr(c + size - 4, size);
}
// A free chunk's tags: the header without the in-use bit, the trailer repeating
// its size, the whole chunk inside the heap.
inline bool freeChunkTagsHold(uint32_t c) {
    uint32_t size = chunkSize(c);
    return !chunkInUse(c) && size >= kMinChunk && c + size <= heapLimitOf() && rd(c + size - 4) == size;
}
inline uint32_t& nodeFirstRef(uint32_t id) { return av[id - kBinId].first; }
inline uint32_t& nodeLastRef(uint32_t id) { return av[id - kBinId].last; }
inline uint32_t nextOf(uint32_t n) { return n >= kBinId ? av[n - kBinId].first : rd(n + 4); }
inline uint32_t prevOf(uint32_t n) { return n >= kBinId ? av[n - kBinId].last : rd(n + 8); }
inline void setNext(uint32_t n, uint32_t v) {
    if (n >= kBinId)
        nodeFirstRef(n) = v;
    else
        wr(n + 4, v);
}
inline void setPrev(uint32_t n, uint32_t v) {
    if (n >= kBinId)
        nodeLastRef(n) = v;
    else
        wr(n + 8, v);
}

int binOf(uint32_t s) {
    int k = 0;
    while (s >= 32) {
        s >>= 1;
        ++k;
    }
    int b = 4 * k + static_cast<int>((s - 16) / 4);
    return b < kBins ? b : kBins - 1;
}

uint32_t requestSize(size_t n, bool* ok) {
    *ok = true;
    if (n == 0) return kMinChunk;
    if (n > 0x7FFFFFF0u) {
        *ok = false;
        return 0;
    }
    uint32_t s = static_cast<uint32_t>((n + 15) & ~size_t{7});
    return s < kMinChunk ? kMinChunk : s;
}

void unlink(uint32_t c) {
    uint32_t n = nextOf(c), p = prevOf(c);
    QX_ASSERT(freeChunkTagsHold(c) && nextOf(p) == c && prevOf(n) == c);
    if (gWalkNext == c) gWalkNext = n;
    setNext(p, n);
    setPrev(n, p);
}

void insertBack(uint32_t c) {
    QX_ASSERT(freeChunkTagsHold(c));
    int b = binOf(chunkSize(c));
    uint32_t head = kBinId + static_cast<uint32_t>(b);
    uint32_t last = av[b].last;
    setNext(c, head);
    setPrev(c, last);
    setNext(last, c);
    av[b].last = c;
    if (b > malloc_maxbin) malloc_maxbin = b;
}

void insertFront(uint32_t c) {
    QX_ASSERT(freeChunkTagsHold(c));
    int b = binOf(chunkSize(c));
    uint32_t head = kBinId + static_cast<uint32_t>(b);
    uint32_t first = av[b].first;
    setNext(c, first);
    setPrev(c, head);
    setPrev(first, c);
    av[b].first = c;
    if (b > malloc_maxbin) malloc_maxbin = b;
}

uint32_t heapLimit() { return static_cast<uint32_t>(gMemory - gArenaBase); }

// The chunk before c, when it is a free chunk (0 otherwise).
uint32_t freePrev(uint32_t c) {
    uint32_t psize = rd(c - 4);
    if (psize == kFence || psize < kMinChunk || (psize & 7u) != 0 || psize > c) return 0;
    uint32_t p = c - psize;
    if (chunkInUse(p) || chunkSize(p) != psize) return 0;
    return p;
}

// The chunk after c, when it is a free chunk (0 otherwise). A fence word reads as in use.
uint32_t freeNext(uint32_t c) {
    uint32_t n = c + chunkSize(c);
    if (n + 4 > heapLimit()) return 0;
    if (chunkInUse(n)) return 0;
    uint32_t nsize = chunkSize(n);
    if (nsize < kMinChunk || n + nsize > heapLimit()) return 0;
    return n;
}

// Merges a chunk (already off its list) with every free neighbour; returns the merged chunk.
uint32_t coalesce(uint32_t c) {
    uint32_t size = chunkSize(c);
    for (uint32_t p; (p = freePrev(c)) != 0;) {
        unlink(p);
        size += chunkSize(p);
        c = p;
        setChunk(c, size, false);
    }
    for (uint32_t n; (n = freeNext(c)) != 0;) {
        unlink(n);
        size += chunkSize(n);
        setChunk(c, size, false);
    }
    return c;
}

// Walks a bin merging its chunks; returns the first chunk of at least s bytes
// (taken off its list), or 0. Merged chunks that stay too small are re-filed.
uint32_t walkBin(int b, uint32_t s, bool takeAnyFit) {
    uint32_t head = kBinId + static_cast<uint32_t>(b);
    for (uint32_t c = av[b].first; c != head;) {
        gWalkNext = nextOf(c);
        if (takeAnyFit && chunkSize(c) >= s) {
            unlink(c);
            gWalkNext = 0;
            return c;
        }
        uint32_t before = chunkSize(c);
        unlink(c);
        uint32_t m = coalesce(c);
        if (chunkSize(m) >= s) {
            gWalkNext = 0;
            return m;
        }
        if (chunkSize(m) == before) {
            // Nothing merged: put it back where it was (in front of the next node).
            uint32_t nx = gWalkNext;
            uint32_t pv = prevOf(nx);
            setNext(m, nx);
            setPrev(m, pv);
            setNext(pv, m);
            setPrev(nx, m);
        } else {
            insertBack(m);
        }
        c = gWalkNext;
    }
    gWalkNext = 0;
    return 0;
}

uint32_t malloc_find_space(uint32_t s) {
    while (malloc_maxbin > 0 && av[malloc_maxbin].first == kBinId + static_cast<uint32_t>(malloc_maxbin))
        --malloc_maxbin;
    for (int b = malloc_maxbin; b >= 0; --b) {
        if (!av[b].dirty) continue;
        uint32_t c = walkBin(b, s, false);
        av[b].dirty = false;
        if (c) return c;
    }
    return 0;
}

uint32_t malloc_from_sys(uint32_t s) {
    uint64_t need = (static_cast<uint64_t>(s) + 8 + (kGrowth - 1)) & ~uint64_t{kGrowth - 1};
    uint32_t brk = heapLimit();
    bool contiguous = brk != 0 && gMemory > gHeapStart && rd(brk - 4) == kFence;
    uint32_t pad = contiguous ? 0 : ((8 - (brk & 7u)) & 7u);
    if (need + pad > gMemSize) {
        if (gCallOnError) gCallOnError(s);
        return 0;
    }
    QX_POISON(gMemory, need + pad);
    uint32_t c;
    uint32_t size;
    if (contiguous) {
        c = brk - 4;  // the old fence becomes the new chunk's header
        size = static_cast<uint32_t>(need);
    } else {
        uint32_t a = brk + pad;
        wr(a, kFence);
        c = a + 4;
        size = static_cast<uint32_t>(need) - 8;
    }
    gMemory += need + pad;
    gMemSize -= static_cast<uint32_t>(need + pad);
    wr(heapLimit() - 4, kFence);
    setChunk(c, size, false);
    return coalesce(c);
}

void malloc_user_error(const void*) { ++gRefusedFrees; }

// Validates a caller's pointer; returns its chunk offset or 0.
uint32_t liveChunk(const void* p) {
    auto* bp = static_cast<const uint8_t*>(p);
    if (!p || bp < gHeapStart + 8 || bp >= gMemory) return 0;
    uint32_t u = static_cast<uint32_t>(bp - gArenaBase);
    if ((u & 7u) != 0) return 0;
    uint32_t c = u - 4;
    uint32_t h = rd(c);
    uint32_t size = h & ~7u;
    if ((h & kInUse) == 0 || (h & 6u) != 0 || size < kMinChunk) return 0;
    if (static_cast<uint64_t>(c) + size + 4 > heapLimit()) return 0;
    if (rd(c + size - 4) != size) return 0;
    return c;
}

// Takes the chosen chunk for a request of s bytes (n asked), splitting off the rest.
void* useChunk(uint32_t c, uint32_t s, size_t n) {
    QX_ASSERT(freeChunkTagsHold(c));
    uint32_t size = chunkSize(c);
    QX_ASSERT(size >= s);
    if (size - s > 15) {
        setChunk(c + s, size - s, false);
        insertBack(c + s);
        size = s;
    }
    setChunk(c, size, true);
    uint8_t* u = gArenaBase + c + 4;
    QX_UNPOISON(u, n);
    return u;
}

}  // namespace

void md_Initialize(const MdConfig* cfg) {
    for (int b = 0; b < kBins; ++b) {
        av[b].size = 0;
        av[b].first = av[b].last = kBinId + static_cast<uint32_t>(b);
        av[b].dirty = false;
    }
    malloc_maxbin = 0;
    gArenaBase = cfg->area;
    gHeapStart = cfg->area;
    gHeapEnd = cfg->area + cfg->size;
    gMemory = cfg->area;
    gMemSize = cfg->size;
    gMemTotalSize = cfg->size;
    gRefusedFrees = 0;
    QX_POISON(cfg->area, cfg->size);
}

void md_Finalize() {}

void md_RegisterCallbackOnError(MdErrorCallback fn) { gCallOnError = fn; }

void* md_Malloc(size_t n) {
    if (!gHeapStart) return nullptr;
    bool ok;
    uint32_t s = requestSize(n, &ok);
    if (!ok) {
        if (gCallOnError) gCallOnError(0xFFFFFFFFu);
        return nullptr;
    }
    int b = binOf(s);
    uint32_t c = walkBin(b, s, true);
    if (!c) {
        av[b].dirty = false;
        for (int h = b + 1; h <= malloc_maxbin; ++h) {
            if (av[h].first != kBinId + static_cast<uint32_t>(h)) {
                c = av[h].first;
                unlink(c);
                break;
            }
        }
    }
    if (!c) c = malloc_find_space(s);
    if (!c) c = malloc_from_sys(s);
    if (!c) return nullptr;
    return useChunk(c, s, n);
}

void md_Free(void* p) {
    if (!p) return;
    uint32_t c = liveChunk(p);
    if (!c) {
        // Damaged header or trailer, or not a block of ours: refuse it, so
        // that the heap is not corrupted any further.
        malloc_user_error(p);
        return;
    }
    uint32_t size = chunkSize(c);
    setChunk(c, size, false);
    QX_POISON(gArenaBase + c + 4, size - 8);
    insertFront(c);
    av[binOf(size)].dirty = true;
}

void* md_Calloc(size_t count, size_t size) {
    if (count != 0 && size > SIZE_MAX / count) return nullptr;
    size_t n = count * size;
    void* p = md_Malloc(n);
    if (p) std::memset(p, 0, n);
    return p;
}

void* md_Realloc(void* p, size_t n) {
    if (!p) return md_Malloc(n);
    uint32_t c = liveChunk(p);
    if (!c) {
        malloc_user_error(p);
        return nullptr;
    }
    bool ok;
    uint32_t s = requestSize(n, &ok);
    if (!ok) return nullptr;
    uint32_t size = chunkSize(c);
    size_t oldUser = size - 8;
    for (uint32_t nx; (nx = freeNext(c)) != 0;) {
        unlink(nx);
        size += chunkSize(nx);
        setChunk(c, size, true);
    }
    if (size >= s) {
        if (size - s > 15) {
            setChunk(c + s, size - s, false);
            insertBack(c + s);
            size = s;
        }
        setChunk(c, size, true);
        // Keep the old contents addressable up to the new length only.
        QX_POISON(gArenaBase + c + 4, size - 8);
        QX_UNPOISON(gArenaBase + c + 4, n);
        return p;
    }
    void* q = md_Malloc(n);
    if (!q) return nullptr;
    // The old chunk's slack past the caller's bytes is poisoned: copy it all the same.
    QX_UNPOISON(p, oldUser);
    std::memcpy(q, p, oldUser < n ? oldUser : n);
    md_Free(p);
    return q;
}

uint32_t getFreeMemory() { return gMemSize; }
uint32_t getTotalMemory() { return gMemTotalSize; }
uint32_t md_RefusedFrees() { return gRefusedFrees; }

size_t md_BlockSize(const void* p) {
    uint32_t c = liveChunk(p);
    return c ? chunkSize(c) - 8 : 0;
}

bool md_FitsInPlace(void* p, size_t n) {
    uint32_t c = liveChunk(p);
    if (!c || chunkSize(c) - 8 < n) return false;
    QX_UNPOISON(p, n);
    return true;
}

bool QX_MemMAlloc(void* pp, size_t n) {
    if (!pp) return false;
    auto** out = static_cast<void**>(pp);
    if (n == 0) {
        *out = nullptr;
        return true;
    }
    void* p = md_Malloc(n);
    if (!p) return false;
    *out = p;
    ++vDinamica;
    return true;
}

bool QX_MemCAlloc(void* pp, size_t count, size_t size) {
    if (!pp) return false;
    auto** out = static_cast<void**>(pp);
    if (count == 0 || size == 0) {
        *out = nullptr;
        return true;
    }
    void* p = md_Calloc(count, size);
    if (!p) return false;
    *out = p;
    ++vDinamica;
    return true;
}

bool QX_MemRAlloc(void* old, size_t n, void* pout) {
    if (n == 0) {
        if (!old) return false;
        md_Free(old);
        if (pout) *static_cast<void**>(pout) = nullptr;
        if (vDinamica > 0) --vDinamica;
        return true;
    }
    if (!pout) return false;
    void* p = md_Realloc(old, n);
    if (!p) return false;
    *static_cast<void**>(pout) = p;
    if (!old) ++vDinamica;
    return true;
}

void QX_MemFree(void* pp) {
    if (!pp) return;
    auto** p = static_cast<void**>(pp);
    if (!*p) return;
    md_Free(*p);
    *p = nullptr;
    if (vDinamica > 0) --vDinamica;
}

bool QX_MemLoadInfo(QxMemInfo* info) {
    if (!info) return false;
    info->freeBytes = gMemSize;
    info->totalBytes = gMemTotalSize;
    info->freePercent =
        gMemTotalSize ? static_cast<uint8_t>(static_cast<uint64_t>(gMemSize) * 100 / gMemTotalSize) : 0;
    info->liveBlocks = vDinamica;
    return true;
}
