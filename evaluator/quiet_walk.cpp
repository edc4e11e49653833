// The quiet walk: set-words and set-paths whose value needs no call, made without the
// general steps' frames.
#include "datatypes/object.h"
#include "evaluator/plan_steps.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

namespace interp {

// ---- set-words whose value needs no call ------------------------------------------------------
//
// `s: remainder s + (i * 7) 1000003`, met with tracing off: when the value is made of literals,
// words, object/field paths holding plain values, paths read on blocks (`b/:i`), all/any
// blocks of such expressions, parens of such expressions, built-in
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

bool g_quiet_met_call = false;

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

// `pick series index` at pos (the word holding pick's action `action`): a word holding a
// block, not followed by an operator, and an index the walk makes, an integer inside the
// block: the element into *out. Anything else goes to the general steps, whose pick answers
// it (none past the tail, an error for a wrong type).
__attribute__((noinline)) bool quiet_pick(const Cell* cells, i32 length, i32& pos, const Cell* action, Cell* out,
                                          i32 depth) {
    if (!series_action_cache(action, 2) || pos + 2 >= length || type_of(cells + pos + 1) != T_WORD) return false;
    const Cell* series = word_slot(cells + pos + 1);
    if (!series || type_of(series) != T_BLOCK) return false;
    if (type_of(cells + pos + 2) == T_WORD) {
        const Cell* next = word_slot(cells + pos + 2);
        if (next && type_of(next) == T_OP) return false;
    }
    i32 p = pos + 2;
    Cell index;
    if (!quiet_argument(cells, length, p, &index, depth + 1) || type_of(&index) != T_INTEGER) return false;
    // The word read again: the index's expression may have called a function (its own window).
    series = word_slot(cells + pos + 1);
    if (!series || type_of(series) != T_BLOCK) return false;
    const Cell* element = block_element(series, get_int(&index));
    if (!element) return false;
    *out = *element;
    pos = p;
    return true;
}

// A pure native's, action's or routine's call at pos (see pure_function), its arguments made
// by the walk: its answer into *out.
__attribute__((noinline)) bool quiet_pure(const Cell* cells, i32 length, i32& pos, const Cell* val, PureFunction pf,
                                          Cell* out, i32 depth) {
    const Node typesets = pure_typesets(val, pf.arity);
    if (!typesets) return false;
    Cell args[2];
    i32 p = pos + 1;
    for (i32 a = 0; a < pf.arity; ++a)
        if (!quiet_argument(cells, length, p, args + a, depth + 1)) return false;
    if (!pure_operands_pass(typesets, args, pf.arity)) return false;
    if (!pure_answer(pf.kind, pf.type, args, args + 1, out)) return false;
    pos = p;
    return true;
}

// A path read on a block (`tree/1`, `v/:i`, `m/2/3`): the head word's block, each selector
// an integer or a get-word's integer inside the block it selects from, the element into *out
// when the general walk would only read it (no function, which it calls; not unset). A path
// of more than two cells takes more of the stacks: not at the walk's deepest.
__attribute__((noinline)) bool quiet_block_path(const Cell* path, Cell* out, i32 depth) {
    SeriesBuffer* pb = buffer_of(series_node(path));
    const i32 head = series_head(path);
    const i32 n = i32((pb->tail - pb->offset) >> 4) - head;
    if (head < 0 || n < 2 || n > PATH_CELLS || (n > 2 && depth + 3 > QUIET_DEPTH)) return false;
    const Cell* at = block_path_element(cells_of(pb) + head, n);
    if (!at) return false;
    *out = *at;
    return true;
}

// `all` or `any` at pos (the word holding the native `val`) with a literal block whose
// expressions the walk makes: each made in turn, stopping as the native stops, its answer
// into *out. An unset value, an empty block or an op after the block (which would take the
// block as its left operand) leaves it to the native.
__attribute__((noinline)) bool quiet_logic(const Cell* cells, i32 length, i32& pos, const Cell* val, Cell* out,
                                           i32 depth) {
    const Node typesets = pure_typesets(val, 1);
    if (!typesets || !typeset_has(code_cells(typesets), T_BLOCK)) return false;
    if (pos + 1 >= length || type_of(cells + pos + 1) != T_BLOCK) return false;
    if (pos + 2 < length && type_of(cells + pos + 2) == T_WORD) {
        const Cell* next = word_slot(cells + pos + 2);
        if (next && type_of(next) == T_OP) return false;
    }
    const bool all = val->data1 == ENTRY_ALL;
    SeriesBuffer* b = buffer_of(series_node(cells + pos + 1));
    i32 i = series_head(cells + pos + 1);
    const i32 inner_length = i32((b->tail - b->offset) >> 4);
    if (i < 0 || i >= inner_length) return false;
    const Cell* in = cells_of(b);
    Cell v;
    for (;;) {
        // The native's call and each expression's frame: two levels.
        i = quiet_expr(in, inner_length, i, &v, depth + 2);
        if (i < 0 || type_of(&v) == T_UNSET) return false;
        const bool truth = value_true(&v);
        if (truth != all) {
            if (all) set_cell(&v, T_NONE);
            break;
        }
        if (i >= inner_length) {
            if (!all) set_cell(&v, T_NONE);
            break;
        }
    }
    *out = v;
    pos += 2;
    return true;
}

// The type tests noted by the routines that make them (see pure_natives.h): a few dozen,
// looked up when a plan is made and at a routine code's first general call. An open-address
// table keyed by the body's address: a look-up is a probe or two, where a scan of the list
// cost each code's first call a hundred steps.
namespace {
constexpr u32 TYPE_TEST_SLOTS = 256;
struct TypeTest {
    RoutineBody entry;
    u8 type;
};
constinit TypeTest g_type_tests[TYPE_TEST_SLOTS] = {};
constinit u32 g_type_test_count = 0;
inline u32 type_test_slot(RoutineBody entry) {
    return u32((reinterpret_cast<uintptr_t>(entry) >> 4) * 0x9E3779B1u) >> 24;
}
}  // namespace

}  // namespace interp

void note_type_predicate(RoutineBody entry, u32 type) {
    using namespace interp;
    // Kept below three quarters full, so that every probe ends at an empty slot.
    if (!entry || g_type_test_count >= TYPE_TEST_SLOTS * 3 / 4) return;
    u32 i = type_test_slot(entry);
    while (g_type_tests[i].entry && g_type_tests[i].entry != entry) i = (i + 1) & (TYPE_TEST_SLOTS - 1);
    if (!g_type_tests[i].entry) ++g_type_test_count;
    g_type_tests[i] = {entry, u8(type)};
}

i32 type_predicate_of(RoutineBody entry) {
    using namespace interp;
    if (!entry) return -1;
    for (u32 i = type_test_slot(entry);; i = (i + 1) & (TYPE_TEST_SLOTS - 1)) {
        if (g_type_tests[i].entry == entry) return g_type_tests[i].type;
        if (!g_type_tests[i].entry) return -1;
    }
}

namespace interp {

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
        if (vt == T_ACTION && val->data1 == u32(A_PICK) - 1 && depth < QUIET_DEPTH)
            return quiet_pick(cells, length, pos, val, out, depth);
        if (vt == T_NATIVE && (val->data1 == ENTRY_ALL || val->data1 == ENTRY_ANY) && depth + 2 <= QUIET_DEPTH)
            return quiet_logic(cells, length, pos, val, out, depth);
        if (depth < QUIET_DEPTH)
            if (const PureFunction pf = pure_function(val); pf.kind != PURE_NONE)
                return quiet_pure(cells, length, pos, val, pf, out, depth);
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
        if (!val) {
            if (!quiet_block_path(v, out, depth)) return false;
            ++pos;
            return true;
        }
        if (!plain_field_value(val, false)) return false;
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
    return set_path_after_value(path, code, pos);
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

// `object/field:` on an object with a change handler (a reactor, a face): the field is set
// in place and the handler called with the path's word, the old and the new value, as the
// general walk does, inside the set-path frame; the value is left pushed.
__attribute__((noinline)) Status set_handled_field(const Cell* path, const Cell* obj, const FieldCacheEntry* field,
                                                   Cell* slot, const Cell& value) {
    stack_open_frame(&g_word_set_path, FH_INTERP_NATIVE);
    Cell* o = stack_push(obj);
    Cell* word = stack_push(cells_of(buffer_of(series_node(path))) + series_head(path) + 1);
    // Bound to the field, as the walk binds the path's word: the handler needs no look-up.
    word->data1 = object_context(obj);
    word->data3 = u32(field->index);
    Cell* nv = stack_push(&value);
    Cell* old = stack_push(slot);
    write_field(field->words, field->index, slot, value);
    dt::call_object_handler(o, word, old, nv);
    *g_args.base = value;
    stack_unwind();
    return 0;
}

// The rest of eval_set_path_expr, out of its planned run's way: the walk, or the general
// steps, after a plan that did not run (`r`), or for an entry with no ready plan (PLAN_DONE).
__attribute__((noinline)) Status set_path_unplanned(QuietMiss& entry, Node code, i32& pos, PlanResult r);

// A set-path and the expression after it, met by eval_expr with tracing off: as
// eval_expr_slow's steps, with `object/field:` set in place. The general steps look at the
// path after the value is made (the value's expression may change what it names); a value
// the quiet walk makes (see quiet_set_word) can change nothing, so the field is found first
// and, when the value begins with the same field (`o/n: o/n + 1`), read from there. Such a
// value needs no set-path frame either: nothing in it can see one. A ready plan runs here
// (inline: one call less per set-path); anything else is set_path_unplanned's.
__attribute__((noinline)) Status eval_set_path_expr(Node code, i32& pos) {
    QuietMiss& entry = quiet_miss(code, pos);
    if (entry.key == quiet_key(code, pos) && entry.state == PLAN_READY) {
        const PlanResult r = set_path_plan_steps(g_plans[&entry - g_quiet_misses], code, pos);
        if (r == PLAN_DONE) [[likely]] return 0;
        return set_path_unplanned(entry, code, pos, r);
    }
    return set_path_unplanned(entry, code, pos, PLAN_DONE);
}

__attribute__((noinline)) Status set_path_unplanned(QuietMiss& entry, Node code, i32& pos, PlanResult r) {
    const u64 key = quiet_key(code, pos);
    if (entry.key == key) {
        if (r == PLAN_FAIL) {
            entry.state = QUIET_RETRY;
            return set_path_steps(code, pos);
        }
        if (r == PLAN_ROOM) return set_path_steps(code, pos);
        if (r == PLAN_STALE) {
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
    if (!slot) {
        entry = {key, PLAN_NONE};
        return set_path_walk(path, code, pos, &v);
    }
    const Cell value = whole_cell(v);
    if (obj->data3) {
        entry = {key, PLAN_NONE};
        return set_handled_field(path, obj, field, slot, value);
    }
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

}  // namespace interp

}  // namespace kel::ev
