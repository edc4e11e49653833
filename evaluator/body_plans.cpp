// Body plans: a block whose every expression needs no call, run as one plan; and the quiet
// calls of functions whose body runs by such a plan.
#include "evaluator/plan_steps.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

namespace interp {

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

struct BodyPlan : PlanOf<BODY_CELLS, BODY_STEPS> {
    i32 expr_at[BODY_STEPS];  // each step's expression's position in the block
    Node callee;  // the context of the function it was made in when it writes that context's words alone, else 0
    // The block cell (its node, header with the line mark off, and third word) as the plan was
    // made from it, for the Near position a conditional's hand-over sets (see branch_hand_over).
    Node near_node;
    u32 near_header, near_data3;
};
BodySet g_body_sets[BODY_SETS];
BodyPlan g_body_plans[BODY_SETS * BODY_WAYS];
u64 g_body_plans_made = 0;
void forget_body_plans() {
    for (u32 s = 0; s < BODY_SETS; ++s)
        for (u32 w = 0; w < BODY_WAYS; ++w) g_body_sets[s].way[w] = {0, 0, s * BODY_WAYS + w};
}
// The body's entry when it is in its set, without touching the set (null when not).
inline const BodyEntry* find_body_entry(Node code, i32 head) {
    const BodySet& set = g_body_sets[body_set_index(code, head)];
    for (const BodyEntry& e : set.way)
        if (e.key == quiet_key(code, head)) return &e;
    return nullptr;
}

// ---- conditionals in a body plan ----
//
// `either even? x [x: x / 2] [x: 3 * x + 1]` as a whole expression of a body plan: its
// condition made by steps (nothing in them changes anything), the conditional's step
// (PS_COND) answers PLAN_BRANCH and the chosen block runs by its own body plan, found in the
// table and made at its first run as other bodies are, where the general steps would run it:
// above the condition's slot, inside the conditional's frame (counted for the room as a
// paren's). A block so run takes no conditional of its own (g_in_branch): it stops there.
// When the block's plan stops at its expression k, its expressions before k are done and the
// general steps go on from k inside exactly what they would have had (branch_hand_over): the
// Near position of the body at the conditional, the conditional's frame with the condition at
// its base, the block's Near position; errors, exits and the stacks' depths are then theirs.
// The body's further expressions are the general steps' too (the code may have changed
// meanwhile). Stopped before anything of the block was done (the native stack's floor is
// near), the general steps make the whole conditional.
bool g_in_branch = false;
constexpr u32 NO_PLAN = ~0u;
u32 g_branch_plan = NO_PLAN;  // the plan whose conditional runs a block: never made again meanwhile
u64 g_branches_by_plan = 0, g_branch_hand_overs = 0;

bool branch_plannable(const Cell& block) {
    static BodyPlan scratch;
    const Node node = series_node(&block);
    i32 head = series_head(&block);
    if (head < 0) head = 0;
    SeriesBuffer* b = buffer_of(node);
    const i32 length = i32((b->tail - b->offset) >> 4);
    if (head >= length) return true;
    PlannerOf<BodyPlan> planner{scratch};
    planner.conditionals = false;
    return planner.body(cells_of(b), length, head);
}

// The rest of the chosen block from its expression k by the general steps, as
// conditional_word_steps and run_block would have run it (see above): `at` the conditional's
// position in the body plan p's block, `word` the conditional's word. The value is
// left where the expression began (the argument stack's top on entry).
__attribute__((noinline)) Status branch_hand_over(const BodyPlan& p, i32 at, const Cell& word, const Cell& condition,
                                                  const Cell& chosen, i32 k) {
    const SavedNear saved;
    set_cell(&g_eval_cell, p.near_header, u32(at), p.near_node, p.near_data3);
    stack_open_frame_at(word.data2, word.data1, FH_INTERP_NATIVE);
    *stack_push_slot() = condition;
    Cell* const result = g_args.top;
    const Node node = series_node(&chosen);
    {
        const SavedNear body_near;
        set_cell(&g_eval_cell, chosen.header & ~CELL_NEW_LINE, u32(k), node, chosen.data3);
        for (;;) {
            g_eval_cell.data1 = u32(k);
            g_args.top = result;
            if (Status st = eval_expr<true>(node, k, false, false)) {
                body_near.restore();
                saved.restore();
                return st;
            }
            if (k >= code_length(node)) break;
        }
        body_near.restore();
    }
    *g_args.base = *result;
    g_args.top = result + 1;
    stack_unwind();
    saved.restore();
    return 0;
}

enum BranchResult { BRANCH_DONE, BRANCH_REFUSED, BRANCH_HANDED };
// The block the conditional step `s` chose (its condition at stack[0]): BRANCH_DONE with its
// value at stack[0], BRANCH_REFUSED with nothing done, or BRANCH_HANDED with the general
// steps' status at *status and, without one, the value at the argument stack's top.
__attribute__((noinline)) BranchResult run_branch(const BodyPlan& p, const PlanStep& s, Cell* stack, Status* status) {
    const CondStep& c = s.cond;
    const bool second = c.entry == ENTRY_EITHER && !value_true(stack);
    const Cell chosen = p.cells[c.block + second];
    const Node node = series_node(&chosen);
    i32 head = series_head(&chosen);
    if (head < 0) head = 0;
    if (head >= code_length(node)) {
        set_cell(stack, T_UNSET);
        return BRANCH_DONE;
    }
    if (reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor) return BRANCH_REFUSED;
    Cell* const start = g_args.top;
    g_paren_bytes += sizeof(CallFrame);
    g_in_branch = true;
    g_branch_plan = u32(&p - g_body_plans);
    const i32 k = body_by_plan<true>(chosen, node, head, start + 1);
    g_in_branch = false;
    g_branch_plan = NO_PLAN;
    g_paren_bytes -= sizeof(CallFrame);
    if (k == -1) {
        ++g_branches_by_plan;
        stack[0] = start[1];
        return BRANCH_DONE;
    }
    ++g_branch_hand_overs;
    *status = branch_hand_over(p, p.expr_at[&s - p.steps], p.cells[s.cell], stack[0], chosen, k < 0 ? head : k);
    return BRANCH_HANDED;
}

// A body plan's answer once its steps ended other than at a conditional (see body_by_plan).
__attribute__((always_inline)) inline i32 body_plan_end(BodyEntry& entry, const BodyPlan& p, PlanResult r, u64 epoch,
                                                        const Cell* stack, const PlanStep* at, Cell* result) {
    if (r == PLAN_DONE) {
        p.checked = epoch;
        *result = whole_cell(stack[0]);
        return -1;
    }
    // Refused: a miss for a while; changed code: made again at the next use.
    if (r == PLAN_FAIL) entry.state = QUIET_RETRY;
    else entry.key = 0;
    return p.expr_at[at - p.steps];
}

// The steps from a conditional's (`at`, its condition at stack[0]) on: its block run, then the
// further steps, as often as conditionals come (see run_branch). Out of line, so that bodies
// without one keep their steps' registers.
__attribute__((noinline)) i32 body_after_branch(BodyEntry& entry, const BodyPlan& p, Cell* result, bool checked,
                                                u64 epoch, Cell* stack, const PlanStep* at) {
    for (;;) {
        const i32 index = i32(at - p.steps);
        const i32 begin = p.expr_at[index];
        if (g_in_branch) return begin;
        // The expression after the conditional's (the body's length after the last): read
        // before the general steps may run, which may make another plan in this one's place.
        i32 after = index + 1;
        while (p.steps[after].op != PS_DONE && p.expr_at[after] == begin) ++after;
        const i32 next = p.expr_at[after];
        const bool last = p.steps[after].op == PS_DONE;
        Status status = 0;
        const BranchResult b = run_branch(p, *at, stack, &status);
        if (b == BRANCH_REFUSED) return begin;
        if (b == BRANCH_HANDED) {
            if (status) return -2 - i32(status);
            return last ? -1 : next;
        }
        // A poke in the block moves the epoch on: the rest compares its parens again.
        const PlanResult r =
            run_plan_steps<BodyPlan, true>(p, nullptr, stack, &at, checked && g_code_epoch == epoch, at + 1, 0);
        if (r != PLAN_BRANCH) return body_plan_end(entry, p, r, epoch, stack, at, result);
    }
}

// The checked plan's steps from the body's head; see body_by_plan for the answer.
// `checked`: as run_plan_steps'.
__attribute__((noinline)) i32 run_body_steps(BodyEntry& entry, const BodyPlan& p, i32 head, Cell* result,
                                             bool checked) {
    // Short of the room the general steps take, they run and report the overflow.
    if (!plan_room(p, result)) return head;
    Cell stack[PLAN_STACK];
    const PlanStep* at;
    // The epoch at which the code was found as the copy holds it: a poke in the steps moves
    // the epoch on (it may have written this very body), so the next run compares again.
    const u64 epoch = g_code_epoch;
    const PlanResult r = run_plan_steps<BodyPlan, true>(p, nullptr, stack, &at, checked);
    if (r == PLAN_BRANCH) return body_after_branch(entry, p, result, checked, epoch, stack, at);
    return body_plan_end(entry, p, r, epoch, stack, at, result);
}

// A new entry, a stale plan or a miss whose count ran out: the body planned from its cells
// and values as they stand, and run when it has a plan.
bool plan_call(BodyEntry& entry, const Cell& cell, Node code, i32 head);
__attribute__((noinline)) i32 run_call_plan_entry(BodyEntry& entry, const Cell& cell, Node code, i32 head);
// `cell`: the body's block cell, null when a stale body plan is made again (a call plan is
// then tried at the next attempt).
// A loop's block of one expression that only reads words and literals and applies operators
// (`i < j`, `x <> 1`): the general steps make it inline at less cost than a plan's run.
bool general_steps_suffice(const BodyPlan& p) {
    for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s)
        if (!(s->op <= PS_WORD || s->op == PS_NOT_OP || (s->op >= PS_OP && s->op < PS_ACTION))) return false;
    return true;
}
// How long such a block keeps the general steps: until a collection empties the table.
constexpr i32 LOOP_GENERAL = 1 << 30;

__attribute__((noinline)) i32 plan_body(BodyEntry& entry, const Cell* body, Node code, i32 head, Cell* result,
                                        PlanFor way) {
    const bool loop = way == PLAN_FOR_LOOP;
    // The plan whose conditional runs this block stays as it is (see run_branch).
    if (g_in_branch && entry.plan == g_branch_plan) return head;
    if (!g_planning || g_general_steps) {
        entry = {quiet_key(code, head), QUIET_RETRY, entry.plan};
        return head;
    }
    SeriesBuffer* b = buffer_of(code);
    b->flags |= SB_PLANNED;  // the plan keeps a copy of these cells
    BodyPlan& p = g_body_plans[entry.plan];
    PlannerOf<BodyPlan> planner{p};
    entry.key = quiet_key(code, head);
    if (!planner.body(cells_of(b), i32((b->tail - b->offset) >> 4), head)) {
        // A body that makes calls may have a call plan.
        if (way == PLAN_FOR_BODY && plan_call(entry, *body, code, head))
            return run_call_plan_entry(entry, *body, code, head);
        entry.state = QUIET_RETRY;
        return head;
    }
    // A conditional's block is run by a plan or handed over, whichever its shape.
    if (loop && !g_in_branch && general_steps_suffice(p)) {
        entry.state = LOOP_GENERAL;
        return head;
    }
    entry.state = PLAN_READY;
    ++g_body_plans_made;
    // Made in the running function's body (run_block<true>): a call of that function may run it
    // from a plan (quiet_function_call) when nothing it writes outlives the call.
    p.callee = g_running_context;
    // A poke writes a block that outlives the call.
    for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s)
        // A conditional's block may write anything, or hand over to the general steps.
        if ((s->op == PS_SET && s->set.context != g_running_context) || s->op == PS_POKE || s->op == PS_POKE_OF ||
            s->op == PS_COND)
            p.callee = 0;
    // Remade from a stale plan of the same block: the cell's words are those kept before.
    p.near_node = code;
    if (body) {
        p.near_header = body->header & ~CELL_NEW_LINE;
        p.near_data3 = body->data3;
    }
    return run_body_steps(entry, p, head, result, false);
}

__attribute__((noinline)) i32 run_body_plan_entry(BodyEntry& entry, Node code, i32 head, Cell* result) {
    const BodyPlan& p = g_body_plans[entry.plan];
    bool checked;
    if (!plan_current(p, code, head, checked)) return plan_body(entry, nullptr, code, head, result, PLAN_AGAIN);
    return run_body_steps(entry, p, head, result, checked);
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

// A body not in its set's first way: in the second, or new to the set (see above).
template <bool Loop>
__attribute__((noinline)) i32 body_by_second_way(BodySet& set, const Cell& cell, Node code, i32 head, Cell* result) {
    if (set.way[1].key == quiet_key(code, head)) return body_by_entry<Loop>(set.way[1], cell, code, head, result);
    std::swap(set.way[0], set.way[1]);
    return plan_body(set.way[0], &cell, code, head, result, Loop ? PLAN_FOR_LOOP : PLAN_FOR_BODY);
}
template i32 body_by_second_way<false>(BodySet& set, const Cell& cell, Node code, i32 head, Cell* result);
template i32 body_by_second_way<true>(BodySet& set, const Cell& cell, Node code, i32 head, Cell* result);

}  // namespace interp

using namespace interp;

u64 body_plans_made() { return g_body_plans_made; }

u32 body_plan_set(Node code, i32 head) { return body_set_index(code, head); }

u64 branches_by_plan() { return g_branches_by_plan; }

u64 branch_hand_overs() { return g_branch_hand_overs; }


}  // namespace kel::ev
