// Block paths and all/any blocks are steps of a body plan: a function whose body holds them
// is planned once and then runs by its plan, its answers the general steps'.
#include "eval_support.h"
#include "runtime/gc.h"

namespace kel::test::eval {
namespace {

class PathStepsTest : public EvalTest {};

TEST_F(PathStepsTest, BodiesWithBlockPathsAndLogicBlocksArePlanned) {
    if (ev::g_general_steps) GTEST_SKIP() << "the general steps alone make no plan";
    // The natives' argument caches, which the steps check, are built by a first general call.
    run("all [1]  any [1]  none? 1");
    struct Case {
        const char* body;
        const char* answer;
    };
    const Case cases[] = {
        {"d: v/1 + v/:i + v/3/2  all [d > 0  any [v/:i = 5  d]]", "7"},
        {"either none? v/3/:i [0] [v/:i * 10]", "20"},
        {"any [v/:i > 5  all [v/1 = 1  v/3/:i - 1]]", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        run((std::string("f: func [v i /local d] [") + c.body + "]").c_str());
        // Planned at the first call (a conditional's block at its first run too), then
        // run by the plan: not planned again at every call. A collection empties the table
        // (the stress build collects at the loop's allocations): once more after each at most.
        const u64 before = ev::body_plans_made();
        EXPECT_EQ(run("f [1 2 [3 4]] 2"), c.answer);
        const u64 planned = ev::body_plans_made();
        EXPECT_GE(planned - before, 1u);
        const u32 collections = rt::gc_collection_count();
        EXPECT_EQ(run("r: none  loop 20 [r: f [1 2 [3 4]] 2]  r"), c.answer);
        const u64 collected = rt::gc_collection_count() - collections;
        EXPECT_LE(ev::body_plans_made() - planned, (planned - before) * (1 + collected));
    }
}

}  // namespace
}  // namespace kel::test::eval
