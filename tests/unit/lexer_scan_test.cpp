// The scanning modes (the type of the next value, validated or guessed), the transcode
// native's refinements, and the trace events a callback receives.
#include "datatypes/function.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/eval_hooks.h"
#include "datatypes/literal_hooks.h"
#include "lexer_support.h"
#include "runtime/symbols.h"
#include "text_support.h"

namespace kel::test {
namespace {

using namespace lexing;

// Checks the lexer at three levels: a plain scan through scan_type, the transcode native called
// through its entry point, and whole runs with a trace callback. Cells that hold series are pushed
// on the argument stack, and results are mostly compared as molded text. The event tests put
// record_event in place of the evaluator's call hook; it writes one entry per event to g_events,
// and g_decline_errors and g_nest change how it behaves.
class LexerScan : public RuntimeTest {};

// Type 0 means the text holds no value. Only the first value counts, so "a b" is a word whatever
// follows it, while an unclosed "[a" is an error.
TEST_F(LexerScan, ScanAnswersTheValidatedTypeOfTheNextValue) {
    const std::pair<const char*, u32> cases[] = {
        {"", 0},
        {"  ; only a comment\n", 0},
        {"a b", T_WORD},
        {"[a b] c", T_BLOCK},
        {"(a) c", T_PAREN},
        {"a/b c", T_PATH},
        {"a/b: c", T_SET_PATH},
        {"{a {b} c} d", T_STRING},
        {"1x2", T_PAIR},
        {"(1, 2)", T_POINT2D},
        {"#(int)", T_DATATYPE},
        {"12a", T_ERROR},
        {"[a", T_ERROR},
        {"]", T_ERROR},
        {"{abc", T_ERROR},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13", T_ERROR},
        {"30-Feb-2012", T_ERROR},
    };
    for (auto [text, type] : cases) EXPECT_EQ(scan_type(text), type) << "text: " << text;
}

// The prescan goes by shape alone: thirteen numbers joined by dots still look like a tuple, and
// 30-Feb still looks like a date. "12a" fails even here, since no token has that shape.
TEST_F(LexerScan, PrescanGuessesWithoutValidating) {
    const std::pair<const char*, u32> cases[] = {
        {"1.2.3.4.5.6.7.8.9.10.11.12.13", T_TUPLE},
        {"30-Feb-2012", T_DATE},
        {"a b", T_WORD},
        {"[a b]", T_BLOCK},
        {"12a", T_ERROR},
        {"", 0},
    };
    for (auto [text, type] : cases) EXPECT_EQ(scan_type(text, true), type) << "text: " << text;
}

// ---- the native ---------------------------------------------------------------------------

enum { NEXT, ONE, PRESCAN, SCAN, PART, INTO, TRACE };

// `flags` holds the refinements that take no argument. `part` and `into` carry an argument, and
// null leaves that refinement out; both must point to cells that outlive the call.
struct Call {
    Cell source;
    std::vector<int> flags;
    const Cell* part = nullptr;
    const Cell* into = nullptr;
};

// Calls the native's entry as the interpreter would; answers the result.
Cell transcode(const Call& c) {
    ev::NativeEntry entry = ev::native_entry(dt::native_slot("transcode"));
    EXPECT_NE(entry, nullptr);
    // The source goes in this slot, the native's frame starts here, and its result is read back
    // from here.
    Cell* base = rt::g_args.top;
    rt::stack_push(&c.source);
    // One entry per enum name: -1 means not used, otherwise the argument's offset from base. With
    // both `part` and `into` given, the source is at 0, PART is 1 and INTO is 2.
    i32 refinements[7] = {-1, -1, -1, -1, -1, -1, -1};
    for (int f : c.flags) refinements[f] = 0;
    if (c.part) {
        // Taken before the push, while top is still the slot the argument will fill.
        refinements[PART] = i32(rt::g_args.top - base);
        rt::stack_push(c.part);
    }
    if (c.into) {
        refinements[INTO] = i32(rt::g_args.top - base);
        rt::stack_push(c.into);
    }
    Cell* saved_base = rt::g_args.base;
    // The previous base is put back after the call. When the native throws, those lines are
    // skipped, and error_report restores base and top instead.
    rt::g_args.base = base;
    entry(true, refinements);
    Cell result = *base;
    rt::g_args.base = saved_base;
    rt::g_args.top = base + 1;  // the result stays on the stack, so the collector keeps it
    return result;
}

// Each byte becomes one code point, so the text must be ASCII; UTF-8 input goes through binary_of.
Cell string_of(const char* text) { return *push_text(1, std::u32string(text, text + std::strlen(text))); }
Cell binary_of(const std::string& bytes) {
    Node n = rt::alloc_bytes(u32(bytes.size()));
    rt::SeriesBuffer* b = rt::buffer_of(n);
    std::memcpy(b->data(), bytes.data(), bytes.size());
    // The tail is set by hand after the copy; it is what gives the series its length.
    b->tail = b->offset + u32(bytes.size());
    Cell* c = rt::stack_push_slot();
    set_cell(c, T_BINARY, 0, n, 0);
    return *c;
}

std::string molded(Cell v) { return mold(rt::stack_push(&v)); }

TEST_F(LexerScan, TranscodeModes) {
    EXPECT_EQ(molded(transcode({string_of("a [b] 1"), {}})), "[a [b] 1]");
    // NEXT answers a block of the value and the unread rest, which still begins with the space.
    EXPECT_EQ(molded(transcode({string_of("[a b] c"), {NEXT}})), "[[a b] \" c\"]");
    EXPECT_EQ(molded(transcode({string_of("[a b] c"), {ONE}})), "[a b]");
    EXPECT_EQ(molded(transcode({string_of("1 b"), {SCAN}})), "integer!");
    EXPECT_EQ(molded(transcode({string_of("12a"), {SCAN}})), "error!");
    EXPECT_EQ(molded(transcode({string_of("  "), {SCAN}})), "none");
    EXPECT_EQ(molded(transcode({string_of("1.2.3.4.5.6.7.8.9.10.11.12.13"), {PRESCAN}})), "tuple!");
    EXPECT_EQ(molded(transcode({string_of("a b"), {NEXT, SCAN}})), "[word! \" b\"]");
    // Too many digits for a number: the prescan's guess, and the rest after the "%".
    std::string long_percent = std::string(400, '1') + "% b";
    EXPECT_EQ(molded(transcode({string_of(long_percent.c_str()), {NEXT, PRESCAN}})), "[percent! \" b\"]");
    // The checked scan refuses the text that the prescan has just taken for a percent.
    EXPECT_EQ(molded(transcode({string_of(long_percent.c_str()), {SCAN}})), "error!");
}

TEST_F(LexerScan, TranscodeParts) {
    Cell three = blocks::int_v(3);
    EXPECT_EQ(molded(transcode({string_of("abc def"), {}, &three})), "[abc]");
    Cell s = string_of("abc def");
    Cell limit = s;
    // A position in the same string also works as a limit: index 5 leaves the five characters "abc
    // d".
    limit.data1 = 5;
    EXPECT_EQ(molded(transcode({s, {}, &limit})), "[abc d]");
    // A length beyond the end is cut to the input, here from 1000 to 3.
    Cell huge = blocks::int_v(1000);
    EXPECT_EQ(molded(transcode({string_of("a b"), {}, &huge})), "[a b]");
    Cell bin = binary_of("a");
    EXPECT_EQ(error_report([&] { transcode({string_of("a b"), {}, &bin}); }).substr(0, 40),
              "*** Script Error: values must be of the ");
}

TEST_F(LexerScan, TranscodeBinaries) {
    // The literal is split so that "1" isn't read as another hex digit of \xBF. The byte order
    // mark yields no value.
    EXPECT_EQ(molded(transcode({binary_of("\xEF\xBB\xBF" "1"), {}})), "[1]");
    EXPECT_EQ(molded(transcode({binary_of("caf\xC3\xA9 x"), {}})), "[caf? x]");
    Cell next = transcode({binary_of("a bc"), {NEXT}});
    Cell rest = *dt::ks_abs_at(&next, 1);
    EXPECT_EQ(type_of(&rest), u32(T_BINARY));
    // The rest is still a binary, positioned just after "a" at zero-based index 1.
    EXPECT_EQ(series_head(&rest), 1);
}

TEST_F(LexerScan, TranscodeInto) {
    Cell* into = blocks::blk({blocks::int_v(0)});
    // Copying the cell doesn't copy the block: both calls append to the same series, so the second
    // result still holds "0 a b".
    Cell target = *into;
    EXPECT_EQ(molded(transcode({string_of("a b"), {}, nullptr, &target})), "[0 a b]");
    EXPECT_EQ(molded(transcode({string_of("c d"), {ONE}, nullptr, &target})), "[0 a b c]");
}

// The string must hold exactly one value: a second value or an error gives none, an empty string
// gives unset, and a leading blank is allowed.
TEST_F(LexerScan, ScanningAStringIntoOneValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "abc"}, {"a b", "none"}, {"", "unset"}, {"12a", "none"}, {" 1", "1"}, {"x:", "x:"},
    };
    for (auto [text, expected] : cases) {
        Cell s = string_of(text);
        Cell* out = rt::stack_push_slot();
        set_cell(out, T_NONE);
        dt::g_scan_string_value(&s, out);
        if (type_of(out) == T_UNSET) EXPECT_STREQ(expected, "unset");
        else EXPECT_EQ(mold(out), expected) << text;
    }
}

// ---- trace events -------------------------------------------------------------------------

std::string g_events;
bool g_decline_errors = false;
bool g_nest = false;

// Reads its arguments from the frame in the order of the callback's spec: event at 0, type at 2,
// line at 3. The logic answer replaces the first argument and top is cut to just above it.
rt::Status record_event(Cell*, Node, const Cell*, u32) {
    Cell* a = rt::g_args.base;
    std::string line = rt::symbol_name(word_symbol(&a[0]));
    // The type is a datatype for values but a plain word for things without one, such as a
    // comment.
    if (type_of(&a[2]) == T_DATATYPE) line += std::string(" ") + dt::g_type_names[a[2].data1].name;
    else if (type_of(&a[2]) == T_WORD) line += std::string(" ") + rt::symbol_name(word_symbol(&a[2]));
    line += " " + std::to_string(get_int(&a[3]));
    g_events += line + ";";
    if (g_nest) {  // a callback that transcodes: a nested run above this one's values
        // Switched off during the nested load, so that an event raised there couldn't start
        // another.
        g_nest = false;
        std::string many;
        for (int i = 0; i < 3000; ++i) many += "[n " + std::to_string(i) + "] ";
        Cell* out = rt::stack_push_slot();
        set_cell(out, T_NONE);
        lex::load_utf8(many.data(), many.size(), out);
        EXPECT_EQ(dt::ks_length_q(out), 3000);
        g_nest = true;
    }
    // Answers true except for an error event while g_decline_errors is set.
    set_cell(a, T_LOGIC, !(g_decline_errors && line.rfind("error", 0) == 0));
    rt::g_args.top = a + 1;
    return 0;
}

class LexerEvents : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        saved = ev::g_call_function;
        ev::g_call_function = record_event;
        g_events.clear();
        g_decline_errors = false;
    }
    void TearDown() override { ev::g_call_function = saved; }
    // A function! whose body starts with `events` (a block of event words, or nothing).
    Cell callback(const char* body) {
        Cell* spec = rt::stack_push_slot();
        set_cell(spec, T_NONE);
        // 27 is the length of the spec text.
        lex::load_utf8("event input type line token", 27, spec);
        Cell* code = rt::stack_push_slot();
        set_cell(code, T_NONE);
        lex::load_utf8(body, std::strlen(body), code);
        dt::make_function_cell(spec, code, 0, 0, 0, 0);
        return *rt::stack_top();
    }
    std::string trace(const char* text, const char* body, bool load = true) {
        Cell fn = callback(body);
        // The callback is kept in a stack slot because the options hold only a pointer to it.
        Cell* keep = rt::stack_push(&fn);
        Cell src = string_of(text);
        lex::RunOptions o;
        o.callback = keep;
        o.source = &src;
        o.load = load;
        Cell* out = rt::stack_push_slot();
        set_cell(out, T_NONE);
        g_events.clear();
        lex::transcode_series(out, &src, -1, o, nullptr);
        return g_events;
    }
    rt::Status (*saved)(Cell*, Node, const Cell*, u32) = nullptr;
};

TEST_F(LexerEvents, EventsInOrder) {
    EXPECT_EQ(trace("[a 1]", ""),
              "prescan block! 1;open block! 1;prescan word! 1;scan word! 1;load word! 1;"
              "prescan integer! 1;scan integer! 1;load integer! 1;prescan block! 1;close block! 1;");
}

TEST_F(LexerEvents, TheBodysFirstBlockSelectsEvents) {
    EXPECT_EQ(trace("[a]\n(b)", "[open close] true"), "open block! 1;close block! 1;open paren! 2;close paren! 2;");
    EXPECT_EQ(trace("a ; note", "[scan]"), "scan word! 1;scan comment 1;");
}

// The input opens and closes three series, so six nested loads run while the outer values are half
// built.
TEST_F(LexerEvents, ACallbackMayTranscode) {
    // The nested run is long so that it collects in every build; where every allocation
    // collects, every 16th still moves the outer run's values hundreds of times.
    const rt::GcStressInterval wider(16);
    g_nest = true;
    Cell fn = callback("[open close]");
    Cell* keep = rt::stack_push(&fn);
    Cell src = string_of("[a [b c] (d)] e");
    lex::RunOptions o;
    o.callback = keep;
    o.source = &src;
    Cell* out = rt::stack_push_slot();
    set_cell(out, T_NONE);
    lex::transcode_series(out, &src, -1, o, nullptr);
    g_nest = false;
    EXPECT_EQ(mold(out), "[[a [b c] (d)] e]");
}

TEST_F(LexerEvents, ADeclinedErrorLetsLoadingGoOn) {
    g_decline_errors = true;
    EXPECT_EQ(trace("a 12a b", "[error]"), "error integer! 1;");
    EXPECT_EQ(trace("[a", "[error]", false), "error block! 1;");
    // A literal whose datatype cannot be built yet is reported as an error too.
    auto maker = dt::g_make_pair;
    // Without a maker, "1x2" is a well-formed pair that can't be built. The pointer is shared by
    // the whole program, so it is put back below.
    dt::g_make_pair = nullptr;
    EXPECT_EQ(trace("x 1x2 y", "[error]"), "error error! 1;");
    dt::g_make_pair = maker;
}

}  // namespace
}  // namespace kel::test
