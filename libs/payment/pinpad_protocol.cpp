// The PIN pad's serial protocol (see pinpad_protocol.h). Guarantees: a
// response is read byte by byte and never past 1024 bytes; every 3-digit
// length is checked against its output's size and the frame's limit before
// a byte is stored; a response whose CRC is wrong is NAKed and read again
// (at most twice more), and one still wrong answers 1 with every output
// emptied, so corrupted card or PIN data is never reported as success.
#include "libs/payment/pinpad_protocol.h"

#include <cstring>

namespace {

// One response as read: the bytes after SYN, for the CRC.
struct Frame {
    uint8_t bytes[kPpMaxResponse];
    size_t length = 0;

    bool take(PpLink& link, size_t count, uint32_t firstMs) {
        if (count > sizeof bytes - length) return false;
        const uint32_t got = link.receive(bytes + length, static_cast<uint32_t>(count), firstMs, kPpInterByteMs);
        length += got;
        return got == count;
    }
    // A 3-digit number just read, or -1.
    int number() const {
        int value = 0;
        for (size_t i = length - 3; i < length; ++i) {
            if (bytes[i] < '0' || bytes[i] > '9') return -1;
            value = value * 10 + (bytes[i] - '0');
        }
        return value;
    }
};

void clear(PpOutput* output) {
    if (!output) return;
    if (output->size) std::memset(output->text, 0, output->size);
    output->length = 0;
}

void clearAll(PpOutput* notification, std::span<PpOutput> outputs) {
    clear(notification);
    for (PpOutput& o : outputs) clear(&o);
}

void answer(PpLink& link, uint8_t byte) { link.send(&byte, 1); }

// Reads and drops the rest of a bad frame (until the line is quiet), so the
// next exchange starts on a frame boundary.
void drain(PpLink& link) {
    uint8_t rest[64];
    for (size_t total = 0; total < 4 * kPpMaxResponse;) {
        const uint32_t got = link.receive(rest, sizeof rest, kPpInterByteMs, kPpInterByteMs);
        if (got == 0) break;
        total += got;
    }
    link.purge();
}

// Reads a length and its text into output (null: the frame allows none).
// A text holding a NUL byte is no text: the frame is refused like one whose
// length runs past its output, rather than handed on cut at the NUL.
bool readField(PpLink& link, Frame& frame, uint32_t timeoutMs, PpOutput* output) {
    if (!frame.take(link, 3, timeoutMs)) return false;
    const int length = frame.number();
    if (length < 0 || !output || static_cast<size_t>(length) >= output->size) return false;
    const size_t at = frame.length;
    if (!frame.take(link, static_cast<size_t>(length), timeoutMs)) return false;
    if (std::memchr(frame.bytes + at, '\0', static_cast<size_t>(length))) return false;
    std::memcpy(output->text, frame.bytes + at, static_cast<size_t>(length));
    output->text[length] = '\0';
    output->length = static_cast<size_t>(length);
    return true;
}

enum class Read { Done, Bad, BadCrc };

// One response frame; *status gets the result when it is Done or BadCrc.
Read readOnce(PpLink& link, std::string_view name, uint32_t timeoutMs, PpOutput* notification,
              std::span<PpOutput> outputs, int32_t* status) {
    Frame frame;
    uint8_t first = 0;
    if (link.receive(&first, 1, timeoutMs, kPpInterByteMs) != 1) {
        *status = kPpTimeout;
        return Read::Done;
    }
    if (first != kPpSyn) {
        link.purge();
        return Read::Bad;
    }
    if (!frame.take(link, 3, timeoutMs)) return Read::Bad;
    const std::string_view got(reinterpret_cast<const char*>(frame.bytes), 3);
    const bool notice = got == "NTM";
    if (!notice && got != name) return Read::Bad;
    if (!frame.take(link, 3, timeoutMs)) return Read::Bad;
    const int code = frame.number();
    if (code < 0) return Read::Bad;
    int32_t result = code;
    if (code == 0) {
        if (notice) {
            result = kPpNotification;
            if (!readField(link, frame, timeoutMs, notification)) return Read::Bad;
        } else {
            for (PpOutput& o : outputs)
                if (!readField(link, frame, timeoutMs, &o)) return Read::Bad;
        }
    }
    if (!frame.take(link, 1, timeoutMs) || frame.bytes[frame.length - 1] != kPpEtb) return Read::Bad;
    uint8_t crc[2];
    if (link.receive(crc, 2, timeoutMs, kPpInterByteMs) != 2) return Read::Bad;
    *status = result;
    if (ppCrc16(frame.bytes, frame.length) != (crc[0] << 8 | crc[1])) return Read::BadCrc;
    return Read::Done;
}

}  // namespace

uint16_t ppCrc16(const uint8_t* bytes, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

size_t ppBuildCommand(std::string_view name, std::span<const std::string_view> parameters, uint8_t* out) {
    size_t n = 0;
    auto put = [&](const void* bytes, size_t count) {
        if (count > kPpMaxCommand - n) return false;
        if (count) std::memcpy(out + n, bytes, count);
        n += count;
        return true;
    };
    const uint8_t syn = kPpSyn, etb = kPpEtb;
    if (name.size() != 3 || !put(&syn, 1) || !put(name.data(), 3)) return 0;
    for (std::string_view p : parameters) {
        if (p.size() > 999) return 0;
        char digits[4];
        digits[0] = static_cast<char>('0' + p.size() / 100);
        digits[1] = static_cast<char>('0' + p.size() / 10 % 10);
        digits[2] = static_cast<char>('0' + p.size() % 10);
        if (!put(digits, 3) || !put(p.data(), p.size())) return 0;
    }
    if (!put(&etb, 1)) return 0;
    const uint16_t crc = ppCrc16(out + 1, n - 1);
    const uint8_t tail[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    return put(tail, 2) ? n : 0;
}

bool ppSend(PpLink& link, std::string_view name, std::span<const std::string_view> parameters, bool wait) {
    uint8_t frame[kPpMaxCommand];
    size_t length = 1;
    frame[0] = kPpCan;
    if (!name.empty() && (length = ppBuildCommand(name, parameters, frame)) == 0) return false;
    link.purge();  // a late answer to an earlier exchange is not this command's
    if (!link.send(frame, static_cast<uint32_t>(length))) return false;
    std::memset(frame, 0, sizeof frame);  // parameters may hold card data
    if (!wait) return true;
    // A command's answer skips EOTs: they can only be late answers to an abort.
    uint8_t reply = kPpEot;
    for (int skipped = 0; reply == kPpEot && skipped < 8; ++skipped) {
        if (link.receive(&reply, 1, kPpAckWaitMs, kPpInterByteMs) != 1) return false;
        if (name.empty()) break;
    }
    return reply == (name.empty() ? kPpEot : kPpAck);
}

int32_t ppReceive(PpLink& link, std::string_view name, uint32_t timeoutMs, PpOutput* notification,
                  std::span<PpOutput> outputs) {
    for (int attempt = 0;; ++attempt) {
        clearAll(notification, outputs);
        int32_t status = kPpBadFrame;
        switch (readOnce(link, name, timeoutMs, notification, outputs, &status)) {
            case Read::Done:
                if (status == kPpTimeout) {
                    // No retransmission after a NAK is a failed read, not silence.
                    clearAll(notification, outputs);
                    return attempt == 0 ? kPpTimeout : kPpBadFrame;
                }
                answer(link, kPpAck);
                return status;
            case Read::Bad:
                clearAll(notification, outputs);
                drain(link);
                answer(link, kPpNak);
                return kPpBadFrame;
            case Read::BadCrc:
                answer(link, kPpNak);
                if (attempt < kPpCrcRetries) continue;
                clearAll(notification, outputs);
                return kPpBadFrame;
        }
    }
}
