// Fixtures of the security tests: the terminal arena (every test gives back
// every block it took) and hexadecimal helpers for test vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/qx_mem.h"
#include "typed/typed_value.h"

class ArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        liveAtStart_ = vDinamica;
    }
    void TearDown() override { EXPECT_EQ(vDinamica, liveAtStart_) << "arena blocks leaked by the test"; }

    uint32_t liveAtStart_ = 0;
};

inline std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Hex(const uint8_t* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}
inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// A blob of the terminal holding the bytes; destroyed with the object. When
// the arena runs out it is null, or has fewer bytes than given (ok() tells).
class TestBlob {
public:
    explicit TestBlob(const std::vector<uint8_t>& bytes) {
        blob_ = static_cast<TBlob*>(TypeCreate(QX_TYPE_BLOB));
        ok_ = blob_ && BlobResize(blob_, static_cast<uint32_t>(bytes.size()));
        if (ok_ && !bytes.empty()) std::memcpy(blob_->data, bytes.data(), bytes.size());
    }
    bool ok() const { return ok_; }
    ~TestBlob() { TypeDestroy(QX_TYPE_BLOB, &blob_); }
    TestBlob(const TestBlob&) = delete;
    TestBlob& operator=(const TestBlob&) = delete;
    TBlob* get() const { return blob_; }
    std::string hex() const { return blob_->data ? Hex(blob_->data, blob_->len) : ""; }

private:
    TBlob* blob_;
    bool ok_ = false;
};
