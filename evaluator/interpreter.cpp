// The interpreter: blocks, expressions, infix operators, paths, and calls of natives,
// actions, functions and routines with their arguments and refinements.
#include "evaluator/interpreter.h"

#include <cassert>
#include <cstring>

#include <emmintrin.h>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/typeset.h"
#include "datatypes/unit.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/eval_hooks.h"
#include "evaluator/fast_math.h"
#include "evaluator/natives_control.h"
#include "evaluator/trace.h"
#include "runtime/cycles.h"
#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "runtime/gc.h"
#include "runtime/platform.h"
#include "runtime/series.h"
#include "runtime/symbols.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

namespace {

// ---- code positions ---------------------------------------------------------------------

// The code is read through its node at every step: the block may grow, shrink or move
// while it runs.
inline Cell* code_cells(Node node) { return cells_of(buffer_of(node)); }
inline i32 code_length(Node node) {
    SeriesBuffer* b = buffer_of(node);
    return i32((b->tail - b->offset) >> 4);
}

Cell g_word_body;      // <body>
Cell g_word_anon;      // <anon>
Cell g_word_set_path;  // set-path
u32 g_sym_system = 0, g_sym_system_global = 0;

inline const Cell* frame_name(const Cell* name) {
    return name && type_of(name) == T_WORD ? name : &g_word_anon;
}

// ---- the code epoch ---------------------------------------------------------------------
//
// A plan is checked against the code it was made from before it runs (its copy of the cells
// compared with the code's). The epoch lets a plan skip that compare while nothing can have
// changed the code since its last full check: it moves on wherever C++ code that may edit a
// block gives way to evaluation, and a plan notes the epoch of its last check.
// - A native's, action's or routine's return: any of them may have edited any block (a
//   native that raises passes through a catching native's return, or to the top level).
// - Every entry into evaluation from C++ (eval_block, eval_expression, a function or value
//   called by a native, apply): a native may edit a block between the runs it starts.
//   A loop's next round is the exception (eval_loop_round): the loop natives edit no block
//   between rounds, and remove-each, which edits its series, moves the epoch on itself.
// - A set-path's general steps (`b/1: x`).
// Plans themselves edit no block (a plan writes words and fields, never code), so while only
// plans run, the code stays as their last check found it.
// 64 bits: natives are called hundreds of millions of times a second; it never wraps.
u64 g_code_epoch = 1;
__attribute__((always_inline)) inline void code_may_have_changed() { ++g_code_epoch; }
__attribute__((always_inline)) inline Status run_native_entry(u32 entry, const i32* refs) {
    const Status s = g_natives_table[entry](true, refs);
    code_may_have_changed();
    return s;
}
__attribute__((always_inline)) inline void run_action_entry(u32 entry, const i32* refs) {
    g_actions_table[entry](refs);
    code_may_have_changed();
}

// ---- native stack guard -------------------------------------------------------------------

// The lowest frame address evaluation may reach on this thread: language recursion stops
// with internal/stack-overflow well before the native stack runs out, whatever its size.
// Until a thread's first check it is the highest address, so that the one comparison of
// every check also sends that first check to the slow path, which finds the real floor.
constexpr uintptr_t FLOOR_UNKNOWN = ~uintptr_t(0);
thread_local uintptr_t t_stack_floor = FLOOR_UNKNOWN;

const u8* compute_stack_floor() {
    const u8* low = nullptr;
    size_t size = 0;
    const u8* here = static_cast<const u8*>(__builtin_frame_address(0));
    if (g_native_stack_low && here >= g_native_stack_low && here < g_native_stack_high) {
        low = g_native_stack_low;
        size = size_t(g_native_stack_high - g_native_stack_low);
    } else if (!current_thread_stack(&low, &size)) {
        low = nullptr;
    }
    if (!low) return reinterpret_cast<const u8*>(1);
    // Room left for raising and reporting the error.
    size_t margin = size / 4 < (size_t(1) << 20) ? size / 4 : (size_t(1) << 20);
    return low + margin;
}

// Parens nest without call frames; they count toward the same depth limit as calls, so a
// paren that holds itself ends with stack-overflow as a recursive function does.
// Counted in bytes of call frames, so that the test is one addition to the call stack's top
// and no division of the frames' distance.
uintptr_t g_paren_bytes = 0;
struct ParenDepth {
    ParenDepth() {
        g_paren_bytes += sizeof(CallFrame);
        if (reinterpret_cast<uintptr_t>(g_calls.top) + g_paren_bytes > reinterpret_cast<uintptr_t>(g_calls.end))
            [[unlikely]] {
            g_paren_bytes -= sizeof(CallFrame);
            call_stack_overflow();
        }
    }
    ~ParenDepth() { g_paren_bytes -= sizeof(CallFrame); }
    ParenDepth(const ParenDepth&) = delete;
    ParenDepth& operator=(const ParenDepth&) = delete;
};

[[noreturn]] __attribute__((noinline)) void native_stack_overflow() {
    cycles_reset();
    raise_error(Err::internal_stack_overflow);
}

// The stack pointer, read without making the caller set up a frame pointer (as
// __builtin_frame_address would in every function that checks).
inline const u8* stack_position() {
#if defined(__x86_64__)
    const u8* sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    return static_cast<const u8*>(__builtin_frame_address(0));
#endif
}

// A step watch sends every check here by keeping the compared floor at FLOOR_UNKNOWN; the
// real floor is then kept apart, so the hot path pays nothing when no watch is set.
thread_local StepWatch t_step_watch = nullptr;
thread_local uintptr_t t_real_floor = FLOOR_UNKNOWN;

[[gnu::noinline]] void native_stack_low(uintptr_t position) {
    if (t_real_floor == FLOOR_UNKNOWN) t_real_floor = reinterpret_cast<uintptr_t>(compute_stack_floor());
    if (position < t_real_floor) native_stack_overflow();
    if (t_step_watch) {
        t_step_watch();
        return;
    }
    t_stack_floor = t_real_floor;
}

inline void check_native_stack() {
    uintptr_t position = reinterpret_cast<uintptr_t>(stack_position());
    if (position < t_stack_floor) [[unlikely]] native_stack_low(position);
}

}  // namespace

void set_step_watch(StepWatch watch) {
    t_step_watch = watch;
    t_stack_floor = watch ? FLOOR_UNKNOWN : t_real_floor;
}

bool g_general_steps = false;

// ---- words --------------------------------------------------------------------------------

namespace {

// The context of the innermost running function! call and its window on the argument stack
// (a collector root; the calls that set it keep the one they replaced on the native stack,
// which pins its node). Its words, the commonest after global ones, reach their slots
// without going through the context cell. Only run_function_steps changes them, and puts
// them back however the call ends, so while a context is the running one its values
// pointer is this window.
Node g_running_context = 0;
Cell* g_running_values = nullptr;

// The slot of a bound word, or null when it has none (unbound, or an argument context with
// no running call): the caller decides what that means.
inline Cell* word_slot(const Cell* w) {
    i32 index = word_index(w);
    Node ctx = word_context(w);
    // An unbound word's index (-1) fails the global bound as an unsigned number.
    if (ctx == g_global_context || !ctx) {
        const GlobalValuesView view = g_global_values_view;
        assert(view.cells == context_values(g_global_context) &&
               i32(view.length) == code_length(context_cell(g_global_context)->data2));
        return u32(index) < view.length ? view.cells + index : nullptr;
    }
    if (index < 0) return nullptr;
    if (ctx == g_running_context) {
        assert(at<Cell>(context_cell(ctx)->data2) == g_running_values);
        return g_running_values + index;
    }
    Cell* c = context_cell(ctx);
    if (c->header & CTX_ON_STACK) return c->data2 ? at<Cell>(c->data2) + index : nullptr;
    SeriesBuffer* vb = buffer_of(c->data2);
    if (u32(index) >= ((vb->tail - vb->offset) >> 4)) return nullptr;
    return cells_of(vb) + index;
}

// A word's value for evaluation: raises as get-word-value-ptr does when it has no slot.
inline const Cell* fetch_word(const Cell* w) {
    Cell* s = word_slot(w);
    return s ? s : get_word_value_ptr(w);
}


// The op! value of an infix operator at pos, or null: checked inline so that the common
// case, an expression with nothing after it, costs no call.
inline const Cell* infix_at(Node code, i32 pos) {
    SeriesBuffer* b = buffer_of(code);
    if (pos >= i32((b->tail - b->offset) >> 4)) return nullptr;
    const Cell* next = cells_of(b) + pos;
    if (type_of(next) != T_WORD) return nullptr;
    const Cell* opv = word_slot(next);
    return opv && type_of(opv) == T_OP ? opv : nullptr;
}

const Cell* object_path_number(const Cell* path);
const Cell* paren_number(const Cell* paren);

// An operator's right operand that needs no evaluation to be a number: a literal integer!
// or float!, a word or object/field path holding one, or (Parens) a paren of one built-in
// operator on such operands; null otherwise. A paren's own operands are taken without
// Parens: no recursion over nesting the program controls. A money literal is taken too (the
// inline arithmetic adds two money values), tested after the numbers; a word holding money
// is not, as that test would cost every word operand holding a function.
template <bool Parens = true>
__attribute__((always_inline)) inline const Cell* number_operand(const Cell* right) {
    u32 t = type_of(right);
    if (t == T_INTEGER || t == T_FLOAT) return right;
    if (t != T_WORD)
        return t == T_PATH ? object_path_number(right)
               : Parens && t == T_PAREN ? paren_number(right)
               : t == T_MONEY ? right
                              : nullptr;
    const Cell* held = word_slot(right);
    return held && (type_of(held) == T_INTEGER || type_of(held) == T_FLOAT) ? held : nullptr;
}

// Writes a word's slot at once when nothing else is due: the running function's window, the
// global context, a plain context's values. False, nothing written, for the rest (an
// object's field with its change handler, an unbound word), which set_word_value takes.
__attribute__((always_inline)) inline bool assign_word_direct(const Cell* w, const Cell* value) {
    i32 index = word_index(w);
    if (index >= 0 && word_context(w) == g_running_context && g_running_context) {
        g_running_values[index] = *value;
        return true;
    }
    if (index >= 0 && (!word_context(w) || word_context(w) == g_global_context) &&
        u32(index) < g_global_values_view.length) {
        g_global_values_view.cells[index] = *value;
        return true;
    }
    if (index >= 0) {
        Cell* c = context_cell(word_context(w) ? word_context(w) : g_global_context);
        u32 kind = (c->header & CTX_KIND_MASK) >> CTX_KIND_SHIFT;
        if (kind != CTX_OBJECT) {
            if (c->header & CTX_ON_STACK) {
                if (c->data2) {
                    at<Cell>(c->data2)[index] = *value;
                    return true;
                }
            } else {
                SeriesBuffer* vb = buffer_of(c->data2);
                if (u32(index) < ((vb->tail - vb->offset) >> 4)) {
                    cells_of(vb)[index] = *value;
                    return true;
                }
            }
        }
    }
    return false;
}

inline void assign_word(const Cell* w, const Cell* value) {
    if (!assign_word_direct(w, value)) set_word_value(w, value);
}

}  // namespace

// ---- argument caches ----------------------------------------------------------------------
//
// Built on the first call of a function value from its spec and kept in the second cell of
// the record its third payload word names. Entries in spec order: a typeset! per argument
// (kind in header bits 20-21: 0 evaluated, 1 get-word, 2 lit-word, 3 return type), each
// refinement but /local as the refinement! (a native's numbered from 1 in data3), an
// integer! with the cell count from /local on, and for natives and actions with refinements
// a final integer! with their count. The cache cell's data3 summarises it (CacheInfo).

namespace {

constexpr u32 ARG_KIND_SHIFT = 20;
constexpr u32 ARG_KIND_MASK = 0x300000;
enum ArgKind : u32 { ARG_EVAL = 0, ARG_GET = 1, ARG_LIT = 2, ARG_RETURN = 3 };
inline u32 arg_kind(const Cell* ts) { return (ts->header & ARG_KIND_MASK) >> ARG_KIND_SHIFT; }

// Cache summary in the cache cell's data3: bits 0-7 main arguments, 8-15 refinements,
// 16-30 local cells (/local included), bit 31 built. The cache cell's header carries
// CACHE_PLAIN when the first `main` entries are all evaluated arguments (no get-word or
// lit-word argument, no return type before the last of them): entry k is then argument k.
// It carries CACHE_UNTYPED when no main argument names its types: each then takes any value
// but unset, which one comparison tells without reading the typesets.
// CACHE_SIMPLE_CALL adds to CACHE_PLAIN that the spec has no refinement but /local: a call
// that requests none takes its arguments the plain way, told by one test of the header.
struct CacheInfo {
    u32 main;
    u32 refinements;
    u32 locals;
    bool plain;
    bool untyped;
};
constexpr u32 CACHE_BUILT = 0x80000000;
constexpr u32 CACHE_PLAIN = 0x01000000;
constexpr u32 CACHE_UNTYPED = 0x02000000;
constexpr u32 CACHE_SIMPLE_CALL = 0x04000000;
// Natives and actions get their refinement indexes in an array on the native stack.
constexpr u32 MAX_BUILTIN_REFINEMENTS = 32;

inline CacheInfo unpack(const Cell* c) {
    u32 w = c->data3;
    return {w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0x7FFF, (c->header & CACHE_PLAIN) != 0,
            (c->header & CACHE_UNTYPED) != 0};
}

Cell* cache_cell(const Cell* fn) { return cells_of(buffer_of(fn->data3)) + 1; }

// A built cache of a simple spec (evaluated arguments, /local at most), told by its header.
__attribute__((always_inline)) inline bool simple_call_cache(const Cell* cc) {
    return (cc->header & (CELL_TYPE_MASK | CACHE_SIMPLE_CALL)) == (T_BLOCK | CACHE_SIMPLE_CALL);
}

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
                case T_WORD: typeset_set(&ts, T_OBJECT); break;
                case T_BLOCK: break;
                default: raise_error(Err::script_invalid_type_spec, &item);
            }
        }
    } else {
        set_cell(&ts, T_TYPESET, ~0u, ~0u, ~0u);
        reinterpret_cast<u8*>(&ts.data1)[T_UNSET >> 3] &= u8(~(0x80 >> (T_UNSET & 7)));
    }
    ts.header = T_TYPESET | (kind << ARG_KIND_SHIFT);
    ks_append(cache, &ts);
}

// func-spec-check: builds the cache of `fn` (rooted by the caller) and answers its summary.
CacheInfo build_cache(const Cell* fn) {
    bool builtin = type_of(fn) == T_NATIVE || type_of(fn) == T_ACTION;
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
                    i = n;
                    break;
                }
                ++info.refinements;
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
    if (info.main > 0xFF || info.refinements > 0xFF || info.locals > 0x7FFF ||
        (builtin && info.refinements > MAX_BUILTIN_REFINEMENTS))
        raise_error(Err::script_bad_func_def, &spec);
    Cell built = *cache;
    built.data3 = CACHE_BUILT | info.main | (info.refinements << 8) | (info.locals << 16);
    built.header = (built.header & ~CELL_NEW_LINE) | (plain ? CACHE_PLAIN : 0) | (untyped ? CACHE_UNTYPED : 0) |
                   (plain && !info.refinements ? CACHE_SIMPLE_CALL : 0);
    *cache_cell(fn) = built;
    stack_pop(2);
    info.plain = plain;
    info.untyped = untyped;
    return info;
}

inline CacheInfo cache_of(const Cell* fn, Node* node) {
    Cell* c = cache_cell(fn);
    if (type_of(c) == T_BLOCK && (c->data3 & CACHE_BUILT)) {
        *node = c->data2;
        return unpack(c);
    }
    CacheInfo info = build_cache(fn);
    *node = cache_cell(fn)->data2;
    return info;
}

// The spec's word for argument entry k of the cache (for error messages).
Cell argument_word(const Cell* fn, i32 k) {
    Cell spec = spec_of_function(fn);
    i32 n = ks_length_q(&spec);
    i32 seen = 0;
    for (i32 i = 0; i < n; ++i) {
        Cell v = *(ks_head(&spec) + i);
        switch (type_of(&v)) {
            case T_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT: case T_SET_WORD:
                if (seen++ == k) {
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

[[noreturn]] void raise_expect(const Cell* fn, const Cell* name, i32 entry, const Cell* value) {
    Cell f = *fn;
    Cell n = *frame_name(name);
    Cell dt;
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

}  // namespace

// ---- evaluation ---------------------------------------------------------------------------

namespace {

struct PathCall {
    const Cell* path;  // the path whose further elements request refinements
    i32 index;         // the element that produced the function
};

Status eval_expr_slow(Node code, i32& pos, bool no_infix, bool passive);
template <bool Untraced>
Status eval_set_word(Node code, i32& pos);
template <bool Untraced>
Status eval_infix(Node code, i32& pos, Cell* start, const Cell* opv);
template <bool Untraced = false, bool InlineConditional = false>
__attribute__((always_inline)) inline Status eval_expr(Node code, i32& pos, bool no_infix, bool passive);
template <bool StackChecked = false>
__attribute__((always_inline)) inline Status conditional_word_steps(Node code, i32& pos, const Cell* word_cell,
                                                                    const Cell* fnv, bool no_infix);
// Function values are copied as whole cells: the compiler must not split them into register
// halves at these calls (a 16-byte reload of two 8-byte stores stalls on every call).
#if defined(__clang__)
#define KEL_WHOLE_CELLS __attribute__((noinline))  // clang has no noipa
#else
#define KEL_WHOLE_CELLS __attribute__((noipa))
#endif
KEL_WHOLE_CELLS Status eval_code(const Cell* fn, Node code, i32& pos, const Cell* name, const PathCall* path, bool infix,
                                 Cell* left);
Status eval_path(const Cell* path, Node code, i32& pos, bool set, bool get, bool case_, const Cell* set_value);

inline void trace_code(u32 event, Node code, i32 pos, const Cell* value, const Cell* ref) {
    Cell c;
    set_cell(&c, T_BLOCK, 0, code, 0);
    trace_fire(event, &c, pos, value, ref);
}

inline void pushed(Node code, i32 pos) {
    if (g_trace.active) trace_code(EV_PUSH, code, pos, stack_top(), nullptr);
}

// One argument of kind lit-word: a paren is evaluated, a get-word gives its word's value, a
// get-path is evaluated as a get-path; anything else is taken as it stands.
Status fetch_literal(Node code, i32& pos) {
    Cell v = code_cells(code)[pos];
    if (g_trace.active) trace_code(EV_FETCH, code, pos, &v, nullptr);
    switch (type_of(&v)) {
        case T_PAREN: {
            ++pos;
            stack_open_named(g_sym_anon, FH_INTERP_NATIVE);
            Status s = eval_block(&v, true);
            if (s) return s;
            stack_unwind();
            break;
        }
        case T_GET_WORD:
            ++pos;
            stack_push(fetch_word(&v));
            break;
        case T_GET_PATH: {
            ++pos;
            Status s = eval_path(&v, code, pos, false, true, false, nullptr);
            if (s) return s;
            break;
        }
        default:
            ++pos;
            stack_push(&v);
            break;
    }
    pushed(code, pos - 1);
    return 0;
}

// Fetches one argument of the given kind onto the stack.
inline Status fetch_argument(u32 kind, Node code, i32& pos, bool no_infix) {
    if (kind == ARG_EVAL) return eval_expr(code, pos, no_infix, false);
    if (kind == ARG_GET) {
        Cell v = code_cells(code)[pos];
        if (g_trace.active) trace_code(EV_FETCH, code, pos, &v, nullptr);
        ++pos;
        stack_push(&v);
        pushed(code, pos - 1);
        return 0;
    }
    return fetch_literal(code, pos);
}

// Index of the cache entry of a refinement named like `word`, with its frame slot (function
// values) and its number (natives), or -1.
struct RefinementAt {
    i32 entry;
    i32 slot;
    i32 number;
};
RefinementAt find_refinement(Node cache, const Cell* word) {
    u32 sym = resolve_symbol_alias(word_symbol(word));
    i32 n = code_length(cache);
    i32 slot = 0, number = 0;
    for (i32 i = 0; i < n; ++i) {
        Cell* e = code_cells(cache) + i;
        switch (type_of(e)) {
            case T_TYPESET:
                if (arg_kind(e) != ARG_RETURN) ++slot;
                break;
            case T_REFINEMENT:
                ++number;
                if (resolve_symbol_alias(word_symbol(e)) == sym) return {i, slot, number};
                ++slot;
                break;
            default: break;
        }
    }
    return {-1, -1, -1};
}

// Walks the path elements after the function's one: each requests a refinement, whose
// arguments are then fetched from the code.
Status path_refinements(const Cell* fn, Node cache, const Cell* name, const PathCall* pc, Node code, i32& pos,
                        bool native, i32* refs) {
    Cell path = *pc->path;
    Node pnode = series_node(&path);
    for (i32 k = pc->index + 1; k < code_length(pnode); ++k) {
        Cell el = code_cells(pnode)[k];
        u32 t = type_of(&el);
        if (t != T_WORD && t != T_GET_WORD) raise_error(Err::script_bad_refine, &el);
        bool use = t == T_WORD || value_true(fetch_word(&el));
        RefinementAt r = find_refinement(cache, &el);
        if (r.entry < 0) {
            Cell n = *frame_name(name);
            raise_error(Err::script_no_refine, &n, &el);
        }
        Cell* flag = g_args.base + r.slot;
        if (native) {
            if (refs[r.number - 1] != -1) raise_error(Err::script_dup_refine, &path);
            if (use) refs[r.number - 1] = i32(g_args.top - g_args.base);
        } else {
            if (type_of(flag) != T_LOGIC || flag->data1 != 0) raise_error(Err::script_dup_refine, &path);
            if (use) flag->data1 = 1;
        }
        // Its arguments follow it in the cache.
        i32 j = r.entry + 1;
        i32 arg = 0;
        for (;; ++j) {
            if (j >= code_length(cache)) break;
            Cell ts = code_cells(cache)[j];
            if (type_of(&ts) != T_TYPESET) break;
            if (arg_kind(&ts) == ARG_RETURN) continue;
            ++arg;
            if (pos >= code_length(code)) raise_no_arg(fn, name, r.slot + arg);
            Status s = fetch_argument(arg_kind(&ts), code, pos, false);
            if (s) return s;
            if (!use) {
                stack_pop(1);
                continue;
            }
            if (!typeset_has(&ts, type_of(stack_top()))) raise_expect(fn, name, r.slot + arg, stack_top());
            if (!native) {
                g_args.base[r.slot + arg] = *stack_top();
                stack_pop(1);
            }
        }
    }
    return 0;
}

// eval-arguments: fetches the arguments (the frame is open; for an infix call the left
// operand is already its first slot) and, for natives and actions, calls the entry.
// A function's slots after its main arguments, as they stand when the call names no
// refinement: refinement flags false, their arguments none; /local false, locals none.
void push_absent_refinements(Node cache, i32 entry) {
    i32 n = code_length(cache);
    for (i32 i = entry; i < n; ++i) {
        Cell* e = code_cells(cache) + i;
        switch (type_of(e)) {
            case T_TYPESET:
                if (arg_kind(e) != ARG_RETURN) push_none();
                break;
            case T_REFINEMENT: push_logic(0); break;
            case T_INTEGER: push_refinement_off(i32(e->data2)); break;
            default: break;
        }
    }
}

// A function's /local slots after its arguments, as push_absent_refinements fills them: the
// refinement off, its words none. Out of line: calls without locals pay only the test.
__attribute__((noinline)) void push_locals(u32 locals) {
    set_cell(stack_push_slot(), T_LOGIC, 0);
    for (u32 i = 1; i < locals; ++i) set_cell(stack_push_slot(), T_NONE);
}

Status eval_arguments(const Cell* fn, Node code, i32& pos, const Cell* name, const PathCall* path, bool infix) {
    Node cache;
    CacheInfo info = cache_of(fn, &cache);
    bool builtin = type_of(fn) == T_NATIVE || type_of(fn) == T_ACTION;
    // Main arguments.
    i32 entry = 0;
    if (info.plain) {
        // Evaluated arguments alone: cache entry a is argument a, so there is no kind to
        // tell apart and no return entry to skip.
        u32 a = 0;
        if (infix && info.main) {
            if (!typeset_has(code_cells(cache), type_of(g_args.base))) raise_expect(fn, name, 0, g_args.base);
            a = 1;
        }
        for (; a < info.main; ++a) {
            if (pos >= code_length(code)) raise_no_arg(fn, name, i32(a));
            Status s = eval_expr(code, pos, infix, false);
            if (s) return s;
            if (!typeset_has(code_cells(cache) + a, type_of(g_args.top - 1))) raise_expect(fn, name, i32(a), g_args.top - 1);
        }
        entry = i32(info.main);
    }
    for (u32 a = info.plain ? info.main : 0; a < info.main; ++entry) {
        Cell* ts = code_cells(cache) + entry;
        u32 kind = arg_kind(ts);
        if (kind == ARG_RETURN) continue;
        if (a == 0 && infix) {
            if (!typeset_has(ts, type_of(g_args.base))) raise_expect(fn, name, i32(a), g_args.base);
            ++a;
            continue;
        }
        if (pos >= code_length(code)) {
            if (kind == ARG_LIT && typeset_has(ts, T_UNSET)) {
                push_unset();
                ++a;
                continue;
            }
            raise_no_arg(fn, name, i32(a));
        }
        Status s = fetch_argument(kind, code, pos, infix);
        if (s) return s;
        // Re-read: fetching may have grown the cache's neighbours, never the cache itself.
        ts = code_cells(cache) + entry;
        if (!typeset_has(ts, type_of(g_args.top - 1))) raise_expect(fn, name, i32(a), g_args.top - 1);
        ++a;
    }
    i32 refs[MAX_BUILTIN_REFINEMENTS];
    if (builtin) {
        for (u32 r = 0; r < info.refinements; ++r) refs[r] = -1;
    } else if (info.refinements || info.locals) {
        push_absent_refinements(cache, entry);
    }
    if (path && path->path) {
        Status s = path_refinements(fn, cache, name, path, code, pos, builtin, refs);
        if (s) return s;
    }
    if (g_trace.active) {
        Cell f = *fn;
        trace_code(EV_CALL, code, pos, &f, frame_name(name));
    }
    if (type_of(fn) == T_NATIVE) return run_native_entry(fn->data1, refs);
    if (type_of(fn) == T_ACTION) run_action_entry(fn->data1, refs);
    return 0;
}

// The arguments of a call whose spec has evaluated arguments alone (CACHE_PLAIN), not infix
// and without refinements requested: each is evaluated and checked against its typeset,
// then the call event goes to the tracer, as eval_arguments does. Inlined into the calls of
// functions and of natives alike: out of line, its prologue and epilogue cost a tenth of a call.
template <bool Untraced = false>
__attribute__((always_inline)) inline Status plain_arguments(const Cell* fn, Node cache, CacheInfo info, Node code,
                                                             i32& pos, const Cell* name, u32 first = 0) {
    for (u32 a = first; a < info.main; ++a) {
        if (pos >= code_length(code)) raise_no_arg(fn, name, i32(a));
        if (Status s = eval_expr<Untraced>(code, pos, false, false)) return s;
        u32 t = type_of(g_args.top - 1);
        if (info.untyped ? t == T_UNSET : !typeset_has(code_cells(cache) + a, t))
            raise_expect(fn, name, i32(a), g_args.top - 1);
    }
    if (!Untraced && g_trace.active) {
        Cell f = *fn;
        trace_code(EV_CALL, code, pos, &f, frame_name(name));
    }
    return 0;
}

// Type-checks the main arguments already in the open frame and calls the native or action.
Status call_with_arguments(const Cell* fn, const Cell* name) {
    Node cache;
    CacheInfo info = cache_of(fn, &cache);
    i32 entry = 0;
    for (u32 a = 0; a < info.main; ++entry) {
        Cell* ts = code_cells(cache) + entry;
        if (arg_kind(ts) == ARG_RETURN) continue;
        if (!typeset_has(ts, type_of(g_args.base + a))) raise_expect(fn, name, i32(a), g_args.base + a);
        ++a;
    }
    i32 refs[MAX_BUILTIN_REFINEMENTS];
    for (u32 r = 0; r < info.refinements; ++r) refs[r] = -1;
    if (type_of(fn) == T_NATIVE) return run_native_entry(fn->data1, refs);
    run_action_entry(fn->data1, refs);
    return 0;
}

// routine-call: only registered routines exist (the library's registry, through
// g_routine_entry); their C++ bodies take the argument cells and answer through the result
// slot, or through their answer when the routine declares a logic! or integer! result (its
// return kind is that type's id).
void routine_call(const Cell* fn) {
    Cell* rec = cells_of(buffer_of(fn->data3));
    RoutineBody entry = g_routine_entry ? g_routine_entry(get_int(&rec[FN_CODE])) : nullptr;
    i32 returns = get_int(&rec[FN_OWNER]);
    if (!entry) raise_error(Err::internal_not_done);
    // A routine without arguments still has its result slot.
    if (g_args.top == g_args.base) set_cell(stack_push_slot(), T_UNSET);
    i64 answer = entry(g_args.base);
    code_may_have_changed();
    if (returns == T_LOGIC) set_cell(g_args.base, T_LOGIC, answer != 0);
    else if (returns == T_INTEGER) set_cell(g_args.base, T_INTEGER, 0, u32(i32(answer)));
}

}  // namespace

namespace {

// The Near position set aside while a block runs, as two machine words: copied as a Cell,
// the compiler splits it into four loads and puts it back together with vector shuffles.
struct SavedNear {
    u64 words[2];
    SavedNear() { std::memcpy(words, &g_eval_cell, sizeof words); }
    void restore() const { std::memcpy(&g_eval_cell, words, sizeof words); }
};

// eval-block's steps with tracing off (and so off throughout, see eval_expr): no frame of
// its own (the caller's frame names the call, and exits unroll to their targets without
// it). Each expression pushes its value where the block began; the last one stays there
// (push mode) or becomes the caller's result (keep_in_caller). With tracing on, eval_block
// keeps a <body> frame, whose window the tracer's events report.
// The block is taken by value: the cell may sit in a buffer that the evaluation moves, and a
// caller's own copy then stays in registers.
// InlineConditional: a conditional met at this level runs inline instead of through
// eval_conditional_word. Function bodies take it, as most begin with `if` or `either`: one
// native call and its prologue fewer per call; the blocks the conditional runs take the
// call again, which bounds the inlining.
// A function body (InlineConditional) first tries its body plan (body_by_plan, below): a
// plan that made the whole body's value leaves it at `result`; one that stopped at an
// expression hands its position to the general steps.
__attribute__((always_inline)) inline i32 body_by_plan(const Cell& cell, Node code, i32 head, Cell* result);

template <bool InlineConditional = false>
__attribute__((always_inline)) inline Status run_block(const Cell code, bool keep_in_caller) {
    Node node = series_node(&code);
    i32 index = series_head(&code);
    if (index < 0) index = 0;
    Cell* result = g_args.top;
    if (index >= code_length(node)) {
        set_cell(stack_push_slot(), T_UNSET);
    } else if (InlineConditional && (index = body_by_plan(code, node, index, result)) < 0) {
        // Made by the plan, at result; a call plan's callee may have answered a status.
        if (index < -1) [[unlikely]] return Status(-2 - index);
    } else {
        const SavedNear saved_eval;
        set_cell(&g_eval_cell, code.header & ~CELL_NEW_LINE, u32(index), node, code.data3);
        for (;;) {
            g_eval_cell.data1 = u32(index);
            g_args.top = result;
            if (Status s = eval_expr<true, InlineConditional>(node, index, false, false)) {
                saved_eval.restore();
                return s;
            }
            if (index >= code_length(node)) break;
        }
        saved_eval.restore();
    }
    if (keep_in_caller) *g_args.base = *result;
    g_args.top = result + 1;
    return 0;
}

// if, unless and either, met with tracing off (recognised by their native entries, since
// their words can be rebound). Written with literal blocks, as they nearly always are, the
// condition is evaluated and the chosen block run in the native's frame, without pushing
// the blocks or calling the entry; the answer is the entry's. Otherwise the remaining
// arguments are taken as for any native and the entry is called.
constexpr u32 ENTRY_IF = 0, ENTRY_EITHER = 2;  // unless is entry 1
inline bool is_conditional_entry(u32 entry) { return entry <= ENTRY_EITHER; }

// The general way for a conditional whose condition is in place: its blocks are arguments.
__attribute__((noinline)) Status conditional_call(const Cell* fn, Node code, i32& pos, const Cell* name) {
    Node cache;
    CacheInfo info = cache_of(fn, &cache);
    if (Status s = plain_arguments(fn, cache, info, code, pos, name, 1)) return s;
    const i32 no_refinements[1] = {-1};
    return run_native_entry(fn->data1, no_refinements);
}

__attribute__((always_inline)) inline Status run_conditional(const Cell* fn, Node code, i32& pos, const Cell* name) {
    u32 entry = fn->data1;
    if (pos >= code_length(code)) raise_no_arg(fn, name, 0);
    if (Status s = eval_expr<true>(code, pos, false, false)) return s;
    u32 blocks = entry == ENTRY_EITHER ? 2 : 1;
    SeriesBuffer* b = buffer_of(code);
    const Cell* cells = cells_of(b) + pos;
    // A block followed by an operator is the operator's left operand: that argument is an
    // expression, taken the general way. (Between either's two blocks there is no operator.)
    if (pos + i32(blocks) > i32((b->tail - b->offset) >> 4) || type_of(cells) != T_BLOCK ||
        (blocks == 2 && type_of(cells + 1) != T_BLOCK) || infix_at(code, pos + i32(blocks))) [[unlikely]] {
        return conditional_call(fn, code, pos, name);
    }
    // either's checked truth, inline: out of line it was a call per conditional.
    bool truth;
    if (entry == ENTRY_EITHER) {
        if (type_of(g_args.base) == T_UNSET) [[unlikely]] raise_error(Err::script_no_return);
        truth = value_true(g_args.base);
    } else {
        truth = value_true(g_args.base) == (entry == ENTRY_IF);
    }
    // A branch, not a computed index: the block's cells are then read on the predicted
    // path without waiting for the condition, where a select made every step of the block
    // wait for it (calls ran 7 % faster). The empty asm keeps the compiler from turning
    // the branch back into a select.
    Cell chosen;
    if (entry == ENTRY_EITHER && !truth) {
        chosen = cells[1];
        asm volatile("");
    } else {
        chosen = cells[0];
    }
    pos += i32(blocks);
    if (!truth && entry != ENTRY_EITHER) {
        set_cell(g_args.base, T_NONE);
        g_args.top = g_args.base + 1;
        return 0;
    }
    return run_block(chosen, true);
}

// A call's status once its body ran, the call's state put back by `finish`: a return or exit
// aimed at this frame ends the call here with no status.
template <class Finish>
__attribute__((always_inline)) inline Status end_of_call(Status s, const CallFrame* frame, const Finish& finish) {
    if (s == CODE_RETURN || s == CODE_EXIT) {
        const bool mine = stack_top_frame() == frame;
        finish();
        if (mine) {
            g_system.thrown = 0;
            s = 0;
        }
    } else {
        finish();
    }
    return s;
}

// call-function without the native stack check (the caller made it). `saved_values` is the
// function context's values pointer before the call, put back however the call ends.
// Untraced: called with tracing off (see eval_expr); a function whose attributes switch
// tracing takes the general steps.
template <bool Untraced = false>
__attribute__((always_inline)) inline Status run_function_steps(const Cell f, const Cell* reference,
                                                                u32 callback_class, Off saved_values) {
    if (Untraced && (f.header & (FN_TRACE | FN_NO_TRACE))) [[unlikely]]
        return run_function_steps<false>(f, reference, callback_class, saved_values);
    Cell* rec = cells_of(buffer_of(f.data3));
    Cell body = rec[FN_BODY];
    Node ctx = f.data1;
    CallFrame* frame = stack_top_frame();
    const bool saved_active = !Untraced && g_trace.active;
    if (!Untraced && g_trace.active && callback_class) {
        trace_fire(EV_CALL, nullptr, -1, &f, reference);
    }
    // The body reads its arguments and locals through the context, pointed at this window.
    context_cell(ctx)->data2 = off_of(g_args.base);
    const Node saved_running = g_running_context;
    Cell* const saved_running_values = g_running_values;
    g_running_context = ctx;
    g_running_values = g_args.base;
    frame->header |= FRAME_RETURN_TARGET;
    if (!Untraced && (f.header & (FN_TRACE | FN_NO_TRACE))) [[unlikely]] {
        if (f.header & FN_TRACE) g_trace.active = g_trace.on;
        if (f.header & FN_NO_TRACE) g_trace.active = false;
    }
    Status s = 0;
    // A plain struct rather than a capturing lambda: the lambda's captures cost a table of
    // addresses built on every call.
    struct Restore {
        bool active;
        CallFrame* frame;
        Node ctx;
        Off values;
        Node running;
        Cell* running_values;
        __attribute__((always_inline)) void operator()() const {
            // Untraced, a body that returns has switched off any tracing it switched on
            // (the catch handlers below put the switch back themselves).
            if (!Untraced) g_trace.active = active;
            frame->header &= ~FRAME_RETURN_TARGET;
            context_cell(ctx)->data2 = values;
            g_running_context = running;
            g_running_values = running_values;
        }
    };
    const Restore finish{saved_active, frame, ctx, saved_values, saved_running, saved_running_values};
    try {
        if (!Untraced && g_trace.active) {
            Cell b = body;
            trace_fire(EV_PROLOG, &b, -1, &f, reference);
        }
        if (type_of(&body) == T_BLOCK) {
            s = !Untraced && g_trace.active ? eval_block(&body, true) : run_block<true>(body, true);
        } else {
            set_cell(g_args.base, T_UNSET);
            g_args.top = g_args.base + 1;
        }
        if (!Untraced && g_trace.active) {
            u32 pending = g_system.thrown;
            g_system.thrown = 0;
            Cell b = body;
            trace_fire(EV_EPILOG, &b, -1, &f, reference);
            g_system.thrown = pending;
        }
    } catch (SystemThrow& t) {
        code_may_have_changed();  // thrown past the native that raised it
        // A return or exit that crossed C++ code on its way to this frame ends the call.
        bool mine = (t.code == CODE_RETURN || t.code == CODE_EXIT) && stack_top_frame() == frame;
        g_trace.active = saved_active;
        finish();
        if (!mine) throw;
        s = t.code;
    } catch (...) {
        g_trace.active = saved_active;
        finish();
        throw;
    }
    s = end_of_call(s, frame, finish);
    if (!Untraced && saved_active && callback_class && !s) trace_fire(EV_RETURN, nullptr, -1, g_args.base, reference);
    return s;
}

KEL_WHOLE_CELLS Status run_function(const Cell* fn, const Cell* reference, u32 callback_class) {
    return run_function_steps(*fn, reference, callback_class, context_cell(fn->data1)->data2);
}

}  // namespace

// call-function: runs a function! whose frame is open and whose arguments are in place.
Status call_function(Cell* fn, Node, const Cell* reference, u32 callback_class) {
    code_may_have_changed();
    check_native_stack();
    return run_function(fn, reference, callback_class);
}

namespace {

// eval-code's steps, inlined into eval_code and into eval_word_call (the commonest caller,
// whose constant arguments drop the infix and path cases, and which runs with tracing off:
// Untraced, see eval_expr). FunctionOnly: `fn` is a function!, the other cases compiled out.
template <bool Untraced = false, bool FunctionOnly = false>
__attribute__((always_inline)) inline Status eval_code_steps(const Cell* fn_in, Node code, i32& pos, const Cell* name,
                                                            const PathCall* path, bool infix, Cell* left) {
    Cell fn = *fn_in;
    if (!Untraced && g_trace.active) {
        Cell n = *frame_name(name);
        trace_code(EV_OPEN, code, pos, &n, nullptr);
    }
    // The left operand becomes the first slot of an operator's frame. Any other call's frame
    // opens where its expression began, so its answer is left there: the local copy of the
    // function value keeps it alive meanwhile.
    if (infix) g_args.top = left;
    Status s;
    switch (FunctionOnly ? u32(T_FUNCTION) : u32(type_of(&fn))) {
        case T_NATIVE: case T_ACTION: {
            // Nested calls without a block between them recurse here alone.
            if (!infix) check_native_stack();
            stack_open_frame(frame_name(name), FH_INTERP_NATIVE);
            if (infix) g_args.top = g_args.base + 1;
            if (!path && !infix && type_of(&fn) == T_NATIVE && is_conditional_entry(fn.data1) &&
                (Untraced || !g_trace.active)) {
                s = run_conditional(&fn, code, pos, name);
                break;
            }
            Node cache;
            CacheInfo info = cache_of(&fn, &cache);
            if (!path && !infix && info.plain) {
                // Evaluated arguments alone and no refinement requested (most calls of
                // natives and actions): eval_arguments' steps for such a spec, without its
                // general cases.
                if ((s = plain_arguments<Untraced>(&fn, cache, info, code, pos, name))) return s;
                i32 refs[MAX_BUILTIN_REFINEMENTS];
                refs[0] = -1;
                for (u32 r = 1; r < info.refinements; ++r) refs[r] = -1;
                if (type_of(&fn) == T_NATIVE) s = run_native_entry(fn.data1, refs);
                else run_action_entry(fn.data1, refs);
            } else {
                s = eval_arguments(&fn, code, pos, name, path, infix);
            }
            break;
        }
        case T_ROUTINE:
            check_native_stack();
            stack_open_frame(frame_name(name), FH_INTERP_NATIVE);
            if (infix) g_args.top = g_args.base + 1;
            s = eval_arguments(&fn, code, pos, name, path, infix);
            if (!s) routine_call(&fn);
            break;
        case T_FUNCTION: {
            check_native_stack();
            // The frame restores the context's values pointer however the call ends.
            Off values = context_cell(fn.data1)->data2;
            stack_open_frame(frame_name(name), FH_INTERP_FUNCTION);
            CallFrame* f = g_calls.top - 1;
            f->fn_context = fn.data1;
            f->fn_values = values;
            if (infix) g_args.top = g_args.base + 1;
            const Cell* cc = cache_cell(&fn);
            if (!path && !infix && simple_call_cache(cc) &&
                (Untraced || !(cc->data3 & 0x7FFF0000))) {
                // Evaluated arguments alone, and no refinement flags to set up (untraced,
                // locals at most): what eval_arguments does for such a spec, without its
                // general cases.
                const CacheInfo info = unpack(cc);
                if ((s = plain_arguments<Untraced>(&fn, cc->data2, info, code, pos, name))) return s;
                if (Untraced && info.locals) push_locals(info.locals);
            } else {
                s = eval_arguments(&fn, code, pos, name, path, infix);
                if (s) return s;
            }
            s = run_function_steps<Untraced>(fn, name, 0, values);
            break;
        }
        default: fatal_no_switch();
    }
    if (s) return s;
    stack_unwind();
    if (!Untraced && g_trace.active) trace_code(EV_RETURN, code, pos, g_args.top - 1, frame_name(name));
    return 0;
}

KEL_WHOLE_CELLS Status eval_code(const Cell* fn_in, Node code, i32& pos, const Cell* name, const PathCall* path, bool infix,
                                 Cell* left) {
    return eval_code_steps(fn_in, code, pos, name, path, infix, left);
}

// A function value met as the head of a path, or selected by one, is called with the
// remaining elements as refinements.
inline bool is_callable(u32 t) { return t == T_NATIVE || t == T_ACTION || t == T_FUNCTION || t == T_ROUTINE; }

// The commonest path, `object/field` read or set with tracing off, skips the general walk:
// the slot of the field it names, with the object in `obj` and the field's cache entry in
// `field`; null for any other shape (a head index below zero included), or a field the
// object lacks, which the walk reports. Nothing here allocates: slot and entry are good
// until the next allocation.
__attribute__((always_inline)) inline Cell* object_path_slot(const Cell* path, const Cell*& obj,
                                                             const FieldCacheEntry*& field) {
    SeriesBuffer* pb = buffer_of(series_node(path));
    i32 head = series_head(path);
    if (head < 0 || head + 2 != i32((pb->tail - pb->offset) >> 4)) return nullptr;
    const Cell* els = cells_of(pb) + head;
    if (type_of(els) != T_WORD || type_of(els + 1) != T_WORD) return nullptr;
    obj = word_slot(els);
    if (!obj || type_of(obj) != T_OBJECT) return nullptr;
    field = find_field(object_context(obj), word_symbol(els + 1));
    if (!field) return nullptr;
    SeriesBuffer* vb = buffer_of(field->values);
    if (u32(field->index) >= u32((vb->tail - vb->offset) >> 4)) return nullptr;
    return cells_of(vb) + field->index;
}

// The value of a paren holding one built-in operator on two operands that need no
// evaluation, `(i * 7)`, as an operator's right operand: computed with the inline
// arithmetic; null for any other paren, or operands the arithmetic leaves to the action.
// Nothing in such a paren can fail, call, allocate or be traced, so it needs no Near
// position and no depth count. The answer is good until the next evaluation step.
// `c` is the paren's first of three cells.
__attribute__((noinline)) const Cell* paren_number_steps(const Cell* c, const Cell* opv) {
    static Cell answer;
    i32 fast = fast_operator_code(opv);
    if (fast < 0) return nullptr;
    const Cell* left = number_operand<false>(c);
    if (!left) return nullptr;
    Cell v = *left;
    const Cell* right = number_operand<false>(c + 2);
    if (!right || !fast_apply(fast, &v, right)) return nullptr;
    answer = v;
    return &answer;
}

// The shape test first, so that other parens (a call, `(f x y)`, `(select m k)`) pay a few
// instructions: the middle word must be a global word holding an operator, read straight
// from the global slot. An operator word bound elsewhere takes the general steps.
__attribute__((noinline)) const Cell* paren_number(const Cell* paren) {
    SeriesBuffer* b = buffer_of(series_node(paren));
    i32 head = series_head(paren);
    if (head < 0 || head + 3 != i32((b->tail - b->offset) >> 4)) return nullptr;
    const Cell* c = cells_of(b) + head;
    if (type_of(c + 1) != T_WORD) return nullptr;
    Node ctx = word_context(c + 1);
    if (ctx != g_global_context && ctx) return nullptr;
    const GlobalValuesView view = g_global_values_view;
    u32 index = u32(word_index(c + 1));
    if (index >= view.length || type_of(view.cells + index) != T_OP) return nullptr;
    return paren_number_steps(c, view.cells + index);
}

// Whether a path's field value is its result as it stands: not unset (the walk's error), and
// for a path that is not a get-path, no function (the walk calls it).
inline bool plain_field_value(const Cell* v, bool get) {
    u32 t = type_of(v);
    return t != T_UNSET && (get || !is_callable(t));
}

// Sets the field through its slot when the object has no change handler, as
// set_word_in_context does: the context's word gets the changed mark. False (nothing done)
// when a handler is due.
// The write itself, the field's word in `words` at `index`.
__attribute__((always_inline)) inline void write_field(Node words, i32 index, Cell* slot, const Cell& value) {
    cells_of(buffer_of(words))[index].header |= CHANGED_MARK;
    *slot = value;
}
inline bool set_object_field(const Cell* obj, const FieldCacheEntry* field, Cell* slot, const Cell* value) {
    if (obj->data3) return false;
    write_field(field->words, field->index, slot, *value);
    return true;
}

// The value an `object/field` path gives as it stands, for the fast expression steps; null
// when it is not such a path or its field is unset or a function.
__attribute__((noinline)) const Cell* object_path_value(const Cell* path) {
    const Cell* obj;
    const FieldCacheEntry* field;
    const Cell* slot = object_path_slot(path, obj, field);
    return slot && plain_field_value(slot, false) ? slot : nullptr;
}

// The number an `object/field` path holds, for an operator's right operand; null when it
// holds anything else or is not such a path.
__attribute__((noinline)) const Cell* object_path_number(const Cell* path) {
    const Cell* obj;
    const FieldCacheEntry* field;
    const Cell* slot = object_path_slot(path, obj, field);
    return slot && (type_of(slot) == T_INTEGER || type_of(slot) == T_FLOAT) ? slot : nullptr;
}

Status eval_path(const Cell* path_in, Node code, i32& pos, bool set, bool get, bool case_, const Cell* set_value) {
    // A set may edit a block: the epoch moves on after the write (a paren in the path may
    // run plans before it), however the path ends.
    struct EditDone {
        bool set;
        ~EditDone() {
            if (set) code_may_have_changed();
        }
    } edit_done{set};
    Cell* start = g_args.top;
    Cell* path = stack_push(path_in);
    Node pnode = series_node(path);
    i32 head = series_head(path);
    if (head < 0) head = 0;
    if (head >= code_length(pnode)) raise_error(Err::script_empty_path);
    if (g_trace.active) {
        trace_fire(EV_ENTER, path, head, nullptr, nullptr);
        trace_fire(EV_FETCH, path, head, code_cells(pnode) + head, nullptr);
    }
    Cell first = code_cells(pnode)[head];
    if (type_of(&first) != T_WORD) raise_error(Err::script_word_first, path);
    Cell* hv = word_slot(&first);
    if (!hv && word_index(&first) < 0) hv = get_word_value_ptr(&first);
    Cell headv = hv ? *hv : Cell{T_UNSET, 0, 0, 0};
    if (type_of(&headv) == T_OBJECT && !g_trace.active) {
        const Cell* obj;
        const FieldCacheEntry* field;
        if (Cell* slot = object_path_slot(path, obj, field)) {
            if (set ? set_object_field(obj, field, slot, set_value) : plain_field_value(slot, get)) {
                *start = set ? *set_value : *slot;
                g_args.top = start + 1;
                return 0;
            }
        }
    }
    if (is_callable(type_of(&headv))) {
        if (set) raise_error(Err::script_invalid_path_set, path);
        if (get) raise_error(Err::script_invalid_path_get, path);
        PathCall pc{path, head};
        Status s = eval_code(&headv, code, pos, &first, &pc, false, nullptr);
        if (s) return s;
        // Result above the path slot: bring it down.
        *start = g_args.top[-1];
        g_args.top = start + 1;
        if (g_trace.active) trace_fire(EV_EXIT, path, code_length(pnode), start, nullptr);
        return 0;
    }
    if (type_of(&headv) == T_UNSET) raise_error(Err::script_unset_path, path, &first);
    // Walk: parent, previous container and previous element stay rooted on the stack.
    Cell* parent = stack_push(&headv);
    Cell* gparent = stack_push(&g_none_cell);
    Cell* p_item = stack_push(&first);
    Cell* selector = stack_push_slot();
    set_cell(selector, T_NONE);
    // The previous container of the first element: the object or function owning the
    // head's context when that is not the global context.
    if (word_context(&first) && word_context(&first) != g_global_context) {
        *gparent = *context_owner(word_context(&first));
    }
    Cell* work_top = g_args.top;
    i32 n = code_length(pnode);
    for (i32 i = head + 1; i < n; ++i) {
        Cell el = code_cells(pnode)[i];
        if (g_trace.active) trace_fire(EV_FETCH, path, i, &el, nullptr);
        switch (type_of(&el)) {
            case T_GET_WORD: *selector = *fetch_word(&el); break;
            case T_PAREN: {
                stack_open_named(g_sym_anon, FH_INTERP_NATIVE);
                Status s = eval_block(&el, true);
                if (s) return s;
                stack_unwind();
                *selector = g_args.top[-1];
                g_args.top = work_top;
                break;
            }
            default: *selector = el; break;
        }
        if (g_trace.active) trace_fire(EV_PUSH, path, i, selector, nullptr);
        if (type_of(selector) == T_UNSET) raise_error(Err::script_invalid_path, path, &el);
        bool last = i == n - 1;
        auto fn = handler<A_EVAL_PATH>(type_of(parent));
        if (!fn) {
            Cell dt;
            set_cell(&dt, T_DATATYPE, type_of(parent));
            Cell cut = *clone_block(path, false, false);
            ks_set_tail(&cut, i);  // up to the part that gave the value without path access
            raise_error(Err::script_bad_path_type, path, &dt, &cut);
        }
        Cell* setv = (set && last) ? const_cast<Cell*>(set_value) : nullptr;
        // A set that changes a value held in the cell itself (an event's type) changes the
        // walk's copy: the head word gets the changed value back.
        bool write_back = setv && i == head + 1 && !is_series_type(type_of(parent));
        Cell before = *parent;
        Cell* r = fn(parent, selector, setv, path, gparent, p_item, i - head, case_, get, last);
        if (write_back && std::memcmp(&before, parent, sizeof(Cell)) != 0) set_word_value(&first, parent);
        Cell result = *r;
        g_args.top = work_top;
        if (!get && !set && is_callable(type_of(&result))) {
            PathCall pc{path, i};
            Status s = eval_code(&result, code, pos, &el, &pc, false, nullptr);
            if (s) return s;
            *start = g_args.top[-1];
            g_args.top = start + 1;
            if (g_trace.active) trace_fire(EV_EXIT, path, n, start, nullptr);
            return 0;
        }
        *gparent = *parent;
        *p_item = el;
        *parent = result;
    }
    Cell final = *parent;
    if (g_trace.active) trace_fire(EV_EXIT, path, n, &final, nullptr);
    g_args.top = start;
    stack_push(&final);
    return 0;
}

// eval-expression in push mode: exactly one new value on the stack when it answers 0.
__attribute__((noinline)) Status eval_expr_slow(Node code, i32& pos, bool no_infix, bool passive) {
    Cell* start = g_args.top;
    Cell v = cells_of(buffer_of(code))[pos];
    if (g_trace.active) trace_code(EV_FETCH, code, pos, &v, nullptr);
    switch (type_of(&v)) {
        case T_WORD: {
            ++pos;
            const Cell* val = fetch_word(&v);
            switch (type_of(val)) {
                case T_UNSET: raise_error(Err::script_no_value, &v);
                case T_NATIVE: case T_ACTION: case T_FUNCTION: case T_ROUTINE: {
                    Status s = eval_code(val, code, pos, &v, nullptr, false, nullptr);
                    if (s) return s;
                    break;
                }
                case T_OP: raise_error(Err::script_no_op_arg, &v);
                default:
                    stack_push(val);
                    pushed(code, pos - 1);
                    break;
            }
            break;
        }
        case T_SET_WORD: return eval_set_word<false>(code, pos);
        case T_SET_PATH: {
            ++pos;
            if (pos >= code_length(code)) raise_error(Err::script_need_value, &v);
            stack_open_frame(&g_word_set_path, FH_INTERP_NATIVE);
            Status s = eval_expr(code, pos, false, false);
            if (s) return s;
            if (g_trace.active) trace_code(EV_SET, code, pos, g_args.base, &v);
            if (type_of(g_args.base) == T_UNSET) raise_error(Err::script_need_value, &v);
            s = eval_path(&v, code, pos, true, false, false, g_args.base);
            if (s) return s;
            *g_args.base = g_args.top[-1];
            stack_unwind();
            return 0;
        }
        case T_GET_WORD:
            ++pos;
            stack_push(word_slot(&v) ? word_slot(&v) : get_word_value_ptr(&v));
            pushed(code, pos - 1);
            break;
        case T_LIT_WORD:
            ++pos;
            v.header = (v.header & ~CELL_TYPE_MASK & ~CELL_NEW_LINE) | T_WORD;
            stack_push(&v);
            pushed(code, pos - 1);
            break;
        case T_PATH: {
            ++pos;
            Status s = eval_path(&v, code, pos, false, false, false, nullptr);
            if (s) return s;
            break;
        }
        case T_GET_PATH: {
            ++pos;
            Status s = eval_path(&v, code, pos, false, true, false, nullptr);
            if (s) return s;
            break;
        }
        case T_LIT_PATH:
            ++pos;
            v.header = (v.header & ~CELL_TYPE_MASK) | T_PATH;
            v.data3 = 0;
            stack_push(&v);
            pushed(code, pos - 1);
            break;
        case T_PAREN: {
            // Its eval frame leaves the value pushed where this expression began.
            ++pos;
            const ParenDepth depth;
            Status s = eval_block(&v, false);
            if (s) return s;
            break;
        }
        case T_OP: raise_error(Err::internal_not_done);
        case T_NATIVE: case T_ACTION: case T_FUNCTION: case T_ROUTINE: {
            ++pos;
            if (passive) {
                stack_push(&v);
                break;
            }
            Status s = eval_code(&v, code, pos, nullptr, nullptr, false, nullptr);
            if (s) return s;
            break;
        }
        case T_ISSUE: {
            ++pos;
            u32 sym = resolve_symbol_alias(word_symbol(&v));
            if ((sym == g_sym_system || sym == g_sym_system_global) && pos < code_length(code) &&
                type_of(code_cells(code) + pos) == T_BLOCK)
                raise_error(Err::internal_kel_system);
            stack_push(&v);
            pushed(code, pos - 1);
            break;
        }
        default:
            ++pos;
            stack_push(&v);
            pushed(code, pos - 1);
            break;
    }
    if (no_infix) return 0;
    const Cell* opv = infix_at(code, pos);
    return opv ? eval_infix<false>(code, pos, start, opv) : 0;
}

// Set-words and set-paths whose value needs no call (see quiet_set_word and the plans below)
// have an entry keyed by the code block's node and the position: a plan (state PLAN_READY),
// the quiet walk without a plan (PLAN_NONE: the value has no plan's shape), or a miss (a
// count of skips): the next time the general steps follow at once, with no attempt paid
// again, until the count runs out. A walk refused by a call (a word holding a function, a
// native or an action the walk does not compute) makes a miss with no count (QUIET_CALL):
// such a word goes on calling until it is rebound, and the entry then costs one test and no
// write. Every collection empties the table (it may hand the block's node to another block,
// and it renumbers the nodes a plan keeps), so a call rebound to a value is tried again after
// the next one: the entries only choose which steps run.
struct QuietMiss {
    u64 key;  // the block's node in the high half, the position in the low half
    i32 state;
};
constexpr i32 PLAN_READY = 0, PLAN_NONE = -1, QUIET_CALL = -2;
constexpr u32 QUIET_MISSES = 256;
constexpr i32 QUIET_RETRY = 64;
QuietMiss g_quiet_misses[QUIET_MISSES];
inline u64 quiet_key(Node code, i32 pos) { return (u64(code) << 32) | u32(pos); }
inline QuietMiss& quiet_miss(Node code, i32 pos) { return g_quiet_misses[(code ^ (u32(pos) << 3)) & (QUIET_MISSES - 1)]; }
// No block has node 0, so a zero key matches nothing.
void forget_body_plans();
// Plans pay off for code that runs again. The library's boot code runs once, and planning
// it wrote some forty pages of the plan tables at every start: see set_planning.
bool g_planning = true;
void forget_quiet_misses() {
    std::memset(g_quiet_misses, 0, sizeof g_quiet_misses);
    forget_body_plans();
}
bool run_set_word_plan(QuietMiss& entry, Node code, i32& pos);
bool quiet_set_word_entry(QuietMiss& entry, Node code, i32& pos);

// A set-word and the expression after it, which takes every operator that follows. The
// value is evaluated in a frame named by the word, so that errors name the assignment.
// Untraced: met with tracing off (see eval_expr); then a value that needs no call is made
// and assigned first without the frame, which nothing could see.
template <bool Untraced>
__attribute__((noinline)) Status eval_set_word(Node code, i32& pos) {
    if constexpr (Untraced) {
        QuietMiss& miss = quiet_miss(code, pos);
        if (miss.key != quiet_key(code, pos)) {
            if (quiet_set_word_entry(miss, code, pos)) return 0;
        } else if (miss.state == PLAN_READY) {
            if (run_set_word_plan(miss, code, pos)) return 0;
        } else if (miss.state == QUIET_CALL) {
        } else if (miss.state == PLAN_NONE) {
            if (quiet_set_word_entry(miss, code, pos)) return 0;
        } else if (--miss.state == 0) {
            miss.key = 0;
        }
    }
    const Cell word = code_cells(code)[pos];
    ++pos;
    stack_open_frame_at(word.data2, word.data1, FH_INTERP_NATIVE);
    if (pos >= code_length(code)) raise_error(Err::script_need_value, &word);
    if (Status s = eval_expr<Untraced>(code, pos, false, false)) return s;
    Cell* value = g_args.base;
    if (!Untraced && g_trace.active) trace_code(EV_SET, code, pos, value, &word);
    if (type_of(value) == T_UNSET) raise_error(Err::script_need_value, &word);
    assign_word(&word, value);
    stack_unwind();
    return 0;
}

// The native or action behind an op! value, called on the operands in its open frame. Out of
// line: built where the inline arithmetic runs, the converted cell cost that path a dozen
// instructions.
__attribute__((noinline)) Status call_operator_entry(const Cell* op, const Cell* name) {
    Cell fn = *op;
    fn.header = (fn.header >> 16) & 0xFF;
    return call_with_arguments(&fn, name);
}

// One operator that the inline arithmetic did not settle: `opv` is the operator word's value
// at pos, `fast` its fast_operator_code when the right operand must be evaluated first.
template <bool Untraced>
Status apply_operator(Node code, i32& pos, Cell* start, const Cell* opv, i32 fast) {
    Cell op = *opv;
    Cell opword = code_cells(code)[pos];
    if (!Untraced && g_trace.active) trace_code(EV_FETCH, code, pos, &opword, nullptr);
    ++pos;
    if (fast >= 0) {
        // The right operand is an expression: evaluate it in the operator's frame, as the
        // call would, then compute inline when the operands allow it.
        g_args.top = start;
        stack_open_frame(&opword, FH_INTERP_NATIVE);
        g_args.top = start + 1;
        Status s = eval_expr<Untraced>(code, pos, true, false);
        if (s) return s;
        if ((!Untraced && g_trace.active) || !fast_apply(fast, start, start + 1)) {
            s = call_operator_entry(&op, &opword);
            if (s) return s;
        }
        stack_unwind();
        return 0;
    }
    op.header = (op.header >> 16) & 0xFF;
    return eval_code(&op, code, pos, &opword, nullptr, true, start);
}

// Infix operators apply left to right to the value so far, which is at `start`; `opv` is
// the value of the operator word at pos (found by infix_at). Untraced: met with tracing off
// (see eval_expr).
template <bool Untraced>
__attribute__((noinline)) Status eval_infix(Node code, i32& pos, Cell* start, const Cell* opv) {
    do {
        SeriesBuffer* b = buffer_of(code);
        Cell* next = cells_of(b) + pos;
        g_args.top = start + 1;
        // Built-in arithmetic and comparisons on plain numbers run inline.
        i32 fast = (!Untraced && g_trace.active) || g_general_steps || pos + 1 >= i32((b->tail - b->offset) >> 4)
                       ? -1
                       : fast_operator_code(opv);
        if (fast >= 0) {
            // A literal number or a word holding one needs no frame: compute at once. Nothing
            // here allocates, so opv and the code cells are still good.
            const Cell* rv = number_operand(next + 1);
            if (rv && fast_apply(fast, start, rv)) {
                pos += 2;
                continue;
            }
        }
        if (Status s = apply_operator<Untraced>(code, pos, start, opv, fast)) return s;
    } while ((opv = infix_at(code, pos)));
    return 0;
}

// A word whose value is a native, action, function or routine, met with tracing off: the
// call, then the operators after it. The steps of eval_expr_slow's word case, without
// looking the word up a second time. `word_cell` is the word in the code: read before
// anything can move the code.
// FunctionOnly: the value is a function!, and the call steps hold that case alone. Words
// holding natives, actions and routines take the other instance: each is laid out and
// inlined for its own calls, where one instance for both gave the function calls' hot
// steps as out-of-line calls (the compiler's inlining budget spent on the other cases).
template <bool FunctionOnly>
KEL_WHOLE_CELLS Status eval_word_call(Node code, i32& pos, const Cell* word_cell, const Cell* fn, bool no_infix) {
    Cell* start = g_args.top;
    Cell word = *word_cell;
    // eval_expr came here for a word: the frame takes its name without looking again.
    if (type_of(&word) != T_WORD) __builtin_unreachable();
    ++pos;
    if (Status s = eval_code_steps<true, FunctionOnly>(fn, code, pos, &word, nullptr, false, nullptr)) return s;
    if (no_infix) return 0;
    const Cell* opv = infix_at(code, pos);
    return opv ? eval_infix<true>(code, pos, start, opv) : 0;
}

// if, unless or either met through its word with tracing off: its frame opens where the
// expression began, with no slot for the native below it (the native's entry is all the
// call needs, and the local copy keeps the value alive), so the answer is left in place.
// StackChecked: the caller checked the native stack in this same native frame (a function
// call, for the conditionals met directly in its body: the expressions before them have
// returned, so the stack stands where it was checked).
template <bool StackChecked>
__attribute__((always_inline)) inline Status conditional_word_steps(Node code, i32& pos, const Cell* word_cell,
                                                                    const Cell* fnv, bool no_infix) {
    Cell* start = g_args.top;
    const Cell fn = *fnv;
    const Cell word = *word_cell;
    ++pos;
    if (!StackChecked) check_native_stack();
    stack_open_frame_at(word.data2, word.data1, FH_INTERP_NATIVE);
    if (Status s = run_conditional(&fn, code, pos, &word)) return s;
    stack_unwind();
    if (no_infix) return 0;
    const Cell* opv = infix_at(code, pos);
    return opv ? eval_infix<true>(code, pos, start, opv) : 0;
}

// The same out of line, for every other place a conditional is met.
__attribute__((noinline)) Status eval_conditional_word(Node code, i32& pos, const Cell* word_cell, const Cell* fnv,
                                                      bool no_infix) {
    return conditional_word_steps(code, pos, word_cell, fnv, no_infix);
}

// A paren met with tracing off: its block, with none of eval_block's traced steps to set up.
__attribute__((noinline)) Status eval_paren(const Cell* paren) {
    check_native_stack();
    const ParenDepth depth;
    return run_block(*paren, false);
}

// Whether a value is pushed as it stands when met in code: one bit per type id.
constexpr u64 type_bit(u32 t) { return u64(1) << t; }
constexpr u64 EVALUATED_TYPES = type_bit(T_WORD) | type_bit(T_SET_WORD) | type_bit(T_GET_WORD) | type_bit(T_LIT_WORD) |
                                type_bit(T_PATH) | type_bit(T_SET_PATH) | type_bit(T_GET_PATH) | type_bit(T_LIT_PATH) |
                                type_bit(T_PAREN) | type_bit(T_OP) | type_bit(T_NATIVE) | type_bit(T_ACTION) |
                                type_bit(T_FUNCTION) | type_bit(T_ROUTINE) | type_bit(T_ISSUE);
constexpr u64 CALLED_TYPES = type_bit(T_UNSET) | type_bit(T_OP) | type_bit(T_NATIVE) | type_bit(T_ACTION) |
                             type_bit(T_FUNCTION) | type_bit(T_ROUTINE);
// As tables over every header type byte: one load and test where the bit tests took five.
struct TypeTable {
    bool plain[256];
    constexpr explicit TypeTable(u64 excluded) : plain{} {
        for (u32 t = 0; t < 256; ++t) plain[t] = t >= 64 || !((excluded >> t) & 1);
    }
};
inline constexpr TypeTable PLAIN_VALUES{EVALUATED_TYPES};
inline constexpr TypeTable PLAIN_WORD_VALUES{CALLED_TYPES};
inline bool is_plain_value(u32 t) { return PLAIN_VALUES.plain[t & 0xFF]; }
inline bool is_plain_word_value(u32 t) { return PLAIN_WORD_VALUES.plain[t & 0xFF]; }

// ---- set-words whose value needs no call ------------------------------------------------------
//
// `s: remainder s + (i * 7) 1000003`, met with tracing off: when the value is made of literals,
// words and object/field paths holding plain values, parens of such expressions, built-in
// operators and prefix calls of the arithmetic actions (add, subtract, multiply, remainder,
// and~, or~, xor~) on operands the inline arithmetic computes, nothing in it can call,
// allocate, fail or be traced. Its value is then made here, without the frames, the Near
// positions and the argument windows of the general steps, and assigned when the word's slot
// takes a plain write. Anything else (a function or other native met, an error to raise, a
// result the arithmetic leaves to the action, an object's field, an unset value) answers
// false having changed nothing, and the general steps make the value from the start; they
// then raise or call as they always do. The code is read as it stands at every use: a rebound
// word, an edited block or a moved buffer is seen at once; between uses only the entries
// above are kept (misses, and plans checked against the code at every use: see below).

// Parens and calls nest this deep at most (a paren holding itself goes to the general steps,
// which report the overflow).
constexpr i32 QUIET_DEPTH = 8;
// The most argument cells and call frames the general steps take for a value the walk can
// make, at that depth (each level an operator's frame and slot, and a paren's or call's
// frame and slot; the set-word's frame): short of it, the walk is not tried (see
// stacks_hold).
constexpr u32 QUIET_ROOM = 2 * QUIET_DEPTH + 4;

// The expression at pos into *out: the position after it, or -1 when it needs the general
// steps. Positions are passed by value so that the inline steps keep theirs in a register.
i32 quiet_expr(const Cell* cells, i32 length, i32 pos, Cell* out, i32 depth);

// An argument: a literal with nothing after it that could be an operator (`1000003` before
// the end or a literal) is taken here; any other expression by the call.
__attribute__((always_inline)) inline bool quiet_argument(const Cell* cells, i32 length, i32& pos, Cell* out,
                                                          i32 depth) {
    if (pos < length && (type_of(cells + pos) == T_INTEGER || type_of(cells + pos) == T_FLOAT) &&
        (pos + 1 >= length || type_of(cells + pos + 1) != T_WORD)) {
        *out = cells[pos];
        ++pos;
        return true;
    }
    pos = quiet_expr(cells, length, pos, out, depth);
    return pos >= 0;
}

// The argument cache of an arithmetic action called as a prefix (`remainder s 1000003`) that
// the walk and the plans compute inline, with its arithmetic code in `code`; null for any
// other action. Its spec as the general call checks it: two evaluated arguments, whose types
// the caller tests (an action made with another spec is taken as it says).
__attribute__((always_inline)) inline const Cell* inline_action_cache(const Cell* action, i32& code) {
    code = fast_action_code(action->data1);
    if (code < 0) return nullptr;
    const Cell* cache = cache_cell(action);
    if (type_of(cache) != T_BLOCK || (cache->data3 & (CACHE_BUILT | 0xFF)) != (CACHE_BUILT | 2) ||
        !(cache->header & CACHE_PLAIN))
        return nullptr;
    return cache;
}

// Set by a walk refused by a call: a word holding a native or routine, a function the walk
// cannot call by its body plan (see quiet_call), or an action other than the arithmetic ones
// (whose cache may just not be built yet). The caller
// clears it before the walk and makes its miss last (QUIET_CALL) when it is set.
bool g_quiet_met_call = false;

// A call of a function whose body runs by its body plan (see quiet_function_call, with the
// body plans below): the answer, or why it was refused.
enum QuietCall { CALL_DONE, CALL_LATER, CALL_NEVER };
constexpr u32 QUIET_CALL_ARGS = 6;
QuietCall quiet_function_call(const Cell* fn, const Cell* args, Cell* out);
// What such a call reads of the function's record: its argument cache's summary and its body
// block. A record is written once, when the function is made, and its cache once, when first
// built, so a plan keeps these for the function value it was made with (see PS_CALL) and
// skips reading them while it calls that same value.
struct CalleeSite {
    u64 body_key;    // quiet_key of the body's node and head
    u32 body_set;    // body_set_index of the same
    Node body;
    i32 head;
    Node typesets;   // the cache's typesets, one per argument
    u32 main, locals;
    bool untyped;
};
inline QuietCall read_callee(const Cell* fn, CalleeSite& site);
QuietCall quiet_planned_call(const CalleeSite& site, const Cell* fn, const Cell* args, Cell* out);
// The arguments of a function the walk and the plans may call (a built cache of a simple
// spec, QUIET_CALL_ARGS arguments at most), else -1.
inline i32 quiet_arity(const Cell* fn) {
    const Cell* cc = cache_cell(fn);
    if (!simple_call_cache(cc)) return -1;
    const u32 main = unpack(cc).main;
    return main <= QUIET_CALL_ARGS ? i32(main) : -1;
}

// A word holding a function at pos, its arguments made by the walk and its body by its plan.
// Refused for good (the set-word's miss lasts, as for any other call) when the spec or the
// body will not change on their own; a cache not built yet or a body not planned yet is
// tried again after the miss's count.
__attribute__((noinline)) bool quiet_call(const Cell* cells, i32 length, i32& pos, const Cell* val, Cell* out,
                                          i32 depth) {
    const Cell fn = *val;
    const i32 main = quiet_arity(&fn);
    if (main < 0) {
        const Cell* cc = cache_cell(&fn);
        if (type_of(cc) == T_BLOCK && (cc->data3 & CACHE_BUILT)) g_quiet_met_call = true;
        return false;
    }
    Cell args[QUIET_CALL_ARGS];
    ++pos;
    for (i32 a = 0; a < main; ++a)
        if (!quiet_argument(cells, length, pos, args + a, depth + 1)) return false;
    const QuietCall r = quiet_function_call(&fn, args, out);
    if (r == CALL_NEVER) g_quiet_met_call = true;
    return r == CALL_DONE;
}

// One operand (no operators after it) at pos, into *out.
__attribute__((always_inline)) inline bool quiet_term(const Cell* cells, i32 length, i32& pos, Cell* out, i32 depth) {
    const Cell* v = cells + pos;
    u32 t = type_of(v);
    if (t == T_WORD) {
        const Cell* val = word_slot(v);
        if (!val) return false;
        u32 vt = type_of(val);
        if (is_plain_word_value(vt)) {
            *out = *val;
            ++pos;
            return true;
        }
        if (vt == T_FUNCTION && depth < QUIET_DEPTH) return quiet_call(cells, length, pos, val, out, depth);
        if (vt != T_ACTION || depth >= QUIET_DEPTH) {
            if (vt == T_FUNCTION || vt == T_NATIVE || vt == T_ROUTINE) g_quiet_met_call = true;
            return false;
        }
        i32 code;
        const Cell* cache = inline_action_cache(val, code);
        if (!cache) {
            if (code < 0) g_quiet_met_call = true;
            return false;
        }
        const Node types = cache->data2;
        ++pos;
        Cell right;
        if (!quiet_argument(cells, length, pos, out, depth + 1) || !quiet_argument(cells, length, pos, &right, depth + 1))
            return false;
        const Cell* ts = code_cells(types);
        return typeset_has(ts, type_of(out)) && typeset_has(ts + 1, type_of(&right)) && fast_math(code, out, &right);
    }
    if (is_plain_value(t)) {
        *out = *v;
        ++pos;
        return true;
    }
    if (t == T_PAREN) {
        if (depth >= QUIET_DEPTH) return false;
        SeriesBuffer* b = buffer_of(series_node(v));
        i32 i = series_head(v);
        if (i < 0) i = 0;
        const i32 inner_length = i32((b->tail - b->offset) >> 4);
        if (i >= inner_length) return false;
        const Cell* inner = cells_of(b);
        // A paren's expressions run to its end; the last one's value is the paren's.
        do {
            i = quiet_expr(inner, inner_length, i, out, depth + 1);
            if (i < 0) return false;
        } while (i < inner_length);
        ++pos;
        return true;
    }
    if (t == T_PATH) {
        // The field look-up inline: an object's fields combined with one another is the
        // commonest use of such a value, and the call cost a tenth of it.
        const Cell* obj;
        const FieldCacheEntry* field;
        const Cell* val = object_path_slot(v, obj, field);
        if (!val || !plain_field_value(val, false)) return false;
        *out = *val;
        ++pos;
        return true;
    }
    return false;
}

// The operators after an operand already in *out, each applied to it.
__attribute__((always_inline)) inline bool quiet_operators(const Cell* cells, i32 length, i32& pos, Cell* out,
                                                           i32 depth) {
    while (pos < length) {
        const Cell* next = cells + pos;
        if (type_of(next) != T_WORD) break;
        const Cell* opv = word_slot(next);
        if (!opv || type_of(opv) != T_OP) break;
        i32 fast = fast_operator_code(opv);
        if (fast < 0 || pos + 1 >= length) return false;
        ++pos;
        Cell right;
        if (!quiet_term(cells, length, pos, &right, depth) || !fast_apply(fast, out, &right)) return false;
    }
    return true;
}

// One expression at pos (an operand and the operators after it), into *out. Inlined into
// quiet_set_word; the nested expressions (arguments, parens) call it out of line.
__attribute__((always_inline)) inline bool quiet_expr_steps(const Cell* cells, i32 length, i32& pos, Cell* out,
                                                            i32 depth) {
    return pos < length && quiet_term(cells, length, pos, out, depth) && quiet_operators(cells, length, pos, out, depth);
}

__attribute__((noinline)) i32 quiet_expr(const Cell* cells, i32 length, i32 pos, Cell* out, i32 depth) {
    return quiet_expr_steps(cells, length, pos, out, depth) ? pos : -1;
}

// A cell the inline arithmetic wrote word by word, read a word at a time and put together in
// a register: one 16-byte load of it would wait for those separate stores to reach the cache
// (a store-forwarding stall). Copied whole from there, the next read of it is whole too.
__attribute__((always_inline)) inline Cell whole_cell(const Cell& v) {
    u32 w0 = v.header, w1 = v.data1, w2 = v.data2, w3 = v.data3;
    asm("" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3));
    typedef u32 CellWords __attribute__((vector_size(16)));
    const CellWords whole = {w0, w1, w2, w3};
    Cell c;
    std::memcpy(&c, &whole, sizeof c);
    return c;
}

// The set-word at pos and its value, when that needs no call: assigned, the value pushed where
// the expression began (as the general steps leave it) and pos moved past it. False when the
// general steps must run, nothing changed.
__attribute__((noinline)) bool quiet_set_word(Node code, i32& pos) {
    SeriesBuffer* b = buffer_of(code);
    const Cell* cells = cells_of(b);
    i32 p = pos + 1;
    Cell made;
    if (!quiet_expr_steps(cells, i32((b->tail - b->offset) >> 4), p, &made, 0) || type_of(&made) == T_UNSET)
        return false;
    const Cell value = whole_cell(made);
    if (!assign_word_direct(cells + pos, &value)) return false;
    stack_push(&value);
    pos = p;
    return true;
}

// A set-path and the expression after it, the general steps (eval_set_path_expr's).
__attribute__((noinline)) Status set_path_steps(Node code, i32& pos) {
    const Cell path = code_cells(code)[pos];
    ++pos;
    if (pos >= code_length(code)) raise_error(Err::script_need_value, &path);
    stack_open_frame(&g_word_set_path, FH_INTERP_NATIVE);
    if (Status s = eval_expr<true>(code, pos, false, false)) return s;
    Cell* value = g_args.base;
    if (type_of(value) == T_UNSET) raise_error(Err::script_need_value, &path);
    const Cell* obj;
    const FieldCacheEntry* field;
    Cell* slot = object_path_slot(&path, obj, field);
    if (!slot || !set_object_field(obj, field, slot, value)) {
        if (Status s = eval_path(&path, code, pos, true, false, false, value)) return s;
        *g_args.base = g_args.top[-1];
    }
    stack_unwind();
    return 0;
}

// A value made by the quiet walk for a path other than `object/field`, or whose object has a
// change handler: the general walk sets it, in the set-path frame as the general steps.
__attribute__((noinline)) Status set_path_walk(const Cell* path, Node code, i32& pos, const Cell* value) {
    const Cell p = *path;
    stack_open_frame(&g_word_set_path, FH_INTERP_NATIVE);
    stack_push(value);
    if (Status s = eval_path(&p, code, pos, true, false, false, g_args.base)) return s;
    *g_args.base = g_args.top[-1];
    stack_unwind();
    return 0;
}

// Whether two `object/field` paths name the same field: the same head word binding (context
// and index) and the same field symbol, as written.
inline bool same_field_path(const Cell* a, const Cell* b) {
    SeriesBuffer* pa = buffer_of(series_node(a));
    SeriesBuffer* pb = buffer_of(series_node(b));
    i32 ha = series_head(a), hb = series_head(b);
    if (ha < 0 || hb < 0 || ha + 2 != i32((pa->tail - pa->offset) >> 4) || hb + 2 != i32((pb->tail - pb->offset) >> 4))
        return false;
    const Cell* x = cells_of(pa) + ha;
    const Cell* y = cells_of(pb) + hb;
    return type_of(x) == T_WORD && type_of(x + 1) == T_WORD && type_of(y) == T_WORD && type_of(y + 1) == T_WORD &&
           x[0].data1 == y[0].data1 && x[0].data3 == y[0].data3 && x[1].data2 == y[1].data2;
}

// ---- plans: set-word and set-path values resolved in advance ---------------------------------
//
// The quiet walk reads and dispatches every cell of the value on every use. Once it has
// succeeded, the value's shape is kept as a plan beside the code (in the entry's slot of
// g_plans): a copy of the cells it was made from and a short list of steps with the parens'
// boundaries gone, the operators' codes and the words' bindings resolved. A use checks the
// copy against the code first, with wide compares: the outer block's cells from the set-word
// to the end of its expression (a paren's and a path's cell hold their node and head), and
// the cells of every paren and path, read through their nodes. Identical cells are identical
// bindings and the same meaning, so an edited block, paren or path, a rebinding (bind writes
// the cells) or a block that grew over the expression's end is found there, and the plan is
// dropped and made again from the walk (PLAN_STALE). The steps then read every word's value
// as it stands, and whatever the walk would have refused (a value that is not plain, an op or
// action that is not the planned one, an operator the words no longer make, operands the
// inline arithmetic leaves to the action) answers PLAN_FAIL with nothing changed: the general
// steps run from the start, as after the walk's failure. Plans hold nodes and indexes, never
// buffer pointers or slots (the global context grows, the collector moves buffers), and the
// table is emptied at every collection. Only the untraced steps use them.

constexpr i32 PLAN_CELLS = 16;  // the outer cells, and the parens' and paths' cells, at most
constexpr i32 PLAN_STEPS = 24;
constexpr i32 PLAN_STACK = 8;

enum PlanOp : u8 {
    PS_LIT,     // push cells[k]
    PS_GLOBAL,  // push the value of the global word cells[k], at index x
    PS_LOCAL,   // push the value of the word cells[k] of the running function's context y, index x
    PS_WORD,    // push the value of the word cells[k], any other binding
    PS_PATH,    // push the field of the `object/field` path cells[k], whose words are cells[a], cells[a + 1]
    PS_TARGET,  // push the set-path's own field (the value begins with it)
    PS_NOT_OP,  // cells[k] is a word that ends an expression: its value must not be an op (read
                // as PS_GLOBAL's or PS_LOCAL's when x or y say so)
    PS_PAREN,   // the paren cells[k] still holds cells[a] to cells[a + b - 1]
    PS_DROP,    // a paren's value that is not its last expression's
    // The op word cells[k] (its value's header x, entry y; global index z) with code a on its
    // two operands (see Operand); its value pushed. One code per kind of left and right
    // operand, PS_OP + 4 * left + right: each kind's step reads its operands in place,
    // without a test of the kind.
    PS_OP,
    // The action word cells[k] (its entry x, record y; global index z) with code a on its two
    // operands; b holds the operand kinds its typesets take. PS_ACTION + 4 * left + right.
    PS_ACTION = PS_OP + 16,
    PS_DONE = PS_ACTION + 16,
    PS_SET,  // a body plan's alone (see below): the value to the set-word cells[k] (global index
             // x, else the running function's context y at index z, else as
             // write_planned_word), the stack left empty
    PS_CALL  // not in a body plan: the function word cells[k] (its value's header x, context y,
             // record w; global index z) called on the top a values by its body's plan; v names
             // what the plan keeps of that function (Plan::sites)
};

// Where an operator's or action's operand is read: the stack (the right operand the value
// above the left one), or in place: a literal (cells[d], the left one's cells[e]), a global
// word's value (index w, the left one's u) or the running function's word's (cells[d] at
// index w, cells[e] at u; context v for both).
enum Operand : u8 { OPERAND_STACK, OPERAND_LITERAL, OPERAND_GLOBAL, OPERAND_LOCAL };
// In an operator's or action's b (an action's operand kinds take bits 0-5): the next step is
// a body plan's PS_SET of the running function's word, of the value this step makes.
constexpr u8 SET_FOLLOWS = 0x80;
inline bool is_binary_step(u8 op) { return op >= PS_OP && op < PS_DONE; }
constexpr u32 NO_GLOBAL = ~0u;  // an op or action word bound elsewhere: looked up by its cell

// A field's place as the field cache gives it (x context, y values, z index, w words): good
// while the object's context is x, until the next collection (see "Object paths").
struct PlanStep {
    u8 op, k, a, b;
    u8 d, e;  // the right and the left operand's cells, in place
    u32 x, y, z, w, v, u;
};

template <i32 Cells, i32 Steps>
struct PlanOf {
    static constexpr i32 CELLS = Cells, STEPS = Steps;
    Cell cells[2 * Cells];  // from the set-word on, then from Cells the parens' and paths'
    PlanStep steps[Steps];
    PlanStep target;  // a set-path's field: its words cells[a], cells[a + 1], the cached place
    i32 outer;        // cells copied from the set-word on
    i32 span;         // the set-word's and its expression's cells
    bool to_end;      // the expression ends the block: the block must not have grown
    bool calls;       // a set-word's plan with PS_CALL steps (run by run_call_plan)
    // The code epoch at the last run that found the code as the copy holds it (0: none
    // since it was made): a run at the same epoch skips the compares.
    mutable u64 checked;
    u8 loop_body;     // how the plan runs as a loop's whole body (LoopBody)
    // The most argument cells (from the expression's own slot) and call frames (the
    // set-word's, the parens', the operators' and calls') that the general steps would take
    // for the value: see plan_room.
    u32 room_cell_bytes;
    u32 room_frame_bytes;
};
// A set-word's plan keeps what it needs of the functions it calls: a PS_CALL step's v names
// its site, NO_SITE when there was no room or the record did not allow the call.
constexpr u32 PLAN_SITES = 4;
constexpr u32 NO_SITE = ~0u;
struct Plan : PlanOf<PLAN_CELLS, PLAN_STEPS> {
    CalleeSite sites[PLAN_SITES];
};
Plan g_plans[QUIET_MISSES];

// A set-word's or set-path's plan that ends its block can run as a loop's whole body: by
// which instance (see run_body_plan).
enum LoopBody : u8 { LOOP_NONE, LOOP_SET_WORD, LOOP_SET_PATH, LOOP_CALLS };

// PLAN_ROOM: the stacks lack the room the general steps would take (see plan_room), which
// then run and report the overflow where they always do; the entry stays as it is.
enum PlanResult { PLAN_DONE, PLAN_FAIL, PLAN_STALE, PLAN_ROOM };

// Whether the stacks hold the room that the general steps would take for a value: `cells`
// argument cells from `top` on (their pushes), `frames` call frames above the call stack's
// top and the parens already counted (the set-word's or set-path's frame, an operator's
// frame for its right operand, an action's, and the parens' depth count). The plans and the
// walk skip all of these: without this test, a value at the stacks' very end would be made
// where the general steps report an overflow, and a later step would report it elsewhere.
// The figures are bounds (an operand computed in place is counted as pushed): short of them
// the general steps run, whatever they then meet.
// Both in bytes, as the paren count is.
__attribute__((always_inline)) inline bool stacks_hold(const Cell* top, uintptr_t cell_bytes, uintptr_t frame_bytes) {
    return reinterpret_cast<uintptr_t>(top) + cell_bytes < reinterpret_cast<uintptr_t>(g_args.end) &&
           reinterpret_cast<uintptr_t>(g_calls.top) + g_paren_bytes + frame_bytes <= reinterpret_cast<uintptr_t>(g_calls.end);
}
template <class P>
__attribute__((always_inline)) inline bool plan_room(const P& p, const Cell* top) {
    return stacks_hold(top, p.room_cell_bytes, p.room_frame_bytes);
}
// The same for a walk without a plan, at its bound.
inline bool walk_has_room() {
    return stacks_hold(g_args.top, QUIET_ROOM * sizeof(Cell), QUIET_ROOM * sizeof(CallFrame));
}

// Whether n cells are byte for byte the same, 16 bytes at a time.
// Two at a time, the last cell on its own (n is at least 1).
__attribute__((always_inline)) inline __m128i cell_diff(const Cell* a, const Cell* b) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}
__attribute__((always_inline)) inline bool same_cells(const Cell* a, const Cell* b, i32 n) {
    const i32 last = n - 1;
    // An even count known here (a path's two cells) has its last cell in its last pair.
    __m128i diff = __builtin_constant_p(n) && n % 2 == 0 ? _mm_setzero_si128() : cell_diff(a + last, b + last);
    for (i32 i = 0; i < last; i += 2) diff = _mm_or_si128(diff, _mm_or_si128(cell_diff(a + i, b + i), cell_diff(a + i + 1, b + i + 1)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

// Whether the series a cell of the copy names (a paren or a path) still holds the n cells
// copied from it, from its head to its end.
__attribute__((always_inline)) inline bool same_series(const Cell* series, const Cell* copy, i32 n) {
    SeriesBuffer* b = buffer_of(series_node(series));
    i32 head = series_head(series);
    return head >= 0 && head + n == i32((b->tail - b->offset) >> 4) && same_cells(cells_of(b) + head, copy, n);
}

// The slot of the field that a checked `object/field` path names (its words cells[s.a] and
// cells[s.a + 1]), from the cached place while the object is the same, else from the field
// cache; null when the head holds no object or the object lacks the field.
template <class P>
__attribute__((always_inline)) inline Cell* plan_field(const P& p, const PlanStep& s, const Cell*& obj,
                                                       Node& words, i32& index) {
    obj = word_slot(p.cells + s.a);
    if (!obj || type_of(obj) != T_OBJECT) return nullptr;
    Node values;
    if (object_context(obj) == s.x) {
        values = s.y;
        index = i32(s.z);
        words = s.w;
    } else {
        const FieldCacheEntry* field = find_field(object_context(obj), word_symbol(p.cells + s.a + 1));
        if (!field) return nullptr;
        values = field->values;
        index = field->index;
        words = field->words;
    }
    SeriesBuffer* vb = buffer_of(values);
    if (u32(index) >= u32((vb->tail - vb->offset) >> 4)) return nullptr;
    return cells_of(vb) + index;
}

// Operand kinds an arithmetic action's argument takes inline: the bits of its typeset that
// the inline arithmetic can use.
// Always inlined: left out of line, an action's plan step called it twice, with spills.
__attribute__((always_inline)) inline u32 operand_kind(u32 t) {
    return t == T_INTEGER ? 1 : t == T_FLOAT ? 2 : t == T_MONEY ? 4 : 0;
}

// The value of an op or action word: from the global context at index `index` (the global
// context grows: its values are read through the current view), else through its cell.
// What a plan reads where a word has no slot: an unset value, which no step takes (the
// steps then need no test for a missing slot beside their tests of the value).
constexpr Cell NO_SLOT = {T_UNSET, 0, 0, 0};
__attribute__((always_inline)) inline const Cell* slot_or_none(const Cell* slot) { return slot ? slot : &NO_SLOT; }
__attribute__((always_inline)) inline const Cell* plan_global(u32 index, const Cell* word) {
    const GlobalValuesView view = g_global_values_view;
    if (index < view.length) [[likely]] return view.cells + index;
    return index == NO_GLOBAL ? slot_or_none(word_slot(word)) : &NO_SLOT;
}

// A set-word's slot as a plan keeps it: a global word's index (the global context grows: the
// index is read into its current view at each write), NO_GLOBAL for any other binding.
inline u32 global_index(const Cell* w) {
    const Node ctx = word_context(w);
    return !ctx || ctx == g_global_context ? u32(word_index(w)) : NO_GLOBAL;
}

// A planned set-word's write: the global slot, else where assign_word_direct writes; false,
// nothing written, for the rest (the general steps then take the word).
__attribute__((always_inline)) inline bool write_planned_word(u32 global, const Cell* w, const Cell& value) {
    const GlobalValuesView view = g_global_values_view;
    if (global < view.length) {
        view.cells[global] = value;
        return true;
    }
    return assign_word_direct(w, &value);
}

// A cell's header and first payload word, as one number.
__attribute__((always_inline)) inline u64 head_words(const Cell* c) {
    u64 w;
    std::memcpy(&w, c, sizeof w);
    return w;
}

// An operand read in place (cells[cell], index `index`, the running function's context v);
// NO_SLOT when a global word's slot is gone or a local word has none. No type test: only
// numbers, money, pairs and tuples pass the inline arithmetic, and they are plain values.
template <Operand Kind, class P>
__attribute__((always_inline)) inline const Cell* plan_operand(const P& p, const PlanStep& s, u8 cell, u32 index) {
    if constexpr (Kind == OPERAND_LITERAL) return p.cells + cell;
    if constexpr (Kind == OPERAND_GLOBAL) {
        const GlobalValuesView view = g_global_values_view;
        return index < view.length ? view.cells + index : &NO_SLOT;
    }
    return g_running_context == s.v ? g_running_values + index : slot_or_none(word_slot(p.cells + cell));
}

// An operator's or action's step (PS_OP or PS_ACTION + 4 * Left + Right): the word's value
// checked, the operands read, the answer on the stack's top; false when anything is not as
// planned or the inline arithmetic leaves the operands to the call.
template <Operand Left, Operand Right, bool Action, class P>
__attribute__((always_inline)) inline bool binary_step(const P& p, const PlanStep& s, Cell* stack, i32& top) {
    // Never planned: a left operand is read in place only when the right one is too.
    if constexpr (Left != OPERAND_STACK && Right == OPERAND_STACK) return false;
    const Cell* fn = plan_global(s.z, p.cells + s.k);
    if constexpr (Action) {
        if (type_of(fn) != T_ACTION || fn->data1 != s.x || fn->data3 != s.y) return false;
    } else {
        if (head_words(fn) != (u64(s.y) << 32 | s.x)) return false;
    }
    const Cell* right;
    if constexpr (Right == OPERAND_STACK) {
        right = stack + top;
        --top;
    } else {
        right = plan_operand<Right>(p, s, s.d, s.w);
    }
    // A left operand on the stack takes the answer in place: with a separate place for the
    // answer, the loops' plans kept their stack's height in memory.
    Cell* out = nullptr;
    const Cell* left;
    if constexpr (Left == OPERAND_STACK) {
        left = stack + top;
    } else {
        left = plan_operand<Left>(p, s, s.e, s.u);
        out = stack + ++top;
    }
    if constexpr (Action) {
        if (!(operand_kind(type_of(left)) & s.b) || !((operand_kind(type_of(right)) << 3) & s.b)) return false;
        if constexpr (Left == OPERAND_STACK) return fast_math(s.a, stack + top, right);
        return fast_math_into(s.a, left, right, out);
    }
    if constexpr (Left == OPERAND_STACK) return fast_apply(s.a, stack + top, right);
    return fast_apply_into(s.a, left, right, out);
}

// A body plan's PS_SET `set` of the running function's word, done by the operator's or
// action's step that made its value (which is a number, a logic value, money, a pair or a
// tuple: never unset), so that the set's own step is skipped; false when the running
// context is another (the set's step then writes as it always does).
__attribute__((always_inline)) inline bool set_local_now(const PlanStep& set, Cell* stack, i32& top) {
    if (g_running_context != set.y) return false;
    g_running_values[set.z] = whole_cell(stack[0]);
    top = -1;
    return true;
}

// The steps after the copy was found the same; the value into stack[0] (PLAN_STACK cells).
// `field` is a set-path's own slot (PS_TARGET), null for a set-word.
// Body: a body plan's steps (with PS_SET); `at` is then left at the step that answered.
// `checked`: the code is known to be as the copy holds it (the series compares are skipped).
template <class P, bool Body = false, bool Calls = false>
__attribute__((always_inline)) inline PlanResult run_plan_steps(const P& p, const Cell* field, Cell* stack,
                                                                const PlanStep** at, bool checked) {
    i32 top = -1;
    const PlanStep* s = p.steps;
    // Stored once, on the way out.
    struct Last {
        const PlanStep** at;
        const PlanStep*& s;
        __attribute__((always_inline)) ~Last() {
            if (Body) *at = s;
        }
    } last{at, s};
    for (;; ++s) {
        switch (s->op) {
            case PS_LIT:
                stack[++top] = p.cells[s->k];
                break;
            case PS_GLOBAL: {
                const GlobalValuesView view = g_global_values_view;
                if (s->x >= view.length) return PLAN_FAIL;
                const Cell* v = view.cells + s->x;
                if (!is_plain_word_value(type_of(v))) return PLAN_FAIL;
                stack[++top] = *v;
                break;
            }
            case PS_LOCAL:
            case PS_WORD: {
                const Cell* v = s->op == PS_LOCAL && g_running_context == s->y ? g_running_values + s->x
                                                                              : word_slot(p.cells + s->k);
                if (!v || !is_plain_word_value(type_of(v))) return PLAN_FAIL;
                stack[++top] = *v;
                break;
            }
            case PS_PATH: {
                if (!checked && !same_series(p.cells + s->k, p.cells + s->a, 2)) return PLAN_STALE;
                const Cell* obj;
                Node words;
                i32 index;
                const Cell* v = plan_field(p, *s, obj, words, index);
                // Stricter than the walk's test (an op in a field fails too): a failure only
                // sends the value to the general steps.
                if (!v || !is_plain_word_value(type_of(v))) return PLAN_FAIL;
                stack[++top] = *v;
                break;
            }
            case PS_TARGET:
                if (!checked && !same_series(p.cells + s->k, p.cells + s->a, 2)) return PLAN_STALE;
                if (!is_plain_word_value(type_of(field))) return PLAN_FAIL;
                stack[++top] = *field;
                break;
#define KEL_PLAN_BINARY(L, R)                                                              \
    case PS_OP + 4 * (L) + (R):                                                            \
        if (!binary_step<Operand(L), Operand(R), false>(p, *s, stack, top)) return PLAN_FAIL; \
        if (Body && (s->b & SET_FOLLOWS) && set_local_now(s[1], stack, top)) ++s;           \
        break;                                                                             \
    case PS_ACTION + 4 * (L) + (R):                                                        \
        if (!binary_step<Operand(L), Operand(R), true>(p, *s, stack, top)) return PLAN_FAIL;  \
        if (Body && (s->b & SET_FOLLOWS) && set_local_now(s[1], stack, top)) ++s;           \
        break;
#define KEL_PLAN_BINARY_ROW(L) KEL_PLAN_BINARY(L, 0) KEL_PLAN_BINARY(L, 1) KEL_PLAN_BINARY(L, 2) KEL_PLAN_BINARY(L, 3)
            KEL_PLAN_BINARY_ROW(OPERAND_STACK)
            KEL_PLAN_BINARY_ROW(OPERAND_LITERAL)
            KEL_PLAN_BINARY_ROW(OPERAND_GLOBAL)
            KEL_PLAN_BINARY_ROW(OPERAND_LOCAL)
#undef KEL_PLAN_BINARY_ROW
#undef KEL_PLAN_BINARY
            case PS_NOT_OP: {
                const Cell* v = s->y && g_running_context == s->y ? g_running_values + s->x
                                                                 : plan_global(s->z, p.cells + s->k);
                if (type_of(v) == T_OP) return PLAN_STALE;
                break;
            }
            case PS_PAREN:
                if (!checked && !same_series(p.cells + s->k, p.cells + s->a, s->b)) return PLAN_STALE;
                break;
            case PS_DROP:
                --top;
                break;
            case PS_CALL:
                // Only the plans run by run_call_plan have PS_CALL steps: the others make no
                // call, and keep the layout they had before there were any.
                if constexpr (Calls) {
                    const Cell* fn = plan_global(s->z, p.cells + s->k);
                    // Another function (a call site that calls several in turn) is taken when
                    // it takes as many arguments as the plan made: the rest is
                    // quiet_function_call's to check. The one planned is called as kept.
                    u32 site = s->v;
                    if (head_words(fn) != (u64(s->y) << 32 | s->x) || fn->data3 != s->w) [[unlikely]] {
                        if (type_of(fn) != T_FUNCTION || quiet_arity(fn) != i32(s->a)) return PLAN_FAIL;
                        site = NO_SITE;
                    }
                    top -= s->a;
                    Cell* args = stack + top + 1;
                    const QuietCall r = site < PLAN_SITES ? quiet_planned_call(p.sites[site], fn, args, args)
                                                          : quiet_function_call(fn, args, args);
                    if (r != CALL_DONE) return PLAN_FAIL;
                    ++top;
                    break;
                }
                return PLAN_FAIL;
            case PS_SET:
                // A body plan's alone.
                if constexpr (Body) {
                    if (type_of(stack) == T_UNSET) return PLAN_FAIL;
                    const Cell value = whole_cell(stack[0]);
                    if (s->y && g_running_context == s->y)
                        g_running_values[s->z] = value;
                    else if (!write_planned_word(s->x, p.cells + s->k, value))
                        return PLAN_FAIL;
                    top = -1;
                    break;
                }
                return PLAN_FAIL;
            case PS_DONE:
                // A body's last value may be unset (an unset cell in the code is pushed as it
                // stands); a set-word's is refused.
                if constexpr (Body) return PLAN_DONE;
                return type_of(stack) == T_UNSET ? PLAN_FAIL : PLAN_DONE;
            default:
                // Every code a plan holds has its case: no bounds test before the jump.
                __builtin_unreachable();
        }
    }
}

// Whether the code still holds the plan's outer cells at pos.
template <class P>
__attribute__((always_inline)) inline bool plan_fits(const P& p, Node code, i32 pos) {
    SeriesBuffer* b = buffer_of(code);
    const i32 length = i32((b->tail - b->offset) >> 4);
    return (p.to_end ? pos + p.outer == length : pos + p.outer <= length) && same_cells(cells_of(b) + pos, p.cells, p.outer);
}
// The same, known at once when the plan's last full check was at this epoch (`checked` says
// so: the steps then skip their parens' and paths' compares too). A run that succeeds notes
// the epoch: plans move none, so it is still the one the run checked at.
template <class P>
__attribute__((always_inline)) inline bool plan_current(const P& p, Node code, i32 pos, bool& checked) {
    checked = p.checked == g_code_epoch;
    return checked || plan_fits(p, code, pos);
}

// ---- making a plan ----

// Mirrors the quiet walk's steps over the code as it stands (after a walk that succeeded),
// recording them; false when the value has no plan's shape (too many cells or steps, a word
// or a value the walk would now refuse).
template <class P>
struct PlannerOf {
    P& p;
    const Cell* target = nullptr;  // a set-path's own path, for PS_TARGET
    i32 steps = 0;
    i32 inner = P::CELLS;  // the next free cell for the parens' and paths' cells
    u32 sites = 0;         // the call sites kept (Plan's)
    i32 height = 0;          // values on the plan's stack
    bool calls = true;       // a function's call may be a step (not in a body plan)
    // Where the general steps would be: the argument slot (from the value's own) that the
    // current operand lands in, and the call frames open; the most of each (see plan_room).
    i32 slot = 0, frames = 0;
    i32 most_cells = 0, most_frames = 0;

    void reach() {
        most_cells = std::max(most_cells, slot + 1);
        most_frames = std::max(most_frames, frames);
    }
    void keep_room() {
        p.room_cell_bytes = u32(most_cells) * sizeof(Cell);
        p.room_frame_bytes = u32(most_frames) * sizeof(CallFrame);
    }

    bool emit(u8 op, i32 k, i32 a = 0, i32 b = 0, u32 x = 0, u32 y = 0, u32 z = 0, u32 w = 0) {
        if (steps >= P::STEPS - 1) return false;
        p.steps[steps++] = {op, u8(k), u8(a), u8(b), 0, 0, x, y, z, w, 0, 0};
        if (op <= PS_TARGET) ++height;
        else if (is_binary_step(op) || op == PS_DROP) --height;
        return height <= PLAN_STACK;
    }

    // An operator or action step. An operand made by one step of its own, a literal or a global
    // or local word, is read in place instead of pushed: the right one when that step is the
    // last, the left one too when it is the step before (the right one then read in place).
    bool emit_apply(u8 op, i32 k, i32 code, i32 kinds, u32 x, u32 y, const Cell* word, i32 right_from) {
        const Node ctx = word_context(word);
        const u32 global = !ctx || ctx == g_global_context ? u32(word_index(word)) : NO_GLOBAL;
        Operand left = OPERAND_STACK, right = OPERAND_STACK;
        u8 d = 0, e = 0;
        u32 w = 0, u = 0, v = 0;
        if (steps == right_from + 1 && (right = in_place(p.steps[right_from])) != OPERAND_STACK) {
            d = p.steps[right_from].k;
            w = p.steps[right_from].x;
            v = p.steps[right_from].y;
            steps = right_from;
            --height;
            const i32 left_from = right_from - 1;
            if (left_from >= 0 && (left = in_place(p.steps[left_from])) != OPERAND_STACK &&
                (left != OPERAND_LOCAL || right != OPERAND_LOCAL || p.steps[left_from].y == v)) {
                e = p.steps[left_from].k;
                u = p.steps[left_from].x;
                if (left == OPERAND_LOCAL) v = p.steps[left_from].y;
                steps = left_from;
                --height;
            } else {
                left = OPERAND_STACK;
            }
        }
        if (!emit(op, k, code, kinds, x, y, global, w)) return false;
        PlanStep& s = p.steps[steps - 1];
        s.op = u8(op + 4 * left + right);
        s.d = d;
        s.e = e;
        s.v = v;
        s.u = u;
        // Nothing was pushed for an operand read in place.
        if (right != OPERAND_STACK) ++height;
        if (left != OPERAND_STACK) ++height;
        return true;
    }
    // How a pushing step's value can be read in place, or OPERAND_STACK.
    static Operand in_place(const PlanStep& s) {
        return s.op == PS_LIT ? OPERAND_LITERAL : s.op == PS_GLOBAL ? OPERAND_GLOBAL : s.op == PS_LOCAL ? OPERAND_LOCAL
                                                                                                          : OPERAND_STACK;
    }

    // The site of a function a PS_CALL step calls (see Plan), or NO_SITE.
    u32 keep_site(const Cell& fn) {
        if constexpr (requires { p.sites; }) {
            if (sites >= PLAN_SITES || (fn.header & (FN_TRACE | FN_NO_TRACE)) || read_callee(&fn, p.sites[sites]))
                return NO_SITE;
            return u32(sites++);
        }
        return NO_SITE;
    }

    // Copies a paren's or a path's n cells; their first copy's index, or -1.
    i32 copy_series(const Cell* first, i32 n) {
        if (inner + n > 2 * P::CELLS) return -1;
        std::memcpy(static_cast<void*>(p.cells + inner), first, size_t(n) * sizeof(Cell));
        inner += n;
        return inner - n;
    }

    // A path's cells when it is `object/field` with its field found; its place into *s.
    bool path_step(const Cell* path, i32 k, PlanStep& s) {
        const Cell* obj;
        const FieldCacheEntry* field;
        if (!object_path_slot(path, obj, field)) return false;
        i32 a = copy_series(cells_of(buffer_of(series_node(path))) + series_head(path), 2);
        if (a < 0) return false;
        s = {PS_PATH, u8(k), u8(a), 0, 0, 0, object_context(obj), field->values, u32(field->index), field->words,
             0, 0};
        return true;
    }

    // `cells` are the block's or paren's, `base` the copy index of its first cell.
    bool expr(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth) {
        return pos < length && term(cells, length, pos, base, depth) && operators(cells, length, pos, base, depth);
    }

    bool operators(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth) {
        while (pos < length) {
            const Cell* next = cells + pos;
            if (type_of(next) != T_WORD) return true;
            const Cell* opv = word_slot(next);
            if (!opv || type_of(opv) != T_OP) {
                // The running function's words and global words are read where the steps read
                // them (a local's context is tested at each run, as PS_LOCAL's).
                const Node ctx = word_context(next);
                const bool local = ctx && ctx == g_running_context && word_index(next) >= 0;
                return emit(PS_NOT_OP, base + pos, 0, 0, local ? u32(word_index(next)) : 0, local ? ctx : 0,
                            global_index(next));
            }
            i32 fast = fast_operator_code(opv);
            if (fast < 0 || pos + 1 >= length) return false;
            const i32 k = base + pos;
            const Cell op = *opv;
            const Cell word = *next;
            ++pos;
            const i32 right_from = steps;
            ++slot, ++frames;
            const bool right = term(cells, length, pos, base, depth);
            --slot, --frames;
            if (!right || !emit_apply(PS_OP, k, fast, 0, op.header, op.data1, &word, right_from)) return false;
        }
        return true;
    }

    bool term(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth) {
        const Cell* v = cells + pos;
        const i32 k = base + pos;
        u32 t = type_of(v);
        if (t == T_WORD) {
            const Cell* val = word_slot(v);
            if (!val) return false;
            if (is_plain_word_value(type_of(val))) {
                ++pos;
                reach();
                Node ctx = word_context(v);
                if (!ctx || ctx == g_global_context) return emit(PS_GLOBAL, k, 0, 0, u32(word_index(v)));
                if (ctx == g_running_context) return emit(PS_LOCAL, k, 0, 0, u32(word_index(v)), ctx);
                return emit(PS_WORD, k);
            }
            if (type_of(val) == T_FUNCTION && calls && depth < QUIET_DEPTH) {
                // The walk took this call: its spec is simple, its arguments evaluated alone.
                const Cell fn = *val;
                const Cell word = *v;
                const i32 main = quiet_arity(&fn);
                if (main < 0) return false;
                ++pos;
                for (i32 a = 0; a < main; ++a)
                    if (!expr(cells, length, pos, base, depth + 1)) return false;
                if (!emit(PS_CALL, k, main, 0, fn.header, fn.data1, global_index(&word), fn.data3)) return false;
                if constexpr (requires { p.sites; }) p.steps[steps - 1].v = keep_site(fn);
                p.calls = true;
                height += 1 - main;
                return height <= PLAN_STACK;
            }
            if (type_of(val) != T_ACTION || depth >= QUIET_DEPTH) return false;
            i32 code;
            const Cell* cache = inline_action_cache(val, code);
            if (!cache) return false;
            // A record's cache is written once, when it is built: the typesets hold while the
            // action's value is the same record, which the step checks.
            const Cell* ts = code_cells(cache->data2);
            u32 kinds[2] = {0, 0};
            for (i32 i = 0; i < 2; ++i)
                for (u32 type : {T_INTEGER, T_FLOAT, T_MONEY})
                    if (typeset_has(ts + i, type)) kinds[i] |= operand_kind(type);
            const Cell fn = *val;
            const Cell word = *v;
            ++pos;
            // The call's frame; its arguments at the slot and the one after it.
            ++frames;
            if (!expr(cells, length, pos, base, depth + 1)) return false;
            const i32 right_from = steps;
            ++slot;
            const bool second = expr(cells, length, pos, base, depth + 1);
            --slot, --frames;
            return second && emit_apply(PS_ACTION, k, code, i32(kinds[0] | (kinds[1] << 3)), fn.data1, fn.data3,
                                        &word, right_from);
        }
        if (is_plain_value(t)) {
            ++pos;
            reach();
            return emit(PS_LIT, k);
        }
        if (t == T_PAREN) {
            if (depth >= QUIET_DEPTH) return false;
            // The paren's depth count, as a frame.
            ++frames;
            SeriesBuffer* b = buffer_of(series_node(v));
            i32 head = series_head(v);
            const i32 inner_length = i32((b->tail - b->offset) >> 4);
            if (head < 0 || head >= inner_length) return false;
            const Cell* in = cells_of(b);
            i32 a = copy_series(in + head, inner_length - head);
            if (a < 0 || !emit(PS_PAREN, k, a, inner_length - head)) return false;
            // The paren's expressions run to its end; the last one's value is the paren's.
            i32 i = head;
            for (;;) {
                if (!expr(in, inner_length, i, a - head, depth + 1)) return false;
                if (i >= inner_length) break;
                if (!emit(PS_DROP, k)) return false;
            }
            --frames;
            ++pos;
            return true;
        }
        if (t == T_PATH) {
            PlanStep s;
            if (!path_step(v, k, s)) return false;
            ++pos;
            reach();
            // The set-path's own field is found before the steps run: read from there.
            if (target && same_field_path(v, target)) s.op = PS_TARGET;
            return emit(s.op, s.k, s.a, s.b, s.x, s.y, s.z, s.w);
        }
        return false;
    }

    // The value after the set-word or set-path at pos, in the code's cells.
    bool value(const Cell* cells, i32 length, i32 pos) {
        p.calls = false;
        p.checked = 0;
        i32 end = pos + 1;
        frames = 1;  // the set-word's or set-path's frame
        if (!expr(cells, length, end, -pos, 0) || height != 1) return false;
        keep_room();
        // The cell after the expression is copied too: its type, or the op-less word checked
        // above, is what ended the expression.
        p.to_end = end >= length;
        p.loop_body = !p.to_end                              ? LOOP_NONE
                      : type_of(cells + pos) != T_SET_WORD ? LOOP_SET_PATH
                      : p.calls                            ? LOOP_CALLS
                                                           : LOOP_SET_WORD;
        p.span = end - pos;
        p.outer = p.to_end ? end - pos : end - pos + 1;
        if (p.outer > P::CELLS) return false;
        std::memcpy(static_cast<void*>(p.cells), cells + pos, size_t(p.outer) * sizeof(Cell));
        p.steps[steps] = {PS_DONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (type_of(cells + pos) == T_SET_WORD) p.target.x = global_index(cells + pos);
        return true;
    }

    // The set-path at pos (`target`) and its value: the path must be an object's field with
    // no change handler.
    bool set_path(const Cell* cells, i32 length, i32 pos) {
        const Cell* obj;
        const FieldCacheEntry* field;
        if (!object_path_slot(target, obj, field) || obj->data3) return false;
        // A value with a call keeps the walk (only set-words' plans run calls).
        return path_step(target, 0, p.target) && value(cells, length, pos) && !p.calls;
    }

    // A block's expressions from head to its end, each a set-word and its value or a value
    // alone, as the walk would make them (a body plan, see below).
    bool body(const Cell* cells, i32 length, i32 head) {
        // A body plan calls nothing: a function run by its plan runs no other.
        calls = false;
        p.checked = 0;
        const i32 n = length - head;
        if (n <= 0 || n > P::CELLS) return false;
        i32 pos = head;
        while (pos < length) {
            const i32 begin = pos, first = steps;
            const i32 set = type_of(cells + pos) == T_SET_WORD ? pos++ : -1;
            frames = set < 0 ? 0 : 1;  // a set-word's frame
            if (!expr(cells, length, pos, -head, 0) || height != 1) return false;
            if (set < 0) {
                // A value before the last one is dropped.
                if (pos < length && !emit(PS_DROP, 0)) return false;
            } else {
                // The running function's words are written straight to its window.
                const Cell* w = cells + set;
                const Node local = word_context(w) == g_running_context && word_index(w) >= 0 ? g_running_context : 0;
                if (!emit(PS_SET, set - head, 0, 0, global_index(w), local, u32(word_index(w)))) return false;
                // An expression whose last step is an operator's or action's ends with it:
                // that step writes the local itself. A word ending the expression is tested
                // before it instead of after (neither step changes anything: a refusal by
                // either sends the expression to the general steps all the same).
                const i32 last = steps - 2;
                if (local && last > first && p.steps[last].op == PS_NOT_OP && is_binary_step(p.steps[last - 1].op))
                    std::swap(p.steps[last], p.steps[last - 1]);
                if (local && last >= first && is_binary_step(p.steps[last].op)) p.steps[last].b |= SET_FOLLOWS;
            }
            height = 0;
            for (i32 i = first; i < steps; ++i) p.expr_at[i] = begin;
        }
        p.expr_at[steps] = length;
        keep_room();
        std::memcpy(static_cast<void*>(p.cells), cells + head, size_t(n) * sizeof(Cell));
        p.outer = p.span = n;
        p.to_end = true;
        p.steps[steps] = {PS_DONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        return true;
    }
};
using Planner = PlannerOf<Plan>;

// The set-path at pos and its value by a plan: the field found first (a value made by a plan
// changes nothing), set in place and the value pushed, as eval_set_path_expr does. An object
// with a change handler, or anything else the general steps take, answers PLAN_FAIL.
__attribute__((noinline)) PlanResult run_set_path_plan(const Plan& p, Node code, i32& pos) {
    bool checked;
    if (!plan_current(p, code, pos, checked) || (!checked && !same_series(p.cells, p.cells + p.target.a, 2)))
        return PLAN_STALE;
    if (!plan_room(p, g_args.top)) return PLAN_ROOM;
    const Cell* obj;
    Node words;
    i32 index;
    Cell* slot = plan_field(p, p.target, obj, words, index);
    if (!slot || obj->data3) return PLAN_FAIL;
    Cell stack[PLAN_STACK];
    PlanResult r = run_plan_steps(p, slot, stack, nullptr, checked);
    if (r != PLAN_DONE) return r;
    p.checked = g_code_epoch;
    const Cell value = whole_cell(stack[0]);
    write_field(words, index, slot, value);
    *stack_push_slot() = value;
    pos += p.span;
    return PLAN_DONE;
}

// The set-word at pos by the entry's plan, as quiet_set_word. A plan whose code changed is
// dropped and the walk tried again (which may make another); one the words' values refuse
// turns the entry into a miss.
template <bool Calls = false>
__attribute__((always_inline)) inline PlanResult set_word_steps(const Plan& p, Node code, i32& pos) {
    bool checked;
    if (!plan_current(p, code, pos, checked)) return PLAN_STALE;
    if (!plan_room(p, g_args.top)) return PLAN_ROOM;
    Cell stack[PLAN_STACK];
    PlanResult r = run_plan_steps<Plan, false, Calls>(p, nullptr, stack, nullptr, checked);
    if (r != PLAN_DONE) return r;
    p.checked = g_code_epoch;
    const Cell value = whole_cell(stack[0]);
    if (!write_planned_word(p.target.x, p.cells, value)) return PLAN_FAIL;
    stack_push(&value);
    pos += p.span;
    return PLAN_DONE;
}

// A set-word's plan that calls functions (PS_CALL), out of line. The position goes by value
// (the caller moves its own past the span): its address taken, the other plans' callers kept
// it in memory.
__attribute__((noinline)) PlanResult run_call_plan(const Plan& p, Node code, i32 pos) {
    return set_word_steps<true>(p, code, pos);
}

__attribute__((always_inline)) inline PlanResult set_word_by_plan(const Plan& p, Node code, i32& pos) {
    if (p.calls) [[unlikely]] {
        const PlanResult r = run_call_plan(p, code, pos);
        if (r == PLAN_DONE) pos += p.span;
        return r;
    }
    return set_word_steps(p, code, pos);
}

__attribute__((noinline)) bool run_set_word_plan(QuietMiss& entry, Node code, i32& pos) {
    const PlanResult r = set_word_by_plan(g_plans[&entry - g_quiet_misses], code, pos);
    if (r == PLAN_DONE) return true;
    if (r == PLAN_FAIL) {
        entry.state = QUIET_RETRY;
        return false;
    }
    if (r == PLAN_ROOM) return false;
    entry.key = 0;
    return quiet_set_word_entry(entry, code, pos);
}

// The set-word at pos by the quiet walk, for an entry that is not this set-word's or has no
// plan; a walk that succeeds for a new entry makes the plan, one that fails makes a miss.
__attribute__((noinline)) bool quiet_set_word_entry(QuietMiss& entry, Node code, i32& pos) {
    if (g_general_steps || !walk_has_room()) return false;
    const u64 key = quiet_key(code, pos);
    const i32 at = pos;
    g_quiet_met_call = false;
    if (!quiet_set_word(code, pos)) {
        entry = {key, g_quiet_met_call ? QUIET_CALL : QUIET_RETRY};
        return false;
    }
    if (entry.key != key) {
        if (!g_planning) {
            entry = {key, PLAN_NONE};
            return true;
        }
        SeriesBuffer* b = buffer_of(code);
        Planner planner{g_plans[&entry - g_quiet_misses]};
        entry = {key, planner.value(cells_of(b), i32((b->tail - b->offset) >> 4), at) ? PLAN_READY : PLAN_NONE};
    }
    return true;
}

// A set-path and the expression after it, met by eval_expr with tracing off: as
// eval_expr_slow's steps, with `object/field:` set in place. The general steps look at the
// path after the value is made (the value's expression may change what it names); a value
// the quiet walk makes (see quiet_set_word) can change nothing, so the field is found first
// and, when the value begins with the same field (`o/n: o/n + 1`), read from there. Such a
// value needs no set-path frame either: nothing in it can see one.
__attribute__((noinline)) Status eval_set_path_expr(Node code, i32& pos) {
    QuietMiss& entry = quiet_miss(code, pos);
    const u64 key = quiet_key(code, pos);
    if (entry.key == key) {
        if (entry.state == PLAN_READY) {
            PlanResult r = run_set_path_plan(g_plans[&entry - g_quiet_misses], code, pos);
            if (r == PLAN_DONE) return 0;
            if (r == PLAN_FAIL) {
                entry.state = QUIET_RETRY;
                return set_path_steps(code, pos);
            }
            if (r == PLAN_ROOM) return set_path_steps(code, pos);
            entry.key = 0;
        } else if (entry.state == QUIET_CALL) {
            return set_path_steps(code, pos);
        } else if (entry.state > 0) {
            if (--entry.state == 0) entry.key = 0;
            return set_path_steps(code, pos);
        }
    }
    if (g_general_steps || !walk_has_room()) return set_path_steps(code, pos);
    SeriesBuffer* b = buffer_of(code);
    const Cell* cells = cells_of(b);
    const i32 length = i32((b->tail - b->offset) >> 4);
    const Cell* path = cells + pos;
    const Cell* obj = nullptr;
    const FieldCacheEntry* field = nullptr;
    Cell* slot = nullptr;
    i32 p = pos + 1;
    Cell v;
    bool made;
    g_quiet_met_call = false;
    if (p < length && type_of(cells + p) == T_PATH && same_field_path(cells + p, path) &&
        (slot = object_path_slot(path, obj, field)) && plain_field_value(slot, false)) {
        v = *slot;
        ++p;
        made = quiet_operators(cells, length, p, &v, 0);
    } else {
        // Looked up after the walk: a value that needs the general steps pays no look-up here.
        made = quiet_expr_steps(cells, length, p, &v, 0);
        if (made) slot = object_path_slot(path, obj, field);
    }
    if (!made || type_of(&v) == T_UNSET) {
        entry = {key, g_quiet_met_call ? QUIET_CALL : QUIET_RETRY};
        return set_path_steps(code, pos);
    }
    const i32 at = pos;
    pos = p;
    if (!slot || obj->data3) {
        entry = {key, PLAN_NONE};
        return set_path_walk(path, code, pos, &v);
    }
    const Cell value = whole_cell(v);
    write_field(field->words, field->index, slot, value);
    *stack_push_slot() = value;
    if (entry.key != key) {
        if (!g_planning) {
            entry = {key, PLAN_NONE};
            return 0;
        }
        // The plan is made from the code as it stands now: nothing above moved it.
        Planner planner{g_plans[&entry - g_quiet_misses], cells + at};
        entry = {key, planner.set_path(cells, length, at) ? PLAN_READY : PLAN_NONE};
    }
    return 0;
}

// A loop body that is one set-word or set-path and its value, with a plan (made by the
// body's first round through the general steps): the plan run straight from the loop, as
// eval_set_word or eval_set_path_expr would run it, without the block's steps around it.
// Nothing a plan does can fail, call or be traced, so the Near position and the steps that
// run_block keeps are never seen. Anything but PLAN_DONE has changed nothing: the caller
// runs the block the general way, whose steps then deal with the entry (a stale plan made
// again, a refused one turned into a miss).
// A plan that calls (PS_CALL) takes its own function: a call in this one made the loops'
// plans keep more registers.
__attribute__((noinline)) bool run_set_word_body_plan(const Plan& p, Node code, i32 pos) {
    return set_word_steps(p, code, pos) == PLAN_DONE;
}
// One byte read in the loop's round picks the plan's instance, the commonest first.
__attribute__((always_inline)) inline bool run_body_plan(const Plan& p, Node code, i32 pos) {
    const u8 kind = p.loop_body;
    if (kind == LOOP_SET_WORD) return run_set_word_body_plan(p, code, pos);
    if (kind == LOOP_SET_PATH) return run_set_path_plan(p, code, pos) == PLAN_DONE;
    if (kind == LOOP_CALLS) return run_call_plan(p, code, pos) == PLAN_DONE;
    return false;
}

// ---- body plans: a block whose every expression needs no call, run as one plan ----------------
//
// A function body such as `d: a + b  e: b * c  d + e - a` is nothing but set-words with plain
// values and plain expressions: the walk could make each one, and nothing in it can call,
// allocate, fail or be traced, so no frame, Near position or argument window of its steps
// would ever be seen. Its plan holds every expression's steps back to back (PS_SET after a
// set-word's value, PS_DROP after a value before the last), the copy being the body's cells
// from its head to its end: one compare finds an edited, grown or shrunk body, a rebinding or
// a node handed to another block, and the plan is made again. The set-words are written as the set-word plans
// write them (assign_word_direct's places); the last expression's value is the block's.
// When expression k's steps refuse (a value the arithmetic leaves to the action, an unset or
// rebound word, a field...), the expressions before it are done as the general steps would
// have done them and nothing of k is: the general steps go on from k's position, with the
// Near position they set, so errors, frames and the rest are today's.
//
// Kept beside the code (a table keyed by the block's node and head, as the set-word plans,
// emptied at every collection), not in the function's record: the body's cells are what
// the plan is checked against, a body block can be shared or edited from outside, and the
// table could serve any block run by run_block (a loop's body too). An entry is a plan
// (PLAN_READY) or a miss counting the calls before the next attempt (QUIET_RETRY).
//
// The table has two ways per set: two hot bodies whose keys meet in one set both stay
// planned, where one entry per set had them re-planned at every call, each evicting the
// other. The first way is looked at inline; the second, and a body new to its set, out of
// line: a body new to the set takes the first way, the first way's moves to the second and
// the second's, the older of the two to come in, is dropped. Entries move, plans do not:
// each entry names its plan.

constexpr i32 BODY_CELLS = 48;  // the body's cells, and its parens' and paths', at most
constexpr i32 BODY_STEPS = 48;
constexpr u32 BODY_SETS = 128;
constexpr u32 BODY_WAYS = 2;
struct BodyPlan : PlanOf<BODY_CELLS, BODY_STEPS> {
    i32 expr_at[BODY_STEPS];  // each step's expression's position in the block
    Node callee;  // the context of the function it was made in when it writes that context's words alone, else 0
};
struct BodyEntry {
    u64 key;  // as quiet_key: the block's node and head
    i32 state;
    u32 plan;  // its plan's index in g_body_plans
};
struct BodySet {
    BodyEntry way[BODY_WAYS];
};
BodySet g_body_sets[BODY_SETS];
BodyPlan g_body_plans[BODY_SETS * BODY_WAYS];
u64 g_body_plans_made = 0;
void forget_body_plans() {
    for (u32 s = 0; s < BODY_SETS; ++s)
        for (u32 w = 0; w < BODY_WAYS; ++w) g_body_sets[s].way[w] = {0, 0, s * BODY_WAYS + w};
}
// The node's bits above the set's are folded in: functions made in a loop take nodes a fixed
// stride apart (32 for a small one), which the low bits alone sent to 4 sets of the 128.
inline u32 body_set_index(Node code, i32 head) { return (code ^ (code >> 5) ^ (u32(head) << 3)) & (BODY_SETS - 1); }
// The body's entry when it is in its set, without touching the set (null when not).
inline const BodyEntry* find_body_entry(Node code, i32 head) {
    const BodySet& set = g_body_sets[body_set_index(code, head)];
    for (const BodyEntry& e : set.way)
        if (e.key == quiet_key(code, head)) return &e;
    return nullptr;
}

// The checked plan's steps from the body's head; see body_by_plan for the answer.
// `checked`: as run_plan_steps'.
__attribute__((noinline)) i32 run_body_steps(BodyEntry& entry, const BodyPlan& p, i32 head, Cell* result,
                                             bool checked) {
    // Short of the room the general steps take, they run and report the overflow.
    if (!plan_room(p, result)) return head;
    Cell stack[PLAN_STACK];
    const PlanStep* at;
    const PlanResult r = run_plan_steps<BodyPlan, true>(p, nullptr, stack, &at, checked);
    if (r == PLAN_DONE) {
        p.checked = g_code_epoch;
        *result = whole_cell(stack[0]);
        return -1;
    }
    // Refused: a miss for a while; changed code: made again at the next use.
    if (r == PLAN_FAIL) entry.state = QUIET_RETRY;
    else entry.key = 0;
    return p.expr_at[at - p.steps];
}

// A new entry, a stale plan or a miss whose count ran out: the body planned from its cells
// and values as they stand, and run when it has a plan.
bool plan_call(BodyEntry& entry, const Cell& cell, Node code, i32 head);
__attribute__((noinline)) i32 run_call_plan_entry(BodyEntry& entry, const Cell& cell, Node code, i32 head);
// `cell`: the body's block cell, null when a stale body plan is made again (a call plan is
// then tried at the next attempt).
__attribute__((noinline)) i32 plan_body(BodyEntry& entry, const Cell* cell, Node code, i32 head, Cell* result) {
    if (!g_planning || g_general_steps) {
        entry = {quiet_key(code, head), QUIET_RETRY, entry.plan};
        return head;
    }
    SeriesBuffer* b = buffer_of(code);
    BodyPlan& p = g_body_plans[entry.plan];
    PlannerOf<BodyPlan> planner{p};
    entry.key = quiet_key(code, head);
    if (!planner.body(cells_of(b), i32((b->tail - b->offset) >> 4), head)) {
        // A body that makes calls may have a call plan.
        if (cell && plan_call(entry, *cell, code, head)) return run_call_plan_entry(entry, *cell, code, head);
        entry.state = QUIET_RETRY;
        return head;
    }
    entry.state = PLAN_READY;
    ++g_body_plans_made;
    // Made in the running function's body (run_block<true>): a call of that function may run it
    // from a plan (quiet_function_call) when nothing it writes outlives the call.
    p.callee = g_running_context;
    for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s)
        if (s->op == PS_SET && s->y != g_running_context) p.callee = 0;
    return run_body_steps(entry, p, head, result, false);
}

__attribute__((noinline)) i32 run_body_plan_entry(BodyEntry& entry, Node code, i32 head, Cell* result) {
    const BodyPlan& p = g_body_plans[entry.plan];
    bool checked;
    if (!plan_current(p, code, head, checked)) return plan_body(entry, nullptr, code, head, result);
    return run_body_steps(entry, p, head, result, checked);
}


// ---- call plans: a body of one conditional whose branches make calls, as a flat step list ----
//
// `either n < 2 [n] [(fib n - 1) + fib n - 2]` makes calls, so no body plan takes it, and the
// general steps decode every cell again at every call. Its call plan lays the body's steps out
// flat (the conditional, its blocks, parens, operators and calls of function words with plain
// arguments), each step doing what the general steps do at that point: the same frames opened
// and closed, the same Near positions, the same argument pushes, native stack checks and paren
// depth, the errors raised by the same code. A switch over the steps, no recursion but the
// real call of the callee.
//
// A run entered from outside checks the copy of the cells, the global words' values, the
// running context and the locals' kinds once. A plan writes no code and no word, so while only
// plans run nothing checked can change: a call of a function whose body is the same plan runs
// it at once with the callee's locals checked alone, and a callee that ran wholly by its plan
// names its own frame in g_call_plan_ok. A caller that does not find its frame there (the
// callee ran a general step, which may have changed anything), or an operator the inline
// arithmetic does not settle, hands its levels over to the general steps at that exact point
// (call_plan_hand_over): each pending level (an argument list, an operator's right operand, a
// paren, a branch) is finished by the steps the general code would have run from there. The
// values the general steps would hold in their locals meanwhile (the function or operator
// being called and its word, the paren or branch block) are kept in the executor's `pins`, on
// the native stack, which the collector scans: their nodes stay put and alive.
//
// Plans sit beside the body plans (the same table entry, state CALL_PLAN), are dropped with
// them at every collection, and one that a checked run is using is never replaced.

constexpr i32 CALL_CELLS = 48;  // the body's cells and its blocks' and parens', at most
constexpr i32 CALL_STEPS = 64;
constexpr i32 CALL_CHECKS = 8;
constexpr i32 CALL_NEARS = 16;
constexpr i32 CALL_SERIES = 8;
constexpr i32 CALL_DEPTH = 8;
constexpr i32 CALL_PLAN = -3;  // a BodyEntry state: the body has a call plan
constexpr u8 CALL_BODY = 0xFF;  // the body's level
constexpr u32 LOCAL_INTEGER = 0x80000000u;

enum CallOp : u8 {
    CS_LIT,         // push cells[k]
    CS_LOCAL,       // push the running window's slot x
    CS_LOCAL_OP,    // the condition: push slot x, operator code a with cells[k] (b 0) or slot y (b 1)
    CS_OP_LIT,      // operator code a on the top value and the literal cells[k]
    CS_OP_LOCAL,    // operator code a on the top value and the slot x, a number
    CS_OP_OPEN,     // the operator word cells[k] (global x, code a): its frame for the right operand
    CS_OP_CLOSE,    // operator code a on its frame's two values; the frame closed
    CS_CALL_OPEN,   // the function word cells[k] (global x): its frame
    CS_ARG,         // argument a checked (b: untyped)
    CS_CALL,        // the last argument a checked (b: untyped, 2: has arguments, 4: body is this plan),
                    // y locals pushed, the function called, its frame closed
    CS_PAREN_IN,    // the paren cells[k]: native stack, depth, Near nears[a]; b the Near after it
    CS_PAREN_OUT,   // Near nears[a], depth
    CS_EXPR,        // a block's next expression at x
    CS_COND_OPEN,   // the conditional word cells[k]'s frame
    CS_COND_TEST,   // entry a's truth: the branch marker step y when true, x when false
    CS_BRANCH,      // a branch block cells[k]: Near nears[a]; b the body's Near
    CS_BRANCH_END,  // the branch's value to the conditional's slot; the frame closed; done
    CS_NONE_END     // if or unless not taken: the frame closed; done
};

struct CallStep {
    u8 op, k, a, b;
    u8 up;        // the step that opened the level this step is in, CALL_BODY for the body's
    u8 arg;       // the argument of that level's call this step is in
    u8 depth;     // the level's slot in the pins (a level's opening step: its own)
    u8 no_infix;  // a call's or paren's expression takes no operator after it
    u32 x, y;
    i32 pos;  // where the general steps go on from after this step, in its block
};

struct CallPlan {
    Cell cells[2 * CALL_CELLS];  // the body's cells from its head, then from CALL_CELLS its blocks'
    Cell nears[CALL_NEARS];      // Near positions; nears[0] the body's at its head
    Cell values[CALL_CHECKS];    // the global words' values as planned
    Cell body;                   // the body's block cell
    CallStep steps[CALL_STEPS];
    u32 globals[CALL_CHECKS];
    u32 locals[CALL_CHECKS];  // window index, LOCAL_INTEGER: must hold an integer
    u8 series_k[CALL_SERIES], series_a[CALL_SERIES], series_n[CALL_SERIES];
    i32 outer, nglobals, nlocals, nseries;
    u32 self;  // bit i: globals[i] holds a function whose body is this one
    Node ctx;
};
CallPlan g_call_plans[BODY_SETS * BODY_WAYS];
u16 g_call_running[BODY_SETS * BODY_WAYS];         // checked runs in progress: such a plan is never replaced
const CallFrame* g_call_plan_ok = nullptr;  // the frame of the last call run wholly by its plan

struct CallLevel {
    u8 up, arg, depth;
};

struct CallPlanner {
    CallPlan& p;
    i32 steps = 0, inner = CALL_CELLS, nears = 0;
    i32 expr_start = 0;  // the position the innermost block's Near is at

    i32 emit(u8 op, CallLevel at, i32 k = 0, i32 a = 0, i32 b = 0, u32 x = 0, u32 y = 0, i32 pos = 0) {
        if (steps >= CALL_STEPS) return -1;
        p.steps[steps] = {op, u8(k), u8(a), u8(b), at.up, at.arg, at.depth, 0, x, y, pos};
        return steps++;
    }
    i32 near(const Cell& block, i32 pos) {
        if (nears >= CALL_NEARS) return -1;
        set_cell(&p.nears[nears], block.header & ~CELL_NEW_LINE, u32(pos), series_node(&block), block.data3);
        return nears++;
    }
    i32 global(const Cell* w) {
        const Node ctx = word_context(w);
        if ((ctx && ctx != g_global_context) || word_index(w) < 0) return -1;
        const u32 index = u32(word_index(w));
        if (index >= g_global_values_view.length) return -1;
        for (i32 i = 0; i < p.nglobals; ++i)
            if (p.globals[i] == index) return i32(index);
        if (p.nglobals >= CALL_CHECKS) return -1;
        p.globals[p.nglobals] = index;
        p.values[p.nglobals++] = g_global_values_view.cells[index];
        return i32(index);
    }
    // A word of the running function's context whose value is plain (an integer: `integer`).
    i32 local(const Cell* w, bool integer) {
        if (type_of(w) != T_WORD || word_context(w) != g_running_context || !g_running_context || word_index(w) < 0)
            return -1;
        const u32 index = u32(word_index(w));
        const u32 t = type_of(g_running_values + index);
        if (integer ? t != T_INTEGER : !is_plain_word_value(t)) return -1;
        const u32 want = index | (integer ? LOCAL_INTEGER : 0);
        for (i32 i = 0; i < p.nlocals; ++i)
            if ((p.locals[i] & ~LOCAL_INTEGER) == index) {
                p.locals[i] |= want;
                return i32(index);
            }
        if (p.nlocals >= CALL_CHECKS) return -1;
        p.locals[p.nlocals++] = want;
        return i32(index);
    }
    // A non-empty block from its head to its end, copied; its first copy's index, or -1.
    i32 copy_block(i32 k) {
        const Cell& blk = p.cells[k];
        SeriesBuffer* b = buffer_of(series_node(&blk));
        const i32 head = series_head(&blk), n = i32((b->tail - b->offset) >> 4) - head;
        if (head < 0 || n < 1 || inner + n > 2 * CALL_CELLS || p.nseries >= CALL_SERIES) return -1;
        std::memcpy(static_cast<void*>(p.cells + inner), cells_of(b) + head, size_t(n) * sizeof(Cell));
        p.series_k[p.nseries] = u8(k);
        p.series_a[p.nseries] = u8(inner);
        p.series_n[p.nseries++] = u8(n);
        inner += n;
        return inner - n;
    }

    // The expressions of the paren or branch cells[k] (its opening step emitted, `at` the level
    // inside it), copied; false when they have no plan.
    bool block(i32 k, CallLevel at) {
        const i32 base = copy_block(k);
        if (base < 0) return false;
        const i32 n = inner - base, head = series_head(&p.cells[k]);
        const i32 outer_start = expr_start;
        for (i32 pos = 0; pos < n;) {
            if (pos > 0 && emit(CS_EXPR, at, 0, 0, 0, u32(head + pos)) < 0) return false;
            expr_start = head + pos;
            if (!expr(p.cells[k], base, n, pos, false, at)) return false;
        }
        expr_start = outer_start;
        return true;
    }

    // One expression of the copied cells base.. (n of them, of the block `blk`) from pos.
    bool expr(const Cell blk, i32 base, i32 n, i32& pos, bool no_infix, CallLevel at) {
        const i32 head = series_head(&blk);
        const Cell* c = p.cells + base + pos;
        const u32 t = type_of(c);
        if (t == T_WORD && local(c, false) >= 0) {
            if (emit(CS_LOCAL, at, 0, 0, 0, u32(word_index(c))) < 0) return false;
            ++pos;
        } else if (t == T_WORD) {
            const i32 g = global(c);
            if (g < 0 || at.depth + 1 >= CALL_DEPTH) return false;
            const Cell* fn = g_global_values_view.cells + g;
            if (type_of(fn) != T_FUNCTION || (fn->header & (FN_TRACE | FN_NO_TRACE))) return false;
            const Cell* cc = cache_cell(fn);
            if (!simple_call_cache(cc)) return false;
            const CacheInfo info = unpack(cc);
            ++pos;
            const i32 open = emit(CS_CALL_OPEN, at, base + pos - 1, 0, 0, u32(g));
            if (open < 0) return false;
            p.steps[open].depth = u8(at.depth + 1);
            p.steps[open].no_infix = no_infix;
            for (u32 a = 0; a < info.main; ++a) {
                const CallLevel in{u8(open), u8(a), u8(at.depth + 1)};
                if (pos >= n || !expr(blk, base, n, pos, false, in)) return false;
                if (a + 1 < info.main && emit(CS_ARG, in, base + pos, i32(a), info.untyped) < 0) return false;
            }
            const Cell* rec = cells_of(buffer_of(fn->data3));
            const bool self = std::memcmp(&rec[FN_BODY], &p.body, sizeof(Cell)) == 0 && fn->data1 == p.ctx;
            if (self)
                for (i32 i = 0; i < p.nglobals; ++i)
                    if (p.globals[i] == u32(g)) p.self |= 1u << i;
            const CallLevel in{u8(open), u8(info.main ? info.main - 1 : 0), u8(at.depth + 1)};
            const i32 call = emit(CS_CALL, in, p.steps[open].k, i32(info.main ? info.main - 1 : 0),
                                  (info.untyped ? 1 : 0) | (info.main ? 2 : 0) | (self ? 4 : 0), u32(g), info.locals,
                                  head + pos);
            if (call < 0) return false;
            p.steps[call].no_infix = no_infix;
            if (no_infix) return true;
        } else if (t == T_PAREN) {
            if (at.depth + 1 >= CALL_DEPTH) return false;
            const i32 out = near(blk, expr_start);
            const i32 open = emit(CS_PAREN_IN, at, base + pos, 0, out, 0, 0, head + pos + 1);
            if (out < 0 || open < 0) return false;
            p.steps[open].depth = u8(at.depth + 1);
            p.steps[open].no_infix = no_infix;
            const i32 in_near = near(p.cells[base + pos], series_head(p.cells + base + pos));
            if (in_near < 0) return false;
            p.steps[open].a = u8(in_near);
            if (!block(base + pos, {u8(open), 0, u8(at.depth + 1)})) return false;
            if (emit(CS_PAREN_OUT, at, 0, out) < 0) return false;
            ++pos;
        } else if (is_plain_value(t)) {
            if (emit(CS_LIT, at, base + pos) < 0) return false;
            ++pos;
        } else {
            return false;
        }
        if (no_infix) return true;
        while (pos < n && type_of(p.cells + base + pos) == T_WORD) {
            const Cell* w = p.cells + base + pos;
            if (local(w, false) >= 0) return true;
            const i32 g = global(w);
            if (g < 0) return false;
            const Cell* opv = g_global_values_view.cells + g;
            if (type_of(opv) != T_OP) return true;
            const i32 fast = fast_operator_code(opv);
            if (fast < 0 || pos + 1 >= n) return false;
            const Cell* right = w + 1;
            const u32 rt = type_of(right);
            if (rt == T_INTEGER || rt == T_FLOAT) {
                if (emit(CS_OP_LIT, at, base + pos + 1, fast, 0, 0, 0, head + pos) < 0) return false;
                pos += 2;
            } else if (rt == T_WORD && local(right, false) >= 0) {
                if (emit(CS_OP_LOCAL, at, 0, fast, 0, u32(word_index(right)), 0, head + pos) < 0) return false;
                pos += 2;
            } else if (rt == T_WORD) {
                // A call as the right operand, evaluated in the operator's frame.
                const i32 rg = global(right);
                if (rg < 0 || type_of(g_global_values_view.cells + rg) != T_FUNCTION || at.depth + 1 >= CALL_DEPTH)
                    return false;
                const i32 open = emit(CS_OP_OPEN, at, base + pos, fast, 0, u32(g));
                if (open < 0) return false;
                p.steps[open].depth = u8(at.depth + 1);
                ++pos;
                const CallLevel in{u8(open), 0, u8(at.depth + 1)};
                if (!expr(blk, base, n, pos, true, in)) return false;
                if (emit(CS_OP_CLOSE, in, 0, fast, 0, 0, 0, head + pos) < 0) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // The condition: a plain local or literal, or an integer local and one operator that
    // cannot fail on two integers (a comparison, +, -, *) with an integer literal or local.
    bool condition(i32& pos, i32 end, CallLevel at) {
        const Cell* c = p.cells + pos;
        const bool alone = pos + 1 == end;
        if (alone) {
            if (local(c, false) >= 0) return emit(CS_LOCAL, at, 0, 0, 0, u32(word_index(c))) >= 0 && ++pos;
            return is_plain_value(type_of(c)) && emit(CS_LIT, at, pos) >= 0 && ++pos;
        }
        if (pos + 3 != end || local(c, true) < 0) return false;
        const i32 g = global(c + 1);
        if (g < 0 || type_of(g_global_values_view.cells + g) != T_OP) return false;
        const i32 fast = fast_operator_code(g_global_values_view.cells + g);
        if (fast < 0 || (fast > 2 && fast < FAST_COMPARE)) return false;
        const Cell* right = c + 2;
        i32 step;
        if (type_of(right) == T_INTEGER) step = emit(CS_LOCAL_OP, at, pos + 2, fast, 0, u32(word_index(c)));
        else if (local(right, true) >= 0)
            step = emit(CS_LOCAL_OP, at, 0, fast, 1, u32(word_index(c)), u32(word_index(right)));
        else return false;
        pos += 3;
        return step >= 0;
    }

    bool plan(const Cell& code, Node node, i32 head) {
        SeriesBuffer* b = buffer_of(node);
        const i32 length = i32((b->tail - b->offset) >> 4);
        p.outer = length - head;
        p.nglobals = p.nlocals = p.nseries = 0;
        p.self = 0;
        p.ctx = g_running_context;
        p.body = code;
        expr_start = head;
        if (p.outer < 3 || p.outer > CALL_CELLS || !g_running_context) return false;
        std::memcpy(static_cast<void*>(p.cells), cells_of(b) + head, size_t(p.outer) * sizeof(Cell));
        if (near(code, head) != 0) return false;
        const i32 g = type_of(p.cells) == T_WORD ? global(p.cells) : -1;
        if (g < 0) return false;
        const Cell* fnv = g_global_values_view.cells + g;
        if (type_of(fnv) != T_NATIVE || !is_conditional_entry(fnv->data1)) return false;
        const u32 entry = fnv->data1;
        const i32 blocks = entry == ENTRY_EITHER ? 2 : 1;
        const CallLevel body{CALL_BODY, 0, 0};
        if (emit(CS_COND_OPEN, body) < 0) return false;
        i32 pos = 1;
        if (!condition(pos, p.outer - blocks, body)) return false;
        for (i32 i = 0; i < blocks; ++i)
            if (type_of(p.cells + pos + i) != T_BLOCK) return false;
        const i32 test = emit(CS_COND_TEST, body, 0, i32(entry));
        if (test < 0) return false;
        for (i32 i = 0; i < blocks; ++i) {
            const i32 marker = emit(CS_BRANCH, body, pos + i, 0, 0, 0, 0, head + pos + blocks);
            const i32 in_near = near(p.cells[pos + i], series_head(p.cells + pos + i));
            if (marker < 0 || in_near < 0) return false;
            p.steps[marker].a = u8(in_near);
            p.steps[marker].depth = 1;
            if (i == 0) p.steps[test].y = u32(marker);
            else p.steps[test].x = u32(marker);
            if (!block(pos + i, {u8(marker), 0, 1}) || emit(CS_BRANCH_END, body) < 0) return false;
        }
        if (blocks == 1) {
            p.steps[test].x = u32(steps);
            if (emit(CS_NONE_END, body) < 0) return false;
        }
        return true;
    }
};

// The checks of a run entered from outside: the cells, the words' values, the context.
__attribute__((always_inline)) inline bool call_plan_fits(const CallPlan& p, const Cell& code, Node node, i32 head) {
    SeriesBuffer* b = buffer_of(node);
    if (head + p.outer != i32((b->tail - b->offset) >> 4) || g_running_context != p.ctx ||
        !same_cells(&code, &p.body, 1) || !same_cells(cells_of(b) + head, p.cells, p.outer))
        return false;
    for (i32 i = 0; i < p.nseries; ++i)
        if (!same_series(p.cells + p.series_k[i], p.cells + p.series_a[i], p.series_n[i])) return false;
    const GlobalValuesView view = g_global_values_view;
    for (i32 i = 0; i < p.nglobals; ++i)
        if (p.globals[i] >= view.length || !same_cells(view.cells + p.globals[i], p.values + i, 1)) return false;
    for (i32 i = 0; i < p.nglobals; ++i)
        if ((p.self >> i & 1) && !same_cells(cells_of(buffer_of(view.cells[p.globals[i]].data3)) + FN_BODY, &p.body, 1))
            return false;
    return true;
}

// The locals' kinds, in the window `values`.
__attribute__((always_inline)) inline bool call_plan_locals(const CallPlan& p, const Cell* values) {
    for (i32 i = 0; i < p.nlocals; ++i) {
        const u32 t = type_of(values + (p.locals[i] & ~LOCAL_INTEGER));
        if (p.locals[i] & LOCAL_INTEGER ? t != T_INTEGER : !is_plain_word_value(t)) return false;
    }
    return true;
}

__attribute__((noinline)) Status call_plan_function(const Cell f, const Cell* name, Off values) {
    return run_function_steps<true>(f, name, 0, values);
}

i32 run_call_steps(const CallPlan& p, Node body);

// The general steps from step `at` on (see above): `pins` the executor's, `saved` the Near the
// body's run found, `paren_bytes` the paren depth it found. -1 when the body's value is at
// its result, -2 - s for a status s.
__attribute__((noinline, cold)) i32 call_plan_hand_over(const CallPlan& p, const CallStep* at, Cell* pins, Node body,
                                                       const SavedNear& saved, uintptr_t paren_bytes) {
    u8 level = at->up, arg = at->arg;
    i32 pos = at->pos;
    bool no_infix = false;
    Status s = 0;
    // The block a level's expression is in: its paren's or branch's, else the body.
    const auto node_of = [&](u8 l) {
        while (l != CALL_BODY && (p.steps[l].op == CS_CALL_OPEN || p.steps[l].op == CS_OP_OPEN)) l = p.steps[l].up;
        return l == CALL_BODY ? body : series_node(&pins[2 * p.steps[l].depth]);
    };
    // An exit thrown past the executor takes its parens' depth back, as ParenDepth would.
    try {
    switch (at->op) {
        case CS_CALL:
            stack_unwind();
            level = p.steps[at->up].up;
            arg = p.steps[at->up].arg;
            no_infix = at->no_infix;
            break;
        case CS_OP_CLOSE: {
            const CallStep& open = p.steps[at->up];
            Cell* op = pins + 2 * open.depth;
            if ((s = call_operator_entry(op, op + 1))) goto status;
            stack_unwind();
            level = open.up;
            arg = open.arg;
            break;
        }
        default:  // an operator at pos, its left operand on the top
            break;
    }
    for (;;) {
        const Node code = node_of(level);
        if (!no_infix) {
            if (const Cell* opv = infix_at(code, pos))
                if ((s = eval_infix<true>(code, pos, g_args.top - 1, opv))) goto status;
        }
        if (level == CALL_BODY) {
            // The body's run_block: its further expressions, if the body grew.
            Cell* result = g_args.top - 1;
            while (pos < code_length(code)) {
                g_eval_cell.data1 = u32(pos);
                g_args.top = result;
                if ((s = eval_expr<true, true>(code, pos, false, false))) goto status;
            }
            saved.restore();
            return -1;
        }
        const CallStep& open = p.steps[level];
        Cell* pin = pins + 2 * open.depth;
        switch (open.op) {
            case CS_CALL_OPEN: {
                // plain_arguments from the argument just made, then the call.
                const Cell fn = pin[0], name = pin[1];
                Node cache;
                const CacheInfo info = cache_of(&fn, &cache);
                const u32 t = type_of(g_args.top - 1);
                if (info.untyped ? t == T_UNSET : !typeset_has(code_cells(cache) + arg, t))
                    raise_expect(&fn, &name, arg, g_args.top - 1);
                if ((s = plain_arguments<true>(&fn, cache, info, code, pos, &name, arg + 1u))) goto status;
                if (info.locals) push_locals(info.locals);
                if ((s = run_function_steps<true>(fn, &name, 0, (g_calls.top - 1)->fn_values))) goto status;
                stack_unwind();
                no_infix = open.no_infix;
                break;
            }
            case CS_OP_OPEN: {
                // apply_operator's end, then eval_infix's further operators.
                if (!fast_apply(open.a, g_args.base, g_args.base + 1))
                    if ((s = call_operator_entry(pin, pin + 1))) goto status;
                stack_unwind();
                no_infix = false;
                break;
            }
            default: {  // a paren's or a branch's block: its further expressions
                Cell* result = g_args.top - 1;
                while (pos < code_length(code)) {
                    g_eval_cell.data1 = u32(pos);
                    g_args.top = result;
                    if ((s = eval_expr<true>(code, pos, false, false))) goto status;
                }
                g_eval_cell = p.nears[open.b];
                if (open.op == CS_PAREN_IN) {
                    g_args.top = result + 1;
                    g_paren_bytes -= sizeof(CallFrame);
                    no_infix = open.no_infix;
                } else {
                    *g_args.base = *result;
                    g_args.top = result + 1;
                    stack_unwind();
                    no_infix = false;
                }
                pos = open.pos;
                break;
            }
        }
        level = open.up;
        arg = open.arg;
    }
    } catch (...) {
        g_paren_bytes = paren_bytes;
        throw;
    }
status:
    saved.restore();
    g_paren_bytes = paren_bytes;
    return -2 - i32(s);
}

// A call of a function whose body is this plan, its arguments and locals in place and checked
// for the plan: run_function_steps' steps around the plan's run.
__attribute__((always_inline)) inline Status call_plan_self(const CallPlan& p, CallFrame* frame, Node body) {
    const Node ctx = frame->fn_context;
    context_cell(ctx)->data2 = off_of(g_args.base);
    const Node saved_running = g_running_context;
    Cell* const saved_running_values = g_running_values;
    g_running_context = ctx;
    g_running_values = g_args.base;
    frame->header |= FRAME_RETURN_TARGET;
    const auto finish = [&] {
        frame->header &= ~FRAME_RETURN_TARGET;
        context_cell(ctx)->data2 = frame->fn_values;
        g_running_context = saved_running;
        g_running_values = saved_running_values;
    };
    Status s = 0;
    try {
        Cell* result = g_args.top;
        const i32 r = run_call_steps(p, body);
        if (r == -1) {
            *g_args.base = *result;
            g_args.top = result + 1;
        } else {
            s = Status(-2 - r);
        }
    } catch (SystemThrow& t) {
        code_may_have_changed();  // thrown past the native that raised it
        const bool mine = (t.code == CODE_RETURN || t.code == CODE_EXIT) && stack_top_frame() == frame;
        g_trace.active = false;
        finish();
        if (!mine) throw;
        s = t.code;
    } catch (...) {
        g_trace.active = false;
        finish();
        throw;
    }
    return end_of_call(s, frame, finish);
}

// The steps; -1 when the body's value is at its result, -2 - s for a status s.
// Threaded: each step's code jumps straight to the next step's, through a table without a
// bounds test, so that each step has its own jump to predict (one switch had fib's dozen
// steps share one).
i32 run_call_steps(const CallPlan& p, Node body) {
    const SavedNear saved;
    const uintptr_t paren_bytes = g_paren_bytes;
    Cell pins[2 * CALL_DEPTH];
    g_eval_cell = p.nears[0];
    static const void* const step_code[] = {
        &&lit,       &&local,      &&local_op, &&op_lit,    &&op_local,  &&op_open,    &&op_close,
        &&call_open, &&arg,        &&call,     &&paren_in,  &&paren_out, &&expr,       &&cond_open,
        &&cond_test, &&none_end /* CS_BRANCH: a marker, stepped over */, &&branch_end,
        &&none_end};
    static_assert(sizeof step_code / sizeof *step_code == CS_NONE_END + 1);
#define KEL_STEP goto* step_code[s->op]
#define KEL_NEXT_STEP goto* step_code[(++s)->op]
    const CallStep* s = p.steps;
    KEL_STEP;
lit:
    stack_push(p.cells + s->k);
    KEL_NEXT_STEP;
local:
    stack_push(g_running_values + s->x);
    KEL_NEXT_STEP;
local_op: {
    Cell* left = stack_push(g_running_values + s->x);
    if (!fast_apply(s->a, left, s->b ? g_running_values + s->y : p.cells + s->k)) [[unlikely]]
        fatal_no_case();  // two integers, planned so
    KEL_NEXT_STEP;
}
op_lit:
    if (!fast_apply(s->a, g_args.top - 1, p.cells + s->k)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
op_local: {
    // As number_operand takes a word: a number, or the operator's general steps.
    const Cell* right = g_running_values + s->x;
    if ((type_of(right) != T_INTEGER && type_of(right) != T_FLOAT) || !fast_apply(s->a, g_args.top - 1, right))
        [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
}
op_open: {
    Cell* start = g_args.top - 1;
    pins[2 * s->depth] = g_global_values_view.cells[s->x];
    pins[2 * s->depth + 1] = p.cells[s->k];
    g_args.top = start;
    stack_open_frame(p.cells + s->k, FH_INTERP_NATIVE);
    g_args.top = start + 1;
    KEL_NEXT_STEP;
}
op_close:
    if (!fast_apply(s->a, g_args.base, g_args.base + 1)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    stack_unwind();
    KEL_NEXT_STEP;
call_open: {
    check_native_stack();
    const Cell* fn = g_global_values_view.cells + s->x;
    pins[2 * s->depth] = *fn;
    pins[2 * s->depth + 1] = p.cells[s->k];
    const Node ctx = fn->data1;
    const Off values = context_cell(ctx)->data2;
    stack_open_frame(p.cells + s->k, FH_INTERP_FUNCTION);
    CallFrame* f = g_calls.top - 1;
    f->fn_context = ctx;
    f->fn_values = values;
    KEL_NEXT_STEP;
}
arg:
call: {
    if (s->op == CS_ARG || (s->b & 2)) {
        const u32 t = type_of(g_args.top - 1);
        const Cell* fn = pins + 2 * s->depth;
        if (s->b & 1 ? t == T_UNSET : !typeset_has(code_cells(cache_cell(fn)->data2) + s->a, t))
            raise_expect(fn, fn + 1, s->a, g_args.top - 1);
        if (s->op == CS_ARG) KEL_NEXT_STEP;
    }
    CallFrame* frame = g_calls.top - 1;
    if (s->y) push_locals(s->y);
    g_call_plan_ok = nullptr;
    Status st;
    if ((s->b & 4) && call_plan_locals(p, g_args.base)) st = call_plan_self(p, frame, body);
    else st = call_plan_function(pins[2 * s->depth], pins + 2 * s->depth + 1, frame->fn_values);
    if (st) {
        saved.restore();
        g_paren_bytes = paren_bytes;
        return -2 - i32(st);
    }
    if (g_call_plan_ok != frame) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    stack_unwind();
    KEL_NEXT_STEP;
}
paren_in:
    check_native_stack();
    g_paren_bytes += sizeof(CallFrame);
    if (reinterpret_cast<uintptr_t>(g_calls.top) + g_paren_bytes > reinterpret_cast<uintptr_t>(g_calls.end))
        [[unlikely]] {
        g_paren_bytes -= sizeof(CallFrame);
        call_stack_overflow();
    }
    pins[2 * s->depth] = p.cells[s->k];
    g_eval_cell = p.nears[s->a];
    KEL_NEXT_STEP;
paren_out:
    g_eval_cell = p.nears[s->a];
    g_paren_bytes -= sizeof(CallFrame);
    KEL_NEXT_STEP;
expr:
    g_eval_cell.data1 = s->x;
    --g_args.top;
    KEL_NEXT_STEP;
cond_open:
    stack_open_frame_at(p.cells[s->k].data2, p.cells[s->k].data1, FH_INTERP_NATIVE);
    KEL_NEXT_STEP;
cond_test: {
    bool truth;
    if (s->a == ENTRY_EITHER) {
        if (type_of(g_args.base) == T_UNSET) [[unlikely]] raise_error(Err::script_no_return);
        truth = value_true(g_args.base);
    } else {
        truth = value_true(g_args.base) == (s->a == ENTRY_IF);
    }
    if (truth) {
        s = p.steps + s->y;
    } else {
        s = p.steps + s->x;
        if (s->op == CS_NONE_END) {
            set_cell(g_args.base, T_NONE);
            g_args.top = g_args.base + 1;
            KEL_STEP;
        }
    }
    // The branch's block; its marker step is stepped over.
    pins[2] = p.cells[s->k];
    g_eval_cell = p.nears[s->a];
    KEL_NEXT_STEP;
}
branch_end:
    *g_args.base = g_args.top[-1];
none_end:
    stack_unwind();
    saved.restore();
    g_call_plan_ok = g_calls.top - 1;
    return -1;
#undef KEL_STEP
#undef KEL_NEXT_STEP
}

// A run entered from outside, checked first: -1 or -2 - s as run_call_steps, or head when the
// general steps are to run the body.
__attribute__((noinline)) i32 run_call_plan_entry(BodyEntry& entry, const Cell& code, Node node, i32 head) {
    const CallPlan& p = g_call_plans[entry.plan];
    if (!call_plan_fits(p, code, node, head)) {
        entry.key = 0;
        return head;
    }
    if (!call_plan_locals(p, g_running_values)) return head;
    u16& running = g_call_running[entry.plan];
    const uintptr_t paren_bytes = g_paren_bytes;
    ++running;
    try {
        const i32 r = run_call_steps(p, node);
        --running;
        return r;
    } catch (...) {
        --running;
        g_paren_bytes = paren_bytes;
        throw;
    }
}

// A body with no body plan: planned as a call plan when it has that shape.
bool plan_call(BodyEntry& entry, const Cell& code, Node node, i32 head) {
    const u32 i = entry.plan;
    if (g_call_running[i]) return false;
    // Planned aside and copied in when it succeeds: most bodies tried have not the shape,
    // and each attempt in place wrote pages of the table that nothing used (at every start,
    // the console's functions alone touched seventeen).
    CallPlan made;
    CallPlanner planner{made};
    if (!planner.plan(code, node, head)) return false;
    g_call_plans[i] = made;
    entry.key = quiet_key(node, head);
    entry.state = CALL_PLAN;
    return true;
}

// A function called from a set-word's walk or plan (`s: remainder s + (f i 3 5) 1000003`),
// its arguments in `args`, when its spec is simple (evaluated arguments, /local at most) and
// its body runs wholly by a body plan that writes its own locals alone: the body's value into
// *out. The window is laid out above the argument stack's top as the general call lays it
// out (arguments, /local off, locals none) and the function's context pointed at it, then
// put back. Nothing in such a call can fail, allocate, call or be traced, and its writes die
// with the window, so no frame, Near position or handler of the general steps would be
// seen, and a refusal at any step leaves nothing behind: the caller's general steps then
// make the value from the start, calling the function as always. Refused too when the
// general call would be the one to reach the argument stack's or call stack's end or the
// native stack's floor (or a step watch wants every check), so that those stay the general
// steps' to report.
// What a quiet call needs of a function's record, into `site`: CALL_DONE when the call may go
// on, else why it is refused.
__attribute__((always_inline)) inline QuietCall read_callee(const Cell* fn, CalleeSite& site) {
    const Cell* cc = cache_cell(fn);
    if (!simple_call_cache(cc)) return CALL_LATER;
    const CacheInfo info = unpack(cc);
    if (info.main > QUIET_CALL_ARGS) return CALL_NEVER;
    const Cell body = cells_of(buffer_of(fn->data3))[FN_BODY];
    if (type_of(&body) != T_BLOCK) return CALL_NEVER;
    const Node node = series_node(&body);
    i32 head = series_head(&body);
    if (head < 0) head = 0;
    // An empty body has no plan (its call answers unset).
    if (head >= code_length(node)) return CALL_NEVER;
    site = {quiet_key(node, head), body_set_index(node, head), node, head, cc->data2, info.main, info.locals,
            info.untyped};
    return CALL_DONE;
}

// The call once its record is read (by quiet_function_call, or kept by a plan for this very
// function value, whose tracing flags are then those it was planned with: clear).
__attribute__((always_inline)) inline QuietCall quiet_site_call(const CalleeSite& site, const Cell* fn,
                                                                const Cell* args, Cell* out) {
    for (u32 a = 0; a < site.main; ++a) {
        const u32 t = type_of(args + a);
        if (site.untyped ? t == T_UNSET : !typeset_has(code_cells(site.typesets) + a, t)) return CALL_LATER;
    }
    const BodySet& set = g_body_sets[site.body_set];
    const BodyEntry* entry = set.way[0].key == site.body_key   ? &set.way[0]
                             : set.way[1].key == site.body_key ? &set.way[1]
                                                               : nullptr;
    if (!entry) return CALL_LATER;
    if (entry->state != PLAN_READY) return CALL_NEVER;
    const BodyPlan& p = g_body_plans[entry->plan];
    if (p.callee != fn->data1) return CALL_NEVER;
    bool checked;
    if (!plan_current(p, site.body, site.head, checked)) return CALL_LATER;
    Cell* const window = g_args.top;
    const u32 cells = site.main + site.locals;
    if (!stacks_hold(window, (cells + 8 * QUIET_DEPTH) * sizeof(Cell), 4 * QUIET_DEPTH * sizeof(CallFrame)) ||
        reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor)
        return CALL_LATER;
    for (u32 a = 0; a < site.main; ++a) window[a] = args[a];
    if (site.locals) {
        set_cell(window + site.main, T_LOGIC, 0);
        for (u32 i = 1; i < site.locals; ++i) set_cell(window + site.main + i, T_NONE);
    }
    const Node ctx = fn->data1;
    Cell* const context = context_cell(ctx);
    const Off saved_values = context->data2;
    const Node saved_running = g_running_context;
    Cell* const saved_running_values = g_running_values;
    context->data2 = off_of(window);
    g_running_context = ctx;
    g_running_values = window;
    Cell stack[PLAN_STACK];
    const PlanStep* at;
    const PlanResult r = run_plan_steps<BodyPlan, true>(p, nullptr, stack, &at, checked);
    context->data2 = saved_values;
    g_running_context = saved_running;
    g_running_values = saved_running_values;
    if (r != PLAN_DONE) return CALL_LATER;
    p.checked = g_code_epoch;
    *out = whole_cell(stack[0]);
    return CALL_DONE;
}

QuietCall quiet_function_call(const Cell* fn, const Cell* args, Cell* out) {
    if (fn->header & (FN_TRACE | FN_NO_TRACE)) return CALL_NEVER;
    CalleeSite site;
    if (const QuietCall r = read_callee(fn, site)) return r;
    return quiet_site_call(site, fn, args, out);
}

// A plan's call of the function value it was made with (see PS_CALL).
__attribute__((noinline)) QuietCall quiet_planned_call(const CalleeSite& site, const Cell* fn, const Cell* args,
                                                       Cell* out) {
    return quiet_site_call(site, fn, args, out);
}

// An entry's steps once its key matched: its body plan or call plan, its miss count, or a
// new attempt.
__attribute__((always_inline)) inline i32 body_by_entry(BodyEntry& entry, const Cell& cell, Node code, i32 head,
                                                        Cell* result) {
    if (entry.state == PLAN_READY) return run_body_plan_entry(entry, code, head, result);
    if (entry.state == CALL_PLAN) return run_call_plan_entry(entry, cell, code, head);
    if (--entry.state > 0) return head;
    return plan_body(entry, &cell, code, head, result);
}

// A body not in its set's first way: in the second, or new to the set (see above).
__attribute__((noinline)) i32 body_by_second_way(BodySet& set, const Cell& cell, Node code, i32 head, Cell* result) {
    if (set.way[1].key == quiet_key(code, head)) return body_by_entry(set.way[1], cell, code, head, result);
    std::swap(set.way[0], set.way[1]);
    return plan_body(set.way[0], &cell, code, head, result);
}

// The block (node `code`, from `head`, not empty) by its plan when tracing is off: -1 when
// the plan made every expression, the body's value at `result`; -2 - s when a call plan's
// callee answered the status s; else the position the general steps go on from (head when
// nothing was done).
__attribute__((always_inline)) inline i32 body_by_plan(const Cell& cell, Node code, i32 head, Cell* result) {
    BodySet& set = g_body_sets[body_set_index(code, head)];
    if (set.way[0].key == quiet_key(code, head)) return body_by_entry(set.way[0], cell, code, head, result);
    return body_by_second_way(set, cell, code, head, result);
}

// eval-expression in push mode: the common cases (a literal, or a word whose value is not a
// function, with no operator after it) here; everything else in eval_expr_slow.
//
// Untraced: the caller runs with tracing off, so this expression does too. Tracing is only
// ever switched on for a nested evaluation and put back when it returns (do/trace, a
// function's `trace` attribute, the tracer's own calls), so code that found it off at the
// start of its block or call finds it off after every nested step, and need not look again.
template <bool Untraced, bool InlineConditional>
__attribute__((always_inline)) inline Status eval_expr(Node code, i32& pos, bool no_infix, bool passive) {
    if (!Untraced && g_trace.active) return eval_expr_slow(code, pos, no_infix, passive);
    SeriesBuffer* b = buffer_of(code);
    Cell* cells = cells_of(b);
    const Cell* v = cells + pos;
    u32 t = type_of(v);
    Cell* start = g_args.top;
    if (t == T_WORD) {
        const Cell* val = word_slot(v);
        if (!val) return eval_expr_slow(code, pos, no_infix, passive);
        u32 vt = type_of(val);
        if (!is_plain_word_value(vt)) {
            if (vt == T_UNSET || vt == T_OP) return eval_expr_slow(code, pos, no_infix, passive);
            if (vt == T_NATIVE && is_conditional_entry(val->data1)) {
                if constexpr (InlineConditional) return conditional_word_steps<true>(code, pos, v, val, no_infix);
                return eval_conditional_word(code, pos, v, val, no_infix);
            }
            if (vt == T_FUNCTION) return eval_word_call<true>(code, pos, v, val, no_infix);
            return eval_word_call<false>(code, pos, v, val, no_infix);
        }
        stack_push(val);
    } else if (is_plain_value(t)) {
        stack_push(v);
    } else if (t == T_SET_WORD) {
        return eval_set_word<true>(code, pos);
    } else if (t == T_PATH) {
        // An object/field path is taken as a word is; any other goes the general way.
        const Cell* val = object_path_value(v);
        if (!val) return eval_expr_slow(code, pos, no_infix, passive);
        stack_push(val);
    } else if (t == T_SET_PATH) {
        return eval_set_path_expr(code, pos);
    } else if (t == T_PAREN) {
        // Its block leaves the value pushed where this expression began; the code may have
        // moved meanwhile, so the operator after it is looked up afresh.
        ++pos;
        if (Status s = eval_paren(v)) return s;
        if (no_infix) return 0;
        const Cell* opv = infix_at(code, pos);
        return opv ? eval_infix<true>(code, pos, start, opv) : 0;
    } else {
        return eval_expr_slow(code, pos, no_infix, passive);
    }
    ++pos;
    i32 length = i32((b->tail - b->offset) >> 4);
    if (no_infix || pos >= length) return 0;
    const Cell* next = cells + pos;
    if (type_of(next) != T_WORD) return 0;
    const Cell* opv = word_slot(next);
    if (!opv || type_of(opv) != T_OP) return 0;
    // The commonest operator, a built-in one whose right operand is a number (`n - 1`), is
    // computed here; eval_infix takes the rest. Nothing here allocates, so the cells stay put.
    if (pos + 1 < length && !g_general_steps) {
        const Cell* right = number_operand(next + 1);
        i32 fast = fast_operator_code(opv);
        if (right && fast >= 0 && fast_apply(fast, start, right)) {
            pos += 2;
            if (pos >= length) return 0;
            next = cells + pos;
            if (type_of(next) != T_WORD) return 0;
            opv = word_slot(next);
            if (!opv || type_of(opv) != T_OP) return 0;
        }
    }
    return eval_infix<true>(code, pos, start, opv);
}

}  // namespace

// ---- public entry points --------------------------------------------------------------------

u64 body_plans_made() { return g_body_plans_made; }

void set_planning(bool on) {
    g_planning = on;
    // What was met meanwhile holds misses and plan-less entries: forgotten, so that the code
    // is planned at its next run.
    if (on) forget_quiet_misses();
}
u32 body_plan_set(Node code, i32 head) { return body_set_index(code, head); }

void set_general_steps(bool on) {
    g_general_steps = on;
    // Plans made before the switch went on must not run after it; those met meanwhile are
    // misses, forgotten so that the code is planned again once it goes off.
    forget_quiet_misses();
}

// The rounds of repeat, with the word's assignment and the body's steps inline: the round
// is the commonest loop's whole cost when its body is small. The native stack is checked at
// every round, as eval_block would, for the step watch's sake.
Status repeat_rounds(const Cell* word, Cell* counter, const Cell* body, i32 count, const LoopEntry& entry) {
    const Node node = series_node(body);
    const i32 head = series_head(body);
    const QuietMiss& planned = quiet_miss(node, head);
    const u64 key = quiet_key(node, head);
    // A global counter word's slot index, read into the global context's current view at
    // each round (the body may grow the context); any other binding through assign_word.
    const Node ctx = word_context(word);
    const u32 global = !ctx || ctx == g_global_context ? u32(word_index(word)) : NO_GLOBAL;
    for (i64 i = 1; i <= count; ++i) {
        set_cell(counter, T_INTEGER, 0, u32(i32(i)));
        const GlobalValuesView view = g_global_values_view;
        if (global < view.length)
            view.cells[global] = *counter;
        else
            assign_word(word, counter);
        stack_reset();
        Status s;
        try {
            check_native_stack();
            if (planned.key == key && planned.state == PLAN_READY && !g_trace.active &&
                run_body_plan(g_plans[&planned - g_quiet_misses], node, head))
                s = 0;
            else
                s = g_trace.active ? eval_block(body, true) : run_block(*body, true);
        } catch (SystemThrow& t) {
            code_may_have_changed();  // thrown past the native that raised it
            if (t.code != CODE_BREAK && t.code != CODE_CONTINUE) throw;
            g_eval_cell = entry.eval_cell;
            g_trace.active = entry.trace_active;
            s = t.code;
        }
        LoopExit e = loop_exit(s);
        if (e == LoopExit::leave) break;
        if (e == LoopExit::pass) return s;
    }
    return 0;
}

void assign_word_value(const Cell* word, const Cell* value) { assign_word(word, value); }

// eval_block without moving the code epoch on: for callers that edited no block since
// evaluation last ran.
static Status eval_block_as_left(const Cell* block, bool keep_in_caller) {
    check_native_stack();
    if (!g_trace.active) return run_block(*block, keep_in_caller);
    Cell code = *block;
    Node node = series_node(&code);
    i32 index = series_head(&code);
    if (index < 0) index = 0;
    Cell saved_eval = g_eval_cell;
    stack_open_named(g_sym_body, FH_EVAL);
    if (g_trace.active) trace_fire(EV_ENTER, &code, index, nullptr, nullptr);
    if (index >= code_length(node)) {
        set_cell(g_args.base, T_UNSET);
        g_args.top = g_args.base + 1;
    } else {
        g_eval_cell = code;
        g_eval_cell.header &= ~CELL_NEW_LINE;
        for (;;) {
            g_eval_cell.data1 = u32(index);
            i32 start = index;
            Status s = eval_expr(node, index, false, false);
            if (s) {
                g_eval_cell = saved_eval;
                return s;
            }
            if (g_trace.active) trace_fire(EV_EXPR, &code, start, g_args.base, nullptr);
            if (index >= code_length(node)) break;
            stack_reset();
        }
    }
    if (g_trace.active) trace_fire(EV_EXIT, &code, code_length(node), g_args.base, nullptr);
    g_eval_cell = saved_eval;
    if (keep_in_caller) stack_unwind_last();
    else stack_unwind();
    return 0;
}

Status eval_block(const Cell* block, bool keep_in_caller) {
    code_may_have_changed();
    return eval_block_as_left(block, keep_in_caller);
}

Status eval_loop_round(const Cell* block) { return eval_block_as_left(block, true); }

void note_code_edited() { code_may_have_changed(); }

Status eval_expression(const Cell* code, i32* index, bool no_infix, bool push, bool passive) {
    code_may_have_changed();
    Node node = series_node(code);
    Cell* base = g_args.base;
    Cell* start = g_args.top;
    if (*index >= code_length(node)) {
        Cell* slot = stack_push_slot();
        set_cell(slot, T_UNSET);
    } else {
        i32 pos = *index < 0 ? 0 : *index;
        Status s = eval_expr(node, pos, no_infix, passive);
        if (s) return s;
        *index = pos;
    }
    if (!push) {
        *base = *start;
        g_args.top = base + 1;
    }
    return 0;
}

Status eval_next(const Cell* code, i32* index, bool push) {
    Cell c = *code;
    Cell* caller_base = g_args.base;
    stack_open_named(g_sym_body, FH_INTERP_NATIVE);
    Status s = eval_expression(&c, index, false, true, false);
    if (s) return s;
    stack_unwind();
    if (!push) {
        *caller_base = g_args.top[-1];
        g_args.top = caller_base + 1;
    }
    return 0;
}

Status do_next_position(const Cell* block, i32* next) {
    Cell c = *block;
    i32 index = series_head(&c);
    if (index < 0) index = 0;
    if (index >= code_length(series_node(&c))) {
        set_cell(g_args.base, T_UNSET);
        g_args.top = g_args.base + 1;
        *next = index;
        return 0;
    }
    Status s = eval_next(&c, &index, false);
    *next = index;
    return s;
}

Status eval_path_value(const Cell* path, const Cell* set_value, bool get, bool case_) {
    code_may_have_changed();
    // A path held by a native: no code follows it (get or set never calls a function).
    Cell* guard = stack_push(path);
    Cell* svp = set_value ? stack_push(set_value) : nullptr;
    Node node = series_node(guard);
    i32 pos = code_length(node);
    Status s = eval_path(guard, node, pos, set_value != nullptr, get || set_value != nullptr, case_, svp);
    if (s) return s;
    *guard = g_args.top[-1];
    g_args.top = guard + 1;
    return 0;
}

Status call_value(const Cell* fn, const Cell* args, u32 count) {
    code_may_have_changed();
    Cell f = *fn;
    if (type_of(&f) == T_OP) f.header = (f.header >> 16) & 0xFF;
    if (!is_callable(type_of(&f))) raise_error(Err::script_invalid_arg, &f);
    Cell* slot = stack_push(&f);  // keeps the function alive; receives the result
    Node cache;
    CacheInfo info = cache_of(&f, &cache);
    Cell name = g_word_anon;
    if (type_of(&f) == T_FUNCTION) stack_open_function(&name, f.data1, FH_INTERP_FUNCTION);
    else stack_open_frame(&name, FH_INTERP_NATIVE);
    i32 entry = 0;
    for (u32 a = 0; a < info.main; ++entry) {
        Cell* ts = code_cells(cache) + entry;
        if (arg_kind(ts) == ARG_RETURN) continue;
        if (a < count) stack_push(args + a);
        else push_none();
        if (!typeset_has(code_cells(cache) + entry, type_of(g_args.top - 1))) raise_expect(&f, &name, i32(a), g_args.top - 1);
        ++a;
    }
    i32 refs[MAX_BUILTIN_REFINEMENTS];
    for (u32 r = 0; r < info.refinements; ++r) refs[r] = -1;
    if (type_of(&f) == T_FUNCTION || type_of(&f) == T_ROUTINE) {
        push_absent_refinements(cache, entry);
    }
    Status s = 0;
    switch (type_of(&f)) {
        case T_NATIVE: s = run_native_entry(f.data1, refs); break;
        case T_ACTION: run_action_entry(f.data1, refs); break;
        case T_ROUTINE: routine_call(&f); break;
        default: s = call_function(&f, 0, &name, 0); break;
    }
    if (s) return s;
    stack_unwind();
    *slot = g_args.top[-1];
    g_args.top = slot + 1;
    return 0;
}

// ---- apply --------------------------------------------------------------------------------
//
// apply's calls fetch their arguments from a list block by the apply modes instead of from
// the code that follows a call: a walk of their own, so that the interpreter's calls pay
// nothing for it.

namespace {

// One argument from the list. Under /safer an evaluated argument is the one next cell
// alone, evaluated as the only cell of `scratch` (a one-cell block the caller roots), so
// that a function it names cannot take the cells after it as its arguments.
Status fetch_apply_argument(u32 kind, Node code, i32& pos, Node scratch) {
    if (!scratch || kind != ARG_EVAL) return fetch_argument(kind, code, pos, false);
    code_cells(scratch)[0] = code_cells(code)[pos];
    ++pos;
    i32 p = 0;
    return eval_expr(scratch, p, true, false);
}

inline bool same_refinement(const Cell* a, const Cell* b) {
    return resolve_symbol_alias(word_symbol(a)) == resolve_symbol_alias(word_symbol(b));
}

// eval-arguments in the apply modes: main arguments, then each refinement of the spec in
// order with its arguments. Missing trailing arguments are none and missing refinements
// false; a none that fills a native's, action's or routine's argument is type-checked, as
// their entries rely on the types of their spec.
Status apply_arguments(const Cell* fn, Node code, i32& pos, const Cell* name, const PathCall* path, u32 mode,
                       Node scratch) {
    Node cache;
    CacheInfo info = cache_of(fn, &cache);
    const bool builtin = type_of(fn) == T_NATIVE || type_of(fn) == T_ACTION;
    const bool every = mode & APPLY_ALL;
    i32 refs[MAX_BUILTIN_REFINEMENTS];
    for (u32 r = 0; r < info.refinements; ++r) refs[r] = -1;
    auto more = [&] { return pos < code_length(code); };
    bool active = true;  // main arguments, or those of a refinement in use
    bool listed = true;  // the list holds the arguments of the current refinement
    i32 slot = 0;        // the entry's position among the spec's arguments and refinements
    i32 number = 0;      // refinements seen
    for (i32 entry = 0; entry < code_length(cache); ++entry) {
        Cell e = code_cells(cache)[entry];
        if (type_of(&e) == T_INTEGER) {
            // /local (functions) or the refinement count (natives, actions): nothing follows.
            if (!builtin) push_refinement_off(i32(e.data2));
            break;
        }
        if (type_of(&e) == T_REFINEMENT) {
            ++number;
            bool use = false;
            if (every) {
                listed = true;
                if (more()) {
                    if (Status s = fetch_apply_argument(ARG_EVAL, code, pos, scratch)) return s;
                    Cell* flag = g_args.top - 1;
                    if (type_of(flag) != T_LOGIC) raise_expect(fn, name, slot, flag);
                    use = flag->data1 == 1;
                    stack_pop(1);
                }
            } else {
                listed = more() && type_of(code_cells(code) + pos) == T_REFINEMENT &&
                         same_refinement(code_cells(code) + pos, &e);
                if (listed) {
                    ++pos;
                    if (more()) {
                        if (Status s = fetch_apply_argument(ARG_EVAL, code, pos, scratch)) return s;
                        use = value_true(g_args.top - 1);
                        stack_pop(1);
                    }
                }
            }
            active = use;
            if (!builtin) push_logic(use);
            else if (use) refs[number - 1] = i32(g_args.top - g_args.base);
            ++slot;
            continue;
        }
        if (type_of(&e) != T_TYPESET) continue;
        u32 kind = arg_kind(&e);
        if (kind == ARG_RETURN) continue;
        if (active) {
            if (!more()) {
                push_none();
                if (type_of(fn) != T_FUNCTION && !typeset_has(&e, T_NONE)) raise_expect(fn, name, slot, g_args.top - 1);
            } else {
                if (Status s = fetch_apply_argument(kind, code, pos, scratch)) return s;
                if (!typeset_has(code_cells(cache) + entry, type_of(g_args.top - 1)))
                    raise_expect(fn, name, slot, g_args.top - 1);
            }
        } else {
            // The argument of a refinement not in use, when the list holds it: evaluated
            // and dropped, or under /safer skipped unevaluated.
            if (listed && more()) {
                if (scratch) {
                    ++pos;
                } else {
                    if (Status s = fetch_argument(kind, code, pos, false)) return s;
                    stack_pop(1);
                }
            }
            if (!builtin) push_none();
        }
        ++slot;
    }
    // A refinement still in the list is not in the spec, or out of spec order.
    if (!every && more() && type_of(code_cells(code) + pos) == T_REFINEMENT) {
        Cell r = code_cells(code)[pos];
        if (find_refinement(cache, &r).entry < 0) {
            Cell n = *frame_name(name);
            raise_error(Err::script_no_refine, &n, &r);
        }
        raise_error(Err::script_bad_refine, &r);
    }
    if (path && path->path) {
        if (Status s = path_refinements(fn, cache, name, path, code, pos, builtin, refs)) return s;
    }
    if (g_trace.active) {
        Cell f = *fn;
        trace_code(EV_CALL, code, -1, &f, frame_name(name));
    }
    if (type_of(fn) == T_NATIVE) return run_native_entry(fn->data1, refs);
    if (type_of(fn) == T_ACTION) run_action_entry(fn->data1, refs);
    return 0;
}

}  // namespace

Status apply_function(const Cell* fn_in, const Cell* list, const Cell* path, i32 path_index, const Cell* name_in,
                      u32 mode) {
    code_may_have_changed();
    Cell fn = *fn_in;
    if (type_of(&fn) == T_OP) fn.header = (fn.header >> 16) & 0xFF;
    if (!is_callable(type_of(&fn))) raise_error(Err::script_invalid_arg, &fn);
    check_native_stack();
    // The function, the list, the path and the scratch cell stay rooted below the call.
    Cell* start = stack_push(&fn);
    Cell* code_cell = stack_push(list);
    Cell* path_cell = path ? stack_push(path) : nullptr;
    Node scratch = 0;
    if (mode & APPLY_SINGLE) {
        Cell* s = push_new_block(1);
        ks_append(s, &g_none_cell);
        scratch = series_node(s);
    }
    Node code = series_node(code_cell);
    i32 pos = series_head(code_cell) < 0 ? 0 : series_head(code_cell);
    const Cell name = *name_in;
    const PathCall pc{path_cell, path_index};
    const PathCall* pcp = path_cell ? &pc : nullptr;
    if (g_trace.active) trace_code(EV_OPEN, code, pos, frame_name(&name), nullptr);
    Status s = 0;
    switch (type_of(&fn)) {
        case T_NATIVE: case T_ACTION:
            stack_open_frame(frame_name(&name), FH_INTERP_NATIVE);
            s = apply_arguments(&fn, code, pos, &name, pcp, mode, scratch);
            break;
        case T_ROUTINE:
            stack_open_frame(frame_name(&name), FH_INTERP_NATIVE);
            s = apply_arguments(&fn, code, pos, &name, pcp, mode, scratch);
            if (!s) routine_call(&fn);
            break;
        default: {
            Off values = context_cell(fn.data1)->data2;
            stack_open_frame(frame_name(&name), FH_INTERP_FUNCTION);
            CallFrame* f = g_calls.top - 1;
            f->fn_context = fn.data1;
            f->fn_values = values;
            s = apply_arguments(&fn, code, pos, &name, pcp, mode, scratch);
            if (!s) s = run_function_steps(fn, &name, 0, values);
            break;
        }
    }
    if (s) return s;
    stack_unwind();
    if (g_trace.active) trace_code(EV_RETURN, code, pos, g_args.top - 1, frame_name(&name));
    *start = g_args.top[-1];
    g_args.top = start + 1;
    return 0;
}

// ---- start-up -------------------------------------------------------------------------------

namespace {

Status eval_block_hook(const Cell* block) { return eval_block(block, true); }

void set_global(const char* name, const Cell* value) {
    Cell w = load_word(name);
    set_word_value(&w, value);
}

}  // namespace

void evaluator_install_hooks() {
    g_eval_block = eval_block_hook;
    g_call_function = call_function;
    g_call_value = call_value;
}

void evaluator_init() {
    static bool done = false;
    if (done) return;
    done = true;
    // Hooks someone installed already (a test's stand-ins) are left in place.
    if (!g_eval_block && !g_call_function) evaluator_install_hooks();
    // Any value but 0 sends every evaluation down the general steps (see set_general_steps).
    if (const auto v = get_env_os("KEL_GENERAL_STEPS")) g_general_steps = !v->empty() && *v != "0";
    gc_register_node_root(&g_running_context);
    gc_register_cell_root(&g_throw_near);
    forget_quiet_misses();
    register_after_collect_hook(forget_quiet_misses);
    set_cell(&g_word_body, T_WORD, 0, g_sym_body, u32(-1));
    set_cell(&g_word_anon, T_WORD, 0, g_sym_anon, u32(-1));
    g_word_set_path = load_word("set-path");
    g_sym_system = resolve_symbol_alias(make_symbol("system"));
    g_sym_system_global = resolve_symbol_alias(make_symbol("system-global"));
    // The datatype words stand for their datatypes.
    for (u32 t = 1; t <= g_highest_type; ++t) {
        if (!g_type_names[t].name) continue;
        Cell dt;
        set_cell(&dt, T_DATATYPE, t);
        set_global(g_type_names[t].name, &dt);
    }
    // any-type!: every datatype, those registered later included.
    Cell any;
    set_cell(&any, T_TYPESET);
    for (u32 t = 1; t <= T_EVENT; ++t) typeset_set(&any, t);
    set_global("any-type!", &any);
    // `make` is preset so that the first definition of the actions file can run; that line
    // then replaces it with the full spec.
    Cell* base = g_args.top;
    Cell* spec = push_new_block(2);
    Cell t = load_word("type");
    Cell s = load_word("spec");
    ks_append(spec, &t);
    ks_append(spec, &s);
    Cell* pair = push_new_block(2);
    ks_append(pair, spec);
    Cell id;
    set_cell(&id, T_INTEGER, 0, A_MAKE, 0);
    ks_append(pair, &id);
    Cell dt;
    set_cell(&dt, T_DATATYPE, T_ACTION);
    Cell* made = handler<A_MAKE>(T_ACTION)(&dt, pair, u32(T_ACTION));
    Cell make = *made;
    set_global("make", &make);
    g_args.top = base;
}

}  // namespace kel::ev
