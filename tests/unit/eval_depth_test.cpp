// Deep recursion ends in internal/stack-overflow whatever the native stack, code that edits
// the block it runs in stays safe, and the inline operators answer as the actions do.
#include <pthread.h>

#include <functional>

#include "eval_support.h"
#include "runtime/gc.h"
#include "runtime/memory.h"

namespace kel::test::eval {
namespace {

class DepthTest : public EvalTest {};

constexpr const char* OVERFLOW_REPORT = "stack-overflow";

// Runs `body` on a thread with a native stack of `bytes`: the console's, or a small one as an
// embedding program might give.
void on_stack(size_t bytes, const std::function<void()>& body) {
    struct Job {
        const std::function<void()>* body;
    } job{&body};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    auto run_job = [](void* p) -> void* {
        rt::gc_attach_current_thread();
        (*static_cast<Job*>(p)->body)();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run_job, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    rt::gc_attach_current_thread();
}

// On the console's native stack: the sanitizers' frames, down the general steps alone, take
// more than the test runner's 8 MiB for it.
constexpr size_t CONSOLE_STACK = size_t(56) << 20;

TEST_F(DepthTest, RecursionAThousandDeepWorks) {
    std::string out;
    on_stack(CONSOLE_STACK, [&] { out = run("f: func [n] [either n = 0 [0] [1 + f n - 1]] f 1000"); });
    EXPECT_EQ(out, "1000");
}

TEST_F(DepthTest, EndlessRecursionIsAnError) {
    for (const char* source : {
             "f: func [] [f] e: try [f] e/id",
             "f: func [n] [1 + f n] e: try [f 1] e/id",
             "f: func [] [do [f]] e: try [f] e/id",
             "b: [do b] e: try [do b] e/id",
             // Through the conditionals a body runs inline, and through ones met elsewhere:
             // a block that holds itself, a paren that holds itself.
             "f: func [n] [either n > 0 [f n + 1] [0]] e: try [f 1] e/id",
             "f: func [] [x: 1 if true [f]] e: try [f] e/id",
             "b: copy [either true] append/only b b append/only b b e: try [do b] e/id",
             "p: to paren! [] append/only p p e: try [do p] e/id",
         })
        EXPECT_EQ(run(source), OVERFLOW_REPORT) << source;
    // A long chain of prefix calls without any block between them.
    std::string chain = "e: try [";
    for (int i = 0; i < 30000; ++i) chain += "negate ";
    chain += "1] e/id";
    EXPECT_EQ(run(chain.c_str()), OVERFLOW_REPORT);
    // Afterwards everything works as before.
    EXPECT_EQ(run("f: func [n] [either n = 0 [0] [1 + f n - 1]] f 100"), "100");
}

TEST_F(DepthTest, SmallNativeStackStillEndsInAnError) {
    std::string out;
    on_stack(size_t(2) << 20, [&] { out = run("f: func [n] [1 + f n] e: try [f 1] e/id"); });
    EXPECT_EQ(out, OVERFLOW_REPORT);
    on_stack(size_t(2) << 20, [&] { out = run("f: func [n] [either n > 0 [f n + 1] [0]] e: try [f 1] e/id"); });
    EXPECT_EQ(out, OVERFLOW_REPORT);
}

// A watch that stops every run after a fixed number of checks, until it is reset.
int g_watch_checks = 0;
void stop_after_a_thousand() {
    if (++g_watch_checks > 1000) rt::raise_error(rt::Err::internal_too_deep);
}

TEST_F(DepthTest, StepWatchStopsEndlessRuns) {
    ev::set_step_watch(stop_after_a_thousand);
    for (const char* source : {
             "forever []",
             "loop 2147483647 [1 + 1]",
             "repeat i 2147483647 [x: i * 2]",
             "o: context [x: 0] repeat i 2147483647 [o/x: i]",
             "while [true] [attempt [1]]",
             "i: 0 while [i < 1] []",
             "forever [try [forever []]]",
             "f: does [f] f",
             "f: does [either true [g] [0]] g: does [f] f",
             // parse rules that edit their input repeat without starting a block or call.
             "parse \"a\" [any [insert \"x\"]]",
             "parse [a] [some [insert 1]]",
             "parse \"a\" [while [none]]",
         }) {
        g_watch_checks = 0;
        EXPECT_NE(run(source).find("too deep"), std::string::npos) << source;
    }
    ev::set_step_watch(nullptr);
    // Without the watch the same thread's checks are back to the native stack alone.
    EXPECT_EQ(run("n: 0 loop 5000 [n: n + 1] n"), "5000");
    EXPECT_EQ(run("f: func [] [f] e: try [f] e/id"), OVERFLOW_REPORT);
}

// A series memory limit stops every way of growing a series with the catchable
// internal/no-memory, one native call that grows by itself among them.
TEST_F(DepthTest, SeriesMemoryLimitStopsGrowth) {
    rt::g_series_memory_limit = rt::g_memory.total_os_bytes + (u64(16) << 20);
    for (const char* source : {
             "e: try [append/dup copy \"\" #\"x\" 100000000] e/id",
             "e: try [insert/dup copy [] 1 10000000] e/id",
             "e: try [make binary! 100000000] e/id",
             "s: copy \"a\" e: try [parse s [any [insert \"xxxxxxxxxxxxxxxx\"]]] e/id",
             "b: copy [] e: try [forever [append b b append b 1]] e/id",
         }) {
        rt::gc_collect();
        EXPECT_EQ(run(source), "no-memory") << source;
    }
    rt::g_series_memory_limit = 0;
    EXPECT_EQ(run("length? append/dup copy \"\" #\"x\" 20000000"), "20000000");
}

TEST_F(DepthTest, CodeThatEditsItsOwnBlock) {
    struct Case {
        const char* source;
        const char* expected;
    };
    for (Case c : {
             // The walk sees the block as it is now: appended values are evaluated too.
             Case{"b: [append b 1 append b 2 length? b] do b", "2"},
             Case{"b: [clear b 1 2 3] do b", "[]"},
             Case{"b: [remove b 5 6] do b", "6"},
             // Growing far beyond the original buffer, with collections in between.
             Case{"b: [loop 2000 [append b 1] recycle clear b 7] do b", "[]"},
             Case{"b: [x: length? b loop 5000 [append/only b [1 2 3]] recycle x] do b", "[1 2 3]"},
         })
        EXPECT_EQ(run(c.source), c.expected) << c.source;
}

TEST_F(DepthTest, InlineOperatorsAnswerAsTheActions) {
    // Thousands of small programs whose subject is arithmetic: where every allocation
    // collects, each still meets collections at every 16th.
    const rt::GcStressInterval wider(16);
    const char* values[] = {"0", "-1", "7", "2147483647", "-2147483648", "65536", "1.5", "1e308"};
    const char* ops[][2] = {{"+", "add"},      {"-", "subtract"}, {"*", "multiply"},
                            {"and", "and~"},   {"or", "or~"},     {"xor", "xor~"},
                            {"<", "lesser?"},  {">", "greater?"}, {"<=", "lesser-or-equal?"},
                            {">=", "greater-or-equal?"},          {"=", "equal?"},
                            {"<>", "not-equal?"},                 {"==", "strict-equal?"}};
    for (const char* a : values)
        for (const char* b : values)
            for (auto& op : ops) {
                std::string infix = std::string("x: ") + b + " " + a + " " + op[0] + " x";
                std::string prefix = std::string(op[1]) + " " + a + " " + b;
                std::string expr = std::string(a) + " " + op[0] + " (0 + " + b + ")";
                // An error names the word called (+ or add): compare what follows it.
                auto head = [](std::string s) {
                    if (s.rfind("***", 0) != 0) return s;
                    s = s.substr(0, s.find('\n'));
                    size_t at = s.find("Error: ");
                    return s.substr(0, at) + s.substr(s.find(' ', at + 7));
                };
                std::string expected = head(run(prefix.c_str()));
                EXPECT_EQ(head(run(infix.c_str())), expected) << infix;
                EXPECT_EQ(head(run(expr.c_str())), expected) << expr;
            }
}

}  // namespace
}  // namespace kel::test::eval
