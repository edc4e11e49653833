// The token scanners: one per token kind, each validating its token and, when loading,
// appending the value it denotes.
#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype_init.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/literal_hooks.h"
#include "datatypes/number_scan.h"
#include "lexer/lexer_internal.h"
#include "runtime/base_codec.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/percent_codec.h"
#include "runtime/symbols.h"
#include "runtime/unicode.h"

namespace kel::lex {

using namespace rt;

// Scanners of dates live beside this file.
void scan_date(LexerState* st, const u8* s, const u8* e, u32 flags, bool load);

// ---- shared helpers -----------------------------------------------------------------------

bool decode_utf8(const u8* s, const u8* e, std::vector<u32>& out) {
    out.reserve(out.size() + size_t(e - s));  // no more code points than bytes
    while (s < e) {
        // ASCII bytes are their own code points, so they skip the decoder. utf8_decode_char
        // returns the position after the character it read and reports a bad sequence through a
        // negative cp.
        if (*s < 0x80) {
            out.push_back(*s++);
            continue;
        }
        i32 cp;
        s = utf8_decode_char(s, e, &cp);
        if (cp < 0) return false;
        out.push_back(u32(cp));
    }
    return true;
}

// Decides whether the text after "(" begins a point. Blanks and the characters a number can be
// written with are stepped over, and the first other byte settles it: "1, 2)" stops at the comma
// and is a point, "1 + 2)" stops at ")" and is not. A line break also stops the scan, with false.
bool point_ahead(const u8* p, const u8* end) {
    // The shortest point, "1,2)", takes four bytes after the opening parenthesis.
    if (end - p < 4) return false;
    for (; p < end; ++p) {
        u8 b = *p;
        if (b == ' ' || b == '\t' || (b >= '0' && b <= '9') || b == '#' || b == '+' || b == '-' || b == '.')
            continue;
        // The letters cover exponents and the names in 1.#NaN and 1.#INF. The test of b comes
        // first because strchr also finds the terminating zero of its string, so a zero byte would
        // pass as a letter.
        if (b && std::strchr("AEFINaefin", b)) continue;
        return b == ',';
    }
    // The input ended before any byte could settle the matter; it is taken for a point.
    return true;
}

namespace {

// A name that may stand between the parentheses of a caret escape, as in ^(tab). None of the names
// consists of hexadecimal digits alone, so trying digits first in decode_escape hides none of
// them.
struct EscapeName {
    const char* name;
    u32 cp;
};
constexpr EscapeName kEscapeNames[] = {{"null", 0},  {"back", 8}, {"tab", 9},  {"line", 10},
                                       {"page", 12}, {"esc", 27}, {"del", 127}};

inline i32 hex_digit(u8 b) { return rt::hex_digit_value(b); }

}  // namespace

// Reads one escape, with p just after the caret, and returns its code point or -1. On success p is
// left after the escape, so a caller can go on from there. On failure p should not be relied on,
// since it may or may not have moved.
i32 decode_escape(const u8*& p, const u8* e) {
    if (p >= e) return -1;
    u8 b = *p;
    if (b == '(') {
        const u8* close = p + 1;
        while (close < e && *close != ')') ++close;
        if (close >= e) return -1;
        const u8* in = p + 1;
        u32 n = u32(close - in);
        // One to six digits are read as hexadecimal: ^(41) gives 4 * 16 + 1 = 65. Six digits
        // cannot overflow v. A longer run falls through to the names, matches none and fails, as
        // does the empty ^().
        bool all_hex = n >= 1 && n <= 6;
        u32 v = 0;
        for (u32 i = 0; all_hex && i < n; ++i) {
            i32 d = hex_digit(in[i]);
            if (d < 0) all_hex = false;
            else v = v * 16 + u32(d);
        }
        if (all_hex) {
            // Six digits can reach FFFFFF, beyond the last Unicode code point.
            if (v > 0x10FFFF) return -1;
            p = close + 1;
            return i32(v);
        }
        // Lengths are compared before the letters, so a shortened name such as ^(nul) is refused;
        // upper and lower case are both accepted.
        for (const EscapeName& en : kEscapeNames)
            if (std::strlen(en.name) == n &&
                ascii_equal_ignoring_case(in, reinterpret_cast<const u8*>(en.name), n)) {
                p = close + 1;
                return i32(en.cp);
            }
        return -1;
    }
    ++p;
    // These characters are settled before the ranges below. The caret lies between "@" and "_", so
    // without its own case ^^ would give control code 30 instead of a caret.
    switch (b) {
        case '"': return '"';
        case '-': return '\t';
        case '/': return '\n';
        case '^': return '^';
        case '{': return '{';
        case '}': return '}';
        case '~': return 127;
        default: break;
    }
    // Letters of either case give control codes 1 to 26, so ^a and ^A are both 1. The second range
    // also covers ^@ as 0 and ^[ as 27.
    if (b >= 'a' && b <= 'z') return b - 'a' + 1;
    if (b >= '@' && b <= '_') return b - '@';
    // An ASCII character with no meaning of its own here stands for itself, as in ^1.
    if (b < 0x80) return b;
    // p has already passed the lead byte, so it steps back to let the decoder see the whole
    // sequence. A malformed one comes back as a negative cp, which callers treat as a failed
    // escape.
    --p;
    i32 cp;
    p = utf8_decode_char(p, e, &cp);
    return cp;
}

// Writes a word-like value named by the bytes [s, e) into a slot that already carries its
// line-break mark. The caller strips sigils such as ":" or "#" first, because whatever is in the
// range becomes part of the symbol.
void make_word_value(Cell* out, u32 type, const u8* s, const u8* e) {
    u32 symbol = make_symbol_from_buffer(s, u32(e - s));
    // An issue is written field by field with the global context and an index of -1, instead of
    // being copied from the word that word_from_symbol gives.
    if (type == T_ISSUE) {
        set_cell(out, T_ISSUE | (out->header & CELL_NEW_LINE), dt::g_global_context, symbol, u32(-1));
        return;
    }
    // The assignment below replaces the header too, so the mark is saved first.
    u32 keep = out->header & CELL_NEW_LINE;
    *out = dt::word_from_symbol(symbol);
    // Both the type and the line-break bit that came with the copied word are cleared, then the
    // wanted type and the slot's own mark are put in.
    out->header = (out->header & ~(CELL_TYPE_MASK | CELL_NEW_LINE)) | type | keep;
}

namespace {

// The same walk as decode_utf8 without storing anything, for tokens whose raw bytes are passed on
// and not turned into a list of code points.
bool valid_utf8(const u8* s, const u8* e, u32) {
    while (s < e) {
        if (*s < 0x80) {
            ++s;
            continue;
        }
        i32 cp;
        s = utf8_decode_char(s, e, &cp);
        if (cp < 0) return false;
    }
    return true;
}

// Decodes text with caret escapes.
bool decode_escaped(const u8* s, const u8* e, std::vector<u32>& out) {
    out.reserve(out.size() + size_t(e - s));  // no more code points than bytes
    while (s < e) {
        if (*s == '^') {
            ++s;
            // decode_escape takes s by reference and moves it past the escape. A caret that ends
            // the text has nothing to read and fails here.
            i32 cp = decode_escape(s, e);
            if (cp < 0) return false;
            out.push_back(u32(cp));
        } else if (*s < 0x80) {
            out.push_back(*s++);
        } else {
            i32 cp;
            s = utf8_decode_char(s, e, &cp);
            if (cp < 0) return false;
            out.push_back(u32(cp));
        }
    }
    return true;
}

// Decodes %XX escapes, the bytes they give read as UTF-8 (a byte that starts no valid
// sequence stands for itself; in a file name, where it is a raw name byte, for U+DC00 + the
// byte, as folder listings give it).
bool decode_percent(const u8* s, const u8* e, std::vector<u32>& out, bool file_name = false) {
    // All escapes are turned into bytes before any decoding, because one character may be spread
    // over several of them: %C3%A9 gives the bytes C3 A9, which together are U+00E9.
    std::string bytes;
    for (const u8* p = s; p < e; ++p) {
        u8 b;
        if (percent_decode_byte(p, e, &b)) {
            bytes.push_back(char(b));
            // The loop adds one more, so three bytes are consumed for each escape. A "%" that
            // starts no valid escape is kept as a plain character.
            p += 2;
        } else {
            bytes.push_back(char(*p));
        }
    }
    const u8* p = reinterpret_cast<const u8*>(bytes.data());
    utf8_code_points_keeping_bytes(p, p + bytes.size(), out, file_name ? 0xDC00 : 0);
    return true;
}

// A literal of a datatype not built yet would load as its parent's kind (a file! that molds
// as a string): loading it is refused as not done, as for the literals with makers.
void require_built(LexerState* st, u32 type) {
    if (!dt::datatype_built(type)) throw_not_done(st);
}

// A new text value of `type`, `n` characters of `unit` bytes, for the caller to fill: its
// buffer. Making the string rewrites the whole cell, so the line-break mark the slot was
// given is put back.
SeriesBuffer* load_text_buffer(LexerState* st, u32 type, u32 n, u32 unit) {
    // The refusal comes before append_value, so an unbuilt type adds no slot to the loaded values.
    require_built(st, type);
    Cell* out = value_at(append_value(st));
    u32 keep = out->header & CELL_NEW_LINE;
    dt::make_string_buffer_at(out, n, unit, type);
    out->header |= keep;
    SeriesBuffer* b = buffer_of(series_node(out));
    // The tail counts bytes, so 3 characters of 2 bytes put it 6 past the offset. The text already
    // has its full length before anything is written, so the caller must fill all n characters.
    b->tail = b->offset + n * unit;
    return b;
}

// A text value (string!, file!, url!, tag!, email!, ref!) holding the code points, in the
// narrowest unit that holds them.
void load_text(LexerState* st, u32 type, const std::vector<u32>& cps) {
    // One unit serves the whole string, so the largest code point decides it. An empty list leaves
    // top at 0.
    u32 top = 0;
    for (u32 cp : cps) top = cp > top ? cp : top;
    u32 unit = dt::append_unit_for(top);
    u32 n = u32(cps.size());
    // The data pointer is taken only once the string has been allocated, and nothing is allocated
    // while it is in use.
    u8* p = load_text_buffer(st, type, n, unit)->data();
    for (u32 i = 0; i < n; ++i) dt::put_char_at(p + size_t(i) * unit, unit, cps[i]);
}

// Most text in sources is ASCII without caret escapes: its bytes are its characters, so it
// needs no decoding. (Whether escapes are read or not, such text means the same.)
bool plain_ascii(const u8* s, const u8* e) {
    for (; s < e; ++s)
        if (*s >= 0x80 || *s == '^') return false;
    return true;
}

// load_text for plain ASCII [s, e): one byte a character, copied as it stands. The input
// never lies in the arena, so the allocation cannot move it.
void load_plain_text(LexerState* st, u32 type, const u8* s, const u8* e) {
    u32 n = u32(e - s);
    SeriesBuffer* b = load_text_buffer(st, type, n, 1);
    if (n) std::memcpy(b->data(), s, n);
}

// Float, percent and time values share this layout, a double in the payload, and differ only in
// the type written to the header.
void load_float_like(LexerState* st, u32 type, double d) {
    require_built(st, type);
    u32 i = append_value(st);
    Cell* c = value_at(i);
    // Everything but the line-break mark is dropped from the old header before the type goes in.
    c->header = (c->header & CELL_NEW_LINE) | type;
    c->data1 = 0;
    set_float_payload(c, d);
}

// Stores the 32 bits of v unchanged in data2, so -1 becomes FFFFFFFF. The unused fields are
// zeroed.
void load_integer(LexerState* st, i32 v) {
    u32 i = append_value(st);
    Cell* c = value_at(i);
    c->header = (c->header & CELL_NEW_LINE) | T_INTEGER;
    c->data1 = 0;
    c->data2 = u32(v);
    c->data3 = 0;
}

// A decimal text (checked) read as a double; false when it is not one.
bool read_decimal(const u8* s, const u8* e, double* out) {
    u32 n = u32(e - s);
    if (!check_decimal_text(reinterpret_cast<const char*>(s), n)) return false;
    char buf[320];
    // Apostrophes only group digits and are left out of the copy, so 1'000.5 is parsed as 1000.5.
    u32 k = 0;
    for (const u8* p = s; p < e; ++p)
        if (*p != '\'') buf[k++] = char(*p);
    i32 left = 0;
    double d = parse_float(buf, buf + k, 0, &left);
    if (left != 0) return false;
    *out = d;
    return true;
}

// "1.#NaN", "-1.#INF" and their kin, any case.
bool read_special(const u8* s, const u8* e, double* out) {
    // After an optional sign the text must be exactly six characters, "1.#" and a three-letter
    // name. The sign matters for the infinities alone; a NaN gets the same bits with either sign.
    bool negative = false;
    if (s < e && (*s == '+' || *s == '-')) negative = *s++ == '-';
    if (e - s != 6 || s[0] != '1' || s[1] != '.' || s[2] != '#') return false;
    const u8* w = s + 3;
    if (ascii_equal_ignoring_case(w, reinterpret_cast<const u8*>("nan"), 3)) {
        // The bits of a quiet NaN are copied in directly, so the same pattern is stored each time.
        u64 bits = 0x7FF8000000000000ULL;
        std::memcpy(out, &bits, 8);
        return true;
    }
    if (ascii_equal_ignoring_case(w, reinterpret_cast<const u8*>("inf"), 3)) {
        *out = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    return false;
}

// ---- structural tokens --------------------------------------------------------------------

void scan_end(LexerState* st, const u8*, const u8*, u32, bool) { st->cursor = st->end; }

// Moves the cursor before throwing, past the token or past at least one byte when the token is
// empty, so that scanning on after the error does not meet the same spot again. At the end of the
// input it stays there.
void scan_error(LexerState* st, const u8* s, const u8* e, u32, bool) {
    st->cursor = e > s ? e : (s < st->end ? s + 1 : st->end);
    // The state the lexer came from tells which kind of token was being read. A state with no
    // datatype gives the bad-character error instead.
    u32 type = state_datatype(st->prev_state);
    i32 code = type ? i32(type) : E_BAD_CHAR;
    const u8* start = s;
    // Inside a braced string the error is placed at the opening brace, not at the piece where
    // scanning stopped.
    if (st->start_state == S_BRACED) start = st->string_start;
    // In a path, the open container's type is recorded as the pending type, and the error is
    // thrown without a start position.
    if (st->prev_state == S_PATH) {
        Cell* m = innermost_marker(st);
        if (m) st->pending_type = marker_type(m);
        start = nullptr;
    }
    throw_error(st, start, code);
}

void scan_block_open(LexerState* st, const u8* s, const u8* e, u32, bool) {
    st->cursor = e + 1;
    open_container(st, T_BLOCK, s);
    st->start_state = S_START;
}

// The cursor stands on the bracket itself while close_container runs, and passes it only once that
// call has returned. scan_paren_close keeps the same order.
void scan_block_close(LexerState* st, const u8*, const u8* e, u32, bool) {
    st->cursor = e;
    close_container(st, T_BLOCK, ']');
    st->cursor = e + 1;
}

void scan_paren_open(LexerState* st, const u8* s, const u8* e, u32, bool) {
    st->cursor = e + 1;
    // A point opens no container here. The lexer is switched to the point state, the line is
    // noted, and scan_point later receives the text between the parentheses as one token.
    if (point_ahead(e + 1, st->end)) {
        st->start_state = S_POINT;
        st->point_line = st->line;
        return;
    }
    open_container(st, T_PAREN, s);
    st->start_state = S_START;
}

void scan_paren_close(LexerState* st, const u8*, const u8* e, u32, bool) {
    st->cursor = e;
    close_container(st, T_PAREN, ')');
    st->cursor = e + 1;
}

// Braces nest, so only the outermost one starts a string and fires the open event; inner ones just
// raise the depth. For {a {b} c} the depth runs 1, 2, 1, 0, and the value is made at the last
// step.
void scan_brace_open(LexerState* st, const u8*, const u8* e, u32 flags, bool) {
    st->cursor = e + 1;
    if (st->brace_depth == 0) {
        fire_event(st, EV_OPEN, T_STRING, nullptr, e, e);
        // The start, line-break state and flags are kept in the lexer state because the string
        // reaches scan_brace_close in pieces, perhaps many lines later.
        st->string_start = e;
        st->string_new_line = st->new_line;
        st->string_flags = flags | (st->new_line ? F_NEW_LINE_BEFORE : 0);
    } else {
        st->string_flags |= flags;
    }
    ++st->brace_depth;
    st->start_state = S_BRACED;
}

// Ends one level of braces, and builds the string when the outermost level closes. The s it is
// given marks just the last piece, so the text is taken from string_start instead.
void scan_brace_close(LexerState* st, const u8*, const u8* e, u32 flags, bool load) {
    st->cursor = e + 1;
    st->string_flags |= flags;
    // An inner closing brace is part of the text; start_state is left alone, so the braced scan
    // goes on.
    if (--st->brace_depth > 0) return;
    st->brace_depth = 0;
    st->start_state = S_START;
    st->token_start = st->string_start;
    st->token_type = T_STRING;
    fire_event(st, EV_CLOSE, T_STRING, nullptr, st->string_start, st->cursor);
    // The text lies between the outer braces, without them; inner braces are kept as written.
    const u8* text = st->string_start + 1;
    bool plain = plain_ascii(text, e);
    std::vector<u32> cps;
    // Decoding happens even when nothing is loaded, so a bad escape is reported by a mere check as
    // well.
    if (!plain && !decode_escaped(text, e, cps)) throw_error(st, st->string_start, T_STRING);
    if (!load) return;
    // The string belongs to the line where it opened. The state recorded there is swapped in while
    // the value is added, then the current one is put back for the next token.
    bool saved = st->new_line;
    st->new_line = st->string_new_line;
    if (plain) load_plain_text(st, T_STRING, text, e);
    else load_text(st, T_STRING, cps);
    st->new_line = saved;
}

void scan_map_open(LexerState* st, const u8* s, const u8* e, u32, bool) {
    // The text before the opening parenthesis must be "#" alone.
    if (e - s != 1 || *s != '#') throw_error(st, s, T_MAP);
    st->cursor = e + 1;
    open_container(st, T_MAP, s);
    st->start_state = S_START;
}

void scan_word(LexerState* st, const u8* s, const u8* e, u32 flags, bool load);

// Handles the first element of a path, with e on the slash after it. It opens the path container
// and leaves the lexer in the path state for the remaining elements. A leading apostrophe or colon
// makes it a lit-path or get-path.
void scan_path_head(LexerState* st, const u8* s, const u8* e, u32 flags, bool load) {
    u32 type = T_PATH;
    const u8* a = s;
    if (*a == '\'') {
        type = T_LIT_PATH;
        ++a;
    } else if (*a == ':') {
        type = T_GET_PATH;
        ++a;
    }
    st->cursor = e + 1;
    // There must be a name before the slash and at least one more byte of input after it.
    if (a >= e || e + 1 >= st->end) throw_error(st, s, T_PATH);
    for (const u8* p = a; p < e; ++p)
        if (*p == ':') throw_error(st, s, T_PATH);
    if (!valid_utf8(a, e, flags)) throw_error(st, s, T_WORD);
    // The container is opened before the head word is added, so that the word lands inside the
    // path as its first element.
    open_container(st, type, s);
    st->start_state = S_PATH;
    if (load) {
        u32 i = append_value(st);
        // The head is a plain word whatever the sigil was, since the sigil went into the path's
        // own type.
        make_word_value(value_at(i), T_WORD, a, e);
    }
    st->token_type = type;
}

// The order is tied to the switch in scan_construct, which picks the value by index, and the loop
// there counts exactly four names.
const char* const kConstructNames[] = {"true", "false", "none", "unset"};

// Reads forms such as #(true) or #(none), then tries the names of datatypes. The text is what lies
// between "#(" and the closing parenthesis at e.
void scan_construct(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    st->cursor = e + 1;
    if (e - s < 2 || s[0] != '#' || s[1] != '(') throw_error(st, s, E_MALCONSTRUCT);
    const u8* text = s + 2;
    u32 n = u32(e - text);
    for (u32 k = 0; k < 4; ++k) {
        u32 len = u32(std::strlen(kConstructNames[k]));
        if (n > len || !ascii_equal_ignoring_case(text, reinterpret_cast<const u8*>(kConstructNames[k]), n))
            continue;
        // The comparison covers just the n bytes written, so a beginning such as "tru" also
        // matches. It is refused here and does not go on to be tried as a datatype name.
        if (n != len) throw_error(st, s, E_MALCONSTRUCT);
        if (!load) return;
        u32 i = append_value(st);
        Cell* c = value_at(i);
        u32 keep = c->header & CELL_NEW_LINE;
        switch (k) {
            case 0: set_cell(c, T_LOGIC | keep, 1); break;
            case 1: set_cell(c, T_LOGIC | keep, 0); break;
            case 2: set_cell(c, T_NONE | keep); break;
            default: set_cell(c, T_UNSET | keep); break;
        }
        st->token_type = type_of(c);
        return;
    }
    // Numbering starts at 1, and types without a name are passed over. Empty text never enters
    // this loop and ends in the error below.
    for (u32 t = 1; t <= dt::g_highest_type && n > 0; ++t) {
        const char* name = dt::g_type_names[t].name;
        if (!name || std::strlen(name) < n) continue;
        if (!ascii_equal_ignoring_case(text, reinterpret_cast<const u8*>(name), n)) continue;
        st->token_type = T_DATATYPE;
        if (!load) return;
        u32 i = append_value(st);
        Cell* c = value_at(i);
        set_cell(c, T_DATATYPE | (c->header & CELL_NEW_LINE), t);
        return;
    }
    throw_error(st, s, E_MALCONSTRUCT);
}

void scan_comment(LexerState* st, const u8* s, const u8* e, u32, bool) {
    // A comment yields no value, just an event. Its kind is passed as a negative number, which
    // keeps it apart from the positive datatype numbers other events carry.
    fire_event(st, EV_SCAN, -i32(K_COMMENT + 1), nullptr, s, e);
}

void scan_comma(LexerState* st, const u8* s, const u8* e, u32, bool) {
    st->cursor = e + 1;
    Cell* m = innermost_marker(st);
    // A comma has meaning only directly inside a parenthesis, or inside one that an earlier comma
    // has already turned into a point.
    if (!m || (marker_type(m) != T_PAREN && marker_type(m) != T_POINT2D)) throw_error(st, s, T_POINT2D);
    // The marker's data2 holds the type in its low 16 bits and the number of commas above them.
    // The first comma turns the type into T_POINT2D with a count of 1, and the next raises the
    // count to 2.
    u32 commas = (m->data2 >> 16) + 1;
    m->data2 = T_POINT2D | (commas << 16);
}

// ---- words --------------------------------------------------------------------------------

void load_word_kind(LexerState* st, u32 type, const u8* a, const u8* z, bool load) {
    // The type is set even when nothing is loaded, so a check alone still learns which kind of
    // word it was.
    st->token_type = type;
    if (!load) return;
    u32 i = append_value(st);
    make_word_value(value_at(i), type, a, z);
}

// Sorts out the four forms name, name:, :name and 'name by their first and last bytes. The sigils
// are cut off by moving a and z inward, and the symbol is made from what remains.
void scan_word(LexerState* st, const u8* s, const u8* e, u32 flags, bool load) {
    u32 type = T_WORD;
    const u8* a = s;
    const u8* z = e;
    if (*a == ':') {
        type = T_GET_WORD;
        ++a;
    } else if (*a == '\'') {
        type = T_LIT_WORD;
        ++a;
    }
    // A closing colon makes a set-word and cannot be joined with a leading sigil: both 'a: and :a:
    // are errors.
    if (z > a && z[-1] == ':') {
        if (type == T_LIT_WORD) throw_error(st, s, T_LIT_WORD);
        if (type == T_GET_WORD) throw_error(st, s, T_WORD);
        type = T_SET_WORD;
        --z;
    }
    // A sigil with no name after it is refused.
    if (a >= z) throw_error(st, s, i32(type));
    // One pass for inner colons and bytes past ASCII; only the latter need decoding.
    u8 high = 0;
    for (const u8* p = a; p < z; ++p) {
        if (*p == ':') throw_error(st, s, T_WORD);
        high |= *p;
    }
    if ((high & 0x80) && !valid_utf8(a, z, flags)) throw_error(st, s, i32(type));
    load_word_kind(st, type, a, z, load);
}

void scan_issue(LexerState* st, const u8* s, const u8* e, u32 flags, bool load) {
    // At least one character must follow the "#", which itself is not part of the symbol.
    if (*s != '#' || e - s < 2) throw_error(st, s, T_ISSUE);
    if (!valid_utf8(s + 1, e, flags)) throw_error(st, s, T_ISSUE);
    load_word_kind(st, T_ISSUE, s + 1, e, load);
}

void scan_refinement(LexerState* st, const u8* s, const u8* e, u32 flags, bool load) {
    u32 n = u32(e - s);
    // A slash standing alone is an ordinary word, not a refinement with an empty name.
    if (n == 1) return load_word_kind(st, T_WORD, s, e, load);
    // The slash word can take sigils too: '/ is a lit-word, :/ a get-word and /: a set-word. A
    // real refinement of two bytes, such as /a, passes all three tests and goes on below.
    if (n == 2) {
        if (s[0] == '\'') return load_word_kind(st, T_LIT_WORD, s + 1, e, load);
        if (s[0] == ':') return load_word_kind(st, T_GET_WORD, s + 1, e, load);
        if (s[1] == ':') return load_word_kind(st, T_SET_WORD, s, s + 1, load);
    }
    if (*s != '/') throw_error(st, s, T_REFINEMENT);
    if (!valid_utf8(s + 1, e, flags)) throw_error(st, s, T_REFINEMENT);
    load_word_kind(st, T_REFINEMENT, s + 1, e, load);
}

// ---- numbers ------------------------------------------------------------------------------

void scan_float(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    double d;
    if (!read_decimal(s, e, &d)) throw_error(st, s, T_FLOAT);
    // scan_integer hands its oversized numbers to this scanner, so the token type has to be
    // changed to float here.
    st->token_type = T_FLOAT;
    if (load) load_float_like(st, T_FLOAT, d);
}

// Reads a 32-bit integer; a well-formed number outside that range becomes a float, so 3000000000
// loads as 3000000000.0.
void scan_integer(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    const u8* p = s;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    u32 digits = 0;
    i64 v = 0;
    for (const u8* q = p; q < e; ++q) {
        if (*q == '\'') {
            // Apostrophes may group digits, as in 1'000, but two in a row are an error.
            if (q + 1 < e && q[1] == '\'') throw_error(st, s, T_INTEGER);
            continue;
        }
        if (*q < '0' || *q > '9') throw_error(st, s, T_INTEGER);
        ++digits;
        // Ten digits are enough to see that a number leaves the 32-bit range, and they fit easily
        // in v. Later digits are counted but not added, so v cannot overflow however long the
        // token is.
        if (digits <= 10) v = v * 10 + (*q - '0');
    }
    if (digits == 0) throw_error(st, s, T_INTEGER);
    // The sign is applied before the range test, because -2147483648 fits while 2147483648 does
    // not.
    if (negative) v = -v;
    if (digits > 10 || v > 2147483647LL || v < -2147483648LL) return scan_float(st, s, e, 0, load);
    if (load) load_integer(st, i32(v));
}

void scan_percent(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    st->cursor = e + 1;
    double d;
    if (!read_decimal(s, e, &d)) throw_error(st, s, T_FLOAT);
    // The value is stored as a fraction: 50% is held as 0.5.
    if (load) load_float_like(st, T_PERCENT, d / 100.0);
}

void scan_float_special(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    double d;
    if (!read_special(s, e, &d)) throw_error(st, s, T_FLOAT);
    if (load) load_float_like(st, T_FLOAT, d);
}

// Reads two to eight digits followed by "h": FFh is 15 * 16 + 15 = 255. A token that does not fit
// this may still be a word, provided it does not begin with a digit.
void scan_hex_integer(LexerState* st, const u8* s, const u8* e, u32 flags, bool load) {
    const u8* z = e - 1;  // the "h"
    u32 n = u32(z - s);
    bool hex = n >= 2 && n <= 8;
    u32 v = 0;
    for (const u8* p = s; hex && p < z; ++p) {
        i32 d = hex_digit(*p);
        // Digits above 9 must be capitals, so a token such as "ffh" is left to be a word.
        if (d < 0 || (*p >= 'a' && *p <= 'f')) hex = false;
        else v = v * 16 + u32(d);
    }
    if (hex) {
        st->token_type = T_INTEGER;
        // The 32 bits are taken as a signed integer, so FFFFFFFFh loads as -1.
        if (load) load_integer(st, i32(v));
        return;
    }
    if (*s >= '0' && *s <= '9') throw_error(st, s, T_INTEGER);
    // A name such as "Ah" or "FADEDh" that is no hexadecimal number is a word.
    scan_word(st, s, e, flags, load);
}

void scan_tuple(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    u8 bytes[12];
    u32 count = 0;
    const u8* p = s;
    for (;;) {
        u32 v = 0, digits = 0;
        while (p < e && *p >= '0' && *p <= '9') {
            v = v * 10 + u32(*p - '0');
            // The digit limit also refuses long runs of zeros, and the test on each step keeps v
            // from growing past what it can hold.
            if (++digits > 3 || v > 255) throw_error(st, s, T_TUPLE);
            ++p;
        }
        // An empty field, as in 1..2 or after a final point, has no digits. A thirteenth field is
        // refused before it could be written past the end of bytes.
        if (digits == 0 || count == 12) throw_error(st, s, T_TUPLE);
        bytes[count++] = u8(v);
        if (p == e) break;
        if (*p != '.') throw_error(st, s, T_TUPLE);
        ++p;
    }
    if (count < 3) throw_error(st, s, T_TUPLE);
    if (!load) return;
    // The maker is a hook that may not be set. Until it is, the literal can be checked but not
    // loaded.
    if (!g_make_tuple) throw_not_done(st);
    u32 i = append_value(st);
    g_make_tuple(value_at(i), bytes, count);
}

// Reads a whole token as a signed 32-bit number, with no fallback to a float. A sign without
// digits is false.
bool read_int32(const u8* s, const u8* e, i32* out) {
    bool negative = false;
    if (s < e && (*s == '+' || *s == '-')) negative = *s++ == '-';
    if (s >= e) return false;
    i64 v = 0;
    for (; s < e; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
        // One more than the largest positive value is let through, since it may turn out to be
        // -2147483648; the test after negation refuses it when there was no minus. Stopping here
        // also keeps v small.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    *out = i32(v);
    return true;
}

void scan_pair(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    // The token is split at the first "x" of either case, so 10x20 gives 10 and 20. A second "x"
    // ends up in the right half, where read_int32 refuses it.
    const u8* x = s;
    while (x < e && *x != 'x' && *x != 'X') ++x;
    i32 a, b;
    for (const u8* p = s; p < e; ++p)
        if (*p == '.') throw_error(st, s, T_PAIR);
    if (x >= e || !read_int32(s, x, &a) || !read_int32(x + 1, e, &b)) throw_error(st, s, T_PAIR);
    if (!load) return;
    if (!g_make_pair) throw_not_done(st);
    u32 i = append_value(st);
    g_make_pair(value_at(i), a, b);
}

// Reads the two or three numbers between the parentheses, so s - 1 is the opening parenthesis and
// is used as the place of errors about the point as a whole.
void scan_point(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    st->cursor = e + 1;
    Cell* outer = innermost_marker(st);
    // A point may be an element of a path; the lexer then goes back to the path state and not to
    // the start of a new value.
    st->start_state = outer && dt::is_path_type(marker_type(outer)) ? S_PATH : S_START;
    double v[3];
    u32 count = 0;
    const u8* p = s;
    u32 commas = 0;
    // Commas are counted ahead of the numbers so that the token type is already right when an
    // error is thrown for one of them.
    for (const u8* q = s; q < e; ++q) commas += *q == ',';
    u32 type = commas >= 2 ? T_POINT3D : T_POINT2D;
    st->token_type = type;
    for (;;) {
        const u8* q = p;
        while (q < e && *q != ',') ++q;
        const u8* a = p;
        const u8* z = q;
        while (a < z && (*a == ' ' || *a == '\t')) ++a;
        while (z > a && (z[-1] == ' ' || z[-1] == '\t')) --z;
        // Empty after trimming means a missing number, as in (1,,2). A fourth number is refused
        // before it could be stored past the end of v.
        if (a == z || count == 3) throw_error(st, s - 1, i32(type));
        // The length limit comes first because read_decimal copies the number into a buffer of 320
        // bytes.
        if (z - a > 312 || (!read_decimal(a, z, &v[count]) && !read_special(a, z, &v[count])))
            throw_error(st, a, T_FLOAT);
        ++count;
        if (q == e) break;
        p = q + 1;
    }
    if (count < 2) throw_error(st, s - 1, T_POINT2D);
    if (!load) return;
    if (count == 2) {
        if (!g_make_point2d) throw_not_done(st);
        u32 i = append_value(st);
        g_make_point2d(value_at(i), v[0], v[1]);
    } else {
        if (!g_make_point3d) throw_not_done(st);
        u32 i = append_value(st);
        g_make_point3d(value_at(i), v[0], v[1], v[2]);
    }
}

// Turns a time into seconds. Two fields are hours and minutes, so 1:30 is 5400, unless the last
// has a point: 1:30.5 is minutes and seconds, 90.5. Three fields are hours, minutes and seconds,
// so 1:02:03 is 3723.
void scan_time(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    const u8* p = s;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // Up to three fields separated by ":"; only the last may hold a fraction.
    const u8* starts[3];
    const u8* ends[3];
    u32 n = 0;
    for (const u8* q = p;;) {
        const u8* f = q;
        while (q < e && *q != ':') ++q;
        // A fourth field is refused before starts and ends would be written past their three
        // places.
        if (n == 3) throw_error(st, s, T_TIME);
        starts[n] = f;
        ends[n++] = q;
        if (q == e) break;
        ++q;
    }
    if (n < 2) throw_error(st, s, T_TIME);
    // Reads a field that must be a whole number of at most ten digits. Apostrophes are accepted in
    // the first field alone, and neither at its start nor two in a row.
    auto whole = [&](u32 k, double* out) {
        if (starts[k] == ends[k]) return false;
        double v = 0;
        u32 digits = 0;
        for (const u8* q = starts[k]; q < ends[k]; ++q) {
            if (*q == '\'') {
                if (k != 0 || q == starts[k] || q[-1] == '\'') return false;
                continue;
            }
            if (*q < '0' || *q > '9' || ++digits > 10) return false;
            v = v * 10 + (*q - '0');
        }
        *out = v;
        return digits > 0;
    };
    double hours = 0, minutes = 0, seconds = 0;
    bool last_has_point = std::memchr(starts[n - 1], '.', size_t(ends[n - 1] - starts[n - 1])) != nullptr;
    if (n == 2 && last_has_point) {
        if (!whole(0, &minutes) || !read_decimal(starts[1], ends[1], &seconds)) throw_error(st, s, T_TIME);
    } else {
        if (!whole(0, &hours) || !whole(1, &minutes)) throw_error(st, s, T_TIME);
        // When the second colon is written, seconds must follow it.
        if (n == 3 && (starts[2] == ends[2] || !read_decimal(starts[2], ends[2], &seconds)))
            throw_error(st, s, T_TIME);
    }
    // The one allowed sign was taken off before the fields, and exponents have no place in a time,
    // whatever read_decimal accepted.
    for (u32 k = 0; k < n; ++k)
        for (const u8* q = starts[k]; q < ends[k]; ++q)
            if (*q == 'e' || *q == 'E' || *q == '+' || *q == '-') throw_error(st, s, T_TIME);
    // Seconds must stay below 60, but minutes may run over: 0:90 is 5400 seconds.
    if (seconds >= 60.0 || hours > 2147483647.0) throw_error(st, s, T_TIME);
    double total = hours * 3600.0 + minutes * 60.0 + seconds;
    // Minutes past 59 may still carry the hours beyond what a time holds.
    if (!(total < 2147483648.0 * 3600.0)) throw_error(st, s, T_TIME);
    // The sign covers the whole time, not just the hours: -1:30 is -5400.
    if (negative) total = -total;
    if (load) load_float_like(st, T_TIME, total);
}

// Splits an amount such as USD$1'234.50 into sign, currency and two strings of digits, so no
// rounding through a double takes place here. The maker turns the digits into the value.
void scan_money(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    const u8* p = s;
    MoneyText m{};
    if (p < e && (*p == '+' || *p == '-')) m.negative = *p++ == '-';
    const u8* dollar = p;
    while (dollar < e && *dollar != '$') ++dollar;
    if (dollar >= e) throw_error(st, s, T_MONEY);
    u32 code = u32(dollar - p);
    // The currency is either left out or exactly three letters. When it is left out, the
    // terminator below makes it an empty string.
    if (code != 0 && code != 3) throw_error(st, s, T_MONEY);
    for (u32 i = 0; i < code; ++i) {
        u8 c = p[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) throw_error(st, s, T_MONEY);
        m.currency[i] = char(c);
    }
    m.currency[code] = 0;
    p = dollar + 1;
    if (p >= e || *p < '0' || *p > '9') throw_error(st, s, T_MONEY);
    std::string whole, fraction;
    bool in_fraction = false;
    for (const u8* q = p; q < e; ++q) {
        u8 c = *q;
        if (c == '\'') {
            // Apostrophes may group the whole part only, and may not be doubled or end the token.
            if (in_fraction || q + 1 == e || q[1] == '\'') throw_error(st, s, T_MONEY);
            continue;
        }
        // A point or a comma starts the fraction. There can be one of them, and a digit has to
        // follow.
        if (c == '.' || c == ',') {
            if (in_fraction || q + 1 == e) throw_error(st, s, T_MONEY);
            in_fraction = true;
            continue;
        }
        if (c < '0' || c > '9') throw_error(st, s, T_MONEY);
        // Leading zeros of the whole part are dropped, so they do not count against the limit of
        // 17 digits: $007 keeps "7", and $0.50 has an empty whole part. Zeros in the fraction are
        // kept.
        if (in_fraction) fraction.push_back(char(c));
        else if (!whole.empty() || c != '0') whole.push_back(char(c));
    }
    if (whole.size() > 17 || fraction.size() > 5) throw_error(st, s, T_MONEY);
    if (!load) return;
    if (!g_make_money) throw_not_done(st);
    // m only points into the two strings, which therefore have to live until the maker has
    // returned.
    m.integer_digits = whole.c_str();
    m.integer_count = u32(whole.size());
    m.fraction_digits = fraction.c_str();
    m.fraction_count = u32(fraction.size());
    u32 i = append_value(st);
    if (!g_make_money(value_at(i), m)) {
        // The slot was added before the maker refused the amount, so the tail is set back to drop
        // it before the error is thrown.
        st->tail = i;
        throw_error(st, s, T_MONEY);
    }
}

// ---- text ---------------------------------------------------------------------------------

void scan_string(LexerState* st, const u8* s, const u8* e, u32 flags, bool load) {
    st->cursor = e + 1;
    // The text runs from after the opening quote to the closing one at e. Without high bytes or
    // carets it can be copied directly.
    if (plain_ascii(s + 1, e)) {
        if (load) load_plain_text(st, T_STRING, s + 1, e);
        return;
    }
    std::vector<u32> cps;
    // The caret flag says whether there are escapes to read; without it the text is decoded as
    // plain UTF-8.
    bool ok = (flags & F_CARET) ? decode_escaped(s + 1, e, cps) : decode_utf8(s + 1, e, cps);
    if (!ok) throw_error(st, s, T_STRING);
    if (load) load_text(st, T_STRING, cps);
}

void scan_raw_string(LexerState* st, const u8* s, const u8*, u32, bool load) {
    // The number of percent signs before the brace is the string's delimiter, and the same number
    // must follow the closing brace. The scanner looks for that end itself and ignores the e it is
    // given.
    u32 n = 0;
    while (s + n < st->end && s[n] == '%') ++n;
    const u8* content = s + n + 1;
    const u8* q = content;
    for (;;) {
        while (q < st->end && *q != '}') ++q;
        if (q >= st->end) throw_error(st, s, T_STRING);
        u32 k = 0;
        while (q + 1 + k < st->end && q[1 + k] == '%') ++k;
        // A brace followed by fewer signs is text: in %%{a}%b}%% the first closing brace has one
        // sign, not two, so the search goes on. More signs than the opening had are an error.
        if (k == n) break;
        if (k > n) throw_error(st, s, T_STRING);
        ++q;
    }
    // The string usually reaches past the token the lexer had marked, so both the cursor and the
    // token's end are moved.
    st->cursor = st->token_end = q + 1 + n;
    st->token_type = T_STRING;
    if (!load) {  // a completeness check sees the string open and close
        fire_event(st, EV_OPEN, T_STRING, nullptr, s, s);
        fire_event(st, EV_CLOSE, T_STRING, nullptr, s, st->cursor);
    }
    std::vector<u32> cps;
    // There are no escapes in a raw string, so a caret stands for itself.
    if (!decode_utf8(content, q, cps)) throw_error(st, s, T_STRING);
    if (load) load_text(st, T_STRING, cps);
}

void scan_char(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    st->cursor = e + 1;
    if (e - s < 2 || s[0] != '#' || s[1] != '"') throw_error(st, s, T_CHAR);
    const u8* p = s + 2;
    if (p >= e) throw_error(st, s, T_CHAR);
    i32 cp;
    if (*p == '^') {
        ++p;
        if (p >= e) throw_error(st, s, T_CHAR);
        cp = decode_escape(p, e);
    } else {
        p = utf8_decode_char(p, e, &cp);
    }
    // Exactly one character or escape must fill the space between the quotes: p has to land on e,
    // so #"ab" is refused.
    if (cp < 0 || u32(cp) > 0x10FFFF || p != e) throw_error(st, s, T_CHAR);
    if (!load) return;
    u32 i = append_value(st);
    Cell* c = value_at(i);
    set_cell(c, T_CHAR | (c->header & CELL_NEW_LINE), 0, u32(cp));
}

// A file name comes in two forms with different escapes: %"..." reads caret escapes like a string,
// and the bare form reads %XX escapes.
void scan_file(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    std::vector<u32> cps;
    if (e - s >= 2 && s[1] == '"') {
        st->cursor = e + 1;
        // The quoted form must really end in a quote at e, not at the end of the input.
        if (e >= st->end || *e != '"' || !decode_escaped(s + 2, e, cps)) throw_error(st, s, T_FILE);
    } else {
        decode_percent(s + 1, e, cps, true);
    }
    st->token_type = T_FILE;
    if (load) load_text(st, T_FILE, cps);
}

void scan_tag(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    st->cursor = e + 1;
    std::vector<u32> cps;
    // Takes the text between "<" and the closing character at e as it stands, with no escapes.
    if (*s != '<' || !decode_utf8(s + 1, e, cps)) throw_error(st, s, T_TAG);
    if (load) load_text(st, T_TAG, cps);
}

void scan_url(LexerState* st, const u8* s, const u8* e, u32 flags, bool load) {
    // A token that begins with a sigil is no URL, and the error names the kind of word that the
    // sigil announced.
    if (*s == ':') throw_error(st, s, T_GET_WORD);
    if (*s == '\'') throw_error(st, s, T_LIT_WORD);
    // The bytes as written must be valid UTF-8. Those made by escapes are not held to this:
    // decode_percent keeps such a byte as a character of its own.
    if (!valid_utf8(s, e, flags)) throw_error(st, s, T_URL);
    std::vector<u32> cps;
    decode_percent(s, e, cps);
    if (load) load_text(st, T_URL, cps);
}

void scan_email(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    std::vector<u32> cps;
    // An address is stored as written; percent signs in it are not decoded.
    if (!decode_utf8(s, e, cps)) throw_error(st, s, T_EMAIL);
    if (load) load_text(st, T_EMAIL, cps);
}

void scan_ref(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    std::vector<u32> cps;
    // The "@" marks the kind and is not stored in the value.
    if (*s != '@' || !decode_utf8(s + 1, e, cps)) throw_error(st, s, T_REF);
    if (load) load_text(st, T_REF, cps);
}

// Binary: base 2, 16 (the default) or 64; blanks, line breaks and comments between digits.
constexpr signed char kBase64[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 62,
    -1, -1, -1, 63, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, -1, -1, -1, -1, -1, -1, -1, 0,
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, -1, -1, -1, -1, -1, -1, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
    39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1,
};

bool decode_binary(u32 base, const u8* p, const u8* e, std::string& out) {
    // acc gathers the digits' bits from the left and bits tells how many of them are still waiting
    // to become a byte. pad and chars serve the base-64 check at the end.
    u32 acc = 0, bits = 0, pad = 0, chars = 0;
    for (; p < e; ++p) {
        u8 c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == ';') {
            while (p < e && *p != '\n') ++p;
            continue;
        }
        if (base == 64) {
            if (c == '=') {
                ++pad;
                continue;
            }
            // Once padding has begun no further digit may come. The range test has to precede the
            // lookup, since the table has 128 entries.
            if (pad || c >= 128 || kBase64[c] < 0) return false;
            ++chars;
            acc = ((acc << 6) | u32(kBase64[c])) & 0xFFFFFF;
            bits += 6;
            // A character brings 6 bits, so two give 12: one byte goes out and 4 bits wait for the
            // next character. The mask above keeps acc within 24 bits, more than is ever pending.
            if (bits >= 8) {
                bits -= 8;
                out.push_back(char((acc >> bits) & 0xFF));
            }
        } else if (base == 16) {
            i32 d = hex_digit(c);
            if (d < 0) return false;
            acc = (acc << 4) | u32(d);
            bits += 4;
            if (bits == 8) {
                out.push_back(char(acc & 0xFF));
                acc = bits = 0;
            }
        } else {
            if (c != '0' && c != '1') return false;
            acc = (acc << 1) | u32(c - '0');
            if (++bits == 8) {
                out.push_back(char(acc & 0xFF));
                acc = bits = 0;
            }
        }
    }
    // A final base-64 group holds 2 to 4 characters, padded to 4 when padding is written.
    if (base == 64) return chars % 4 != 1 && pad <= 2 && (pad == 0 || (chars + pad) % 4 == 0);
    // In bases 2 and 16 the digits must come out at whole bytes: three hexadecimal digits leave 4
    // bits over and are refused. Empty text is valid and gives no bytes.
    return bits == 0;
}

// Reads #{...} with an optional base in front, as in 2#{...}. The digits lie between the opening
// brace and the closing one at e.
void scan_binary(LexerState* st, const u8* s, const u8* e, u32, bool load) {
    st->cursor = e + 1;
    const u8* hash = s;
    while (hash < e && *hash != '#') ++hash;
    if (hash + 1 >= e + 1 || hash[1] != '{') throw_error(st, s, T_BINARY);
    u32 base = 16;
    if (hash > s) {
        u32 b = 0;
        for (const u8* p = s; p < hash; ++p) {
            // The test on b stops a long prefix before the multiplication could overflow.
            if (*p < '0' || *p > '9' || b > 100) throw_error(st, s, T_BINARY);
            b = b * 10 + u32(*p - '0');
        }
        base = b;
    }
    if (base != 2 && base != 16 && base != 64) throw_error(st, s, T_BINARY);
    std::string bytes;
    if (!decode_binary(base, hash + 2, e, bytes)) throw_error(st, s, T_BINARY);
    if (!load) return;
    require_built(st, T_BINARY);
    // The slot is remembered by its index while the bytes are allocated, and turned into a cell
    // pointer only afterwards, so no pointer has to outlast the allocation.
    u32 i = append_value(st);
    Node node = alloc_bytes(u32(bytes.size()));
    SeriesBuffer* b = buffer_of(node);
    if (!bytes.empty()) std::memcpy(b->data(), bytes.data(), bytes.size());
    // The tail marks the end of the bytes in use, counted from the buffer's offset; for empty
    // content it equals the offset.
    b->tail = b->offset + u32(bytes.size());
    Cell* c = value_at(i);
    set_cell(c, T_BINARY | (c->header & CELL_NEW_LINE), 0, node, 0);
}

}  // namespace

// One scanner for each token kind, found by the kind's number, so the order must follow the
// numbering of the kinds exactly. Too many entries will not compile, but too few leave null
// pointers at the end without complaint.
const Scanner g_scanners[KIND_COUNT] = {
    scan_end,         scan_error,      scan_block_open, scan_block_close, scan_paren_open,
    scan_paren_close, scan_brace_open, scan_brace_close, scan_map_open,   scan_path_head,
    scan_construct,   scan_comment,    scan_comma,      scan_string,      scan_word,
    scan_issue,       scan_integer,    scan_refinement, scan_char,        scan_file,
    scan_binary,      scan_percent,    scan_float,      scan_float_special, scan_tuple,
    scan_date,        scan_pair,       scan_point,      scan_time,        scan_money,
    scan_tag,         scan_url,        scan_email,      scan_hex_integer, scan_raw_string,
    scan_ref,
};

}  // namespace kel::lex
