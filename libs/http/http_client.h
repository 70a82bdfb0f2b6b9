// The HTTP/1.1 client of the HTTP module: one request/response exchange at a
// time over a stream of the terminal (a socket, TLS or secure-channel stream,
// or any other), with Basic (RFC 7617), Digest (RFC 7616: MD5 and MD5-sess,
// qop "auth" and "auth-int") and Bearer (RFC 6750) authorisation, and
// responses framed by Content-Length, chunked transfer coding or the close
// of the connection.
//
// Result codes: 0 a step went well (and, when reading the body, more
// follows), 1000 the body was read to its end, any other value names the
// step that failed (HttpResult). Limits that keep hostile peers out: a
// status or header line of at most kHttpMaxLine bytes, at most
// kHttpMaxHeaders header lines, Content-Length and chunk sizes below 2^31
// (digits checked, overflow refused, differing repeated Content-Length
// refused), chunk lines and trailers under the same line limit.
//
// Request texts are checked: a header name or value, or a URL, holding CR, LF
// or NUL is refused (addHeader returns false; a request with such a URL
// fails with kHttpBadUrl), so a script cannot split a request.
//
// Secrets: the password, the token, the Authorization header and the Digest
// intermediate values are never written to the log or a trace; the password
// and token are wiped when replaced and when the client goes.
//
// The client's working state (texts, the header list, its read buffer) is
// host machinery, as OpenSSL's state behind the terminal's ciphers is: it
// lives on the host heap, owned by the HTTP handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct QxStream;

inline constexpr size_t kHttpMaxLine = 8192;
inline constexpr size_t kHttpMaxHeaders = 128;
inline constexpr size_t kHttpMaxCredential = 16;  // user and password, characters
inline constexpr size_t kHttpMaxHeaderInfo = 511;

enum HttpResult : int32_t {
    kHttpOk = 0,
    kHttpEnd = 1000,
    kHttpBadUrl = 1001,        // not http:// or https://, no host, a bad port, CR/LF/NUL
    kHttpSendFailed = 1002,    // the stream refused the request's bytes
    kHttpAuthFailed = 1003,    // no challenge where one was expected, or one we cannot answer
    kHttpBadHeaders = 1004,    // status line or headers malformed or over the limits
    kHttpReadFailed = 1005,    // the stream failed or ended before the response did
    kHttpBadBody = 1006,       // chunk framing malformed or over the limits
    kHttpNoMemory = 1007,
    kHttpWrongState = 1008,    // a body read without headers, headers without a request
    kHttpOutputFailed = 1009,  // the output stream refused the body's bytes
};

enum class HttpVerb : uint8_t { Get, Post, Put, Delete };
enum class HttpAuth : uint8_t { None, Basic, Digest, Bearer };

// State flags of the client (getInfo item 7).
enum : uint32_t {
    kHttpFlagSent = 0x01,          // a request went out
    kHttpFlagHeaders = 0x02,       // the response headers were read
    kHttpFlagChunked = 0x04,       // the body is chunked
    kHttpFlagLength = 0x08,        // the body has a Content-Length
    kHttpFlagCloseDelimited = 0x10,
    kHttpFlagBodyDone = 0x20,
    kHttpFlagAuthorised = 0x40,    // the request was repeated with an answer to a challenge
};

// The parts of an http or https URL.
struct HttpUrl {
    bool secure = false;
    std::string host;
    uint16_t port = 80;
    std::string path;  // "/" at least, query included
};
// False for anything but "http://" or "https://" with a host, an optional
// port 1..65535 and a path; CR, LF, NUL, spaces and controls are refused.
bool HttpParseUrl(std::string_view text, HttpUrl* url);

// What a Digest answer is computed from (RFC 7616 section 3.4.1).
struct HttpDigestInput {
    std::string_view user, realm, password, method, uri, nonce, cnonce, nc, qop, algorithm;
    std::string_view body;  // hashed for qop "auth-int"
};
// The 32 lowercase hex digits of the response value (MD5 and MD5-sess).
std::string HttpDigestResponse(const HttpDigestInput& in);

class HttpClient {
public:
    explicit HttpClient(QxStream* stream) : stream_(stream) {}
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setVerb(HttpVerb verb) { verb_ = verb; }
    void setScheme(HttpAuth scheme) { scheme_ = scheme; }
    // False (nothing changes) when the user or the password is longer than 16 characters.
    bool setCredentials(std::string_view user, std::string_view password, std::string_view token);
    // False for an empty name, or CR, LF or NUL in the name or the value, or a
    // name with a colon, a space or a control.
    bool addHeader(std::string_view name, std::string_view value);

    // Sends the request (and, for Basic and Digest, answers the challenge);
    // a result code.
    int32_t send(std::string_view url, const uint8_t* body, uint32_t length);
    // Reads the status line and the headers (after an authorisation round,
    // those of the answered request).
    int32_t receiveHeaders();
    // Reads up to piece body bytes and writes them to out: 0 while more
    // follows, 1000 at the end, another code on failure.
    int32_t readBody(QxStream* out, uint32_t piece);

    // The first token of the named response header (case-insensitive name),
    // at most 511 characters; false when absent.
    bool headerToken(std::string_view name, std::string* value) const;
    int32_t status() const { return status_; }
    uint32_t announcedLength() const { return announced_; }
    uint32_t received() const { return received_; }
    uint32_t flags() const { return flags_; }

    // The raw header block parser (also the fuzz target's way in): feeds the
    // stream's bytes through the status line and headers. Public for tests.
    int32_t readHead();

private:
    int32_t fill();
    int32_t readLine(std::string* line);
    int32_t writeAll(const std::string& text);
    int32_t writeRequest(const HttpUrl& url, const uint8_t* body, uint32_t length, const std::string& authorization);
    int32_t drainBody();
    bool hasHeader(std::string_view name) const;
    bool digestAnswer(const HttpUrl& url, const uint8_t* body, uint32_t length, std::string* authorization);
    const std::string* responseHeader(std::string_view name) const;
    void wipeSecrets();
    int32_t readChunkSize();

    QxStream* stream_;
    HttpVerb verb_ = HttpVerb::Get;
    HttpAuth scheme_ = HttpAuth::None;
    std::string user_, password_, token_;
    std::vector<std::pair<std::string, std::string>> requestHeaders_;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    std::string in_;       // bytes read from the stream and not yet used
    size_t inAt_ = 0;
    int32_t status_ = 0;
    uint32_t announced_ = 0;
    uint32_t received_ = 0;
    uint32_t flags_ = 0;
    uint64_t left_ = 0;      // body bytes left: of the Content-Length, or of the current chunk
    bool chunkOpen_ = false; // inside a chunk's data
};
