// Literals whose values other datatypes build: the parts the lexer hands to each maker,
// the literals it refuses, and the error while a maker is missing. Also the text kinds,
// binary! and the number edge cases.
#include <cstdio>

#include "datatypes/datatype_init.h"
#include "datatypes/literal_hooks.h"
#include "datatypes/number_scan.h"
#include "lexer_support.h"
#include "text_support.h"

namespace kel::test {
namespace {

using namespace lexing;

// Makers that describe what they were given and build a none.
std::string g_made;

// Ending each record with a semicolon lets one text with several literals be checked as a single
// string in loading order: "1x2 -3X+4" gives "pair 1x2;pair -3x4;".
void fake_pair(Cell* out, i32 x, i32 y) {
    g_made += "pair " + std::to_string(x) + "x" + std::to_string(y) + ";";
    set_cell(out, T_NONE);
}
void fake_point2d(Cell* out, double x, double y) {
    char b[64];
    std::snprintf(b, sizeof b, "point %g,%g;", x, y);
    g_made += b;
    set_cell(out, T_NONE);
}
void fake_point3d(Cell* out, double x, double y, double z) {
    char b[64];
    std::snprintf(b, sizeof b, "point %g,%g,%g;", x, y, z);
    g_made += b;
    set_cell(out, T_NONE);
}
// The bytes are written as numbers, n of them, so a wrong count shows up as clearly as a wrong
// value.
void fake_tuple(Cell* out, const u8* bytes, u32 n) {
    g_made += "tuple";
    for (u32 i = 0; i < n; ++i) g_made += " " + std::to_string(bytes[i]);
    g_made += ";";
    set_cell(out, T_NONE);
}
// Time and zone are written only when their flags are set, which keeps a plain date apart from one
// at midnight or in zone 0. The seconds count from midnight and are not shifted by the zone:
// 10:30:15.5+5:30 arrives as 37815.5 with zone 330. That value has six significant digits, the
// most %g prints by default.
void fake_date(Cell* out, const dt::DateFields& f) {
    char b[128];
    std::snprintf(b, sizeof b, "date %d-%d-%d", f.year, f.month, f.day);
    g_made += b;
    if (f.has_time) {
        std::snprintf(b, sizeof b, " %gs", f.seconds);
        g_made += b;
    }
    if (f.has_zone) g_made += " zone " + std::to_string(f.zone_minutes);
    g_made += ";";
    set_cell(out, T_NONE);
}
// Currency XXX stands in for one the maker does not accept. It is refused before anything is
// recorded, so g_made stays as it was and the caller has to turn the false into its own error. The
// digit runs are read by their counts, and either may be empty: -$0.50 has no integer digits and
// $1 no fraction digits.
bool fake_money(Cell* out, const dt::MoneyText& m) {
    if (std::string(m.currency) == "XXX") return false;
    g_made += std::string("money ") + (m.negative ? "-" : "") + m.currency + " " +
              std::string(m.integer_digits, m.integer_count) + "." + std::string(m.fraction_digits, m.fraction_count) +
              ";";
    set_cell(out, T_NONE);
    return true;
}
// The block comes in and the result goes out through the same cell, so the length must be taken
// before the none overwrites it. Keys and values both count: #[a 1 b 2] gives 4.
bool fake_map(Cell* block) {
    g_made += "map " + std::to_string(dt::ks_length_q(block)) + ";";
    set_cell(block, T_NONE);
    return true;
}

class LexerLiterals : public RuntimeTest {
protected:
    // The makers are global pointers, so they are set again for each test, after the base class
    // has done its own set-up.
    void SetUp() override {
        RuntimeTest::SetUp();
        g_made.clear();
        dt::g_make_pair = fake_pair;
        dt::g_make_point2d = fake_point2d;
        dt::g_make_point3d = fake_point3d;
        dt::g_make_tuple = fake_tuple;
        dt::g_make_date = fake_date;
        dt::g_make_money = fake_money;
        dt::g_make_map = fake_map;
    }
    // Leaves every hook null, so no fake stays behind for a later test. It may run twice in one
    // test, since it only stores nulls.
    void TearDown() override {
        dt::g_make_pair = nullptr;
        dt::g_make_point2d = nullptr;
        dt::g_make_point3d = nullptr;
        dt::g_make_tuple = nullptr;
        dt::g_make_date = nullptr;
        dt::g_make_money = nullptr;
        dt::g_make_map = nullptr;
    }
    // What the makers were handed for `text`.
    std::string made(const char* text) {
        // Clearing first limits the answer to this text. The molded result is dropped because the
        // fakes build only nones, which say nothing about the parts.
        g_made.clear();
        load_mold(text);
        return g_made;
    }
};

// Equal dates in different notations must reach the maker as the same fields: week 50 day 3 and
// day 347 of 2012 are both 12 December. Two-digit years fall on either side of 2000 (99 is 1999,
// 05 is 2005), and a zone becomes signed minutes, so -0800 is -480. Money loses its quote marks
// and leading zeros, but the currency keeps its case.
TEST_F(LexerLiterals, MakersGetTheParts) {
    const std::pair<const char*, const char*> cases[] = {
        {"1x2 -3X+4", "pair 1x2;pair -3x4;"},
        {"(1, 2) (1.5,-2e1 , 3)", "point 1,2;point 1.5,-20,3;"},
        {"(1.#INF, 0)", "point inf,0;"},
        {"1.2.3 255.0.0.1.2.3.4.5.6.7.8.9", "tuple 1 2 3;tuple 255 0 0 1 2 3 4 5 6 7 8 9;"},
        {"12-Dec-2012", "date 2012-12-12;"},
        {"2012-12-12", "date 2012-12-12;"},
        {"2012/12/12", "date 2012-12-12;"},
        {"2012-W50-3", "date 2012-12-12;"},
        {"2012-347", "date 2012-12-12;"},
        {"20121212T1200Z", "date 2012-12-12 43200s zone 0;"},
        {"1-Jan-99 5-Sep-05", "date 1999-1-1;date 2005-9-5;"},
        {"29-Feb-2012/10:30:15.5+5:30", "date 2012-2-29 37815.5s zone 330;"},
        {"1-1-2000T1:00-0800", "date 2000-1-1 3600s zone -480;"},
        {"$1 -$0.50 USD$1'000.25 +eur$007", "money  1.;money - .50;money USD 1000.25;money eur 7.;"},
        {"#[a 1 b 2]", "map 4;"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(made(text), expected) << "text: " << text;
}

// The fakes for pairs, tuples and dates cannot refuse, so their limits here are enforced outside
// the makers: 29 February needs a leap year, 24:00 and zone +16 are out of range, and a tuple part
// stops at 255. Only XXX$1 is turned down by a fake. #[a] fails although fake_map accepts any
// length. For some points the reported text starts after the parenthesis, at the part that failed.
TEST_F(LexerLiterals, MalformedLiteralsAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"30-Feb-2012", "invalid date at 30-Feb-2012"},
        {"29-Feb-2011", "invalid date at 29-Feb-2011"},
        {"1-Foo-2012", "invalid date at 1-Foo-2012"},
        {"1-1-2012/24:00", "invalid date at 1-1-2012/24:00"},
        {"1-1-2012/1:00+16", "invalid date at 1-1-2012/1:00+16"},
        {"$1.123456", "invalid money at $1.123456"},
        {"EURO$1", "invalid money at EURO$1"},
        {"XXX$1", "invalid money at XXX$1"},
        {"$1''0", "invalid money at $1''0"},
        {"1.5x2", "invalid pair at 1.5x2"},
        {"1x9999999999", "invalid pair at 1x9999999999"},
        {"1.2.256", "invalid tuple at 1.2.256"},
        {"1..2", "invalid float at 1..2"},
        {"(1, )", "invalid point2D at (1, )"},
        {"(a, b)", "invalid float at a, b)"},
        {"(x , y)", "missing ( at (x , y)"},
        {"(x, y)", "invalid word at x, y)"},
        {"#[a]", "invalid map at #[a]"},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(load_error(text), std::string("*** Syntax Error: (line 1) ") + expected) << "text: " << text;
}

// The hooks are emptied by hand, since SetUp has already filled them. GoogleTest calls TearDown
// again after the body.
TEST_F(LexerLiterals, AMissingMakerIsNotDoneYet) {
    TearDown();
    for (const char* text : {"1x2", "1.2.3", "1-1-2000", "$1", "(1, 2)", "#[a 1]"}) {
        std::string report = error_report([&] { load_mold_unguarded(text); });
        // Only the first line of the report is compared. Without a newline, find gives npos and
        // substr keeps the whole text.
        EXPECT_EQ(report.substr(0, report.find('\n')), "*** Internal Error: reserved for future use (or not yet implemented)")
            << "text: " << text;
        // Scanning needs no maker.
        EXPECT_NE(scan_type(text), u32(T_ERROR)) << "text: " << text;
    }
}

// Here scan_money gets bare text without the lexer around it. The dollar sign is optional, but a
// digit is needed on both sides of a point, and a quote mark may only separate integer digits. A
// refused text must leave g_made empty.
TEST_F(LexerLiterals, MoneyFromText) {
    struct Case {
        const char* text;
        bool ok;
        const char* made;
    };
    const Case cases[] = {
        {"USD$1.50", true, "money USD 1.50;"}, {"$1.50", true, "money  1.50;"}, {"-$1", true, "money - 1.;"},
        {"1'000", true, "money  1000.;"},      {"$", false, ""},                {"1.5.", false, ""},
        {"$'1", false, ""},                    {"1.", false, ""},               {".5", false, ""},
        {"$1.5'0", false, ""},                 {"XXX$1", false, ""},
    };
    for (const Case& c : cases) {
        // This loop does not go through made(), so it has to clear the record itself or each case
        // would also see the ones before it.
        g_made.clear();
        Cell out;
        // A status of 0 means success, and the refusal by fake_money for XXX must also come back
        // as a nonzero status.
        i32 status = 0;
        std::string t = c.text;
        dt::scan_money(t.data(), u32(t.size()), 1, &out, &status);
        EXPECT_EQ(status == 0, c.ok) << c.text;
        EXPECT_EQ(g_made, c.made) << c.text;
    }
}

// The text kinds, binary!, percent! and time!, which the lexer builds itself.
class LexerText : public RuntimeTest {};

// The type and text of the first loaded value.
std::pair<u32, std::u32string> first_text(const char* text) {
    // The pushed slot gets a none first, so it holds a valid value before the loader writes its
    // result there.
    Cell* out = rt::stack_push_slot();
    set_cell(out, T_NONE);
    lex::load_utf8(text, std::strlen(text), out);
    // Even a single literal is loaded into a block, so the value to examine is the block's first
    // cell.
    Cell* v = dt::ks_head(out);
    return {type_of(v), node_text(series_node(v))};
}

// Percent escapes stand for UTF-8 bytes, so %C3%A9 becomes one character, not two. A quoted file
// name takes caret escapes instead, where ^(41) is the hexadecimal code of A. A > inside a tag's
// quotes does not end the tag, and a raw string keeps carets and ends only at }%%.
TEST_F(LexerText, TextKinds) {
    struct Case {
        const char* text;
        u32 type;
        std::u32string value;
    };
    const Case cases[] = {
        {"%a/b.txt", T_FILE, U"a/b.txt"},
        {"%a%20b%C3%A9", T_FILE, U"a b\u00E9"},
        {"%\"a b^(41).txt\"", T_FILE, U"a bA.txt"},
        {"http://x.org/a%20b?q=1", T_URL, U"http://x.org/a b?q=1"},
        {"a@b.com", T_EMAIL, U"a@b.com"},
        {"<a href=\"x>y\">", T_TAG, U"a href=\"x>y\""},
        {"@user/name", T_REF, U"user/name"},
        {"\"^(line)^(3A9)^(1F600)\"", T_STRING, U"\n\u03A9\U0001F600"},
        {"{a ^{ b}", T_STRING, U"a { b"},
        {"%%{raw ^ }% text}%%", T_STRING, U"raw ^ }% text"},
    };
    for (const Case& c : cases) {
        auto [type, value] = first_text(c.text);
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_TRUE(value == c.value) << c.text;
    }
}

// Without a prefix the base is 16, and spaces and comments may stand between the digits. Digits
// must fill whole bytes, so three hexadecimal or four binary digits are refused, as is base 8.
TEST_F(LexerText, Binaries) {
    const std::pair<const char*, std::string> cases[] = {
        {"#{0A0b}", "\x0A\x0B"},
        {"16#{}", ""},
        {"2#{0000 1111}", "\x0F"},
        {"64#{QUJD}", "ABC"},
        {"64#{QUI=}", "AB"},
        {"#{0A ; a comment\n 0B}", "\x0A\x0B"},
    };
    for (auto [text, bytes] : cases) {
        Cell* out = rt::stack_push_slot();
        set_cell(out, T_NONE);
        lex::load_utf8(text, std::strlen(text), out);
        Cell* v = dt::ks_head(out);
        // An assertion that stops the test, because reading the bytes of a value that is not a
        // binary would make no sense.
        ASSERT_EQ(type_of(v), u32(T_BINARY)) << text;
        EXPECT_EQ(binary_bytes(v), bytes) << text;
    }
    for (const char* bad : {"#{ABC}", "2#{0101}", "8#{00}", "64#{Q}", "#{0G}"})
        EXPECT_EQ(load_error(bad), std::string("*** Syntax Error: (line 1) invalid binary at ") + bad);
}

// An integer outside the 32-bit range loads as a float. Eight hexadecimal digits are taken as a
// bit pattern, so 80000000h is negative, while Ah stays a word because it does not start with a
// digit and is too short to be taken like FACEh. A time with two parts is hours and minutes,
// unless it has a fraction: 1:30.5 is one minute and 30.5 seconds.
TEST_F(LexerText, NumbersAndTheirEdges) {
    const std::pair<const char*, const char*> cases[] = {
        {"-2147483648", "-2147483648"},
        {"-2147483649", "-2147483649.0"},
        {"99999999999", "99999999999.0"},
        {"1'", "1"},
        {"50% 1.5% -0.5%", "50% 1.5% -0.5%"},
        {"1:30 1:30:15 -0:00:01.5 1:30.5", "1:30:00 1:30:15 -0:00:01.5 0:01:30.5"},
        {"1.#NaN", "1.#NaN"},
        {"+.5 -.5e1", "0.5 -5.0"},
        {"7FFFFFFFh 80000000h FFFFFFFFh", "2147483647 -2147483648 -1"},
        {"Ah FACEh", "Ah 64206"},
    };
    for (auto [text, molded] : cases) {
        Cell* out = rt::stack_push_slot();
        set_cell(out, T_NONE);
        lex::load_utf8(text, std::strlen(text), out);
        EXPECT_EQ(mold(out, true), molded) << text;
    }
    // The stored numbers are checked apart from their molded form: a percent holds the fraction
    // and a time holds seconds, so 1:30 is 5400 and 1:30.5 is 90.5.
    const std::pair<const char*, double> payloads[] = {
        {"50%", 0.5}, {"1.5%", 0.015}, {"1:30", 5400}, {"1:30:15", 5415}, {"-0:00:01.5", -1.5}, {"1:30.5", 90.5},
    };
    for (auto [text, d] : payloads) {
        Cell* out = rt::stack_push_slot();
        set_cell(out, T_NONE);
        lex::load_utf8(text, std::strlen(text), out);
        // This comparison allows a few units in the last place, since scaling 1.5 down to 0.015
        // need not be exact.
        EXPECT_DOUBLE_EQ(get_float(dt::ks_head(out)), d) << text;
    }
    // Only the presence of an error is required here, not its wording.
    for (const char* bad : {"1:00:60", "1:2:3:4", "1e", "1.#FOO", "1.2e+"})
        EXPECT_NE(load_error(bad), "") << bad;
}

}  // namespace
}  // namespace kel::test
