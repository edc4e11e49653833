// money!: sums, differences and comparisons of two money values, which work on the stored
// digits, checked against a plain 128-bit model of the amounts over the digit boundaries
// (carries and borrows across nibbles, bytes and the payload words, the largest amounts,
// signed zeros) and against the general path that integer operands take.
#include <vector>

#include "datatypes/integer.h"
#include "datatypes/money.h"
#include "number_helpers.h"

namespace kel {
namespace {

using namespace test;
using rt::Err;
using i128 = __int128;

constexpr i128 pow10(int n) {
    i128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}
constexpr i128 LIMIT = pow10(22);  // 22 digits; amounts are in units of 0.00001
constexpr u8 USD = 155, EUR = 47;

// An amount as the model sees it. `negative` may be set on a zero (a negative zero cell).
struct Amount {
    i128 units;
    bool negative = false;
    u8 currency = 0;
};

Cell money_cell(const Amount& a) {
    i128 v = a.units < 0 ? -a.units : a.units;
    u8 digits[11];
    for (int i = 10; i >= 0; --i) {
        int pair = int(v % 100);
        v /= 100;
        digits[i] = u8(((pair / 10) << 4) | (pair % 10));
    }
    Cell c;
    set_cell(&c, T_MONEY);
    dt::money_make_at_digits(&c, a.negative || a.units < 0, a.currency, digits);
    return c;
}

// The signed amount a money cell holds, its sign bit and currency.
Amount amount_of(const Cell& c) {
    u8 bytes[12];
    std::memcpy(bytes, &c.data1, 12);
    i128 v = 0;
    for (int i = 1; i < 12; ++i) v = v * 100 + (bytes[i] >> 4) * 10 + (bytes[i] & 15);
    bool negative = (c.header & 0x4000) != 0;
    return {negative ? -v : v, negative, bytes[0]};
}

std::string text_of(i128 v) {
    if (v == 0) return "0";
    std::string s;
    bool negative = v < 0;
    for (i128 m = negative ? -v : v; m; m /= 10) s.insert(s.begin(), char('0' + int(m % 10)));
    return negative ? "-" + s : s;
}

// Runs left op right and checks it against the model: the exact sum or difference, no
// minus on a zero, the right operand's currency (else the left's), type-limit past 22 digits.
void expect_sum(int action, const Amount& a, const Amount& b, const char* what) {
    i128 want = action == A_ADD ? a.units + b.units : a.units - b.units;
    std::string label = std::string(what) + ": " + text_of(a.units) + (action == A_ADD ? " + " : " - ") +
                        text_of(b.units);
    Cell left = money_cell(a), right = money_cell(b);
    if (want >= LIMIT || want <= -LIMIT) {
        EXPECT_EQ(stack_action_error(action, left, right), Err::script_type_limit) << label;
        return;
    }
    Cell r = run_stack_action(action, left, right);
    ASSERT_EQ(type_of(&r), T_MONEY) << label;
    Amount got = amount_of(r);
    EXPECT_EQ(text_of(got.units), text_of(want)) << label;
    EXPECT_EQ(got.negative, want < 0) << label << " (sign bit)";
    EXPECT_EQ(got.currency, b.currency ? b.currency : a.currency) << label;
}

// Magnitudes at the digit boundaries: a nibble, a byte, the 16 digits in the payload's low
// 64 bits, and the 22-digit limit.
std::vector<i128> boundary_magnitudes() {
    std::vector<i128> v = {0, 1, 5, 9, 10, 11, 99, 100, 12345, 99999, 100000, 1000000000,
                           i128(1234567890123456789LL) * 1000};
    for (int k : {2, 3, 15, 16, 17, 20, 21, 22}) {
        v.push_back(pow10(k) - 1);
        if (k < 22) v.push_back(pow10(k));
        if (k < 22) v.push_back(pow10(k) + 1);
    }
    v.push_back(LIMIT / 2);
    v.push_back(LIMIT / 2 - 1);
    return v;
}

class Money : public RuntimeTest {};

TEST_F(Money, SumsAndDifferencesMatchTheModel) {
    struct Case {
        Amount a, b;
        const char* what;
    };
    const i128 max = LIMIT - 1;
    const Case cases[] = {
        {{9}, {1}, "a carry into the next nibble"},
        {{9999999999}, {1}, "a carry along ten digits"},
        {{pow10(16) - 1}, {1}, "a carry out of the payload's low word"},
        {{max - 1}, {1}, "the largest amount"},
        {{max}, {1}, "one unit past the largest amount"},
        {{-max}, {-1}, "one unit past the largest negative amount"},
        {{max}, {max}, "twice the largest amount"},
        {{pow10(16)}, {-1}, "a borrow across sixteen digits"},
        {{pow10(21)}, {-pow10(21) + 1}, "a borrow across every digit"},
        {{-5}, {3}, "a negative sum of mixed signs"},
        {{5}, {-3}, "a positive sum of mixed signs"},
        {{-3}, {5}, "the right magnitude larger"},
        {{5}, {-5}, "a zero sum has no minus"},
        {{0, true}, {0, true}, "two negative zeros"},
        {{0, true}, {7}, "a negative zero on the left"},
        {{-7}, {0, true}, "a negative zero on the right"},
        {{100, false, USD}, {1}, "the left's currency"},
        {{100}, {1, false, EUR}, "the right's currency"},
        {{100, false, USD}, {-1, false, USD}, "the same currency"},
    };
    for (const Case& c : cases) {
        expect_sum(A_ADD, c.a, c.b, c.what);
        expect_sum(A_SUBTRACT, c.a, c.b, c.what);
    }
}

TEST_F(Money, SumsAndDifferencesOverTheBoundaries) {
    const std::vector<i128> mags = boundary_magnitudes();
    for (i128 x : mags)
        for (i128 y : mags)
            for (int signs = 0; signs < 4; ++signs) {
                Amount a{signs & 1 ? -x : x, (signs & 1) != 0}, b{signs & 2 ? -y : y, (signs & 2) != 0};
                expect_sum(A_ADD, a, b, "sweep");
                expect_sum(A_SUBTRACT, a, b, "sweep");
            }
}

TEST_F(Money, TwoCurrenciesDoNotMix) {
    Cell usd = money_cell({100, false, USD}), eur = money_cell({100, false, EUR});
    EXPECT_EQ(stack_action_error(A_ADD, usd, eur), Err::script_wrong_denom);
    EXPECT_EQ(stack_action_error(A_SUBTRACT, usd, eur), Err::script_wrong_denom);
}

TEST_F(Money, TheResultKeepsTheLeftOperandsLineBreak) {
    Cell left = money_cell({100}), right = money_cell({1});
    left.header |= CELL_NEW_LINE;
    right.header |= CELL_NEW_LINE;
    Cell r = run_stack_action(A_ADD, left, right);
    EXPECT_TRUE(r.header & CELL_NEW_LINE);
    left.header &= ~CELL_NEW_LINE;
    r = run_stack_action(A_SUBTRACT, left, right);
    EXPECT_FALSE(r.header & CELL_NEW_LINE);
}

// Two money values and a money value with an integer (the general path) agree.
TEST_F(Money, IntegerOperandsAgree) {
    const i32 ints[] = {0, 1, -1, 99, -100000, 2147483647, -2147483647 - 1};
    const i128 unit = 100000;
    for (i128 x : boundary_magnitudes())
        for (i32 n : ints)
            for (int action : {A_ADD, A_SUBTRACT}) {
                Cell left = money_cell({-x});
                i128 want = action == A_ADD ? -x + n * unit : -x - n * unit;
                if (want >= LIMIT || want <= -LIMIT) continue;
                Cell with_money = run_stack_action(action, left, money_cell({n * unit}));
                Cell with_int = run_stack_action(action, left, int_cell(n));
                EXPECT_EQ(text_of(amount_of(with_money).units), text_of(amount_of(with_int).units))
                    << text_of(x) << " and " << n;
                EXPECT_EQ(with_money.header, with_int.header) << text_of(x) << " and " << n;
            }
}

int digit_count(i128 v) {
    int n = 1;
    for (v = v < 0 ? -v : v; v >= 10; v /= 10) ++n;
    return n;
}

// With an integer operand the amounts go through the binary form and back: every boundary
// amount must come back digit for digit.
TEST_F(Money, IntegerOperandsMatchTheModel) {
    const i32 ints[] = {0, 1, -1, 7, -100000, 2147483647, -2147483647 - 1};
    const i128 unit = 100000;
    for (i128 x : boundary_magnitudes())
        for (i32 n : ints)
            for (i128 a : {x, -x}) {
                std::string label = text_of(a) + " and " + std::to_string(n);
                for (int action : {A_ADD, A_SUBTRACT, A_MULTIPLY}) {
                    i128 want = action == A_ADD ? a + n * unit : action == A_SUBTRACT ? a - n * unit : a * n;
                    // A product is refused when the operands' digits (the integer's with its
                    // five fraction zeros) add up to more than 28.
                    bool limit = want >= LIMIT || want <= -LIMIT ||
                                 (action == A_MULTIPLY && digit_count(a) + digit_count(n * unit) > 28);
                    Cell left = money_cell({a});
                    if (limit) {
                        EXPECT_EQ(stack_action_error(action, left, int_cell(n)), Err::script_type_limit) << label;
                        continue;
                    }
                    Amount got = amount_of(run_stack_action(action, left, int_cell(n)));
                    EXPECT_EQ(text_of(got.units), text_of(want)) << label << " action " << action;
                    EXPECT_EQ(got.negative, want < 0) << label << " action " << action;
                }
            }
}

TEST_F(Money, ComparisonsFollowTheAmounts) {
    constexpr i32 LESSER = 3, EQUAL = 0;
    auto compare = [](Cell a, Cell b, i32 op) { return dt::handler<A_COMPARE>(T_MONEY)(&a, &b, op); };
    const std::vector<i128> mags = boundary_magnitudes();
    for (i128 x : mags)
        for (i128 y : mags)
            for (int signs = 0; signs < 4; ++signs) {
                i128 a = signs & 1 ? -x : x, b = signs & 2 ? -y : y;
                Cell ca = money_cell({a, (signs & 1) != 0}), cb = money_cell({b, (signs & 2) != 0});
                std::string label = text_of(a) + " vs " + text_of(b);
                EXPECT_EQ(compare(ca, cb, LESSER), a < b ? -1 : a > b ? 1 : 0) << label;
                EXPECT_EQ(compare(ca, cb, EQUAL), a == b ? 0 : 1) << label;
            }
}

}  // namespace
}  // namespace kel
