// Fuzzes BER-TLV parsing: the input is parsed object after object until one
// fails. Every value lies inside the input, and a header written again for
// a parsed tag and length parses back to the same tag and length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "libs/payment/tlv_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> rest(data, size);
    while (!rest.empty()) {
        TlvHeader header{};
        std::span<const uint8_t> value;
        size_t used = 0;
        if (tlvParse(rest, &header, &value, &used) != 0) break;
        if (used > rest.size() || used < value.size() + 2 || value.size() != header.length) std::abort();
        if (value.data() < rest.data() || value.data() + value.size() > rest.data() + rest.size()) std::abort();
        uint8_t again[kTlvMaxHeader];
        const size_t n = tlvWriteHeader(header.tag, header.length, again);
        if (n) {
            std::vector<uint8_t> object(again, again + n);
            object.insert(object.end(), value.begin(), value.end());
            TlvHeader back{};
            std::span<const uint8_t> backValue;
            size_t backUsed = 0;
            if (tlvParse(object, &back, &backValue, &backUsed) != 0 || back.tag != header.tag ||
                back.length != header.length || backUsed != object.size())
                std::abort();
        }
        rest = rest.subspan(used);
    }
    return 0;
}
