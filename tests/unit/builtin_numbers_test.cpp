// The natives and actions tables against library/natives.kel and library/actions.kel: the
// build's reading of the files agrees with the lexer's, each native's slot holds the entry
// registered under its name, each word is bound to its own slot or id, and a native without
// an entry is named.
#include <string>
#include <vector>

#include "datatypes/builtin_numbers.h"
#include "datatypes/context.h"
#include "eval_support.h"
#include "runtime/gc.h"
#include "runtime/symbols.h"

namespace kel::test {
namespace {

struct Definition {
    std::string name;
    u32 number;
};

// The top-level `name: make KIND [[spec] number]` definitions of an embedded library source,
// as the lexer reads them.
std::vector<Definition> lexer_definitions(const char* source, const char* kind) {
    const console::BootSource* s = console::g_boot_sources;
    while (s->name && std::string(s->name) != source) ++s;
    EXPECT_NE(s->name, nullptr) << source;
    std::vector<Definition> out;
    if (!s->name) return out;
    rt::RootGuard code;
    {
        // Loading these sources where every allocation collects is LexerLoad's subject: here,
        // where collections are stressed, every 16th will do.
        const rt::GcStressInterval wider(16);
        lex::load_utf8(s->text, s->length, &code.cell);
    }
    Cell* v = dt::ks_head(&code.cell);
    i32 n = dt::ks_length_q(&code.cell);
    auto spelled = [](const Cell* w, const char* text) {
        return std::string(rt::symbol_name(w->data2), rt::symbol_name_length(w->data2)) == text;
    };
    for (i32 i = 0; i + 3 < n; ++i) {
        if (type_of(v + i) != T_SET_WORD || type_of(v + i + 1) != T_WORD || !spelled(v + i + 1, "make") ||
            type_of(v + i + 2) != T_WORD || !spelled(v + i + 2, kind))
            continue;
        Cell body = v[i + 3];
        EXPECT_EQ(type_of(&body), T_BLOCK);
        EXPECT_EQ(dt::ks_length_q(&body), 2);
        Cell* number = dt::ks_head(&body) + 1;
        EXPECT_EQ(type_of(number), T_INTEGER);
        out.push_back({std::string(rt::symbol_name(v[i].data2), rt::symbol_name_length(v[i].data2)),
                       u32(get_int(number))});
    }
    return out;
}

template <size_t N>
void expect_same(const std::vector<Definition>& lexed, const dt::BuiltinNumber (&built)[N]) {
    ASSERT_EQ(lexed.size(), N);
    for (size_t i = 0; i < N; ++i) {
        EXPECT_EQ(lexed[i].name, built[i].name);
        EXPECT_EQ(lexed[i].number, built[i].number) << lexed[i].name;
    }
}

using BuiltinNumbersTest = eval::EvalTest;

TEST_F(BuiltinNumbersTest, BuildReadsTheTablesAsTheLexerDoes) {
    std::vector<Definition> natives = lexer_definitions("library/natives.kel", "native!");
    std::vector<Definition> actions = lexer_definitions("library/actions.kel", "action!");
    EXPECT_GT(natives.size(), 100u);
    EXPECT_GT(actions.size(), 50u);
    expect_same(natives, dt::NATIVE_SLOTS);
    expect_same(actions, dt::ACTION_IDS);
}

TEST_F(BuiltinNumbersTest, EveryNativeSlotHoldsTheEntryNamedForIt) {
    std::vector<Definition> natives = lexer_definitions("library/natives.kel", "native!");
    std::vector<bool> defined(dt::NATIVES_CAPACITY + 1);
    for (const Definition& d : natives) {
        defined[d.number] = true;
        EXPECT_NE(dt::native_entry(d.number), nullptr) << d.name;
        const char* registered = dt::native_entry_name(d.number);
        EXPECT_EQ(std::string(registered ? registered : "(none)"), d.name) << "slot " << d.number;
        // After start-up the word is a native! of that slot.
        Cell w = dt::load_word(d.name.c_str());
        const Cell* value = dt::word_value_or_null(&w);
        ASSERT_NE(value, nullptr) << d.name;
        EXPECT_EQ(type_of(value), T_NATIVE) << d.name;
        EXPECT_EQ(value->data1 + 1, d.number) << d.name;
    }
    // No entry sits at a slot the file does not define.
    for (u32 slot = 1; slot <= dt::NATIVES_CAPACITY; ++slot)
        if (!defined[slot]) EXPECT_EQ(dt::native_entry_name(slot), nullptr) << "slot " << slot;
    EXPECT_EQ(dt::native_without_entry(), nullptr);
}

TEST_F(BuiltinNumbersTest, EveryActionWordHasTheIdNamedForIt) {
    std::vector<Definition> actions = lexer_definitions("library/actions.kel", "action!");
    for (const Definition& d : actions) {
        const char* name = dt::action_name(d.number);
        EXPECT_EQ(std::string(name ? name : "(none)"), d.name) << "id " << d.number;
        EXPECT_NE(dt::action_generic_entry(d.number), nullptr) << d.name;
        Cell w = dt::load_word(d.name.c_str());
        const Cell* value = dt::word_value_or_null(&w);
        ASSERT_NE(value, nullptr) << d.name;
        EXPECT_EQ(type_of(value), T_ACTION) << d.name;
        EXPECT_EQ(value->data1 + 1, d.number) << d.name;
    }
}

TEST_F(BuiltinNumbersTest, ANativeWithoutItsEntryIsNamed) {
    constexpr u32 slot = dt::native_slot("arctangent2");
    dt::NativeEntry saved = dt::g_natives_table[slot - 1];
    dt::g_natives_table[slot - 1] = nullptr;
    const char* missing = dt::native_without_entry();
    dt::g_natives_table[slot - 1] = saved;
    EXPECT_EQ(std::string(missing ? missing : "(none)"), "arctangent2");
}

}  // namespace
}  // namespace kel::test
