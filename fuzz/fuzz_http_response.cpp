// Fuzzes the HTTP client's response path: the input's first bytes choose the
// piece sizes the peer answers in and the body is read in, and whether the
// request asks for Basic or Digest authorisation (so the challenge parser
// and the second round run too); the rest is everything the peer says. The
// client must end (each read consumes input or fails), count, for the answer it reads
// the body of, exactly the body bytes it wrote out, and give only its own result codes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "libs/http/http_client.h"
#include "libs/storage/stream_module.h"
#include "storage/qx_stream.h"

namespace {

struct Peer {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t piece;
    std::string written;
};

int32_t peerRead(uint8_t* buffer, uint32_t length, QxStream* stream) {
    auto* p = static_cast<Peer*>(QxGetStreamSpecificCfg(stream));
    const size_t n = std::min({static_cast<size_t>(length), p->piece, p->size - p->at});
    std::memcpy(buffer, p->data + p->at, n);
    p->at += n;
    return n ? static_cast<int32_t>(n) : -6;  // the peer closed
}

int32_t peerWrite(const uint8_t* data, uint32_t length, QxStream* stream) {
    auto* p = static_cast<Peer*>(QxGetStreamSpecificCfg(stream));
    if (p->written.size() < (1u << 20)) p->written.append(reinterpret_cast<const char*>(data), length);
    return static_cast<int32_t>(length);
}

int32_t peerFlush(int32_t, QxStream*) { return 0; }
void peerClose(QxStream*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzArenaStart();
    if (size < 3 || size > 1 << 16) return 0;
    Peer peer{data + 3, size - 3, 0, 1u + data[0] * 17u, {}};
    Peer sink{nullptr, 0, 0, 1, {}};
    const uint32_t piece = 1u + data[1] * 9u;
    const uint32_t before = vDinamica;
    QxStream* in = QxStreamCreate(peerWrite, peerRead, peerFlush, QxStreamMalloc, peerClose, &peer);
    QxStream* out = QxStreamCreate(peerWrite, peerRead, peerFlush, QxStreamMalloc, peerClose, &sink);
    if (!in || !out) std::abort();
    {
        HttpClient client(in);
        client.setScheme(static_cast<HttpAuth>(data[2] % 4));
        client.setVerb(data[2] & 4 ? HttpVerb::Post : HttpVerb::Get);
        client.setCredentials("Mufasa", "Circle of Life", "token");
        const uint8_t body[] = "{\"a\":1}";
        int32_t code = client.send("http://127.0.0.1:8080/dir/index.html", body, sizeof body - 1);
        const bool answered = code == kHttpOk;  // the response read from here on is the one counted
        if (answered) code = client.receiveHeaders();
        size_t reads = 0;
        while (code == kHttpOk) {
            code = client.readBody(out, piece);
            if (++reads > 2 * size + 16) std::abort();  // every read consumes input or ends
        }
        if (code != kHttpEnd && (code < kHttpBadUrl || code > kHttpOutputFailed)) std::abort();
        if (answered && client.received() != sink.written.size()) std::abort();
        std::string token;
        client.headerToken("Content-Type", &token);
        if (token.size() > kHttpMaxHeaderInfo) std::abort();
    }
    QxStreamDestroy(in);
    QxStreamDestroy(out);
    if (vDinamica != before) std::abort();
    return 0;
}
