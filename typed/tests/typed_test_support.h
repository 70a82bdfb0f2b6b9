// Fixtures for the typed value tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "typed/typed_value.h"

// The full terminal arena; every test must give back every block it took.
class TypedTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        liveAtStart_ = vDinamica;
    }
    void TearDown() override { EXPECT_EQ(vDinamica, liveAtStart_) << "arena blocks leaked by the test"; }

    uint32_t liveAtStart_ = 0;
};

// A small arena of our own (256 KiB) that tests fill up to make allocations fail.
class SmallArenaTest : public ::testing::Test {
protected:
    static constexpr uint32_t kArenaSize = 256 * 1024;

    void SetUp() override { Reinit(); }
    void TearDown() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
    }

    // Starts again on an empty arena (blocks of the old one are forgotten).
    void Reinit() {
        hog_.clear();
        MdConfig cfg{kArenaSize, area_};
        md_Initialize(&cfg);
    }

    // Takes every byte of the arena except a block of `room` bytes (0: none),
    // which is given back so that exactly that much can still be allocated.
    void Exhaust(size_t room = 0) {
        void* reserve = nullptr;
        if (room) {
            ASSERT_TRUE(QX_MemMAlloc(&reserve, room));
        }
        for (size_t size = kArenaSize; size >= 1; size /= 2) {
            void* p = nullptr;
            while (QX_MemMAlloc(&p, size)) hog_.push_back(p);
        }
        void* probe = nullptr;
        ASSERT_FALSE(QX_MemMAlloc(&probe, 1)) << "the arena should be full";
        if (reserve) QX_MemFree(&reserve);
    }

    // Gives every filler block back (the arena can then serve again).
    void Release() {
        for (void*& p : hog_) QX_MemFree(&p);
        hog_.clear();
    }

    alignas(4096) static inline uint8_t area_[kArenaSize];
    std::vector<void*> hog_;
};

inline std::string TextOf(const TString* s) {
    char buffer[256];
    if (!StringGet(s, buffer)) return "<null>";
    return buffer;
}

inline std::string BytesOf(const uint8_t* data, size_t n) {
    return data ? std::string(reinterpret_cast<const char*>(data), n) : std::string();
}

inline TBlob* MakeBlob(const std::string& bytes) {
    auto* b = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
    if (b && BlobResize(b, static_cast<uint32_t>(bytes.size())) && !bytes.empty())
        std::memcpy(b->data, bytes.data(), bytes.size());
    return b;
}
