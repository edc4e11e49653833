// The interpreter: blocks, expressions, infix operators, paths, and calls of natives,
// actions, functions and routines with their arguments and refinements.
#include "evaluator/interpreter.h"

#include "datatypes/builtin_numbers.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/pure_natives.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

namespace interp {

Cell g_word_body;      // <body>
Cell g_word_anon;      // <anon>
Cell g_word_set_path;  // set-path
u32 g_sym_system = 0, g_sym_system_global = 0;

u64 g_code_epoch = 1;

namespace {

// Natives and actions whose return leaves every block as it was (see g_native_edits). A name
// joins only when no type's handler writes a cell of an existing series of values, binds, or
// evaluates other than through an entry that moves the epoch on itself. size? and the
// actions on ports with C++ schemes stay out: they reach the host.
// The loops that edit nothing themselves join too: their rounds (eval_loop_round) move the
// epoch on at no entry, but nothing edits before a round begins (see open_loop_frame), and
// every edit a round makes has moved it on where it was made. So the loop around an inner
// loop finds its plans' checks still good after it. remove-each edits its series: not here.
// reduce joins by the same rule: between its values it writes only the block it makes, and
// with /into, which writes into an existing series, it moves the epoch on itself.
// to joins too: every type's handler makes a new value (a block loaded from text binds only
// its own new words), and no port actor answers it (port actors take append to write).
constexpr std::string_view NATIVES_LEAVING_CODE[] = {
    "equal?", "not-equal?", "strict-equal?", "lesser?", "greater?", "lesser-or-equal?", "greater-or-equal?",
    "same?", "not", "type?", "complement?", "negative?", "positive?", "zero?", "sign?", "max", "min", "shift",
    "sine", "cosine", "tangent", "arcsine", "arccosine", "arctangent", "log-e", "exp", "square-root",
    "value?", "as-pair", "to-hex",
    "while", "until", "loop", "repeat", "forever", "foreach", "forall", "reduce",
};
constexpr std::string_view ACTIONS_LEAVING_CODE[] = {
    "absolute", "add", "divide", "multiply", "negate", "power", "remainder", "round", "subtract", "even?",
    "odd?", "and~", "complement", "or~", "xor~", "at", "back", "find", "head", "head?", "index?",
    "length?", "next", "pick", "select", "skip", "tail", "tail?", "to",
};
// Actions whose entries move the epoch on themselves, so that their commonest calls leave
// it where it was (evaluator/actions_generic.cpp): copy writes no existing series (a port's
// copy moves it on), an append or a poke into a block's room or cell moves it on only when
// the block is code a plan keeps (SB_PLANNED), take only when its series may be code; every
// other way through them moves it on. The data a loop fills, copies or takes from then costs
// its plans no compare.
constexpr std::string_view ACTIONS_EDITING_THEIR_SERIES[] = {"append", "poke", "take", "copy"};

consteval std::array<bool, NATIVES_CAPACITY> native_edits() {
    std::array<bool, NATIVES_CAPACITY> edits{};
    edits.fill(true);
    for (std::string_view name : NATIVES_LEAVING_CODE) edits[native_slot(name) - 1] = false;
    return edits;
}
consteval std::array<bool, ACTION_COUNT> action_edits() {
    std::array<bool, ACTION_COUNT> edits{};
    edits.fill(true);
    for (std::string_view name : ACTIONS_LEAVING_CODE) edits[action_id(name) - 1] = false;
    for (std::string_view name : ACTIONS_EDITING_THEIR_SERIES) edits[action_id(name) - 1] = false;
    return edits;
}

}  // namespace

constinit const std::array<bool, NATIVES_CAPACITY> g_native_edits = native_edits();
constinit const std::array<bool, ACTION_COUNT> g_action_edits = action_edits();

thread_local constinit uintptr_t t_stack_floor = FLOOR_UNKNOWN;

bool native_stack_of(const u8* here, const u8*& low, size_t& size) {
    if (g_native_stack_low && here >= g_native_stack_low && here < g_native_stack_high) {
        low = g_native_stack_low;
        size = size_t(g_native_stack_high - g_native_stack_low);
        return true;
    }
    return current_thread_stack(&low, &size) && low;
}

const u8* compute_stack_floor() {
    const u8* low = nullptr;
    size_t size = 0;
    if (!native_stack_of(static_cast<const u8*>(__builtin_frame_address(0)), low, size)) return reinterpret_cast<const u8*>(1);
    // Room left for raising and reporting the error.
    size_t margin = size / 4 < (size_t(1) << 20) ? size / 4 : (size_t(1) << 20);
    return low + margin;
}

uintptr_t g_paren_bytes = 0;

[[noreturn]] __attribute__((noinline)) void native_stack_overflow() {
    cycles_reset();
    raise_error(Err::internal_stack_overflow);
}

// A step watch sends every check here by keeping the compared floor at FLOOR_UNKNOWN; the
// real floor is then kept apart, so the hot path pays nothing when no watch is set.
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

}  // namespace interp

using namespace interp;

thread_local StepWatch t_step_watch = nullptr;

void set_step_watch(StepWatch watch) {
    t_step_watch = watch;
    t_stack_floor = watch ? FLOOR_UNKNOWN : t_real_floor;
}

bool g_general_steps = false;

namespace interp {

Node g_running_context = 0;
Cell* g_running_values = nullptr;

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

namespace {

// find_refinement's answers by argument cache and spelling, until the next collection (a
// cache's node may then be another's). A cache is never changed once built, and a symbol's
// alias is set when it is made, so an answer stays true while the node is the cache's. Every
// general call that names a refinement (`take/last`, `find/case`) looked it up by a scan of
// the spec, resolving each refinement's alias.
struct RefinementMemo {
    Node cache;
    u32 spelt;
    RefinementAt at;
};
constexpr u32 REFINEMENT_MEMOS = 256;
RefinementMemo g_refinement_memos[REFINEMENT_MEMOS];

inline RefinementMemo& refinement_memo(Node cache, u32 spelt) {
    return g_refinement_memos[(cache ^ (cache >> 8) ^ spelt * 0x9E37u) % REFINEMENT_MEMOS];
}

}  // namespace

void forget_refinement_memos() { std::memset(g_refinement_memos, 0, sizeof g_refinement_memos); }

RefinementAt find_refinement(Node cache, const Cell* word) {
    const u32 spelt = word_symbol(word);
    RefinementMemo& memo = refinement_memo(cache, spelt);
    if (memo.cache == cache && memo.spelt == spelt && !g_general_steps) return memo.at;
    const SymbolAliases aliases = symbol_aliases();
    const u32 sym = aliases.resolve(spelt);
    const Cell* cells = code_cells(cache);
    const i32 n = code_length(cache);
    i32 slot = 0, number = 0;
    for (i32 i = 0; i < n; ++i) {
        const Cell* e = cells + i;
        switch (type_of(e)) {
            case T_TYPESET:
                if (arg_kind(e) != ARG_RETURN) ++slot;
                break;
            case T_REFINEMENT: {
                ++number;
                const u32 there = word_symbol(e);
                if (there == spelt || aliases.resolve(there) == sym) {
                    memo = {cache, spelt, {i, slot, number}};
                    return memo.at;
                }
                ++slot;
                break;
            }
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
// refinement off, its words none. Out of line: calls without locals pay only the test. One
// bound check for all the slots, each written whole.
__attribute__((noinline)) void push_locals(u32 locals) {
    Cell* slot = g_args.top;
    if (slot + locals >= g_args.end) arg_stack_overflow();
    set_cell(slot, T_LOGIC, 0);
    const Cell none{T_NONE, 0, 0, 0};
    for (u32 i = 1; i < locals; ++i) slot[i] = none;
    g_args.top = slot + locals;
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
        no_refinements(refs, info.refinements);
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
    if (type_of(fn) == T_NATIVE) return run_native_entry(fn->data1, NONE_REQUESTED.data());
    run_action_entry(fn->data1, NONE_REQUESTED.data());
    return 0;
}

// routine-call: only registered routines exist (the library's registry, through
// g_routine_entry); their C++ bodies take the argument cells and answer through the result
// slot, or through their answer when the routine declares a logic! or integer! result (its
// return kind is that type's id).
// The registry is complete before any routine value exists and never changes: each body
// is asked of it once.
RoutineBody routine_body(i64 code) {
    static RoutineBody known[256];
    if (!g_routine_entry) return nullptr;
    if (u64(code) >= 256) return g_routine_entry(code);
    if (!known[code]) known[code] = g_routine_entry(code);
    return known[code];
}

u8 g_routine_type_tests[256];

__attribute__((noinline)) u8 note_routine_type_test(u32 code) {
    const i32 type = type_predicate_of(routine_body(code));
    return g_routine_type_tests[code] = type < 0 ? ROUTINE_NO_TYPE_TEST : u8(type + 1);
}

void routine_call(const Cell* fn) {
    Cell* rec = cells_of(buffer_of(fn->data3));
    RoutineBody entry = routine_body(get_int(&rec[FN_CODE]));
    i32 returns = get_int(&rec[FN_OWNER]);
    if (!entry) raise_error(Err::internal_not_done);
    // A routine without arguments still has its result slot.
    if (g_args.top == g_args.base) set_cell(stack_push_slot(), T_UNSET);
    i64 answer = entry(g_args.base);
    code_may_have_changed();
    if (returns == T_LOGIC) set_cell(g_args.base, T_LOGIC, answer != 0);
    else if (returns == T_INTEGER) set_cell(g_args.base, T_INTEGER, 0, u32(i32(answer)));
}

// A type predicate's call (`none? node`) met by the general steps, whose argument is a literal
// or a word holding a value with no operator after it: answered as type_predicate_answer
// answers it, without the frame and the argument's push. Nothing in such an argument can fail,
// call or be traced, so the frame could never be seen; the stacks must hold the frame and the
// slot the general steps would take, so that an overflow is still theirs. False, nothing done,
// for anything else (the general steps then take the call from `pos`, the argument).
__attribute__((noinline)) bool type_predicate_without_frame(const Cell* fn, Node code, i32& pos) {
    if (g_general_steps) return false;
    const Cell* rec = cells_of(buffer_of(fn->data3));
    const u8 test = routine_type_test(rec);
    if (test == ROUTINE_NO_TYPE_TEST) return false;
    // One evaluated argument, no refinement or local.
    const Cell* cc = rec + 1;
    if (!simple_call_cache(cc) || (cc->data3 & 0x7FFF00FF) != 1) return false;
    SeriesBuffer* b = buffer_of(code);
    if (pos >= i32((b->tail - b->offset) >> 4)) return false;
    const Cell* arg = cells_of(b) + pos;
    const Cell* value = arg;
    if (type_of(arg) == T_WORD) {
        value = word_slot(arg);
        if (!value || !is_plain_word_value(type_of(value))) return false;
    } else if (!is_plain_value(type_of(arg))) {
        return false;
    }
    const u32 t = type_of(value);
    if (cc->header & CACHE_UNTYPED ? t == T_UNSET : !typeset_has(code_cells(cc->data2), t)) return false;
    if (infix_at(code, pos + 1)) return false;
    Cell* start = g_args.top;
    if (g_calls.top >= g_calls.end || start + 1 >= g_args.end) return false;
    set_cell(start, T_LOGIC, t == u32(test - 1));
    g_args.top = start + 1;
    ++pos;
    return true;
}

// The general way for a conditional whose condition is in place: its blocks are arguments.
__attribute__((noinline)) Status conditional_call(const Cell* fn, Node code, i32& pos, const Cell* name) {
    Node cache;
    CacheInfo info = cache_of(fn, &cache);
    if (Status s = plain_arguments(fn, cache, info, code, pos, name, 1)) return s;
    const i32 no_refinements[1] = {-1};
    return run_native_entry(fn->data1, no_refinements);
}

KEL_WHOLE_CELLS Status run_function(const Cell* fn, const Cell* reference, u32 callback_class) {
    return run_function_steps(*fn, reference, callback_class, context_cell(fn->data1)->data2);
}

}  // namespace interp

// call-function: runs a function! whose frame is open and whose arguments are in place.
Status call_function(Cell* fn, Node, const Cell* reference, u32 callback_class) {
    code_may_have_changed();
    check_native_stack();
    return run_function(fn, reference, callback_class);
}

namespace interp {

// eval-code's steps, inlined into eval_code and into eval_word_call (the commonest caller,
// whose constant arguments drop the infix and path cases, and which runs with tracing off:
// Untraced, see eval_expr). FunctionOnly: `fn` is a function!, the other cases compiled out.
// NoConditional: the caller sent if, unless and either elsewhere (eval_expr does).
// NoFunction: `fn` is a native, action or routine: without the function case's inlined body
// steps, the native frame of the calls of natives (which reduce and the loops recurse through)
// stays small, and the collector scans less of the native stack.
template <bool Untraced = false, bool FunctionOnly = false, bool NoConditional = false, bool NoFunction = false>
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
            if (!NoConditional && !path && !infix && type_of(&fn) == T_NATIVE && is_conditional_entry(fn.data1) &&
                (Untraced || !g_trace.active)) {
                s = run_conditional(&fn, code, pos, name);
                break;
            }
            // A built cache of evaluated arguments alone, told by one test of its header (only
            // a built cache carries CACHE_PLAIN); one not yet built goes to eval_arguments.
            const Cell* cc = cache_cell(&fn);
            if (!path && !infix && (cc->header & (CELL_TYPE_MASK | CACHE_PLAIN)) == (T_BLOCK | CACHE_PLAIN)) {
                // Evaluated arguments alone and no refinement requested (most calls of
                // natives and actions): eval_arguments' steps for such a spec, without its
                // general cases.
                const CacheInfo info = unpack(cc);
                if ((s = plain_arguments<Untraced>(&fn, cc->data2, info, code, pos, name))) return s;
                if (type_of(&fn) == T_NATIVE) s = run_native_entry(fn.data1, NONE_REQUESTED.data());
                else run_action_entry(fn.data1, NONE_REQUESTED.data());
            } else {
                s = eval_arguments(&fn, code, pos, name, path, infix);
            }
            break;
        }
        case T_ROUTINE: {
            check_native_stack();
            if constexpr (Untraced && NoFunction) {
                if (!path && !infix && type_predicate_without_frame(&fn, code, pos)) return 0;
            }
            stack_open_frame(frame_name(name), FH_INTERP_NATIVE);
            if (infix) g_args.top = g_args.base + 1;
            // A simple spec (the type predicates') takes its arguments as a native's do.
            const Cell* cc = cache_cell(&fn);
            if (!path && !infix && simple_call_cache(cc) && !(cc->data3 & 0x7FFF0000))
                s = plain_arguments<Untraced>(&fn, cc->data2, unpack(cc), code, pos, name);
            else
                s = eval_arguments(&fn, code, pos, name, path, infix);
            if (!s && !type_predicate_answer(&fn)) routine_call(&fn);
            break;
        }
        case T_FUNCTION: {
            if constexpr (NoFunction) fatal_no_switch();
            check_native_stack();
            // The frame notes the function's context once the arguments are in (see
            // enter_function_noting), and then puts its values pointer back however the call ends.
            stack_open_frame(frame_name(name), FH_INTERP_FUNCTION);
            if (infix) g_args.top = g_args.base + 1;
            const Cell* rec = cells_of(buffer_of(fn.data3));
            const Cell body = rec[FN_BODY];
            const Cell* cc = rec + 1;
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
            s = run_function_steps<Untraced, false>(fn, body, name, 0, 0);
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

namespace {

// eval_path's call of a method (its field's value at `slot`, of the object `obj` that the
// path's head word holds) with no walk: the walk's cells (the object, its owner, the head
// word, the field word) laid out above the path as the walk lays them out, so that the
// call's frame, and where the stacks end, are the walk's. Out of line, and given little:
// eval_path's own frame stays as it was (a path with refinements, `r/push/only x`, kept
// the walk: looking its field up here too made that frame 16 bytes bigger).
// `els`: the path's cells from its head, read before anything runs.
__attribute__((noinline)) Status call_method(const Cell* slot, const Cell* obj, Node code, i32& pos, Cell* path,
                                             const Cell* els) {
    Cell* start = path;
    const Cell method = *slot;
    const Cell first = els[0];
    const Cell field_word = els[1];
    // The four pushes' room tested once: the last push's test, which fails when any would.
    Cell* cells = g_args.top;
    if (cells + 4 >= g_args.end) arg_stack_overflow();
    g_args.top = cells + 4;
    cells[0] = *obj;
    cells[1] = g_none_cell;
    if (word_context(&first) && word_context(&first) != g_global_context)
        cells[1] = *context_owner(word_context(&first));
    cells[2] = first;
    cells[3] = field_word;
    // A function's call (the path names no refinement) is a word's call with tracing off, as
    // eval_word_call makes it (locals pushed without eval_arguments); a native's keeps the
    // path, which sends a conditional to its entry.
    if (type_of(&method) == T_FUNCTION) {
        if (Status s = eval_code_steps<true, true, true>(&method, code, pos, &field_word, nullptr, false, nullptr))
            return s;
    } else {
        const PathCall pc{path, (series_head(path) < 0 ? 0 : series_head(path)) + 1};
        if (Status s = eval_code(&method, code, pos, &field_word, &pc, false, nullptr)) return s;
    }
    *start = g_args.top[-1];
    g_args.top = start + 1;
    return 0;
}

}  // namespace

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
            // A method called through the path (`r/push x`): the field the walk would find,
            // called as the walk calls it.
            if (!set && !get && is_callable(type_of(slot)) && !g_general_steps)
                return call_method(slot, obj, code, pos, path, code_cells(pnode) + head);
        }
    }
    if (type_of(&headv) == T_BLOCK && !set && !g_trace.active) {
        const Cell* element = block_path_slot(path);
        if (element && plain_field_value(element, get)) {
            *start = *element;
            g_args.top = start + 1;
            return 0;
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

namespace {
Status method_term(Node code, i32& pos, bool no_infix, bool passive);
}  // namespace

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
            // A method object_path_value has just found here (see g_method_noted). Tested
            // here and not at this function's entry: a test there cost every other
            // expression taken here (collect_extract +0.08 %).
            if (g_method_noted) [[unlikely]] return method_term(code, pos, no_infix, passive);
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

QuietMiss g_quiet_misses[QUIET_MISSES];
bool g_planning = true;
void forget_quiet_misses() {
    std::memset(g_quiet_misses, 0, sizeof g_quiet_misses);
    forget_refinement_memos();
    forget_body_plans();
    forget_loop_conditions();
}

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
    // The general steps check the left operand against the operator's spec before they
    // evaluate the right one (an error there comes first, and the right operand's effects
    // never happen): only a number, which every built-in operator takes, goes on here.
    if (fast >= 0 && (type_of(start) == T_INTEGER || type_of(start) == T_FLOAT)) {
        // The right operand is an expression: evaluate it in the operator's frame, as the
        // call would, then compute inline when the operands allow it.
        g_args.top = start;
        stack_open_frame(&opword, FH_INTERP_NATIVE);
        g_args.top = start + 1;
        Status s = eval_expr<Untraced>(code, pos, true, false);
        if (s) return s;
        if ((!Untraced && g_trace.active) || !fast_apply<false>(fast, start, start + 1)) {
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
            if (rv && fast_apply<false>(fast, start, rv)) {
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
// anything can move the code. Its one caller, eval_expr, takes if, unless and either
// before it, so the call steps do not test for them again.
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
    if (Status s = eval_code_steps<true, FunctionOnly, true, !FunctionOnly>(fn, code, pos, &word, nullptr, false, nullptr))
        return s;
    if (no_infix) return 0;
    const Cell* opv = infix_at(code, pos);
    return opv ? eval_infix<true>(code, pos, start, opv) : 0;
}

const Cell* g_method_noted = nullptr;

namespace {

// A method called through a two-element path (`r/push x`, `rng/next-value 3`) that eval_expr's
// object/field step found with tracing off: what eval_path's object step does for it (the
// path kept on the stack under the call, the field the field cache found for that step, the
// walk's cells laid out by call_method), without eval_path's own steps; then the operators
// after it, as after a word's call. Anything else found there (the general-steps switch, a
// function in a block's element) takes eval_expr_slow's path steps with nothing done.
__attribute__((noinline)) Status method_term(Node code, i32& pos, bool no_infix, bool passive) {
    const Cell* slot = g_method_noted;
    g_method_noted = nullptr;
    Cell* start = g_args.top;
    Cell* path = stack_push(code_cells(code) + pos);
    const i32 head = series_head(path);
    // object_path_value checked the shape and found the object in the head word's slot.
    const Cell* els = code_cells(series_node(path)) + head;
    if (type_of(els + 1) != T_WORD || g_general_steps) {
        g_args.top = start;
        return eval_expr_slow(code, pos, no_infix, passive);
    }
    ++pos;
    if (Status s = call_method(slot, word_slot(els), code, pos, path, els)) return s;
    if (no_infix) return 0;
    const Cell* opv = infix_at(code, pos);
    return opv ? eval_infix<true>(code, pos, start, opv) : 0;
}

}  // namespace

// The same out of line, for every other place a conditional is met.
__attribute__((noinline)) Status eval_conditional_word(Node code, i32& pos, const Cell* word_cell, const Cell* fnv,
                                                      bool no_infix) {
    return conditional_word_steps(code, pos, word_cell, fnv, no_infix);
}
__attribute__((noinline)) Status eval_round_conditional_word(Node code, i32& pos, const Cell* word_cell,
                                                            const Cell* fnv, bool no_infix) {
    return conditional_word_steps<false, true>(code, pos, word_cell, fnv, no_infix);
}

// A paren met with tracing off: its block, with none of eval_block's traced steps to set up.
__attribute__((noinline)) Status eval_paren(const Cell* paren) {
    check_native_stack();
    const ParenDepth depth;
    return run_block(*paren, false);
}

// Instances the other files' inline steps call.
template Status eval_set_word<true>(Node code, i32& pos);
template Status eval_infix<true>(Node code, i32& pos, Cell* start, const Cell* opv);
template Status eval_word_call<true>(Node code, i32& pos, const Cell* word_cell, const Cell* fn, bool no_infix);
template Status eval_word_call<false>(Node code, i32& pos, const Cell* word_cell, const Cell* fn, bool no_infix);

}  // namespace interp

// ---- public entry points --------------------------------------------------------------------

void set_planning(bool on) {
    g_planning = on;
    // What was met meanwhile holds misses and plan-less entries: forgotten, so that the code
    // is planned at its next run.
    if (on) forget_quiet_misses();
}
void set_general_steps(bool on) {
    g_general_steps = on;
    dt::g_general_steps = on;
    // Plans made before the switch went on must not run after it; those met meanwhile are
    // misses, forgotten so that the code is planned again once it goes off.
    forget_quiet_misses();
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

// A loop's round with tracing off runs the block's body plan when it has one (made by an
// earlier round through the general steps), as a function's body does.
namespace {

// A round that looks for its block's plan as run_block looks (see eval_loop_round). Out of
// line, so that a round whose plan is ready pays none of its frame.
__attribute__((noinline)) Status round_by_block(const Cell* block, i32& skip) {
    return run_block<false, true>(*block, true, &skip);
}

// The rest of a round whose ready plan stopped at expression `index` (or answered a status,
// index < -1), as run_block goes on after body_by_plan. The block is the loop native's
// argument, whose slot never moves.
__attribute__((noinline)) Status round_after_plan(const Cell* block, i32 index, Cell* result, i32& skip) {
    if (index < -1) return Status(-2 - index);
    const Cell code = *block;
    const Node node = series_node(&code);
    const i32 head = series_head(&code) < 0 ? 0 : series_head(&code);
    if (index == head) {
        skip = g_plan_at_next_use ? 0 : LOOP_SKIP;
        g_plan_at_next_use = false;
    }
    const SavedNear saved_eval;
    set_cell(&g_eval_cell, code.header & ~CELL_NEW_LINE, u32(index), node, code.data3);
    for (;;) {
        g_eval_cell.data1 = u32(index);
        g_args.top = result;
        if (Status s = eval_expr<true, COND_ROUND>(node, index, false, false)) {
            saved_eval.restore();
            return s;
        }
        if (index >= code_length(node)) break;
    }
    saved_eval.restore();
    *g_args.base = *result;
    g_args.top = result + 1;
    return 0;
}

// A round whose block's entry is in its set's first way with a ready plan goes straight to
// the plan's runner, as body_by_entry would; anything else (a miss counting down, no entry,
// the second way, an empty block) takes run_block's steps (round_by_block).
__attribute__((noinline)) Status planned_round(const Cell* block, i32& skip) {
    check_native_stack();
    const Cell code = *block;
    const Node node = series_node(&code);
    const i32 head = series_head(&code) < 0 ? 0 : series_head(&code);
    BodyEntry& entry = g_body_sets[body_set_index(node, head)].way[0];
    if (entry.key == quiet_key(node, head) && (entry.state == PLAN_READY || entry.state == PLAN_MIXED) &&
        head < code_length(node)) {
        Cell* const result = g_args.top;
        const i32 index = entry.state == PLAN_READY ? run_body_plan_entry(entry, node, head, result)
                                                    : run_mixed_plan_entry(entry, node, head, result);
        if (index != -1) [[unlikely]]
            return round_after_plan(block, index, result, skip);
        *g_args.base = *result;
        g_args.top = result + 1;
        return 0;
    }
    return round_by_block(block, skip);
}

}  // namespace

Status loop_round_looking(const Cell* block, i32& skip) {
    if (g_trace.active) return eval_block_as_left(block, true);
    return planned_round(block, skip);
}

Status loop_round_from(const Cell* block, i32 index, i32& skip) { return round_after_plan(block, index, g_args.top, skip); }

Status loop_round_skipping(const Cell* block, i32& skip) {
    if (g_trace.active) return eval_block_as_left(block, true);
    check_native_stack();
    --skip;
    return run_block(*block, true);
}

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

namespace {

// call_value's call, the epoch left as it is.
Status call_value_unedited(const Cell* fn, const Cell* args, u32 count) {
    // A native calling back into a function (sort's comparator, a string sort's, the console's
    // hooks) calls it as a body plan calls a quiet callee when its body's plan may run it:
    // nothing of the call can show (no frame, no write outliving it, no error: any of these
    // refuse it), and the answer is the one the general call below would leave.
    if (type_of(fn) == T_FUNCTION && !g_general_steps && !g_trace.active && !t_step_watch) {
        const i32 main = quiet_arity(fn);
        Cell answer;
        if (main >= 0 && u32(main) <= count && quiet_function_call(fn, args, &answer) == CALL_DONE) {
            stack_push(&answer);
            return 0;
        }
    }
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
    // Only a native's or action's refinements fill the array: a function's spec may hold
    // more than it has room for.
    i32 refs[MAX_BUILTIN_REFINEMENTS];
    if (type_of(&f) == T_FUNCTION || type_of(&f) == T_ROUTINE) {
        push_absent_refinements(cache, entry);
    } else {
        no_refinements(refs, info.refinements);
    }
    Status s = 0;
    switch (type_of(&f)) {
        case T_NATIVE: s = run_native_entry(f.data1, refs); break;
        case T_ACTION: run_action_entry(f.data1, refs); break;
        case T_ROUTINE: routine_call(&f); break;
        default:
            check_native_stack();
            s = run_function(&f, &name, 0);
            break;
    }
    if (s) return s;
    stack_unwind();
    *slot = g_args.top[-1];
    g_args.top = slot + 1;
    return 0;
}

}  // namespace

Status call_value(const Cell* fn, const Cell* args, u32 count) {
    code_may_have_changed();  // an entry into evaluation from C++
    return call_value_unedited(fn, args, count);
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
    g_call_value_unedited = call_value_unedited;
}

void evaluator_init() {
    static bool done = false;
    if (done) return;
    done = true;
    // Hooks someone installed already (a test's stand-ins) are left in place.
    if (!g_eval_block && !g_call_function) evaluator_install_hooks();
    // Any value but 0 sends every evaluation down the general steps (see set_general_steps).
    if (const auto v = get_env_os("KEL_GENERAL_STEPS")) g_general_steps = !v->empty() && *v != "0";
    dt::g_general_steps = g_general_steps;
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
