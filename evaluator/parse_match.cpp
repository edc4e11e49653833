// Matching one rule value against parse input, by the input's kind (see parse_match.h).
#include "evaluator/parse_match.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "datatypes/bitset.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/string_actions.h"
#include "evaluator/actions.h"
#include "lexer/lexer.h"
#include "runtime/casefold.h"
#include "runtime/errors.h"
#include "runtime/series.h"
#include "runtime/unicode.h"

namespace kel::ev::parse {

using namespace rt;

namespace {

// A view of a unit series' storage, read afresh at every call (buffers move).
struct Units {
    const u8* p;
    u32 unit;
    u32 shift;
    explicit Units(const Cell* s) {
        SeriesBuffer* b = buffer_of(series_node(s));
        p = at(b->offset);
        unit = b->unit();
        shift = unit_shift(unit);
    }
    u32 operator[](i32 i) const { return dt::get_char_at(p + (size_t(i) << shift), unit); }
};

inline u32 fold(u32 cp) { return case_fold_char(cp, true); }
inline bool same_char(u32 a, u32 b, bool strict) { return a == b || (!strict && fold(a) == fold(b)); }

// Membership of the code points 0-255 in a bitset, one byte each: the scans below test a
// unit with one load. A few tables are kept, so that rules taking turns among a handful of
// charsets (`some letter` then `some digit`) do not build one at every scan. Each table's key
// is what membership below 256 depends on (the first 32 bytes of bits, how many are stored,
// the complement flag), compared at every scan, so a bitset changed by a paren between two
// scans is seen, and a table never stands for a bitset by its address or node. The bytes
// whose membership is rare (at most kFew of them in or out) are listed as well, so that a
// scan for one of them can test 16 units at a time.
constexpr u32 kFew = 4;
struct ByteTable {
    u64 key[4];
    u32 key_len = ~0u;  // none built yet
    bool beyond = false;
    u8 in[256];
    // The bytes whose membership is m: how many (count[m]), and when there are at most kFew,
    // each repeated over a vector (the last one again for the lanes left over).
    u32 count[2];
#if defined(__SSE2__)
    __m128i few[2][kFew];
#endif
};
constexpr u32 kTables = 4;
ByteTable g_byte_tables[kTables];
ByteTable* g_last_table = &g_byte_tables[0];  // the one asked for last, checked first
u32 g_next_built = 0;                           // the one built over next, in turn

// A table's key against a bitset's: the count and complement flag, then the four words.
inline bool same_key(const ByteTable& t, const u64 key[4], u32 n, bool beyond) {
    return t.key_len == n && t.beyond == beyond &&
           ((key[0] ^ t.key[0]) | (key[1] ^ t.key[1]) | (key[2] ^ t.key[2]) | (key[3] ^ t.key[3])) == 0;
}

// The full check against every table, and the build over the next one in turn when none
// has the bitset's key. The key holds the stored bytes as four words, loaded as 16 or 32
// bytes whenever the buffer holds them, the bytes past the stored ones included: equal keys
// then still mean equal stored bytes (the count is part of the key), and a change past them
// only costs a rebuild.
__attribute__((noinline)) const ByteTable& byte_table_slow(const Cell* bitset) {
    SeriesBuffer* b = buffer_of(series_node(bitset));
    const u8* bits = at(b->offset);
    u32 stored = b->tail - b->offset;
    u32 n = stored < 32 ? stored : 32;
    // Past the stored bits the complement flag answers, so it matters only when fewer than
    // 256 bits are stored.
    bool beyond = n < 32 && (b->flags & SB_COMPLEMENT) != 0;
    u64 key[4] = {0, 0, 0, 0};
    u32 room = b->data_end() - b->offset;
    if (room >= 32) std::memcpy(key, bits, 32);
    else if (n <= 16 && room >= 16) std::memcpy(key, bits, 16);
    else std::memcpy(key, bits, n);
    for (ByteTable& t : g_byte_tables)
        if (same_key(t, key, n, beyond)) {
            g_last_table = &t;
            return t;
        }
    ByteTable& t = g_byte_tables[g_next_built];
    g_next_built = (g_next_built + 1) % kTables;
    g_last_table = &t;
    std::memcpy(t.key, key, sizeof t.key);
    t.key_len = n;
    t.beyond = beyond;
    t.count[0] = t.count[1] = 0;
    u8 few[2][kFew] = {};
    for (u32 c = 0; c < 256; ++c) {
        u8 m = c < n * 8 ? (bits[c >> 3] >> (7 - (c & 7))) & 1 : beyond;
        t.in[c] = m;
        if (t.count[m] < kFew) few[m][t.count[m]] = u8(c);
        ++t.count[m];
    }
#if defined(__SSE2__)
    for (u32 m = 0; m < 2; ++m)
        for (u32 k = 0; k < kFew; ++k)
            t.few[m][k] = _mm_set1_epi8(char(few[m][k < t.count[m] ? k : t.count[m] ? t.count[m] - 1 : 0]));
#endif
    return t;
}

// The same inline check against every table, for rules taking turns among charsets; then
// the full one.
__attribute__((noinline)) const ByteTable& byte_table_other(const Cell* bitset) {
    SeriesBuffer* b = buffer_of(series_node(bitset));
    u32 stored = b->tail - b->offset;
    if (stored <= 16 && b->data_end() - b->offset >= 16) {
        bool beyond = (b->flags & SB_COMPLEMENT) != 0;
        u64 k0, k1;
        std::memcpy(&k0, at(b->offset), 8);
        std::memcpy(&k1, at(b->offset) + 8, 8);
        for (ByteTable& t : g_byte_tables)
            if (t.key_len == stored && t.beyond == beyond && k0 == t.key[0] && k1 == t.key[1]) {
                g_last_table = &t;
                return t;
            }
    }
    return byte_table_slow(bitset);
}

// The table for a bitset. The commonest bitsets (separators of text: at most 128 bits
// stored, in a buffer of 16 bytes or more) are checked inline against the first two words
// of the key of the table asked for last: with the count equal, equal words mean equal
// stored bytes.
__attribute__((always_inline)) inline const ByteTable& byte_table(const Cell* bitset) {
    const ByteTable& t = *g_last_table;
    SeriesBuffer* b = buffer_of(series_node(bitset));
    u32 stored = b->tail - b->offset;
    if (stored <= 16 && t.key_len == stored && b->data_end() - b->offset >= 16 &&
        t.beyond == ((b->flags & SB_COMPLEMENT) != 0)) {
        u64 k0, k1;
        std::memcpy(&k0, at(b->offset), 8);
        std::memcpy(&k1, at(b->offset) + 8, 8);
        if (k0 == t.key[0] && k1 == t.key[1]) return t;
    }
    return byte_table_other(bitset);
}

// The first one-byte unit from idx (before end) whose membership in the bitset is `member`;
// end when there is none (bit i is under the mask 0x80 >> (i % 8) of byte i / 8; past the
// stored bytes the complement flag answers).
i32 scan_bytes(const u8* p, i32 idx, i32 end, const Cell* bitset, bool member) {
    const ByteTable& t = byte_table(bitset);
    u8 want = member ? 1 : 0;
    if (t.count[want] == 0) return end;
#if defined(__SSE2__)
    // Few bytes to look for (the separators of a split): 16 units per step, each compared
    // with every one of them.
    if (t.count[want] <= kFew && end - idx >= 16) {
        const __m128i v0 = t.few[want][0], v1 = t.few[want][1], v2 = t.few[want][2], v3 = t.few[want][3];
        for (; end - idx >= 16; idx += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + idx));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v0), _mm_cmpeq_epi8(x, v1)),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, v2), _mm_cmpeq_epi8(x, v3)));
            if (int mask = _mm_movemask_epi8(hit)) return idx + __builtin_ctz(unsigned(mask));
        }
    }
#endif
    const u8* in = t.in;
    while (idx < end && in[p[idx]] != want) ++idx;
    return idx;
}

// The code points of a text rule from its head.
i32 rule_text_length(const Cell* rule) { return i32(dt::string_length(rule)); }

// `to`/`thru` a plain ASCII text on one-byte input, the commonest search of all, through the
// string search's byte scan: -2 when the rule is not such a text.
i32 find_ascii_run(const u8* input, i32 idx, i32 end, const Cell* rule, bool strict, i32* len) {
    constexpr i32 kMax = 64;
    i32 n = rule_text_length(rule);
    if (n < 1 || n > kMax) return -2;
    Units r(rule);
    i32 rh = i32(dt::clamped_head(rule));
    u32 want[kMax];
    for (i32 k = 0; k < n; ++k) {
        u32 c = r[rh + k];
        if (c >= 0x80) return -2;
        want[k] = strict ? c : case_fold_char(c, false);
    }
    if (idx + n > end) return -1;
    i64 at_ = dt::find_forward_bytes(input, idx, end - n, want, size_t(n), strict);
    if (at_ < 0) return -1;
    *len = n;
    return i32(at_);
}

// Whether text rule `rule` matches text input at idx (bounded by end); answers the units.
i32 match_text_at(const Cell* input, i32 idx, i32 end, const Cell* rule, bool strict) {
    i32 n = rule_text_length(rule);
    bool tag = type_of(rule) == T_TAG;
    i32 need = n + (tag ? 2 : 0);
    if (idx + need > end) return -1;
    Units in(input), r(rule);
    i32 rh = i32(dt::clamped_head(rule));
    i32 at_ = idx;
    if (tag && in[at_++] != '<') return -1;
    for (i32 k = 0; k < n; ++k)
        if (!same_char(in[at_ + k], r[rh + k], strict)) return -1;
    if (tag && in[at_ + n] != '>') return -1;
    return need;
}

// The bytes a rule value stands for on binary input (text as UTF-8).
bool binary_rule_bytes(const Cell* rule, std::string* out) {
    u32 t = type_of(rule);
    if (t == T_BINARY) {
        Units r(rule);
        i32 n = i32(series_length(series_node(rule))) - series_head(rule);
        for (i32 k = 0; k < n; ++k) out->push_back(char(r[series_head(rule) + k]));
        return true;
    }
    if (dt::is_any_string_type(t)) {
        Units r(rule);
        i32 n = rule_text_length(rule), h = i32(dt::clamped_head(rule));
        if (t == T_TAG) out->push_back('<');
        for (i32 k = 0; k < n; ++k) {
            u8 buf[4];
            u32 len = utf8_encode_char(r[h + k], buf);
            out->append(reinterpret_cast<char*>(buf), len);
        }
        if (t == T_TAG) out->push_back('>');
        return true;
    }
    if (t == T_CHAR) {
        u32 cp = rule->data2;
        if (cp < 256) out->push_back(char(cp));
        else {
            u8 buf[4];
            out->append(reinterpret_cast<char*>(buf), utf8_encode_char(cp, buf));
        }
        return true;
    }
    if (t == T_INTEGER) {
        out->push_back(char(u8(get_int(rule))));
        return true;
    }
    return false;
}

// ---- binary input -------------------------------------------------------------------------

i32 binary_match(const Cell* input, i32 idx, i32 end, const Cell* rule) {
    if (idx >= end) return -1;
    if (type_of(rule) == T_BITSET) return bitset_has(rule, Units(input)[idx]) ? 1 : -1;
    std::string bytes;
    if (!binary_rule_bytes(rule, &bytes)) return -1;
    i32 n = i32(bytes.size());
    if (idx + n > end) return -1;
    Units in(input);
    for (i32 k = 0; k < n; ++k)
        if (in[idx + k] != u8(bytes[size_t(k)])) return -1;
    return n;
}

i32 binary_find(const Cell* input, i32 idx, i32 end, const Cell* rule, i32* len) {
    if (type_of(rule) == T_BITSET) {
        i32 i = scan_bytes(Units(input).p, idx, end, rule, true);
        if (i >= end) return -1;
        *len = 1;
        return i;
    }
    std::string bytes;
    if (!binary_rule_bytes(rule, &bytes)) raise_error(Err::script_parse_rule, rule);
    i32 n = i32(bytes.size());
    Units in(input);
    for (i32 i = idx; i + n <= end; ++i) {
        i32 k = 0;
        while (k < n && in[i + k] == u8(bytes[size_t(k)])) ++k;
        if (k == n) {
            *len = n;
            return i;
        }
    }
    return -1;
}

// Scans one value from the bytes at idx with the lexer and answers the bytes it took when
// its type is the rule's.
i32 binary_match_type(const Cell* input, i32 idx, i32 end, const Cell* rule) {
    SeriesBuffer* b = buffer_of(series_node(input));
    std::string bytes(reinterpret_cast<const char*>(at(b->offset)) + idx, size_t(end - idx));
    lex::RunOptions opts;
    opts.one = true;
    opts.load = false;
    u32 consumed = 0;
    u32 t = lex::lexer_run(nullptr, reinterpret_cast<const u8*>(bytes.data()), u32(bytes.size()), opts, &consumed);
    if (t == 0 || t == T_ERROR || consumed == 0) return -1;
    bool ok = type_of(rule) == T_DATATYPE ? t == rule->data1 : typeset_has(rule, t);
    return ok ? i32(consumed) : -1;
}

// ---- block input --------------------------------------------------------------------------

bool block_element_equal(const Cell* input, i32 idx, const Cell* rule, bool strict) {
    Cell e = rt::cells_of(buffer_of(series_node(input)))[idx];
    Cell r = *rule;
    u32 t = type_of(&r);
    i32 op = (t == T_LIT_WORD || t == T_LIT_PATH) ? (strict ? OP_FIND : OP_STRICT_FIND)
                                                   : (strict ? OP_STRICT_EQUAL : OP_EQUAL);
    return compare(&e, &r, op);
}

}  // namespace

bool bitset_has(const Cell* bitset, u32 cp) { return dt::bitset_has_bit(bitset, cp); }

i32 match_literal(const Cell* input, i32 idx, i32 end, const Cell* rule, bool strict) {
    u32 rt_ = type_of(rule);
    switch (input_kind(type_of(input))) {
        case InputKind::text: {
            if (idx >= end) {
                bool empty_text = (rt_ == T_STRING || rt_ == T_FILE || rt_ == T_URL) && rule_text_length(rule) == 0;
                return empty_text ? 0 : -1;
            }
            if (rt_ == T_CHAR) return same_char(Units(input)[idx], rule->data2, strict) ? 1 : -1;
            if (rt_ == T_BITSET) return bitset_has(rule, Units(input)[idx]) ? 1 : -1;
            if (dt::is_any_string_type(rt_)) return match_text_at(input, idx, end, rule, strict);
            return -1;
        }
        case InputKind::binary: return binary_match(input, idx, end, rule);
        case InputKind::block:
            if (idx >= end) return -1;
            return block_element_equal(input, idx, rule, strict) ? 1 : -1;
    }
    return -1;
}

i32 repeat_literal(const Cell* input, i32 idx, i32 end, const Cell* rule, bool strict, i32 max, i32* after) {
    i32 count = 0;
    u32 rt_ = type_of(rule);
    // The commonest repetitions on text, one unit at a time without a call per unit.
    if (input_kind(type_of(input)) == InputKind::text && (rt_ == T_CHAR || rt_ == T_BITSET)) {
        Units in(input);
        if (rt_ == T_BITSET && in.unit == 1) {
            i32 stop = max >= 0 && i64(idx) + max < end ? idx + max : end;
            i32 after_ = scan_bytes(in.p, idx, stop, rule, false);
            *after = after_;
            return after_ - idx;
        }
        u32 c = rule->data2, fc = fold(c);
        const u8* table = rt_ == T_BITSET ? byte_table(rule).in : nullptr;
        while (idx < end && (max < 0 || count < max)) {
            u32 cp = in[idx];
            bool ok = rt_ == T_CHAR ? (cp == c || (!strict && fold(cp) == fc))
                                    : (cp < 256 ? table[cp] != 0 : bitset_has(rule, cp));
            if (!ok) break;
            ++idx;
            ++count;
        }
        *after = idx;
        return count;
    }
    while (max < 0 || count < max) {
        i32 n = match_literal(input, idx, end, rule, strict);
        if (n < 0) break;
        ++count;
        if (n == 0) break;  // an empty match would repeat forever
        idx += n;
    }
    *after = idx;
    return count;
}

i32 find_bitset_bytes(const u8* p, i32 idx, i32 end, const Cell* bitset) {
    i32 i = scan_bytes(p, idx, end, bitset, true);
    return i < end ? i : -1;
}

i32 find_literal(const Cell* input, i32 idx, i32 end, const Cell* rule, bool strict, i32* len) {
    u32 rt_ = type_of(rule);
    // The commonest search of a split, a bitset over one-byte text, before any other test.
    if (rt_ == T_BITSET && dt::is_text_type(type_of(input))) {
        SeriesBuffer* b = buffer_of(series_node(input));
        if (b->unit() == 1) {
            i32 i = scan_bytes(at(b->offset), idx, end, rule, true);
            if (i >= end) return -1;
            *len = 1;
            return i;
        }
    }
    switch (input_kind(type_of(input))) {
        case InputKind::text: {
            Units in(input);
            if (rt_ == T_CHAR) {
                u32 c = rule->data2, fc = fold(c);
                for (i32 i = idx; i < end; ++i) {
                    u32 cp = in[i];
                    if (cp == c || (!strict && fold(cp) == fc)) {
                        *len = 1;
                        return i;
                    }
                }
                return -1;
            }
            if (rt_ == T_BITSET) {
                if (in.unit == 1) {
                    i32 i = scan_bytes(in.p, idx, end, rule, true);
                    if (i >= end) return -1;
                    *len = 1;
                    return i;
                }
                const u8* table = byte_table(rule).in;
                for (i32 i = idx; i < end; ++i)
                    if (u32 cp = in[i]; cp < 256 ? table[cp] != 0 : bitset_has(rule, cp)) {
                        *len = 1;
                        return i;
                    }
                return -1;
            }
            if (!dt::is_any_string_type(rt_) && rt_ != T_BINARY) raise_error(Err::script_parse_rule, rule);
            if (rt_ == T_BINARY) return -1;
            if (in.unit == 1 && rt_ != T_TAG) {
                i32 at_ = find_ascii_run(in.p, idx, end, rule, strict, len);
                if (at_ != -2) return at_;
            }
            for (i32 i = idx; i <= end; ++i) {
                i32 n = match_text_at(input, i, end, rule, strict);
                if (n >= 0) {
                    *len = n;
                    return i;
                }
            }
            return -1;
        }
        case InputKind::binary: return binary_find(input, idx, end, rule, len);
        case InputKind::block:
            for (i32 i = idx; i < end; ++i)
                if (block_element_equal(input, i, rule, strict)) {
                    *len = 1;
                    return i;
                }
            return -1;
    }
    return -1;
}

i32 match_type(const Cell* input, i32 idx, i32 end, const Cell* rule) {
    InputKind k = input_kind(type_of(input));
    if (k == InputKind::text) raise_error(Err::script_parse_unsupported);
    if (idx >= end) return -1;
    if (k == InputKind::binary) return binary_match_type(input, idx, end, rule);
    u32 t = type_of(&rt::cells_of(buffer_of(series_node(input)))[idx]);
    bool ok = type_of(rule) == T_DATATYPE ? t == rule->data1 : typeset_has(rule, t);
    return ok ? 1 : -1;
}

void element_at(const Cell* input, i32 idx, Cell* out) {
    switch (input_kind(type_of(input))) {
        case InputKind::text: set_cell(out, T_CHAR, 0, Units(input)[idx], 0); break;
        case InputKind::binary: set_cell(out, T_INTEGER, 0, Units(input)[idx], 0); break;
        case InputKind::block: *out = rt::cells_of(buffer_of(series_node(input)))[idx]; break;
    }
}

}  // namespace kel::ev::parse
