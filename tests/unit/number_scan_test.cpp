// Text-to-number scanning over 1-, 2- and 4-byte units.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datatypes/number_scan.h"

namespace kel::dt {
namespace {

// The same text in each unit width.
template <class Unit>
std::vector<Unit> units(const std::u32string& s) {
    // Each code point is narrowed to the unit's width, so a text may only hold characters whose
    // narrowed form still fits its case. U+0661 keeps its value in 2 and 4 bytes but becomes 0x61,
    // the letter a, in one byte; neither is a decimal digit, so the expected failure holds in all
    // widths.
    return std::vector<Unit>(s.begin(), s.end());
}

// The check gets a raw pointer and the unit size in bytes. The three vectors live only until this
// function returns, so the check must not keep the pointer. For an empty text data() may be null,
// and the length of 0 is what keeps the scan from reading it.
template <class Fn>
void for_each_width(const std::u32string& text, Fn check) {
    auto u1 = units<u8>(text);
    auto u2 = units<u16>(text);
    auto u4 = units<u32>(text);
    check(u1.data(), 1u);
    check(u2.data(), 2u);
    check(u4.data(), 4u);
}

TEST(NumberScan, Integers) {
    struct Case {
        std::u32string text;
        i32 value;  // when the scan succeeds, or the digits read before the failure
        i32 status;
    };
    const Case cases[] = {
        {U"0", 0, 0},
        {U"42", 42, 0},
        {U"+42", 42, 0},
        {U"-42", -42, 0},
        {U"1'000'000", 1000000, 0},
        {U"-'1'2", -12, 0},
        {U"2147483647", 2147483647, 0},
        {U"-2147483648", i32(0x80000000u), 0},
        {U"12a", 12, SCAN_FAILED},
        {U"1 2", 1, SCAN_FAILED},
        {U"1.5", 1, SCAN_FAILED},
        {U"", 0, SCAN_FAILED},
        {U"-", 0, SCAN_FAILED},
        {U"'", 0, SCAN_FAILED},
        {U"12\u0661", 12, SCAN_FAILED},  // a digit of another script is no decimal digit
    };
    for (const Case& c : cases) {
        for_each_width(c.text, [&](const void* p, u32 unit) {
            i32 status = 0;
            i32 v = scan_integer(p, u32(c.text.size()), unit, &status);
            EXPECT_EQ(status, c.status) << "case " << c.value << " unit " << unit;
            EXPECT_EQ(v, c.value) << "unit " << unit;
        });
    }
}

TEST(NumberScan, IntegerOverflow) {
    // The first two texts lie one past each end of the i32 range. The last one is 1 followed by
    // ten zeros once its separators are skipped, so overflow is judged on the digits and not on
    // the grouping. The returned value is left unchecked, as only the status counts here.
    for (const char32_t* t : {U"2147483648", U"-2147483649", U"99999999999999999999", U"1'0000'0000'00"}) {
        std::u32string text(t);
        for_each_width(text, [&](const void* p, u32 unit) {
            i32 status = 0;
            scan_integer(p, u32(text.size()), unit, &status);
            EXPECT_EQ(status, SCAN_OVERFLOW) << unit;
        });
    }
}

TEST(NumberScan, Floats) {
    struct Case {
        std::u32string text;
        double value;
    };
    // Both comma and dot work as the decimal mark, and a quote may separate digits on either side
    // of it. Values are compared exactly, so the scan has to give the same double as the compiler
    // does for the literal.
    const Case cases[] = {
        {U"3,5", 3.5},     {U"3.5", 3.5},         {U"-1.25e2", -125.0}, {U"1'000.5", 1000.5},
        {U".5", 0.5},      {U"5.", 5.0},          {U"1e-3", 0.001},     {U"+2", 2.0},
        {U"1.5'5", 1.55},  {U"0.1", 0.1},         {U"1E+2", 100.0},     {U"1'", 1.0},
    };
    for (const Case& c : cases) {
        for_each_width(c.text, [&](const void* p, u32 unit) {
            i32 status = 0;
            EXPECT_EQ(scan_float(p, u32(c.text.size()), unit, &status), c.value) << unit;
            EXPECT_EQ(status, 0);
        });
    }
}

TEST(NumberScan, FloatFailures) {
    const std::u32string bad[] = {U"1.5.", U"abc", U"", U"-", U".", U"-.", U"1e", U"1e+", U"1''0",
                                  U"'1", U"1.#INF", U"1 ", U"1.5\u00e9", U"1e5.0", U".'5"};
    for (const auto& text : bad) {
        for_each_width(text, [&](const void* p, u32 unit) {
            i32 status = 0;
            double v = scan_float(p, u32(text.size()), unit, &status);
            EXPECT_EQ(status, SCAN_FAILED) << std::string(text.begin(), text.end()) << " unit " << unit;
            // NaN is unequal even to itself, so the result needs isnan rather than EXPECT_EQ.
            EXPECT_TRUE(std::isnan(v));
        });
    }
}

TEST(NumberScan, FloatLengthLimit) {
    // With the leading "1." this makes 312 units, the longest text accepted here; one more zero
    // makes 313 and the scan fails, although the value would still be 1.
    std::u32string ok = U"1." + std::u32string(310, U'0');
    std::u32string too_long = U"1." + std::u32string(311, U'0');
    i32 status = 0;
    EXPECT_EQ(scan_float(units<u32>(ok).data(), u32(ok.size()), 4, &status), 1.0);
    EXPECT_EQ(status, 0);
    scan_float(units<u32>(too_long).data(), u32(too_long.size()), 4, &status);
    EXPECT_EQ(status, SCAN_FAILED);
}

TEST(NumberScan, DecimalTextCheck) {
    // This check differs from scan_float at the edges: "." passes here but fails to scan, and
    // "1.e5" is refused although "1." alone is accepted.
    for (const char* ok : {"1", "-1", "+-1", "1.", ".5", "1.5e10", "1'000.5", "1.5'5", "1e-5", "."})
        EXPECT_TRUE(check_decimal_text(ok, u32(strlen(ok)))) << ok;
    for (const char* bad : {"", "-", "1e", "1e-", "1..5", "1.5.", "'1", "1''", "a", "1.e5", "1e5'"})
        EXPECT_FALSE(check_decimal_text(bad, u32(strlen(bad)))) << bad;
}

}  // namespace
}  // namespace kel::dt
