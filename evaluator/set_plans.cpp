// Set-word and set-path plans: values resolved in advance and checked against their code
// at every use (see plan_steps.h), and repeat's rounds, which run such a plan as a loop's body.
#include "evaluator/natives_control.h"
#include "evaluator/plan_steps.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

namespace interp {

Plan g_plans[QUIET_MISSES];

// The set-path plan's run for repeat's rounds (eval_set_path_expr runs it inline).
__attribute__((noinline)) PlanResult run_set_path_plan(const Plan& p, Node code, i32& pos) {
    return set_path_plan_steps(p, code, pos);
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
    if (!write_planned_word(p.target.set.global, p.cells, value)) return PLAN_FAIL;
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
        b->flags |= SB_PLANNED;  // the plan keeps a copy of these cells
        Planner planner{g_plans[&entry - g_quiet_misses]};
        entry = {key, planner.value(cells_of(b), i32((b->tail - b->offset) >> 4), at) ? PLAN_READY : PLAN_NONE};
    }
    return true;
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

}  // namespace interp

using namespace interp;

inline bool begins_with_set(Node code, i32 head) {
    SeriesBuffer* b = buffer_of(code);
    if (head < 0 || head >= i32((b->tail - b->offset) >> 4)) return false;
    const u32 t = type_of(cells_of(b) + head);
    return t == T_SET_WORD || t == T_SET_PATH;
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
                // A body that begins with a set-word or set-path takes the block's steps
                // until its walk has made its plan or found none (the first rounds build
                // the arithmetic actions' caches): a one-set-word or one-set-path body's
                // plan, taken by the test above, costs less than the block's body plan,
                // which the other rounds run when the block has one.
                s = g_trace.active || ((planned.key != key || planned.state > 0) && begins_with_set(node, head))
                        ? eval_block(body, true)
                        : run_block<false, true>(*body, true);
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


}  // namespace kel::ev
