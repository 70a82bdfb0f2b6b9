// The terminal's memory arena.
//
// Every block of terminal data (script strings, externals, typed values,
// module records, streams, record buffers) lives in one fixed 16 MiB region
// carved by a boundary-tag allocator, so the emulated terminal runs out of
// memory exactly where a real one would. Host-side machinery (GTK widgets,
// library internals, test scaffolding) keeps using the host heap.
//
// Layout of a chunk (the allocator's unit; sizes are multiples of 8, at least 16):
//   [header: u32 size | in-use bit 0][caller's bytes ...][trailer: u32 size]
// Chunk headers sit at addresses 4 mod 8 so that the caller's memory is
// 8-byte aligned. A free chunk keeps its bin links (two u32 arena offsets)
// right after the header. The heap always ends with a fence word of value 5.
//
// Because the value cell of the interpreter has a 32-bit payload, blocks are
// also addressed by their 32-bit offset from the start of the arena
// (QX_ArenaOff / QX_ArenaPtr). Offset 0 is never a block (a fence word is there).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t gHeapSize = 16u * 1024u * 1024u;  // 16777216
extern uint8_t gHeapArea[];

struct MdConfig {
    uint32_t size;
    uint8_t* area;
};

// Allocator state, readable by the memory monitor.
extern uint8_t* gMemory;        // the arena's break
extern uint32_t gMemSize;       // bytes after the break (never-used tail)
extern uint32_t gMemTotalSize;  // arena size
extern uint32_t vDinamica;      // live blocks handed out by the QX_Mem functions

using MdErrorCallback = void (*)(uint32_t requested);

void md_Initialize(const MdConfig* cfg);
void md_Finalize();
void md_RegisterCallbackOnError(MdErrorCallback fn);
void* md_Malloc(size_t n);
void md_Free(void* p);
void* md_Calloc(size_t count, size_t size);
void* md_Realloc(void* p, size_t n);
uint32_t getFreeMemory();
uint32_t getTotalMemory();

// Number of blocks md_Free refused because their header or trailer was damaged
// (or the pointer was not a live block of the arena). Such blocks are left alone.
uint32_t md_RefusedFrees();

// Usable size of a live block (the chunk size minus its tags), 0 otherwise.
size_t md_BlockSize(const void* p);
// Makes the first n bytes of a live block usable when its chunk already holds
// them, without moving or resizing it (a cheap md_Realloc for a block that was
// given room to grow); false when it does not (or p is not a live block).
bool md_FitsInPlace(void* p, size_t n);

bool QX_MemMAlloc(void* pp, size_t n);
bool QX_MemCAlloc(void* pp, size_t count, size_t size);
bool QX_MemRAlloc(void* old, size_t n, void* pout);
void QX_MemFree(void* pp);

struct QxMemInfo {
    uint32_t freeBytes;
    uint32_t totalBytes;
    uint8_t freePercent;
    uint32_t liveBlocks;
};
bool QX_MemLoadInfo(QxMemInfo* info);

// Offsets of arena blocks, for 32-bit value cells.
extern uint8_t* gArenaBase;
inline uint32_t QX_ArenaOff(const void* p) {
    return p ? static_cast<uint32_t>(static_cast<const uint8_t*>(p) - gArenaBase) : 0u;
}
template <typename T = void>
inline T* QX_ArenaPtr(uint32_t off) {
    return off ? reinterpret_cast<T*>(gArenaBase + off) : nullptr;
}

// Typed convenience wrappers for C++ callers; they go through the same
// accounting as QX_MemMAlloc / QX_MemFree.
template <typename T>
inline T* QX_New(size_t count = 1) {
    T* p = nullptr;
    if (!QX_MemCAlloc(&p, count, sizeof(T))) return nullptr;
    return p;
}
template <typename T>
inline void QX_Delete(T*& p) {
    QX_MemFree(&p);
}
