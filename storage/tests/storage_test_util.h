// Shared scaffolding of the storage tests: a fixture with a fresh arena and a
// temporary working directory, host file helpers, and a probe stream kind that
// records what the core hands to it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "storage/qx_file.h"
#include "storage/qx_stream.h"

namespace qxtest {

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteHostFile(const std::string& path, const std::string& text) {
    WriteHostFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HostExists(const std::string& path) { return std::filesystem::exists(path); }

// Fresh arena and an empty temporary working directory per test; every
// terminal file is closed and the defaults of the resource functions are back
// afterwards.
class StorageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        oldDir_ = buffer;
        char pattern[] = "/tmp/qx_storage_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        blocksAtStart_ = vDinamica;
    }
    void TearDown() override {
        QX_FSCloseAll();
        WS_FilesResourceOverWrite(nullptr);
        EXPECT_EQ(chdir(oldDir_.c_str()), 0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Arena blocks handed out since SetUp and not given back.
    int64_t LiveBlocks() const { return static_cast<int64_t>(vDinamica) - static_cast<int64_t>(blocksAtStart_); }

    std::string dir_;
    std::string oldDir_;
    uint32_t blocksAtStart_ = 0;
};

// A stream kind that records the calls made to it. Reads deliver bytes of
// `source` from `readPos`; writes append to `written`.
struct Probe {
    std::vector<uint32_t> readLengths;
    std::vector<uint32_t> writeLengths;
    std::vector<int32_t> flushFlags;
    std::vector<uint32_t> timeoutsSeen;  // stream timeout at each read
    std::vector<uint8_t> source;
    size_t readPos = 0;
    std::vector<uint8_t> written;
    int32_t writeLimit = -1;  // when >= 0, the most bytes a write takes in total
    int closes = 0;
};

inline Probe* ProbeOf(QxStream* s) { return static_cast<Probe*>(s->specific); }

inline int32_t ProbeWrite(const uint8_t* data, uint32_t length, QxStream* s) {
    Probe* p = ProbeOf(s);
    p->writeLengths.push_back(length);
    uint32_t take = length;
    if (p->writeLimit >= 0) {
        const auto limit = static_cast<size_t>(p->writeLimit);
        const size_t room = limit > p->written.size() ? limit - p->written.size() : 0;
        take = static_cast<uint32_t>(std::min<size_t>(take, room));
    }
    p->written.insert(p->written.end(), data, data + take);
    return static_cast<int32_t>(take);
}

inline int32_t ProbeRead(uint8_t* buffer, uint32_t length, QxStream* s) {
    Probe* p = ProbeOf(s);
    p->readLengths.push_back(length);
    p->timeoutsSeen.push_back(s->timeout);
    const size_t n = std::min<size_t>(length, p->source.size() - p->readPos);
    std::memcpy(buffer, p->source.data() + p->readPos, n);
    p->readPos += n;
    return static_cast<int32_t>(n);
}

inline int32_t ProbeFlush(int32_t flags, QxStream* s) {
    ProbeOf(s)->flushFlags.push_back(flags);
    return 0;
}

inline int32_t ProbeSeek(int32_t offset, int32_t whence, QxStream* s) {
    Probe* p = ProbeOf(s);
    int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(p->readPos) : static_cast<int64_t>(p->source.size());
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(p->source.size())) return QX_STREAM_E_ARG;
    p->readPos = static_cast<size_t>(target);
    return static_cast<int32_t>(target);
}

inline int32_t ProbeAvailable(QxStream* s) {
    Probe* p = ProbeOf(s);
    return static_cast<int32_t>(p->source.size() - p->readPos);
}

inline void ProbeClose(QxStream* s) { ++ProbeOf(s)->closes; }

inline QxStream* MakeProbe(Probe* probe, bool seekable = true) {
    QxStream* s = QxStreamCreate(ProbeWrite, ProbeRead, ProbeFlush, QxStreamMalloc, ProbeClose, probe);
    if (s && seekable) {
        s->seek = ProbeSeek;
        s->available = ProbeAvailable;
    }
    return s;
}

}  // namespace qxtest
