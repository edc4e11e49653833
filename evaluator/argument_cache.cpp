// Argument caches: each function value's spec summed up on its first call (see
// interpreter_internal.h for their layout).
#include "evaluator/interpreter_internal.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

namespace interp {

// Appends one typeset entry to the cache for one argument or return type. A null type block admits
// every type but unset; an empty one admits none. The entry's kind travels in the header bits
// above the type.
void add_typeset(Cell* cache, const Cell* type_block, u32 kind) {
    Cell ts;
    if (type_block) {
        // Typesets the spec names by word: any-type! admits every type, even before the
        // library defines the word.
        set_cell(&ts, T_TYPESET);
        Cell tb = *type_block;
        i32 n = ks_length_q(&tb);
        for (i32 i = 0; i < n; ++i) {
            Cell item = *(ks_head(&tb) + i);
            if (type_of(&item) == T_WORD && any_type_word_q(&item)) {
                // Sets every bit, unset's included, and stops: items after this one are neither
                // added nor checked.
                set_cell(&ts, T_TYPESET, ~0u, ~0u, ~0u);
                break;
            }
            const Cell* v = &item;
            if (type_of(&item) == T_WORD) {
                v = word_value_or_null(&item);
                if (!v) raise_error(Err::script_no_value, &item);
            }
            switch (type_of(v)) {
                case T_DATATYPE: typeset_set(&ts, v->data1); break;
                case T_TYPESET:
                    ts.data1 |= v->data1;
                    ts.data2 |= v->data2;
                    ts.data3 |= v->data3;
                    break;
                // Reached only through a word whose value is itself a word, since an item that is
                // a word was replaced by its value above.
                case T_WORD: typeset_set(&ts, T_OBJECT); break;
                case T_BLOCK: break;
                default: raise_error(Err::script_invalid_type_spec, &item);
            }
        }
    } else {
        set_cell(&ts, T_TYPESET, ~0u, ~0u, ~0u);
        // Bits run from the high end of each byte: type number 10 would be byte 1, mask 0x20.
        reinterpret_cast<u8*>(&ts.data1)[T_UNSET >> 3] &= u8(~(0x80 >> (T_UNSET & 7)));
    }
    ts.header = T_TYPESET | (kind << ARG_KIND_SHIFT);
    ks_append(cache, &ts);
}

// func-spec-check: builds the cache of `fn` (rooted by the caller) and answers its summary.
CacheInfo build_cache(const Cell* fn) {
    bool builtin = type_of(fn) == T_NATIVE || type_of(fn) == T_ACTION;
    // This block and the spec pushed below stay on the stack while entries are appended; the pop
    // of two at the end matches them.
    Cell* cache = push_new_block(8);
    Cell spec = spec_of_function(fn);
    stack_push(&spec);
    i32 n = ks_length_q(&spec);
    CacheInfo info{0, 0, 0, false, false};
    bool in_refinements = false;
    bool plain = true;
    bool untyped = true;
    bool return_seen = false;  // a return type before an argument shifts the entries
    u32 local_sym = resolve_symbol_alias(runtime_word_symbol(WORD_LOCAL));
    auto item = [&](i32 i) { return *(ks_head(&spec) + i); };
    for (i32 i = 0; i < n; ++i) {
        Cell v = item(i);
        u32 t = type_of(&v);
        if (i == 0 && t == T_BLOCK) continue;  // attributes
        Cell* types = nullptr;
        Cell next;
        // Only the cell right after a word can be its type block; with anything else there, the
        // word gets the default typeset.
        if (i + 1 < n) {
            next = item(i + 1);
            if (type_of(&next) == T_BLOCK) types = &next;
        }
        switch (t) {
            case T_WORD: case T_GET_WORD: case T_LIT_WORD: {
                u32 kind = t == T_WORD ? ARG_EVAL : t == T_GET_WORD ? ARG_GET : ARG_LIT;
                add_typeset(cache, types, kind);
                if (types) ++i;
                if (!in_refinements) {
                    ++info.main;
                    // A return type seen earlier holds an entry of its own: in `[return:
                    // [integer!] a]`, a's typeset is entry 1, so argument numbers no longer index
                    // the cache.
                    if (kind != ARG_EVAL || return_seen) plain = false;
                    if (types) untyped = false;
                }
                break;
            }
            case T_SET_WORD:
                if (resolve_symbol_alias(word_symbol(&v)) != resolve_symbol_alias(runtime_symbol(SYM_RETURN)))
                    raise_error(Err::script_bad_func_def, &v);
                add_typeset(cache, types, ARG_RETURN);
                if (types) ++i;
                return_seen = true;
                break;
            case T_REFINEMENT: {
                in_refinements = true;
                if (resolve_symbol_alias(word_symbol(&v)) == local_sym) {
                    // Starts at one for /local itself, which takes a slot in the call's window:
                    // `/local a b` counts 3.
                    u32 count = 1;
                    for (++i; i < n; ++i) {
                        Cell w = item(i);
                        if (type_of(&w) == T_SET_WORD) break;
                        if (type_of(&w) == T_WORD) ++count;
                    }
                    Cell c;
                    set_cell(&c, T_INTEGER, 0, count, 0);
                    ks_append(cache, &c);
                    info.locals = count;
                    // Ends the scan of the spec, so a return type after the locals gets no entry.
                    i = n;
                    break;
                }
                ++info.refinements;
                // A builtin's refinement entry carries its number, counted from 1; v is a copy, so
                // the spec keeps its own cell.
                if (builtin) v.data3 = info.refinements;
                ks_append(cache, &v);
                break;
            }
            default: break;
        }
    }
    if (builtin && info.refinements) {
        Cell c;
        set_cell(&c, T_INTEGER, 0, info.refinements, 0);
        ks_append(cache, &c);
    }
    // Keeps each count within its packed field below, and raises before the function's cache cell
    // is written.
    if (info.main > 0xFF || info.refinements > 0xFF || info.locals > 0x7FFF ||
        (builtin && info.refinements > MAX_BUILTIN_REFINEMENTS))
        raise_error(Err::script_bad_func_def, &spec);
    Cell built = *cache;
    // With 2 arguments, 1 refinement and 3 locals, the counts pack to 0x30102, beside the built
    // flag.
    built.data3 = CACHE_BUILT | info.main | (info.refinements << 8) | (info.locals << 16);
    // /local is not counted as a refinement, so a function with locals can still be a simple call.
    built.header = (built.header & ~CELL_NEW_LINE) | (plain ? CACHE_PLAIN : 0) | (untyped ? CACHE_UNTYPED : 0) |
                   (plain && !info.refinements ? CACHE_SIMPLE_CALL : 0);
    *cache_cell(fn) = built;
    // Popped only once the function's cache cell holds the block, which keeps it reachable
    // throughout.
    stack_pop(2);
    info.plain = plain;
    info.untyped = untyped;
    return info;
}

// The spec's word for argument entry k of the cache (for error messages).
Cell argument_word(const Cell* fn, i32 k) {
    Cell spec = spec_of_function(fn);
    i32 n = ks_length_q(&spec);
    // Counts words in the order build_cache appends their entries, return type included, so k
    // agrees up to /local, whose words share one entry there.
    i32 seen = 0;
    for (i32 i = 0; i < n; ++i) {
        Cell v = *(ks_head(&spec) + i);
        switch (type_of(&v)) {
            case T_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT: case T_SET_WORD:
                if (seen++ == k) {
                    // Shows a get-word, lit-word, refinement or set-word as a plain word, its
                    // other fields kept.
                    v.header = T_WORD;
                    return v;
                }
                break;
            default: break;
        }
    }
    Cell anon = g_word_anon;
    return anon;
}

// `entry` is an index into the cache's entries, not an argument number: a return type or
// refinement before the argument counts too.
[[noreturn]] void raise_expect(const Cell* fn, const Cell* name, i32 entry, const Cell* value) {
    Cell f = *fn;
    Cell n = *frame_name(name);
    Cell dt;
    // The error names the refused value's type, not the value.
    set_cell(&dt, T_DATATYPE, type_of(value));
    Cell w = argument_word(&f, entry);
    raise_error(Err::script_expect_arg, &n, &dt, &w);
}

[[noreturn]] void raise_no_arg(const Cell* fn, const Cell* name, i32 entry) {
    Cell f = *fn;
    Cell n = *frame_name(name);
    Cell w = argument_word(&f, entry);
    raise_error(Err::script_no_arg, &n, &w);
}

}  // namespace interp

}  // namespace kel::ev
