// Function bodies whose plans meet in one set of the body-plan table: two of them called
// in turn both stay planned, a third one only costs plans, and a body kept in the second
// way is checked against its code as one in the first way is.
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "datatypes/function.h"
#include "eval_support.h"

namespace kel::test::eval {
namespace {

class BodyTableTest : public EvalTest {
protected:
    // The body block of the function the global word `name` holds.
    static Cell* body_of(const std::string& name) {
        Cell w = dt::load_word(name.c_str());
        const Cell* f = dt::word_value_or_null(&w);
        return dt::function_record(f, dt::FN_BODY);
    }
    static u32 set_of(const std::string& name) {
        const Cell* body = body_of(name);
        return ev::body_plan_set(series_node(body), series_head(body));
    }
    // Defines f1, f2... (`d: a + b  d * k + i`, or the spec and body `made` ends with i) until
    // three bodies meet in one set; answers their names.
    static std::vector<std::string> three_in_one_set(const std::string& made = "[a b /local d] [d: a + b  d * k + ") {
        std::map<u32, std::vector<std::string>> sets;
        for (int i = 1; i < 1000; ++i) {
            std::string name = "f" + std::to_string(i);
            std::string source = name + ": func " + made + std::to_string(i) + "] 0";
            EXPECT_EQ(run(source.c_str()), "0");
            std::vector<std::string>& names = sets[set_of(name)];
            names.push_back(name);
            if (names.size() == 3) return names;
        }
        ADD_FAILURE() << "no three bodies in one set";
        return {};
    }
    static int index_of(const std::string& name) { return std::stoi(name.substr(1)); }
};

TEST_F(BodyTableTest, BodiesMeetingInOneSetStayPlanned) {
    run("k: 3");
    const std::vector<std::string> f = three_in_one_set();
    ASSERT_EQ(f.size(), 3u);
    const std::string a = f[0], b = f[1], c = f[2];
    const int ia = index_of(a), ib = index_of(b), ic = index_of(c);

    // Two in turn: planned once each (a collection empties the table: a stress build may
    // collect while the loop is loaded, never inside it, which allocates nothing).
    std::string two = "s: 0 loop 20 [s: s + (" + a + " 1 2) + (" + b + " 1 2)] s";
    u64 before = ev::body_plans_made();
    EXPECT_EQ(run(two.c_str()), std::to_string(20 * (9 + ia + 9 + ib)));
    EXPECT_LE(ev::body_plans_made() - before, 4u);

    // Three in turn: each may be planned again, and every answer is still right.
    std::string three = "s: 0 loop 20 [s: s + (" + a + " 1 2) + (" + b + " 1 2) + (" + c + " 1 2)] s";
    EXPECT_EQ(run(three.c_str()), std::to_string(20 * (27 + ia + ib + ic)));

    // Back to two: the first one, called last, is in the second way. Its body edited, a
    // global it reads changed, the global context grown, and a collection: each is seen.
    EXPECT_EQ(run(two.c_str()), std::to_string(20 * (18 + ia + ib)));
    Cell* body = body_of(a);
    rt::SeriesBuffer* cells = rt::buffer_of(series_node(body));
    Cell* last = rt::cells_of(cells) + ((cells->tail - cells->offset) >> 4) - 1;
    ASSERT_EQ(type_of(last), T_INTEGER);
    set_int_payload(last, 1000);
    std::string pair = "reduce [" + a + " 1 2 " + b + " 1 2]";
    EXPECT_EQ(run(pair.c_str()), "[1009 " + std::to_string(9 + ib) + "]");
    run("k: 5");
    EXPECT_EQ(run(pair.c_str()), "[1015 " + std::to_string(15 + ib) + "]");
    run("grown-1: grown-2: grown-3: 0");
    EXPECT_EQ(run(pair.c_str()), "[1015 " + std::to_string(15 + ib) + "]");
    run("recycle");
    EXPECT_EQ(run(pair.c_str()), "[1015 " + std::to_string(15 + ib) + "]");
    EXPECT_EQ(run(two.c_str()), std::to_string(20 * (30 + 1000 + ib)));
}

// The boot runs with planning off. What it met must be planned at its next run once
// planning is on again, not left as a miss for dozens of calls or a plan-less entry for good.
TEST_F(BodyTableTest, CodeMetWhilePlanningIsOffIsPlannedAtItsNextRun) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("g: func [a b /local d] [d: a + b  d * 2]");
    const char* calls = "s: 0 loop 10 [s: s + g 1 2] s";
    ev::set_planning(false);
    const u64 before = ev::body_plans_made();
    EXPECT_EQ(run(calls), "60");
    EXPECT_EQ(ev::body_plans_made(), before);
    ev::set_planning(true);
    EXPECT_EQ(run(calls), "60");
    EXPECT_GT(ev::body_plans_made(), before);
}

// With the general steps alone, the same code gives the same answers and no plan is made;
// switched back, the code is planned again at its next run.
TEST_F(BodyTableTest, TheGeneralStepsAloneMakeNoPlan) {
    run("h: func [a b /local d] [d: a + b  d * 3]");
    const char* calls = "s: 0 repeat i 10 [s: s + h i 2] s";
    ev::set_general_steps(true);
    const u64 before = ev::body_plans_made();
    EXPECT_EQ(run(calls), "225");
    EXPECT_EQ(ev::body_plans_made(), before);
    ev::set_general_steps(false);
    EXPECT_EQ(run(calls), "225");
    EXPECT_GT(ev::body_plans_made(), before);
}

// A loop's conditional runs the block it chose by that block's own plan (blocks of one
// expression run inline, see eval_inline_conditionals.txt); a refusal inside the block after
// its first expression hands the rest to the general steps, whose error it is.
TEST_F(BodyTableTest, ConditionalsRunTheirBlocksByPlans) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("even? 1");
    run("c: func [n /local x s h] [x: n  s: 0  h: 0  while [x <> 1] [either even? x [x: x / 2  h: h + 1] [x: 3 * x + 1]  "
        "s: s + 1]  s * 1000 + h]");
    const u64 by_plan = ev::branches_by_plan(), handed = ev::branch_hand_overs();
    EXPECT_EQ(run("c 27"), "111070");
    EXPECT_GT(ev::branches_by_plan() - by_plan, 100u);
    EXPECT_EQ(ev::branch_hand_overs(), handed);
    run("g: func [x /local y] [while [x > 0] [x: x - 1  if x < 100 [y: x  y: y + 1  y: y + \"s\"]]]");
    EXPECT_EQ(run("e: try [g 5]  reduce [e/id e/near]"), "[expect-arg [y: y + \"s\"]]");
    EXPECT_EQ(ev::branch_hand_overs(), handed + 1);
}

// A conditional whose block holds a loop runs that block by its plan, the loop one of its
// steps inside the conditional's frame: nothing is handed to the general steps.
TEST_F(BodyTableTest, ConditionalsWithLoopsInTheirBlocks) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("flags: copy []  loop 200 [append flags true]  count: 0  i: 2  j: 0");
    const u64 by_plan = ev::branches_by_plan(), handed = ev::branch_hand_overs();
    EXPECT_EQ(run("while [i <= 200] [if pick flags i [count: count + 1  j: i * i  "
                  "while [j <= 200] [poke flags j false  j: j + i]]  i: i + 1]  count"),
              "46");
    EXPECT_GT(ev::branches_by_plan() - by_plan, 40u);
    EXPECT_EQ(ev::branch_hand_overs(), handed);
}

// A conditional's block that returns or breaks runs by its plan, the exit one of its steps:
// nothing is handed to the general steps.
TEST_F(BodyTableTest, ExitsFromConditionalsRunByPlans) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("f: func [n /local i] [i: 0  while [i < 10] [i: i + 1  if i = n [return i * 100]]  -1]");
    run("g: func [n] [foreach x [1 2 3 4] [if x = n [break]]  n]");
    const u64 exits = ev::plan_exits(), handed = ev::branch_hand_overs();
    EXPECT_EQ(run("s: 0  repeat k 200 [s: s + f remainder k 12]  s"), "91568");
    EXPECT_EQ(run("s: 0  repeat k 200 [s: s + g remainder k 6]  s"), "498");
    EXPECT_GT(ev::plan_exits() - exits, 200u);
    EXPECT_EQ(ev::branch_hand_overs(), handed);
}

// A call site keeps the plan its callee ran by last, and takes it again at the same code
// epoch without the table: two bodies of the callee's set planned meanwhile (no code edited,
// so the epoch stays) give its plan to another body, and the site must not run that one.
// The bodies read no argument: another's plan run in the callee's place would answer.
TEST_F(BodyTableTest, ACallSiteKeepsItsCalleesPlanOnlyWhileThePlanIsItsBodys) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("k: 3");
    const std::vector<std::string> f = three_in_one_set("[a b] [k * 100 + ");
    ASSERT_EQ(f.size(), 3u);
    const std::string a = f[0], b = f[1], c = f[2];
    const int ia = index_of(a), ib = index_of(b), ic = index_of(c);
    // Round 150 calls b and c for the first time (the general steps, which plan them); the
    // rounds after it call a from the same site again.
    std::string loop = "s: t: i: 0  loop 200 [i: i + 1  s: s + (" + a + " 1 2)  if i = 150 [t: (" + b + " 1 2) + (" +
                       c + " 1 2)]]  reduce [s t]";
    EXPECT_EQ(run(loop.c_str()), "[" + std::to_string(200 * (300 + ia)) + " " + std::to_string(600 + ib + ic) + "]");
}

// A round with expressions no step makes runs the others by its plan and hands those to the
// general steps at their places, when its steps are enough beside them to pay for that; a round that calls a function whose body has a plan of its
// own runs as one plan, the call among its steps.
TEST_F(BodyTableTest, PartlyPlannedRoundsAndCallsInPlans) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("out: copy []  i: 0  s: t: u: 0");
    const u64 handed = ev::general_expressions();
    EXPECT_EQ(run("while [i < 300] [i: i + 1  insert tail out i  s: i * 2  t: s - i  u: t + s  s: u - t]  "
                  "reduce [s length? out last out]"),
              "[600 300 300]");
    EXPECT_GT(ev::general_expressions() - handed, 200u);
    // A plain append is a step: only the rounds that find the block full hand it over, for
    // the general steps to grow it.
    run("out: copy []  i: 0");
    const u64 before = ev::general_expressions();
    EXPECT_EQ(run("while [i < 300] [i: i + 1  append out i  s: i * 2  t: s - i  u: t + s  s: u - t]  "
                  "reduce [s length? out last out]"),
              "[600 300 300]");
    EXPECT_GT(ev::general_expressions() - before, 0u);
    EXPECT_LT(ev::general_expressions() - before, 30u);
    run("a: func [i j] [i * j + 1]");
    const u64 general = ev::general_expressions(), calling = ev::calling_plan_runs();
    EXPECT_EQ(run("s: 0  j: 0  while [j < 300] [s: s + (a j 2)  j: j + 1]  s"), "90000");
    EXPECT_EQ(ev::general_expressions(), general);
    EXPECT_GT(ev::calling_plan_runs() - calling, 200u);
}

// An arithmetic action called inside a paren, met by the round's first plan before any call
// has built its cache: the round is planned again at its next use rather than handing the
// expression over at every round. (xor~ is called by nothing before: its cache is unbuilt.)
TEST_F(BodyTableTest, AnActionInAParenWhoseCacheIsUnbuiltIsPlannedOnceBuilt) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("i: 0  s: 0");
    const u64 before = ev::general_expressions();
    EXPECT_EQ(run("while [i < 300] [i: i + 1  s: s + (xor~ i 5) - 1]  s"), "44858");
    EXPECT_LT(ev::general_expressions() - before, 30u);
}

// A function whose body is one conditional with blocks of values is called from a round's
// arithmetic by the round's plan, the call among its steps; one whose block the steps cannot
// make alone (a set-word before the value) still runs its own body by a plan: the choice
// tried first and given up leaves nothing behind.
TEST_F(BodyTableTest, CallsOfConditionalBodiesInPlans) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("at: func [i j] [either any [i < 1 j < 1] [0] [i * 10 + j]]  at 1 1  at 2 2");
    const u64 general = ev::general_expressions(), calling = ev::calling_plan_runs();
    EXPECT_EQ(run("s: 0  j: 0  while [j < 300] [s: s + (at j - 1 2) + (at 2 j)  j: j + 1]  s"), "496936");
    EXPECT_EQ(ev::general_expressions(), general);
    EXPECT_GT(ev::calling_plan_runs() - calling, 200u);
    // The blocks look like values but a step refuses one (pick of a string), and a block
    // with a set-word: the body is planned once, as before, and its answers are the same. The
    // rounds allocate nothing; a stress build's collection before them (loading the code)
    // empties the plans' table, and the round's, the body's and its block's are made again.
    run("s: \"abcdef\"");
    const char* cases[][3] = {
        {"[either x > 2 [pick s x] [#\"-\"]]", "n: 0  repeat i 300 [if #\"c\" = b remainder i 5 [n: n + 1]]  n", "60"},
        {"[either x > 2 [x * 3] [y: x * 2  y + 1]]", "n: 0  repeat i 300 [n: n + b remainder i 5]  n", "1800"},
    };
    for (const auto& [body, loop, answer] : cases) {
        run((std::string("b: func [x /local y] ") + body + "  b 1  b 5").c_str());
        EXPECT_EQ(run(loop), answer) << body;
        const u64 made = ev::body_plans_made();
        EXPECT_EQ(run(loop), answer) << body;
        EXPECT_LE(ev::body_plans_made() - made, 3u) << body;
    }
}

// A round that is little more than one `either` whose block holds a loop (`until [either i = n
// [done: true] [... while [...] [...] ...] done]`) is planned: that block runs by a plan of its
// own, its loop among its steps, which the plan's cost rule counts as a loop's step and not
// as a hand-over to the general steps.
TEST_F(BodyTableTest, ARoundOfAConditionalWhoseBlockLoopsIsPlanned) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    run("f: func [n /local i j s done] [i: 0  s: 0  done: false  until [either i = n [done: true] "
        "[j: 0  while [j < i] [j: j + 1]  s: s + j  i: i + 1]  done]  s]");
    const u64 by_plan = ev::branches_by_plan();
    EXPECT_EQ(run("f 100"), "4950");
    EXPECT_GT(ev::branches_by_plan() - by_plan, 90u);
    // A block that hands an expression to the general steps keeps the cost rule's hand-over,
    // however many steps its own plan has.
    run("g: func [n /local i j s t done] [i: 0  s: 0  t: 0  done: false  until [either i = n [done: true] "
        "[j: 0  while [j < i] [j: j + 1]  s: s + j  s: s * 1  s: s - 0  t: t + 1  t: t * 1  t: t + length? form j  "
        "i: i + 1]  done]  s + t]");
    const u64 before = ev::branches_by_plan();
    EXPECT_EQ(run("g 100"), "5240");
    EXPECT_EQ(ev::branches_by_plan(), before);
}

TEST_F(BodyTableTest, AConditionalsBlockCallingASmallTypedFunctionRunsByItsPlan) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    // A dynamic-programming row: `last` (a library function with a typed argument) in
    // either's block is a call step of the block's plan, not a hand-over of the conditional.
    run("row: func [a /local cur j] [cur: copy [0]  j: 1  while [j <= length? a] [either (pick a j) = 1 "
        "[append cur 1 + last cur] [append cur max 0 (last cur) - 1]  j: j + 1]  last cur]");
    run("bits: copy []  repeat i 300 [append bits either 0 = remainder i 3 [0] [1]]");
    // The first run's rounds come before `last` has a plan of its own (its first calls make
    // it): the round is put off to its next uses, twice, and then until a collection.
    EXPECT_EQ(run("row bits"), "100");
    run("recycle");
    EXPECT_EQ(run("row bits"), "100");
    const u64 by_plan = ev::branches_by_plan();
    EXPECT_EQ(run("row bits"), "100");
    EXPECT_GT(ev::branches_by_plan() - by_plan, 150u);
    // A block calling a function whose body never runs by a plan keeps the hand-over.
    run("slow: func [b [block!]] [foreach x b [] last b]");
    run("row2: func [a /local cur j] [cur: copy [0]  j: 1  while [j <= length? a] [either (pick a j) = 1 "
        "[append cur 1 + slow cur] [append cur 0]  j: j + 1]  last cur]");
    const u64 before = ev::branches_by_plan();
    EXPECT_EQ(run("row2 bits"), "0");
    EXPECT_EQ(ev::branches_by_plan(), before);
}

// A collection empties the table while a recursion runs by its call plan: the inner calls
// that plan the body again meet the plan still running, which cannot be replaced then. The
// recursion's later calls, once it has returned, must find a call plan again soon, not leave
// the body to the general steps for hundreds of calls or until the next collection. Two
// bodies: one whose plan has steps but too few beside its hand-overs (refused until the next
// collection), one whose body plan would hand over every expression (for 256 calls). In this
// order each meets its refusal (the other way round the second did not: which slot an entry
// takes after a collection depends on what was planned before it).
TEST_F(BodyTableTest, ACallPlanRunningThroughACollectionIsMadeAgainAfterIt) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    if (KEL_GC_STRESS) GTEST_SKIP() << "a collection per allocation empties the table at every append";
    // note runs by its own call plan but at depth 7 of a walk that sets `once`, where it
    // collects by the general steps.
    run("once: false  hook: func [x] [once: false  recycle  x]");
    run("note: func [x] [either x = 7 [either once [hook x] [x]] [x]]");
    run("data: copy []  repeat i 20 [append data i]");
    const std::pair<const char*, const char*> walkers[] = {
        {"step", "[either tail? a [out] [either (first a) > 0 [append out note first a  step out next a] [step out next a]]]"},
        {"walk", "[either tail? a [out] [append out note first a  walk out next a]]"},
    };
    for (const auto& [name, body] : walkers) {
        SCOPED_TRACE(name);
        run((std::string(name) + ": func [out a] " + body).c_str());
        const std::string walks = std::string("s: 0  loop 40 [s: s + length? ") + name + " copy [] data]  s";
        EXPECT_EQ(run(walks.c_str()), "800");
        u64 before = ev::call_plan_entries();
        EXPECT_EQ(run(walks.c_str()), "800");
        // Each walk enters its own plan once and note's twenty times.
        const u64 planned = ev::call_plan_entries() - before;
        ASSERT_GE(planned, 40u * 21);
        EXPECT_EQ(run((std::string("once: true  length? ") + name + " copy [] data").c_str()), "20");
        before = ev::call_plan_entries();
        EXPECT_EQ(run(walks.c_str()), "800");
        // Those that come before the entry's retry count runs out take the general steps.
        EXPECT_GE(ev::call_plan_entries() - before, planned - 5);
    }
}

}  // namespace
}  // namespace kel::test::eval
