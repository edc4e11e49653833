// Start-up's registration of the library: what the boot sources leave behind, and the
// routines registered from C++ as the language sees them.
#include <string>

#include "eval_support.h"
#include "datatypes/function.h"
#include "library/routines.h"

namespace kel::test::eval {
namespace {

// Evaluates short scripts in the booted runtime and compares each printed result with the expected
// text, then checks the same library from C++. The script tests go through expect_all. The C++
// tests resolve paths with member_slot and match the routine definitions against the cells that
// start-up left at their targets. Together they show that a registered routine can be reached both
// by its word and by its code.
struct Case {
    const char* source;
    const char* expected;
};

// Cases run in list order and share their words, so a later case can use what an earlier one set.
// A failed case does not stop the rest, and its source is printed to identify it.
void expect_all(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

class ConsoleBootTest : public EvalTest {};

TEST_F(ConsoleBootTest, TheConsoleObjectIsTheFullOneAndItsWordsShareTheirFunctions) {
    // The leading colon fetches a function without calling it, so :quit can be compared here
    // without running it. same? asks for identity, which is stricter than equal content.
    expect_all({
        {"object? system/console", "true"},
        {"function? :system/console/run", "true"},
        {"routine? :system/console/init", "true"},
        {"system/console/def-prompt", "\">> \""},
        {"same? system/console/prompt system/console/def-prompt", "true"},
        {"same? :q :quit", "true"},
        {"function? :cli-console-ctx/launch", "true"},
        {"system/console/mode", "mono"},
        {"system/platform", "Linux"},
        {"system/options/binary-base", "16"},
        {"system/catalog/errors/script/code", "300"},
        {"system/catalog/errors/math/type", "\"Math Error\""},
        {"any-object? system/standard/error", "true"},
        {"length? system/lexer/exit-states", "36"},
        {"system/lexer/exit-states/13", "comma"},
        {"system/lexer/exit-states/28", "point"},
        {"datatype? system/lexer/exit-states/3", "true"},
    });
}

// The second list narrows number! to integer!, so 1.5 stops being a number, and then sets it to 1,
// which is no typeset and makes the predicate false. Each change is followed by a case that
// restores number! from saved, so the order of the cases matters.
TEST_F(ConsoleBootTest, TypePredicatesAreExactAndFamiliesFollowTheirTypesets) {
    expect_all({
        {"routine? :block?", "true"},
        {"block? [1]", "true"},
        {"block? 1", "false"},
        {"unset? ()", "true"},
        {"object? make error! [type: 'user id: 'message arg1: \"x\"]", "false"},
        {"any-object? make error! [type: 'user id: 'message arg1: \"x\"]", "true"},
        {"any-string? \"a\"", "true"},
        {"series? [a]", "true"},
        {"number? 1.5", "true"},
        {"any-word? 'a", "true"},
    });
    // A family predicate reads its typeset word afresh at each call.
    expect_all({
        {"saved: number! number!: make typeset! [integer!] number? 1.5", "false"},
        {"number!: saved number? 1.5", "true"},
        {"number!: 1 number? 1", "false"},
        {"number!: saved number? 1", "true"},
    });
}

TEST_F(ConsoleBootTest, LibraryFunctions) {
    // load returns a single value bare and several in a block, while /all gives a block even for
    // one. Empty source has no value to return bare and gives an empty block.
    expect_all({
        {"empty? none", "true"},
        {"empty? []", "true"},
        {"empty? next [1]", "true"},
        {"last [1 2 3]", "3"},
        {"attempt [1 + none]", "none"},
        {"attempt [2]", "2"},
        {"load \"1\"", "1"},
        {"load \"1 2\"", "[1 2]"},
        {"load/all \"1\"", "[1]"},
        {"load \"\"", "[]"},
        {"split-path %a/b/c.kel", "[%a/b/ %c.kel]"},
        {"split-path %c.kel", "[%./ %c.kel]"},
    });
}

TEST_F(ConsoleBootTest, MemberPathsReachObjectFieldsOrRaise) {
    EXPECT_EQ(type_of(lib::member_slot("system/console/init")), T_ROUTINE);
    // The paths fail in different places: at a missing member, below a value that has no members,
    // and at a missing member one level down.
    for (const char* path : {"system/no-such-member", "system/platform/deeper", "system/console/nothing"}) {
        EXPECT_EQ(catch_error([&] { lib::member_slot(path); }), rt::Err::script_invalid_path) << path;
    }
}

TEST_F(ConsoleBootTest, EveryRoutineIsBoundWhereItsDefinitionSays) {
    // A definition naming a source outside the boot order, or a target its source never
    // builds, would leave the routine unreachable.
    for (u32 code = 1; code <= lib::routine_count(); ++code) {
        // Codes start at 1 and run up to and including routine_count.
        const lib::RoutineDef* def = lib::routine_def(code);
        ASSERT_NE(def, nullptr);
        const Cell* value = lib::member_slot(def->target);
        // The type is asserted first because the next step reads the cell as a function record.
        ASSERT_EQ(type_of(value), T_ROUTINE) << def->target;
        const Cell* entry = dt::function_record(value, dt::FN_CODE);
        // A slot holds one code, so two definitions with the same target would fail here for one
        // of them.
        EXPECT_EQ(get_int(entry), i32(code)) << def->target;
    }
}

TEST_F(ConsoleBootTest, RoutinesHaveEntriesAndUnknownCodesHaveNone) {
    EXPECT_GT(lib::routine_count(), 60u);
    EXPECT_EQ(lib::routine_entry(0), nullptr);
    // The count is widened before 1 is added, so the sum cannot wrap round to 0.
    EXPECT_EQ(lib::routine_entry(i64(lib::routine_count()) + 1), nullptr);
    EXPECT_NE(lib::routine_entry(1), nullptr);
}

}  // namespace
}  // namespace kel::test::eval
