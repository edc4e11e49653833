// Body plans: a block whose every expression needs no call, run as one plan; and the quiet
// calls of functions whose body runs by such a plan.
#include "evaluator/plan_steps.h"
#include "evaluator/loop_condition_test.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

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

// Sixteen-byte aligned: the copies' compares read a plan's cells sixteen bytes at a time,
// straight from memory only when the compiler knows every plan of the table so aligned.
struct alignas(16) BodyPlan : PlanOf<BODY_CELLS, BODY_STEPS> {
    i32 expr_at[BODY_STEPS];  // each step's expression's position in the block
    Node callee;  // the context of the function it was made in when it writes that context's words alone, else 0
    // The same for a plan whose conditionals and returns a quiet call may take too (see
    // quiet_branches): its blocks are looked for at each call, and `return` ends the call.
    Node branch_callee;
    // The block cell (its node, header with the line mark off, and third word) as the plan was
    // made from it, for the Near position a conditional's hand-over sets (see branch_hand_over).
    Node near_node;
    u32 near_header, near_data3;
    // What the plan keeps of the functions its PS_CALL steps call (as a set-word's plan).
    CalleeSite sites[PLAN_SITES];
    // Made again at a later use, for an expression handed over for want of a cache or a
    // callee's plan (PlannerOf::unready): how often so far, since the collection counted
    // `remakes_at` (counted so, a collection need not clear every plan's count).
    u8 remakes;
    // A call plan tried and refused for a body whose plan hands too much over (counted from the
    // same collection as remakes): not tried again at each retry.
    u8 call_refused;
    // The attempts in a row that found no plan worth running (counted from the same
    // collection as remakes): each waits twice as many uses as the one before (see refused_for).
    u8 refusals;
    u32 remakes_at;
    i32 head;  // the block's head it was made for
    // Counts the times the plan was made: a call site that kept this plan (CalleeSite) takes
    // it only while the count is the one it kept.
    u32 made;
    // The condition tests of its while steps on a literal block (LoopStep::condition), kept
    // from one start of the loop to the next: an inner loop starts at every round of the
    // loop around it, and its test is checked, not made, at each start.
    static constexpr u8 LOOP_CONDITIONS = 4;
    mutable LoopCondition loop_conditions[LOOP_CONDITIONS];
    // Per kept test: the starts left before its while step looks again for a body that
    // runs alone, after one that did not (see while_rounds_alone).
    mutable u8 alone_skips[LOOP_CONDITIONS];
    // Its steps run nothing but themselves: a while step may run it as a round without the
    // loop's frames (see while_rounds_alone).
    bool rounds_alone;
    // Its steps also write elements, fields or appends, choose blocks or call quiet callees,
    // but loop, exit and hand over nothing: such rounds run apart (see other_rounds_alone).
    bool rounds_alone_apart;
    // Plain and of one expression: a conditional's block such a round may run by it, a
    // refusal there having done nothing (see branch_alone).
    bool alone_branch;
    // Its steps read and write nothing but their own stack, and run no block (no set-word,
    // poke, conditional's block, call or hand-over): a while condition's plan may stand for
    // the condition (see loop_condition_by_plan), its refusal leaving the general steps to
    // evaluate the condition from its start with nothing done twice.
    bool reads_only;
    // Its operators', actions', picks' and pokes' words, tested once when its rounds start to
    // run alone (see fixed_rounds).
    FixedWords fixed;
    // The global words its set-words write, as a mask of their indexes' low bits (bit i & 63):
    // a conditional's block run inside rounds whose words were tested once must not write one
    // of theirs (see branch_alone).
    u64 sets_globals;
};
BodySet g_body_sets[BODY_SETS];
u32 g_body_set_mask = BODY_FIRST_SETS - 1;
// Entries that held a body and were given to another since the table last grew.
u32 g_body_evictions = 0;
bool g_plan_at_next_use = false;
BodyPlan g_body_plans[BODY_SETS * BODY_WAYS];
// Per plan: its runs that are inside an expression handed to the general steps, which may
// meet this very body or another of its set: such a plan is not made again meanwhile.
u16 g_body_running[BODY_SETS * BODY_WAYS];
u64 g_body_plans_made = 0, g_general_expressions = 0, g_calling_plan_runs = 0;
// What quiet_function_call read of the functions it called last (see there), by record.
struct KnownCallee {
    u64 head;  // the function value's header and context (head_words)
    Node record;
    CalleeSite site;
};
constexpr u32 KNOWN_CALLEES = 16;
KnownCallee g_known_callees[KNOWN_CALLEES];

void forget_body_plans() {
    for (u32 s = 0; s <= g_body_set_mask; ++s)
        for (u32 w = 0; w < BODY_WAYS; ++w) g_body_sets[s].way[w] = {0, 0, s * BODY_WAYS + w};
    // A freed record's node may be given to another function.
    std::memset(static_cast<void*>(g_known_callees), 0, sizeof g_known_callees);
    // Nodes may be renumbered: a call site's plan kept from before is not taken on trust.
    code_may_have_changed();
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
// paren's). A conditional in that block runs its own chosen block the same way, one level
// up (BRANCH_DEPTH levels at most; a deeper one stops the block's plan there). Each level's
// frame is opened only when the general steps take over inside it (open_branch_levels).
// When a block's plan stops at its expression k, its expressions before k are done and the
// general steps go on from k inside exactly what they would have had (branch_hand_over): the
// frames of the conditionals around it and its own, each with its condition at its base and
// the Near position of the block around it at the conditional, the block's Near position;
// errors, exits and the stacks' depths are then theirs. The further expressions of the
// blocks and body around it are the general steps' too (the code may have changed
// meanwhile). Stopped before anything of the block was done (the native stack's floor is
// near), the general steps make the whole conditional. A status of the general steps inside
// (a loop's, see loop_step) leaves the frames open, as theirs do, and passes out level by
// level.
u64 g_branches_by_plan = 0, g_branch_hand_overs = 0, g_plan_exits = 0;

// A conditional whose chosen block runs by its plan: its plan and step, its condition (in
// the runner's frame, alive while the block runs). Its frame would open at the argument
// slot g_branch_start + its depth. What the frame needs of the plan is copied out (`kept`) before the general
// steps first run inside (keep_levels), as they may make another plan in its place; the
// plan's index is never made again while the block runs.
struct BranchLevel {
    const BodyPlan* p;
    const PlanStep* s;
    const Cell* condition;
    bool kept;
    // Kept: the conditional's word, and the block around it as the Near position shows it and
    // the conditional's position there.
    Cell word;
    Node near_node;
    u32 near_header, near_data3;
    i32 at;
};
BranchLevel* g_branch_levels[BRANCH_DEPTH];
i32 g_branch_depth = 0;
// The argument slot the first level's frame opens at; level d's opens d cells above it.
Cell* g_branch_start = nullptr;

bool plan_in_branch(u32 plan) {
    for (i32 i = 0; i < g_branch_depth; ++i)
        if (g_branch_levels[i]->p == g_body_plans + plan) return true;
    return false;
}
__attribute__((noinline)) void keep_levels(i32 n) {
    for (i32 i = 0; i < n; ++i) {
        BranchLevel& l = *g_branch_levels[i];
        if (l.kept) continue;
        const BodyPlan& p = *l.p;
        l.word = p.cells[l.s->cell];
        l.near_node = p.near_node;
        l.near_header = p.near_header;
        l.near_data3 = p.near_data3;
        l.at = p.expr_at[l.s - p.steps];
        l.kept = true;
    }
}

// The level's block runs by its plan meanwhile; its frame is counted for the room as a paren's.
struct InBranch {
    explicit InBranch(BranchLevel& l) {
        g_branch_levels[g_branch_depth++] = &l;
        g_paren_bytes += sizeof(CallFrame);
    }
    ~InBranch() {
        g_paren_bytes -= sizeof(CallFrame);
        --g_branch_depth;
    }
};
// The levels set aside while the general steps run inside their frames (a hand-over, a loop):
// a conditional met there starts levels of its own above those frames, which are no longer
// counted as parens. Those levels take the same entries of g_branch_levels: the entries set
// aside come back with the depth (left pointing at the inner levels, dead by then, a later
// hand-over opened frames from them and LevelsRunning's count went to other plans).
struct BranchLevelsAside {
    const i32 depth;
    Cell* const start;
    BranchLevel* levels[BRANCH_DEPTH];
    BranchLevelsAside() : depth(g_branch_depth), start(g_branch_start) {
        // All of them, a fixed size: a copy of `depth` entries became a call of memcpy.
        std::memcpy(levels, g_branch_levels, sizeof levels);
        g_branch_depth = 0;
        g_paren_bytes -= uintptr_t(depth) * sizeof(CallFrame);
    }
    ~BranchLevelsAside() {
        g_paren_bytes += uintptr_t(depth) * sizeof(CallFrame);
        std::memcpy(g_branch_levels, levels, sizeof levels);
        g_branch_depth = depth;
        g_branch_start = start;
    }
};
// The levels' plans are not made again while a loop inside them runs (see loop_step).
struct LevelsRunning {
    const i32 depth;
    LevelsRunning() : depth(g_branch_depth) {
        for (i32 i = 0; i < depth; ++i) ++g_body_running[g_branch_levels[i]->p - g_body_plans];
    }
    ~LevelsRunning() {
        for (i32 i = 0; i < depth; ++i) --g_body_running[g_branch_levels[i]->p - g_body_plans];
    }
};

// The frames of the first n levels opened as the general steps have them inside level n-1's
// block: each conditional's Near position, its frame named by its word, its condition at the
// frame's base. The argument stack's top is then that block's value's slot.
void open_branch_levels(i32 n) {
    keep_levels(n);
    g_args.top = g_branch_start;
    for (i32 i = 0; i < n; ++i) {
        const BranchLevel& l = *g_branch_levels[i];
        set_cell(&g_eval_cell, l.near_header, u32(l.at), l.near_node, l.near_data3);
        stack_open_frame_at(l.word.data2, l.word.data1, FH_INTERP_NATIVE);
        *stack_push_slot() = *l.condition;
    }
}

// A block holding a conditional is plannable when that conditional's blocks are, down to
// BRANCH_DEPTH conditionals open at once: one scratch plan per level.
i32 g_plannable_depth = 0;
// The block's cells from its head on, planned into this level's scratch plan: the plan, or
// nullptr when the planner refused it (or put it off, `unready`) or the levels ran out.
// `general`: expressions no step makes may be handed over.
const BodyPlan* plan_in_scratch(const Cell* cells, i32 length, i32 head, bool general) {
    static BodyPlan scratch[BRANCH_DEPTH];
    if (g_plannable_depth >= BRANCH_DEPTH) return nullptr;
    BodyPlan& p = scratch[g_plannable_depth];
    PlannerOf<BodyPlan> planner{p};
    planner.general = general;
    planner.callees = true;
    // The conditional this block belongs to is one level; a conditional in it is the next.
    planner.conditionals = g_plannable_depth + 1 < BRANCH_DEPTH;
    ++g_plannable_depth;
    const bool ok = planner.body(cells, length, head);
    --g_plannable_depth;
    return ok && !(general && planner.unready) ? &p : nullptr;
}
// The block's cells and the head its planning starts at (0 for a negative one).
const Cell* block_cells(const Cell& block, i32& length, i32& head) {
    SeriesBuffer* b = buffer_of(series_node(&block));
    length = i32((b->tail - b->offset) >> 4);
    head = std::max(series_head(&block), 0);
    return cells_of(b);
}
bool branch_plannable(const Cell& block) {
    i32 length, head;
    const Cell* cells = block_cells(block, length, head);
    return head >= length || plan_in_scratch(cells, length, head, false);
}
bool worth_handing_over(const BodyPlan& p);
bool branch_loops_planned(const Cell& block) {
    i32 length, head;
    const Cell* cells = block_cells(block, length, head);
    if (head >= length || g_plannable_depth >= BRANCH_DEPTH) return false;
    // A block refused for anything else (a recursive body's conditional, planned again every
    // so many calls) costs one look at its words.
    bool loop_word = false;
    for (i32 i = head; i < length && !loop_word; ++i) {
        const Cell* v = type_of(cells + i) == T_WORD ? word_slot(cells + i) : nullptr;
        loop_word = v && type_of(v) == T_NATIVE && is_loop_step_entry(v->data1);
    }
    if (!loop_word) return false;
    const BodyPlan* p = plan_in_scratch(cells, length, head, true);
    if (!p) return false;
    bool loops = false;
    for (const PlanStep* s = p->steps; s->op != PS_DONE; ++s) {
        if (s->op == PS_GENERAL) return false;
        loops |= s->op == PS_LOOP;
    }
    return loops && worth_handing_over(*p);
}

// The rest of the chosen block of `level` (at `depth`) from its expression k by the general
// steps, as conditional_word_steps and run_block would have run it (see above). The value
// is left at the level's slot (its `start`).
__attribute__((noinline)) Status branch_hand_over(BranchLevel& level, i32 depth, const Cell& chosen, i32 k) {
    const SavedNear saved;
    if (depth == 0 && !level.kept) [[likely]] {
        // The plan as it was made: nothing but plans ran since.
        const BodyPlan& p = *level.p;
        const Cell word = p.cells[level.s->cell];
        set_cell(&g_eval_cell, p.near_header, u32(p.expr_at[level.s - p.steps]), p.near_node, p.near_data3);
        stack_open_frame_at(word.data2, word.data1, FH_INTERP_NATIVE);
        *stack_push_slot() = *level.condition;
    } else {
        g_branch_levels[depth] = &level;
        open_branch_levels(depth + 1);
    }
    // At the first level nothing is left to set aside (its own level is closed).
    std::optional<BranchLevelsAside> aside;
    if (depth) aside.emplace();
    Cell* const result = g_args.top;
    const Node node = series_node(&chosen);
    set_cell(&g_eval_cell, chosen.header & ~CELL_NEW_LINE, u32(k), node, chosen.data3);
    for (;;) {
        g_eval_cell.data1 = u32(k);
        g_args.top = result;
        if (Status st = eval_expr<true>(node, k, false, false)) {
            saved.restore();
            return st;
        }
        if (k >= code_length(node)) break;
    }
    *g_args.base = *result;
    g_args.top = result + 1;
    for (i32 i = 0; i <= depth; ++i) stack_unwind();
    saved.restore();
    return 0;
}

enum BranchResult { BRANCH_DONE, BRANCH_REFUSED, BRANCH_HANDED };
// The block the conditional step `s` chose (its condition at stack[0]): BRANCH_DONE with its
// value at stack[0], BRANCH_REFUSED with nothing done, or BRANCH_HANDED with the general
// steps' status at *status and, without one, the value at the level's slot.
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
    const i32 depth = g_branch_depth;
    // The conditional's frame opens at the argument stack's top in a body, at the block's
    // value's slot inside a level.
    Cell* start;
    if (depth == 0) g_branch_start = start = g_args.top;
    else start = g_branch_start + depth;
    BranchLevel level;
    level.p = &p;
    level.s = &s;
    level.condition = stack;
    level.kept = false;
    i32 k;
    {
        const InBranch in(level);
        // A block whose plan calls, hands over, loops or writes (PLAN_MIXED) runs at once,
        // not by the miss count's way to plan_body.
        BodyEntry& first = g_body_sets[body_set_index(node, head)].way[0];
        if (first.key != quiet_key(node, head)) k = body_by_plan<true>(chosen, node, head, start + 1);
        else if (first.state == PLAN_READY) k = run_body_plan_entry(first, node, head, start + 1);
        else if (first.state == PLAN_MIXED) k = run_mixed_plan_entry(first, node, head, start + 1);
        else k = body_by_entry<true>(first, chosen, node, head, start + 1);
    }
    if (k == -1) {
        ++g_branches_by_plan;
        stack[0] = start[1];
        return BRANCH_DONE;
    }
    // A status of the general steps inside (a loop's, a deeper level's hand-over): the frames
    // are open as they left them.
    if (k < -1) {
        *status = Status(-2 - k);
        return BRANCH_HANDED;
    }
    ++g_branch_hand_overs;
    *status = branch_hand_over(level, depth, chosen, k);
    return BRANCH_HANDED;
}

// A miss whose count runs out at the next use: the body is planned again then.
constexpr i32 PLAN_AT_NEXT_USE = 1;

// A PS_CALL step refused in a mixed plan (the word holds a function with no quiet plan,
// another arity, a native, a value, nothing) hands its expression over: the general steps make
// it from its start (the steps before the call wrote nothing but the callees' windows) and the
// plan goes on after it, so that a word holding another function each round (`foreach f fs
// [x: f x]` over callees of which one loops) keeps the round's plan for the others. Up to
// CALL_HAND_OVERS times per step and plan made, then a refusal as any other (the entry a
// miss for a while, the plan made again after): a word holding one such callee round after
// round (a function made inline whose body loops) costs less by the general steps alone than
// by the plan's steps up to the call and a hand-over each round.
// Decided on the refusal's way (refusal_state notes it in g_general_stop, and the runner's
// callers go on from there), not by the step's answer: a step answering PLAN_GENERAL, or
// another test after the steps, cost the mixed runner's code 0.6 % to 1.3 % (higher_order).
constexpr u8 CALL_HAND_OVERS = 8;
// GENERAL_STOP: the steps stopped at a handed-over expression (see body_after_general), when
// g_general_stop.at is set: a break out of a conditional's block answers the same number
// (-2 - CODE_BREAK), and was taken for a stop (a stale one: a crash or the break lost). A call
// refused and handed over answers its expression's position with the stop noted (see
// refusal_state).
constexpr i32 GENERAL_STOP = INT32_MIN;
struct GeneralStop {
    const PlanStep* at;
    u64 epoch;
    bool checked;
    PlanResult r;  // PLAN_GENERAL (a handed-over expression, a call refused), or PLAN_STOPPED after a loop's step
};
GeneralStop g_general_stop;

// The state of a plan's entry once its steps refused at `at`: a miss for a while (but see
// CALL_HAND_OVERS); a plain plan refused at a quotient, which may be a float's, is run by the
// mixed runner from then on: its steps compute it (see binary_step).
__attribute__((noinline, cold)) i32 refusal_state(i32 state, const PlanStep* at) {
    if (at->op == PS_CALL && state == PLAN_MIXED && at->call.hand_overs < CALL_HAND_OVERS) {
        // run_mixed_steps answers the expression's position, and its caller, seeing the stop
        // noted, goes on as at a handed-over expression; body_after_stop goes on itself. The
        // run's epoch is the epoch now when no step before the call can have moved it, else
        // unknown (0: the code compared again after the hand-over); whether the run began
        // checked is not known here: the steps after the call compare their parens and paths.
        ++at->call.hand_overs;
        g_general_stop = {at, at->call.epoch_kept ? g_code_epoch : 0, false, PLAN_GENERAL};
        return state;
    }
    return state == PLAN_READY && is_binary_step(at->op) &&
                   (at->binary.code == MATH_DIVIDE || at->binary.code == MATH_REMAINDER)
               ? PLAN_MIXED
               : QUIET_RETRY;
}

// A body plan's answer once its steps ended other than at a conditional or a handed-over
// expression (see body_by_plan). `entry`: null when the plan's entry is gone (a collection
// in an expression handed over) or names another body now.
__attribute__((always_inline)) inline i32 body_plan_end(BodyEntry* entry, const BodyPlan& p, PlanResult r, u64 epoch,
                                                        const Cell* stack, const PlanStep* at, Cell* result) {
    if (r == PLAN_DONE) {
        p.checked = epoch;
        *result = whole_cell(stack[0]);
        return -1;
    }
    // Refused: a miss for a while; changed code: made again at the next use.
    if (entry) {
        if (r == PLAN_FAIL) entry->state = refusal_state(entry->state, at);
        else entry->key = 0;
    }
    return p.expr_at[at - p.steps];
}

// A conditional's step at `at` (its condition at stack[0]), met by a body plan's steps: its
// block run by its own plan, true, the steps to go on after it; else false with the body's
// answer (see body_by_plan) in `answer`: the block handed over, or the conditional refused.
__attribute__((always_inline)) inline bool branch_then(const BodyPlan& p, const PlanStep* at, Cell* stack,
                                                       i32& answer) {
    const i32 index = i32(at - p.steps);
    const i32 begin = p.expr_at[index];
    answer = begin;
    if (g_branch_depth >= BRANCH_DEPTH) return false;
    // The expression after the conditional's (the body's length after the last): read before
    // the general steps may run, which may make another plan in this one's place.
    const i32 next = p.expr_at[at->cond.next];
    const Node code = p.near_node;
    Status status = 0;
    const BranchResult b = run_branch(p, *at, stack, &status);
    if (b == BRANCH_REFUSED) return false;
    if (b == BRANCH_HANDED) {
        // Where the general steps would stop or go on: the block may have grown or shrunk
        // meanwhile (an append to the body itself).
        answer = status ? -2 - i32(status) : next >= code_length(code) ? -1 : next;
        return false;
    }
    return true;
}

// The steps from a conditional's (`at`, its condition at stack[0]) on: its block run, then the
// further steps, as often as conditionals come (see run_branch). Out of line, so that bodies
// without one keep their steps' registers. A plain plan's (no call, no handed-over
// expression; see run_mixed_steps for the others).
__attribute__((noinline)) i32 body_after_branch(BodyEntry& entry, const BodyPlan& p, Cell* result, bool checked,
                                                u64 epoch, Cell* stack, const PlanStep* at) {
    for (;;) {
        i32 answer;
        if (!branch_then(p, at, stack, answer)) return answer;
        // A poke in the block moves the epoch on: the rest compares its parens again.
        const PlanResult r =
            run_plan_steps<BodyPlan, true, false, true, false, false>(p, nullptr, stack, &at, checked && g_code_epoch == epoch, at + 1, 0);
        if (r != PLAN_BRANCH) return body_plan_end(&entry, p, r, epoch, stack, at, result);
    }
}

// The checked plan's steps from the body's head; see body_by_plan for the answer.
// `checked`: as run_plan_steps'. A plain plan's: one that calls or hands over is run by
// run_mixed_plan_entry, chosen when the plan is made (PLAN_MIXED), so that these steps and
// their frame stay those of plans that have neither.
__attribute__((noinline)) i32 run_body_steps(BodyEntry& entry, const BodyPlan& p, i32 head, Cell* result,
                                             bool checked) {
    // Short of the room the general steps take, they run and report the overflow.
    if (!plan_room(p, result)) return head;
    Cell stack[PLAN_STACK];
    const PlanStep* at;
    // The epoch at which the code was found as the copy holds it: a poke in the steps moves
    // the epoch on (it may have written this very body), so the next run compares again.
    const u64 epoch = g_code_epoch;
    const PlanResult r = run_plan_steps<BodyPlan, true, false, true, false, false>(p, nullptr, stack, &at, checked);
    if (r == PLAN_BRANCH) return body_after_branch(entry, p, result, checked, epoch, stack, at);
    return body_plan_end(&entry, p, r, epoch, stack, at, result);
}

// ---- plans that call or hand over ----
//
// A plan with PS_CALL or PS_GENERAL steps runs by the steps' instance that has them, from its
// own entry: the BodyEntry's state PLAN_MIXED, set when the plan is made (or when a plain
// plan refused at a quotient, see refusal_state). body_by_entry knows only PLAN_READY;
// PLAN_MIXED is below every state it tests, so the miss count's decrement sends such an
// entry to plan_body, which puts the state back and runs the plan (run_mixed_plan_entry).
// Plain plans so pay nothing for these.

// The steps of such a plan, from `from` (its first when null).
__attribute__((always_inline)) inline PlanResult mixed_steps(const BodyPlan& p, Cell* stack, const PlanStep** at,
                                                             bool checked, const PlanStep* from = nullptr,
                                                             i32 top = -1) {
    return run_plan_steps<BodyPlan, true, true, true, true>(p, nullptr, stack, at, checked, from, top);
}
// The same from a step after one that stopped them, out of line: the frame that runs the
// general steps between them stays small (see body_after_stop).
__attribute__((noinline)) PlanResult mixed_steps_from(const BodyPlan& p, Cell* stack, const PlanStep** at, bool checked,
                                                      const PlanStep* from, i32 top) {
    return mixed_steps(p, stack, at, checked, from, top);
}

// The expression at `pos` of the plan's block by the general steps, as run_block runs it:
// the block's Near position at the expression, the value where the block's goes (`result`,
// the argument stack's top), pos moved past it. Near is put back after, as run_block does
// once its block ends: the plan's steps show no position.
Status general_expression(const BodyPlan& p, Node code, i32& pos, Cell* result) {
    const SavedNear saved;
    set_cell(&g_eval_cell, p.near_header, u32(pos), p.near_node, p.near_data3);
    g_args.top = result;
    const Status st = eval_expr<true>(code, pos, false, false);
    saved.restore();
    return st;
}
// The native stack's position below which a plan hands an expression over with the rest of
// its block: the plan's own frames would otherwise sit under every level of a recursion
// through that expression, and the native stack end sooner than under the general steps.
// Plans so keep to the first quarter of the stack; the rest is the general steps'.
thread_local uintptr_t t_general_floor = 0;
__attribute__((noinline)) uintptr_t general_floor() {
    const u8* low = nullptr;
    size_t size = 0;
    if (!native_stack_of(static_cast<const u8*>(__builtin_frame_address(0)), low, size))
        return ~uintptr_t(0);  // unknown: no expression handed over by a plan
    t_general_floor = reinterpret_cast<uintptr_t>(low) + size / 4 * 3;
    return t_general_floor;
}
struct RunningPlan {
    u32 plan;
    explicit RunningPlan(u32 p) : plan(p) { ++g_body_running[plan]; }
    ~RunningPlan() { --g_body_running[plan]; }
};
// The entry of the body (code, head) when it still names plan p.
BodyEntry* entry_of(Node code, i32 head, const BodyPlan& p) {
    BodySet& set = g_body_sets[body_set_index(code, head)];
    for (BodyEntry& e : set.way)
        if (e.key == quiet_key(code, head) && e.plan == u32(&p - g_body_plans)) return &e;
    return nullptr;
}

// ---- return, exit and break in a body plan ----
//
// `if c = col [return false]`: the chosen block's plan ends with the exit's step (PS_EXIT),
// and the exit starts as the native would start it, from where the general steps would call
// it: the target found (a function's frame for return and exit, a loop's for break, none past
// a try/all frame), the frames above it taken off and the value put in its slot. The frames
// of the conditionals and of the native itself, which the general steps would open and the
// exit take off again, are never opened: nothing sees them. The status then passes out through
// the runners and the levels around them as a handed-over expression's does (-2 - status).
// With no target the step refuses, and the general steps make the call and raise the error
// with their where and near.
// The answer for body_by_plan once the steps stopped at the exit's step `at`, its value in
// g_exit_value. `epoch`: the code epoch the run started at, 0 when the steps after a stop
// that moved it on ran.
__attribute__((noinline)) i32 plan_exit(BodyEntry* entry, const BodyPlan& p, const PlanStep* at, u64 epoch,
                                        Cell* result) {
    const Cell* stack = &g_exit_value;
    const ExitStep& e = at->exit;
    const Cell* fnv = plan_global(e.global, p.cells + at->cell);
    // The native's call checks the native stack.
    if (type_of(fnv) != T_NATIVE || fnv->data1 != e.entry || fnv->data3 != e.record ||
        reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor)
        return body_plan_end(entry, p, PLAN_FAIL, epoch, stack, at, result);
    Cell value;
    if (e.code == CODE_RETURN) value = g_exit_value;
    else set_cell(&value, T_UNSET);
    const Status st = exit_without_frame(e.code, value);
    if (!st) return body_plan_end(entry, p, PLAN_FAIL, epoch, stack, at, result);
    ++g_plan_exits;
    // Every check of a plan whose last step this is has run: the next run at this epoch
    // compares nothing (see plan_current).
    if (epoch && at[1].op == PS_DONE && g_code_epoch == epoch) p.checked = epoch;
    return -2 - i32(st);
}

// Whether the compares put before every other step (checks_first: a plan that writes no code
// may still hand a refused call over, its only way on after a hand-over) still find the code
// as the copy holds it: the steps after a handed-over call that moved the code epoch would
// not compare them again.
__attribute__((noinline, cold)) bool leading_checks_hold(const BodyPlan& p) {
    for (const PlanStep* s = p.steps; s->op == PS_PAREN || s->op == PS_PARENS; ++s)
        if (!same_series(p.cells + s->cell, p.cells + s->paren.copy, s->paren.count)) return false;
    return true;
}

// The first step after `step` (of the expression at `begin`) that is the next expression's.
__attribute__((noinline, cold)) i32 next_expression(const BodyPlan& p, i32 step, i32 begin) {
    while (p.expr_at[step] == begin) ++step;
    return step;
}

// The steps from one that stopped them (`at`: a conditional's with its condition at stack[0],
// or a handed-over expression's) on, as often as such steps come; see body_by_plan for the
// answer. Out of line, so that plain bodies keep their steps' registers.
//
// A handed-over expression (PS_GENERAL) runs by the general steps where run_block would run
// it (general_expression): its errors, frames, trace events and exits are theirs. The plan
// then goes on with its next expression only where the general steps would be at that very
// expression, with the plan's places still good: the expression ended where the plan says
// (its length may depend on values: a function word rebound), no collection ran (which
// empties the table and may give a field's place to another object), no tracer or step
// watch came on, and the code as the copy holds it (checked again, the parens and paths by
// their steps, when the epoch moved on). Else the general steps finish the block from where
// the expression ended. Inside a conditional's block (g_branch_depth) the expression is handed
// over with the rest of the block, as a refusal there is.
// `condition`: a conditional's (PLAN_BRANCH), else null.
__attribute__((noinline)) i32 body_after_stop(BodyEntry* entry, const BodyPlan& p, Node code, i32 head, Cell* result,
                                              bool checked, u64 epoch, const Cell* condition, const PlanStep* at,
                                              PlanResult r) {
    Cell stack[PLAN_STACK];
    if (condition) stack[0] = *condition;
    bool edited = false;  // a handed-over expression moved the code epoch on
    // The two ways on after a stop that moved the code epoch (a handed-over expression's, a
    // loop step's) are written out in each: a shared lambda kept checked, epoch and at in
    // memory through the conditionals' rounds too (higher_order +0.5 %).
    for (;;) {
        const i32 index = i32(at - p.steps);
        const i32 begin = p.expr_at[index];
        if (r == PLAN_GENERAL && at->op == PS_EXIT) return plan_exit(entry, p, at, edited ? 0 : epoch, result);
        if (r == PLAN_GENERAL) {
            if (g_branch_depth) return begin;
            const uintptr_t floor = t_general_floor ? t_general_floor : general_floor();
            if (reinterpret_cast<uintptr_t>(stack_position()) < floor) return begin;
            i32 after = index + 1;  // the next expression's first step, as a rule
            const u32 collections = gc_collection_count();
            i32 end = begin;
            Status st;
            {
                const RunningPlan running(u32(&p - g_body_plans));
                ++g_general_expressions;
                st = general_expression(p, code, end, result);
            }
            if (st) return -2 - i32(st);
            // The last expression's value is the block's, at result.
            if (end >= code_length(code)) return -1;
            if (end != p.expr_at[after]) [[unlikely]] {
                // A conditional's block inside an expression (LOGIC_CHOICE) hands over from
                // amid its expression's steps: the next expression's are further on.
                after = next_expression(p, after, begin);
                if (end != p.expr_at[after]) return end;
            }
            if (gc_collection_count() != collections || g_trace.active || t_step_watch) return end;
            if (g_code_epoch != epoch) {
                if (!plan_fits(p, code, head) || (at->op == PS_CALL && !leading_checks_hold(p))) return end;
                checked = false;
                epoch = g_code_epoch;
                // The blocks and parens the steps before checked (an all/any block's among
                // them) are not checked again in this run: the next one compares them.
                edited = true;
            }
            entry = entry_of(code, head, p);
            g_args.top = result;
            r = mixed_steps_from(p, stack, &at, checked, p.steps + after, -1);
        } else if (r == PLAN_BRANCH) {
            i32 answer;
            if (!branch_then(p, at, stack, answer)) return answer;
            // A poke in the block moves the epoch on: the rest compares its parens again.
            r = mixed_steps_from(p, stack, &at, checked && g_code_epoch == epoch, at + 1, 0);
        } else if (r == PLAN_STOPPED) {
            if (g_loop_answer != LOOP_RESUME) return g_loop_answer;
            // The loop moved the code epoch on, the code still as the copy holds it: the
            // rest compares its parens and paths again (see PLAN_GENERAL's case).
            checked = false;
            epoch = g_code_epoch;
            edited = true;
            entry = entry_of(code, head, p);
            g_args.top = result;
            r = mixed_steps_from(p, stack, &at, false, at + 1, -1);
        } else {
            const i32 answer = body_plan_end(entry, p, r, edited ? 0 : epoch, stack, at, result);
            if (!g_general_stop.at) [[likely]] return answer;
            g_general_stop.at = nullptr;  // a call refused, handed over
            r = PLAN_GENERAL;
        }
    }
}

// ---- loops in a body plan ----
//
// `while [i < j] [...]` (or until, loop, forever) as a whole expression of a body plan, its
// arguments literals or words holding plain values: the step (PS_LOOP) makes the native's
// call where the general steps would make it, as they make it: the block's Near position at
// the expression, the native stack checked, the native's frame named by its word, the
// arguments pushed (each the cell or the word's value, as the walk to it would push it),
// the entry run, the frame closed, an operator after it applied. So the loop's frames,
// errors, exits and trace events inside it are the general steps' own; what is skipped is
// the walk to the call (the word looked up, each argument's expression and its operator
// test) and the plan's hand-over around it (its return to body_after_stop and its way
// back). Before anything is done: the word still holds the native planned (a rebound word
// makes the expression a handed-over one), each word argument holds a plain value its
// typeset takes, no operator follows, tracing off (the runner's), and above the floor plans
// hand over from (general_floor): else the expression is handed over as a PS_GENERAL's.
// Inside a conditional's block run by its plan (g_branch_depth), the frames the general
// steps would have open around the loop are opened first (open_branch_levels) and closed
// after it, or left open with its status as theirs are; its rounds start levels of their own. After it the plan goes on on the same terms as after a handed-over
// expression: the expression ended where the plan says, no collection, tracer or step watch,
// and the code as the copy holds it (compared again when the epoch moved on); else the rest
// is the general steps' from where it ended (g_loop_answer), or -2 - status for an exit
// (return, throw, exit; break and continue stop at the loop's own frame). The plan is not
// made again while its loop runs (RunningPlan), and the entry is looked for again after
// (the rounds may move the set's ways), nor the plans of the levels around it. Inside a
// level, an epoch moved on by the loop leaves the rest to the general steps (the blocks
// around it are not compared here).
i32 g_loop_answer = 0;

// A while condition the quick test cannot take (`j <= (n + 1)`, `not empty? queue`,
// `all [...]`) is answered by its block's own plan where that plan is ready and only reads
// (reads_only): made by the loop's first rounds through the general steps, found in the
// table (either way of its set) and checked as a body's plan is. Its steps can neither fail
// nor be seen, and a refusal, a stale copy or an unset value leaves the condition to the
// general steps from its start, with nothing done twice.
inline const BodyPlan* condition_plan(Node node, i32 head) {
    const BodyEntry* e = find_body_entry(node, head);
    if (!e || e->state != PLAN_READY || head >= code_length(node)) return nullptr;
    const BodyPlan& p = g_body_plans[e->plan];
    return p.reads_only ? &p : nullptr;
}
// Its answer, 0 or 1, or -1 for the general steps.
__attribute__((always_inline)) inline i32 condition_by_plan(const BodyPlan& cp, Node node, i32 head, Cell* stack) {
    bool checked;
    if (!plan_current(cp, node, head, checked)) return -1;
    const u64 epoch = g_code_epoch;
    const PlanStep* at;
    if (run_plan_steps<BodyPlan, true, false, true, false, false>(cp, nullptr, stack, &at, checked) != PLAN_DONE ||
        type_of(stack) == T_UNSET) [[unlikely]]
        return -1;
    cp.checked = epoch;
    return value_true(stack);
}

// A while step's rounds run here, without the native's frames, while each is a sure thing: its
// condition answered by the step's kept quick test or by the condition's plan, and its body
// run wholly by the body's own plan, one that can run nothing but its steps (`rounds_alone`:
// no conditional, loop, call, hand-over or allocation). Such a round shows no frame: an
// error, a collection, a trace or a step watch never happen in it (its steps refuse
// instead). At the first round that is not such, the loop's frames are opened as the native
// has them and the native goes on (while_by_step): from the condition (WHILE_AT_CONDITION;
// neither way of answering it changes anything), or from the expression the body's plan
// stopped at (>= 0). A body that does not run alone, or a condition neither way can take, is
// looked at again only after ALONE_SKIPS more starts: such a loop pays next to nothing for
// the look.
constexpr i32 WHILE_ENDED = -1, WHILE_AT_CONDITION = -2;
// WHILE_SKIP: as WHILE_AT_CONDITION, and the next ALONE_SKIPS starts do not look; below it,
// WHILE_SKIP - 1 - k: the same, going on from the body's expression k (see skip_answer).
constexpr i32 WHILE_SKIP = -3;
inline i32 skip_from(i32 k) { return WHILE_SKIP - 1 - k; }
constexpr u8 ALONE_SKIPS = 63;
// The block a conditional chose in a round run alone (its condition at stack[0]), run as
// run_branch would run it when its own plan is ready, plain and of one expression
// (`alone_branch`): its value to stack[0]. Else false, nothing done (an empty block's unset
// aside): a refusal in such a block comes before its one write, and the conditional's
// condition wrote nothing, so that the general steps make the conditional from its start,
// inside the loop's frames, with their frames, errors and exits.
// `fixed`: the round's own plan's words, tested once when its rounds started (FixedWords): a
// block whose set-words may write one of them is left to the general steps too.
__attribute__((noinline)) bool branch_alone(const BodyPlan& p, const PlanStep& s, Cell* stack, u64 fixed) {
    const CondStep& c = s.cond;
    const bool second = c.entry == ENTRY_EITHER && !value_true(stack);
    const Cell chosen = p.cells[c.block + second];
    const Node node = series_node(&chosen);
    const i32 head = series_head(&chosen) < 0 ? 0 : series_head(&chosen);
    if (head >= code_length(node)) {
        set_cell(stack, T_UNSET);
        return true;
    }
    const BodyEntry* e = find_body_entry(node, head);
    if (!e || e->state != PLAN_READY) return false;
    const BodyPlan& bp = g_body_plans[e->plan];
    // Its value's slot above the condition's, as the conditional's frame has it.
    if (!bp.alone_branch || (bp.sets_globals & fixed) || !plan_room(bp, g_args.top + 1)) return false;
    bool checked;
    if (!plan_current(bp, node, head, checked)) return false;
    Cell values[PLAN_STACK];
    const u64 epoch = g_code_epoch;
    const PlanStep* at;
    if (run_plan_steps<BodyPlan, true, false, true, false, false>(bp, nullptr, values, &at, checked) != PLAN_DONE)
        return false;
    bp.checked = epoch;
    stack[0] = values[0];
    return true;
}

// A round's steps: a plain plan's (Writes false), or one whose steps also write a block's
// element, an object's field or an append (run by the mixed runner's instance; no call,
// loop, exit or hand-over among them). Such a write refuses rather than do anything the
// general steps would show (a change handler, an owner, code a plan keeps, a block with no
// room left: PLAN_GENERAL, nothing of the expression done).
// `Fixed` (plain steps alone): the steps' words were tested when the rounds started.
template <bool Writes, bool Fixed = false>
__attribute__((always_inline)) inline PlanResult alone_steps(const BodyPlan& p, Cell* stack, const PlanStep** at,
                                                             bool checked, const PlanStep* from = nullptr,
                                                             i32 top = -1) {
    if constexpr (Writes) return mixed_steps(p, stack, at, checked, from, top);
    return run_plan_steps<BodyPlan, true, false, true, false, false, Fixed>(p, nullptr, stack, at, checked, from,
                                                                             top);
}
// The rest of a round's steps from the conditional at *at (its condition at stack[0]) on:
// PLAN_STOPPED with *at still there when its block cannot run so (see branch_alone). Out of
// line: the rounds' own frame keeps one instance of the steps.
template <bool Writes, bool Fixed>
__attribute__((noinline)) PlanResult alone_after_branch(const BodyPlan& p, Cell* stack, const PlanStep** at,
                                                        bool checked, u64 epoch) {
    PlanResult r;
    do {
        if (!branch_alone(p, **at, stack, Fixed ? p.fixed.globals : 0)) return PLAN_STOPPED;
        // A poke in the block moves the epoch on: the rest compares its parens again.
        r = alone_steps<Writes, Fixed>(p, stack, at, checked && g_code_epoch == epoch, *at + 1, 0);
    } while (r == PLAN_BRANCH);
    return r;
}

// The rounds, the condition by the quick test `c` (Quick) or by the plan `cp`. Each round's
// steps run in this one frame, the test read in place: no round can turn tracing on. A round
// run wholly leaves the entries and their plans as they were (only the code's checks are
// asked again), and its value is dropped, as while drops it. A round stopped at an
// expression with nothing of it done (a conditional whose block does not run alone, an
// append to a full block) answers that expression, for the general steps to go on from; the
// rest of such a round is theirs, so that a conditional's block that stopped it keeps the
// loop's next starts off these rounds for a while (skip_from). `Branches`: the body holds
// conditionals (apart: a round that goes on after a call keeps every value of the loop in
// saved registers or memory, which cost the plain bodies' rounds about ten instructions).
template <bool Quick, bool Writes, bool Branches, bool Fixed = false>
__attribute__((always_inline)) inline i32 rounds_alone(const Cell* cond, LoopCondition& c, const BodyPlan* cp,
                                                       const BodyEntry& entry, const BodyPlan& bp, Node node,
                                                       i32 head) {
    Cell stack[PLAN_STACK];
    const Node cond_node = series_node(cond);
    const i32 cond_head = series_head(cond) < 0 ? 0 : series_head(cond);
    for (;;) {
        bool checked;
        if (!plan_current(bp, node, head, checked)) return WHILE_AT_CONDITION;
        const i32 t = Quick ? loop_condition_round(cond, c) : condition_by_plan(*cp, cond_node, cond_head, stack);
        if (t <= 0) return t == 0 ? WHILE_ENDED : WHILE_AT_CONDITION;
        // A poke in the steps moves the epoch on: the next round compares the code again.
        const u64 epoch = g_code_epoch;
        const PlanStep* at;
        PlanResult r = alone_steps<Writes, Fixed>(bp, stack, &at, checked);
        if (r != PLAN_DONE) [[unlikely]] {
            if (Branches && r == PLAN_BRANCH) r = alone_after_branch<Writes, Fixed>(bp, stack, &at, checked, epoch);
            if (r != PLAN_DONE) {
                // Neither comes from a plain plan's steps.
                if constexpr (Branches || Writes) {
                    if (r == PLAN_STOPPED) return skip_from(bp.expr_at[at - bp.steps]);
                    if (r == PLAN_GENERAL) return bp.expr_at[at - bp.steps];
                }
                // A quiet call refused (another function in the word, no plan of its own now,
                // a refused argument): the steps before it in its expression wrote nothing but
                // the callees' windows, so the general steps make the expression from its
                // start inside the loop's frames, with no hand-over noted (refusal_state's
                // would be taken by a runner later); the next starts do not look for a while.
                if constexpr (Writes)
                    if (r == PLAN_FAIL && at->op == PS_CALL) return skip_from(bp.expr_at[at - bp.steps]);
                // No exit or call: an expression of the body refused.
                return body_plan_end(const_cast<BodyEntry*>(&entry), bp, r, epoch, stack, at, g_args.top);
            }
        }
        bp.checked = epoch;
    }
}
// The rounds but the commonest (a quick test and a plain body that chooses nothing, run in
// while_rounds_alone's own frame): a body that writes or chooses, a condition by its plan.
// Out of line, each instance in a frame of its own.
// `Fixed`: a plain plan's (not Writes) words tested once (see fixed_rounds); none of the
// conditionals' blocks it runs may write one of them (branch_alone).
template <bool Quick, bool Writes, bool Fixed = false>
__attribute__((noinline)) i32 rounds_alone_apart(const Cell* cond, LoopCondition& c, const BodyPlan* cp,
                                                 const BodyEntry& entry, Node node, i32 head) {
    return rounds_alone<Quick, Writes, true, Fixed>(cond, c, cp, entry, g_body_plans[entry.plan], node, head);
}
// The body is the argument after the condition.
__attribute__((noinline)) i32 other_rounds_alone(const Cell* cond, LoopCondition& c) {
    const Cell* body = cond + 1;
    const Node node = series_node(body);
    const i32 head = series_head(body) < 0 ? 0 : series_head(body);
    const BodyEntry& entry = g_body_sets[body_set_index(node, head)].way[0];
    if (entry.key != quiet_key(node, head) || (entry.state != PLAN_READY && entry.state != PLAN_MIXED) ||
        !g_body_plans[entry.plan].rounds_alone_apart || head >= code_length(node))
        return WHILE_SKIP;
    if (g_trace.active || t_step_watch) return WHILE_AT_CONDITION;
    if (!plan_room(g_body_plans[entry.plan], g_args.top)) return WHILE_AT_CONDITION;
    const bool writes = entry.state == PLAN_MIXED;
    // A plain plan's words, tested once for all its rounds (see fixed_rounds); a writing
    // plan's field writes may reach the global context's words (an object of it), so its
    // steps keep their tests.
    const BodyPlan& plan = g_body_plans[entry.plan];
    const bool fixed = !writes && plan.fixed.count && plan.fixed.hold();
    if (!(series_buffer(cond)->flags & SB_NOT_QUICK_CONDITION) && step_loop_condition(cond, c)) {
        if (writes) return rounds_alone_apart<true, true>(cond, c, nullptr, entry, node, head);
        if (fixed) return rounds_alone_apart<true, false, true>(cond, c, nullptr, entry, node, head);
        return rounds_alone_apart<true, false>(cond, c, nullptr, entry, node, head);
    }
    // Nothing in the rounds makes or moves a plan: the condition's stays where it is.
    const BodyPlan* cp = condition_plan(series_node(cond), series_head(cond) < 0 ? 0 : series_head(cond));
    if (!cp) return WHILE_SKIP;
    if (!plan_room(*cp, g_args.top)) return WHILE_AT_CONDITION;
    if (writes) return rounds_alone_apart<false, true>(cond, c, cp, entry, node, head);
    if (fixed) return rounds_alone_apart<false, false, true>(cond, c, cp, entry, node, head);
    return rounds_alone_apart<false, false>(cond, c, cp, entry, node, head);
}
// The commonest rounds: a quick test, a plain body that chooses nothing. Any other (or a
// look that finds neither) answers WHILE_OTHER, for other_rounds_alone: a call from here
// cost these rounds' code registers (fannkuch +0.8 %).
constexpr i32 WHILE_OTHER = INT32_MIN;
// The rounds' steps run here, in one frame, the test read in place: no round can turn tracing
// on. A round run wholly leaves the entry and its plan as they were (only the code's check is
// asked again), and its value is dropped, as while drops it. `Fixed`: the steps' words were
// tested before the first round (FixedWords::hold): in these rounds only the plan's own
// set-words could change them, and FixedWords::make keeps none that they write.
template <bool Fixed>
__attribute__((always_inline)) inline i32 plain_rounds(const Cell* cond, LoopCondition& c, const BodyEntry& entry,
                                                       const BodyPlan& bp, Node node, i32 head) {
    Cell stack[PLAN_STACK];
    for (;;) {
        bool checked;
        if (!plan_current(bp, node, head, checked)) return WHILE_AT_CONDITION;
        const i32 t = loop_condition_round(cond, c);
        if (t <= 0) return t == 0 ? WHILE_ENDED : WHILE_AT_CONDITION;
        // A poke in the steps moves the epoch on: the next round compares the code again.
        const u64 epoch = g_code_epoch;
        const PlanStep* at;
        const PlanResult r =
            run_plan_steps<BodyPlan, true, false, true, false, false, Fixed>(bp, nullptr, stack, &at, checked);
        if (r != PLAN_DONE) [[unlikely]]  // no conditional, exit or call: an expression of the body
            return body_plan_end(const_cast<BodyEntry*>(&entry), bp, r, epoch, stack, at, g_args.top);
        bp.checked = epoch;
    }
}
// Out of line: the words' test and the call stay out of the commonest rounds' frame.
__attribute__((noinline)) i32 fixed_rounds(const Cell* cond, LoopCondition& c, const BodyEntry& entry,
                                           const BodyPlan& bp, Node node, i32 head) {
    return plain_rounds<true>(cond, c, entry, bp, node, head);
}
__attribute__((noinline)) i32 while_rounds_alone(const Cell* cond, const Cell* body, LoopCondition& c) {
    const Node node = series_node(body);
    const i32 head = series_head(body) < 0 ? 0 : series_head(body);
    const BodyEntry& entry = g_body_sets[body_set_index(node, head)].way[0];
    const u64 key = quiet_key(node, head);
    if (entry.key != key || entry.state != PLAN_READY || !g_body_plans[entry.plan].rounds_alone ||
        head >= code_length(node))
        return WHILE_OTHER;
    if (g_trace.active || t_step_watch) return WHILE_AT_CONDITION;
    if ((series_buffer(cond)->flags & SB_NOT_QUICK_CONDITION) || !step_loop_condition(cond, c))
        return WHILE_OTHER;
    // Short of the room the general steps take, they run the rounds and report the overflow.
    const BodyPlan& bp = g_body_plans[entry.plan];
    if (!plan_room(bp, g_args.top)) return WHILE_AT_CONDITION;
    if (bp.fixed.count && bp.fixed.hold()) return fixed_rounds(cond, c, entry, bp, node, head);
    return plain_rounds<false>(cond, c, entry, bp, node, head);
}

// Levels: inside a conditional's block run by its plan (g_branch_depth > 0), out of line so
// that the loops of bodies keep the code they had.
struct NoLevels {};
__attribute__((noinline)) PlanResult loop_step_in_branch(const BodyPlan& p, const PlanStep& s, Cell* stack);
template <bool Levels>
__attribute__((always_inline)) inline PlanResult loop_step_at(const BodyPlan& p, const PlanStep& s, Cell* stack) {
    // Inside a conditional's block: the word's checks are that instance's.
    if (!Levels && g_branch_depth) [[unlikely]] return loop_step_in_branch(p, s, stack);
    const LoopStep& l = s.loop;
    const Cell* fnv = plan_global(l.global, p.cells + s.cell);
    if (type_of(fnv) != T_NATIVE || fnv->data1 != l.entry || fnv->data3 != l.record) return PLAN_GENERAL;
    const uintptr_t floor = t_general_floor ? t_general_floor : general_floor();
    if (reinterpret_cast<uintptr_t>(stack_position()) < floor) return PLAN_GENERAL;
    const Cell* const args = p.cells + s.cell + 1;
    if (l.words) [[unlikely]] {
        const Cell* cache = cache_cell(fnv);
        for (u32 a = 0; a < l.args; ++a) {
            if (!((l.words >> a) & 1)) continue;
            const Cell* v = word_slot(args + a);
            if (!v || !is_plain_word_value(type_of(v)) || !typeset_has(code_cells(cache->data2) + a, type_of(v)))
                return PLAN_GENERAL;
        }
    }
    const Node code = p.near_node;
    const i32 index = i32(&s - p.steps);
    const i32 begin = p.expr_at[index];
    i32 end = begin + 1 + i32(l.args);
    if (!l.last && infix_at(code, end)) return PLAN_GENERAL;
    const i32 next = p.expr_at[index + 1];
    const u32 collections = gc_collection_count();
    const u64 epoch = g_code_epoch;
    // Inside a conditional's block: the conditionals' frames around it opened first.
    const i32 depth = Levels ? g_branch_depth : 0;
    Cell* const top = g_args.top;
    Cell* start = top;
    Status st = 0;
    i32 resume = WHILE_AT_CONDITION;
    if (l.condition != NO_LOOP_CONDITION && !(l.words & 2) && type_of(args + 1) == T_BLOCK) {
        u8& skips = p.alone_skips[l.condition];
        if (skips) --skips;
        else if ((resume = while_rounds_alone(args, args + 1, p.loop_conditions[l.condition])) == WHILE_OTHER) [[unlikely]]
            resume = other_rounds_alone(args, p.loop_conditions[l.condition]);
    }
    if (resume == WHILE_ENDED) {
        set_cell(top, T_UNSET);  // while's value, where the native leaves it
        // Rounds run alone meet no collection, tracer or step watch (they stop short of one).
        if (end == next && g_code_epoch == epoch) [[likely]] {
            if (l.last) stack[0] = *top;
            return PLAN_DONE;
        }
    } else {
        if (resume <= WHILE_SKIP) [[unlikely]] {
            p.alone_skips[l.condition] = ALONE_SKIPS;
            resume = resume == WHILE_SKIP ? WHILE_AT_CONDITION : WHILE_SKIP - 1 - resume;
        }
        const RunningPlan running(u32(&p - g_body_plans));
        [[maybe_unused]] const std::conditional_t<Levels, LevelsRunning, NoLevels> levels;
        const SavedNear saved;
        [[maybe_unused]] const std::conditional_t<Levels, BranchLevelsAside, NoLevels> aside;
        if (Levels) {
            open_branch_levels(depth);
            start = g_args.top;
        }
        set_cell(&g_eval_cell, p.near_header, u32(begin), p.near_node, p.near_data3);
        const Cell word = p.cells[s.cell];
        const Cell fn = *fnv;
        check_native_stack();
        stack_open_frame_at(word.data2, word.data1, FH_INTERP_NATIVE);
        if (!l.words) [[likely]]
            for (u32 a = 0; a < l.args; ++a) stack_push(args + a);
        else
            for (u32 a = 0; a < l.args; ++a) stack_push((l.words >> a) & 1 ? word_slot(args + a) : args + a);
        // while leaves the code as it found it (no epoch to move on after it).
        st = l.condition != NO_LOOP_CONDITION ? while_by_step(p.loop_conditions[l.condition], resume)
                                              : run_native_entry(fn.data1, NONE_REQUESTED.data());
        if (!st) {
            stack_unwind();
            if (const Cell* opv = infix_at(code, end)) st = eval_infix<true>(code, end, start, opv);
            // The value stays at its slot, above the top.
            if (Levels && !st)
                for (i32 i = 0; i < depth; ++i) stack_unwind();
        }
        saved.restore();
    }
    if (st) {
        g_loop_answer = -2 - i32(st);
        return PLAN_STOPPED;
    }
    g_args.top = top;
    // The general steps go on from where it ended, or the block's value is the loop's.
    g_loop_answer = end >= code_length(code) ? -1 : end;
    if (end != next || gc_collection_count() != collections || g_trace.active || t_step_watch) return PLAN_STOPPED;
    if (g_code_epoch == epoch) [[likely]] {
        if (l.last) stack[0] = *start;
        return PLAN_DONE;
    }
    // The last expression's value is at result already.
    // Inside a conditional's block, the blocks around it are not checked here: the rest is
    // the general steps'.
    if (plan_fits(p, code, p.head) && !l.last && !Levels) g_loop_answer = LOOP_RESUME;
    return PLAN_STOPPED;
}
__attribute__((noinline)) PlanResult loop_step_in_branch(const BodyPlan& p, const PlanStep& s, Cell* stack) {
    return loop_step_at<true>(p, s, stack);
}
__attribute__((noinline)) PlanResult loop_step(const BodyPlan& p, const PlanStep& s, Cell* stack) {
    return loop_step_at<false>(p, s, stack);
}

// run_body_steps for a plan that calls or hands over (see GENERAL_STOP).
__attribute__((noinline)) i32 run_mixed_steps(BodyEntry& entry, const BodyPlan& p, Node code, i32 head, Cell* result,
                                              bool checked) {
    // Short of the room the general steps take, they run and report the overflow.
    if (!plan_room(p, result)) return head;
    Cell stack[PLAN_STACK];
    const PlanStep* at;
    // The epoch at which the code was found as the copy holds it: a poke in the steps moves
    // the epoch on (it may have written this very body), so the next run compares again.
    const u64 epoch = g_code_epoch;
    if (p.calls) ++g_calling_plan_runs;
    const PlanResult r = mixed_steps(p, stack, &at, checked);
    if (r == PLAN_BRANCH) [[unlikely]]
        return body_after_stop(&entry, p, code, head, result, checked, epoch, stack, at, r);
    // PLAN_GENERAL or PLAN_STOPPED: one test.
    static_assert(PLAN_STOPPED == PLAN_GENERAL + 1 && PLAN_STOPPED + 1 == PLAN_RESULTS);
    if (r >= PLAN_GENERAL) [[unlikely]] {
        // A loop's step that ended the run (an exit, the rest the general steps'): its answer.
        if (r == PLAN_STOPPED && g_loop_answer != LOOP_RESUME) return g_loop_answer;
        // Run from the caller's frame, this one's gone: in a recursion through the
        // handed-over expression, every level would hold it.
        g_general_stop = {at, epoch, checked, r};
        return GENERAL_STOP;
    }
    // A refusal after a loop's step: the loop's rounds may have moved the set's entries, and
    // `entry` name another body now, whose state the refusal then sets (it only chooses
    // which steps that body runs next).
    return body_plan_end(&entry, p, r, epoch, stack, at, result);
}
// The plan's steps went on to a handed-over expression (run_mixed_steps answered
// GENERAL_STOP): the rest of the run from there.
__attribute__((noinline)) i32 body_after_general(BodyEntry& entry, const BodyPlan& p, Node code, i32 head,
                                                 Cell* result) {
    const GeneralStop g = g_general_stop;
    g_general_stop.at = nullptr;
    // An exit's step (a block such as `[return false]`): no frame of body_after_stop's.
    if (g.at->op == PS_EXIT) return plan_exit(&entry, p, g.at, g.epoch, result);
    return body_after_stop(&entry, p, code, head, result, g.checked, g.epoch, nullptr, g.at, g.r);
}

// A word's value whose call the general steps make: its evaluated arguments before its
// first refinement, -1 for one taken as it stands (a get-word's or lit-word's), from its
// spec. From the argument cache when it is built and its arguments are all evaluated, else
// from the spec itself: the cache is built at the first call, and the conditionals met
// inline have none.
i32 argument_kinds(const Cell* fn, bool quoted[QUIET_CALL_ARGS * 2]) {
    const Cell* cache = cache_cell(fn);
    if (type_of(cache) == T_BLOCK && (cache->data3 & CACHE_BUILT) && (cache->header & CACHE_PLAIN)) {
        const i32 main = i32(unpack(cache).main);
        if (main > i32(QUIET_CALL_ARGS * 2)) return -1;
        for (i32 a = 0; a < main; ++a) quoted[a] = false;
        return main;
    }
    const Node spec = fn->data2;
    const Cell* cells = code_cells(spec);
    const i32 n = code_length(spec);
    i32 main = 0;
    for (i32 i = 0; i < n; ++i) {
        const u32 t = type_of(cells + i);
        if (t == T_REFINEMENT) break;
        if (t != T_WORD && t != T_GET_WORD && t != T_LIT_WORD) continue;
        if (main >= i32(QUIET_CALL_ARGS * 2)) return -1;
        quoted[main++] = t != T_WORD;
    }
    return main;
}
bool skip_expression(const Cell* cells, i32 length, i32& pos, i32 depth, bool& unready);
// The function a path whose head holds an object calls, with its arguments after it: a
// method, `obj/method` or `obj/inner/method`, the field its last word names holding a
// function, as the values stand. &g_none_cell for a path that calls nothing (a plain field,
// a field the object lacks, whose walk raises, a selector other than a word), null for one
// whose call is not told: a function inside it, whose further elements are refinements.
const Cell* method_callee(const Cell* els, i32 head, i32 n) {
    const Cell* value = word_slot(els + head);
    for (i32 i = head + 1; i < n; ++i) {
        const u32 vt = type_of(value);
        if (is_callable(vt)) return nullptr;
        if (vt != T_OBJECT || type_of(els + i) != T_WORD) return &g_none_cell;
        const FieldCacheEntry* field = find_field(object_context(value), word_symbol(els + i));
        if (!field) return &g_none_cell;
        SeriesBuffer* vb = buffer_of(field->values);
        if (u32(field->index) >= u32((vb->tail - vb->offset) >> 4)) return &g_none_cell;
        value = cells_of(vb) + field->index;
    }
    return is_callable(type_of(value)) ? value : &g_none_cell;
}
// A function met whose argument cache is not built (its first call builds it) may be one
// the steps take once it is (pick, poke, an arithmetic action, a pure native): `unready`.
bool skip_term(const Cell* cells, i32 length, i32& pos, i32 depth, bool& unready) {
    if (pos >= length || depth > QUIET_DEPTH) return false;
    const Cell* v = cells + pos++;
    const u32 t = type_of(v);
    if (t == T_SET_WORD || t == T_SET_PATH) return skip_expression(cells, length, pos, depth + 1, unready);
    const Cell* val = nullptr;
    if (t == T_WORD) {
        val = word_slot(v);
    } else if (t == T_PATH) {
        // A path whose head names a function calls it, maybe with refinements: not told.
        const Node node = series_node(v);
        const i32 head = series_head(v);
        if (head < 0 || head >= code_length(node)) return false;
        const Cell* first = code_cells(node) + head;
        const Cell* fv = type_of(first) == T_WORD ? word_slot(first) : nullptr;
        if (!fv || type_of(fv) != T_OBJECT) return !fv || is_plain_word_value(type_of(fv));
        val = method_callee(code_cells(node), head, code_length(node));
        if (val == &g_none_cell) return true;
    } else {
        return true;
    }
    if (!val) return false;
    const u32 vt = type_of(val);
    if (is_plain_word_value(vt)) return true;
    if (!is_callable(vt)) return false;
    // The conditionals' steps need no cache: the general steps run them inline, building none.
    const Cell* cache = cache_cell(val);
    if ((type_of(cache) != T_BLOCK || !(cache->data3 & CACHE_BUILT)) && !(vt == T_NATIVE && is_conditional_entry(val->data1)))
        unready = true;
    bool quoted[QUIET_CALL_ARGS * 2];
    const i32 main = argument_kinds(val, quoted);
    if (main < 0) return false;
    for (i32 a = 0; a < main; ++a) {
        if (quoted[a]) {
            if (pos++ >= length) return false;
        } else if (!skip_expression(cells, length, pos, depth + 1, unready)) {
            return false;
        }
    }
    return true;
}
bool skip_expression(const Cell* cells, i32 length, i32& pos, i32 depth, bool& unready) {
    if (!skip_term(cells, length, pos, depth, unready)) return false;
    while (pos < length && type_of(cells + pos) == T_WORD) {
        const Cell* opv = word_slot(cells + pos);
        if (!opv || type_of(opv) != T_OP) break;
        ++pos;
        if (!skip_term(cells, length, pos, depth, unready)) return false;
    }
    return true;
}

bool expression_end(const Cell* cells, i32 length, i32& pos, bool& unready) {
    return skip_expression(cells, length, pos, 0, unready);
}

QuietCall callee_ready(const Cell& fn, bool misses_later) {
    if (fn.header & (FN_TRACE | FN_NO_TRACE)) return CALL_NEVER;
    CalleeSite site;
    if (const QuietCall r = read_callee(&fn, site)) return r;
    const BodyEntry* e = find_body_entry(site.body, site.head);
    // Not met yet since the last collection, or put off for a later attempt; with
    // misses_later, also a miss counting down after a refusal (a library function refused at
    // its first calls, on other types, plans again once the count runs out).
    if (!e || e->state == PLAN_AT_NEXT_USE || (misses_later && e->state > 0)) return CALL_LATER;
    if (e->state != PLAN_READY && e->state != PLAN_MIXED) return CALL_NEVER;
    return g_body_plans[e->plan].callee == fn.data1 ? CALL_DONE : CALL_NEVER;
}

QuietCall calls_function(const Cell& block, i32 depth) {
    SeriesBuffer* b = buffer_of(series_node(&block));
    const i32 length = i32((b->tail - b->offset) >> 4);
    const Cell* cells = cells_of(b);
    for (i32 i = std::max(series_head(&block), 0); i < length; ++i) {
        const u32 t = type_of(cells + i);
        if (t == T_WORD) {
            const Cell* v = word_slot(cells + i);
            if (v && type_of(v) == T_FUNCTION)
                if (const QuietCall ready = callee_ready(*v); ready != CALL_DONE) return ready;
        } else if (t == T_PAREN && depth > 0) {
            if (const QuietCall inner = calls_function(cells[i], depth - 1); inner != CALL_DONE) return inner;
        }
    }
    return CALL_DONE;
}

// A new entry, a stale plan or a miss whose count ran out: the body planned from its cells
// and values as they stand, and run when it has a plan.
bool plan_call(BodyEntry& entry, const Cell& cell, Node code, i32 head);
__attribute__((noinline)) i32 run_call_plan_entry(BodyEntry& entry, const Cell& cell, Node code, i32 head);
// `cell`: the body's block cell, null when a stale body plan is made again (a call plan is
// then tried at the next attempt).
// A loop's block of one expression that only reads words and literals and applies operators
// (`i < j`, `x <> 1`): the general steps make it inline at less cost than a plan's run. A while
// condition the quick test refused (`condition`) with two operators or more
// (`[root * 2 <= stop]`) keeps its plan: the rounds ask it straight (loop_condition_by_plan),
// and even run as a round it costs less than the general steps' operators; a lone word or one
// operator (`[pos]`) does not pay for the round's way to its plan.
bool general_steps_suffice(const BodyPlan& p, bool condition) {
    u32 operators = 0;
    for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s) {
        if (!(s->op <= PS_WORD || s->op == PS_NOT_OP || s->op == PS_LOCAL_END || (s->op >= PS_OP && s->op < PS_ACTION)))
            return false;
        operators += s->op >= PS_OP && s->op < PS_ACTION;
    }
    return !condition || operators < 2;
}
// A hand-over costs about as much as eight plain steps save (its own entry to the general
// steps, and the mixed runner's tests): with fewer, a body such as a loop round whose
// two `if ... [return false]` are handed over ran slower planned than walked.
constexpr i32 STEPS_PER_HAND_OVER = 8;
// A conditional's block that no plan made (CondStep::general) is handed over when chosen:
// an `if`'s or `unless`'s counts as half a hand-over, an `either`'s as one (one of its blocks
// runs every time, and the one that loops or returns is the one usually chosen).
bool worth_handing_over(const BodyPlan& p) {
    i32 steps = 0, half_hand_overs = 0;
    for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s) {
        // A block of a conditional inside an expression (LOGIC_CHOICE): as an if's.
        if (s->op == PS_GENERAL) half_hand_overs += s->cond.general ? 1 : 2;
        else if (s->op == PS_LOOP) ++half_hand_overs;
        else if (s->op != PS_DROP) ++steps;
        // A block that runs its loops by a plan of its own costs what a loop's step does.
        if (s->op == PS_COND && s->cond.general)
            half_hand_overs += s->cond.loops ? 1 : s->cond.entry == ENTRY_EITHER ? 2 : 1;
    }
    return 2 * steps >= STEPS_PER_HAND_OVER * half_hand_overs;
}
// How long such a block keeps the general steps: until a collection empties the table.
constexpr i32 LOOP_GENERAL = 1 << 30;
// The uses before another attempt at a body whose expressions were all handed over, or whose
// steps were too few beside its hand-overs: such an attempt walks the whole body (every
// handed-over expression's extent), where one that stops at its first refused expression
// costs about half as much; tried a quarter as often, such bodies cost their callers less
// than before hand-overs existed.
constexpr i32 HANDED_OVER_RETRY = 4 * QUIET_RETRY;
// The uses before the next attempt at a body whose attempts found no plan worth running
// `p.refusals` times in a row since the last collection: `uses`, doubled at each such attempt
// up to REFUSED_DOUBLINGS times. The same cells and values make the same verdict, and a
// recursive body refused so (partitions' `parts`, which hands its map's calls over) was
// planned again every 256 of its calls, 8 % of the program's instructions; a body whose words
// have changed meanwhile waits 64 times the count at most.
constexpr u8 REFUSED_DOUBLINGS = 6;
i32 refused_for(BodyPlan& p, i32 uses);

__attribute__((noinline)) i32 make_body_plan(BodyEntry& entry, const Cell* body, Node code, i32 head, Cell* result,
                                             PlanFor way);
i32 refused_for(BodyPlan& p, i32 uses) {
    const u8 doublings = std::min(p.refusals, REFUSED_DOUBLINGS);
    if (p.refusals < REFUSED_DOUBLINGS) ++p.refusals;
    return uses << doublings;
}
// Small, so that a mixed plan's runs pay no planner's frame (see PLAN_MIXED).
__attribute__((noinline)) i32 plan_body(BodyEntry& entry, const Cell* body, Node code, i32 head, Cell* result,
                                        PlanFor way) {
    // A plan that calls or hands over, sent here by the miss count's decrement.
    if (entry.state == PLAN_MIXED - 1) {
        entry.state = PLAN_MIXED;
        return run_mixed_plan_entry(entry, code, head, result);
    }
    return make_body_plan(entry, body, code, head, result, way);
}

// A new entry, a stale plan or a miss whose count ran out: the body planned from its cells
// and values as they stand, and run when it has a plan.
__attribute__((noinline)) i32 make_body_plan(BodyEntry& entry, const Cell* body, Node code, i32 head, Cell* result,
                                             PlanFor way) {
    const bool loop = way == PLAN_FOR_LOOP;
    // The plan whose conditional runs this block stays as it is (see run_branch), as does one
    // whose run is inside an expression it handed over (see body_after_stop).
    if (g_branch_depth && plan_in_branch(entry.plan)) return head;
    if (!g_planning || g_general_steps || g_body_running[entry.plan]) {
        entry = {quiet_key(code, head), QUIET_RETRY, entry.plan};
        return head;
    }
    SeriesBuffer* b = buffer_of(code);
    b->flags |= SB_PLANNED;  // the plan keeps a copy of these cells
    BodyPlan& p = g_body_plans[entry.plan];
    ++p.made;
    const u64 key = quiet_key(code, head);
    // A plan made again for the same body keeps its count of remakes.
    const u32 collections = gc_collection_count();
    const bool same = entry.key == key && p.remakes_at == collections;
    const u8 remakes = same ? p.remakes : 0;
    const u8 call_refused = same ? p.call_refused : 0;
    const u8 refusals = same ? p.refusals : 0;
    p.remakes_at = collections;
    PlannerOf<BodyPlan> planner{p};
    planner.general = true;
    planner.value_conditionals = way != PLAN_FOR_LOOP;
    entry.key = key;
    p.remakes = remakes;
    p.call_refused = call_refused;
    p.refusals = refusals;
    if (!planner.body(cells_of(b), i32((b->tail - b->offset) >> 4), head)) {
        // A body that makes calls may have a call plan.
        if (way == PLAN_FOR_BODY && plan_call(entry, *body, code, head))
            return run_call_plan_entry(entry, *body, code, head);
        // Its only expressions handed over, one for want of a cache (see below): a body that
        // calls this one waits for its plan (callee_ready), so it is tried again soon.
        if (planner.unready && p.remakes < 2) {
            ++p.remakes;
            entry.state = PLAN_AT_NEXT_USE;
            g_plan_at_next_use = true;
            return head;
        }
        // One put off for want of a callee's plan or cache is tried again as before: those come.
        const i32 uses = planner.handed_only && !planner.unready && !call_plan_running(entry) ? HANDED_OVER_RETRY
                                                                                              : QUIET_RETRY;
        entry.state = planner.unready ? uses : refused_for(p, uses);
        return head;
    }
    // An expression handed over for want of a function's cache or its body's plan, which its
    // first calls make: the plan is made at the next use, twice at most until a collection.
    if (planner.unready && p.remakes < 2) {
        ++p.remakes;
        entry.state = PLAN_AT_NEXT_USE;
        g_plan_at_next_use = true;
        return head;
    }
    // A hand-over costs about what a few steps save: a plan whose steps are few beside its
    // handed-over expressions is left to the general steps.
    if (!worth_handing_over(p)) {
        // A conditional whose blocks build blocks by calls (`reduce [make-tree depth - 1 ...]`)
        // hands its blocks over: its call plan makes them.
        if (way == PLAN_FOR_BODY && !planner.unready && !p.call_refused) {
            if (plan_call(entry, *body, code, head)) return run_call_plan_entry(entry, *body, code, head);
            // Refused only because the entry's call plan is still running (a collection emptied
            // the table inside a recursion, whose inner calls come here): tried again soon, not
            // left to the general steps until the next collection.
            if (call_plan_running(entry)) {
                entry.state = QUIET_RETRY;
                return head;
            }
            p.call_refused = 1;
        }
        entry.state = planner.unready ? QUIET_RETRY : refused_for(p, HANDED_OVER_RETRY);
        return head;
    }
    // A conditional's block is run by a plan or handed over, whichever its shape.
    if (loop && !g_branch_depth && general_steps_suffice(p, b->flags & SB_NOT_QUICK_CONDITION)) {
        entry.state = LOOP_GENERAL;
        return head;
    }
    // The step codes the plan holds, a bit each (plans are made often: after every collection).
    static_assert(PS_PICK_TEXT < 64, "a step code's bit fits a u64");
    u64 ops = 0;
    bool one_expression = true;
    for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s) {
        ops |= u64(1) << s->op;
        one_expression &= p.expr_at[s - p.steps] == p.expr_at[0];
    }
    const auto any_of = [ops](std::initializer_list<u8> codes) {
        u64 m = 0;
        for (const u8 c : codes) m |= u64(1) << c;
        return (ops & m) != 0;
    };
    // A set-path's write too: the plain runner keeps the registers it had without one.
    const bool mixed = any_of({PS_GENERAL, PS_CALL, PS_SET_FIELD, PS_SET_ELEMENT, PS_APPEND, PS_LOOP, PS_EXIT});
    const bool chooses = any_of({PS_COND, PS_LOGIC});
    // A quiet callee's call needs none: it refuses rather than show anything (see rounds_alone),
    // and its room's bound holds the loop's two frames and two cells the rounds run without.
    const bool needs_frames = any_of({PS_GENERAL, PS_LOOP, PS_EXIT});
    // all/any and conditionals as values (PS_LOGIC) choose among steps of the plan itself.
    const bool writes = any_of({PS_SET, PS_POKE, PS_POKE_OF, PS_COND});
    p.head = head;
    entry.state = mixed ? PLAN_MIXED : PLAN_READY;
    p.refusals = 0;
    p.rounds_alone = !mixed && !chooses;
    // Writes and calls refuse as other steps do (see alone_steps); a loop, exit or hand-over
    // may need the loop's frames.
    p.rounds_alone_apart = !needs_frames;
    p.reads_only = !mixed && !writes;
    if (p.reads_only) b->flags &= ~SB_NO_CONDITION_PLAN;
    else b->flags |= SB_NO_CONDITION_PLAN;
    p.alone_branch = !mixed && one_expression;
    p.fixed.make(p.steps);
    p.sets_globals = 0;
    for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s)
        if (s->op == PS_SET && !s->set.context) p.sets_globals |= u64(1) << (s->set.global & 63);
    u8 conditions = 0;
    for (PlanStep* s = p.steps; s->op != PS_DONE; ++s) {
        // Where the run goes on after a conditional's block (branch_then), found once here.
        if (s->op == PS_COND) {
            const i32 index = i32(s - p.steps);
            i32 after = index + 1;
            while (p.steps[after].op != PS_DONE && p.expr_at[after] == p.expr_at[index]) ++after;
            static_assert(BODY_STEPS < 256, "a step's index fits CondStep::next");
            s->cond.next = u8(after);
        }
        if (s->op == PS_LOOP && s->loop.entry == ENTRY_WHILE && !(s->loop.words & 1) &&
            conditions < BodyPlan::LOOP_CONDITIONS) {
            p.loop_conditions[conditions].state = LoopCondition::NEVER;  // made at the loop's first start
            p.alone_skips[conditions] = 0;
            s->loop.condition = conditions++;
        }
    }
    ++g_body_plans_made;
    // Made in the running function's body (run_block<true>): a call of that function may run it
    // from a plan (quiet_function_call) when nothing it writes outlives the call.
    p.callee = g_running_context;
    p.branch_callee = g_running_context;
    // A poke or a set-path writes a block or an object that outlives the call.
    for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s) {
        // A conditional's block may write anything, or hand over to the general steps; a
        // handed-over expression may do anything. A call (PS_CALL) is of a callee alike: the
        // plan calls as a callee (see calling_callee_call).
        if ((s->op == PS_SET && s->set.context != g_running_context) || s->op == PS_POKE || s->op == PS_POKE_OF ||
            s->op == PS_GENERAL || s->op == PS_SET_FIELD || s->op == PS_SET_ELEMENT || s->op == PS_APPEND ||
            s->op == PS_LOOP)
            p.callee = p.branch_callee = 0;
        // A quiet call runs a conditional's chosen block by that block's own plan, found and
        // checked at the call (one that no plan makes is the general steps' alone), and ends
        // at a return with its value (see quiet_branches).
        if (s->op == PS_COND) {
            p.callee = 0;
            if (s->cond.general) p.branch_callee = 0;
        }
        if (s->op == PS_EXIT) {
            p.callee = 0;
            if (s->exit.code != CODE_RETURN) p.branch_callee = 0;
        }
    }
    // Remade from a stale plan of the same block: the cell's words are those kept before.
    p.near_node = code;
    if (body) {
        p.near_header = body->header & ~CELL_NEW_LINE;
        p.near_data3 = body->data3;
    }
    if (!mixed) return run_body_steps(entry, p, head, result, false);
    const i32 k = run_mixed_steps(entry, p, code, head, result, false);
    // GENERAL_STOP, or a call's refusal handed over (the expression's position).
    if (k != -1 && g_general_stop.at) [[unlikely]]
        return body_after_general(entry, p, code, head, result);
    return k;
}

void note_branch_miss(Node code, i32 head) {
    // Nothing has run since the look-up: the buffer is where it found it.
    const BodyEntry* e = find_body_entry(code, head);
    if (!e || e->state > PLAN_AT_NEXT_USE || e->state == CALL_PLAN) buffer_of(code)->flags += SB_BRANCH_TRY;
}

__attribute__((noinline)) i32 run_body_plan_entry(BodyEntry& entry, Node code, i32 head, Cell* result) {
    const BodyPlan& p = g_body_plans[entry.plan];
    bool checked;
    if (!plan_current(p, code, head, checked)) return plan_body(entry, nullptr, code, head, result, PLAN_AGAIN);
    return run_body_steps(entry, p, head, result, checked);
}

__attribute__((noinline)) i32 run_mixed_plan_entry(BodyEntry& entry, Node code, i32 head, Cell* result) {
    const BodyPlan& p = g_body_plans[entry.plan];
    bool checked;
    if (!plan_current(p, code, head, checked)) return plan_body(entry, nullptr, code, head, result, PLAN_AGAIN);
    const i32 k = run_mixed_steps(entry, p, code, head, result, checked);
    if (k != -1 && g_general_stop.at) [[unlikely]]
        return body_after_general(entry, p, code, head, result);
    return k;
}

// A function called from a set-word's walk or plan (`s: remainder s + (f i 3 5) 1000003`),
// its arguments in `args`, when its spec is simple (evaluated arguments, /local at most) and
// its body runs wholly by a body plan that writes its own locals alone: the body's value into
// *out. The window is laid out above the argument stack's top as the general call lays it
// out (arguments, /local off, locals none) and the running context pointed at it, then put
// back. Nothing in such a call can fail, allocate, call or be traced, and its writes die
// with the window, so no frame, Near position or handler of the general steps would be
// seen, and a refusal at any step leaves nothing behind: the caller's general steps then
// make the value from the start, calling the function as always. Refused too when the
// general call would be the one to reach the argument stack's or call stack's end or the
// native stack's floor (or a step watch wants every check), so that those stay the general
// steps' to report.
// The call once its record is read (by quiet_function_call, or kept by a plan for this very
// function value, whose tracing flags are then those it was planned with: clear).
// The arguments laid out in the window, each checked against its typeset, the locals after
// them (/local off, the others none): false at an argument refused. The window above the
// stack's top is nobody's until the running context points at it, so a refusal halfway
// leaves nothing behind. One loop per kind of spec, the test of the kind out of it.
__attribute__((always_inline)) inline bool lay_out_window(const CalleeSite& site, const Cell* args, Cell* window) {
    const u32 main = site.main;
    if (site.untyped) {
        for (u32 a = 0; a < main; ++a) {
            if (type_of(args + a) == T_UNSET) return false;
            window[a] = args[a];
        }
    } else {
        const Cell* typesets = code_cells(site.typesets);
        for (u32 a = 0; a < main; ++a) {
            if (!typeset_has(typesets + a, type_of(args + a))) return false;
            window[a] = args[a];
        }
    }
    if (site.locals) {
        set_cell(window + site.main, T_LOGIC, 0);
        for (u32 i = 1; i < site.locals; ++i) set_cell(window + site.main + i, T_NONE);
    }
    return true;
}

// Quiet calls running one inside another (a callee whose plan calls: see
// calling_callee_call), at most QUIET_NESTING deep: a refusal at any depth has every level
// refuse, and the general steps make the outermost value again.
constexpr u32 QUIET_NESTING = 4;
u32 g_quiet_nesting = 0;

__attribute__((always_inline)) inline uintptr_t quiet_cell_room(const CalleeSite& site) {
    return quiet_cell_room(site.main, site.locals);
}

// ---- conditionals and returns in a quiet call ----
//
// A quiet call's plan that meets a whole expression's conditional (PLAN_BRANCH) runs the
// chosen block by that block's own plan, in the same window: the plan the general steps made
// when they ran the block inside this very function (its callee or branch_callee this
// function's context: its words are the window's, and it writes nothing else), found in the
// table and checked against the block's cells at each call. A conditional in that block does
// the same one level up (BRANCH_DEPTH levels at most, as the planner's), and `return` (its
// word still return's native) ends the call with its value, as the general return ends the
// function: the frames between would be the conditionals', none of them its target. Each
// level counts the room its conditional's frame and condition would take, above the call's.
// A block not planned yet (the general steps plan it when they run it), an empty one, a
// refusal or a stale copy at any depth refuses the whole call, which wrote nothing outside
// its window: the general steps make the value again.
enum QuietEnd { QUIET_REFUSED, QUIET_VALUE, QUIET_RETURNED };

template <bool Calls>
__attribute__((always_inline)) inline PlanResult quiet_steps(const BodyPlan& p, Cell* stack, const PlanStep** at,
                                                             bool checked, const PlanStep* from = nullptr,
                                                             i32 top = -1) {
    return run_plan_steps<BodyPlan, true, Calls, true, true, false>(p, nullptr, stack, at, checked, from, top);
}
template <bool Calls>
QuietEnd quiet_branches(const BodyPlan& p, PlanResult r, const PlanStep* at, Cell* stack, bool checked, i32 depth,
                        Cell* value, bool& whole);

// The block the conditional step `s` chose (its condition at stack[0]), at level `depth`:
// QUIET_VALUE with the block's value, or QUIET_RETURNED with return's, at *value.
__attribute__((noinline)) QuietEnd quiet_block(const BodyPlan& p, const PlanStep& s, const Cell* stack, i32 depth,
                                               Cell* value) {
    const CondStep& c = s.cond;
    const bool second = c.entry == ENTRY_EITHER && !value_true(stack);
    const Cell chosen = p.cells[c.block + second];
    const Node node = series_node(&chosen);
    const i32 head = std::max(series_head(&chosen), 0);
    if (head >= code_length(node)) return QUIET_REFUSED;
    const BodyEntry* e = find_body_entry(node, head);
    if (!e || (e->state != PLAN_READY && e->state != PLAN_MIXED)) return QUIET_REFUSED;
    const BodyPlan& bp = g_body_plans[e->plan];
    if (bp.callee != g_running_context && bp.branch_callee != g_running_context) return QUIET_REFUSED;
    // The conditional's frame and its condition, then the block's own room.
    Cell* const top = g_args.top;
    if (!stacks_hold(top + 1, bp.room_cell_bytes, bp.room_frame_bytes + sizeof(CallFrame)) ||
        reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor)
        return QUIET_REFUSED;
    bool checked;
    if (!plan_current(bp, node, head, checked)) return QUIET_REFUSED;
    g_args.top = top + 1;
    g_paren_bytes += sizeof(CallFrame);
    Cell values[PLAN_STACK];
    const PlanStep* at;
    QuietEnd end;
    bool whole;
    if (bp.calls) {
        const PlanResult r = quiet_steps<true>(bp, values, &at, checked);
        end = quiet_branches<true>(bp, r, at, values, checked, depth, value, whole);
    } else {
        const PlanResult r = quiet_steps<false>(bp, values, &at, checked);
        end = quiet_branches<false>(bp, r, at, values, checked, depth, value, whole);
    }
    g_paren_bytes -= sizeof(CallFrame);
    g_args.top = top;
    // Steps edit no code: every check of a run to the end was made at the epoch now.
    if (!checked && whole) bp.checked = g_code_epoch;
    return end;
}

// Whether the compares of the steps from `from` on, which a return stopped short of, find the
// code as the plan's copies hold it: the run then checked all the plan holds, as a run to its
// end does (see plan_current), and the next one at this epoch compares nothing.
__attribute__((noinline)) bool rest_checks_hold(const BodyPlan& p, const PlanStep* from) {
    for (const PlanStep* s = from; s->op != PS_DONE; ++s)
        if (((s->op == PS_PATH || s->op == PS_TARGET) && !same_series(p.cells + s->cell, p.cells + s->field.copy, 2)) ||
            ((s->op == PS_PAREN || s->op == PS_PARENS) &&
             !same_series(p.cells + s->cell, p.cells + s->paren.copy, s->paren.count)))
            return false;
    return true;
}

// The steps of p from where they stopped (r at *at) on, at branch level `depth`: its
// conditionals' blocks run and its steps gone on after each, to the plan's end (QUIET_VALUE,
// its value at *value), a return (QUIET_RETURNED, return's value there) or a refusal.
// `whole`: the run checked all the plan's copies (a return compares those it stopped short of).
template <bool Calls>
__attribute__((noinline)) QuietEnd quiet_branches(const BodyPlan& p, PlanResult r, const PlanStep* at, Cell* stack,
                                                  bool checked, i32 depth, Cell* value, bool& whole) {
    whole = false;
    for (;;) {
        if (r == PLAN_DONE) {
            *value = whole_cell(stack[0]);
            whole = true;
            return QUIET_VALUE;
        }
        // The steps' instance that has PS_EXIT answers PLAN_GENERAL with the value noted; the
        // other refuses at the step, return's argument made at stack[0] (a whole expression's).
        if (at->op == PS_EXIT && r == (Calls ? PLAN_GENERAL : PLAN_FAIL)) {
            const ExitStep& x = at->exit;
            const Cell* fnv = plan_global(x.global, p.cells + at->cell);
            if (x.code != CODE_RETURN || type_of(fnv) != T_NATIVE || fnv->data1 != x.entry || fnv->data3 != x.record)
                return QUIET_REFUSED;
            *value = Calls ? g_exit_value : whole_cell(stack[0]);
            whole = checked || rest_checks_hold(p, at + 1);
            return QUIET_RETURNED;
        }
        if (r != PLAN_BRANCH || depth >= BRANCH_DEPTH) return QUIET_REFUSED;
        const QuietEnd b = quiet_block(p, *at, stack, depth + 1, value);
        if (b != QUIET_VALUE) {
            whole = b == QUIET_RETURNED && (checked || rest_checks_hold(p, at + 1));
            return b;
        }
        stack[0] = *value;
        r = quiet_steps<Calls>(p, stack, &at, checked, at + 1, 0);
    }
}

// calling_callee_call's steps stopped short of the plan's end: PLAN_DONE with the call's value
// at stack[0] (the plan's, or return's), else a refusal. `checked` is set when the run did not
// check all the plan holds (a return stops short of the compares after it), so that the plan
// is not noted checked at this epoch. Out of line: the calls' own steps keep their registers.
__attribute__((noinline)) PlanResult calling_callee_rest(const BodyPlan& p, PlanResult r, const PlanStep* at,
                                                         Cell* stack, bool& checked) {
    Cell value;
    bool whole;
    if (quiet_branches<true>(p, r, at, stack, checked, 0, &value, whole) == QUIET_REFUSED) return PLAN_FAIL;
    stack[0] = value;
    checked |= !whole;
    return PLAN_DONE;
}

// A callee whose plan calls other callees (`step: func [i acc /local k] [k: twice i  mix i acc
// k]`), or runs conditionals' blocks and returns (see quiet_branches): as quiet_site_call,
// from the steps' instance that has PS_CALL. The calls it makes lay
// their windows above this one's and the room its own general steps would take, and count
// that room's frames as parens, so that each level tests the room the general steps would
// have used by then: the stacks are reported full where they would be.
__attribute__((noinline)) QuietCall calling_callee_call(const CalleeSite& site, const BodyPlan& p, const Cell* fn,
                                                        const Cell* args, Cell* out, bool checked) {
    if (g_quiet_nesting >= QUIET_NESTING) return CALL_LATER;
    Cell* const window = g_args.top;
    const uintptr_t cell_room = quiet_cell_room(site);
    if (!stacks_hold(window, cell_room, QUIET_FRAME_ROOM) ||
        reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor)
        return CALL_LATER;
    if (!lay_out_window(site, args, window)) return CALL_LATER;
    const Node saved_running = g_running_context;
    Cell* const saved_running_values = g_running_values;
    g_running_context = fn->data1;
    g_running_values = window;
    g_args.top = reinterpret_cast<Cell*>(reinterpret_cast<uintptr_t>(window) + cell_room);
    g_paren_bytes += QUIET_FRAME_ROOM;
    ++g_quiet_nesting;
    Cell stack[PLAN_STACK];
    const PlanStep* at;
    PlanResult r = quiet_steps<true>(p, stack, &at, checked);
    // A conditional's block or a return (a branch_callee's): PS_GENERAL answers PLAN_GENERAL
    // here, and a callee's plan has none.
    if (r != PLAN_DONE) [[unlikely]]
        r = calling_callee_rest(p, r, at, stack, checked);
    --g_quiet_nesting;
    g_paren_bytes -= QUIET_FRAME_ROOM;
    g_args.top = window;
    g_running_context = saved_running;
    g_running_values = saved_running_values;
    if (r != PLAN_DONE) return CALL_LATER;
    // No step edits code, the calls' none either: the epoch is still the one compared with.
    if (!checked) p.checked = g_code_epoch;
    *out = whole_cell(stack[0]);
    return CALL_DONE;
}

// A plan with conditionals' blocks or returns (branch_callee) runs as one that calls, never kept
// by a site: out of line, so that the plain calls' steps stay as they were.
__attribute__((noinline)) QuietCall branching_callee_call(const CalleeSite& site, const BodyPlan& p, const Cell* fn,
                                                          const Cell* args, Cell* out) {
    if (p.branch_callee != fn->data1) return CALL_NEVER;
    bool checked;
    if (!plan_current(p, site.body, site.head, checked)) return CALL_LATER;
    return calling_callee_call(site, p, fn, args, out, checked);
}

__attribute__((always_inline)) inline QuietCall quiet_site_call(const CalleeSite& site, const Cell* fn,
                                                                const Cell* args, Cell* out) {
    // The plan the last call from this site ran, at the same code epoch and not made again
    // since: the body is as it was then and the plan is still this function's, with no look at
    // the table or the code. The entry's state is not asked: a plan whose entry went back to
    // a miss is still the body's, and its steps check everything they read. A plan that calls
    // is never kept so, and is run by calling_callee_call.
    const BodyPlan* kept = site.plan;
    bool checked = true;
    if (!kept || site.epoch != g_code_epoch || kept->made != site.made) [[unlikely]] {
        const BodySet& set = g_body_sets[site.body_set];
        const BodyEntry* entry = set.way[0].key == site.body_key   ? &set.way[0]
                                 : set.way[1].key == site.body_key ? &set.way[1]
                                                                   : nullptr;
        if (!entry) return CALL_LATER;
        // A mixed plan is a callee only when made plain (its callee set): refused at a quotient.
        if (entry->state != PLAN_READY && entry->state != PLAN_MIXED) return CALL_NEVER;
        kept = &g_body_plans[entry->plan];
        if (kept->callee != fn->data1) return branching_callee_call(site, *kept, fn, args, out);
        if (!plan_current(*kept, site.body, site.head, checked)) return CALL_LATER;
        if (kept->calls) return calling_callee_call(site, *kept, fn, args, out, checked);
    }
    const BodyPlan& p = *kept;
    Cell* const window = g_args.top;
    if (!stacks_hold(window, quiet_cell_room(site), QUIET_FRAME_ROOM) ||
        reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor)
        return CALL_LATER;
    if (!lay_out_window(site, args, window)) return CALL_LATER;
    // The steps read the function's words through the running window alone (the plan was made
    // in its body, so each of them is a local step), and nothing in them can allocate, fail or
    // look a word up through its context: the context's own values are left as they are.
    const Node saved_running = g_running_context;
    Cell* const saved_running_values = g_running_values;
    g_running_context = fn->data1;
    g_running_values = window;
    Cell stack[PLAN_STACK];
    const PlanStep* at;
    const PlanResult r = quiet_steps<false>(p, stack, &at, checked);
    g_running_context = saved_running;
    g_running_values = saved_running_values;
    if (r != PLAN_DONE) return CALL_LATER;
    // Steps edit no code: the epoch is still the one compared with above.
    if (!checked) p.checked = g_code_epoch;
    site.plan = &p;
    site.made = p.made;
    site.epoch = g_code_epoch;
    *out = whole_cell(stack[0]);
    return CALL_DONE;
}

// A call site that calls several functions in turn (`foreach p preds [... p item ...]`)
// keeps the site of the one it was planned with; the others' are kept here, by the same
// rule as a plan's (the record and its built cache are written once; the header, context and
// record compared), until the next collection. A site read once per call cost such a call
// about as much as the callee's body.
QuietCall quiet_function_call(const Cell* fn, const Cell* args, Cell* out) {
    if (fn->header & (FN_TRACE | FN_NO_TRACE)) return CALL_NEVER;
    const Node record = fn->data3;
    KnownCallee& known = g_known_callees[(record ^ record >> 4) % KNOWN_CALLEES];
    const u64 head = head_words(fn);
    if (known.head != head || known.record != record) {
        CalleeSite site;
        if (const QuietCall r = read_callee(fn, site)) return r;
        known = {head, record, site};
    }
    return quiet_site_call(known.site, fn, args, out);
}

// A plan's call of the function value it was made with (see PS_CALL).
__attribute__((noinline)) QuietCall quiet_planned_call(const CalleeSite& site, const Cell* fn, const Cell* args,
                                                       Cell* out) {
    return quiet_site_call(site, fn, args, out);
}

// More bodies in use than the table holds: each pushes another out and is planned again at
// its next use. After the table's entries have all been given away this many times over,
// its sets are doubled. Every plan is forgotten then, as at a collection (the sets' indexes
// change, and a plan running up the stack is protected as it is there), so that the steps
// that keep a set's index (a call site's) find nothing and look again.
constexpr u32 BODY_TURNOVERS = 4;
__attribute__((noinline, cold)) void grow_body_sets() {
    g_body_set_mask = g_body_set_mask * 2 + 1;
    g_body_evictions = 0;
    forget_quiet_misses();
}

// A body not in its set's first way: in the second, or new to the set (see above).
template <bool Loop>
__attribute__((noinline)) i32 body_by_second_way(BodySet& set, const Cell& cell, Node code, i32 head, Cell* result) {
    if (set.way[1].key == quiet_key(code, head)) return body_by_entry<Loop>(set.way[1], cell, code, head, result);
    if (set.way[1].key && ++g_body_evictions > BODY_TURNOVERS * BODY_WAYS * (g_body_set_mask + 1) &&
        g_body_set_mask + 1 < BODY_SETS) [[unlikely]] {
        grow_body_sets();
        return body_by_plan<Loop>(cell, code, head, result);
    }
    std::swap(set.way[0], set.way[1]);
    return plan_body(set.way[0], &cell, code, head, result, Loop ? PLAN_FOR_LOOP : PLAN_FOR_BODY);
}
template i32 body_by_second_way<false>(BodySet& set, const Cell& cell, Node code, i32 head, Cell* result);
template i32 body_by_second_way<true>(BodySet& set, const Cell& cell, Node code, i32 head, Cell* result);

}  // namespace interp

using namespace interp;

i32 loop_condition_by_plan(const Cell* block) {
    if (g_trace.active || t_step_watch) return -1;
    const Node node = series_node(block);
    const i32 head = series_head(block) < 0 ? 0 : series_head(block);
    const BodyPlan* cp = condition_plan(node, head);
    if (!cp || !plan_room(*cp, g_args.top)) return NO_CONDITION_PLAN;
    Cell stack[PLAN_STACK];
    return condition_by_plan(*cp, node, head, stack);
}

u64 body_plans_made() { return g_body_plans_made; }

u32 body_plan_set(Node code, i32 head) { return body_set_index(code, head); }

u64 branches_by_plan() { return g_branches_by_plan; }
u64 plan_exits() { return g_plan_exits; }

u64 branch_hand_overs() { return g_branch_hand_overs; }

u64 general_expressions() { return g_general_expressions; }

u64 calling_plan_runs() { return g_calling_plan_runs; }


}  // namespace kel::ev
