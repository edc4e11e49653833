// Memory manager: arena blocks, node frames, series frames, big frames.
#include "runtime/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "runtime/gc.h"
#include "runtime/gc_stress.h"
#include "runtime/platform.h"

namespace kel::rt {

MemoryState g_memory;

#ifndef KEL_GC_STRESS
#define KEL_GC_STRESS 0
#endif

namespace {
// Emptied node frames kept at the least (see release_node_frames).
constexpr u32 NODE_FRAMES_KEPT = 4;
}  // namespace

// ---- arena blocks ---------------------------------------------------------------------
//
// The arena hands out page-aligned ranges: first from ranges given back (first fit, so
// low addresses are reused first and frames stay compact), else from the bump pointer.

namespace {

constexpr u64 ARENA_BYTES = u64(1) << 32;
// The top 64 KiB stay unmapped too, so that "end" offsets always fit 32 bits.
constexpr u64 ARENA_LIMIT = ARENA_BYTES - ARENA_GUARD;

// Blocks are taken from the upper half first: the collector scans the native stack for
// offsets, and small integers (counts, sizes) then never look like a buffer's address.
constexpr u64 UPPER_HALF = u64(1) << 31;
u64 g_arena_bump = UPPER_HALF;
u64 g_arena_limit = ARENA_LIMIT;
std::map<u32, u32> g_free_ranges;  // start -> length, coalesced
std::map<u32, u32> g_live_blocks;  // start -> length, for checking frees

// GC-stress builds: ranges given back stay out of use for two collections, so that the
// collector's fresh frames never take the range a stale pointer still points into (start,
// length, the collection count when given back).
struct CoolingRange {
    u32 start, len, collection;
};
std::vector<CoolingRange> g_cooling;

u32 round_pages(u64 n) { return u32((n + PAGE_SIZE - 1) & ~u64(PAGE_SIZE - 1)); }

// Takes `len` bytes from the front of a range of the map; the rest stays. Answers the start.
u32 take_front(std::map<u32, u32>& ranges, std::map<u32, u32>::iterator it, u32 len) {
    u32 start = it->first, rest = it->second - len;
    ranges.erase(it);
    if (rest) ranges.emplace(start + len, rest);
    return start;
}

void thaw_ranges(bool all);

bool take_range(u32 len, u32& start) {
    if (KEL_GC_STRESS) thaw_ranges(false);
    for (auto it = g_free_ranges.begin(); it != g_free_ranges.end(); ++it) {
        if (it->second >= len) {
            start = take_front(g_free_ranges, it, len);
            return true;
        }
    }
    if (g_arena_bump + len > g_arena_limit) {
        if (g_arena_limit == ARENA_LIMIT) {
            // The upper half is used up: go on in the lower half.
            g_arena_bump = ARENA_GUARD;
            g_arena_limit = UPPER_HALF;
        }
        if (g_arena_bump + len > g_arena_limit) {
            if (!KEL_GC_STRESS || g_cooling.empty()) return false;
            thaw_ranges(true);
            return take_range(len, start);
        }
    }
    start = u32(g_arena_bump);
    g_arena_bump += len;
    return true;
}

// Adds a range to a map of coalesced ranges, joined to the neighbours it touches.
void add_range(std::map<u32, u32>& ranges, u32 start, u32 len) {
    auto next = ranges.lower_bound(start);
    if (next != ranges.end() && start + len == next->first) {
        len += next->second;
        next = ranges.erase(next);
    }
    if (next != ranges.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += len;
            return;
        }
    }
    ranges.emplace(start, len);
}

void give_range(u32 start, u32 len) { add_range(g_free_ranges, start, len); }

// Cooled ranges (all of them when the arena has no other room) become free again.
void thaw_ranges(bool all) {
    u32 now = gc_collection_count();
    size_t kept = 0;
    for (const CoolingRange& r : g_cooling) {
        if (all || now - r.collection >= 2) give_range(r.start, r.len);
        else g_cooling[kept++] = r;
    }
    g_cooling.resize(kept);
}

// Gives pages back to the system and makes stale pointers into them fault.
void release_range(u32 start, u32 len) {
    madvise(g_arena + start, len, MADV_DONTNEED);
    mprotect(g_arena + start, len, PROT_NONE);
    give_range(start, len);
}

// Freed blocks stay mapped and resident ("warm") up to a bound, and are taken before any
// other range: the collector frees frames and big buffers and the program makes new ones
// soon after, and handing the pages back each time made the system clear them again at the
// next touch (page clearing was a seventh of bench/map's time). The bound is a share of
// what the program holds (at least WARM_MIN), so the resident peak rises little; beyond
// it the highest ranges are given back. GC-stress builds keep none: a stale pointer must
// fault.
std::map<u32, u32> g_warm_ranges;  // start -> length, coalesced
u32 g_warm_bytes = 0;
constexpr u32 WARM_MIN = 8u << 20;

u32 warm_bound() { return std::max(WARM_MIN, g_memory.total_os_bytes / 4); }

// The smallest warm range that holds `len` bytes (big ranges stay whole for big blocks). A
// small block (a node frame) does not cut into a range that a series frame could take whole
// but for it: a frame of 2 MiB then found no warm range to fit and took fresh pages at the
// arena's end, and the resident size grew by the whole range left warm.
bool take_warm_range(u32 len, u32& start) {
    constexpr u32 FRAME_BLOCK = FRAME_SIZE_1M + PAGE_SIZE;   // the smallest frame's block
    constexpr u32 FRAME_BLOCK_2M = FRAME_SIZE_2M + PAGE_SIZE;
    auto best = g_warm_ranges.end();
    for (auto it = g_warm_ranges.begin(); it != g_warm_ranges.end(); ++it) {
        if (it->second < len) continue;
        if (len < FRAME_BLOCK && it->second >= FRAME_BLOCK && it->second - len < FRAME_BLOCK_2M) continue;
        if (best == g_warm_ranges.end() || it->second < best->second) best = it;
    }
    if (best == g_warm_ranges.end()) return false;
    start = take_front(g_warm_ranges, best, len);
    g_warm_bytes -= len;
    return true;
}

void keep_warm(u32 start, u32 len) {
    add_range(g_warm_ranges, start, len);
    g_warm_bytes += len;
    while (g_warm_bytes > warm_bound()) {
        auto last = std::prev(g_warm_ranges.end());
        u32 s = last->first, l = last->second;
        // Only the excess goes, from the range's top, when that leaves a useful remainder.
        u32 excess = round_pages(u64(g_warm_bytes - warm_bound()));
        if (excess < l) {
            last->second = l - excess;
            g_warm_bytes -= excess;
            release_range(s + l - excess, excess);
        } else {
            g_warm_ranges.erase(last);
            g_warm_bytes -= l;
            release_range(s, l);
        }
    }
}

// The bytes to make writable for a block just taken: a block taken at the bump pointer
// makes the rest of its huge page writable too. A huge page is only given where the whole
// aligned 2 MiB is one writable mapping when first touched; committed a block at a time,
// none was, and start-up alone took 500 small page faults. What lies beyond the block is
// handed out later by the bump pointer, never touched before. GC-stress builds commit a
// block at a time, so that a stale pointer past a block's end faults.
// Blocks that reach only the first quarter of a huge page are committed alone: that page
// then holds small pages, as many as are touched. The heap's growth past a huge page's edge
// by the end of a frame and a node frame otherwise made 2 MiB resident for some 100 KiB
// (binary trees' peak, in some stack layouts).
constexpr u64 HUGE_PAGE = 2u << 20;
constexpr u64 SPILL_COMMITTED_ALONE = HUGE_PAGE / 4;
u32 commit_bytes(u32 start, u32 len, bool executable) {
    if (KEL_GC_STRESS || executable || start + u64(len) != g_arena_bump) return len;
    const u64 last_page = (g_arena_bump - 1) & ~(HUGE_PAGE - 1);
    if (g_arena_bump - last_page < SPILL_COMMITTED_ALONE) return len;
    const u64 end = last_page + HUGE_PAGE;
    return end <= g_arena_limit ? u32(end - start) : len;
}

u8* reserve_arena() {
#ifdef KEL_FIXED_ARENA
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint: anywhere
    // else is no arena for code that adds the fixed base.
    void* want = reinterpret_cast<void*>(ARENA_FIXED_BASE);
    void* p = mmap(want, ARENA_BYTES, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (p != want) {
        munmap(p, ARENA_BYTES);
        return nullptr;
    }
#else
    void* p = mmap(nullptr, ARENA_BYTES, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#endif
    // Frames are 1 and 2 MiB and the collector moves live data into fresh ones, so most of
    // a program's page faults are first touches: huge pages make them 512 times fewer. A
    // system that refuses simply keeps small pages.
    madvise(p, ARENA_BYTES, MADV_HUGEPAGE);
    return static_cast<u8*>(p);
}

}  // namespace

// A failed reservation leaves it null; arena_init reports that once the runtime runs.
u8* const g_arena = reserve_arena();

void arena_init() {
    if (!g_arena) runtime_quit(94, 0);
}

Off os_alloc_block(u32 size, bool executable) {
    arena_init();
    u64 want = u64(size) + 4;
    if (want > ARENA_LIMIT) raise_error(Err::internal_no_memory);
    u32 len = round_pages(want);
    u32 start;
    if (executable || !take_warm_range(len, start)) {
        if (!take_range(len, start)) raise_error(Err::internal_no_memory);
        int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
        if (mprotect(g_arena + start, commit_bytes(start, len, executable), prot) != 0) {
            give_range(start, len);
            raise_error(Err::internal_no_memory);
        }
    }
    g_live_blocks.emplace(start, len | (executable ? 1u : 0u));
    *at<u32>(start) = len;
    g_memory.total_os_bytes += len;
    return start + 4;
}

void os_free_block(Off usable) {
    u32 start = usable - 4;
    auto it = g_live_blocks.find(start);
    if (it == g_live_blocks.end()) raise_error(Err::internal_wrong_mem);
    u32 len = it->second & ~1u;
    bool executable = it->second & 1u;
    g_live_blocks.erase(it);
    g_memory.total_os_bytes -= len;
    if (KEL_GC_STRESS) {
        madvise(g_arena + start, len, MADV_DONTNEED);
        mprotect(g_arena + start, len, PROT_NONE);
        g_cooling.push_back({start, len, gc_collection_count()});
        return;
    }
    if (executable) {
        release_range(start, len);
        return;
    }
    keep_warm(start, len);
}

Off os_move_block(Off usable) {
    u32 start = usable - 4;
    auto it = g_live_blocks.find(start);
    if (it == g_live_blocks.end() || (it->second & 1u)) raise_error(Err::internal_wrong_mem);
    u32 len = it->second, to;
    if (!take_range(len, to)) return 0;
    if (!move_pages(g_arena + start, g_arena + to, len)) {
        give_range(to, len);
        return 0;
    }
    g_live_blocks.erase(it);
    g_live_blocks.emplace(to, len);
    g_cooling.push_back({start, len, gc_collection_count()});
    return to + 4;
}

u32 os_warm_bytes() { return g_warm_bytes; }

bool os_warm_fits(u32 size) {
    const u32 len = round_pages(u64(size) + 4);
    for (const auto& range : g_warm_ranges)
        if (range.second >= len) return true;
    return false;
}
u32 os_fresh_huge_pages(u32 size) {
    const u64 end = g_arena_bump + round_pages(u64(size) + 4);
    const u64 base = g_arena_limit == ARENA_LIMIT ? UPPER_HALF : 0;
    return u32((end - base + HUGE_PAGE - 1) / HUGE_PAGE);
}

u64 os_arena_extent() {
    return g_arena_limit == ARENA_LIMIT ? g_arena_bump - UPPER_HALF : (ARENA_LIMIT - UPPER_HALF) + g_arena_bump;
}

void os_release_warm() {
    while (!g_warm_ranges.empty()) {
        auto it = g_warm_ranges.begin();
        u32 start = it->first, len = it->second;
        g_warm_ranges.erase(it);
        g_warm_bytes -= len;
        release_range(start, len);
    }
}

// ---- settings -------------------------------------------------------------------------

void memory_settings_init() {
    arena_init();
    series_gaps_clear();
    std::memset(&g_memory, 0, sizeof g_memory);
    g_memory.initial_frame_size = FRAME_SIZE_1M;
    g_memory.next_frame_size = FRAME_SIZE_1M;
    g_memory.max_frame_size = FRAME_SIZE_2M;
}

// ---- node frames ----------------------------------------------------------------------

Off new_node_frame(u32 count) {
    Off f = os_alloc_block(sizeof(NodeFrame) + count * 4);
    auto* nf = at<NodeFrame>(f);
    std::memset(nf, 0, sizeof *nf);
    nf->capacity = count;
    nf->stamp = gc_collection_count();
    u32* nodes = nf->nodes();
    for (u32 i = 0; i + 1 < count; ++i) nodes[i] = off_of(&nodes[i + 1]);
    if (count) nodes[count - 1] = 0;
    nf->free_head = count ? off_of(&nodes[0]) : 0;
    nf->prev = g_memory.node_frame_tail;
    if (g_memory.node_frame_tail)
        at<NodeFrame>(g_memory.node_frame_tail)->next = f;
    else
        g_memory.node_frame_head = g_memory.node_frame_current = f;
    g_memory.node_frame_tail = f;
    return f;
}

void free_node_frame(Off f) {
    auto* nf = at<NodeFrame>(f);
    if (nf->prev) at<NodeFrame>(nf->prev)->next = nf->next;
    else g_memory.node_frame_head = nf->next;
    if (nf->next) at<NodeFrame>(nf->next)->prev = nf->prev;
    else g_memory.node_frame_tail = nf->prev;
    if (g_memory.node_frame_current == f) g_memory.node_frame_current = g_memory.node_frame_tail;
    os_free_block(f);
}

namespace {

// A node from the current frame's free list, or 0 when it has none to give.
inline Node take_node() {
    Off f = g_memory.node_frame_current;
    if (!f) return 0;
    auto* nf = at<NodeFrame>(f);
    Node n = nf->free_head;
    if (!n || nf->release) return 0;
    nf->free_head = *at<u32>(n);
    *at<u32>(n) = 0;
    nf->used++;
    return n;
}

}  // namespace

Node alloc_node() {
    if (Node n = take_node()) return n;
    Off f = g_memory.node_frame_current;
    NodeFrame* nf = f ? at<NodeFrame>(f) : nullptr;
    if (!nf || !nf->free_head || nf->release) {
        f = 0;
        for (Off g = g_memory.node_frame_head; g; g = at<NodeFrame>(g)->next) {
            auto* gf = at<NodeFrame>(g);
            if (gf->free_head && !gf->release) {
                f = g;
                break;
            }
        }
        if (!f) f = new_node_frame(NODES_PER_FRAME);
        g_memory.node_frame_current = f;
        nf = at<NodeFrame>(f);
    }
    Node n = nf->free_head;
    nf->free_head = *at<u32>(n);
    *at<u32>(n) = 0;
    nf->used++;
    return n;
}

// Emptied frames of the usual size are kept, up to a sixteenth of the frames (at least
// NODE_FRAMES_KEPT): a program that makes and drops many series empties and refills the same
// frames every cycle, and giving them back to the system each time (unmapping, then faulting
// the pages in again) cost more than the rest of the cycle. Frames emptied into others
// (`release`) always go: that is what emptying them is for. Under the GC-stress build every
// empty frame goes, so that a stale node faults at once. Frames given back stay warm (see
// keep_warm), so the floor is low: sixteen kept empty (0.6 MiB) took binary trees' arena
// into a huge page more.
void release_node_frames() {
    u32 frames = 0;
    for (Off f = g_memory.node_frame_head; f; f = at<NodeFrame>(f)->next) ++frames;
    u32 keep = KEL_GC_STRESS ? 0 : std::max(NODE_FRAMES_KEPT, frames / 16);
    u32 kept = 0;
    bool have_current = false;
    Off f = g_memory.node_frame_head;
    while (f) {
        auto* nf = at<NodeFrame>(f);
        Off next = nf->next;
        bool keep_empty = nf->used == 0 && !nf->release && nf->capacity == NODES_PER_FRAME && kept < keep;
        if ((nf->used == 0 || nf->release) && !keep_empty) {
            free_node_frame(f);
        } else {
            if (keep_empty) ++kept;
            if (!have_current && nf->used < nf->capacity) {
                g_memory.node_frame_current = f;
                have_current = true;
            }
            nf->history = (nf->history << 1) | (nf->used == nf->used_at_last ? 1u : 0u);
            nf->used_at_last = nf->used;
        }
        f = next;
    }
    if (!have_current) g_memory.node_frame_current = g_memory.node_frame_tail;
}

// ---- series frames --------------------------------------------------------------------

Off new_series_frame() {
    u32 size = g_memory.next_frame_size;
    if (size < g_memory.max_frame_size) g_memory.next_frame_size = size * 2;
    Off f = os_alloc_block(size + sizeof(SeriesFrame));
    auto* sf = at<SeriesFrame>(f);
    sf->block_size = size + sizeof(SeriesFrame);
    sf->bump = off_of(sf->area());
    sf->end = sf->bump + size;
    sf->next = sf->prev = 0;
    // Keep the list sorted by address: compaction and address classification rely on it.
    if (!g_memory.series_frame_head) {
        g_memory.series_frame_head = g_memory.series_frame_tail = g_memory.series_frame_current = f;
    } else if (f < g_memory.series_frame_head) {
        sf->next = g_memory.series_frame_head;
        at<SeriesFrame>(g_memory.series_frame_head)->prev = f;
        g_memory.series_frame_head = f;
    } else {
        Off after = g_memory.series_frame_head;
        while (at<SeriesFrame>(after)->next && at<SeriesFrame>(after)->next < f)
            after = at<SeriesFrame>(after)->next;
        auto* af = at<SeriesFrame>(after);
        sf->prev = after;
        sf->next = af->next;
        if (af->next) at<SeriesFrame>(af->next)->prev = f;
        else g_memory.series_frame_tail = f;
        af->next = f;
    }
    return f;
}

void free_series_frame(Off f) {
    auto* sf = at<SeriesFrame>(f);
    if (sf->prev) at<SeriesFrame>(sf->prev)->next = sf->next;
    else g_memory.series_frame_head = sf->next;
    if (sf->next) at<SeriesFrame>(sf->next)->prev = sf->prev;
    else g_memory.series_frame_tail = sf->prev;
    if (g_memory.series_frame_current == f) g_memory.series_frame_current = g_memory.series_frame_tail;
    os_free_block(f);
}

Off find_series_frame(u32 needed) {
    for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next) {
        auto* sf = at<SeriesFrame>(f);
        if (u64(sf->bump) + needed + FRAME_MIN_LEFT <= sf->end) return f;
    }
    return 0;
}

// ---- buffers --------------------------------------------------------------------------

namespace {

void init_header(SeriesBuffer* b, u32 data, u32 w, u32 big, i32 offset) {
    b->size = data;
    b->node = 0;
    b->flags = w | SB_IN_USE | big | SB_ALLOCATED;
    u32 off = 0;
    if (offset == -1) {
        off = data >> 1;
        b->flags |= SB_HEAD_ROOM;
    } else {
        off = u32(offset);
    }
    b->offset = b->data_off() + off;
    b->tail = b->offset;
}

// Room in the gaps not yet taken (counted as free room by ensure_headroom).
u64 gap_room();

// After a collection that left less than a quarter of the frames free, more frames are made
// at once: the next collection then comes after an allocation proportional to what is live,
// so that a large live set is not walked again for every frame that fills. The room is also
// at least what is live, and twice that once the program has collected HEADROOM_EARLY times,
// up to HEADROOM_MAX: every collection marks the whole live set (the boot library's few
// megabytes first), so the marking then costs each byte allocated at most half a byte marked.
// Once compaction packed the heap tightly, a program of many short-lived buffers beside little
// data collected twice as often (bench/churn); room of once the live data, up to 4 MiB, still
// made binary trees collect 75 times and spend a tenth of its time in the collector (52 times
// with this, 1.3 MB more at the peak; 6 MiB took its arena a huge page further in some
// layouts, 1.5 times python3's peak). The first collections keep the smaller room: a program
// that collects once or twice saves no collection by more room, and sweeps the more garbage
// at its last one.
constexpr u32 HEADROOM_EARLY = 2;
constexpr u64 HEADROOM_MAX = 11u << 19;  // 5.5 MiB

// Room left for the node frames that follow a heap's growth when a frame's end is weighed
// against the next huge page.
constexpr u32 NODE_FRAME_SLACK = 256u << 10;

// Whether a freed range holds a 1 MiB frame but none holds a 2 MiB one: compaction frees
// 1 MiB frames between node frames, and a 2 MiB frame then took fresh pages beside them
// (binary trees' arena grew from 11 to 15 MiB with 3 MiB of such ranges resident).
bool only_small_frames_fit_freed_ranges() {
    return !os_warm_fits(g_memory.max_frame_size + sizeof(SeriesFrame)) &&
           os_warm_fits(FRAME_SIZE_1M + sizeof(SeriesFrame));
}

void ensure_headroom() {
    u64 total = 0, free = 0;
    for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next) {
        auto* sf = at<SeriesFrame>(f);
        total += sf->end - off_of(sf->area());
        free += sf->end - sf->bump;
    }
    free += gap_room();
    const u64 live = total > free ? total - free : 0;
    const u64 wanted = std::min(gc_collection_count() > HEADROOM_EARLY ? live * 2 : live, HEADROOM_MAX);
    while (free * 4 < total || free < wanted) {
        // A frame of 1 MiB when that is the room lacking and a 2 MiB one would reach a huge
        // page more at the arena's end: growing by 2 MiB for a shortfall of a few hundred
        // KB held 2 MiB more resident (binary trees' peak). Otherwise 2 MiB frames: a heap
        // grown by less collects sooner, and when it collects decides which big buffers
        // are still there to be reused (bench/hash's peak rose by 2 MB).
        const u64 short_quarter = free * 4 < total ? (total - free * 4 + 2) / 3 : 0;
        const u64 shortfall = std::max(short_quarter, wanted > free ? wanted - free : 0);
        const u32 big_block = g_memory.max_frame_size + sizeof(SeriesFrame);
        const bool small = shortfall <= FRAME_SIZE_1M && !os_warm_fits(big_block) &&
                           os_fresh_huge_pages(big_block + NODE_FRAME_SLACK) >
                               os_fresh_huge_pages(FRAME_SIZE_1M + sizeof(SeriesFrame));
        // The growth decided is made of 1 MiB frames where only those fit freed ranges.
        u64 grow = small ? FRAME_SIZE_1M : g_memory.max_frame_size;
        while (grow) {
            const bool split = grow > FRAME_SIZE_1M && only_small_frames_fit_freed_ranges();
            g_memory.next_frame_size = split || grow <= FRAME_SIZE_1M ? FRAME_SIZE_1M : g_memory.max_frame_size;
            Off f = new_series_frame();
            u64 size = at<SeriesFrame>(f)->end - at<SeriesFrame>(f)->bump;
            total += size;
            free += size;
            grow -= std::min(grow, size);
        }
    }
}

// Big buffers trigger a collection only once enough big bytes were made since the last
// one: a program that makes many large buffers does not walk its live data for each.
u64 g_big_bytes_since_collection = 0;
u32 g_collections_seen = 0;

bool big_budget_spent(u32 needed) {
    if (gc_collection_count() != g_collections_seen) {
        g_collections_seen = gc_collection_count();
        g_big_bytes_since_collection = 0;
    }
    g_big_bytes_since_collection += needed;
    return g_big_bytes_since_collection >= u64(8) * FRAME_SIZE_2M;
}

SeriesBuffer* bump(Off frame, u32 needed) {
    auto* sf = at<SeriesFrame>(frame);
    auto* b = at<SeriesBuffer>(sf->bump);
    sf->bump += needed;
    return b;
}

}  // namespace

namespace {

// The room bump_current takes for `bytes` of data in the current frame, or 0 when it has
// none (it then leaves the buffer to the general way, which may collect).
inline u32 current_frame_room(u64 bytes) {
    if (KEL_GC_STRESS || bytes >= FRAME_SIZE_1M) return 0;
    const u32 needed = u32((bytes + 15) & ~u64(15)) + sizeof(SeriesBuffer) + 4;
    const Off cur = g_memory.series_frame_current;
    if (!cur || needed >= g_memory.max_frame_size) return 0;
    const auto* sf = at<SeriesFrame>(cur);
    return u64(sf->bump) + needed < sf->end ? needed : 0;
}

// The commonest allocation: a small buffer with room in the current frame (what the general
// way's first test takes), inline. Not under the GC-stress build, whose every allocation is
// a stress point.
inline SeriesBuffer* bump_current(u32 n, u32 w, i32 offset) {
    // The same tests as current_frame_room's, written out: this is the hottest allocation.
    if (KEL_GC_STRESS) return nullptr;
    u64 bytes = u64(n) * w;
    if (bytes >= FRAME_SIZE_1M) return nullptr;
    u32 data = u32((bytes + 15) & ~u64(15));
    u32 needed = data + sizeof(SeriesBuffer) + 4;
    Off cur = g_memory.series_frame_current;
    if (!cur || needed >= g_memory.max_frame_size) return nullptr;
    auto* sf = at<SeriesFrame>(cur);
    if (u64(sf->bump) + needed >= sf->end) return nullptr;
    auto* b = at<SeriesBuffer>(sf->bump);
    sf->bump += needed;
    init_header(b, data, w, 0, offset);
    return b;
}

}  // namespace

bool allocates_without_collection(u64 bytes) { return current_frame_room(bytes) != 0; }

u64 g_series_memory_limit = 0;

namespace {

// Raises internal/no-memory when `bytes` more from the OS would pass the limit. The error
// value itself is made past the limit: the check is off until it has been thrown.
bool g_raising_over_limit = false;
void check_series_memory_limit(u64 bytes) {
    if (!g_series_memory_limit || g_raising_over_limit || g_memory.total_os_bytes + bytes <= g_series_memory_limit)
        return;
    struct Raising {
        Raising() { g_raising_over_limit = true; }
        ~Raising() { g_raising_over_limit = false; }
    } raising;
    raise_error(Err::internal_no_memory);
}

}  // namespace

// ---- gaps ------------------------------------------------------------------------------
//
// A gap being filled is the current allocation area: a frame header laid at its start
// (its first two words read as a filler of the header's 24 bytes), so that the inline
// allocation takes from it as from any frame. Gaps smaller than GAP_MIN are left as they are.

namespace {
constexpr u32 GAP_MIN = 4096;
constexpr u32 GAP_HEADER = 24;
std::vector<std::pair<Off, u32>> g_gaps;
size_t g_gap_next = 0;
Off g_gap_open = 0;

// The next gap with room for `needed` bytes made the allocation area, or 0.
Off open_gap(u32 needed) {
    // What is left of the gap being left stays listed for smaller requests.
    if (g_gap_open) {
        auto* open = at<SeriesFrame>(g_gap_open);
        Off rest = open->bump;
        u32 rest_len = open->end - open->bump;
        series_gap_close();
        if (rest_len >= GAP_MIN) g_gaps.emplace_back(rest, rest_len);
    }
    // The first listed gap that holds the request; those passed over stay listed (passing
    // them by for good cost bench/churn more collections than the gaps saved).
    for (size_t i = g_gap_next; i < g_gaps.size(); ++i) {
        if (g_gaps[i].second < GAP_HEADER + needed + 8) continue;
        std::swap(g_gaps[i], g_gaps[g_gap_next]);
        auto [start, len] = g_gaps[g_gap_next++];
        u32* w = at<u32>(start);
        w[0] = SB_FILLER;
        w[1] = GAP_HEADER;
        auto* sf = at<SeriesFrame>(start);
        sf->block_size = 0;
        sf->bump = start + GAP_HEADER;
        sf->end = start + len;
        g_gap_open = start;
        g_memory.series_frame_current = start;
        return start;
    }
    return 0;
}

// The gaps listed and the one open forgotten, nothing written.
void forget_gaps() {
    g_gap_open = 0;
    g_gaps.clear();
    g_gap_next = 0;
}

u64 gap_room() {
    u64 room = 0;
    for (size_t i = g_gap_next; i < g_gaps.size(); ++i) room += g_gaps[i].second;
    return room;
}
}  // namespace

void series_gaps_clear() {
    series_gap_close();
    forget_gaps();
}

void series_gap_add(Off start, u32 len) {
    if (len >= GAP_MIN) g_gaps.emplace_back(start, len);
}

void series_gap_close() {
    if (!g_gap_open) return;
    auto* sf = at<SeriesFrame>(g_gap_open);
    if (sf->bump < sf->end) {
        u32* w = at<u32>(sf->bump);
        w[0] = SB_FILLER;
        w[1] = sf->end - sf->bump;
    }
    g_gap_open = 0;
    g_memory.series_frame_current = g_memory.series_frame_tail;
}

SeriesBuffer* alloc_series_buffer(u32 n, u32 w, i32 offset) {
    if (SeriesBuffer* b = bump_current(n, w, offset)) return b;
    u64 bytes = u64(n) * w;
    if (bytes > 0x7FFFFFF0) raise_error(Err::internal_no_memory);
    u32 data = u32((bytes + 15) & ~u64(15));
    u32 needed = data + sizeof(SeriesBuffer) + 4;
    gc_stress_point();
    if (needed >= g_memory.max_frame_size) {
        if (big_budget_spent(needed)) gc_trigger();
        check_series_memory_limit(needed);
        SeriesBuffer* b = alloc_big_frame(needed);
        init_header(b, data, w, SB_BIG, offset);
        return b;
    }
    Off cur = g_memory.series_frame_current;
    if (cur && u64(at<SeriesFrame>(cur)->bump) + needed < at<SeriesFrame>(cur)->end) {
        SeriesBuffer* b = bump(cur, needed);
        init_header(b, data, w, 0, offset);
        return b;
    }
    if (Off g = open_gap(needed)) {
        SeriesBuffer* b = bump(g, needed);
        init_header(b, data, w, 0, offset);
        return b;
    }
    // A frame that would be left nearly full is passed over; when no frame is roomy the
    // collector runs before the heap grows. (Growing whenever the only room left is a
    // sliver would skip the collector for good: every new frame fills and leaves the
    // same sliver behind.)
    Off f = find_series_frame(needed);
    if (!f) {
        u32 before = gc_collection_count();
        gc_trigger();
        if (gc_collection_count() != before) ensure_headroom();
        f = find_series_frame(needed);
    }
    if (!f) {
        if (needed >= g_memory.next_frame_size) g_memory.next_frame_size = g_memory.max_frame_size;
        // As in ensure_headroom: a freed range that holds a 1 MiB frame, rather than fresh pages.
        else if (needed + FRAME_MIN_LEFT <= FRAME_SIZE_1M && only_small_frames_fit_freed_ranges())
            g_memory.next_frame_size = FRAME_SIZE_1M;
        check_series_memory_limit(g_memory.next_frame_size);
        f = new_series_frame();
    }
    g_memory.series_frame_current = f;
    SeriesBuffer* b = bump(f, needed);
    init_header(b, data, w, 0, offset);
    return b;
}

Node alloc_series(u32 n, u32 w, i32 offset) {
    SeriesBuffer* b = bump_current(n, w, offset);
    if (!b) b = alloc_series_buffer(n, w, offset);
    // alloc_node never collects, so the bare buffer cannot be lost in between.
    Node node = take_node();
    if (!node) node = alloc_node();
    *at<u32>(node) = off_of(b);
    b->node = node;
    return node;
}

Node alloc_fixed_series(u32 n, u32 w, i32 offset) {
    u64 bytes = u64(n) * w;
    if (bytes > 0x7FFFFFF0) raise_error(Err::internal_no_memory);
    u32 data = u32((bytes + 15) & ~u64(15));
    // A block of its own: never moved, never swept.
    Off blk = os_alloc_block(data + sizeof(SeriesBuffer) + 4);
    auto* b = at<SeriesBuffer>(blk);
    init_header(b, data, w, 0, offset);
    b->flags |= SB_FIXED;
    Node node = alloc_node();
    *at<u32>(node) = blk;
    b->node = node;
    return node;
}

Node alloc_cells(u32 n) { return alloc_series(n, 16, 0); }

Node alloc_unset_cells(u32 n) {
    Node node = alloc_cells(n);
    SeriesBuffer* b = buffer_of(node);
    Cell* c = reinterpret_cast<Cell*>(b->data());
    for (u32 i = 0; i < b->size / 16; ++i) set_cell(&c[i], T_UNSET);
    return node;
}

Node alloc_bytes(u32 n) { return alloc_series(n ? n : 16, 1, 0); }

Node alloc_codepoints(u32 n, u32 w) { return alloc_series(n ? n : 16 >> (w >> 1), w, 0); }

Node alloc_bytes_filled(u32 n, u8 byte) {
    Node node = alloc_bytes(n);
    SeriesBuffer* b = buffer_of(node);
    std::memset(b->data(), byte, b->size);
    return node;
}

void give_back_room(SeriesBuffer* b) {
    constexpr u32 KEEP_FLAGS = SB_HEAD_ROOM | SB_TABLE | SB_OWNED | SB_FIXED | SB_BIG | SB_FILLER;
    if ((b->flags & SB_UNIT_MASK) != 16 || (b->flags & KEEP_FLAGS)) return;
    u32 keep = (b->tail - b->data_off() + 15) & ~15u;
    if (keep < 16) keep = 16;
    if (keep * 2 > b->size) return;
    u32 gap = b->size - keep;
    Off gap_at = b->data_off() + keep + 4;
    b->size = keep;
    // The frame's last buffer pulls the frame's bump back; another leaves a gap that the
    // next compaction closes.
    Off cur = g_memory.series_frame_current;
    if (cur && at<SeriesFrame>(cur)->bump == gap_at + gap) {
        at<SeriesFrame>(cur)->bump = gap_at;
        return;
    }
    u32* w = at<u32>(gap_at);
    w[0] = SB_FILLER;
    w[1] = gap;
}

SeriesBuffer* expand_series_buffer(SeriesBuffer* b, i64 new_size, SeriesBuffer** abandoned) {
    // Twice the old size; an empty buffer (made for 0 units) must still be able to grow.
    if (new_size == 0) new_size = b->size ? i64(b->size) * 2 : 16;
    if (new_size < 1) raise_error(Err::internal_no_memory);
    if (new_size > 0x7FFFFFF0) raise_error(Err::internal_no_memory);
    Node node = b->node;
    u32 w = b->flags & SB_UNIT_MASK;
    SeriesBuffer* nb = alloc_series_buffer(u32(new_size / w), w, 0);
    // The allocation may have collected and moved the old buffer: find it again.
    SeriesBuffer* old = node ? buffer_of(node) : b;
    // A grown buffer is new: the collector leaves its room alone until it has lived through one.
    nb->flags = (old->flags & ~SB_SURVIVED) | (nb->flags & SB_BIG);
    nb->node = node;
    nb->tail = nb->offset + (old->tail - old->offset);
    if (node) *at<u32>(node) = off_of(nb);
    old->node = 0;
    old->flags &= ~SB_IN_USE;
    if (abandoned) *abandoned = old;
    return nb;
}

SeriesBuffer* expand_series(SeriesBuffer* b, i64 new_size) {
    // The abandoned buffer stays readable until the next collection: copy from it now, where
    // the allocation's collection may have moved it.
    SeriesBuffer* old;
    SeriesBuffer* nb = expand_series_buffer(b, new_size, &old);
    u32 count = old->data_end() - old->offset;
    if (count > nb->data_end() - nb->offset) count = nb->data_end() - nb->offset;
    std::memmove(at(nb->offset), at(old->offset), count);
    return nb;
}

SeriesBuffer* expand_series_filled(SeriesBuffer* b, i64 new_size, u8 byte) {
    u32 old_size = b->size;
    SeriesBuffer* nb = expand_series(b, new_size);
    u8* from = at(nb->offset) + old_size;
    u8* to = at(nb->offset) + nb->size;
    if (to > nb->data() + nb->size) to = nb->data() + nb->size;
    if (from < to) fill_range(from, to, byte);
    return nb;
}

Node copy_series_buffer(SeriesBuffer* b) {
    Node src_node = b->node;
    u32 size = b->size;
    u32 w = b->flags & SB_UNIT_MASK;
    Node node = alloc_series(size / w, w, 0);
    SeriesBuffer* src = src_node ? buffer_of(src_node) : b;
    SeriesBuffer* nb = buffer_of(node);
    nb->flags = src->flags & ~(SB_BIG | SB_FIXED | SB_MARK | SB_SURVIVED | SB_CODE_MARKS);
    nb->flags |= (buffer_of(node)->size >= g_memory.max_frame_size) ? SB_BIG : 0;
    nb->flags |= SB_IN_USE | SB_ALLOCATED;
    u32 used = src->tail - src->offset;
    u32 lead = src->offset - src->data_off();
    nb->offset = nb->data_off() + lead;
    nb->tail = nb->offset + used;
    std::memcpy(nb->data(), src->data(), size);
    return node;
}

// ---- big frames -----------------------------------------------------------------------

SeriesBuffer* alloc_big_frame(u32 bytes) {
    Off f = os_alloc_block(sizeof(BigFrame) + bytes);
    auto* bf = at<BigFrame>(f);
    bf->next = 0;
    bf->zero = 0;
    bf->size = bytes;
    if (!g_memory.big_frame_head) {
        g_memory.big_frame_head = f;
    } else {
        Off g = g_memory.big_frame_head;
        while (at<BigFrame>(g)->next) g = at<BigFrame>(g)->next;
        at<BigFrame>(g)->next = f;
    }
    return bf->buffer();
}

void free_big_frame(SeriesBuffer* b) {
    Off f = off_of(b) - sizeof(BigFrame);
    Off* link = &g_memory.big_frame_head;
    while (*link && *link != f) link = &at<BigFrame>(*link)->next;
    if (!*link) return;
    *link = at<BigFrame>(f)->next;
    os_free_block(f);
}

void sweep_big_frames() {
    Off* link = &g_memory.big_frame_head;
    while (*link) {
        Off f = *link;
        auto* bf = at<BigFrame>(f);
        SeriesBuffer* b = bf->buffer();
        if (b->flags & SB_MARK) {
            b->flags &= ~SB_MARK;
            link = &bf->next;
            continue;
        }
        // An abandoned buffer has node 0: there is no node to hand back.
        if (b->node) gc_free_node(b->node);
        *link = bf->next;
        os_free_block(f);
    }
}

void free_all_frames() {
    gc_free_spare_frames();
    // The gaps lie in the frames going away: nothing to close.
    forget_gaps();
    while (g_memory.node_frame_head) free_node_frame(g_memory.node_frame_head);
    while (g_memory.series_frame_head) free_series_frame(g_memory.series_frame_head);
    while (g_memory.big_frame_head) {
        Off f = g_memory.big_frame_head;
        g_memory.big_frame_head = at<BigFrame>(f)->next;
        os_free_block(f);
    }
}

void runtime_release_all() {
    free_all_frames();
    os_release_warm();
    heap_free_all();
}

void fill_range(u8* start, u8* end, u8 byte) {
    if (end > start) std::memset(start, byte, size_t(end - start));
}

void zero_words(u32* first, u32* last) {
    do *first++ = 0;
    while (first < last);
}

bool is_series_data_address(const void* p) {
    if (!in_arena(p)) return false;
    Off o = off_of(p);
    for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next) {
        auto* sf = at<SeriesFrame>(f);
        if (o >= off_of(sf->area()) && o < sf->end) return true;
    }
    return false;
}

}  // namespace kel::rt
