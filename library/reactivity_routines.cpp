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

Cell* global_slot(const char* name) {
    Cell word = dt::load_word(name);
    return dt::get_word_value_ptr(&word);
}

// The index of a field by symbol (-1 when missing); `hint` remembers it between calls.
i32 field_index(Node ctx, u32 count, u32 symbol, i32& hint) {
    if (hint < 0 || u32(hint) >= count || word_symbol(dt::context_word_at(ctx, hint)) != symbol) {
        hint = dt::find_word_in_context(ctx, symbol, true);
        if (hint < 0 || u32(hint) >= count) hint = -1;
    }
    return hint;
}

// Where the engine's fields are: system/reactivity's context and the indexes of the fields
// read here, found once a change. An object never loses a field, so after code has run the
// values are read again through the context by the same indexes.
struct Engine {
    Node ctx = 0;
    i32 relations = -1, queue = -1, debug = -1, eval_reaction = -1;
    Cell* at(i32 index) const { return dt::context_values(ctx) + index; }
    // The queue as it is now; a reaction that put something else there stops the cycle.
    Cell queue_now() const {
        Cell* q = at(queue);
        if (type_of(q) != T_BLOCK) raise_error(Err::script_invalid_arg, q);
        return *q;
    }
};

// False when system/reactivity is not an object with the fields the engine needs.
bool find_engine(Engine& e) {
    static const u32 reactivity = make_symbol("reactivity");
    static const u32 symbols[4] = {make_symbol("relations"), make_symbol("queue"), make_symbol("debug?"),
                                   make_symbol("eval-reaction")};
    static i32 hints[5] = {-1, -1, -1, -1, -1};
    static Cell system_word = dt::load_word("system");
    // The last engine found, with the system context it was found in: while both are the
    // same contexts, the same indexes hold (an object's words never move).
    static Node last_system = 0;
    static Engine last;
    Cell* system = dt::get_word_value_ptr(&system_word);
    if (!system || type_of(system) != T_OBJECT) return false;
    Node sys = dt::object_context(system);
    if (sys == last_system) {
        Cell* engine = dt::context_values(sys) + hints[4];
        if (type_of(engine) == T_OBJECT && dt::object_context(engine) == last.ctx) {
            e = last;
            return true;
        }
    }
    last_system = 0;
    i32 r = field_index(sys, dt::context_value_count(sys), reactivity, hints[4]);
    if (r < 0) return false;
    Cell* engine = dt::context_values(sys) + r;
    if (type_of(engine) != T_OBJECT) return false;
    e.ctx = dt::object_context(engine);
    u32 count = dt::context_value_count(e.ctx);
    i32* fields[4] = {&e.relations, &e.queue, &e.debug, &e.eval_reaction};
    for (int i = 0; i < 4; ++i)
        if ((*fields[i] = field_index(e.ctx, count, symbols[i], hints[i])) < 0) return false;
    last_system = sys;
    last = e;
    return true;
}

// A queue entry's done flag (unset, from a queue edited by hand, counts as not done).
bool done_flag(const Cell* c) { return type_of(c) != T_UNSET && ev::value_true(c); }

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
        if (ev::same_values(cell_at(queue, i), reactor) && ev::same_values(cell_at(queue, i + 1), reaction)) return true;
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
void eval_reaction(const Engine& e, const Cell* reactor, const Cell* reaction, const Cell* target) {
    Cell* base = g_args.top;
    u32 tt = type_of(target);
    const Cell* code = tt == T_SET_WORD ? reaction : (type_of(reaction) == T_BLOCK ? reaction : target);
    if (type_of(code) != T_BLOCK) {
        // Anything else is the general path's to refuse or run.
        Cell args[3] = {*reactor, *reaction, *target};
        if (Status st = ev::call_value(e.at(e.eval_reaction), args, 3)) system_throw(st);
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
void run_cycle(const Engine& e, const Cell* reactor, const Cell* reaction, const Cell* target) {
    Cell queue = e.queue_now();
    append_entry(&queue, reactor, reaction, target, true);
    eval_reaction(e, reactor, reaction, target);
    queue = e.queue_now();
    i32 head = series_head(&queue);
    i32 length = end_of(&queue) - head;
    // Its own entry alone needs no walk.
    i32 q = length == 4 ? head : head + length;
    Cell* roots = g_args.top;
    while (q > head) {
        q = q - 4 < head ? head : q - 4;
        queue = e.queue_now();
        if (q + 4 > end_of(&queue)) {
            // Not a whole entry (the queue was edited by hand): nothing to run there.
            dt::ks_set_tail(&queue, q < end_of(&queue) ? q : end_of(&queue));
            continue;
        }
        if (done_flag(cell_at(&queue, q + 3))) {
            dt::ks_set_tail(&queue, q);
            continue;
        }
        i32 size = end_of(&queue);
        Cell* entry = stack_push(cell_at(&queue, q));
        stack_push(cell_at(&queue, q + 1));
        stack_push(cell_at(&queue, q + 2));
        eval_reaction(e, entry, entry + 1, entry + 2);
        g_args.top = roots;
        queue = e.queue_now();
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
    queue = e.queue_now();
    dt::ks_clear(&queue);
}

bool same_field(const Cell* field, const Cell* candidate) {
    if (type_of(candidate) == T_WORD)
        return word_symbol(candidate) == word_symbol(field) ||
               resolve_symbol_alias(word_symbol(candidate)) == resolve_symbol_alias(word_symbol(field));
    Cell a = *field, b = *candidate;
    return dt::compare(&a, &b, OP_EQUAL);
}

// check: the relations whose source is `reactor` (with `field`, only those of that field),
// in table order. False, having done nothing, when the general path must run instead.
bool check(const Engine& e, const Cell* reactor_in, const Cell* field_in) {
    if (ev::g_general_steps) return false;
    Cell* rel = e.at(e.relations);
    if (type_of(rel) != T_BLOCK || type_of(e.at(e.queue)) != T_BLOCK) return false;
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
        Cell queue = e.queue_now();
        if (dt::ks_length_q(&queue) <= 0) {
            run_cycle(e, reactor, reaction, target);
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
    Engine e;
    return find_engine(e) && check(e, &reactor, &field) ? 1 : 0;
}

// The plain reactor's on-change*: `self` is the context the word is bound to.
i64 reactor_changed(Cell* args) {
    Cell word = args[0];
    Node ctx = dt::word_context_node(&word);
    Cell obj = *dt::context_owner(ctx);
    if (type_of(&obj) != T_OBJECT || dt::object_context(&obj) != ctx) return 0;
    Engine e;
    bool quiet = find_engine(e) && type_of(e.at(e.debug)) == T_LOGIC && !ev::value_true(e.at(e.debug));
    if (!quiet || !check(e, &obj, &word)) {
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
