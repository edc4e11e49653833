// HTTP client over libcurl, and the url! read and write actions for http and https.
#include "host/http.h"

#include <curl/curl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/dispatch.h"
#include "datatypes/file.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "host/files.h"
#include "host/shared_library.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"
#include "runtime/unicode.h"

namespace kel::host {

using namespace rt;

namespace {

// Where the body goes while libcurl receives it.
struct BodySink {
    // on_body asks this handle for the declared length, since the callback itself is handed only
    // bytes and the user pointer.
    CURL* handle;
    HttpResponse* response;
    bool sized = false;
};

// Header lines: a status line starts a new response (after a redirect), then each
// "Name: value" line adds a pair.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    // The user pointer is &response.headers, set in http_exchange. Every path returns n, because
    // any other count makes libcurl abort the transfer.
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();
        return n;
    }
    size_t colon = line.find(':');
    // Only "Name: value" with a space after the colon is kept, so "X:1" is passed over, as is the
    // blank line that ends the headers.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= line.size() || line[colon + 1] != ' ') return n;
    std::string name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string::npos) return n;
    // The value ends before the line break. For "Server: x\r\n" the colon is at 6, the value
    // starts at 8 and end is 9, which gives "x".
    size_t end = line.find('\r', colon + 2);
    if (end == std::string::npos) end = line.find('\n', colon + 2);
    if (end == std::string::npos) end = line.size();
    headers->emplace_back(name, line.substr(colon + 2, end - colon - 2));
    return n;
}

// libcurl, bound on the first exchange (host/shared_library.h).
struct CurlApi {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_setopt) setopt;
    decltype(&curl_easy_perform) perform;
    decltype(&curl_easy_getinfo) getinfo;
    decltype(&curl_easy_strerror) strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};
// The pointers are null until shared_handle has run once, so a call through this table must come
// after it.
CurlApi curl;

// One handle for the whole process: its connection cache makes repeated requests to one
// server cheap. The evaluator is single-threaded.
CURL* shared_handle() {
    static CURL* handle = [] {
        // Binding comes first because the two calls below already go through the table. As the
        // initialiser of a static, this runs once, and a null handle from easy_init is kept for
        // later calls too.
        bind_shared_library("libcurl.so.4",
                            {{"curl_global_init", &curl.global_init}, {"curl_easy_init", &curl.easy_init},
                             {"curl_easy_reset", &curl.easy_reset}, {"curl_easy_setopt", &curl.setopt},
                             {"curl_easy_perform", &curl.perform}, {"curl_easy_getinfo", &curl.getinfo},
                             {"curl_easy_strerror", &curl.strerror}, {"curl_slist_append", &curl.slist_append},
                             {"curl_slist_free_all", &curl.slist_free_all}});
        curl.global_init(CURL_GLOBAL_DEFAULT);
        return curl.easy_init();
    }();
    return handle;
}

// Returning less than n makes libcurl stop with a write error, which http_exchange sees as a
// failed perform. The too_large flag is what tells an oversized body from other failures.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    HttpResponse& r = *sink->response;
    size_t n = size * count;
    if (!sink->sized) {
        // The first bytes of the final response: a declared length past the limit is
        // refused before the body is read, and one within it is the room to take.
        sink->sized = true;
        // libcurl reports -1 when the server declared no length. The transfer then goes on without
        // a reservation, and append makes the room as bytes arrive.
        curl_off_t declared = -1;
        if (curl.getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0) {
            if (u64(declared) > HTTP_MAX_BODY) {
                r.too_large = true;
                return 0;
            }
            // Room short of memory is not yet a failure: the body may still grow into it.
            r.body.reserve(size_t(declared));
        }
    }
    // The running total is checked as well, since a reply may declare no length. A body of exactly
    // HTTP_MAX_BODY bytes still passes.
    if (r.body.size() + n > HTTP_MAX_BODY) {
        r.too_large = true;
        return 0;
    }
    // When append finds no memory, too_large stays false, so the exchange ends as an ordinary
    // failure.
    return r.body.append(data, n) ? n : 0;
}

}  // namespace

// ---- the body's pages ------------------------------------------------------------------------

HttpBody::HttpBody(HttpBody&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), released_(std::exchange(other.released_, 0)) {}

// The pages held so far are unmapped before the others are taken over; http_exchange relies on
// this when it assigns a fresh HttpResponse. The self test keeps an object from unmapping the
// pages it is about to keep.
HttpBody& HttpBody::operator=(HttpBody&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        released_ = std::exchange(other.released_, 0);
    }
    return *this;
}

// The full capacity_ is unmapped even after release_before, which empties pages but leaves their
// addresses mapped.
HttpBody::~HttpBody() {
    if (data_) ::munmap(data_, capacity_);
}

// Capacity is kept in whole pages and never shrinks. With 4096-byte pages, a total of 5000 gives
// (5000 + 4095) / 4096 * 4096 = 8192.
bool HttpBody::reserve(size_t total) {
    if (total <= capacity_) return true;
    size_t page = size_t(::sysconf(_SC_PAGESIZE));
    size_t want = (total + page - 1) / page * page;
    // The mapping may move, so a pointer taken from data() earlier is no longer valid after
    // growth. If remapping fails, the old mapping and its bytes stay as they were, and the members
    // are not touched.
    void* p = data_ ? ::mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<u8*>(p);
    capacity_ = want;
    return true;
}

bool HttpBody::append(const void* bytes, size_t n) {
    // size_ never exceeds capacity_, so this subtraction cannot wrap, whereas size_ + n could in
    // principle.
    if (n > capacity_ - size_) {
        // Doubling keeps the remaps few; only the pages written are ever taken.
        size_t want = std::max({size_ + n, capacity_ * 2, size_t(64) << 10});
        // If the doubled size is refused, the exact need is tried before giving up. With 64 KiB of
        // capacity, 60 KiB used and 16 KiB to add, the first try is 128 KiB and the second 76 KiB.
        if (!reserve(want) && !reserve(size_ + n)) return false;
    }
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

// The end is rounded down, so a page that still holds needed bytes survives: with 4096-byte pages,
// an end of 10000 releases up to 8192. released_ is therefore a page multiple too, as madvise
// requires of its start address.
void HttpBody::release_before(size_t end) {
    size_t page = size_t(::sysconf(_SC_PAGESIZE));
    size_t whole = std::min(end, size_) / page * page;
    if (whole <= released_) return;
    ::madvise(data_ + released_, whole - released_, MADV_DONTNEED);
    released_ = whole;
}

HttpTimeouts http_timeouts() {
    HttpTimeouts t{30, 60, 1024};
    if (const char* env = std::getenv("KEL_HTTP_TIMEOUT")) {
        char* end = nullptr;
        long v = std::strtol(env, &end, 10);
        // The whole text must be a number in range, otherwise the defaults stand: "15s" stops at
        // the s, an empty value converts no digits and gives 0, and an overflowing one is clamped
        // by strtol far above 3600.
        if (end && *end == 0 && v >= 1 && v <= 3600) t.connect_seconds = t.idle_seconds = v;
    }
    return t;
}

bool http_exchange(const HttpRequest& request, HttpResponse& response, std::string* error) {
    CURL* h = shared_handle();
    if (!h) {
        if (error) *error = "no HTTP handle";
        return false;
    }
    // Options outlive a transfer, so without the reset a HEAD would leave NOBODY set for the next
    // GET, and the handle would keep pointers to the last call's locals. Open connections survive
    // the reset.
    curl.easy_reset(h);
    response = HttpResponse{};
    // Zeroed so that an empty buffer after a failure means libcurl wrote no detail, and the
    // general text for the code is used instead.
    char reason[CURL_ERROR_SIZE] = {0};
    HttpTimeouts t = http_timeouts();
    curl.setopt(h, CURLOPT_ERRORBUFFER, reason);
    curl.setopt(h, CURLOPT_URL, request.url.c_str());
    curl.setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own list, so a server cannot send the client on to another scheme such
    // as file.
    curl.setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // setopt is variadic and converts nothing: numeric options must be passed as long, hence the L
    // suffixes and the long fields of HttpTimeouts.
    curl.setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl.setopt(h, CURLOPT_MAXREDIRS, 20L);
    // Keeps libcurl from using signals for its timeouts, which would act on the whole process.
    curl.setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.setopt(h, CURLOPT_CONNECTTIMEOUT, t.connect_seconds);
    // These two work as a pair: with the defaults, a transfer below 1024 bytes a second for 60
    // seconds is ended. There is no limit on the total time, so a large body that keeps moving may
    // take as long as it needs.
    curl.setopt(h, CURLOPT_LOW_SPEED_LIMIT, t.min_bytes_per_second);
    curl.setopt(h, CURLOPT_LOW_SPEED_TIME, t.idle_seconds);
    BodySink sink{h, &response};
    curl.setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl.setopt(h, CURLOPT_WRITEDATA, &sink);
    curl.setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl.setopt(h, CURLOPT_HEADERDATA, &response.headers);
    if (request.method == "GET") {
        curl.setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl.setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // CUSTOMREQUEST replaces only the method word. A DELETE without a body thus travels as a
        // GET request under another name, while one with a body takes the POST form below.
        if (request.method != "POST") curl.setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.send_body || request.method == "POST") {
            // The explicit size lets the body contain NUL bytes; without it libcurl would measure
            // the body as a C string.
            curl.setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            // libcurl does not copy these bytes, so request.body must stay unchanged until perform
            // returns.
            curl.setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : (const char*)request.body.data());
        }
    }
    curl_slist* list = nullptr;
    for (const std::string& line : request.headers) list = curl.slist_append(list, line.c_str());
    // Bodies go at once: no wait for a "100 Continue" that some servers never send.
    list = curl.slist_append(list, "Expect:");
    curl.setopt(h, CURLOPT_HTTPHEADER, list);
    CURLcode rc = curl.perform(h);
    // The handle refers to the list without copying it, so it can be freed only once perform is
    // done.
    curl.slist_free_all(list);
    if (rc != CURLE_OK) {
        if (error) *error = reason[0] ? reason : curl.strerror(rc);
        // The reset drops a partial body and its headers, so the flag is carried across it;
        // http_request picks its error by it.
        bool too_large = response.too_large;
        response = HttpResponse{};
        response.too_large = too_large;
        return false;
    }
    curl.getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return true;
}

namespace {

// Text of header names and values from the wire: UTF-8, an ill-formed byte as U+FFFD.
Cell* push_lenient_text(const std::string& s) {
    std::vector<u32> cps;
    const u8* p = reinterpret_cast<const u8*>(s.data());
    const u8* end = p + s.size();
    while (p < end) {
        i32 cp;
        const u8* next = utf8_decode_char(p, end, &cp);
        // The second test guarantees progress: a decoder that did not advance would otherwise keep
        // this loop on the same byte for ever.
        if (cp < 0 || next == p) {
            cps.push_back(0xFFFD);
            next = next == p ? p + 1 : next;
        } else {
            cps.push_back(u32(cp));
        }
        p = next;
    }
    return dt::push_string_from(cps);
}

// A value that is not a string is formed into text first, and the result replaces it in the same
// slot, so both paths leave one cell to pop.
std::string text_of(Cell* v) {
    Cell* s = stack_push(v);
    if (!dt::is_any_string_type(type_of(s))) {
        Cell* f = dt::push_string(16);
        dt::form_dispatch(s, f, nullptr, INT_MAX);
        *s = *f;
        stack_pop(1);
    }
    i32 len = -1;
    const char* t = string_to_utf8(s, &len);
    // Copied by length, so a NUL inside the text is kept and the header checks can find it.
    std::string out(t, size_t(len));
    stack_pop(1);
    return out;
}

// The response headers as a map!: each name once, a repeated name with a block! of its
// values in order.
Cell* push_header_map(const std::vector<std::pair<std::string, std::string>>& headers) {
    // A vector keeps the names in order of first appearance. Names match without regard to case,
    // so "Set-Cookie" and "set-cookie" share an entry under the first spelling.
    std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
    for (const auto& [name, value] : headers) {
        auto same = [&, &name = name](const auto& g) {
            return g.first.size() == name.size() &&
                   std::equal(name.begin(), name.end(), g.first.begin(),
                              [](char a, char b) { return std::tolower(u8(a)) == std::tolower(u8(b)); });
        };
        auto it = std::find_if(grouped.begin(), grouped.end(), same);
        if (it == grouped.end())
            grouped.push_back({name, {value}});
        else
            it->second.push_back(value);
    }
    Cell* blk = dt::push_new_block(i32(grouped.size() * 2));
    for (const auto& [name, values] : grouped) {
        Cell w = dt::load_word(name.c_str());
        set_cell_type(&w, T_SET_WORD);
        stack_push(&w);
        dt::append_top_to_block(blk);
        stack_pop(1);
        // One value becomes a plain string and several become a block, so two Set-Cookie lines
        // give a block of two strings. Either way one cell is left on top for the append below.
        if (values.size() == 1) {
            push_lenient_text(values[0]);
        } else {
            Cell* inner = dt::push_new_block(i32(values.size()));
            for (const std::string& v : values) {
                push_lenient_text(v);
                dt::append_top_to_block(inner);
                stack_pop(1);
            }
        }
        dt::append_top_to_block(blk);
        stack_pop(1);
    }
    Cell proto;
    set_cell(&proto, T_DATATYPE, T_MAP);
    Cell* map = dt::handler<A_MAKE>(T_MAP)(&proto, blk, T_MAP);
    *blk = *map;
    // The map has been moved into the slot of blk, so everything above it can go and the caller
    // finds exactly one new cell.
    stack_pop(u32(stack_top() - blk));
    return blk;
}

// The body as the read asked. Bytes and ASCII text move into the value in pieces, each
// piece's pages given back once copied, so that the body is not held twice at its end.
Cell* push_body(HttpBody& body, bool binary, bool lines) {
    u64 n = body.size();
    if (lines) return push_split_lines(body.data(), n);
    // ASCII takes one byte per character and can be copied as it is; other text has to be decoded.
    // n is at most HTTP_MAX_BODY, which fits in 32 bits.
    if (!binary && !ascii_only(body.data(), n)) return dt::load_string(body.data(), u32(n), 0);
    Cell* out = push_byte_value(n, binary);
    SeriesBuffer* b = buffer_of(series_node(out));
    constexpr u64 PIECE = u64(4) << 20;
    // A body of 10 MiB goes in pieces of 4, 4 and 2 MiB. Released pages read as zeros, so the body
    // cannot be used again after this loop.
    for (u64 done = 0; done < n;) {
        u64 take = std::min(n - done, PIECE);
        std::memcpy(b->data() + done, body.data() + done, take);
        done += take;
        body.release_before(done);
    }
    // memcpy writes past the series functions, so the length has to be recorded by hand.
    b->tail = b->offset + u32(n);
    return out;
}

// Upper case matters beyond looks: http_exchange and http_request compare the method with "GET",
// "HEAD" and "POST" exactly.
std::string method_text(const Cell* method) {
    std::string m = symbol_name(word_symbol(method));
    for (char& c : m) c = char(std::toupper(u8(c)));
    return m;
}

// What goes into the request's head line by line: a CR or LF would end the line early and
// let the rest pass for a header (or a request) of its own, and a NUL cuts the text where
// libcurl reads it. A name is also one word before its colon.
bool header_value_ok(const std::string& text) {
    // The explicit length 3 is needed because the set itself contains a NUL, where a plain C
    // string would end.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}
bool header_name_ok(const std::string& text) {
    return !text.empty() && text.find_first_of(std::string("\r\n\0: \t", 6)) == std::string::npos;
}

}  // namespace

Cell* http_request(const Cell* method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines, bool info) {
    HttpRequest req;
    req.method = method_text(method);
    // The method is held to the rule for names because it is written into the request line, where
    // a space or line break would change the request.
    if (!header_name_ok(req.method)) raise_error(Err::script_invalid_arg, method);
    {
        Cell* u = stack_push(url);
        Cell* enc = dt::push_string(dt::string_length(u) + 8);
        dt::percent_encode_into(u, 255, enc);
        req.url = text_of(enc);
        stack_pop(2);
    }
    if (headers) {
        Cell* blk = stack_push(headers);
        i32 n = dt::ks_length_q(blk);
        // A last name without a value is ignored: a block of three elements yields one header.
        for (i32 i = 0; i + 1 < n; i += 2) {
            Cell name = *dt::ks_abs_at(blk, series_head(blk) + i);
            Cell value = *dt::ks_abs_at(blk, series_head(blk) + i + 1);
            std::string name_text = dt::is_any_word_type(type_of(&name)) ? symbol_name(word_symbol(&name))
                                                                          : text_of(&name);
            std::string value_text = text_of(&value);
            // The checks look at the converted text, so a value of another type is tested in the
            // form in which it would be sent.
            if (!header_name_ok(name_text)) raise_error(Err::script_invalid_arg, &name);
            if (!header_value_ok(value_text)) raise_error(Err::script_invalid_arg, &value);
            req.headers.push_back(name_text + ": " + value_text);
        }
        stack_pop(1);
    } else {
        // These defaults apply only when no block was given; an empty block sends none of them.
        req.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept-Charset: UTF-8",
                       "User-Agent: Mozilla/5.0 (X11; Linux x86_64)"};
    }
    // Data given with GET or HEAD is silently left out. Otherwise a binary! goes byte for byte and
    // other values go as their UTF-8 text.
    if (data && req.method != "GET" && req.method != "HEAD") {
        req.send_body = true;
        if (type_of(data) == T_BINARY) {
            const u8* p = dt::binary_head_ptr(data);
            req.body.assign(p, p + dt::binary_length(data));
        } else {
            std::string t = text_of(data);
            req.body.assign(t.begin(), t.end());
        }
    }
    HttpResponse res;
    if (!http_exchange(req, res)) {
        // As a file too large to read: the body would not fit in a value.
        if (res.too_large) raise_error(Err::internal_no_memory);
        // Null leaves the error to the caller: both url! actions turn it into access_no_connect,
        // naming the url.
        return nullptr;
    }
    if (!info) return push_body(res.body, binary, lines);
    Cell* blk = dt::push_new_block(3);
    Cell status;
    set_cell(&status, T_INTEGER, 0, u32(i32(res.status)));
    stack_push(&status);
    dt::append_top_to_block(blk);
    stack_pop(1);
    push_header_map(res.headers);
    dt::append_top_to_block(blk);
    stack_pop(1);
    push_body(res.body, binary, lines);
    dt::append_top_to_block(blk);
    stack_pop(1);
    return blk;
}

namespace {

// The url! datatype sends only HTTP and HTTPS urls here; other schemes go through ports.
Cell* url_read_action(Cell* url, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as) {
    if (part || seek || as) raise_error(Err::internal_not_done);
    Cell get = dt::load_word("get");
    Cell* r = http_request(&get, url, nullptr, nullptr, binary, lines, info);
    if (!r) raise_error(Err::access_no_connect, url);
    return r;
}

// A plain value is posted as the body. A block is read by position as method, headers and data, as
// in [put [X-Id "7"] "abc"], and an empty block means a GET.
Cell* url_write_action(Cell* url, Cell* value, bool binary, bool lines, bool info, bool, Cell*, Cell* seek,
                       Cell* allow, Cell* as) {
    if (seek || allow || as) raise_error(Err::internal_not_done);
    Cell method = dt::load_word("post");
    Cell* headers = nullptr;
    Cell* data = value;
    if (type_of(value) == T_BLOCK) {
        i32 n = dt::ks_length_q(value);
        // The block itself must not be sent as the body, so data stays null unless a third element
        // supplies it.
        data = nullptr;
        if (n <= 0) {
            method = dt::load_word("get");
        } else {
            Cell* first = stack_push(dt::ks_abs_at(value, series_head(value)));
            if (type_of(first) != T_WORD) raise_error(Err::script_invalid_arg, first);
            method = *first;
            if (n >= 2) {
                headers = stack_push(dt::ks_abs_at(value, series_head(value) + 1));
                if (type_of(headers) != T_BLOCK) raise_error(Err::script_invalid_arg, headers);
            }
            if (n >= 3) data = stack_push(dt::ks_abs_at(value, series_head(value) + 2));
        }
    }
    // Checked after both forms are read, so it covers a plain value and the third element alike. A
    // block can get here only as that third element, and http_request then sends its formed text.
    if (data && type_of(data) != T_BLOCK && type_of(data) != T_STRING && type_of(data) != T_BINARY)
        raise_error(Err::script_invalid_arg, data);
    Cell* r = http_request(&method, url, headers, data, binary, lines, info);
    if (!r) raise_error(Err::access_no_connect, url);
    return r;
}

// The constructor of the global below runs during static initialisation, which puts both actions
// in the table without a call from elsewhere.
struct Installer {
    Installer() {
        dt::g_resource_io.url_read = url_read_action;
        dt::g_resource_io.url_write = url_write_action;
    }
} g_installer;

}  // namespace

}  // namespace kel::host
