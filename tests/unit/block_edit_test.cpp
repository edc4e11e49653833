// block! editing: insert/append, change, take, swap, trim, copy, sort.
#include <vector>

#include "block_support.h"

namespace kel::dt {
namespace {

using namespace test;
using namespace test::blocks;
using rt::Err;

// The tests share one scheme: table rows hold plain cells, push puts a copy in a stack slot the
// block function can edit, and whole() molds the buffer afterwards. Cell copies share one buffer,
// so an edit made through a slot shows up through another cell on the same block.
class BlockEditTest : public RuntimeTest {
protected:
    // Takes the cell by value and answers its stack slot, so a const table row can be passed and
    // its own head stays as written.
    Cell* push(Cell c) { return rt::stack_push(&c); }
    // The whole block from its buffer start, molded without brackets.
    std::string whole(const Cell* b) {
        // Only the local copy gets head 0. The caller's cell keeps the head that the tests compare
        // separately, and cells before that head still appear in the text.
        Cell c = *b;
        c.data1 = 0;
        return mold(push(c), true);
    }
};


// Builds the block in a temporary stack slot and hands it back as a plain cell. The head is stored
// unchecked, so a row can ask for one beyond the tail, such as head 5 on two cells.
Cell ints(std::initializer_list<i32> v, i32 head = 0) {
    Cell* b = push_new_block(i32(v.size()));
    for (i32 n : v) {
        Cell c = int_v(n);
        ks_append(b, &c);
    }
    // The head must be set before the cell is copied out, and the copy made before the pop gives
    // up the slot.
    b->data1 = u32(head);
    Cell r = *b;
    rt::stack_pop(1);
    return r;
}

// ---- insert and append -----------------------------------------------------------------

TEST_F(BlockEditTest, InsertAndAppend) {
    // A part of -1 means no limit on the cells taken from value. The last field is the head
    // expected on the answer: just past the inserted cells for an insert, unchanged for an append.
    struct Case {
        const char* name;
        Cell series;
        Cell value;
        i32 part;
        bool only;
        i32 dup;
        bool append;
        const char* result;
        i32 head;
    };
    // With dup 3, two cells go in three times at index 0, so the answer's head is 6. A part of 7
    // on two cells takes both. Head 5 on a two-cell block counts as its tail 2, and one inserted
    // cell then moves it to 3. A value block whose head is 1 gives only the cells from there on.
    const Case cases[] = {
        {"append block", ints({0}), ints({1, 2}), -1, false, 1, true, "0 1 2", 0},
        {"append only", ints({0}), ints({1, 2}), -1, true, 1, true, "0 [1 2]", 0},
        {"append from its head", ints({0}), ints({1, 2}, 1), -1, false, 1, true, "0 2", 0},
        {"insert in the middle", ints({1, 2, 3}, 1), ints({8, 9}), -1, false, 1, false, "1 8 9 2 3", 3},
        {"insert dup", ints({1, 2, 3}), ints({8, 9}), -1, false, 3, false, "8 9 8 9 8 9 1 2 3", 6},
        {"insert part", ints({1, 2, 3}), ints({8, 9}), 1, false, 1, false, "8 1 2 3", 1},
        {"part past the count", ints({1}), ints({8, 9}), 7, false, 1, false, "8 9 1", 2},
        {"append value dup", ints({1}), i(7), -1, false, 4, true, "1 7 7 7 7", 0},
        {"insert at the tail", ints({1, 2}, 2), i(7), -1, false, 1, false, "1 2 7", 3},
        {"head beyond the tail", ints({1, 2}, 5), i(7), -1, false, 1, false, "1 2 7", 3},
        {"empty block", ints({1, 2}, 1), ints({}), -1, false, 1, false, "1 2", 1},
    };
    for (const Case& c : cases) {
        Cell* s = push(c.series);
        Cell* v = push(c.value);
        Cell* r = block_insert(s, v, c.part, c.only, c.dup, c.append);
        EXPECT_EQ(whole(r), c.result) << c.name;
        EXPECT_EQ(series_head(r), c.head) << c.name;
    }
}

// Source and target share a buffer, so the source cells must be read as they were before room was
// made. In the second half, 2 3 goes in twice at index 1 of 1 2 3, which gives 1, 2 3, 2 3 and
// then the old 2 3.
TEST_F(BlockEditTest, InsertIntoItself) {
    Cell* b = push(ints({1, 2}));
    block_insert(b, b, -1, false, 1, true);
    EXPECT_EQ(whole(b), "1 2 1 2");
    Cell* c = push(ints({1, 2, 3}, 1));
    Cell* v = push(*c);
    block_insert(c, v, -1, false, 2, false);
    EXPECT_EQ(whole(c), "1 2 3 2 3 2 3");
}

TEST_F(BlockEditTest, InsertKeepsLineBreaksAndGrowsFromEmpty) {
    Cell* b = push_new_block(1);
    Cell* v = blk({nl(i(1)), i(2)});
    // Twenty appends of two cells to a block made for one force the buffer to grow repeatedly.
    // Index 38 is the first cell of the last pair, so it must still carry the line-break flag of
    // the source.
    for (int k = 0; k < 20; ++k) block_insert(b, v, -1, false, 1, true);
    EXPECT_EQ(ks_length_q(b), 40);
    EXPECT_TRUE(ks_abs_at(b, 38)->header & CELL_NEW_LINE);
}

// Two cells times 0x40000000 is 0x80000000, one more than an i32 can hold, and the insert asks for
// nearly twice that. The size has to be checked before any cell moves, which is why the block
// still molds as 1 at the end.
TEST_F(BlockEditTest, InsertSizesThatCannotFitRaiseNoMemory) {
    Cell* b = push(ints({1}));
    Cell* v = push(ints({1, 2}));
    EXPECT_EQ(catch_error([&] { block_insert(b, v, -1, false, 0x7FFFFFFF, false); }), Err::internal_no_memory);
    EXPECT_EQ(catch_error([&] { block_change(b, v, -1, false, 0x40000000); }), Err::internal_no_memory);
    EXPECT_EQ(whole(b), "1");
}

// ---- change ----------------------------------------------------------------------------

TEST_F(BlockEditTest, Change) {
    // Here part counts the cells of the series to replace, not the cells taken from value. With
    // -1, as many are replaced as are written. The expected head lies just past the new cells.
    struct Case {
        const char* name;
        Cell series;
        Cell value;
        i32 part;
        bool only;
        i32 dup;
        const char* result;
        i32 head;
    };
    // With part 1, one cell goes and two arrive, so 1 2 3 becomes 8 9 2 3. Writing two cells at
    // index 2 of three overwrites one and extends the block by one. An empty value with part 2
    // only removes, and a part of 10 is cut to the two cells left.
    const Case cases[] = {
        {"same count", ints({1, 2, 3}), ints({8, 9}), -1, false, 1, "8 9 3", 2},
        {"part 1", ints({1, 2, 3}), ints({8, 9}), 1, false, 1, "8 9 2 3", 2},
        {"part 0 inserts", ints({1, 2, 3}), ints({8, 9}), 0, false, 1, "8 9 1 2 3", 2},
        {"past the tail", ints({1, 2, 3}, 2), ints({8, 9}), -1, false, 1, "1 2 8 9", 4},
        {"at the tail", ints({1, 2}, 2), ints({8}), -1, false, 1, "1 2 8", 3},
        {"dup", ints({1, 2, 3}), i(7), -1, false, 2, "7 7 3", 2},
        {"nothing for part 2", ints({1, 2, 3}), ints({}), 2, false, 1, "3", 0},
        {"only", ints({1, 2, 3}), ints({8, 9}), -1, true, 1, "[8 9] 2 3", 1},
        {"part beyond", ints({1, 2, 3}, 1), i(5), 10, false, 1, "1 5", 2},
    };
    for (const Case& c : cases) {
        Cell* s = push(c.series);
        Cell* v = push(c.value);
        Cell* r = block_change(s, v, c.part, c.only, c.dup);
        EXPECT_EQ(whole(r), c.result) << c.name;
        EXPECT_EQ(series_head(r), c.head) << c.name;
    }
}

// The source starts one cell before the target in the same buffer. Copying forwards in place would
// read cells already overwritten and give 1 1 1 1, so the result 1 1 2 3 shows that the old values
// were used.
TEST_F(BlockEditTest, ChangeWithItsOwnCells) {
    Cell* b = push(ints({1, 2, 3}, 1));
    Cell* v = push(*b);
    v->data1 = 0;
    block_change(b, v, -1, false, 1);
    EXPECT_EQ(whole(b), "1 1 2 3");
}

// ---- take, swap, trim ------------------------------------------------------------------

TEST_F(BlockEditTest, TakeAnswersTheCellOrACopy) {
    Cell* b = push(ints({1, 2}));
    Cell* r = block_take(b, nullptr, false, false);
    EXPECT_EQ(type_of(r), T_INTEGER);
    EXPECT_EQ(get_int(r), 1);
    Cell* nested = blk({blk_v({blk_v({i(1)})}), i(5)});
    // The outer cell is saved before the take removes it from nested, so the nodes of the original
    // can still be compared with those of the answer at both levels.
    Cell inner = *ks_abs_at(nested, 0);
    Cell* taken = block_take(nested, nullptr, true, false);
    ASSERT_EQ(type_of(taken), T_BLOCK);
    EXPECT_NE(series_node(taken), series_node(&inner)) << "take/deep copies";
    EXPECT_NE(series_node(ks_abs_at(taken, 0)), series_node(ks_abs_at(&inner, 0)));
    Cell two = i(2);
    // Taking two from the end keeps their order: 1 2 3 gives [2 3], not [3 2].
    Cell* part = block_take(push(ints({1, 2, 3})), &two, false, true);
    EXPECT_EQ(mold(part), "[2 3]");
    Cell one = i(1);
    part = block_take(push(ints({1, 2, 3})), &one, false, false);
    EXPECT_EQ(mold(part), "[1]") << "with /part the answer is a block";
}

// Exchanges the cells at the two heads: 1 in the first block and 4 in the second, whose head is 1.
// The answer is the first argument's own slot.
TEST_F(BlockEditTest, Swap) {
    Cell* a = push(ints({1, 2}));
    Cell* b = push(ints({3, 4}, 1));
    Cell* r = block_swap(a, b);
    EXPECT_EQ(r, a);
    EXPECT_EQ(whole(a), "4 2");
    EXPECT_EQ(whole(b), "3 1");
    // A series at its tail has no cell to give, so the call leaves the other block as it was
    // instead of raising an error.
    Cell* tail = push(ints({5}, 1));
    block_swap(a, tail);
    EXPECT_EQ(whole(a), "4 2");
    Cell* s = push_string(4);
    EXPECT_EQ(catch_error([&] { block_swap(a, s); }), Err::script_invalid_arg);
}

// Nones at or after the head go, including one between integers. In the second block the head is
// 1, so the none at index 0 lies before it and stays.
TEST_F(BlockEditTest, TrimDropsNonesFromTheHead) {
    Cell* b = blk({none_v(), i(1), none_v(), i(2)});
    block_trim(b, false, false, false, false, false, nullptr);
    EXPECT_EQ(whole(b), "1 2");
    Cell* c = blk({none_v(), none_v(), i(1), none_v()});
    c->data1 = 1;
    block_trim(c, true, false, false, false, false, nullptr);
    EXPECT_EQ(whole(c), "none 1");
}

// ---- copy ------------------------------------------------------------------------------

TEST_F(BlockEditTest, CopyDeepSharesNothing) {
    // The source holds a block within a block, plus a string, so the node checks cover two levels
    // of nesting and both kinds of series. The line-break flag on the second cell must survive as
    // well.
    Cell* s = push_string(4);
    append_c_string(s, "ab");
    Cell* b = blk({blk_v({blk_v({i(1)}), *s}), nl(i(2))});
    Cell* r = none_slot();
    block_copy(b, r, nullptr, true, nullptr);
    ASSERT_EQ(ks_length_q(r), 2);
    EXPECT_TRUE(ks_abs_at(r, 1)->header & CELL_NEW_LINE);
    Cell* c0 = ks_abs_at(r, 0);
    EXPECT_EQ(ks_length_q(c0), 2);
    EXPECT_NE(series_node(c0), series_node(ks_abs_at(b, 0)));
    EXPECT_NE(series_node(ks_abs_at(c0, 0)), series_node(ks_abs_at(ks_abs_at(b, 0), 0)));
    EXPECT_NE(series_node(ks_abs_at(c0, 1)), series_node(s)) << "strings are copied too";
    Cell* shallow = none_slot();
    block_copy(b, shallow, nullptr, false, nullptr);
    EXPECT_EQ(series_node(ks_abs_at(shallow, 0)), series_node(ks_abs_at(b, 0)));
}

// The copy is not deep, yet a cell whose type matches the given datatype gets a buffer of its own
// while the other stays shared. The second call swaps the roles and reuses the result slot,
// replacing the first copy.
TEST_F(BlockEditTest, CopyTypesReplacesOnlyThoseTypes) {
    Cell* s = push_string(4);
    Cell inner = blk_v({i(1)});
    Cell* b = blk({inner, *s});
    Cell types = dt_v(T_STRING);
    Cell* r = none_slot();
    block_copy(b, r, nullptr, false, &types);
    EXPECT_EQ(series_node(ks_abs_at(r, 0)), series_node(&inner));
    EXPECT_NE(series_node(ks_abs_at(r, 1)), series_node(s));
    Cell block_type = dt_v(T_BLOCK);
    block_copy(b, r, nullptr, false, &block_type);
    EXPECT_NE(series_node(ks_abs_at(r, 0)), series_node(&inner));
    EXPECT_EQ(series_node(ks_abs_at(r, 1)), series_node(s));
}

TEST_F(BlockEditTest, CopyWithPartKeepsThePathType) {
    Cell* p = blk({i(1), i(2), i(3)}, T_GET_PATH);
    Cell two = i(2);
    Cell* r = none_slot();
    // Goes through dispatch, so the handler registered for the path type runs rather than
    // block_copy called directly. The leading colon in the molded text shows that the type was
    // kept.
    ev::dispatch<A_COPY>(p, r, &two, false, nullptr);
    EXPECT_EQ(mold(r), ":1/2");
}

// ---- sort ------------------------------------------------------------------------------

TEST_F(BlockEditTest, Sort) {
    struct Case {
        const char* name;
        Cell series;
        i32 skip;     // 0: none
        i32 compare;  // 0: none
        i32 part;     // 0: none
        bool all, reverse, stable;
        const char* result;
    };
    // A part of -2 at head 3 sorts indexes 1 and 2 and moves the head to 1; at head 1 it would
    // start before the block, so nothing changes. With skip 2, 3 1 1 2 2 3 is three records. Keyed
    // on the second field they are already in order, and on the first they become 1 2 2 3 3 1.
    // Comparing all fields puts 1 2 before 1 3, which tie on the first field.
    const Case cases[] = {
        {"plain", ints({3, 1, 2}), 0, 0, 0, false, false, false, "1 2 3"},
        {"reverse", ints({3, 1, 2}), 0, 0, 0, false, true, false, "3 2 1"},
        {"stable", ints({3, 1, 2, 1}), 0, 0, 0, false, false, true, "1 1 2 3"},
        {"from the head", ints({9, 3, 1, 2}, 1), 0, 0, 0, false, false, false, "9 1 2 3"},
        {"part", ints({3, 2, 1}), 0, 0, 2, false, false, false, "2 3 1"},
        {"part before the head", ints({3, 2, 1, 0}, 3), 0, 0, -2, false, false, false, "3 1 2 0"},
        {"part before the start", ints({3, 2, 1}, 1), 0, 0, -2, false, false, false, "3 2 1"},
        {"skip keys on the first", ints({3, 1, 1, 2, 2, 3}), 2, 0, 0, false, false, true, "1 2 2 3 3 1"},
        {"skip compare field", ints({3, 1, 1, 2, 2, 3}), 2, 2, 0, false, false, false, "3 1 1 2 2 3"},
        {"skip compare field 1", ints({3, 1, 1, 2, 2, 3}), 2, 1, 0, false, false, false, "1 2 2 3 3 1"},
        {"all fields", ints({1, 3, 1, 2, 0, 9}), 2, 0, 0, true, false, false, "0 9 1 2 1 3"},
        {"all fields reversed", ints({1, 3, 1, 2, 0, 9}), 2, 0, 0, true, true, true, "1 3 1 2 0 9"},
        {"stable records", ints({2, 1, 1, 2, 2, 3, 1, 4}), 2, 0, 0, false, false, true, "1 2 1 4 2 1 2 3"},
    };
    for (const Case& c : cases) {
        Cell* s = push(c.series);
        Cell skip = i(c.skip), cmp = i(c.compare), part = i(c.part);
        Cell* r = block_sort(s, false, c.skip ? &skip : nullptr, c.compare ? &cmp : nullptr,
                             c.part ? &part : nullptr, c.all, c.reverse, c.stable);
        EXPECT_EQ(whole(r), c.result) << c.name;
        i32 head = series_head(&c.series);
        // The expected head follows a negative part only when the range fits in the block, as in
        // the two negative rows above.
        if (c.part < 0 && head + c.part >= 0) head += c.part;
        EXPECT_EQ(series_head(r), head) << c.name;
    }
}

// Without case, A ties with a and b with B, so the stable sort keeps each pair in its source
// order. With case on, the capitals come before the small letters.
TEST_F(BlockEditTest, SortCase) {
    Cell* b = blk({str_v("b"), str_v("A"), str_v("a"), str_v("B")});
    block_sort(b, false, nullptr, nullptr, nullptr, false, false, true);
    EXPECT_EQ(whole(b), "\"A\" \"a\" \"b\" \"B\"");
    block_sort(b, true, nullptr, nullptr, nullptr, false, false, false);
    EXPECT_EQ(whole(b), "\"A\" \"B\" \"a\" \"b\"");
}

// Values of different types are ordered by type id, so none and logic come before the integers,
// which are still sorted by value among themselves.
TEST_F(BlockEditTest, SortOrdersOtherTypesByTypeId) {
    Cell* b = blk({i(2), none_v(), i(1), logic_v(true)});
    block_sort(b, false, nullptr, nullptr, nullptr, false, false, true);
    EXPECT_EQ(whole(b), "none true 1 2");
}

// Five cells cannot be split into records of two, and a record size of 0 or 6 is refused too.
// Comparing all fields or a chosen one needs a record size, the two exclude each other, and field
// 6 lies outside a record of five.
TEST_F(BlockEditTest, SortRefinementErrors) {
    Cell* b = push(ints({3, 1, 2, 4, 5}));
    Cell two = i(2), zero = i(0), three = i(3), six = i(6), n = none_v();
    auto sort = [&](Cell* skip, Cell* cmp, bool all) { block_sort(b, false, skip, cmp, nullptr, all, false, false); };
    EXPECT_EQ(catch_error([&] { sort(&two, nullptr, false); }), Err::script_invalid_refine_arg);
    EXPECT_EQ(catch_error([&] { sort(&zero, nullptr, false); }), Err::script_invalid_refine_arg);
    EXPECT_EQ(catch_error([&] { sort(&six, nullptr, false); }), Err::script_invalid_refine_arg);
    EXPECT_EQ(catch_error([&] { sort(nullptr, nullptr, true); }), Err::script_bad_refines);
    Cell one = i(1), five = i(5);
    EXPECT_EQ(catch_error([&] { sort(nullptr, &one, false); }), Err::script_bad_refines);
    EXPECT_EQ(catch_error([&] { sort(&five, &one, true); }), Err::script_bad_refines);
    EXPECT_EQ(catch_error([&] { sort(&five, &six, false); }), Err::script_out_of_range);
    EXPECT_EQ(catch_error([&] { sort(&five, &n, false); }), Err::script_invalid_refine_arg);
    EXPECT_EQ(whole(b), "3 1 2 4 5") << "nothing is sorted before an error";
    (void)three;
}

}  // namespace
}  // namespace kel::dt
