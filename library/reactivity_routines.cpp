// The reactors' hot path: a field change of a reactor, and the walk of `check` over the
// relations and the queue, done in C++.
//
// Interpreted, one change of a reactor field was five function calls (on-change*, check,
// eval-reaction, eval, try) around the reaction itself. Here the plain reactor's handler
// is a routine, and `check` walks `system/reactivity/relations` and `queue` (the same
// blocks, in the same order, with the same entries) and evaluates each reaction under a
// try/all frame of its own. The Kel code in library/reactivity.kel is the general path:
// the routines hand over to it, before doing anything, when KEL_GENERAL_STEPS is set, when
// `debug?` is on (the handler prints its lines) or when the engine's blocks are not blocks;
// a reaction that is not a block goes through `eval-reaction`, and a failing one is
// reported by `_reaction-failed`.
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/dispatch.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "evaluator/interpreter.h"
#include "evaluator/trace.h"
#include "library/routines.h"
#include "runtime/compare.h"
#include "runtime/cycles.h"
#include "runtime/errors.h"
#include "runtime/exits.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"

namespace kel::lib {

namespace {

using namespace rt;

constexpr const char* REACTIVITY_SOURCE = "library/reactivity.kel";

// A field of an object by symbol; `hint` remembers its index between calls. Null when the
// object has no such field.
Cell* field_slot(const Cell* obj, u32 symbol, i32& hint) {
    Node ctx = dt::object_context(obj);
    u32 count = dt::context_value_count(ctx);
    if (hint < 0 || u32(hint) >= count || word_symbol(dt::context_word_at(ctx, hint)) != symbol) {
        hint = dt::find_word_in_context(ctx, symbol, true);
        if (hint < 0 || u32(hint) >= count) {
            hint = -1;
            return nullptr;
        }
    }
    return dt::context_values(ctx) + hint;
}

Cell* global_slot(const char* name) {
    Cell word = dt::load_word(name);
    return dt::get_word_value_ptr(&word);
}

// system/reactivity, or null when it is not an object.
Cell* engine() {
    static const u32 sym = make_symbol("reactivity");
    static i32 hint = -1;
    static Cell system_word = dt::load_word("system");
    Cell* system = dt::get_word_value_ptr(&system_word);
    if (!system || type_of(system) != T_OBJECT) return nullptr;
    Cell* r = field_slot(system, sym, hint);
    return r && type_of(r) == T_OBJECT ? r : nullptr;
}

// A member of system/reactivity (null when missing). Slots move when the object grows:
// callers take one again after anything that may run code.
Cell* member(const char* name, u32& sym, i32& hint) {
    if (!sym) sym = make_symbol(name);
    Cell* e = engine();
    return e ? field_slot(e, sym, hint) : nullptr;
}
Cell* relations_slot() {
    static u32 sym = 0;
    static i32 hint = -1;
    return member("relations", sym, hint);
}
Cell* queue_slot() {
    static u32 sym = 0;
    static i32 hint = -1;
    return member("queue", sym, hint);
}
Cell* debug_slot() {
    static u32 sym = 0;
    static i32 hint = -1;
    return member("debug?", sym, hint);
}
Cell* eval_reaction_slot() {
    static u32 sym = 0;
    static i32 hint = -1;
    return member("eval-reaction", sym, hint);
}

bool is_block(const Cell* c) { return c && type_of(c) == T_BLOCK; }

// The queue as it is now; a reaction that replaced it with something else stops the cycle.
Cell queue_now() {
    Cell* q = queue_slot();
    if (!is_block(q)) raise_error(Err::script_invalid_arg, q ? q : &dt::g_none_cell);
    return *q;
}

// Identity as same? sees it, for the values a relation holds.
bool same_value(const Cell* a, const Cell* b) {
    u32 t = type_of(a);
    if (t != type_of(b)) return false;
    if (dt::is_series_type(t)) return a->data1 == b->data1 && a->data2 == b->data2;
    if (t == T_OBJECT) return a->data1 == b->data1;
    if (t == T_NONE || t == T_UNSET) return true;
    return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
}

bool truthy(const Cell* c) {
    u32 t = type_of(c);
    return !(t == T_NONE || t == T_UNSET || (t == T_LOGIC && c->data1 == 0 && c->data2 == 0));
}

Cell* cell_at(const Cell* block, i32 index) { return cells_of(buffer_of(series_node(block))) + index; }
i32 end_of(const Cell* block) { return i32(series_length(series_node(block))); }

void append_entry(Cell* queue, const Cell* reactor, const Cell* reaction, const Cell* target, bool done) {
    // The values are copied first: the queue's buffer may move while it grows.
    Cell entry[4] = {*reactor, *reaction, *target, {}};
    set_cell(&entry[3], T_LOGIC, done ? 1 : 0);
    for (const Cell& c : entry) dt::ks_append(queue, &c);
}

// pending?: an entry of the queue (done or not) holds this reactor and this reaction.
bool pending(const Cell* queue, const Cell* reactor, const Cell* reaction) {
    i32 end = end_of(queue);
    for (i32 i = series_head(queue); i + 1 < end; i += 4)
        if (same_value(cell_at(queue, i), reactor) && same_value(cell_at(queue, i + 1), reaction)) return true;
    return false;
}

// The block evaluated under try/all, as `eval/safe` does: its value is pushed; an error is
// reported by `_reaction-failed` and none pushed.
void eval_safe(const Cell* code) {
    static const u32 try_symbol = make_symbol("try");
    static const u32 do_symbol = make_symbol("do");
    Cell block = *code;
    Cell* slot = stack_push(&block);  // keeps the code alive; receives the value
    Cell saved_eval = dt::g_eval_cell;
    bool saved_active = ev::g_trace.active;
    CyclesScope cycles;
    stack_open_named(g_sym_body, FH_NATIVE);
    stack_open_named(try_symbol, FH_TRY_ALL);
    // Named as `try/all [do code]` names them: an error's Where is the same either way.
    stack_open_named(do_symbol, FH_NATIVE);
    Status s;
    try {
        s = ev::eval_block(&block, true);
        if (s == 0) {
            stack_unwind_last();
            stack_unwind_last();
            *slot = *stack_result();
            stack_unwind();
            g_args.top = slot + 1;
            return;
        }
    } catch (SystemThrow& t) {
        if (t.code != CODE_ERROR) throw;
        // The error unrolled the stacks to the try frame and pushed itself above the window
        // of the frame opened under it.
        dt::g_eval_cell = saved_eval;
        ev::g_trace.active = saved_active;
        stack_keep_error();
        g_system.thrown = 0;
        Cell error = *stack_result();
        stack_unwind();
        g_args.top = slot + 1;
        Cell args[2] = {error, block};
        if (Status st = ev::call_value(global_slot("_reaction-failed"), args, 2)) system_throw(st);
        set_cell(slot, T_NONE);
        g_args.top = slot + 1;
        return;
    }
    // try/all turns every exit aimed past it into an error: what is left ends inside.
    system_throw(s);
}

// eval-reaction without /mark: the value of a set-word target is assigned (unset too).
void eval_reaction(const Cell* reactor, const Cell* reaction, const Cell* target) {
    Cell* base = g_args.top;
    u32 tt = type_of(target);
    const Cell* code = tt == T_SET_WORD ? reaction : (type_of(reaction) == T_BLOCK ? reaction : target);
    if (type_of(code) != T_BLOCK) {
        // Anything else is the general path's to refuse or run.
        Cell args[3] = {*reactor, *reaction, *target};
        if (Status st = ev::call_value(eval_reaction_slot(), args, 3)) system_throw(st);
        g_args.top = base;
        return;
    }
    eval_safe(code);
    if (tt == T_SET_WORD) {
        Cell word = *target;
        Cell value = g_args.top[-1];
        dt::set_word_value(&word, &value);
    }
    g_args.top = base;
}

// One cycle from an empty queue: the reaction runs marked, then the queue is drained from
// its tail, what each reaction queued running before what was queued earlier.
void run_cycle(const Cell* reactor, const Cell* reaction, const Cell* target) {
    Cell queue = queue_now();
    append_entry(&queue, reactor, reaction, target, true);
    eval_reaction(reactor, reaction, target);
    queue = queue_now();
    i32 head = series_head(&queue);
    i32 length = end_of(&queue) - head;
    // Its own entry alone needs no walk.
    i32 q = length == 4 ? head : head + length;
    Cell* roots = g_args.top;
    while (q > head) {
        q = q - 4 < head ? head : q - 4;
        queue = queue_now();
        if (q + 4 > end_of(&queue)) {
            // Not a whole entry (the queue was edited by hand): nothing to run there.
            dt::ks_set_tail(&queue, q < end_of(&queue) ? q : end_of(&queue));
            continue;
        }
        if (truthy(cell_at(&queue, q + 3))) {
            dt::ks_set_tail(&queue, q);
            continue;
        }
        i32 size = end_of(&queue);
        Cell* entry = stack_push(cell_at(&queue, q));
        stack_push(cell_at(&queue, q + 1));
        stack_push(cell_at(&queue, q + 2));
        eval_reaction(entry, entry + 1, entry + 2);
        g_args.top = roots;
        queue = queue_now();
        if (size == end_of(&queue)) {
            Cell at = queue;
            at.data1 = u32(q);
            Cell part;
            set_cell(&part, T_INTEGER, 0, 4, 0);
            dt::series_remove(&at, &part, nullptr);
        } else {
            if (q + 3 < end_of(&queue)) set_cell(cell_at(&queue, q + 3), T_LOGIC, 1);
            q = end_of(&queue);
        }
    }
    queue = queue_now();
    dt::ks_clear(&queue);
}

bool same_field(const Cell* field, const Cell* candidate) {
    if (type_of(candidate) == T_WORD &&
        resolve_symbol_alias(word_symbol(candidate)) == resolve_symbol_alias(word_symbol(field)))
        return true;
    Cell a = *field, b = *candidate;
    return dt::compare(&a, &b, OP_EQUAL);
}

// check: the relations whose source is `reactor` (with `field`, only those of that field),
// in table order. False, having done nothing, when the general path must run instead.
bool check(const Cell* reactor_in, const Cell* field_in) {
    if (ev::g_general_steps) return false;
    Cell* rel = relations_slot();
    Cell* q = queue_slot();
    if (!is_block(rel) || !is_block(q)) return false;
    if (dt::ks_length_q(rel) <= 0) return true;
    // Kept on the stack: reactions may drop every other reference to them meanwhile.
    Cell* reactor = stack_push(reactor_in);
    Cell* field = stack_push(field_in);
    if (type_of(field) == T_SET_WORD) field->header = (field->header & ~CELL_TYPE_MASK) | T_WORD;
    bool only = type_of(field) != T_NONE;
    Cell* relations = stack_push(rel);
    Cell* rest = g_args.top;
    Node ctx = dt::object_context(reactor);
    for (i32 pos = series_head(relations); pos < end_of(relations); pos += 4) {
        const Cell* source = cell_at(relations, pos);
        if (type_of(source) != T_OBJECT || dt::object_context(source) != ctx) continue;
        if (pos + 2 >= end_of(relations)) break;
        if (only && !same_field(field, cell_at(relations, pos + 1))) continue;
        Cell* reaction = stack_push(cell_at(relations, pos + 2));
        Cell* target = stack_push(pos + 3 < end_of(relations) ? cell_at(relations, pos + 3) : &dt::g_none_cell);
        Cell queue = queue_now();
        if (dt::ks_length_q(&queue) <= 0) {
            run_cycle(reactor, reaction, target);
        } else if (!pending(&queue, reactor, reaction)) {
            append_entry(&queue, reactor, reaction, target, false);
        }
        g_args.top = rest;
    }
    g_args.top = reactor;
    return true;
}

// _react-check reactor field: check/only (field none: every field) when the fast path may
// run; false when the general path must.
i64 react_check(Cell* args) {
    Cell reactor = args[0], field = args[1];
    return check(&reactor, &field) ? 1 : 0;
}

// The plain reactor's on-change*: `self` is the context the word is bound to.
i64 reactor_changed(Cell* args) {
    Cell word = args[0];
    Node ctx = dt::word_context_node(&word);
    Cell obj = *dt::context_owner(ctx);
    if (type_of(&obj) != T_OBJECT || dt::object_context(&obj) != ctx) return 0;
    Cell* debug = debug_slot();
    if (!(debug && type_of(debug) == T_LOGIC && !truthy(debug)) || !check(&obj, &word)) {
        Cell call[4] = {obj, word, args[1], args[2]};
        if (Status st = ev::call_value(global_slot("_reactor-changed"), call, 4)) system_throw(st);
    }
    set_cell(&args[0], T_UNSET);
    return 0;
}

const RoutineDef react_check_def{
    REACTIVITY_SOURCE, "_react-check",
    "\"Internal Use Only\" reactor [object!] field [word! set-word! none!] return: [logic!]", react_check,
    RETURNS_LOGIC};
const RoutineDef reactor_changed_def{
    REACTIVITY_SOURCE, "_reactor-on-change",
    "\"Internal Use Only\" word [any-word!] old [any-type!] new [any-type!]", reactor_changed, RETURNS_NONE};

}  // namespace

KEL_ROUTINE(react_check_def);
KEL_ROUTINE(reactor_changed_def);

}  // namespace kel::lib
