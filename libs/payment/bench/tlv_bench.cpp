// BER-TLV parse and build of 10,000 typical EMV records (the data objects
// of a chip transaction: PAN, expiry, amounts, country and currency codes,
// TVR, date, type, unpredictable number, AIP, cryptogram, issuer data, ATC,
// CVM results, terminal capabilities; 15 objects, 135 bytes of values).
// Each run builds every record into one buffer with tlvWriteHeader and
// parses it back with tlvParse, checking tags and lengths; it prints the
// median of 7 runs in ns per tag (build and parse together).
//   tlv_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libs/payment/tlv_codec.h"

namespace {

struct Object {
    uint32_t tag;
    uint32_t length;
};

constexpr Object kRecord[] = {
    {0x5A, 8},    {0x5F24, 3}, {0x9F02, 6}, {0x9F03, 6}, {0x9F1A, 2}, {0x95, 5},   {0x5F2A, 2}, {0x9A, 3},
    {0x9C, 1},    {0x9F37, 4}, {0x82, 2},   {0x9F26, 8}, {0x9F10, 32}, {0x9F36, 2}, {0x9F34, 3},
};
constexpr int kRecords = 10000;

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    constexpr size_t kTags = std::size(kRecord);
    uint8_t values[64];
    for (size_t i = 0; i < sizeof values; ++i) values[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> buffer(kRecords * 200);
    std::vector<double> perTag;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        for (int r = 0; r < kRecords; ++r) {
            for (const Object& o : kRecord) {
                at += tlvWriteHeader(o.tag, o.length, buffer.data() + at);
                std::memcpy(buffer.data() + at, values, o.length);
                at += o.length;
            }
        }
        std::span<const uint8_t> rest(buffer.data(), at);
        size_t parsed = 0, checksum = 0;
        while (!rest.empty()) {
            TlvHeader header{};
            std::span<const uint8_t> value;
            size_t used = 0;
            if (tlvParse(rest, &header, &value, &used) != 0) break;
            const Object& want = kRecord[parsed % kTags];
            if (header.tag != want.tag || header.length != want.length) {
                std::fprintf(stderr, "tlv_bench: object %zu read back wrong\n", parsed);
                return 1;
            }
            checksum += value[0];
            ++parsed;
            rest = rest.subspan(used);
        }
        const auto end = std::chrono::steady_clock::now();
        if (parsed != kRecords * kTags) {
            std::fprintf(stderr, "tlv_bench: %zu objects read back of %zu\n", parsed, kRecords * kTags);
            return 1;
        }
        const double ns = std::chrono::duration<double, std::nano>(end - start).count();
        perTag.push_back(ns / static_cast<double>(parsed));
        if (checksum == 0) std::puts("");
    }
    std::sort(perTag.begin(), perTag.end());
    std::printf("records %d tags %zu\n", kRecords, kRecords * kTags);
    std::printf("tlv build+parse ns/tag %.1f (median of %d runs)\n", perTag[perTag.size() / 2], runs);
    return 0;
}
