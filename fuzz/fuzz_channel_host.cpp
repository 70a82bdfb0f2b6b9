// Fuzzes the secure channel with the host's side of the conversation: the
// input is what a host sends (MsgAccept, key accepts, MsgAbort, Data packets,
// with any lengths, versions and tags), served in pieces of the input's
// choosing, while the terminal writes (running the handshake), reads,
// asks what is available and asks for its session, fresh or resuming a
// session from the input. Every write must report all its bytes or none,
// every read a count within what was asked or a machine result, nothing may
// overrun, and every arena block must come back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/qx_mem.h"
#include "security/secure_channel.h"
#include "storage/qx_stream.h"

namespace {

struct HostBytes {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint8_t piece;  // the most one read gives (0: all asked)
};

int32_t hostRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    auto* host = static_cast<HostBytes*>(stream->specific);
    size_t n = std::min<size_t>(length, host->size - host->at);
    if (host->piece) n = std::min<size_t>(n, host->piece);
    if (n) std::memcpy(buffer, host->data + host->at, n);
    host->at += n;
    return static_cast<int32_t>(n);
}

int32_t hostWrite(const uint8_t*, uint32_t length, QxStream*) { return static_cast<int32_t>(length); }
int32_t hostFlush(int32_t, QxStream*) { return 0; }
void hostClose(QxStream* stream) { stream->specific = nullptr; }

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        MdConfig cfg{gHeapSize, gHeapArea};
        md_Initialize(&cfg);
        return true;
    }();
    (void)ready;
    if (size < 3 || size > 1 << 18) return 0;
    const uint32_t liveAtStart = vDinamica;
    const uint8_t options = data[0];
    const uint8_t piece = data[1];
    const uint8_t writeSize = data[2];
    data += 3;
    size -= 3;
    SecMachine* machine = nullptr;
    if ((options & 1) && size >= kChannelSessionSize) {
        machine = SecCreateMachineFromSession(data);
        data += kChannelSessionSize;
        size -= kChannelSessionSize;
    } else {
        machine = SecCreateMachine(1);
    }
    check(machine != nullptr);
    HostBytes host{data, size, 0, piece};
    QxStream* transport = QxStreamCreate(hostWrite, hostRead, hostFlush, QxStreamMalloc, hostClose, &host);
    check(transport != nullptr);
    QxStream* channel = SecCreateMachineStream(machine, transport);
    check(channel != nullptr && SecGetMachineStream(channel) == machine);
    SecStreamOwnMachine(channel);

    uint8_t out[300];
    for (uint32_t i = 0; i < sizeof out; ++i) out[i] = static_cast<uint8_t>(i * 13);
    const uint32_t toWrite = 1u + writeSize;
    if (options & 2) {
        uint8_t session[kChannelSessionSize];
        (void)SecCreateMachineSession(machine, session);
    }
    const int32_t written = QxStreamWrite(channel, out, toWrite);
    check(written == 0 || written == static_cast<int32_t>(toWrite) || written < 0);
    uint8_t in[512];
    for (int round = 0; round < 32 && host.at < host.size; ++round) {
        const uint32_t ask = 1u + (round * 37u + options) % sizeof in;
        const int32_t got = (options & 4) ? QxStreamAvailable(channel) : QxStreamRead(channel, in, ask);
        check(got <= static_cast<int32_t>(options & 4 ? 65535 : ask));
        if (got < 0 && QxStreamGetLastError(transport) < 0) break;
        if (options & 8) (void)QxStreamWrite(channel, out, 1 + round);
    }
    QxStreamDestroy(channel);
    QxStreamDestroy(transport);
    check(vDinamica == liveAtStart);
    return 0;
}
