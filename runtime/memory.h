// Memory manager: the arena, node frames, series frames and big frames.
//
// All runtime memory lives in one 4 GiB reservation (the arena). Cells and buffer headers
// store 32-bit offsets from its base; offset 0 is null because the first 64 KiB are never
// mapped. Memory inside the arena is taken in page-rounded "OS blocks" (mprotect'ed to
// read-write when taken, given back with MADV_DONTNEED when freed).
//
// Values reach their data through a node: a one-word slot in a node frame that holds the
// offset of the series buffer. Buffers can therefore grow (expansion allocates a new
// buffer and re-points the node, abandoning the old one) and the collector can slide them
// during compaction by rewriting the node alone.
//
// Series buffer layout (20-byte header, data, 4 spare bytes):
//   flags   bits 0-4 unit width (1, 2, 4 or 16 = cells); see SB_* below
//   node    the owning node (0 once abandoned)
//   size    data bytes, a multiple of 16
//   offset  arena offset of the first used unit
//   tail    arena offset just past the last used unit
//
// Invariants that every caller keeps:
//   - Any allocation may run the collector (once it is enabled) and so may move any buffer
//     that is not pinned. After a call that may allocate, re-read buffers through their
//     nodes; never hold a SeriesBuffer* or Cell* into a buffer across such a call unless
//     the value is otherwise rooted and the pointer is re-derived.
//   - Values held only by C++ code across an allocation must be rooted: on the argument
//     stack, in a rooted series, or in a root guard (see gc.h).
#pragma once
#include "runtime/cell.h"
#include "runtime/types.h"

namespace kel::rt {

// ---- arena ----------------------------------------------------------------------------

// Set once, before main, and never changed: declared const so that the compiler keeps it in
// a register across stores and calls instead of reloading it for every offset.
extern u8* const g_arena;

#ifdef KEL_FIXED_ARENA
// Release builds reserve the arena at this address (below 2 GiB, in a fixed-position
// executable's empty space): an offset's address is then the offset plus a constant that
// the instruction encodes, where the base would be a load and an add at every use. The
// sanitizers' shadow memory takes this range, so their builds keep a base chosen at run time.
constexpr u64 ARENA_FIXED_BASE = 0x60000000;
inline u8* arena_base() { return reinterpret_cast<u8*>(ARENA_FIXED_BASE); }
#else
inline u8* arena_base() { return g_arena; }
#endif

template <class T = u8>
inline T* at(Off o) {
    return reinterpret_cast<T*>(arena_base() + o);
}
inline Off off_of(const void* p) { return Off(static_cast<const u8*>(p) - arena_base()); }
inline bool in_arena(const void* p) {
    return static_cast<const u8*>(p) >= arena_base() && static_cast<const u8*>(p) < arena_base() + (u64(1) << 32);
}

constexpr u32 PAGE_SIZE = 4096;
constexpr u32 ARENA_GUARD = 64 * 1024;

// Reserves the arena (idempotent). Called first by the runtime boot and by tests.
void arena_init();
// Page-rounded block (size + one word); answers the usable offset just after the size word.
// Raises internal/no-memory when the arena is exhausted.
Off os_alloc_block(u32 size, bool executable = false);
// Gives a block back; internal/wrong-mem for an offset that is not a live block. The pages
// stay mapped ("warm", not counted in total_os_bytes) up to a share of the blocks in use
// and are the first taken again; beyond that, and always in GC-stress builds, they go back
// to the system and fault when touched.
void os_free_block(Off usable);
// GC-stress builds: moves a block's pages to a fresh range without copying them; the range
// they left faults when touched. Answers the usable offset at the new place, or 0 (nothing
// moved) when no range or no move was to be had. Given-back ranges (this and os_free_block)
// are not handed out again before two collections have passed.
Off os_move_block(Off usable);
// Bytes freed and kept warm; os_release_warm hands them all back to the system.
u32 os_warm_bytes();
// Whether a warm range holds a block of `size` bytes.
bool os_warm_fits(u32 size);
// The huge pages the arena's bump area would span with a block of `size` bytes taken there.
u32 os_fresh_huge_pages(u32 size);
// Bytes of the arena ever handed out by its bump pointer (the resident size's ceiling).
u64 os_arena_extent();
void os_release_warm();

// ---- series buffers -------------------------------------------------------------------

constexpr u32 SB_UNIT_MASK = 0x1F;
constexpr u32 SB_IN_USE = 0x80000000;
constexpr u32 SB_ALLOCATED = 0x20000000;  // set on every buffer made by the allocator
constexpr u32 SB_HEAD_ROOM = 0x10000000;
constexpr u32 SB_MARK = 0x08000000;       // collector mark
constexpr u32 SB_SURVIVED = 0x04000000;   // lived through a collection (see trimming in gc.cpp)
constexpr u32 SB_BIG = 0x01000000;        // alone in a big frame
constexpr u32 SB_FIXED = 0x00100000;      // never moved or freed by the collector
constexpr u32 SB_COMPLEMENT = 0x00080000; // bitset! complement flag
constexpr u32 SB_UTF16_LOADED = 0x00040000;
constexpr u32 SB_OWNED = 0x00020000;      // the series has an owner object (ownership table)
constexpr u32 SB_TABLE = 0x00008000;      // a hash table record: its fields are nodes
// Cells a plan of the evaluator keeps a copy of (code it checks by comparing): a write into
// such a buffer from inside a plan moves the code epoch on; a write into any other cannot
// have changed code a plan was made from. Never cleared: a stale flag costs a compare.
constexpr u32 SB_PLANNED = 0x02000000;
// A block found to be no while condition the loop's quick test takes (one comparison of two
// numbers), or an any's or all's block holding an expression that is no such comparison:
// later loops on it, and later runs of any and all, skip the look. Never cleared: a stale
// flag costs the quick test.
constexpr u32 SB_NOT_QUICK_CONDITION = 0x00800000;
// A block whose last body plan made does more than read, so cannot answer a while condition:
// later loops on it skip the look for that plan. Set and cleared as its plans are made; a
// stale flag costs the general steps' evaluation of the condition.
constexpr u32 SB_NO_CONDITION_PLAN = 0x00001000;
// A block a conditional chose in a loop's round (run by the general steps there): whether it
// is run by its own body plan. Both bits clear: not met yet; one try, then two: run by its
// plan, and a run whose plan did nothing adds SB_BRANCH_TRY; both set: the general steps' for
// good. Never cleared: a stale count costs time, never a wrong answer.
constexpr u32 SB_BRANCH_TRY = 0x00200000;
constexpr u32 SB_BRANCH_TRIES = 0x00600000;
// What the evaluator learnt of a buffer as code (a plan's copy, a condition's or a branch's
// kind): a copy of the buffer is new data and starts without them. Kept when the buffer
// itself grows or moves.
constexpr u32 SB_CODE_MARKS = SB_PLANNED | SB_NOT_QUICK_CONDITION | SB_NO_CONDITION_PLAN | SB_BRANCH_TRIES;
// The serialisation encoder's marks while it runs (met once, met again); cleared when it ends.
constexpr u32 SB_KB_SEEN = 0x00004000;
constexpr u32 SB_KB_SHARED = 0x00010000;
// Not a buffer but a gap in a series frame (word 1: its length in bytes, at least 8): left
// where the collector could not close a gap before a pinned buffer, and where a block gave
// back its room (give_back_room). Walks over a frame's buffers step over it.
constexpr u32 SB_FILLER = 0x40000000;

struct SeriesBuffer {
    u32 flags;
    Node node;
    u32 size;
    Off offset;
    Off tail;

    u8* data() { return reinterpret_cast<u8*>(this) + sizeof(SeriesBuffer); }
    Off data_off() { return off_of(data()); }
    Off data_end() { return data_off() + size; }
    u32 unit() const { return flags & SB_UNIT_MASK; }
    u8* head_ptr() { return at(offset); }
    u8* tail_ptr() { return at(tail); }
    u32 used_bytes() const { return tail - offset; }
};
static_assert(sizeof(SeriesBuffer) == 20, "series buffer header is five words");

// log2 of a unit width (1 -> 0, 2 -> 1, 4 -> 2, 16 -> 4).
inline u32 unit_shift(u32 unit) { return 31 - __builtin_clz(unit); }

inline SeriesBuffer* buffer_of(Node n) { return at<SeriesBuffer>(*at<u32>(n)); }
inline Cell* cells_of(SeriesBuffer* b) { return at<Cell>(b->offset); }

// ---- memory state ---------------------------------------------------------------------

struct MemoryState {
    u32 total_os_bytes;
    Off node_frame_head, node_frame_tail, node_frame_current;
    Off series_frame_head, series_frame_current, series_frame_tail;
    u32 initial_frame_size;  // 1 MiB
    u32 next_frame_size;     // 1 MiB, then 2 MiB
    u32 max_frame_size;      // 2 MiB: also the big-buffer threshold
    Off big_frame_head;
};
extern MemoryState g_memory;

constexpr u32 NODES_PER_FRAME = 10000;
constexpr u32 FRAME_SIZE_1M = 0x100000;
constexpr u32 FRAME_SIZE_2M = 0x200000;
constexpr u32 FRAME_MIN_LEFT = 0xCCCC;  // a found frame with less room left is passed over

struct NodeFrame {
    Off next, prev;
    u32 capacity;
    Off free_head;
    u32 used;
    u32 stamp;
    u32 used_at_last;
    u32 history;
    u32 release;
    u32* nodes() { return reinterpret_cast<u32*>(this + 1); }
};

struct SeriesFrame {
    Off next, prev;
    u32 block_size;  // frame size + 20
    Off bump;
    Off end;
    u8* area() { return reinterpret_cast<u8*>(this + 1); }
};
static_assert(sizeof(SeriesFrame) == 20);

struct BigFrame {
    Off next;
    u32 zero;
    u32 size;
    SeriesBuffer* buffer() { return reinterpret_cast<SeriesBuffer*>(this + 1); }
};

void memory_settings_init();

Off new_node_frame(u32 count);
void free_node_frame(Off frame);
Node alloc_node();
// Inline: the collector gives back every dead buffer's node through it.
inline void free_node(Off frame, Node node) {
    auto* nf = at<NodeFrame>(frame);
    *at<u32>(node) = nf->free_head;
    nf->free_head = node;
    nf->used--;
}
void release_node_frames();

Off new_series_frame();
void free_series_frame(Off frame);
// The first frame with room for `needed` bytes and FRAME_MIN_LEFT more after them, or 0.
Off find_series_frame(u32 needed);

// Gaps inside the frames that compaction could not close (the room before a pinned buffer,
// where nothing later in its walk fitted): compaction lists them, and allocation fills them
// before any frame's tail room. Each gap is a filler until it is taken.
void series_gaps_clear();
void series_gap_add(Off start, u32 len);
// Ends allocation in a gap (its rest becomes a filler again): before a collection walks the
// frames.
void series_gap_close();

SeriesBuffer* alloc_series_buffer(u32 n, u32 w, i32 offset);
// Every series buffer, new or grown, comes from alloc_series_buffer: past 2 GiB it raises
// internal/no-memory, and so it does where taking a frame would bring the memory taken from
// the OS past this limit (0: none). A host that must keep each run small sets it (a fuzzing
// harness: a single `append/dup` or a rule that grows its input would pass any step budget).
extern u64 g_series_memory_limit;
Node alloc_series(u32 n, u32 w, i32 offset);
Node alloc_fixed_series(u32 n, u32 w, i32 offset);
Node alloc_cells(u32 n);
Node alloc_unset_cells(u32 n);
Node alloc_bytes(u32 n);
Node alloc_codepoints(u32 n, u32 w);
Node alloc_bytes_filled(u32 n, u8 byte);
inline void set_series_flag(SeriesBuffer* b, u32 mask) { b->flags |= mask; }

// A block just filled for good (`reduce`'s answer) that uses at most half of its room gives
// the rest back: a young block keeps its room until it has lived through two collections,
// and makers size blocks for the most they may hold. Other buffers are left alone.
void give_back_room(SeriesBuffer* b);

// A new buffer for b's node, b's header copied; b is abandoned where the allocation left it
// (answered in `abandoned`: a collection may have moved it). expand_series copies the data.
SeriesBuffer* expand_series_buffer(SeriesBuffer* b, i64 new_size, SeriesBuffer** abandoned = nullptr);
SeriesBuffer* expand_series(SeriesBuffer* b, i64 new_size);
// Whether a buffer of `bytes` would be made now from the current frame's room, so with no
// collection (never under the GC-stress build, whose every allocation may collect): for
// callers that hold node numbers a collection may renumber.
bool allocates_without_collection(u64 bytes);
SeriesBuffer* expand_series_filled(SeriesBuffer* b, i64 new_size, u8 byte);
Node copy_series_buffer(SeriesBuffer* b);

SeriesBuffer* alloc_big_frame(u32 bytes);
void free_big_frame(SeriesBuffer* b);
void sweep_big_frames();
void free_all_frames();
void runtime_release_all();

void fill_range(u8* start, u8* end, u8 byte);
void zero_words(u32* first, u32* last);

// Which frame holds an address: for the collector's address classification.
bool is_series_data_address(const void* p);

}  // namespace kel::rt
