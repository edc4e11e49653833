// The interpreter's internals shared by its files (evaluator/interpreter.cpp and the files
// beside it: argument_cache, quiet_walk, set_plans, body_plans, call_plans, apply): its state,
// the inline steps the others run (word slots, argument caches, eval_expr, run_block,
// run_function_steps) and the out-of-line steps they call. Only those files include it.
#pragma once
#include <array>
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

namespace kel::ev::interp {

using namespace rt;
using namespace dt;

// ---- code positions ---------------------------------------------------------------------

// The code is read through its node at every step: the block may grow, shrink or move
// while it runs.
inline Cell* code_cells(Node node) { return cells_of(buffer_of(node)); }
inline i32 code_length(Node node) {
    SeriesBuffer* b = buffer_of(node);
    return i32((b->tail - b->offset) >> 4);
}

extern Cell g_word_body;      // <body>
extern Cell g_word_anon;      // <anon>
extern Cell g_word_set_path;  // set-path
extern u32 g_sym_system, g_sym_system_global;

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
//   append, poke, take and copy move it on in their entries, and only when what they write
//   may be code (evaluator/actions_generic.cpp).
// - Every entry into evaluation from C++ (eval_block, eval_expression, a function or value
//   called by a native, apply): a native may edit a block between the runs it starts. Not
//   sort's comparator calls, nor reduce's values: those natives write no block meanwhile.
//   A loop's next round is the exception (eval_loop_round): the loop natives edit no block
//   between rounds, and remove-each, which edits its series, moves the epoch on itself.
// - A set-path's general steps (`b/1: x`).
// Plans themselves edit no block (a plan writes words and fields, never code), so while only
// plans run, the code stays as their last check found it.
// 64 bits: natives are called hundreds of millions of times a second; it never wraps.
extern u64 g_code_epoch;
__attribute__((always_inline)) inline void code_may_have_changed() { ++g_code_epoch; }
// Whether a native's (by entry, slot - 1) or an action's (id - 1) return moves the epoch on.
// The exceptions are those that write no cell of any existing block or paren or path and
// bind nothing (comparisons, math, pick, find, select, ...): after them the code is as it was,
// and the plans after such a call skip their compares. Evaluation such a call starts (a
// port's actor) moves the epoch on at its entry, and every edit in it at its own return.
extern const std::array<bool, NATIVES_CAPACITY> g_native_edits;
extern const std::array<bool, ACTION_COUNT> g_action_edits;
// Whether a write into the series (its type and node) leaves all code as it was: a block,
// text or binary that no plan keeps a copy of (SB_PLANNED marks every one a plan does) and
// that has no owner object, whose reactions a write may run. Anything else may be code, or a
// context.
constexpr u64 PLAIN_SERIES_TYPES = u64(1) << T_BLOCK | u64(1) << T_STRING | u64(1) << T_FILE | u64(1) << T_URL |
                                   u64(1) << T_TAG | u64(1) << T_EMAIL | u64(1) << T_REF | u64(1) << T_BINARY;
static_assert(T_BINARY < 64 && T_REF < 64 && T_EMAIL < 64 && T_TAG < 64);
__attribute__((always_inline)) inline bool edits_only_plain_series(u32 type, Node node) {
    return type < 64 && ((PLAIN_SERIES_TYPES >> type) & 1) &&
           !(rt::buffer_of(node)->flags & (rt::SB_PLANNED | rt::SB_OWNED));
}
__attribute__((always_inline)) inline Status run_native_entry(u32 entry, const i32* refs) {
    const Status s = g_natives_table[entry](true, refs);
    if (g_native_edits[entry]) code_may_have_changed();
    return s;
}
__attribute__((always_inline)) inline void run_action_entry(u32 entry, const i32* refs) {
    g_actions_table[entry](refs);
    if (g_action_edits[entry]) code_may_have_changed();
}

// ---- native stack guard -------------------------------------------------------------------

// The lowest frame address evaluation may reach on this thread: language recursion stops
// with internal/stack-overflow well before the native stack runs out, whatever its size.
// Until a thread's first check it is the highest address, so that the one comparison of
// every check also sends that first check to the slow path, which finds the real floor.
constexpr uintptr_t FLOOR_UNKNOWN = ~uintptr_t(0);
extern thread_local constinit uintptr_t t_stack_floor __attribute__((tls_model("local-exec")));
// The native stack the caller runs on (its low end and size): the evaluator's own when `here`
// lies in it, else the thread's; false when unknown.
bool native_stack_of(const u8* here, const u8*& low, size_t& size);

// Parens nest without call frames; they count toward the same depth limit as calls, so a
// paren that holds itself ends with stack-overflow as a recursive function does.
// Counted in bytes of call frames, so that the test is one addition to the call stack's top
// and no division of the frames' distance.
extern uintptr_t g_paren_bytes;
// One more paren's depth, or stack-overflow with the count as it was.
__attribute__((always_inline)) inline void enter_paren_depth() {
    g_paren_bytes += sizeof(CallFrame);
    if (reinterpret_cast<uintptr_t>(g_calls.top) + g_paren_bytes > reinterpret_cast<uintptr_t>(g_calls.end))
        [[unlikely]] {
        g_paren_bytes -= sizeof(CallFrame);
        call_stack_overflow();
    }
}
struct ParenDepth {
    ParenDepth() { enter_paren_depth(); }
    ~ParenDepth() { g_paren_bytes -= sizeof(CallFrame); }
    ParenDepth(const ParenDepth&) = delete;
    ParenDepth& operator=(const ParenDepth&) = delete;
};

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

[[gnu::noinline]] void native_stack_low(uintptr_t position);

inline void check_native_stack() {
    uintptr_t position = reinterpret_cast<uintptr_t>(stack_position());
    if (position < t_stack_floor) [[unlikely]] native_stack_low(position);
}

// ---- words --------------------------------------------------------------------------------

// The context of the innermost running function! call and its window on the argument stack
// (a collector root; the calls that set it keep the one they replaced on the native stack,
// which pins its node). Its words, the commonest after global ones, reach their slots
// without going through the context cell. Only run_function_steps changes them, and puts
// them back however the call ends, so while a context is the running one its values
// pointer is this window.
extern Node g_running_context;
extern Cell* g_running_values;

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

// ---- argument caches ----------------------------------------------------------------------
//
// Built on the first call of a function value from its spec and kept in the second cell of
// the record its third payload word names. Entries in spec order: a typeset! per argument
// (kind in header bits 20-21: 0 evaluated, 1 get-word, 2 lit-word, 3 return type), each
// refinement but /local as the refinement! (a native's numbered from 1 in data3), an
// integer! with the cell count from /local on, and for natives and actions with refinements
// a final integer! with their count. The cache cell's data3 summarises it (CacheInfo).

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
static_assert(MAX_BUILTIN_REFINEMENTS % 8 == 0);

// Marks the first `count` refinements of a native or action not requested (-1): the first
// always (most have none), then eight at a time with two 16-byte stores each round, where a
// loop of single stores became a memset call costing more than the native it prepared.
// Only a native's or action's count may come here (at most MAX_BUILTIN_REFINEMENTS, checked
// when the cache is built); a function's spec may hold more refinements than the array.
__attribute__((always_inline)) inline void no_refinements(i32* refs, u32 count) {
    static constexpr i32 NOT_REQUESTED[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    refs[0] = -1;
    for (u32 r = 0; r < count; r += 8) {
        asm("" : "+r"(r));  // no memset call made of the loop
        std::memcpy(refs + r, NOT_REQUESTED, sizeof NOT_REQUESTED);
    }
}
// The same marks for every refinement at once, for a call that requests none: its entry
// reads them here, with nothing filled at every call.
consteval std::array<i32, MAX_BUILTIN_REFINEMENTS> all_not_requested() {
    std::array<i32, MAX_BUILTIN_REFINEMENTS> refs{};
    refs.fill(-1);
    return refs;
}
inline constexpr std::array<i32, MAX_BUILTIN_REFINEMENTS> NONE_REQUESTED = all_not_requested();

inline CacheInfo unpack(const Cell* c) {
    u32 w = c->data3;
    return {w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0x7FFF, (c->header & CACHE_PLAIN) != 0,
            (c->header & CACHE_UNTYPED) != 0};
}

inline Cell* cache_cell(const Cell* fn) { return cells_of(buffer_of(fn->data3)) + 1; }

// A built cache of a simple spec (evaluated arguments, /local at most), told by its header.
__attribute__((always_inline)) inline bool simple_call_cache(const Cell* cc) {
    return (cc->header & (CELL_TYPE_MASK | CACHE_SIMPLE_CALL)) == (T_BLOCK | CACHE_SIMPLE_CALL);
}

// func-spec-check: builds the cache of `fn` (rooted by the caller) and answers its summary.
CacheInfo build_cache(const Cell* fn);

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

[[noreturn]] void raise_expect(const Cell* fn, const Cell* name, i32 entry, const Cell* value);
[[noreturn]] void raise_no_arg(const Cell* fn, const Cell* name, i32 entry);

// ---- evaluation ---------------------------------------------------------------------------

struct PathCall {
    const Cell* path;  // the path whose further elements request refinements
    i32 index;         // the element that produced the function
};

Status eval_expr_slow(Node code, i32& pos, bool no_infix, bool passive);
// Set by object_path_value when the path's field holds a function (a method): the field's
// slot, read and cleared by eval_expr_slow's path case, which its one caller runs right
// after on that same path with nothing allocated between: never stale, so method_term calls
// it without looking the field up again. Set only on that way: object_path_value's common
// way keeps no register for it, and a path that is no method pays one test.
extern const Cell* g_method_noted;
template <bool Untraced>
Status eval_set_word(Node code, i32& pos);
template <bool Untraced>
Status eval_infix(Node code, i32& pos, Cell* start, const Cell* opv);
// How eval_expr runs a conditional met through its word: out of line (eval_conditional_word),
// inline (a function body's own), or out of line with its chosen block by that block's plan
// (a loop round's general steps: eval_round_conditional_word, see run_round_branch).
enum ConditionalWay : int { COND_CALL = 0, COND_INLINE = 1, COND_ROUND = 2 };
template <bool Untraced = false, int Conditional = COND_CALL>
__attribute__((always_inline)) inline Status eval_expr(Node code, i32& pos, bool no_infix, bool passive);
template <bool StackChecked = false, bool Round = false>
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

// One argument of kind lit-word (see fetch_argument).
Status fetch_literal(Node code, i32& pos);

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
RefinementAt find_refinement(Node cache, const Cell* word);
// Empties find_refinement's memo (at every collection, with the plans).
void forget_refinement_memos();
// Walks the path elements after the function's one: each requests a refinement, whose
// arguments are then fetched from the code.
Status path_refinements(const Cell* fn, Node cache, const Cell* name, const PathCall* pc, Node code, i32& pos,
                        bool native, i32* refs);
// A function's /local slots after its arguments (/local off, its words none).
__attribute__((noinline)) void push_locals(u32 locals);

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

// routine-call: a registered routine's C++ body on the open frame's arguments.
void routine_call(const Cell* fn);

// The type each routine code (below 256) tests when its body is a noted type predicate, plus
// one; 0 until the code's first call asks the registry (once, as routine_body does),
// ROUTINE_NO_TYPE_TEST for any other body.
extern u8 g_routine_type_tests[256];
constexpr u8 ROUTINE_NO_TYPE_TEST = 0xFF;
__attribute__((noinline)) u8 note_routine_type_test(u32 code);
// A type predicate's call (`none? x`), its argument in the open frame, answered from the
// argument's type without calling the body: the logic! routine_call would leave in the result
// slot, and nothing else to do (such a body changes nothing, so the code epoch stays).
// Routine records are made by make_routine_cell alone: their code and return type are
// integers. False, nothing done, for any other routine, a call not of one argument, or the
// general-steps switch on.
// The type a routine's record tests, plus one, when its body is a noted type predicate;
// ROUTINE_NO_TYPE_TEST for any other routine.
__attribute__((always_inline)) inline u8 routine_type_test(const Cell* rec) {
    const u32 code = u32(get_int(rec + FN_CODE));
    if (code >= 256 || get_int(rec + FN_OWNER) != i32(T_LOGIC)) return ROUTINE_NO_TYPE_TEST;
    const u8 test = g_routine_type_tests[code];
    if (!test) [[unlikely]] return note_routine_type_test(code);
    return test;
}

__attribute__((always_inline)) inline bool type_predicate_answer(const Cell* fn) {
    if (g_general_steps || g_args.top != g_args.base + 1) return false;
    const u8 test = routine_type_test(cells_of(buffer_of(fn->data3)));
    if (test == ROUTINE_NO_TYPE_TEST) return false;
    set_cell(g_args.base, T_LOGIC, type_of(g_args.base) == u32(test - 1));
    return true;
}

// The same answer without the call's frame, for an argument that cannot fail (see
// interpreter.cpp); false, nothing done, otherwise.
__attribute__((noinline)) bool type_predicate_without_frame(const Cell* fn, Node code, i32& pos);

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
// A function body (InlineConditional) and a loop's round (Planned alone) first try their
// body plan (body_by_plan, below): a plan that made the whole body's value leaves it at
// `result`; one that stopped at an expression hands its position to the general steps.
template <bool Loop>
__attribute__((always_inline)) inline i32 body_by_plan(const Cell& cell, Node code, i32 head, Cell* result);

constexpr i32 LOOP_SKIP = 63;  // as a miss's count (QUIET_RETRY), less the round that set it
// Set when a body's plan was put off to its next use (a cache or a callee's plan not made
// yet, a path's head word not set yet: `p: pick ps i  p/x: ...` in a function's loop, whose
// first round finds p none); read and cleared by the loop round that did nothing.
extern bool g_plan_at_next_use;
// `skip` (a loop's round): set to the rounds to run without looking for a plan when the block's
// plan did nothing (none made, a miss counting down, or a refusal at its first expression),
// as long as the table's own miss lasts: none when the plan was put off to the next round.
// A conditional's chosen block whose look-up did nothing (see run_round_branch): a try counted
// on its buffer unless its entry plans again at the next use (a cache its first runs build).
__attribute__((noinline)) void note_branch_miss(Node code, i32 head);
// Branch: a conditional's chosen block (see run_round_branch). Round: a loop's round that
// looked for its plan, whose conditionals run their long blocks by the blocks' plans (the
// rounds that skip the look-up keep the plain conditional: see run_round_branch).
template <bool InlineConditional = false, bool Planned = InlineConditional, bool Branch = false,
          bool Round = Planned && !InlineConditional>
__attribute__((always_inline)) inline Status run_block(const Cell code, bool keep_in_caller, i32* skip = nullptr) {
    Node node = series_node(&code);
    i32 index = series_head(&code);
    // A branch: as a select, the compiler kept the clamped head in three registers at once.
    if (index < 0) [[unlikely]] index = 0;
    Cell* result = g_args.top;
    const i32 head = index;
    if (index >= code_length(node)) {
        set_cell(stack_push_slot(), T_UNSET);
    } else if (Planned && (index = body_by_plan<!InlineConditional>(code, node, index, result)) < 0) {
        // Made by the plan, at result; a call plan's callee may have answered a status.
        if (index < -1) [[unlikely]] return Status(-2 - index);
    } else {
        if (skip && index == head) [[unlikely]] {
            *skip = g_plan_at_next_use ? 0 : LOOP_SKIP;
            g_plan_at_next_use = false;
        }
        if (Branch && index == head) note_branch_miss(node, head);
        const SavedNear saved_eval;
        set_cell(&g_eval_cell, code.header & ~CELL_NEW_LINE, u32(index), node, code.data3);
        for (;;) {
            g_eval_cell.data1 = u32(index);
            g_args.top = result;
            constexpr int conditional = InlineConditional ? COND_INLINE : Round ? COND_ROUND : COND_CALL;
            if (Status s = eval_expr<true, conditional>(node, index, false, false)) {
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
__attribute__((noinline)) Status conditional_call(const Cell* fn, Node code, i32& pos, const Cell* name);

// A block of fewer cells runs by the general steps when a loop round's conditional chooses it:
// a plan's look-up and entry cost about what its steps would save.
constexpr i32 BRANCH_PLAN_CELLS = 8;

// A block a conditional chose, met by a loop round's general steps (the round has no plan:
// fannkuch's `until [either r = n [done: true] [... while ... poke ...] done]`): run by the
// block's own body plan, as a loop's round is, once it is long enough for the look-up to pay.
// Decided per block on its buffer (SB_BRANCH_TRIES) when first met, so that a short block,
// or one the table held a miss for at two runs, costs its later choices one flag test.
__attribute__((always_inline)) inline Status run_round_branch(const Cell chosen) {
    const Node node = series_node(&chosen);
    SeriesBuffer* b = buffer_of(node);
    u32 tries = b->flags & SB_BRANCH_TRIES;
    if (tries == 0) [[unlikely]] {
        const i32 head = series_head(&chosen) < 0 ? 0 : series_head(&chosen);
        tries = i32((b->tail - b->offset) >> 4) - head >= BRANCH_PLAN_CELLS ? SB_BRANCH_TRY : SB_BRANCH_TRIES;
        b->flags |= tries;
    }
    if (tries == SB_BRANCH_TRIES) return run_block(chosen, true);
    return run_block<false, true, true>(chosen, true);
}

// The conditional's steps once its condition is at the frame's base and pos is after it (a
// call plan that handed over inside a condition goes on from here).
template <bool Round = false>
__attribute__((always_inline)) inline Status conditional_after_condition(const Cell* fn, Node code, i32& pos,
                                                                         const Cell* name) {
    u32 entry = fn->data1;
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
    if constexpr (Round) return run_round_branch(chosen);
    return run_block(chosen, true);
}

template <bool Round = false>
__attribute__((always_inline)) inline Status run_conditional(const Cell* fn, Node code, i32& pos, const Cell* name) {
    if (pos >= code_length(code)) raise_no_arg(fn, name, 0);
    if (Status s = eval_expr<true>(code, pos, false, false)) return s;
    return conditional_after_condition<Round>(fn, code, pos, name);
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

// A function's body runs with its context pointed at the call's window and made the running
// one, and its frame a return's target; `leave` puts back what `enter_function` replaced,
// however the call ends. run_function_steps and the call plans' calls of themselves share it.
struct FunctionEntry {
    CallFrame* frame;
    Node ctx;
    Off values;  // the context's values pointer before the call
    Node running;
    Cell* running_values;
    // Popped: the frame is closed right after (the interpreter's own calls), or was unrolled
    // by the exit or error that ended the call, so its return mark is never read again.
    template <bool Popped = false>
    __attribute__((always_inline)) void leave() const {
        if (!Popped) frame->header &= ~FRAME_RETURN_TARGET;
        context_cell(ctx)->data2 = values;
        g_running_context = running;
        g_running_values = running_values;
    }
};
__attribute__((always_inline)) inline FunctionEntry enter_function(CallFrame* frame, Node ctx, Off saved_values) {
    context_cell(ctx)->data2 = off_of(g_args.base);
    const FunctionEntry entry{frame, ctx, saved_values, g_running_context, g_running_values};
    g_running_context = ctx;
    g_running_values = g_args.base;
    frame->header |= FRAME_RETURN_TARGET;
    return entry;
}
// The same for a call whose frame notes no function context yet (the interpreter's own
// calls): the context's values pointer is read where it is replaced, one look-up of the
// context cell, and noted in the frame from then on. While the arguments were evaluated the
// frame had nothing to put back: every call they made put the pointer back on its way out.
__attribute__((always_inline)) inline FunctionEntry enter_function_noting(CallFrame* frame, Node ctx) {
    Cell* c = context_cell(ctx);
    const Off saved_values = c->data2;
    frame->fn_context = ctx;
    frame->fn_values = saved_values;
    c->data2 = off_of(g_args.base);
    const FunctionEntry entry{frame, ctx, saved_values, g_running_context, g_running_values};
    g_running_context = ctx;
    g_running_values = g_args.base;
    frame->header |= FRAME_RETURN_TARGET;
    return entry;
}

// A throw caught by a function's call: whether it is a return or exit for this frame (that
// crossed C++ code on its way), which ends the call; anything else goes on.
__attribute__((always_inline)) inline bool throw_ends_call(const SystemThrow& t, const CallFrame* frame) {
    code_may_have_changed();  // thrown past the native that raised it
    return (t.code == CODE_RETURN || t.code == CODE_EXIT) && stack_top_frame() == frame;
}

// call-function without the native stack check (the caller made it). `saved_values` is the
// function context's values pointer before the call, put back however the call ends.
// Untraced: called with tracing off (see eval_expr); a function whose attributes switch
// tracing takes the general steps.
// Noted: the frame notes the function's context and `saved_values` (natives' calls, apply,
// the call plans); otherwise (the interpreter's calls) it notes them here, and `body` is the
// record's body, read with the argument cache before the arguments (written only when the
// function is made, so the copy stays good whatever the arguments do).
template <bool Untraced = false, bool Noted = true>
__attribute__((always_inline)) inline Status run_function_steps(const Cell f, const Cell body, const Cell* reference,
                                                                u32 callback_class, Off saved_values);
// A function whose attributes switch tracing, called from an untraced call: the traced steps,
// out of line, so that the untraced callers' code and native frames do not carry a second
// copy of the whole call (the collector scans the native stack).
template <bool Noted>
__attribute__((noinline)) Status run_function_switching_trace(const Cell& f, const Cell& body, const Cell* reference,
                                                              u32 callback_class, Off saved_values) {
    return run_function_steps<false, Noted>(f, body, reference, callback_class, saved_values);
}
template <bool Untraced, bool Noted>
__attribute__((always_inline)) inline Status run_function_steps(const Cell f, const Cell body, const Cell* reference,
                                                                u32 callback_class, Off saved_values) {
    if (Untraced && (f.header & (FN_TRACE | FN_NO_TRACE))) [[unlikely]]
        return run_function_switching_trace<Noted>(f, body, reference, callback_class, saved_values);
    Node ctx = f.data1;
    CallFrame* frame = stack_top_frame();
    const bool saved_active = !Untraced && g_trace.active;
    if (!Untraced && g_trace.active && callback_class) {
        trace_fire(EV_CALL, nullptr, -1, &f, reference);
    }
    // The body reads its arguments and locals through the context, pointed at this window.
    const FunctionEntry entry = Noted ? enter_function(frame, ctx, saved_values) : enter_function_noting(frame, ctx);
    if (!Untraced && (f.header & (FN_TRACE | FN_NO_TRACE))) [[unlikely]] {
        if (f.header & FN_TRACE) g_trace.active = g_trace.on;
        if (f.header & FN_NO_TRACE) g_trace.active = false;
    }
    Status s = 0;
    // A plain struct rather than a capturing lambda: the lambda's captures cost a table of
    // addresses built on every call.
    struct Restore {
        bool active;
        FunctionEntry entry;
        __attribute__((always_inline)) void operator()() const {
            // Untraced, a body that returns has switched off any tracing it switched on
            // (the catch handlers below put the switch back themselves).
            if (!Untraced) g_trace.active = active;
            entry.leave<!Noted>();
        }
    };
    const Restore finish{saved_active, entry};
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
        const bool mine = throw_ends_call(t, frame);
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
template <bool Untraced = false>
__attribute__((always_inline)) inline Status run_function_steps(const Cell f, const Cell* reference,
                                                                u32 callback_class, Off saved_values) {
    return run_function_steps<Untraced, true>(f, cells_of(buffer_of(f.data3))[FN_BODY], reference, callback_class,
                                              saved_values);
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

// A `word/integer` path on a block read with tracing off, `tree/1`, skips the general walk
// too: the element the walk's pick would give, when the head word's slot holds a block! and
// the index falls inside it (1 up to its length from its head). Null for any other shape, an
// index of 0, below it or past the tail (pick's none, or back-counting), or the general-steps
// switch on: the walk answers those. Nothing here allocates: the slot is good until the next
// allocation or edit of the block.
__attribute__((always_inline)) inline const Cell* block_path_slot(const Cell* path) {
    if (g_general_steps) return nullptr;
    SeriesBuffer* pb = buffer_of(series_node(path));
    i32 head = series_head(path);
    if (head < 0 || head + 2 != i32((pb->tail - pb->offset) >> 4)) return nullptr;
    const Cell* els = cells_of(pb) + head;
    if (type_of(els) != T_WORD || type_of(els + 1) != T_INTEGER) return nullptr;
    const Cell* block = word_slot(els);
    if (!block || type_of(block) != T_BLOCK) return nullptr;
    return block_element(block, get_int(els + 1));
}

// The slot object_path_slot or block_path_slot finds, the path's shape and head word read
// once for both: a block path no longer pays the object path's failed look-up first.
__attribute__((always_inline)) inline const Cell* two_element_path_slot(const Cell* path) {
    SeriesBuffer* pb = buffer_of(series_node(path));
    i32 head = series_head(path);
    if (head < 0 || head + 2 != i32((pb->tail - pb->offset) >> 4)) return nullptr;
    const Cell* els = cells_of(pb) + head;
    if (type_of(els) != T_WORD) return nullptr;
    const u32 selector = type_of(els + 1);
    if (selector == T_WORD) {
        const Cell* obj = word_slot(els);
        if (!obj || type_of(obj) != T_OBJECT) return nullptr;
        const FieldCacheEntry* field = find_field(object_context(obj), word_symbol(els + 1));
        if (!field) return nullptr;
        SeriesBuffer* vb = buffer_of(field->values);
        if (u32(field->index) >= u32((vb->tail - vb->offset) >> 4)) return nullptr;
        return cells_of(vb) + field->index;
    }
    if (selector != T_INTEGER || g_general_steps) return nullptr;
    const Cell* block = word_slot(els);
    if (!block || type_of(block) != T_BLOCK) return nullptr;
    return block_element(block, get_int(els + 1));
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

// A set-path's end once its value is at the frame's base (the general steps' set_path_steps,
// and a call plan handing one over): the value checked, the field set or the path walked, the
// frame closed.
__attribute__((always_inline)) inline Status set_path_after_value(const Cell& path, Node code, i32& pos) {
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

// The value an `object/field` path gives as it stands, or null (see object_path_slot).
__attribute__((noinline)) const Cell* object_path_value(const Cell* path);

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
extern QuietMiss g_quiet_misses[QUIET_MISSES];
inline u64 quiet_key(Node code, i32 pos) { return (u64(code) << 32) | u32(pos); }
// The entry's index mixes every bit of the node and the position (the top bits of their
// products): the blocks of one function body take nodes a fixed stride apart, and the low
// bits alone gave the set-words of a loop nest the same entries, each planned again at every
// use as the others took it (fannkuch made a plan at every seventh set-word).
inline QuietMiss& quiet_miss(Node code, i32 pos) {
    static_assert(QUIET_MISSES == 256);
    return g_quiet_misses[(code * 0x9E3779B1u + u32(pos) * 0x85EBCA77u) >> 24];
}
// No block has node 0, so a zero key matches nothing.
void forget_body_plans();
// The while conditions' tests kept per block (loop_conditions.cpp).
void forget_loop_conditions();
// Plans pay off for code that runs again. The library's boot code runs once, and planning
// it wrote some forty pages of the plan tables at every start: see set_planning.
extern bool g_planning;
void forget_quiet_misses();
bool run_set_word_plan(QuietMiss& entry, Node code, i32& pos);
bool quiet_set_word_entry(QuietMiss& entry, Node code, i32& pos);

// The native or action behind an op! value, called on the operands in its open frame.
__attribute__((noinline)) Status call_operator_entry(const Cell* op, const Cell* name);
// A word whose value is a native, action, function or routine, met with tracing off: the
// call, then the operators after it (FunctionOnly: the value is a function!).
template <bool FunctionOnly>
KEL_WHOLE_CELLS Status eval_word_call(Node code, i32& pos, const Cell* word_cell, const Cell* fn, bool no_infix);

// if, unless or either met through its word with tracing off: its frame opens where the
// expression began, with no slot for the native below it (the native's entry is all the
// call needs, and the local copy keeps the value alive), so the answer is left in place.
// StackChecked: the caller checked the native stack in this same native frame (a function
// call, for the conditionals met directly in its body: the expressions before them have
// returned, so the stack stands where it was checked).
template <bool StackChecked, bool Round>
__attribute__((always_inline)) inline Status conditional_word_steps(Node code, i32& pos, const Cell* word_cell,
                                                                    const Cell* fnv, bool no_infix) {
    Cell* start = g_args.top;
    const Cell fn = *fnv;
    const Cell word = *word_cell;
    ++pos;
    if (!StackChecked) check_native_stack();
    stack_open_frame_at(word.data2, word.data1, FH_INTERP_NATIVE);
    if (Status s = run_conditional<Round>(&fn, code, pos, &word)) return s;
    stack_unwind();
    if (no_infix) return 0;
    const Cell* opv = infix_at(code, pos);
    return opv ? eval_infix<true>(code, pos, start, opv) : 0;
}

// The same out of line, for every other place a conditional is met.
__attribute__((noinline)) Status eval_conditional_word(Node code, i32& pos, const Cell* word_cell, const Cell* fnv,
                                                      bool no_infix);
// And for a loop round's general steps (see run_round_branch).
__attribute__((noinline)) Status eval_round_conditional_word(Node code, i32& pos, const Cell* word_cell,
                                                            const Cell* fnv, bool no_infix);
// A paren met with tracing off: its block, with none of eval_block's traced steps to set up.
__attribute__((noinline)) Status eval_paren(const Cell* paren);
// A set-path and the expression after it, met by eval_expr with tracing off (quiet_walk.cpp).
__attribute__((noinline)) Status eval_set_path_expr(Node code, i32& pos);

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

// ---- the quiet walk's bounds and calls (see quiet_walk.cpp) ----

// Parens and calls nest this deep at most (a paren holding itself goes to the general steps,
// which report the overflow).
constexpr i32 QUIET_DEPTH = 8;
// The most argument cells and call frames the general steps take for a value the walk can
// make, at that depth (each level an operator's frame and slot, and a paren's or call's
// frame and slot; the set-word's frame): short of it, the walk is not tried (see
// stacks_hold).
constexpr u32 QUIET_ROOM = 2 * QUIET_DEPTH + 4;
// The room a quiet call's general twin would take at most: its window and the cells and frames
// of its body's expressions (bounds, as the plans' room).
constexpr uintptr_t quiet_cell_room(u32 main, u32 locals) { return (main + locals + 8 * QUIET_DEPTH) * sizeof(Cell); }
constexpr uintptr_t QUIET_FRAME_ROOM = 4 * QUIET_DEPTH * sizeof(CallFrame);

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

// The argument cache of `pick` (arity 2) or `poke` (arity 3) called as a prefix, whose
// element the walk and the plans read or write in place: its spec as the general call checks
// it (evaluated arguments, the series taking a block! and the index an integer!); null when
// the action was made with another spec (its call then checks what it says).
inline const Cell* series_action_cache(const Cell* action, u32 arity) {
    const Cell* cache = cache_cell(action);
    if (type_of(cache) != T_BLOCK || (cache->data3 & (CACHE_BUILT | 0xFF)) != (CACHE_BUILT | arity) ||
        !(cache->header & CACHE_PLAIN))
        return nullptr;
    const Cell* ts = code_cells(cache->data2);
    return typeset_has(ts, T_BLOCK) && typeset_has(ts + 1, T_INTEGER) ? cache : nullptr;
}

// Set by a walk refused by a call: a word holding a native or routine, a function the walk
// cannot call by its body plan (see quiet_call), or an action other than the arithmetic ones
// (whose cache may just not be built yet). The caller
// clears it before the walk and makes its miss last (QUIET_CALL) when it is set.
extern bool g_quiet_met_call;

// A call of a function whose body runs by its body plan (see quiet_function_call, with the
// body plans below): the answer, or why it was refused.
enum QuietCall { CALL_DONE, CALL_LATER, CALL_NEVER };
constexpr u32 QUIET_CALL_ARGS = 6;
QuietCall quiet_function_call(const Cell* fn, const Cell* args, Cell* out);
// What such a call reads of the function's record: its argument cache's summary and its body
// block. A record is written once, when the function is made, and its cache once, when first
// built, so a plan keeps these for the function value it was made with (see PS_CALL) and
// skips reading them while it calls that same value.
struct BodyPlan;
struct CalleeSite {
    u64 body_key;    // quiet_key of the body's node and head
    u32 body_set;    // body_set_index of the same
    Node body;
    i32 head;
    Node typesets;   // the cache's typesets, one per argument
    u32 main, locals;
    bool untyped;
    // The callee's plan as the last call from here ran it, its making count then and the code
    // epoch it ran at (see quiet_site_call): the next call at that epoch, the plan not made
    // again since, takes it without the table's look-up or the code's compare.
    mutable u32 made;
    mutable const BodyPlan* plan;
    mutable u64 epoch;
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

// ---- the body-plan table (see body_plans.cpp) ----

// The body's cells, and its parens' and paths', at most (a step names its cell in one byte:
// twice this stays below 256), and its steps: room for a loop body of a dozen statements
// that read and write objects' fields (n-body's inner round: 54 cells, 87 in its parens and
// paths, 81 steps). With these a body plan takes 7,656 bytes, which the compiler multiplies
// a plan's index by in one instruction; at 128 steps (7,936 bytes) it took three, on every
// call of a planned function (bodies +0.8 %).
constexpr i32 BODY_CELLS = 96;
constexpr i32 BODY_STEPS = 120;
// The table's room: it starts at BODY_FIRST_SETS sets and doubles (see grow_body_sets) when
// a program's bodies keep pushing each other out, as objects' copies of their methods do (a
// ring of 120 objects with four methods each made a plan again at nearly every call).
constexpr u32 BODY_SETS = 1024;
constexpr u32 BODY_FIRST_SETS = 128;
constexpr u32 BODY_WAYS = 2;
struct BodyEntry {
    u64 key;  // as quiet_key: the block's node and head
    i32 state;
    u32 plan;  // its plan's index in g_body_plans
};
struct BodySet {
    BodyEntry way[BODY_WAYS];
};
extern BodySet g_body_sets[BODY_SETS];
extern u32 g_body_set_mask;  // the sets in use, less one
// The node's bits above the set's are folded in: functions made in a loop take nodes a fixed
// stride apart (32 for a small one), which the low bits alone sent to 4 sets of the 128.
inline u32 body_set_index(Node code, i32 head) { return (code ^ (code >> 5) ^ (u32(head) << 3)) & g_body_set_mask; }
constexpr i32 CALL_PLAN = -3;  // a BodyEntry state: the body has a call plan

__attribute__((noinline)) i32 run_body_plan_entry(BodyEntry& entry, Node code, i32 head, Cell* result);
// A BodyEntry state: a ready plan that calls or hands over, run by run_mixed_plan_entry (see
// body_plans.cpp, "plans that call or hand over").
constexpr i32 PLAN_MIXED = -8;
__attribute__((noinline)) i32 run_mixed_plan_entry(BodyEntry& entry, Node code, i32 head, Cell* result);
__attribute__((noinline)) i32 run_call_plan_entry(BodyEntry& entry, const Cell& cell, Node code, i32 head);
// loop: the block is a loop's round (see general_steps_suffice).
// What a body plan is made for: a function's body (which may have a call plan instead), a
// loop's round (see general_steps_suffice), or again for a stale plan of the same block.
enum PlanFor : u8 { PLAN_FOR_BODY, PLAN_FOR_LOOP, PLAN_AGAIN };
// body: the block's cell (null for PLAN_AGAIN). Six arguments: all in registers.
__attribute__((noinline)) i32 plan_body(BodyEntry& entry, const Cell* body, Node code, i32 head, Cell* result,
                                        PlanFor way);
bool plan_call(BodyEntry& entry, const Cell& cell, Node code, i32 head);
// The entry's call plan slot is in use by a run in progress (plan_call refuses to replace it).
bool call_plan_running(const BodyEntry& entry);
// A body not in its set's first way: in the second, or new to the set.
// Loop: the block is a loop's round (see body_by_plan).
template <bool Loop>
__attribute__((noinline)) i32 body_by_second_way(BodySet& set, const Cell& cell, Node code, i32 head, Cell* result);

// An entry's steps once its key matched: its body plan or call plan, its miss count, or a
// new attempt.
template <bool Loop>
__attribute__((always_inline)) inline i32 body_by_entry(BodyEntry& entry, const Cell& cell, Node code, i32 head,
                                                        Cell* result) {
    if (entry.state == PLAN_READY) return run_body_plan_entry(entry, code, head, result);
    if (entry.state == CALL_PLAN) return Loop ? head : run_call_plan_entry(entry, cell, code, head);
    if (--entry.state > 0) return head;
    return plan_body(entry, &cell, code, head, result, Loop ? PLAN_FOR_LOOP : PLAN_FOR_BODY);
}


// The block (node `code`, from `head`, not empty) by its plan when tracing is off: -1 when
// the plan made every expression, the body's value at `result`; -2 - s when a call plan's
// callee answered the status s; else the position the general steps go on from (head when
// nothing was done).
// Loop: a loop's round (a body, a while's or until's condition), which runs a body plan but
// never a call plan: those are made for a function's body, whose frame, locals and handlers
// they rely on. A block that has one (a function's body also run by a loop) takes the
// general steps there.
template <bool Loop>
__attribute__((always_inline)) inline i32 body_by_plan(const Cell& cell, Node code, i32 head, Cell* result) {
    BodySet& set = g_body_sets[body_set_index(code, head)];
    const u64 key = quiet_key(code, head);
    if (set.way[0].key == key) return body_by_entry<Loop>(set.way[0], cell, code, head, result);
    if (set.way[1].key == key) return body_by_entry<Loop>(set.way[1], cell, code, head, result);
    return body_by_second_way<Loop>(set, cell, code, head, result);
}

// eval-expression in push mode: the common cases (a literal, or a word whose value is not a
// function, with no operator after it) here; everything else in eval_expr_slow.
//
// Untraced: the caller runs with tracing off, so this expression does too. Tracing is only
// ever switched on for a nested evaluation and put back when it returns (do/trace, a
// function's `trace` attribute, the tracer's own calls), so code that found it off at the
// start of its block or call finds it off after every nested step, and need not look again.
template <bool Untraced, int Conditional>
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
                if constexpr (Conditional == COND_INLINE) return conditional_word_steps<true>(code, pos, v, val, no_infix);
                if constexpr (Conditional == COND_ROUND) return eval_round_conditional_word(code, pos, v, val, no_infix);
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
        if (right && fast >= 0 && fast_apply<false>(fast, start, right)) {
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

}  // namespace kel::ev::interp
