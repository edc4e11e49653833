// JSON text to values.
//
// One pass over a copy of the input's units (the collector may move the string's buffer
// while values are made). Finished values wait in one rooted block, the pending block;
// an open array or object remembers where its values start there, and on closing takes
// them out into its own block or map. No C++ recursion: the nesting lives in a vector.
//
// The error position follows the grammar of load-json: the mark moves after every value,
// every member name's colon and every line feed, and stays where it was when the text
// stops matching.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/collector_hold.h"
#include "codec/json.h"
#include "datatypes/context.h"
#include "datatypes/number_scan.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/errors.h"
#include "runtime/float_text.h"
#include "runtime/gc.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"
#include "runtime/unicode.h"

namespace kel::codec {

using namespace rt;

namespace {

// The characters that end a word in source text.
bool not_word_char(u32 c) {
    switch (c) {
        case '/': case '\\': case '^': case ',': case '[': case ']': case '(': case ')': case '{': case '}':
        case '"': case '#': case '%': case '$': case '@': case ':': case ';': case '\n': case 0xA0: case ' ':
        case '\t': case '\r': case '<': case '>':
            return true;
        default:
            // A control character would make a symbol whose text cannot be written back (a
            // NUL ends the name): such a member name stays a string.
            return c < 0x20;
    }
}

inline bool is_digit(u32 c) { return c >= '0' && c <= '9'; }

inline int hex_value(u32 c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// A member name becomes a word when it reads as one: a first character that is neither a
// digit nor an apostrophe, and no character that ends a word.
bool names_a_word(const u32* s, size_t n) {
    if (n == 0 || is_digit(s[0]) || s[0] == '\'') return false;
    for (size_t i = 0; i < n; ++i)
        if (not_word_char(s[i])) return false;
    return true;
}

// Member names hold decoded characters (at most 0x10FFFF), so the encoder cannot refuse one.
void append_utf8(std::string& out, u32 cp) {
    u8 bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), rt::utf8_encode_char(cp, bytes));
}

inline u32 unit_for(u32 top) { return top < 0x100 ? 1 : top < 0x10000 ? 2 : 4; }

// A new string! in `out` holding the n units of `src` (of width sizeof(S)) in `unit`.
template <typename S>
void make_text(Cell* out, const S* src, u32 n, u32 unit) {
    dt::make_string_buffer_at(out, n, unit);
    SeriesBuffer* b = buffer_of(series_node(out));
    u8* d = b->data();
    if (unit == sizeof(S)) {
        std::memcpy(d, src, size_t(n) * unit);
    } else {
        for (u32 i = 0; i < n; ++i) dt::put_char_at(d + size_t(i) * unit, unit, u32(src[i]));
    }
    b->tail = b->offset + n * unit;
}

struct Failed {};


 // the text stops matching the grammar

template <typename T>
class Decoder {
public:
    Decoder(const T* text, u32 n) : start_(text), p_(text), end_(text + n), mark_(text), last_lf_(text) {
        set_cell(&pending_.cell, T_BLOCK, 0, alloc_cells(64), 0);
    }

    bool run(Cell* out, JsonSyntaxError* error) {
        try {
            parse();
        } catch (const Failed&) {
            error->line = line_;
            error->mark = u32(mark_ - start_);
            error->column = u32(mark_ - last_lf_);
            return false;
        }
        *out = cells_of(buffer_of(pending_.cell.data2))[0];
        return true;
    }

private:
    struct Open {
        u32 first;  // index of its first value in the pending block
        bool object;
    };

    const T* start_;
    const T* p_;
    const T* end_;
    const T* mark_;
    const T* last_lf_;
    u32 line_ = 1;
    RootGuard pending_;
    std::vector<Open> open_;
    std::vector<u32> chars_;  // a string's characters once escapes are resolved
    std::string name_;

    [[noreturn]] static void fail() { throw Failed{}; }

    u32 peek() const { return p_ < end_ ? u32(*p_) : 0xFFFFFFFFu; }

    void skip_ws() {
        while (p_ < end_) {
            T c = *p_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p_;
            } else if (c == '\n') {
                ++p_;
                ++line_;
                last_lf_ = mark_ = p_;
            } else {
                return;
            }
        }
    }

    u32 pending_count() const {
        SeriesBuffer* b = buffer_of(pending_.cell.data2);
        return b->used_bytes() / sizeof(Cell);
    }

    // A new pending value's cell, set to `v`.
    void push(const Cell& v) { *block_alloc_tail(pending_.cell.data2) = v; }

    // The pending values from `first` on, taken out into a new block.
    Cell take_block(u32 first) {
        u32 n = pending_count() - first;
        Node node = alloc_cells(n ? n : 1);
        SeriesBuffer* from = buffer_of(pending_.cell.data2);
        SeriesBuffer* to = buffer_of(node);
        std::memcpy(to->data(), cells_of(from) + first, size_t(n) * sizeof(Cell));
        to->tail = to->offset + n * sizeof(Cell);
        from->tail = from->offset + first * sizeof(Cell);
        Cell c;
        set_cell(&c, T_BLOCK, 0, node, 0);
        return c;
    }

    void close() {
        Open o = open_.back();
        open_.pop_back();
        Cell c = take_block(o.first);
        if (o.object) {
            // Its table over the entries; a repeated name keeps the first place and the
            // last value, as make map! does.
            RootGuard g(c);
            u32 cells = dt::series_length_q(&g.cell, false) > 0 ? u32(dt::series_length_q(&g.cell, false)) : 2;
            Node table = hashtable_init(i32(cells), &g.cell, HASH_MAP);
            set_cell(&g.cell, T_MAP, 0, g.cell.data2, table);
            c = g.cell;
        }
        push(c);
    }

    void open(bool object) {
        if (open_.size() >= JSON_MAX_DEPTH) {
            Cell* what = dt::push_string(40);
            dt::append_c_string(what, ("JSON nesting of " + std::to_string(JSON_MAX_DEPTH) + " levels").c_str());
            raise_error(Err::script_size_limit, what);
        }
        open_.push_back({pending_count(), object});
    }

    // Reads a string's body after its opening quote; the characters end in chars_ (or,
    // when the body has no escape, stay where they are: answered through `plain`).
    // Answers the widest character.
    u32 read_string(const T*& plain, u32& plain_n) {
        const T* s = p_;
        u32 top = 0;
        const T* q = s;
        while (q < end_) {
            u32 c = u32(*q);
            if (c == '"' || c == '\\') break;
            if (c < 0x20) fail();
            top |= c;
            ++q;
        }
        if (q >= end_) fail();
        if (*q == '"') {
            plain = s;
            plain_n = u32(q - s);
            p_ = q + 1;
            return top;
        }
        // Escapes: resolve them into chars_, checking the whole body's grammar before a
        // broken surrogate pair is reported.
        plain = nullptr;
        chars_.assign(s, q);
        bool broken_pair = false;
        top = 0;
        for (u32 c : chars_) top |= c;
        while (true) {
            if (q >= end_) fail();
            u32 c = u32(*q);
            if (c == '"') break;
            if (c < 0x20) fail();
            if (c != '\\') {
                chars_.push_back(c);
                top |= c;
                ++q;
                continue;
            }
            if (q + 1 >= end_) fail();
            u32 e = u32(q[1]);
            u32 cp;
            switch (e) {
                case '"': case '\\': case '/': cp = e; q += 2; break;
                case 'b': cp = 8; q += 2; break;
                case 'f': cp = 12; q += 2; break;
                case 'n': cp = 10; q += 2; break;
                case 'r': cp = 13; q += 2; break;
                case 't': cp = 9; q += 2; break;
                case 'u': {
                    cp = hex4(q + 2);
                    q += 6;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // The pair's second half must follow at once.
                        u32 low = (end_ - q >= 6 && q[0] == '\\' && q[1] == 'u') ? hex4_or_none(q + 2) : 0xFFFFFFFFu;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            q += 6;
                        } else {
                            broken_pair = true;
                        }
                    }
                    break;
                }
                default: fail();
            }
            chars_.push_back(cp);
            top |= cp;
        }
        if (broken_pair) {
            Cell* body = dt::push_string(u32(q - s));
            make_text(body, s, u32(q - s), unit_for(max_of(s, q)));
            raise_error(Err::script_invalid_data, body);
        }
        p_ = q + 1;
        return top;
    }

    static u32 max_of(const T* s, const T* e) {
        u32 top = 0;
        for (; s < e; ++s) top = u32(*s) > top ? u32(*s) : top;
        return top;
    }

    // Four hex digits at q (the grammar asks for them).
    u32 hex4(const T* q) {
        u32 v = hex4_or_none(q);
        if (v == 0xFFFFFFFFu) fail();
        return v;
    }
    u32 hex4_or_none(const T* q) const {
        if (end_ - q < 4) return 0xFFFFFFFFu;
        u32 v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(u32(q[i]));
            if (h < 0) return 0xFFFFFFFFu;
            v = v << 4 | u32(h);
        }
        return v;
    }

    void string_value() {
        const T* plain;
        u32 n;
        u32 top = read_string(plain, n);
        Cell c;
        if (plain) {
            make_text(&c, plain, n, unit_for(top));
        } else {
            make_text(&c, chars_.data(), u32(chars_.size()), unit_for(top));
        }
        push(c);
    }

    void member_name() {
        const T* plain;
        u32 n;
        u32 top = read_string(plain, n);
        if (plain) chars_.assign(plain, plain + n);
        if (!names_a_word(chars_.data(), chars_.size())) {
            Cell c;
            make_text(&c, chars_.data(), u32(chars_.size()), unit_for(top));
            push(c);
            return;
        }
        name_.clear();
        for (u32 c : chars_) append_utf8(name_, c);
        u32 sym = make_symbol_from_buffer(reinterpret_cast<const u8*>(name_.data()), u32(name_.size()));
        Cell w = dt::word_from_symbol(sym);
        set_cell_type(&w, T_SET_WORD);
        push(w);
    }

    void number_value() {
        const T* s = p_;
        if (*p_ == '-') ++p_;
        if (p_ >= end_ || !is_digit(*p_)) fail();
        if (*p_++ != '0')
            while (p_ < end_ && is_digit(*p_)) ++p_;
        bool integral = true;
        if (end_ - p_ >= 2 && *p_ == '.' && is_digit(p_[1])) {
            p_ += 2;
            while (p_ < end_ && is_digit(*p_)) ++p_;
            integral = false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            const T* q = p_ + 1;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            if (q < end_ && is_digit(*q)) {
                while (q < end_ && is_digit(*q)) ++q;
                p_ = q;
                integral = false;
            }
        }
        u32 n = u32(p_ - s);
        Cell c;
        // Up to ten digits an integer that fits 32 bits; anything else a float, as the
        // lexer reads number text.
        if (integral && n - (*s == '-') <= 10) {
            i64 v = 0;
            for (const T* q = s + (*s == '-'); q < p_; ++q) v = v * 10 + (*q - '0');
            if (*s == '-') v = -v;
            if (v >= -2147483648LL && v <= 2147483647LL) {
                set_cell(&c, T_INTEGER, 0, u32(i32(v)), 0);
                return push(c);
            }
        }
        char buf[320];
        if (n > 312) raise_bad_number(s, n);
        for (u32 i = 0; i < n; ++i) buf[i] = char(s[i]);
        if (!dt::check_decimal_text(buf, n)) raise_bad_number(s, n);
        set_cell(&c, T_FLOAT, 0, 0, 0);
        set_float_payload(&c, parse_float(buf, buf + n, 0, nullptr));
        push(c);
    }

    // The lexer's error for a number text too long to read.
    [[noreturn]] void raise_bad_number(const T* s, u32 n) {
        std::string where = "(line " + std::to_string(line_) + ")";
        Cell* line = dt::push_string(u32(where.size()));
        dt::append_c_string(line, where.c_str());
        Cell type;
        set_cell(&type, T_DATATYPE, T_FLOAT);
        Cell* type_cell = stack_push(&type);
        u32 shown = n > 40 ? 40 : n;
        Cell* text = dt::push_string(shown);
        make_text(text, s, shown, 1);
        raise_error(Err::syntax_invalid, line, type_cell, text);
    }

    bool literal(const char* word) {
        const T* q = p_;
        for (; *word; ++word, ++q)
            if (q >= end_ || u32(*q) != u32(u8(*word))) return false;
        p_ = q;
        return true;
    }

    void parse() {
        enum { VALUE, AFTER_VALUE, NAME } state = VALUE;
        while (true) {
            switch (state) {
                case VALUE: {
                    skip_ws();
                    Cell c;
                    switch (peek()) {
                        case '{':
                            ++p_;
                            open(true);
                            skip_ws();
                            if (peek() == '}') {
                                ++p_;
                                close();
                                state = AFTER_VALUE;
                            } else {
                                state = NAME;
                            }
                            continue;
                        case '[':
                            ++p_;
                            open(false);
                            skip_ws();
                            if (peek() == ']') {
                                ++p_;
                                close();
                                state = AFTER_VALUE;
                            }
                            continue;
                        case '"':
                            ++p_;
                            string_value();
                            break;
                        case 't':
                            if (!literal("true")) fail();
                            set_cell(&c, T_LOGIC, 1);
                            push(c);
                            break;
                        case 'f':
                            if (!literal("false")) fail();
                            set_cell(&c, T_LOGIC, 0);
                            push(c);
                            break;
                        case 'n':
                            if (!literal("null")) fail();
                            set_cell(&c, T_NONE);
                            push(c);
                            break;
                        case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
                        case '8': case '9':
                            number_value();
                            break;
                        default: fail();
                    }
                    state = AFTER_VALUE;
                    continue;
                }
                case AFTER_VALUE: {
                    mark_ = p_;
                    skip_ws();
                    if (open_.empty()) {
                        if (p_ != end_) fail();
                        return;
                    }
                    u32 c = peek();
                    if (c == ',') {
                        ++p_;
                        skip_ws();
                        state = open_.back().object ? NAME : VALUE;
                    } else if (c == (open_.back().object ? '}' : ']')) {
                        ++p_;
                        close();
                    } else {
                        fail();
                    }
                    continue;
                }
                case NAME: {
                    if (peek() != '"') fail();
                    ++p_;
                    member_name();
                    skip_ws();
                    if (peek() != ':') fail();
                    ++p_;
                    mark_ = p_;
                    state = VALUE;
                    continue;
                }
            }
        }
    }
};

template <typename T>
bool decode_units(const Cell* input, Cell* out, JsonSyntaxError* error) {
    Cell in = *input;
    u32 n = dt::string_length(&in);
    // A copy outside the arena: making values may move the string's buffer.
    // Left uninitialised: the copy fills it.
    std::unique_ptr<T[]> text(new T[n ? n : 1]);
    if (n) std::memcpy(text.get(), dt::string_head_ptr(&in), size_t(n) * sizeof(T));
    CollectorHold hold_big(n >= HOLD_COLLECTOR_FROM);
    Decoder<T> d(text.get(), n);
    return d.run(out, error);
}

}  // namespace

bool json_decode(const Cell* input, Cell* out, JsonSyntaxError* error) {
    switch (dt::series_buffer(input)->unit()) {
        case 1: return decode_units<u8>(input, out, error);
        case 2: return decode_units<u16>(input, out, error);
        default: return decode_units<u32>(input, out, error);
    }
}

}  // namespace kel::codec
