// The HTTP/1.1 client over a terminal stream (see http_client.h): request
// formatting, the authorisation round, and the response parser with its
// limits.
//
// A response is read through one buffer: the status line and header lines
// (each at most kHttpMaxLine bytes, CR LF or a lone LF ending it), then the
// body by its framing. Interim responses (1xx) are skipped. A body is
// chunked when the last transfer coding is "chunked", else
// close-delimited when a transfer coding is given; otherwise Content-Length
// gives its size (every value given must be the same decimal number below
// 2^31), and without one the body ends when the peer closes. Responses with
// status 1xx, 204 or 304 have no body. Chunk sizes are hex numbers below
// 2^31 (overflow refused); chunk extensions are skipped; trailers are read
// and dropped under the same line limits.
#include "libs/http/http_client.h"

#include <algorithm>
#include <cstring>

#include "security/qx_digest.h"
#include "security/qx_random.h"
#include "storage/qx_stream.h"

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)";
// Sent as the User-Agent value only when the caller has added no User-Agent header of its own.
constexpr uint32_t kReadPiece = 2048;
// 2^31 − 1 is the upper bound for Content-Length values and chunk sizes. parseDecimal and
// readChunkSize stop as soon as a running value passes it, so their 64-bit accumulators cannot
// overflow.
constexpr uint64_t kMaxLength = 0x7FFFFFFF;

// ASCII-only lowercasing: bytes outside A–Z pass through unchanged, so name comparisons do not
// depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive equality for header names, schemes and tokens. Strings of different lengths
// fail at once; "content-length" matches "Content-Length".
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool hasBreak(std::string_view text) {
    // The explicit length 3 makes the NUL part of the search set rather than ending the literal.
    // Any CR, LF or NUL here could split or end a request line.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Strips spaces and tabs at both ends only, so " 12\t" becomes "12". The result is a view into the
// same storage.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Two lowercase digits per byte, high nibble first: byte 0xA5 gives "a5".
std::string hex(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Returns the MD5 of the text as 32 lowercase hex characters, the form that digest authentication
// hashes and sends.
std::string md5Hex(std::string_view text) {
    uint8_t digest[QX_MD5_LENGTH] = {};
    QX_MD5(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), digest);
    return hex(digest, sizeof digest);
}

// Standard base64 with '=' padding. Each 3 input bytes give 4 characters. A leftover single byte
// gives 2 characters plus "==", and two leftover bytes give 3 plus "=". For example, "ab" becomes
// "YWI=".
std::string base64(std::string_view in) {
    static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The test i + 2 < size lets this loop take only complete triples; the remainder is handled
    // below.
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kTable[v >> 18];
        out += kTable[(v >> 12) & 63];
        out += kTable[(v >> 6) & 63];
        out += kTable[v & 63];
    }
    if (i < in.size()) {
        const bool two = i + 1 < in.size();
        // A missing second byte counts as zero, so the first byte's bits stay in the top
        // positions.
        const uint32_t v = (uint8_t(in[i]) << 16) | (two ? uint8_t(in[i + 1]) << 8 : 0);
        out += kTable[v >> 18];
        out += kTable[(v >> 12) & 63];
        out += two ? kTable[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A decimal below 2^31 made of digits only; false otherwise.
bool parseDecimal(std::string_view text, uint64_t* value) {
    // Blanks around the number are allowed, so " 42 " parses as 42, while "+42" and "4 2" fail.
    text = trim(text);
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // The check runs after each digit, so v never exceeds about ten times 2^31, far inside 64
        // bits.
        if (v > kMaxLength) return false;
    }
    *value = v;
    return true;
}

// The stores go through a volatile pointer so they are not dropped as dead before clear(). Only
// the current size is zeroed.
void wipe(std::string* text) {
    volatile char* p = text->data();
    for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
    text->clear();
}

// The auth-params of a challenge after its scheme: name=token or
// name="quoted string", separated by commas.
std::vector<std::pair<std::string, std::string>> challengeParams(std::string_view text) {
    // Example: realm="a\"b", nonce=xyz gives the pairs (realm, a"b) and (nonce, xyz). Names are
    // lowercased and values keep their case.
    std::vector<std::pair<std::string, std::string>> params;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ',')) ++at;
        const size_t nameStart = at;
        while (at < text.size() && text[at] != '=' && text[at] != ',' && text[at] != ' ') ++at;
        std::string name(text.substr(nameStart, at - nameStart));
        while (at < text.size() && text[at] == ' ') ++at;
        // A token without '=' is dropped. The extra step taken on an empty name makes sure the
        // loop always moves forward.
        if (at >= text.size() || text[at] != '=') {
            if (name.empty()) ++at;
            continue;
        }
        ++at;
        while (at < text.size() && text[at] == ' ') ++at;
        std::string value;
        if (at < text.size() && text[at] == '"') {
            ++at;
            while (at < text.size() && text[at] != '"') {
                // A backslash makes the next character literal, so \" yields a quote inside the
                // value.
                if (text[at] == '\\' && at + 1 < text.size()) ++at;
                value += text[at++];
            }
            // This consumes the closing quote. An unterminated string simply runs to the end of
            // the text.
            if (at < text.size()) ++at;
        } else {
            const size_t start = at;
            while (at < text.size() && text[at] != ',' && text[at] != ' ') ++at;
            value = std::string(text.substr(start, at - start));
        }
        for (char& c : name) c = lower(c);
        params.emplace_back(std::move(name), std::move(value));
    }
    return params;
}

// The inverse of the quoted-string parsing in challengeParams. It wraps the text in quotes and
// puts a backslash before each " and \.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// Any verb not listed in the switch falls through to "GET".
const char* verbText(HttpVerb verb) {
    switch (verb) {
        case HttpVerb::Post: return "POST";
        case HttpVerb::Put: return "PUT";
        case HttpVerb::Delete: return "DELETE";
        case HttpVerb::Get: break;
    }
    return "GET";
}

// Only GET goes without a Content-Length and body. The other verbs send both, even when the length
// is 0.
bool carriesBody(HttpVerb verb) { return verb != HttpVerb::Get; }

}  // namespace

bool HttpParseUrl(std::string_view text, HttpUrl* url) {
    if (!url) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    HttpUrl parsed;
    std::string_view rest;
    if (text.size() >= 7 && sameName(text.substr(0, 7), "http://")) {
        rest = text.substr(7);
    } else if (text.size() >= 8 && sameName(text.substr(0, 8), "https://")) {
        parsed.secure = true;
        parsed.port = 443;
        rest = text.substr(8);
    } else {
        return false;
    }
    const size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    parsed.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (parsed.path[0] == '?') parsed.path.insert(0, "/");
    if (authority.find('@') != std::string_view::npos) return false;  // credentials go through setAuth
    const size_t colon = authority.rfind(':');
    // When the authority contains ']', no port is split off, and the whole authority becomes the
    // host.
    if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        uint64_t port = 0;
        const std::string_view digits = authority.substr(colon + 1);
        // The port must be 1 to 65535, so ":0", ":" and ":70000" are refused.
        if (digits.empty() || !parseDecimal(digits, &port) || port == 0 || port > 65535) return false;
        parsed.port = static_cast<uint16_t>(port);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return false;
    parsed.host = std::string(authority);
    *url = std::move(parsed);
    return true;
}

// HA1 = MD5(user:realm:password); for MD5-sess, HA1 becomes MD5(HA1:nonce:cnonce). HA2 =
// MD5(method:uri), with :MD5(body) appended for auth-int. The response is MD5(HA1:nonce:HA2)
// without qop, or MD5(HA1:nonce:nc:cnonce:qop:HA2) with one. Intermediates derived from the
// password are wiped.
std::string HttpDigestResponse(const HttpDigestInput& in) {
    std::string a1;
    a1.append(in.user).append(":").append(in.realm).append(":").append(in.password);
    std::string ha1 = md5Hex(a1);
    wipe(&a1);
    if (sameName(in.algorithm, "MD5-sess")) {
        std::string sess = ha1;
        sess.append(":").append(in.nonce).append(":").append(in.cnonce);
        wipe(&ha1);
        ha1 = md5Hex(sess);
        wipe(&sess);
    }
    std::string a2;
    a2.append(in.method).append(":").append(in.uri);
    // qop is compared case-sensitively here, while the algorithm is matched without regard to
    // case.
    if (in.qop == "auth-int") a2.append(":").append(md5Hex(in.body));
    const std::string ha2 = md5Hex(a2);
    std::string kd = ha1;
    if (in.qop.empty()) {
        kd.append(":").append(in.nonce).append(":").append(ha2);
    } else {
        kd.append(":").append(in.nonce).append(":").append(in.nc).append(":").append(in.cnonce).append(":");
        kd.append(in.qop).append(":").append(ha2);
    }
    std::string response = md5Hex(kd);
    wipe(&kd);
    wipe(&ha1);
    return response;
}

HttpClient::~HttpClient() { wipeSecrets(); }

// Zeroes and then empties the stored password, token and user name.
void HttpClient::wipeSecrets() {
    wipe(&password_);
    wipe(&token_);
    wipe(&user_);
}

// The size limit applies to the user and password, not the token. On rejection, the earlier
// credentials stay as they were. The old values are wiped before the new ones are assigned.
bool HttpClient::setCredentials(std::string_view user, std::string_view password, std::string_view token) {
    if (user.size() > kHttpMaxCredential || password.size() > kHttpMaxCredential) return false;
    wipeSecrets();
    user_ = user;
    password_ = password;
    token_ = token;
    return true;
}

// Rejects empty names, and names containing controls, space, ':' or DEL. It also rejects CR, LF or
// NUL in the name or value, so each call adds exactly one header line. Duplicates are kept and are
// sent in order after the built-in headers.
bool HttpClient::addHeader(std::string_view name, std::string_view value) {
    if (name.empty() || hasBreak(name) || hasBreak(value)) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == 0x7F) return false;
    requestHeaders_.emplace_back(std::string(name), std::string(value));
    return true;
}

// Matches names case-insensitively. writeRequest uses it to decide which default headers to leave
// out.
bool HttpClient::hasHeader(std::string_view name) const {
    for (const auto& [n, v] : requestHeaders_)
        if (sameName(n, name)) return true;
    return false;
}

// Returns the first match. The pointer stays valid only until responseHeaders_ is next cleared or
// extended, which send and readHead both do.
const std::string* HttpClient::responseHeader(std::string_view name) const {
    for (const auto& [n, v] : responseHeaders_)
        if (sameName(n, name)) return &v;
    return nullptr;
}

// Takes the first token before a blank, comma or semicolon, capped at kHttpMaxHeaderInfo
// characters. For example, "text/html; charset=x" gives "text/html". std::min works even when no
// delimiter is found, because npos is the largest size_t.
bool HttpClient::headerToken(std::string_view name, std::string* value) const {
    const std::string* found = responseHeader(name);
    if (!found) return false;
    std::string_view text = trim(*found);
    const size_t end = text.find_first_of(" \t,;");
    text = text.substr(0, std::min(end, kHttpMaxHeaderInfo));
    *value = std::string(text);
    return true;
}

// Writes at most 64 KiB per call and carries on after a short write. A zero or negative result
// stops with kHttpSendFailed, and part of the text may already have gone out.
int32_t HttpClient::writeAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(text.size() - done, 0x10000));
        const int32_t n = QxStreamWrite(stream_, text.data() + done, piece);
        if (n <= 0) return kHttpSendFailed;
        done += static_cast<size_t>(n);
    }
    return kHttpOk;
}

int32_t HttpClient::writeRequest(const HttpUrl& url, const uint8_t* body, uint32_t length,
                                 const std::string& authorization) {
    std::string head;
    // The path is sent exactly as HttpParseUrl produced it, query included.
    head.append(verbText(verb_)).append(" ").append(url.path).append(" HTTP/1.1\r\n");
    head.append("Host: ").append(url.host);
    // The port appears in Host only when it differs from the scheme's default, e.g. "Host:
    // h:8080".
    if (url.port != (url.secure ? 443 : 80)) head.append(":").append(std::to_string(url.port));
    head.append("\r\n");
    if (!hasHeader("User-Agent")) head.append("User-Agent: ").append(kUserAgent).append("\r\n");
    if (!hasHeader("Connection")) head.append("Connection: Keep-Alive\r\n");
    // Written for every verb except GET, including "Content-Length: 0".
    if (carriesBody(verb_)) head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    if (!hasHeader("Content-Type")) head.append("Content-Type: application/json\r\n");
    // authorization is a complete header line without its CR LF, built by send or digestAnswer.
    if (!authorization.empty()) head.append(authorization).append("\r\n");
    for (const auto& [n, v] : requestHeaders_) head.append(n).append(": ").append(v).append("\r\n");
    head.append("\r\n");
    // The body is appended to the same buffer, so headers and body leave through one writeAll
    // call.
    if (carriesBody(verb_) && length) head.append(reinterpret_cast<const char*>(body), length);
    const int32_t result = writeAll(head);
    wipe(&head);  // it may hold the Authorization header
    // kHttpFlagSent is what lets receiveHeaders read a response.
    if (result == kHttpOk) flags_ |= kHttpFlagSent;
    return result;
}

// A 407 status looks at Proxy-Authenticate and any other status at WWW-Authenticate. Challenges
// are tried in header order, and the first usable one builds the whole header line. Returns false
// if none is usable or random bytes cannot be had.
bool HttpClient::digestAnswer(const HttpUrl& url, const uint8_t* body, uint32_t length, std::string* authorization) {
    const bool proxy = status_ == 407;
    for (const auto& [name, value] : responseHeaders_) {
        if (!sameName(name, proxy ? "Proxy-Authenticate" : "WWW-Authenticate")) continue;
        std::string_view text = trim(value);
        // The value must start with "Digest" followed by a space or tab, so Basic and other
        // schemes are skipped.
        if (text.size() < 7 || !sameName(text.substr(0, 6), "Digest") || (text[6] != ' ' && text[6] != '\t'))
            continue;
        std::string realm, nonce, opaque, algorithm = "MD5", qops;
        bool haveNonce = false;
        for (auto& [k, v] : challengeParams(text.substr(7))) {
            if (k == "realm") realm = v;
            else if (k == "nonce") nonce = v, haveNonce = true;
            else if (k == "opaque") opaque = v;
            else if (k == "algorithm") algorithm = v;
            else if (k == "qop") qops = v;
        }
        // A challenge without a nonce, or with an algorithm other than MD5 or MD5-sess, is
        // skipped.
        if (!haveNonce || (!sameName(algorithm, "MD5") && !sameName(algorithm, "MD5-sess"))) continue;
        std::string qop;
        bool offersAuth = false, offersInt = false;
        for (std::string_view list = qops; !list.empty();) {
            const size_t comma = list.find(',');
            const std::string_view one = trim(list.substr(0, comma));
            if (one == "auth") offersAuth = true;
            if (one == "auth-int") offersInt = true;
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
        // If the server lists qop values but neither auth nor auth-int, this challenge is skipped.
        // When both are offered, as in "auth,auth-int", auth-int wins and the body is hashed.
        if (!qops.empty() && !offersAuth && !offersInt) continue;
        qop = offersInt ? "auth-int" : offersAuth ? "auth" : "";
        if (qop.empty() && sameName(algorithm, "MD5-sess")) continue;  // MD5-sess needs a cnonce
        uint8_t random[16];
        if (!QX_RandomBytes(random, sizeof random)) return false;
        // 16 random bytes give a 32-character hex cnonce.
        const std::string cnonce = hex(random, sizeof random);
        // The nonce count is fixed at 1, since each send answers a challenge only once.
        const std::string nc = "00000001";
        HttpDigestInput in{user_, realm, password_, verbText(verb_), url.path, nonce, cnonce, nc, qop, algorithm,
                           carriesBody(verb_) ? std::string_view(reinterpret_cast<const char*>(body), length)
                                              : std::string_view()};
        const std::string response = HttpDigestResponse(in);
        std::string& a = *authorization;
        a = proxy ? "Proxy-Authorization: Digest " : "Authorization: Digest ";
        a.append("username=").append(quoted(user_)).append(", realm=").append(quoted(realm));
        a.append(", nonce=").append(quoted(nonce)).append(", uri=").append(quoted(url.path));
        // The algorithm and qop go unquoted; user, realm, nonce, uri, response, cnonce and opaque
        // are quoted.
        a.append(", algorithm=").append(algorithm).append(", response=\"").append(response).append("\"");
        if (!qop.empty()) a.append(", qop=").append(qop).append(", nc=").append(nc).append(", cnonce=\"").append(cnonce).append("\"");
        if (!opaque.empty()) a.append(", opaque=").append(quoted(opaque));
        // The line is refused if any CR, LF or NUL reached it through server-supplied values or
        // the credentials.
        return !hasBreak(a);
    }
    return false;
}

// Resets per-request state. None and Bearer send a single request. Basic and Digest send the
// request without credentials, read the challenge (401 or 407, not Connection: close), drain its
// body, then send again with credentials. In every case it returns after writing, and the caller
// reads the final response with receiveHeaders and readBody.
int32_t HttpClient::send(std::string_view urlText, const uint8_t* body, uint32_t length) {
    flags_ = 0;
    status_ = 0;
    announced_ = received_ = 0;
    responseHeaders_.clear();
    HttpUrl url;
    if (hasBreak(urlText) || !HttpParseUrl(urlText, &url)) return kHttpBadUrl;
    std::string authorization;
    // The token is sent as given, so a CR, LF or NUL in it is refused just below.
    if (scheme_ == HttpAuth::Bearer) authorization = "Authorization: Bearer " + token_;
    if (hasBreak(authorization)) return kHttpAuthFailed;
    int32_t result = writeRequest(url, body, length, authorization);
    wipe(&authorization);
    if (result != kHttpOk || (scheme_ != HttpAuth::Basic && scheme_ != HttpAuth::Digest)) return result;
    // Basic and Digest: the first answer must be a challenge.
    QxStreamFlush(stream_, 2);
    result = readHead();
    if (result != kHttpOk) return result;
    // Any other status fails the exchange, including a 200 from a server that asked for no
    // credentials.
    if (status_ != 401 && status_ != 407) return kHttpAuthFailed;
    const std::string* connection = responseHeader("Connection");
    // A server that closes after the challenge leaves no stream for the second request.
    if (connection && sameName(trim(*connection), "close")) return kHttpAuthFailed;
    // The challenge body must be consumed so that the next response starts at a clean point in the
    // read buffer.
    result = drainBody();
    if (result != kHttpOk) return result;
    if (scheme_ == HttpAuth::Basic) {
        std::string pair = user_ + ":" + password_;
        // For example, user "a" and password "b" give "Authorization: Basic YTpi".
        authorization = (status_ == 407 ? "Proxy-Authorization: Basic " : "Authorization: Basic ") + base64(pair);
        wipe(&pair);
    } else if (!digestAnswer(url, body, length, &authorization)) {
        return kHttpAuthFailed;
    }
    // Only Sent is kept, with Authorised added. Headers and framing flags are cleared so that
    // receiveHeaders parses a fresh response.
    const uint32_t kept = flags_ & kHttpFlagSent;
    flags_ = kept | kHttpFlagAuthorised;
    responseHeaders_.clear();
    status_ = 0;
    announced_ = received_ = 0;
    result = writeRequest(url, body, length, authorization);
    wipe(&authorization);
    return result;
}

// Drops the bytes already consumed, then appends up to kReadPiece bytes, growing in_ only by what
// was actually read. Returns the stream's result, with 0 or negative meaning nothing was added.
int32_t HttpClient::fill() {
    if (inAt_ > 0) {
        in_.erase(0, inAt_);
        inAt_ = 0;
    }
    const size_t had = in_.size();
    in_.resize(had + kReadPiece);
    const int32_t n = QxStreamRead(stream_, in_.data() + had, kReadPiece);
    in_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    return n;
}

// A line ends at LF, and one CR before it is removed, so "ab\r\n" gives "ab". A line longer than
// kHttpMaxLine fails with kHttpBadHeaders even before its LF arrives. End of stream or a read
// error before the LF gives kHttpReadFailed.
int32_t HttpClient::readLine(std::string* line) {
    for (;;) {
        const size_t end = in_.find('\n', inAt_);
        if (end != std::string::npos) {
            if (end - inAt_ > kHttpMaxLine) return kHttpBadHeaders;
            size_t stop = end;
            // The stop > inAt_ test keeps an empty "\n" line from looking at the byte before the
            // line.
            if (stop > inAt_ && in_[stop - 1] == '\r') --stop;
            line->assign(in_, inAt_, stop - inAt_);
            inAt_ = end + 1;
            return kHttpOk;
        }
        if (in_.size() - inAt_ > kHttpMaxLine) return kHttpBadHeaders;
        if (fill() <= 0) return kHttpReadFailed;
    }
}

// Reads status lines and their headers until a final response arrives. A 1xx response other than
// 101 has its headers read and thrown away. Example: "HTTP/1.1 404 Not Found" passes, with a digit
// at 7, a space at 8, 404 at 9–11 and a space at 12.
int32_t HttpClient::readHead() {
    responseHeaders_.clear();
    status_ = 0;
    std::string line;
    for (;;) {
        int32_t result = readLine(&line);
        if (result != kHttpOk) return result;
        // "HTTP/1.x SSS reason"
        if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[7] < '0' || line[7] > '9' ||
            line[8] != ' ' || (line.size() > 12 && line[12] != ' '))
            return kHttpBadHeaders;
        int32_t code = 0;
        for (int i = 9; i < 12; ++i) {
            if (line[static_cast<size_t>(i)] < '0' || line[static_cast<size_t>(i)] > '9') return kHttpBadHeaders;
            code = code * 10 + (line[static_cast<size_t>(i)] - '0');
        }
        // Codes below 100 are refused, while any three digits from 100 to 999 are accepted.
        if (code < 100) return kHttpBadHeaders;
        responseHeaders_.clear();
        for (;;) {
            result = readLine(&line);
            if (result != kHttpOk) return result;
            if (line.empty()) break;
            if (line[0] == ' ' || line[0] == '\t') return kHttpBadHeaders;  // obsolete line folding
            const size_t colon = line.find(':');
            if (colon == 0 || colon == std::string::npos) return kHttpBadHeaders;
            // At most kHttpMaxHeaders header lines are kept per response.
            if (responseHeaders_.size() >= kHttpMaxHeaders) return kHttpBadHeaders;
            const std::string_view name(line.data(), colon);
            // A blank inside the name, as in "Host :", is refused.
            if (name.find_first_of(" \t") != std::string_view::npos) return kHttpBadHeaders;
            responseHeaders_.emplace_back(std::string(name),
                                          std::string(trim(std::string_view(line).substr(colon + 1))));
        }
        // Only a final status or 101 ends the loop.
        if (code >= 200 || code == 101) {
            status_ = code;
            break;
        }
    }
    // The body's framing.
    flags_ &= ~(kHttpFlagChunked | kHttpFlagLength | kHttpFlagCloseDelimited | kHttpFlagBodyDone);
    announced_ = received_ = 0;
    left_ = 0;
    chunkOpen_ = false;
    flags_ |= kHttpFlagHeaders;
    // These statuses have no body whatever their headers say.
    if (status_ < 200 || status_ == 204 || status_ == 304) {
        flags_ |= kHttpFlagBodyDone;
        return kHttpOk;
    }
    const std::string* coding = nullptr;
    for (const auto& [n, v] : responseHeaders_)
        if (sameName(n, "Transfer-Encoding")) coding = &v;
    if (coding) {
        // Only the last coding decides the framing: "gzip, chunked" is chunked, while "chunked,
        // gzip" is close-delimited.
        std::string_view last = *coding;
        const size_t comma = last.rfind(',');
        if (comma != std::string_view::npos) last = last.substr(comma + 1);
        flags_ |= sameName(trim(last), "chunked") ? kHttpFlagChunked : kHttpFlagCloseDelimited;
        return kHttpOk;
    }
    bool haveLength = false;
    uint64_t length = 0;
    for (const auto& [n, v] : responseHeaders_) {
        if (!sameName(n, "Content-Length")) continue;
        // The list form is accepted when all values agree: "5, 5" gives 5. "5, 6" fails, and so
        // does "5," because its empty element fails to parse.
        for (std::string_view list = v;;) {
            const size_t comma = list.find(',');
            uint64_t one = 0;
            if (!parseDecimal(list.substr(0, comma), &one)) return kHttpBadHeaders;
            if (haveLength && one != length) return kHttpBadHeaders;
            length = one;
            haveLength = true;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    if (haveLength) {
        flags_ |= kHttpFlagLength;
        // The cast keeps the value, since parseDecimal caps it at 2^31 − 1.
        announced_ = static_cast<uint32_t>(length);
        left_ = length;
        if (length == 0) flags_ |= kHttpFlagBodyDone;
    } else {
        flags_ |= kHttpFlagCloseDelimited;
    }
    return kHttpOk;
}

// Works only after a request was fully written.
int32_t HttpClient::receiveHeaders() {
    if (!(flags_ & kHttpFlagSent)) return kHttpWrongState;
    return readHead();
}

// Example: "1A;ext=x" sets left_ to 26. Line-level errors are reported as kHttpBadBody.
int32_t HttpClient::readChunkSize() {
    std::string line;
    const int32_t result = readLine(&line);
    if (result != kHttpOk) return result == kHttpBadHeaders ? kHttpBadBody : result;
    std::string_view text = line;
    const size_t extension = text.find(';');
    text = trim(text.substr(0, extension));
    if (text.empty()) return kHttpBadBody;
    uint64_t size = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return kHttpBadBody;
        size = size * 16 + static_cast<uint64_t>(digit);
        // Sizes of 2^31 or more, such as "80000000", are refused.
        if (size > kMaxLength) return kHttpBadBody;
    }
    left_ = size;
    return kHttpOk;
}

// Returns at most piece bytes per call, refilling the buffer only when it is empty. kHttpOk means
// more may follow, and kHttpEnd means the body is finished. A null out discards the data. Must
// follow receiveHeaders.
int32_t HttpClient::readBody(QxStream* out, uint32_t piece) {
    if (!(flags_ & kHttpFlagHeaders)) return kHttpWrongState;
    if (flags_ & kHttpFlagBodyDone) return kHttpEnd;
    // A piece of 0 is raised to 1 so each call makes progress.
    piece = std::max<uint32_t>(1, piece);
    if ((flags_ & kHttpFlagChunked) && !chunkOpen_) {
        const int32_t result = readChunkSize();
        if (result != kHttpOk) return result;
        if (left_ == 0) {
            // The last chunk: trailers up to an empty line.
            std::string line;
            // Up to kHttpMaxHeaders trailer lines are read before the empty line that ends them.
            for (size_t count = 0;; ++count) {
                const int32_t r = readLine(&line);
                if (r != kHttpOk) return r == kHttpBadHeaders ? kHttpBadBody : r;
                if (line.empty()) break;
                if (count >= kHttpMaxHeaders) return kHttpBadBody;
            }
            flags_ |= kHttpFlagBodyDone;
            return kHttpEnd;
        }
        chunkOpen_ = true;
    }
    const bool closeDelimited = flags_ & kHttpFlagCloseDelimited;
    if (inAt_ >= in_.size()) {
        const int32_t n = fill();
        if (n <= 0) {
            // For a close-delimited body, end of stream (0) or QX_STREAM_E_READ ends the body. Any
            // other failure is an error.
            if (closeDelimited && (n == 0 || n == QX_STREAM_E_READ)) {
                flags_ |= kHttpFlagBodyDone;
                return kHttpEnd;
            }
            return kHttpReadFailed;
        }
    }
    // take is limited by the buffered bytes and, for framed bodies, by what is left. For example,
    // with 10 left, 2048 buffered and a piece of 2048, it is 10.
    uint64_t take = std::min<uint64_t>(piece, in_.size() - inAt_);
    if (!closeDelimited) take = std::min<uint64_t>(take, left_);
    // On a short write nothing is consumed, so the same bytes stay buffered.
    if (out && take && QxStreamWrite(out, in_.data() + inAt_, static_cast<uint32_t>(take)) != static_cast<int32_t>(take))
        return kHttpOutputFailed;
    inAt_ += static_cast<size_t>(take);
    received_ += static_cast<uint32_t>(take);
    if (closeDelimited) return kHttpOk;
    left_ -= take;
    if (left_ > 0) return kHttpOk;
    // A chunk's data must be followed by an empty line; anything else on it is a body error.
    if (flags_ & kHttpFlagChunked) {
        std::string line;
        const int32_t r = readLine(&line);
        if (r != kHttpOk) return r == kHttpBadHeaders ? kHttpBadBody : r;
        if (!line.empty()) return kHttpBadBody;
        chunkOpen_ = false;
        return kHttpOk;
    }
    flags_ |= kHttpFlagBodyDone;
    return kHttpEnd;
}

// Reads and discards until the body ends. A close-delimited challenge is refused, since the stream
// cannot carry a second request.
int32_t HttpClient::drainBody() {
    if (flags_ & kHttpFlagCloseDelimited) return kHttpAuthFailed;  // the peer will close: no second round
    for (int32_t result = kHttpOk;;) {
        result = readBody(nullptr, kReadPiece);
        if (result == kHttpEnd) return kHttpOk;
        if (result != kHttpOk) return result;
    }
}
