// Collector: live data survives collections intact, garbage is reclaimed, pinned buffers
// stay put, node frames are emptied, external resources are released once.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/wait.h>

#include "runtime/externals.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/series.h"
#include "support.h"

namespace kel::rt {
namespace {

using test::RuntimeTest;

class GcTest : public RuntimeTest {};

u32 used_nodes() {
    u32 n = 0;
    for (Off f = g_memory.node_frame_head; f; f = at<NodeFrame>(f)->next) n += at<NodeFrame>(f)->used;
    return n;
}

// A block of `n` strings "s<i>", held in a new block; answers the block's node.
Node make_block_of_strings(u32 n) {
    Node block = alloc_cells(n);
    RootGuard guard(Cell{T_BLOCK, 0, block, 0});
    for (u32 i = 0; i < n; ++i) {
        Node s = alloc_bytes(8);
        SeriesBuffer* sb = buffer_of(s);
        int len = std::snprintf(reinterpret_cast<char*>(at(sb->offset)), 8, "s%u", i);
        sb->tail = sb->offset + u32(len);
        Cell* c = block_alloc_tail(guard.cell.data2);
        set_cell(c, T_STRING, 0, s, 0);
    }
    return guard.cell.data2;
}

__attribute__((noinline)) void make_garbage(u32 count) {
    for (u32 i = 0; i < count; ++i) make_block_of_strings(4);
}

// Dead frames below the stack pointer keep old values; a collection's own frames are laid
// over them. Clearing them first keeps the conservative scan from seeing stale nodes.
__attribute__((noinline)) void wipe_stack() {
    volatile u8 area[32 * 1024];
    for (auto& b : area) b = 0;
}

__attribute__((noinline)) void collect_clean() {
    wipe_stack();
    gc_collect();
}

void check_block_of_strings(Node block, u32 n) {
    SeriesBuffer* b = buffer_of(block);
    ASSERT_EQ((b->tail - b->offset) / 16, n);
    for (u32 i = 0; i < n; ++i) {
        Cell* c = cells_of(buffer_of(block)) + i;
        ASSERT_EQ(type_of(c), T_STRING);
        SeriesBuffer* sb = buffer_of(c->data2);
        char want[8];
        int len = std::snprintf(want, sizeof want, "s%u", i);
        ASSERT_EQ(sb->tail - sb->offset, u32(len));
        ASSERT_EQ(std::memcmp(at(sb->offset), want, size_t(len)), 0) << i;
    }
}

TEST_F(GcTest, LiveDataSurvivesAndGarbageIsReclaimed) {
    RootGuard live(Cell{T_BLOCK, 0, make_block_of_strings(300), 0});
    collect_clean();
    u32 before = used_nodes();
    make_garbage(2000);
    EXPECT_GT(used_nodes(), before);
    for (int i = 0; i < 3; ++i) collect_clean();
    check_block_of_strings(live.cell.data2, 300);
    // What the conservative scan may still see is a handful at most.
    EXPECT_LT(used_nodes(), before + 50);
}

// Each kind of cell keeps the buffers its payload names alive, whichever words it holds them
// in: the marking loop dispatches on a table by type, and steps over a word whose context is
// the one the word before it named. Words here alternate between contexts, and each target
// is named by one cell only, so a cell kind or slot the loop missed loses its buffer (the
// garbage made after takes its node and room).
struct KindCase {
    const char* name;
    u32 header;
    bool slot1, slot2, slot3;  // which payload words hold a target node
};
const KindCase KIND_CASES[] = {
    {"block", T_BLOCK, false, true, false},
    {"path", T_SET_PATH, false, true, false},
    {"string, both nodes", T_STRING, false, true, true},
    {"binary", T_BINARY, false, true, false},
    {"word, context A", T_WORD, true, false, false},
    {"word, context B", T_SET_WORD, true, false, false},
    {"word, context A again", T_GET_WORD, true, false, false},
    {"word, context C", T_REFINEMENT, true, false, false},
    {"native", T_NATIVE, false, true, true},
    {"function", T_FUNCTION, true, true, true},
    {"op over a function", (u32(T_FUNCTION) << 16) | T_OP, true, true, true},
    {"object", T_OBJECT, true, false, true},
    {"made event", 0x1000u | T_EVENT, false, true, false},
};

// Text and binary cells name byte buffers; the others here name blocks.
bool names_cells(u32 header) { return (header & 0xFF) != T_STRING && (header & 0xFF) != T_BINARY; }

// A cells buffer holding one integer, or a byte buffer holding one byte: the tag.
Node tagged_buffer(bool cells, u32 tag) {
    if (!cells) {
        Node n = alloc_bytes(16);
        at(buffer_of(n)->offset)[0] = u8(tag);
        buffer_of(n)->tail = buffer_of(n)->offset + 1;
        return n;
    }
    Node n = alloc_cells(2);
    Cell* c = block_alloc_tail(n);
    set_cell(c, T_INTEGER, 0, tag, 0);
    return n;
}

u32 tag_of(Node n, bool cells) {
    SeriesBuffer* b = buffer_of(n);
    return cells ? u32(cells_of(b)->data2) : at(b->offset)[0];
}

TEST_F(GcTest, EveryKindOfCellKeepsWhatItNamesAlive) {
    constexpr u32 n = sizeof KIND_CASES / sizeof KIND_CASES[0];
    RootGuard holder(Cell{T_BLOCK, 0, alloc_cells(n), 0});
    u32 tag = 1;
    for (const KindCase& k : KIND_CASES) {
        const bool cells = names_cells(k.header);
        Cell made{k.header, 0, 0, 0};
        set_cell(block_alloc_tail(holder.cell.data2), T_NONE);
        if (k.slot1) made.data1 = tagged_buffer(cells, tag);
        if (k.slot2) made.data2 = tagged_buffer(cells, tag + 1);
        if (k.slot3) made.data3 = tagged_buffer(cells, tag + 2);
        // The contexts A and B: words 4 and 6 name word 4's context again.
        if (k.header == T_GET_WORD) made.data1 = cells_of(buffer_of(holder.cell.data2))[4].data1;
        Cell* c = cells_of(buffer_of(holder.cell.data2)) + (&k - KIND_CASES);
        *c = made;
        tag += 3;
    }
    collect_clean();
    make_garbage(3000);
    collect_clean();
    collect_clean();
    tag = 1;
    for (const KindCase& k : KIND_CASES) {
        SCOPED_TRACE(k.name);
        const bool cells = names_cells(k.header);
        Cell* c = cells_of(buffer_of(holder.cell.data2)) + (&k - KIND_CASES);
        u32 want1 = k.header == T_GET_WORD ? 13 : tag;  // word 4's context
        if (k.slot1) {
            EXPECT_EQ(tag_of(c->data1, cells), want1);
        }
        if (k.slot2) {
            EXPECT_EQ(tag_of(c->data2, cells), tag + 1);
        }
        if (k.slot3) {
            EXPECT_EQ(tag_of(c->data3, cells), tag + 2);
        }
        tag += 3;
    }
}

// A program whose live data grows, then shrinks: the data left stays intact and the heap
// comes back down (frames emptied by compaction go), whatever the heap grew to meanwhile.
TEST_F(GcTest, HeapFollowsLiveDataUpAndDown) {
    if (KEL_GC_STRESS) GTEST_SKIP() << "a collection per allocation makes this churn too slow";
    constexpr u32 count = 12000;  // about 12 MB of 1 KB strings at the top
    RootGuard live(Cell{T_BLOCK, 0, alloc_cells(count), 0});
    for (u32 i = 0; i < count; ++i) {
        Node s = alloc_bytes(1000);
        at(buffer_of(s)->offset)[0] = u8(i);
        buffer_of(s)->tail = buffer_of(s)->offset + 1;
        set_cell(block_alloc_tail(live.cell.data2), T_STRING, 0, s, 0);
        if (i % 8 == 0) make_garbage(4);
    }
    collect_clean();
    const u64 top = g_memory.total_os_bytes;
    EXPECT_GT(top, u64(count) * 1000);  // the strings are live
    // Keep one string in fifty.
    SeriesBuffer* b = buffer_of(live.cell.data2);
    Cell* cells = cells_of(b);
    u32 kept = 0;
    for (u32 i = 0; i < count; i += 50) cells[kept++] = cells[i];
    b->tail = b->offset + kept * 16;
    make_garbage(20000);
    collect_clean();
    collect_clean();
    // What is left is the strings kept and the room a collection leaves (up to 4 MiB more):
    // about half the top. The native stack is scanned conservatively, so a stale word there
    // may pin one buffer and keep its whole frame: one such frame is allowed (without it,
    // about one run in thirty failed by 2 MiB and a page).
    EXPECT_LT(g_memory.total_os_bytes, top / 2 + FRAME_SIZE_2M + (64u << 10));
    cells = cells_of(buffer_of(live.cell.data2));
    for (u32 k = 0; k < kept; ++k) ASSERT_EQ(at(buffer_of(cells[k].data2)->offset)[0], u8(k * 50)) << k;
}

// Live data that leaves each frame with only a sliver of room must not stop automatic
// collection: the heap stays a small multiple of what is live however much garbage goes
// through it.
TEST_F(GcTest, ChurnBesideNearlyFullFramesRunsInBoundedMemory) {
    if (KEL_GC_STRESS) GTEST_SKIP() << "a collection per allocation makes this churn too slow";
    // About 1.5 MB of live strings; each frame they fill keeps a sliver of some 300 bytes,
    // room for a small buffer but less than a frame worth filling.
    constexpr u32 count = 1500;
    RootGuard live(Cell{T_BLOCK, 0, alloc_cells(count), 0});
    for (u32 i = 0; i < count; ++i) {
        auto* frame = at<SeriesFrame>(g_memory.series_frame_current);
        u32 left = frame->end - frame->bump;
        u32 size = left > 2000 ? 1000 : left >= 600 ? (left - 300 - 24) & ~15u : 1000;
        Node s = alloc_bytes(size);
        set_cell(block_alloc_tail(live.cell.data2), T_STRING, 0, s, 0);
    }
    collect_clean();
    u64 before = g_memory.total_os_bytes;
    make_garbage(150000);  // about 40 MB of short-lived buffers
    EXPECT_LT(g_memory.total_os_bytes, before + 12 * 1024 * 1024);
}

// The heap grows after a collection into freed ranges that hold a 1 MiB frame but no 2 MiB
// one (emptied frames between node frames), rather than into fresh pages beside them: those
// ranges stay resident either way.
// The test lets live data grow until the heap takes a frame elsewhere, rather than expecting the
// growth at a given collection: the native stack is scanned conservatively, and a stale word
// there may pin a dead buffer whose room is then listed as a gap, so that the collection that
// was to grow the heap finds room enough.
TEST_F(GcTest, HeapGrowsIntoFreedRangesTooSmallForABigFrame) {
    if (KEL_GC_STRESS) GTEST_SKIP() << "no ranges are kept warm";
    // Some 3 MB live, made with the collector off: the frames fill up.
    collect_clean();
    constexpr u32 most = 12000;
    RootGuard live(Cell{T_BLOCK, 0, alloc_cells(most), 0});
    auto add_string = [&live] { set_cell(block_alloc_tail(live.cell.data2), T_STRING, 0, alloc_bytes(1000), 0); };
    g_gc_enabled = false;
    for (u32 i = 0; i < 3000; ++i) add_string();
    g_gc_enabled = true;
    // Two 1 MiB frames' ranges, apart (a block kept lies between them), and no other range.
    os_release_warm();
    const u32 one_frame = FRAME_SIZE_1M + sizeof(SeriesFrame);
    Off blocks[4];
    for (Off& b : blocks) b = os_alloc_block(one_frame);
    std::sort(std::begin(blocks), std::end(blocks));
    const Off first = blocks[0], second = blocks[2];
    os_free_block(first);
    os_free_block(second);
    ASSERT_FALSE(os_warm_fits(FRAME_SIZE_2M + sizeof(SeriesFrame)));
    auto frames = [] {
        std::vector<Off> all;
        for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next) all.push_back(f);
        return all;
    };
    auto is_frame = [&frames](Off want) {
        std::vector<Off> all = frames();
        return std::find(all.begin(), all.end(), want) != all.end();
    };
    // A frame the growth took elsewhere than in the two ranges.
    const std::vector<Off> before = frames();
    auto grew_elsewhere = [&] {
        for (Off f : frames())
            if (f != first && f != second && std::find(before.begin(), before.end(), f) == before.end()) return true;
        return false;
    };
    // More live data, with the collector on, until the heap takes a frame elsewhere: both
    // ranges must be frames by then.
    const u32 collections = gc_collection_count();
    u32 count = 3000;
    for (; count < most && !grew_elsewhere(); ++count) add_string();
    ASSERT_LT(count, most) << "the heap never grew";
    EXPECT_GT(gc_collection_count(), collections);
    EXPECT_TRUE(is_frame(first));
    EXPECT_TRUE(is_frame(second));
    os_free_block(blocks[1]);
    os_free_block(blocks[3]);
}

struct TrimCase {
    const char* what;
    u32 unit, room, used;
    bool head_room;
    u32 size_after;  // the size the test expects (after the second collection, or given back)
};

// Made and filled out of the test's frame: a pointer into the buffer left on the stack would
// pin it, and pinned buffers keep their room.
__attribute__((noinline)) Node make_filled(const TrimCase& k) {
    Node n = alloc_series(k.room, k.unit, k.head_room ? -1 : 0);
    SeriesBuffer* b = buffer_of(n);
    for (u32 i = 0; i < k.used; ++i) {
        if (k.unit == 16) set_cell(at<Cell>(b->tail), T_INTEGER, 0, 100 + i, 0);
        else *at<u8>(b->tail) = u8(i);
        b->tail += k.unit;
    }
    return n;
}

__attribute__((noinline)) u32 size_of(Node n) { return buffer_of(n)->size; }
__attribute__((noinline)) u32 head_offset_of(Node n) { return buffer_of(n)->offset - buffer_of(n)->data_off(); }

__attribute__((noinline)) void check_filled(Node n, const TrimCase& k) {
    SeriesBuffer* b = buffer_of(n);
    ASSERT_EQ(b->tail - b->offset, k.used * k.unit);
    for (u32 i = 0; i < k.used; ++i) {
        if (k.unit == 16) EXPECT_EQ(at<Cell>(b->offset)[i].data2, 100 + i);
        else EXPECT_EQ(at<u8>(b->offset)[i], u8(i));
    }
}

// Blocks that lived through a collection and use at most half of their room give the rest
// back when they move; young blocks (maybe still being filled), buffers of other units and
// blocks with head room keep theirs. A trimmed block keeps its cells and grows again.
TEST_F(GcTest, SurvivingBlocksGiveBackTheirUnusedRoom) {
    const TrimCase cases[] = {
        {"a block using a fifth of its room", 16, 10, 2, false, 32},
        {"an empty block keeps one cell", 16, 10, 0, false, 16},
        {"a block using over half keeps its room", 16, 10, 6, false, 160},
        {"a block using exactly half is trimmed", 16, 10, 5, false, 80},
        {"a string keeps its room", 1, 160, 2, false, 160},
        {"a block with head room keeps it", 16, 10, 2, true, 160},
    };
    for (const TrimCase& k : cases) {
        SCOPED_TRACE(k.what);
        RootGuard guard(Cell{k.unit == 16 ? T_BLOCK : T_BINARY, 0, make_filled(k), 0});
        u32 offset = head_offset_of(guard.cell.data2);
        collect_clean();
        EXPECT_EQ(size_of(guard.cell.data2), (k.room * k.unit + 15) & ~15u) << "trimmed while young";
        collect_clean();
        if (g_gc_trim) {
            EXPECT_EQ(size_of(guard.cell.data2), k.size_after);
        }
        EXPECT_EQ(head_offset_of(guard.cell.data2), offset);
        check_filled(guard.cell.data2, k);
    }
    // A trimmed block grows again as any full block does, and keeps its cells.
    RootGuard guard(Cell{T_BLOCK, 0, alloc_cells(8), 0});
    set_cell(block_alloc_tail(guard.cell.data2), T_INTEGER, 0, 7, 0);
    collect_clean();
    collect_clean();
    if (g_gc_trim) {
        EXPECT_EQ(size_of(guard.cell.data2), 16u);
    }
    for (u32 i = 0; i < 40; ++i) set_cell(block_alloc_tail(guard.cell.data2), T_INTEGER, 0, i, 0);
    collect_clean();
    SeriesBuffer* b = buffer_of(guard.cell.data2);
    ASSERT_EQ((b->tail - b->offset) / 16, 41u);
    EXPECT_EQ(cells_of(b)[0].data2, 7u);
    EXPECT_EQ(cells_of(b)[40].data2, 39u);
}

// A block filled for good gives back what it does not use (reduce's answer, sized for every
// value of its source); the room becomes a gap the next collection closes, and the block
// still reads back and grows. Other buffers, and blocks using over half, are left alone.
TEST_F(GcTest, FilledBlockGivesBackItsRoomAtOnce) {
    const TrimCase cases[] = {
        {"a block using a quarter of its room", 16, 8, 2, false, 32},
        {"an empty block keeps one cell", 16, 8, 0, false, 16},
        {"a block using over half keeps its room", 16, 8, 5, false, 128},
        {"a string keeps its room", 1, 160, 2, false, 160},
        {"a block with head room keeps it", 16, 8, 2, true, 128},
    };
    for (const TrimCase& k : cases) {
        SCOPED_TRACE(k.what);
        // The last buffer of its frame, then one with another after it.
        for (bool last : {true, false}) {
            RootGuard guard(Cell{k.unit == 16 ? T_BLOCK : T_BINARY, 0, make_filled(k), 0});
            RootGuard after(Cell{T_BLOCK, 0, last ? 0 : make_block_of_strings(3), 0});
            give_back_room(buffer_of(guard.cell.data2));
            EXPECT_EQ(size_of(guard.cell.data2), k.size_after);
            check_filled(guard.cell.data2, k);
            make_garbage(50);
            collect_clean();
            check_filled(guard.cell.data2, k);
            if (!last) check_block_of_strings(after.cell.data2, 3);
        }
    }
}

// Made out of the test's frame, so that only the pointer the caller keeps pins it.
__attribute__((noinline)) Node make_pinned_candidate() { return make_block_of_strings(2); }

__attribute__((noinline)) bool allocations_reach_below(Off limit, Off frame_start, u32 budget) {
    u32 before = gc_collection_count();
    for (u32 i = 0; i < budget && gc_collection_count() == before; ++i) {
        Off b = *at<u32>(alloc_cells(4));
        if (b >= frame_start && b < limit) return true;
    }
    return false;
}

// The room before a buffer that the stack pins is not lost until the next collection: live
// buffers from later in the heap move into it, and what they leave is allocated first.
// Before, binary trees kept megabytes of such gaps beside their live data.
TEST_F(GcTest, RoomBeforeAPinnedBufferIsUsedAgain) {
    if (KEL_GC_STRESS) GTEST_SKIP() << "the stress build moves every unpinned buffer to fresh frames";
    collect_clean();
    // Garbage before the pinned buffer in the frame being filled, and room after it.
    for (int i = 0; i < 100; ++i) {
        make_garbage(100);
        auto* sf = at<SeriesFrame>(g_memory.series_frame_current);
        if (sf->bump - off_of(sf->area()) > 65536 && sf->end - sf->bump > 65536) break;
    }
    Node pinned = make_pinned_candidate();
    volatile SeriesBuffer* held = buffer_of(pinned);
    RootGuard keep(Cell{T_BLOCK, 0, pinned, 0});
    RootGuard later(Cell{T_BLOCK, 0, make_block_of_strings(20), 0});
    // Kept off the stack: a word there that points into the block would pin it.
    static Off later_before;
    later_before = *at<u32>(later.cell.data2);
    collect_clean();
    Off at_pin = off_of(const_cast<SeriesBuffer*>(held));
    ASSERT_EQ(*at<u32>(pinned), at_pin) << "the buffer stayed where the stack points";
    EXPECT_LT(*at<u32>(later.cell.data2), at_pin) << "a later live block moved below the pinned one";
    EXPECT_LT(*at<u32>(later.cell.data2), later_before);
    check_block_of_strings(later.cell.data2, 20);
    check_block_of_strings(pinned, 2);
    // The frame holding the pinned buffer; new buffers land before it before any collection.
    Off frame_start = 0;
    for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next)
        if (at_pin >= off_of(at<SeriesFrame>(f)->area()) && at_pin < at<SeriesFrame>(f)->end) frame_start = f;
    ASSERT_NE(frame_start, 0u);
    EXPECT_TRUE(allocations_reach_below(at_pin, frame_start, 200000));
    collect_clean();
    check_block_of_strings(pinned, 2);
    check_block_of_strings(later.cell.data2, 20);
}

// How a stack word holds a buffer, or seems to: a node or an offset in either 32-bit half,
// the other half a host address's (the process heap's, the stack's) or zero.
struct StackWordCase {
    const char* what;
    bool node;           // the word names the block's node, else an offset into its cells
    bool high_half;      // the 32 bits sit in the word's high half
    u32 other_half;      // the word's other half
    bool keeps;          // the block stays alive, and where it is when an offset names it
};
const StackWordCase STACK_WORD_CASES[] = {
    {"a node, a host address's high half beside it", true, false, 0x5612, true},
    {"a node in the high half", true, true, 0x1234ABC0, true},
    {"a zero-extended offset into the cells", false, false, 0, true},
    {"an address's low half that falls in the cells", false, false, 0x7FFC, false},
    {"an offset in the high half", false, true, 0x1234ABC0, false},
};

// Out of the test's frame, so that only the word the collection sees refers to the block.
__attribute__((noinline)) Node make_block_behind_garbage() {
    make_garbage(50);
    return make_block_of_strings(3);
}

__attribute__((noinline)) void collect_holding(const StackWordCase& k, Node block) {
    u32 held = k.node ? block : *at<u32>(block) + sizeof(SeriesBuffer) + 20;
    volatile u64 word = k.high_half ? (u64(held) << 32) | k.other_half : (u64(k.other_half) << 32) | held;
    block = held = 0;
    collect_clean();
    (void)word;
}

// Nodes sit in either half of a stack word (u32 locals, cells' payloads): taken there, they
// keep their buffers alive. A half that falls among buffers' storage is no reference (the
// low halves of host addresses fall there in some address layouts, and pinned dozens of
// dead buffers at every collection), unless the whole word is that offset: the compiler may
// keep a pointer so. Each block lies after garbage, so that compaction moves it if nothing
// pins it.
TEST_F(GcTest, StackWordsKeepNodesAndNotWhatTheirHalvesPointAt) {
    for (const StackWordCase& k : STACK_WORD_CASES) {
        SCOPED_TRACE(k.what);
        // The other half is no host address inside the arena.
        ASSERT_FALSE(in_arena(reinterpret_cast<const void*>(u64(k.other_half) << 32)));
        collect_clean();
        if (k.node) {
            static Node block;
            block = make_block_behind_garbage();
            collect_holding(k, block);
            make_garbage(200);  // takes the room and nodes a lost block would leave
            check_block_of_strings(block, 3);
            continue;
        }
        RootGuard rooted(Cell{T_BLOCK, 0, make_block_behind_garbage(), 0});
        static Off before;
        before = *at<u32>(rooted.cell.data2);
        collect_holding(k, rooted.cell.data2);
        if (k.keeps) EXPECT_EQ(*at<u32>(rooted.cell.data2), before) << "moved though pinned";
        else EXPECT_NE(*at<u32>(rooted.cell.data2), before) << "pinned by a half";
        check_block_of_strings(rooted.cell.data2, 3);
    }
}

TEST_F(GcTest, ArgumentStackValuesAreRoots) {
    Cell* slot = stack_push_slot();
    set_cell(slot, T_BLOCK, 0, make_block_of_strings(50), 0);
    make_garbage(500);
    gc_collect();
    check_block_of_strings(slot->data2, 50);
    stack_pop(1);
}

// A slot opened by a push holds whatever the last value there was until it is written. If
// that value's node died in an earlier collection, marking it would put a freed node back
// in use and corrupt the free list: collections leave the cells above the top blank.
TEST_F(GcTest, SlotOpenedOverADeadValueIsNoRoot) {
    Cell* slot = stack_push_slot();
    set_cell(slot, T_BLOCK, 0, make_block_of_strings(50), 0);
    stack_pop(1);
    collect_clean();  // the block is garbage now: its node goes back to the free list
    Cell* reopened = stack_push_slot();
    ASSERT_EQ(reopened, slot);
    EXPECT_EQ(type_of(reopened), T_UNSET);
    collect_clean();  // with the slot open, before anything is written to it
    stack_pop(1);
    // Every node handed out now is distinct: the free list is whole. Each is held on the
    // argument stack, so a collection between allocations (GC stress) frees none of them.
    std::vector<Node> nodes;
    for (u32 i = 0; i < 2000; ++i) {
        Node n = alloc_cells(1);
        set_cell(stack_push_slot(), T_BLOCK, 0, n, 0);
        nodes.push_back(n);
    }
    stack_pop(2000);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(std::adjacent_find(nodes.begin(), nodes.end()), nodes.end());
}

TEST_F(GcTest, BufferPointedAtFromTheNativeStackStaysPut) {
    Node n = make_block_of_strings(10);
    SeriesBuffer* held = buffer_of(n);
    Cell* cells = cells_of(held);
    make_garbage(500);
    gc_collect();
    // The host pointers on this frame pinned the buffer: it has not moved.
    EXPECT_EQ(buffer_of(n), held);
    EXPECT_EQ(cells_of(buffer_of(n)), cells);
    check_block_of_strings(n, 10);
}

TEST_F(GcTest, AbandonedBufferHeldByThePointerStaysReadable) {
    Node n = alloc_bytes(16);
    SeriesBuffer* old = buffer_of(n);
    std::memcpy(at(old->offset), "keep", 4);
    old->tail = old->offset + 4;
    expand_series(old, 64);
    make_garbage(200);
    gc_collect();
    EXPECT_EQ(std::memcmp(at(old->offset), "keep", 4), 0);
    EXPECT_EQ(std::memcmp(at(buffer_of(n)->offset), "keep", 4), 0);
}

// Holds a block in a guard across a collection; answers whether it read back intact.
__attribute__((noinline)) bool guard_a_block(u32 used_before) {
    RootGuard g(Cell{T_BLOCK, 0, make_block_of_strings(100), 0});
    gc_collect();
    check_block_of_strings(g.cell.data2, 100);
    return used_nodes() >= used_before + 101;
}

TEST_F(GcTest, RootGuardKeepsAndReleases) {
    collect_clean();  // start-up leaves garbage of its own
    u32 before = used_nodes();
    EXPECT_TRUE(guard_a_block(before));
    collect_clean();
    EXPECT_LT(used_nodes(), before + 20);
}

__attribute__((noinline)) void make_big_garbage() { alloc_bytes(3 * 1024 * 1024); }

TEST_F(GcTest, BigBuffersAreFreedWhenUnreachable) {
    // The conservative scan may keep some by chance: any stack word, or either half of one,
    // that falls in a buffer's 3 MiB counts, and in about one run in a hundred the random
    // low halves of the stack's own addresses fall where the buffers go and keep several.
    // What must hold is that the garbage does not pile up: of 40, most are freed.
    u64 before = memory_figures().big_bytes;
    make_big_garbage();
    EXPECT_GT(memory_figures().big_bytes, before);
    for (int i = 0; i < 40; ++i) {
        make_big_garbage();
        collect_clean();
    }
    EXPECT_LE(memory_figures().big_bytes, before + 10 * (3 * 1024 * 1024 + 64));
}

TEST_F(GcTest, DisabledCollectorDoesNothing) {
    g_gc_enabled = false;
    u32 count = gc_collection_count();
    gc_trigger();
    EXPECT_EQ(gc_collection_count(), count);
    g_gc_enabled = true;
    gc_trigger();
    EXPECT_EQ(gc_collection_count(), count + 1);
}

int g_hook_calls = 0;
void counting_hook() { ++g_hook_calls; }

TEST_F(GcTest, UnregisteredHookIsNotCalled) {
    register_mark_hook(counting_hook);
    g_hook_calls = 0;
    gc_collect();
    EXPECT_EQ(g_hook_calls, 1);
    unregister_mark_hook(counting_hook);
    gc_collect();
    EXPECT_EQ(g_hook_calls, 1);
}

// Fills a fresh node frame and keeps every 400th of its buffers in the holder block.
__attribute__((noinline)) Off fill_node_frame(Node holder) {
    Off frame = new_node_frame(NODES_PER_FRAME);
    g_memory.node_frame_current = frame;
    for (u32 i = 0; i < 4000; ++i) {
        Node n = alloc_bytes(4);
        at(buffer_of(n)->offset)[0] = u8(i);
        if (i % 400 == 0) {
            Cell* c = block_alloc_tail(holder);
            set_cell(c, T_BINARY, 0, n, 0);
        }
    }
    // Plenty of free nodes elsewhere.
    new_node_frame(NODES_PER_FRAME);
    new_node_frame(NODES_PER_FRAME);
    return frame;
}

TEST_F(GcTest, LightlyUsedNodeFrameIsEmptiedAndReferencesFollow) {
    RootGuard holder(Cell{T_BLOCK, 0, alloc_cells(64), 0});
    gc_collect();  // frames made from now on carry a non-zero stamp
    // Kept as an offset into the frame header, which no scan mistakes for a node.
    Off frame = fill_node_frame(holder.cell.data2);
    wipe_stack();
    // Its use count stays unchanged over several collections: then it is emptied.
    for (int i = 0; i < 8; ++i) collect_clean();
    bool still_there = false;
    for (Off f = g_memory.node_frame_head; f; f = at<NodeFrame>(f)->next) still_there |= (f == frame);
    EXPECT_FALSE(still_there);
    Cell* cells = cells_of(buffer_of(holder.cell.data2));
    for (u32 k = 0; k < 10; ++k) {
        ASSERT_EQ(type_of(&cells[k]), T_BINARY);
        EXPECT_EQ(at(buffer_of(cells[k].data2)->offset)[0], u8(k * 400));
    }
}

// A raw pointer or offset the conservative scan cannot see (kept scrambled in a global):
// what a missing root or a pointer held across an allocation leaves behind.
u64 g_hidden_pointer = 0;
u32 g_hidden_offset = 0;
constexpr u64 SCRAMBLE = 0x5A5A5A5A5A5A5A5Aull;

struct StaleCase {
    const char* what;
    u32 live_bytes;  // a live binary made just before the victim, in the same frame
    bool pin_live;   // a pointer on the stack holds the live binary (and its frame) in place
    bool as_offset;
};

// Makes the live binary and the victim, hides the victim's data address, collects, checks that
// the victim reads back through its node, then reads through the hidden address: the child
// faults, or ends with status 3 when it read the collector's poison (a frame a pinned buffer
// holds in place keeps its pages), or with 0 when the stale read went unnoticed.
__attribute__((noinline)) void read_after_collection(const StaleCase& k) {
    // No collection between the two: they share a frame.
    g_gc_stress_paused = true;
    RootGuard live(Cell{T_BINARY, 0, alloc_bytes_filled(k.live_bytes, 0x11), 0});
    const u8* volatile pin = k.pin_live ? at(buffer_of(live.cell.data2)->offset) : nullptr;
    RootGuard victim(Cell{T_BINARY, 0, alloc_bytes_filled(64, 0x77), 0});
    g_gc_stress_paused = false;
    SeriesBuffer* b = buffer_of(victim.cell.data2);
    g_hidden_pointer = reinterpret_cast<u64>(at(b->offset)) ^ SCRAMBLE;
    g_hidden_offset = b->offset ^ u32(SCRAMBLE);
    b = nullptr;
    collect_clean();
    if (at(buffer_of(victim.cell.data2)->offset)[63] != 0x77) std::abort();
    if (pin && at(buffer_of(live.cell.data2)->offset) != pin) std::abort();
    const volatile u8* stale = k.as_offset ? at(g_hidden_offset ^ u32(SCRAMBLE))
                                           : reinterpret_cast<const u8*>(g_hidden_pointer ^ SCRAMBLE);
    std::exit(*stale == 0xDB ? 3 : 0);
}

bool faulted_or_read_poison(int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

// What the stress build is for: every buffer moves at every collection and the place it left
// faults (its frame moved whole or was emptied) or holds poison (a pinned buffer keeps the
// frame in place).
TEST_F(GcTest, StaleAddressFaultsAfterAStressedCollection) {
    if (!KEL_GC_STRESS) GTEST_SKIP() << "only the stress build moves every buffer away";
    const StaleCase cases[] = {
        {"a pointer into a frame that moves", 16, false, false},
        {"an offset into a frame that moves", 16, false, true},
        {"a pointer into a frame mostly live", 1200 * 1024, false, false},
        {"a pointer beside a pinned buffer", 16, true, false},
        {"an offset beside a pinned buffer", 16, true, true},
    };
    for (const StaleCase& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EXIT(read_after_collection(k), faulted_or_read_poison, "");
    }
}

int g_released = 0;
void count_release(void*) { ++g_released; }

TEST_F(GcTest, ExternalsReleasedOnceAndSlotsReused) {
    i32 kind = externals_register_kind(7, count_release);
    int object = 0;
    g_released = 0;
    i32 slot = externals_store(&object, kind);
    externals_sweep();  // unmarked: released and freed
    EXPECT_EQ(g_released, 1);
    externals_sweep();
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(externals_store(&object, kind), slot);
    externals_replace(slot, &object);
    EXPECT_EQ(g_released, 1);
    EXPECT_TRUE(externals_mark(slot, nullptr));
    EXPECT_FALSE(externals_mark(slot, nullptr));
    externals_sweep();
    EXPECT_EQ(g_released, 1);
    externals_remove(slot, true);
    EXPECT_EQ(g_released, 2);
}

TEST_F(GcTest, ExternalTableDoublesBeforeTheLastFreeSlot) {
    externals_init();
    u32 cap = externals_capacity();
    std::vector<i32> slots;
    for (u32 i = 0; i < cap; ++i) slots.push_back(externals_store(nullptr, 0));
    EXPECT_EQ(externals_capacity(), cap * 2);
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], i32(i));
    externals_init();
}

TEST_F(GcTest, SlotTableGrowsAndKeepsValues) {
    std::vector<u32> idx;
    for (int i = 0; i < 250; ++i) {
        Cell v{T_INTEGER, 0, u32(i), 0};
        idx.push_back(slot_table_alloc(&v));
    }
    gc_collect();
    for (int i = 0; i < 250; ++i) EXPECT_EQ(slot_table_at(idx[size_t(i)])->data2, u32(i));
    slot_table_free(idx[5]);
    Cell v{T_INTEGER, 0, 999, 0};
    EXPECT_EQ(slot_table_alloc(&v), idx[5]);
    for (u32 i : idx) slot_table_free(i);
}

}  // namespace
}  // namespace kel::rt
