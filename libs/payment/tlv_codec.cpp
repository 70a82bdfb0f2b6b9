// The BER-TLV codec (see tlv_codec.h). Reading guarantees: a header is at
// most five bytes, every byte is asked of the source one at a time, and a
// span is never read past its end; a length byte from 0x83 up (or a bare
// 0x80) reads as length 0, as EMV kernels answer it.
#include "libs/payment/tlv_codec.h"

namespace {

// A span as a byte source.
struct SpanSource final : TlvByteSource {
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool next(uint8_t* byte) override {
        if (at_ >= bytes_.size()) return false;
        *byte = bytes_[at_++];
        return true;
    }
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

}  // namespace

TlvHeaderRead tlvReadHeader(TlvByteSource& source, TlvHeader* out) {
    uint8_t first = 0;
    if (!source.next(&first) || first == 0) return TlvHeaderRead::None;
    uint32_t tag = first;
    if ((first & 0x1F) == 0x1F) {
        uint8_t second = 0;
        if (!source.next(&second)) return TlvHeaderRead::ShortLength;
        tag = tag << 8 | second;
    }
    uint8_t lead = 0;
    if (!source.next(&lead)) return TlvHeaderRead::ShortLength;
    uint32_t length = 0;
    if (lead < 0x80) {
        length = lead;
    } else if (lead == 0x81 || lead == 0x82) {
        for (int i = 0x80; i < lead; ++i) {
            uint8_t b = 0;
            if (!source.next(&b)) return TlvHeaderRead::ShortLength;
            length = length << 8 | b;
        }
    }
    *out = {tag, length};
    return TlvHeaderRead::Object;
}

size_t tlvWriteHeader(uint32_t tag, uint32_t length, uint8_t* out) {
    size_t n = 0;
    if (tag < 256 && (tag & 0x1F) <= 30) {
        out[n++] = static_cast<uint8_t>(tag);
    } else if (tag >= 256 && tag <= 0xFFFF && ((tag >> 8) & 0x1F) == 0x1F) {
        out[n++] = static_cast<uint8_t>(tag >> 8);
        out[n++] = static_cast<uint8_t>(tag);
    } else {
        return 0;
    }
    if (length < 128) {
        out[n++] = static_cast<uint8_t>(length);
    } else if (length < 256) {
        out[n++] = 0x81;
        out[n++] = static_cast<uint8_t>(length);
    } else if (length <= kTlvMaxLength) {
        out[n++] = 0x82;
        out[n++] = static_cast<uint8_t>(length >> 8);
        out[n++] = static_cast<uint8_t>(length);
    } else {
        return 0;
    }
    return n;
}

int32_t tlvParse(std::span<const uint8_t> in, TlvHeader* header, std::span<const uint8_t>* value, size_t* used) {
    SpanSource source(in);
    switch (tlvReadHeader(source, header)) {
        case TlvHeaderRead::None: return 1;
        case TlvHeaderRead::ShortLength: return kTlvErrorShortLength;
        case TlvHeaderRead::Object: break;
    }
    const size_t rest = in.size() - source.at_;
    if (header->length > rest) return kTlvErrorShortValue;
    *value = in.subspan(source.at_, header->length);
    *used = source.at_ + header->length;
    return 0;
}
