// The interpreter's inline sums and differences of pair! and tuple! (evaluator/fast_math.h)
// against the datatypes' own add and subtract: every operand pair the inline step takes must
// give the action's cell word for word (type, length, flags, overflow to points, clamped
// bytes); the operands it leaves to the action must find the left operand untouched.
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "datatypes/geometry.h"
#include "evaluator/fast_math.h"
#include "number_helpers.h"

namespace kel {
namespace {

using namespace test;

constexpr i32 MAX32 = 2147483647, MIN32 = -2147483647 - 1;

Cell pair_cell(i32 x, i32 y) {
    Cell c;
    set_cell(&c, 0);
    return *dt::make_pair_at(&c, x, y);
}

Cell tuple_cell(std::initializer_list<u8> bytes) {
    Cell c;
    set_cell(&c, 0);
    std::vector<u8> v(bytes);
    return *dt::make_tuple_at(&c, v.data(), u32(v.size()));
}

std::string words(const Cell& c) {
    std::ostringstream s;
    s << std::hex << c.header << ' ' << c.data1 << ' ' << c.data2 << ' ' << c.data3;
    return s.str();
}

// left op right through the inline step, which must take it exactly when `taken` says, and
// through the action.
void expect_as_action(int action, const Cell& left, const Cell& right, bool taken) {
    const std::string label = std::string(action == A_ADD ? "add " : "subtract ") + words(left) + " / " + words(right);
    Cell inlined = left;
    const bool took = ev::fast_math(action == A_ADD ? 0 : 1, &inlined, &right);
    ASSERT_EQ(took, taken) << label;
    if (!took) {
        EXPECT_EQ(words(inlined), words(left)) << label << ": the left operand changed";
        return;
    }
    EXPECT_EQ(words(inlined), words(run_stack_action(action, left, right))) << label;
}

bool fits(i64 v) { return v >= MIN32 && v <= MAX32; }

class InlineCompoundMath : public RuntimeTest {};

// Components at the 32-bit edges with a pair or an integer: a component past 32 bits is the
// action's (its points compute it), every other result the same pair.
TEST_F(InlineCompoundMath, PairsAgreeWithTheAction) {
    const i32 values[] = {0, 1, -1, 7, -100000, MAX32, MAX32 - 1, MIN32, MIN32 + 1};
    for (i32 x : values)
        for (i32 y : {0, -3, MAX32, MIN32})
            for (i32 ox : values)
                for (i32 oy : {0, 1, -1, MIN32})
                    for (int action : {A_ADD, A_SUBTRACT}) {
                        auto op = [&](i64 a, i64 b) { return action == A_ADD ? a + b : a - b; };
                        expect_as_action(action, pair_cell(x, y), pair_cell(ox, oy),
                                         fits(op(x, ox)) && fits(op(y, oy)));
                        expect_as_action(action, pair_cell(x, y), int_cell(ox),
                                         fits(op(x, ox)) && fits(op(y, ox)));
                    }
}

// Bytes of every tuple length with tuples of other lengths (the shorter one's missing bytes
// read as 0, the result as long as the longer) and integers past a byte either way: clamped
// to 0-255 as the action clamps.
TEST_F(InlineCompoundMath, TuplesAgreeWithTheAction) {
    const std::vector<Cell> tuples = {
        tuple_cell({0, 0, 0}),
        tuple_cell({1, 2, 3}),
        tuple_cell({255, 255, 255}),
        tuple_cell({200, 100, 50, 3}),
        tuple_cell({128, 127, 1, 254, 0}),
        tuple_cell({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
        tuple_cell({255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0}),
    };
    const i32 integers[] = {0, 1, -1, 100, 255, 256, -255, -256, MAX32, MIN32, MIN32 + 1};
    for (const Cell& left : tuples)
        for (int action : {A_ADD, A_SUBTRACT}) {
            for (const Cell& right : tuples) expect_as_action(action, left, right, true);
            for (i32 n : integers) expect_as_action(action, left, int_cell(n), true);
        }
}

// The left operand's line break stays, as the actions keep it; bytes a tuple cell holds past
// its length are not read.
TEST_F(InlineCompoundMath, FlagsAndStrayBytes) {
    for (int action : {A_ADD, A_SUBTRACT}) {
        Cell p = pair_cell(5, -5), t = tuple_cell({1, 2, 3});
        p.header |= CELL_NEW_LINE;
        t.header |= CELL_NEW_LINE;
        expect_as_action(action, p, pair_cell(1, 1), true);
        expect_as_action(action, t, tuple_cell({9, 9, 9, 9}), true);
        Cell stray = tuple_cell({10, 20, 30});
        stray.data2 = 0x77665544;  // bytes 5-8 of a 3-byte tuple
        Cell got = stray;
        const Cell five = int_cell(5);
        ASSERT_TRUE(ev::fast_math(action == A_ADD ? 0 : 1, &got, &five));
        EXPECT_EQ(got.data2, 0u);
        EXPECT_EQ(words(got), words(run_stack_action(action, stray, five)));
    }
}

// Operands of other types, and the operations other than add and subtract, are the action's.
TEST_F(InlineCompoundMath, OtherOperandsAreTheActions) {
    const Cell others[] = {float_cell(1.5), float_cell(50.0, T_PERCENT), text_cell(U"x"), none_cell()};
    for (const Cell& right : others)
        for (int action : {A_ADD, A_SUBTRACT}) {
            expect_as_action(action, pair_cell(1, 2), right, false);
            expect_as_action(action, tuple_cell({1, 2, 3}), right, false);
        }
    Cell point;
    set_cell(&point, 0);
    dt::make_point2d_at(&point, 1.5f, 2.5f);
    expect_as_action(A_ADD, pair_cell(1, 2), point, false);
    expect_as_action(A_ADD, tuple_cell({1, 2, 3}), pair_cell(1, 2), false);
    expect_as_action(A_ADD, int_cell(1), pair_cell(1, 2), false);  // the swapped forms too
    expect_as_action(A_ADD, int_cell(1), tuple_cell({1, 2, 3}), false);
    for (i32 code : {2, 3, 5, 6, 7}) {
        Cell p = pair_cell(6, 4), two = pair_cell(2, 2), t = tuple_cell({6, 4, 2}), n = int_cell(2);
        EXPECT_FALSE(ev::fast_math(code, &p, &two)) << code;
        EXPECT_FALSE(ev::fast_math(code, &t, &n)) << code;
    }
}

}  // namespace
}  // namespace kel
