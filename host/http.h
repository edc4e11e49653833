// HTTP client over libcurl: one synchronous exchange per call, redirects followed, HTTP and
// HTTPS only. A transport failure of any kind (no connection, a reply that is not HTTP, a
// body cut short, a server silent or slower than the least speed over the window, a body
// past the limit) is a failed exchange; an HTTP status is never a failure. The limits are
// listed in docs/internals/http.md.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "runtime/cell.h"
#include "runtime/types.h"

namespace kel::host {

struct HttpRequest {
    std::string method;                // "GET", "HEAD", "POST", "PUT" ...
    std::string url;                   // as sent: percent-encoded
    std::vector<std::string> headers;  // "Name: value" lines
    bool send_body = false;
    std::vector<u8> body;
};

// A response body, kept outside the arena in pages of its own: it grows by remapping, so
// that the old and the new space are never both in memory, and pages not yet written cost
// nothing. A declared length is taken as the room to make at once.
class HttpBody {
public:
    HttpBody() = default;
    HttpBody(const HttpBody&) = delete;
    HttpBody& operator=(const HttpBody&) = delete;
    HttpBody(HttpBody&& other) noexcept;
    HttpBody& operator=(HttpBody&& other) noexcept;
    ~HttpBody();
    // Room for `total` bytes in all; false when memory is short.
    bool reserve(size_t total);
    // False when memory is short; the bytes then are not added.
    bool append(const void* bytes, size_t n);
    const u8* data() const { return data_; }
    size_t size() const { return size_; }
    // The bytes before `end` are no longer needed: the whole pages among them are given back
    // to the OS (they read as zeros afterwards).
    void release_before(size_t end);

private:
    u8* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0, released_ = 0;
};

// The largest body taken: what a series holds. A larger body, declared or received, ends
// the exchange with `too_large` set.
constexpr size_t HTTP_MAX_BODY = 0xC0000000u;

struct HttpResponse {
    long status = 0;
    // The final response's header lines as (name, value), in order (a redirect's own
    // headers are dropped).
    std::vector<std::pair<std::string, std::string>> headers;
    HttpBody body;
    bool too_large = false;
};

// Seconds allowed to connect, and the window over which a connected exchange must move at
// least `min_bytes_per_second` on average (a silent server and one that trickles a few
// bytes at a time both end there). The defaults are 30 s, 60 s and 1024 bytes a second; the
// environment variable KEL_HTTP_TIMEOUT (whole seconds, 1-3600) sets both times.
struct HttpTimeouts {
    long connect_seconds;
    long idle_seconds;
    long min_bytes_per_second;
};
HttpTimeouts http_timeouts();

// The exchange; false on any transport failure, with libcurl's reason in `error`.
bool http_exchange(const HttpRequest& request, HttpResponse& response, std::string* error = nullptr);

// http-request for Kel values: the method word, the url!, a block of header name/value
// pairs or null, the body value or null; the answer pushed on the stack (the body as
// binary!, a block of lines or a string!; with `info` a block of the status, a map! of the
// headers and the body), or null when the exchange failed.
Cell* http_request(const Cell* method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines, bool info);

}  // namespace kel::host
