// The JSON and CSV round trips over generated values: what the writers write, the readers
// read back strictly equal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/csv.h"
#include "codec/json.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/dispatch.h"
#include "datatypes/string.h"
#include "runtime/gc.h"
#include "runtime/hashtable.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"
#include "support.h"

namespace {

using namespace kel;

// Generates pseudo-random values, writes them out as JSON or CSV, reads the text back and requires
// strict equality with the original. make_value builds nested blocks and maps by calling itself
// with a smaller depth, drawing its strings from make_string and random_char; the CSV test uses
// make_string directly for its fields. Each test passes one generator with a fixed seed through
// all these helpers, so a failing round comes up again on the next run, but adding or removing a
// draw changes every value after it.
class JsonRoundTripTest : public test::RuntimeTest {};

// Characters JSON strings must carry: every control character, quotes, backslashes,
// Latin-1, the BMP's edges and beyond it.
u32 random_char(std::mt19937& rng) {
    // 0x7FF and 0x800 lie on either side of the step from two to three UTF-8 bytes, and 0xFFFF and
    // 0x10000 on the step to four. No surrogate code point is listed.
    static const u32 pool[] = {0, 1, 8, 9, 10, 12, 13, 31, ' ', '"', '\\', '/', 'a', 'Z', 127, 128, 0xE9, 0xFF, 0x100,
                               0x7FF, 0x800, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    return pool[rng() % (sizeof pool / sizeof pool[0])];
}

void make_string(Cell* out, std::mt19937& rng) {
    dt::make_string_at(out, 8);
    // Zero to five characters, so empty strings are covered too.
    u32 n = rng() % 6;
    for (u32 i = 0; i < n; ++i) dt::append_char(out, random_char(rng));
}

// A random JSON-able value in `out` (a rooted cell), at most `depth` levels deep.
void make_value(Cell* out, std::mt19937& rng, int depth) {
    // 0.30000000000000004 needs all 17 digits to read back as the same double, and 4294967296.0 is
    // a whole number that must come back as a float!. The index below is rng() % 10, so the list
    // and that number must change together.
    static const double floats[] = {0.5, -0.0, 0.1, 0.30000000000000004, 1e300, -1.5e-300, 4294967296.0,
                                    2.2250738585072014e-308, 1.7976931348623157e308, 123456.789};
    static const i32 ints[] = {0, -1, 7, 2147483647, -2147483647 - 1, 1000000};
    // At depth 0 only the six scalar kinds can be drawn, which ends the recursion.
    u32 kind = rng() % (depth > 0 ? 9 : 6);
    switch (kind) {
        case 0: set_cell(out, T_NONE); return;
        case 1: set_cell(out, T_LOGIC, rng() % 2); return;
        case 2: set_cell(out, T_INTEGER, 0, u32(ints[rng() % 6]), 0); return;
        case 3: set_cell(out, T_FLOAT); set_float_payload(out, floats[rng() % 10]); return;
        case 4: case 5: make_string(out, rng); return;
        case 6: case 7: {
            // The guard keeps the unfinished block rooted while nested values are allocated; out
            // receives it only once it is complete.
            rt::RootGuard block;
            dt::make_block_at(&block.cell, 4);
            u32 n = rng() % 4;
            for (u32 i = 0; i < n; ++i) {
                rt::RootGuard item;
                make_value(&item.cell, rng, depth - 1);
                dt::ks_append(&block.cell, &item.cell);
            }
            *out = block.cell;
            return;
        }
        default: {
            // A map: word keys and string keys (distinct), values of any kind.
            rt::RootGuard block;
            dt::make_block_at(&block.cell, 8);
            u32 n = rng() % 4;
            for (u32 i = 0; i < n; ++i) {
                rt::RootGuard key, item;
                // The index keeps the keys of one map distinct, whichever form is drawn: k0 as a
                // set-word, "k1 s" as a string with a space in it.
                std::string name = "k" + std::to_string(i);
                if (rng() % 2) {
                    key.cell = dt::word_from_symbol(rt::make_symbol(name.c_str()));
                    set_cell_type(&key.cell, T_SET_WORD);
                } else {
                    dt::make_string_at(&key.cell, 8);
                    dt::append_c_string(&key.cell, (name + " s").c_str());
                }
                make_value(&item.cell, rng, depth - 1);
                dt::ks_append(&block.cell, &key.cell);
                dt::ks_append(&block.cell, &item.cell);
            }
            // Counts keys and values together, so three entries give 6; an empty map asks for 2
            // instead of 0.
            u32 cells = dt::ks_length_q(&block.cell) ? u32(dt::ks_length_q(&block.cell)) : 2;
            Node table = rt::hashtable_init(i32(cells), &block.cell, rt::HASH_MAP);
            // The map cell keeps the block's own node in data2 and adds the hash table built over
            // it.
            set_cell(&block.cell, T_MAP, 0, block.cell.data2, table);
            *out = block.cell;
            return;
        }
    }
}

TEST_F(JsonRoundTripTest, WrittenValuesReadBackStrictlyEqual) {
    std::mt19937 rng(42);
    rt::RootGuard indent;
    dt::make_string_at(&indent.cell, 2);
    dt::append_c_string(&indent.cell, "\t");
    for (int round = 0; round < 300; ++round) {
        rt::RootGuard value;
        make_value(&value.cell, rng, 4);
        // Style 0 is written with neither option, 1 with a tab as indent, and 2 with the last flag
        // set; all must read back to the same value.
        for (int style = 0; style < 3; ++style) {
            rt::RootGuard text, back;
            codec::json_encode(&value.cell, &text.cell, style == 1 ? &indent.cell : nullptr, style == 2);
            codec::JsonSyntaxError error{};
            ASSERT_TRUE(codec::json_decode(&text.cell, &back.cell, &error)) << "round " << round << " style " << style;
            EXPECT_TRUE(dt::compare(&value.cell, &back.cell, rt::OP_STRICT_EQUAL)) << "round " << round << " style " << style;
        }
    }
}

TEST_F(JsonRoundTripTest, WrittenRecordsReadBackEqual) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        codec::CsvFormat f;
        // Delimiters repeat every three rounds and quotes every two, so six rounds cover each
        // combination, the two-character delimiter included.
        f.delimiter = round % 3 == 0 ? std::vector<u32>{';'} : round % 3 == 1 ? std::vector<u32>{','}
                                                                              : std::vector<u32>{':', ':'};
        f.quote = round % 2 ? '"' : '\'';
        rt::RootGuard records;
        dt::make_block_at(&records.cell, 4);
        // The width is drawn once, so all the records of a round have equally many fields; rows
        // can be 0, which tests an empty block.
        u32 rows = rng() % 5, width = 1 + rng() % 4;
        for (u32 r = 0; r < rows; ++r) {
            rt::RootGuard record;
            dt::make_block_at(&record.cell, 4);
            for (u32 c = 0; c < width; ++c) {
                rt::RootGuard field;
                make_string(&field.cell, rng);
                dt::ks_append(&record.cell, &field.cell);
            }
            dt::ks_append(&records.cell, &record.cell);
        }
        rt::RootGuard text, back, header;
        ASSERT_TRUE(codec::csv_write_blocks(&records.cell, f, &text.cell));
        codec::CsvStop stop = codec::csv_read(&text.cell, f, false, false, &back.cell, &header.cell);
        // A reader fault ends the test here, before a partly read result could be compared.
        ASSERT_EQ(stop.fault, codec::CsvFault::none) << "round " << round;
        EXPECT_TRUE(dt::compare(&records.cell, &back.cell, rt::OP_STRICT_EQUAL)) << "round " << round;
    }
}

}  // namespace
