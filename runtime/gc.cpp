// Garbage collector (the cycle and its invariants: gc.h and docs/architecture.md).
//
// Walks that meet buffers in address order ask about pins through a cursor (PinnedWalk), and
// dead nodes go back unsorted: a collection after a burst of short-lived series meets
// hundreds of thousands of each, where a search or a sort per cycle was a large share.
#include "runtime/gc.h"
#include "runtime/gc_stress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "runtime/externals.h"
#include "runtime/fatal.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/platform.h"
#include "runtime/stack.h"

#ifndef KEL_GC_STRESS
#define KEL_GC_STRESS 0
#endif

namespace kel::rt {

bool g_gc_enabled = false;
bool g_gc_trim = true;
bool g_gc_collecting = false;
u32 g_gc_node_moves = 0;

// Read inline (gc_collection_count): the loops' steps note it before and after each loop.
u32 g_collections = 0;

namespace {

constexpr bool STRESS = KEL_GC_STRESS > 0;
// The build's interval, unless KEL_GC_STRESS_INTERVAL gives another at start (gc_init).
u32 g_stress_interval = KEL_GC_STRESS;
constexpr u8 POISON = 0xDB;
constexpr u32 EVACUATE_BELOW = 5000;  // node frames with fewer used nodes may be emptied
constexpr u32 HISTORY_DEPTH = 5;

u32 g_stress_count = 0;

// KEL_GC_REPORT=1 at start: each phase's time summed over the run, printed to stderr at exit
// (for measuring where a program's collections go).
enum Phase { PH_TABLES, PH_STACK, PH_ROOTS, PH_COMPACT, PH_NODES, PH_HOOKS, PH_COUNT };
bool g_report = false, g_report_each = false;
u64 g_phase_ns[PH_COUNT];
u64 g_report_live_bytes = 0, g_report_frame_bytes = 0;
struct PhaseClock {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    void lap(Phase p) {
        if (!g_report) return;
        auto now = std::chrono::steady_clock::now();
        g_phase_ns[p] += u64(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count());
        last = now;
    }
};
void print_report() {
    static const char* names[PH_COUNT] = {"tables+plan", "stack", "roots+mark", "compact", "nodes", "hooks"};
    u64 total = 0;
    for (u64 ns : g_phase_ns) total += ns;
    std::fprintf(stderr, "gc: %u collections, %.2f ms", g_collections, double(total) / 1e6);
    for (int i = 0; i < PH_COUNT; ++i) std::fprintf(stderr, ", %s %.2f", names[i], double(g_phase_ns[i]) / 1e6);
    std::fprintf(stderr, "\ngc: live after each, mean %.2f MiB; frames %.2f MiB; arena extent %.2f MiB\n",
                 g_collections ? double(g_report_live_bytes) / g_collections / 1048576 : 0.0,
                 g_collections ? double(g_report_frame_bytes) / g_collections / 1048576 : 0.0,
                 double(os_arena_extent()) / 1048576);
}

// Buffers whose cells still need marking. A push is a store and a compare in the marking
// loop; growing is the rare way out.
struct MarkStack {
    Off* items = nullptr;
    size_t top = 0, capacity = 0;
    bool empty() const { return top == 0; }
    Off pop() { return items[--top]; }
    __attribute__((always_inline)) void push(Off o) {
        if (__builtin_expect(top == capacity, 0)) grow();
        items[top++] = o;
    }
    __attribute__((noinline)) void grow() {
        size_t cap = capacity ? capacity * 2 : 4096;
        auto* more = static_cast<Off*>(std::realloc(items, cap * sizeof(Off)));
        if (!more) runtime_quit(94, 0);
        items = more;
        capacity = cap;
    }
};
MarkStack g_mark_stack;
std::vector<Node*> g_node_roots;
std::vector<Cell*> g_cell_roots;
std::vector<MarkHook> g_hooks;
std::vector<MarkHook> g_after_mark_hooks;
std::vector<MarkHook> g_after_collect_hooks;
TypeMarker g_type_markers[256];
std::unordered_map<Node, Node> g_forward;  // node moves of this cycle
std::vector<Node> g_dead_nodes;

// This cycle's view of the frames.
struct Range {
    Off start, end, frame;
};
std::vector<Range> g_node_areas;    // node frames' node areas, sorted
std::vector<Range> g_series_areas;  // series frames' used areas and big buffers, sorted
std::vector<Off> g_pinned;          // buffers found from the native stack, sorted
std::vector<Off> g_pinned_node_frames;

const u8* g_stack_high = nullptr;

// ---- frame tables ---------------------------------------------------------------------

void build_frame_tables() {
    g_node_areas.clear();
    for (Off f = g_memory.node_frame_head; f; f = at<NodeFrame>(f)->next) {
        auto* nf = at<NodeFrame>(f);
        Off start = off_of(nf->nodes());
        g_node_areas.push_back({start, start + nf->capacity * 4, f});
    }
    std::sort(g_node_areas.begin(), g_node_areas.end(), [](auto& a, auto& b) { return a.start < b.start; });
    g_series_areas.clear();
    for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next) {
        auto* sf = at<SeriesFrame>(f);
        g_series_areas.push_back({off_of(sf->area()), sf->bump, f});
    }
    for (Off f = g_memory.big_frame_head; f; f = at<BigFrame>(f)->next) {
        auto* bf = at<BigFrame>(f);
        Off b = off_of(bf->buffer());
        g_series_areas.push_back({b, b + bf->size, 0});
    }
    std::sort(g_series_areas.begin(), g_series_areas.end(), [](auto& a, auto& b) { return a.start < b.start; });
}

const Range* find_range(const std::vector<Range>& v, Off o) {
    auto it = std::upper_bound(v.begin(), v.end(), o, [](Off x, const Range& r) { return x < r.start; });
    if (it == v.begin()) return nullptr;
    --it;
    return (o >= it->start && o < it->end) ? &*it : nullptr;
}

// The node frame holding a node, or 0.
Off node_frame_of(Node n) {
    const Range* r = find_range(g_node_areas, n);
    return (r && ((n - r->start) & 3) == 0) ? r->frame : 0;
}

inline u32 occupied(const SeriesBuffer* b) { return (b->flags & SB_FILLER) ? b->node : b->size + 24; }

// A block that lived through an earlier collection and uses at most half of its room gives
// the room past its tail back when it moves: blocks are sized for what their makers expected
// (`reduce` of a six-item block that yields two values keeps room for six), and a program
// that keeps many such blocks held twice the memory it used. A block still being filled grows
// into a new buffer, which is left alone until it too has lived through a collection; a
// block that grows again later simply expands. Pinned buffers keep their room (a pointer may
// be filling it). Answers the bytes the moved buffer occupies.
inline u32 trimmed(SeriesBuffer* b, u32 len) {
    constexpr u32 KEEP_FLAGS = SB_HEAD_ROOM | SB_TABLE | SB_OWNED | SB_FIXED | SB_BIG;
    u32 f = b->flags;
    if (!(f & SB_SURVIVED)) {
        b->flags = f | SB_SURVIVED;
        return len;
    }
    if (!g_gc_trim || (f & SB_UNIT_MASK) != 16 || (f & KEEP_FLAGS)) return len;
    u32 keep = (b->tail - b->data_off() + 15) & ~15u;
    if (keep < 16) keep = 16;
    if (keep * 2 > b->size) return len;
    b->size = keep;
    return keep + 24;
}

void write_filler(Off at_off, u32 len) {
    u32* w = at<u32>(at_off);
    w[0] = SB_FILLER;
    w[1] = len;
    if (STRESS && len > 8) std::memset(w + 2, POISON, len - 8);
}

// ---- marking --------------------------------------------------------------------------

// A node moved twice in one cycle (its first new frame was emptied too) is followed along.
inline void forward(Node& slot) {
    if (g_forward.empty()) return;
    for (auto it = g_forward.find(slot); it != g_forward.end(); it = g_forward.find(slot)) slot = it->second;
}

inline bool mark_buffer(SeriesBuffer* b) {
    if (b->flags & SB_MARK) return false;
    b->flags |= SB_MARK;
    return true;
}

void drain();

}  // namespace

void gc_relocate(Node& slot) {
    if (slot) forward(slot);
}

bool gc_node_marked(Node n) {
    if (!n) return false;
    forward(n);
    Off buf = *at<u32>(n);
    return buf && (at<SeriesBuffer>(buf)->flags & SB_MARK);
}

bool mark_node(Node& slot) {
    if (!slot) return false;
    forward(slot);
    Off buf = *at<u32>(slot);
    if (!buf) return false;
    return mark_buffer(at<SeriesBuffer>(buf));
}

void mark_block(Node& slot) {
    if (!mark_node(slot)) return;
    auto* b = buffer_of(slot);
    if (b->unit() == 16) g_mark_stack.push(off_of(b));
}

namespace {
// Record tables may be keyed by values that are not nodes: only real nodes are marked.
// A table's slots mostly name nodes of a few frames: the last frame found is tried first.
const Range* g_slot_range = nullptr;
bool mark_node_slot(u32* slot) {
    Node n = *slot;
    if (n) {
        const Range* r = g_slot_range;
        if (!r || n < r->start || n >= r->end) r = find_range(g_node_areas, n);
        if (r) g_slot_range = r;
        bool is_node = r && ((n - r->start) & 3) == 0;
        if (!is_node && (g_forward.empty() || !g_forward.count(n))) return false;
    }
    return mark_node(*slot);
}
void mark_block_cells(Node block) {
    auto* b = buffer_of(block);
    if (b->unit() == 16) g_mark_stack.push(off_of(b));
}
const HashMarkOps g_hash_mark_ops{mark_node_slot, mark_block_cells};
}  // namespace

void mark_hashtable(Node& slot) {
    if (mark_node(slot)) hashtable_mark(slot, g_hash_mark_ops);
}

namespace {
// A node held without a cell that tells its type (native stack, node roots).
void mark_bare_node(Node& slot) {
    if (!slot) return;
    forward(slot);
    Off buf = *at<u32>(slot);
    if (buf && (at<SeriesBuffer>(buf)->flags & SB_TABLE)) mark_hashtable(slot);
    else mark_block(slot);
}
}  // namespace

namespace {

// What a cell's payload refers to, by type: one byte per type, so that the marking loop steps
// over cells that refer to nothing (numbers, none, characters: most of the library's code
// that is not words) with a load and a branch, and types with a marker of their own reach it.
enum MarkKind : u8 {
    MK_NONE, MK_BLOCK2, MK_HASH, MK_TEXT, MK_SERIES2, MK_SYMBOL, MK_CONTEXT, MK_WORD, MK_NATIVE,
    MK_OP, MK_FUNCTION, MK_OBJECT, MK_HANDLE, MK_EVENT, MK_CUSTOM,
};
struct MarkKinds {
    u8 kind[256] = {};
    constexpr MarkKinds() {
        set({T_BLOCK, T_PAREN, T_PATH, T_LIT_PATH, T_SET_PATH, T_GET_PATH}, MK_BLOCK2);
        set({T_HASH, T_MAP}, MK_HASH);
        set({T_STRING, T_FILE, T_URL, T_TAG, T_EMAIL, T_REF}, MK_TEXT);
        set({T_BINARY, T_BITSET, T_VECTOR, T_IMAGE}, MK_SERIES2);
        set({T_SYMBOL}, MK_SYMBOL);
        set({T_CONTEXT}, MK_CONTEXT);
        set({T_WORD, T_SET_WORD, T_LIT_WORD, T_GET_WORD, T_REFINEMENT, T_ISSUE}, MK_WORD);
        set({T_NATIVE, T_ACTION}, MK_NATIVE);
        set({T_OP}, MK_OP);
        set({T_FUNCTION, T_ROUTINE}, MK_FUNCTION);
        set({T_OBJECT, T_ERROR, T_PORT}, MK_OBJECT);
        set({T_HANDLE}, MK_HANDLE);
        set({T_EVENT}, MK_EVENT);
    }
    constexpr void set(std::initializer_list<u32> types, MarkKind k) {
        for (u32 t : types) kind[t] = k;
    }
};
// A type given a marker of its own (gc_set_type_marker) becomes MK_CUSTOM.
constinit MarkKinds g_mark_kinds;

// mark_node and mark_block for the marking loop, inline. A node moved this cycle is
// followed first (the slot is rewritten).
__attribute__((always_inline)) inline bool mark_node_inline(Node& slot) {
    if (!slot) return false;
    if (!g_forward.empty()) forward(slot);
    Off buf = *at<u32>(slot);
    if (!buf) return false;
    auto* b = at<SeriesBuffer>(buf);
    u32 f = b->flags;
    if (f & SB_MARK) return false;
    b->flags = f | SB_MARK;
    return true;
}

__attribute__((always_inline)) inline void mark_block_inline(Node& slot) {
    if (!slot) return;
    if (!g_forward.empty()) forward(slot);
    Off buf = *at<u32>(slot);
    if (!buf) return;
    auto* b = at<SeriesBuffer>(buf);
    u32 f = b->flags;
    if (f & SB_MARK) return;
    b->flags = f | SB_MARK;
    if ((f & SB_UNIT_MASK) == 16) g_mark_stack.push(buf);
}

// Marks what one cell refers to. `last_context` is the binding last marked through a word in
// this run of cells: a block's words are mostly bound to one context, marked already.
__attribute__((always_inline)) inline void mark_cell(Cell* c, Node& last_context) {
    u32 t = type_of(c);
    switch (g_mark_kinds.kind[t]) {
        case MK_NONE: break;
        case MK_WORD:
            if (c->data1 && c->data1 != last_context) {
                mark_block_inline(c->data1);
                last_context = c->data1;
            }
            break;
        case MK_BLOCK2: mark_block_inline(c->data2); break;
        case MK_HASH:
            mark_block_inline(c->data2);
            if (c->data3) mark_hashtable(c->data3);
            break;
        case MK_TEXT:
            mark_node_inline(c->data2);
            if (c->data3) mark_node_inline(c->data3);
            break;
        case MK_SERIES2: mark_node_inline(c->data2); break;
        case MK_SYMBOL:
            if (c->data3) mark_node_inline(c->data3);
            if (c->data2) mark_node_inline(c->data2);
            break;
        case MK_CONTEXT:
            if (c->data1) mark_hashtable(c->data1);
            if (!(c->header & 0x400000) && c->data2) mark_block_inline(c->data2);
            break;
        case MK_NATIVE:
            mark_block_inline(c->data2);
            mark_block_inline(c->data3);
            break;
        case MK_OP: {
            u32 source = (c->header >> 16) & 0xFF;
            mark_block_inline(c->data2);
            mark_block_inline(c->data3);
            if (source == T_FUNCTION || source == T_ROUTINE) mark_block_inline(c->data1);
            break;
        }
        case MK_FUNCTION:
            mark_block_inline(c->data1);
            mark_block_inline(c->data2);
            mark_block_inline(c->data3);
            break;
        case MK_OBJECT:
            mark_block_inline(c->data1);
            if (c->data3) mark_block_inline(c->data3);
            break;
        case MK_HANDLE:
            if (i32(c->data3) >= 0) externals_mark(i32(c->data3), nullptr);
            break;
        case MK_EVENT:  // a made event's field record
            if ((c->header & 0x1000) && c->data2) mark_block_inline(c->data2);
            break;
        case MK_CUSTOM: g_type_markers[t](c); break;
    }
}

}  // namespace

void mark_value(Cell* c) {
    Node last_context = 0;
    mark_cell(c, last_context);
}

void mark_cells(Cell* first, Cell* end) {
    Node last_context = 0;
    for (Cell* c = first; c < end; ++c) mark_cell(c, last_context);
}

namespace {
// The marking loop over each block taken from the mark stack, inline: most blocks marked are
// small (binary trees' are of two cells), and a call per block cost as much as its cells.
void drain() {
    while (!g_mark_stack.empty()) {
        auto* b = at<SeriesBuffer>(g_mark_stack.pop());
        Node last_context = 0;
        for (Cell *c = at<Cell>(b->offset), *end = at<Cell>(b->tail); c < end; ++c) mark_cell(c, last_context);
    }
}
}  // namespace

void gc_set_type_marker(u32 type, TypeMarker marker) {
    g_type_markers[type & 0xFF] = marker;
    g_mark_kinds.kind[type & 0xFF] = marker ? u8(MK_CUSTOM) : MarkKinds{}.kind[type & 0xFF];
}

// ---- roots ----------------------------------------------------------------------------

void register_mark_hook(MarkHook hook) { g_hooks.push_back(hook); }
void unregister_mark_hook(MarkHook hook) {
    for (auto& h : g_hooks)
        if (h == hook) {
            h = nullptr;
            return;
        }
}
void register_after_mark_hook(MarkHook hook) { g_after_mark_hooks.push_back(hook); }
void register_after_collect_hook(MarkHook hook) { g_after_collect_hooks.push_back(hook); }
void gc_register_node_root(Node* slot) { g_node_roots.push_back(slot); }
void gc_unregister_node_root(Node* slot) {
    auto it = std::find(g_node_roots.rbegin(), g_node_roots.rend(), slot);
    if (it != g_node_roots.rend()) g_node_roots.erase(std::next(it).base());
}
void gc_register_cell_root(Cell* cell) { g_cell_roots.push_back(cell); }
void gc_unregister_cell_root(Cell* cell) {
    // Guards are nearly always released in reverse order of creation.
    auto it = std::find(g_cell_roots.rbegin(), g_cell_roots.rend(), cell);
    if (it != g_cell_roots.rend()) g_cell_roots.erase(std::next(it).base());
}

namespace {

void mark_frames() {
    for (CallFrame* f = g_calls.bottom; f < g_calls.top; ++f) {
        if (f->context) mark_block(f->context);
        if (frame_type(f) == FRAME_FUNCTION && f->fn_context) {
            mark_block(f->fn_context);
            Cell* ctx = cells_of(buffer_of(f->fn_context));
            // Argument contexts keep their values on the stack: the saved word is a position.
            if (!(ctx->header & 0x400000) && f->fn_values) mark_block(f->fn_values);
        }
    }
}

void mark_roots() {
    mark_cells(g_args.bottom, g_args.top);
    mark_frames();
    for (Node* slot : g_node_roots) mark_bare_node(*slot);
    for (Cell* cell : g_cell_roots) mark_value(cell);
    for (MarkHook hook : g_hooks)
        if (hook) hook();
    drain();
}

// ---- the native stack -----------------------------------------------------------------

// Words of the stack that may point into the frames: host pointers (and offsets) into a
// node area or a buffer's storage, and 32-bit values that may be nodes.
std::vector<Off> g_candidates;
std::vector<Off> g_node_candidates;

// The span of offsets that frames occupy this cycle, and that node areas occupy: a word
// outside it names nothing. Most stack words are return addresses, host pointers and small
// numbers, whose halves would otherwise all be sorted and looked up (a deep recursion's stack
// holds tens of thousands).
Off g_span_low = 0, g_span_high = 0;
Off g_node_low = 0, g_node_high = 0;

void find_frame_span() {
    g_span_low = g_node_low = ~Off(0);
    g_span_high = g_node_high = 0;
    for (const Range& r : g_node_areas) {
        g_node_low = std::min(g_node_low, r.start);
        g_node_high = std::max(g_node_high, r.end);
    }
    g_span_low = g_node_low;
    g_span_high = g_node_high;
    if (g_node_areas.empty()) g_node_low = g_node_high = 0;
    if (!g_series_areas.empty()) g_span_low = std::min(g_span_low, g_series_areas.front().start);
    for (const Range& r : g_series_areas) g_span_high = std::max(g_span_high, r.end);
}

// C++ code holds a value through its node, 32 bits that may sit in either half of a stack
// word (a u32 local, a cell's payload), and a buffer only through a host pointer, which the
// compiler may keep as the offset it adds the base to, zero-extended. So a whole word is a
// host pointer or an offset, and a half only a node: taken as offsets too, the low halves of
// the process heap's and the stack's own addresses fell among the frames' offsets in some
// address layouts and pinned dozens of dead buffers at every collection.
inline void consider(u64 word) {
    const u8* p = reinterpret_cast<const u8*>(word);
    if (in_arena(p)) {
        Off o = off_of(p);
        if (o - g_span_low < g_span_high - g_span_low) g_candidates.push_back(o);
    }
    u32 lo = u32(word), hi = u32(word >> 32);
    if (hi == 0) {
        if (lo - g_span_low < g_span_high - g_span_low) g_candidates.push_back(lo);
        return;
    }
    if (lo - g_node_low < g_node_high - g_node_low) g_node_candidates.push_back(lo);
    if (hi - g_node_low < g_node_high - g_node_low) g_node_candidates.push_back(hi);
}

// The stack holds sanitizer red zones between locals: read it unchecked.
__attribute__((no_sanitize_address)) void scan_words(const u8* from, const u8* to) {
    from = reinterpret_cast<const u8*>((reinterpret_cast<uintptr_t>(from) + 7) & ~uintptr_t(7));
    for (const u8* p = from; p + 8 <= to; p += 8) consider(*reinterpret_cast<const volatile u64*>(p));
}

// `low` is the collection's entry frame: the frames below it are the collector's own, whose
// unwritten slots hold stale values of earlier calls. `regs` holds the registers saved there.
void scan_native_stack(const u8* low, const jmp_buf& regs) {
    g_candidates.clear();
    g_node_candidates.clear();
    find_frame_span();
    if (g_span_high <= g_span_low) return;
    // Only the register words: the rest of a jmp_buf (the signal mask) is never written.
    const auto& words = regs[0].__jmpbuf;
    scan_words(reinterpret_cast<const u8*>(&words), reinterpret_cast<const u8*>(&words) + sizeof words);
    const u8* high = g_stack_high ? g_stack_high : g_native_stack_high;
    if (high && high > low) scan_words(low, high);
    for (auto* list : {&g_candidates, &g_node_candidates}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
}

// The stack's nodes pin their frames against evacuation; planning needs them first.
void pin_node_frames_from_stack() {
    g_pinned_node_frames.clear();
    for (const auto* list : {&g_candidates, &g_node_candidates})
        for (Off o : *list)
            if (Off f = node_frame_of(o)) g_pinned_node_frames.push_back(f);
    std::sort(g_pinned_node_frames.begin(), g_pinned_node_frames.end());
    g_pinned_node_frames.erase(std::unique(g_pinned_node_frames.begin(), g_pinned_node_frames.end()),
                               g_pinned_node_frames.end());
}

bool is_storage(Off o) { return find_range(g_series_areas, o) != nullptr; }

// A stack word that is a node: a free node holds the next free one, not a buffer.
void mark_stack_node(Node n) {
    Off buf = *at<u32>(n);
    if (buf && is_storage(buf)) mark_bare_node(n);
}

// Marks what the stack refers to: nodes, and buffers that host pointers or offsets point
// into. The latter are pinned.
void mark_from_stack() {
    std::vector<Off> interior;
    for (Off o : g_candidates) {
        if (node_frame_of(o)) mark_stack_node(o);
        else if (is_storage(o)) interior.push_back(o);
    }
    for (Off o : g_node_candidates)
        if (node_frame_of(o)) mark_stack_node(o);
    // One walk over each frame's buffers resolves the sorted interior pointers.
    g_pinned.clear();
    size_t i = 0;
    for (const Range& r : g_series_areas) {
        while (i < interior.size() && interior[i] < r.start) ++i;
        if (i >= interior.size()) break;
        if (interior[i] >= r.end) continue;
        for (Off pos = r.start; pos < r.end && i < interior.size();) {
            auto* b = at<SeriesBuffer>(pos);
            u32 len = r.frame ? occupied(b) : r.end - r.start;
            Off end = pos + len;
            if (interior[i] < end) {
                if (!(b->flags & SB_FILLER)) {
                    g_pinned.push_back(pos);
                    if (mark_buffer(b)) {
                        if (b->unit() == 16) g_mark_stack.push(pos);
                        // A pointer into a table's record: its parts live as long as it.
                        else if ((b->flags & SB_TABLE) && b->node) {
                            Node n = b->node;
                            forward(n);
                            hashtable_mark(n, g_hash_mark_ops);
                        }
                    }
                }
                while (i < interior.size() && interior[i] < end) ++i;
            }
            pos = end;
        }
    }
    drain();
}

inline bool is_pinned(Off buf) { return std::binary_search(g_pinned.begin(), g_pinned.end(), buf); }

// Whether buffers are pinned, asked in address order (the frames' walks): a cursor through the
// sorted pinned list instead of a search for each buffer. A question out of order searches.
// The next pinned buffer is kept at hand: most buffers lie below it, a compare each.
struct PinnedWalk {
    size_t i = 0;
    Off last = 0;
    Off next = g_pinned.empty() ? ~Off(0) : g_pinned[0];
    bool operator()(Off buf) {
        if (buf < last) return is_pinned(buf);
        last = buf;
        if (buf < next) return false;
        while (i < g_pinned.size() && g_pinned[i] < buf) ++i;
        next = i < g_pinned.size() ? g_pinned[i] : ~Off(0);
        return next == buf;
    }
};

// ---- node moves -----------------------------------------------------------------------

void plan_node_moves() {
    g_forward.clear();
    // Free nodes available outside the frames that could be emptied.
    u64 free_nodes = 0;
    for (Off f = g_memory.node_frame_head; f; f = at<NodeFrame>(f)->next) {
        auto* nf = at<NodeFrame>(f);
        if (!nf->release) free_nodes += nf->capacity - nf->used;
    }
    Off current = g_memory.node_frame_current;
    u32 history_mask = (1u << (HISTORY_DEPTH + 1)) - 1;
    bool moved = false;
    for (Off f = g_memory.node_frame_tail; f && free_nodes > NODES_PER_FRAME; f = at<NodeFrame>(f)->prev) {
        auto* nf = at<NodeFrame>(f);
        if (f == current || nf->release || nf->used >= EVACUATE_BELOW || nf->used == 0) continue;
        // Frames made before the collector ran hold the start-up's nodes: they stay.
        if (nf->stamp == 0) continue;
        if (!STRESS && (nf->history & history_mask) != history_mask) continue;
        if (std::binary_search(g_pinned_node_frames.begin(), g_pinned_node_frames.end(), f)) continue;
        // Move every used node of this frame to a free node elsewhere.
        nf->release = 1;
        u32* nodes = nf->nodes();
        std::vector<bool> is_free(nf->capacity, false);
        for (Off fr = nf->free_head; fr; fr = *at<u32>(fr)) is_free[(fr - off_of(nodes)) / 4] = true;
        for (u32 k = 0; k < nf->capacity; ++k) {
            if (is_free[k]) continue;
            Node old_node = off_of(&nodes[k]);
            Node fresh = alloc_node();
            Off buf = nodes[k];
            *at<u32>(fresh) = buf;
            if (buf) at<SeriesBuffer>(buf)->node = fresh;
            g_forward.emplace(old_node, fresh);
        }
        nf->used = 0;
        free_nodes -= std::min<u64>(free_nodes, NODES_PER_FRAME);
        moved = true;
    }
    if (moved) ++g_gc_node_moves;
}

// ---- compaction -----------------------------------------------------------------------

void relocate(SeriesBuffer* b, i64 delta) {
    b->offset = Off(i64(b->offset) + delta);
    b->tail = Off(i64(b->tail) + delta);
    if (b->node) *at<u32>(b->node) = off_of(b);
}

// A dead buffer's node goes straight back to its frame's free list: nothing allocates while
// the frames are walked. Consecutive dead buffers' nodes mostly share a frame, so the last
// frame found is tried before a search.
const Range* g_bury_range = nullptr;
void bury(SeriesBuffer* b) {
    Node n = b->node;
    if (!n || !(b->flags & SB_IN_USE)) return;
    const Range* r = g_bury_range;
    if (!r || n < r->start || n >= r->end) {
        r = find_range(g_node_areas, n);
        if (!r) return;
        g_bury_range = r;
    }
    if (((n - r->start) & 3) == 0) free_node(r->frame, n);
}

// Room that live buffers met later in the walk may move into: the space before a pinned
// buffer, and a frame's tail. A frame's tail room moves the frame's bump as it fills.
struct Hole {
    Off at, end;
    SeriesFrame* tail_of;
};

// Compaction moves every live buffer that is not pinned into the first room below it: a
// hole an earlier pinned buffer left, the tail of an earlier frame, or down in its own frame.
// The stack's words pin a few dozen buffers scattered among young ones; when the space
// before each pin stayed a filler until the next cycle, binary trees kept 5 MB of such gaps
// beside 5 MB of live data. Only the first open hole is tried (a buffer too big for it goes
// down in its own frame, and smaller ones still fill it), so the walk stays linear.
void compact_frames() {
    constexpr u32 HOLE_MIN = 256;  // a hole with less room left closes
    std::vector<Hole> holes;
    size_t first = 0;
    auto close_hole = [](const Hole& h) {
        if (h.tail_of || h.at >= h.end) return;
        write_filler(h.at, h.end - h.at);
        series_gap_add(h.at, h.end - h.at);
    };
    series_gaps_clear();
    PinnedWalk is_pinned;
    for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next) {
        auto* sf = at<SeriesFrame>(f);
        Off pos = off_of(sf->area());
        Off cursor = pos;
        Off end = sf->bump;
        while (pos < end) {
            auto* b = at<SeriesBuffer>(pos);
            u32 len = occupied(b);
            if (b->flags & SB_FILLER) {
                pos += len;
                continue;
            }
            // A pinned buffer is always marked (mark_from_stack): an unmarked one is dead.
            if (!(b->flags & SB_MARK)) {
                bury(b);
                pos += len;
                continue;
            }
            b->flags &= ~SB_MARK;
            if (is_pinned(pos)) {
                if (pos - cursor >= HOLE_MIN) holes.push_back({cursor, pos, nullptr});
                else if (cursor < pos) write_filler(cursor, pos - cursor);
                cursor = pos + len;
                pos += len;
                continue;
            }
            u32 moved = trimmed(b, len);
            while (first < holes.size() && holes[first].end - holes[first].at < HOLE_MIN)
                close_hole(holes[first++]);
            if (first < holes.size() && holes[first].end - holes[first].at >= moved) {
                Hole& h = holes[first];
                std::memcpy(at(h.at), b, moved);
                relocate(at<SeriesBuffer>(h.at), i64(h.at) - i64(pos));
                h.at += moved;
                if (h.tail_of) h.tail_of->bump = h.at;
            } else {
                if (cursor != pos) {
                    std::memmove(at(cursor), b, moved);
                    relocate(at<SeriesBuffer>(cursor), i64(cursor) - i64(pos));
                }
                cursor += moved;
            }
            pos += len;
        }
        sf->bump = cursor;
        if (sf->end - cursor >= HOLE_MIN) holes.push_back({cursor, sf->end, sf});
    }
    for (size_t i = first; i < holes.size(); ++i) close_hole(holes[i]);
    // Frames left empty go, but the last one.
    for (Off f = g_memory.series_frame_head; f;) {
        auto* sf = at<SeriesFrame>(f);
        Off next = sf->next;
        if (sf->bump == off_of(sf->area()) && next) free_series_frame(f);
        f = next;
    }
}

// Frames emptied by earlier stressed collections, already moved to ranges the program never
// saw (each with the end of the bytes it still holds): the next targets. Pages the program
// touches for the first time cost far more than moving pages it has (a fresh 2 MiB frame
// costs more than a cycle's copying), so emptied frames are reused rather than fresh ones made.
struct SpareFrame {
    Off frame, dirty_end;
};
std::vector<SpareFrame> g_spare_frames;
constexpr size_t SPARE_FRAMES_KEPT = 4;

// Stress: every movable buffer moves at every collection and the range it left faults when
// touched, so that a stale pointer or offset faults at once. A frame without pinned buffers
// that is at least a quarter live moves whole: its pages go to a fresh range without a copy
// (os_move_block) and its live buffers slide down there, each relocated by its slide and the
// frame's shift. Copying every buffer to fresh pages instead was three quarters of a stressed
// run's time, the boot library being most of what is live. The live buffers of a sparser
// frame, and the unpinned ones of a frame that holds a pinned buffer, are copied into the
// room the frames already placed left, or a fresh frame; a frame left with pinned buffers
// alone stays where it is, its room poisoned.
void evacuate_frames() {
    std::vector<Off> placed;
    std::vector<SpareFrame> reused;  // spares taken as targets: poisoned past their bump at the end
    SeriesFrame* target = nullptr;
    // A target with room for `need` bytes: a buffer bigger than a 2 MiB frame (its own
    // frame, whose pages could not move) takes a fresh frame of its size.
    auto new_target = [&placed, &reused](u32 need) {
        Off t = 0;
        if (!g_spare_frames.empty() && at<SeriesFrame>(g_spare_frames.back().frame)->block_size >=
                                           u64(need) + sizeof(SeriesFrame)) {
            reused.push_back(g_spare_frames.back());
            g_spare_frames.pop_back();
            t = reused.back().frame;
        } else {
            u32 size = std::max<u32>(FRAME_SIZE_2M, need) + sizeof(SeriesFrame);
            t = os_alloc_block(size);
            at<SeriesFrame>(t)->block_size = size;
        }
        auto* sf = at<SeriesFrame>(t);
        sf->bump = off_of(sf->area());
        sf->end = t + sf->block_size;
        sf->next = sf->prev = 0;
        placed.push_back(t);
        return sf;
    };
    auto copy_out = [&](SeriesBuffer* b, Off pos, u32 len) {
        u32 moved = trimmed(b, len);
        if (!target || target->end - target->bump < moved) target = new_target(moved);
        Off to = target->bump;
        std::memcpy(at(to), b, moved);
        target->bump += moved;
        relocate(at<SeriesBuffer>(to), i64(to) - i64(pos));
    };
    PinnedWalk survey_pins, is_pinned;
    for (Off f = g_memory.series_frame_head; f;) {
        auto* sf = at<SeriesFrame>(f);
        Off next = sf->next;
        const Off area = off_of(sf->area());
        // What the frame holds: live bytes, and whether a pointer holds any of it in place.
        u64 live = 0;
        bool any_pinned = false;
        for (Off pos = area; pos < sf->bump;) {
            auto* b = at<SeriesBuffer>(pos);
            u32 len = occupied(b);
            if (!(b->flags & SB_FILLER)) {
                bool pinned = survey_pins(pos);
                any_pinned |= pinned;
                if (pinned || (b->flags & SB_MARK)) live += len;
            }
            pos += len;
        }
        Off moved_to = 0;
        if (!any_pinned && live * 4 >= sf->end - area) moved_to = os_move_block(f);
        if (moved_to) {
            const i64 shift = i64(moved_to) - i64(f);
            sf = at<SeriesFrame>(moved_to);
            Off pos = Off(area + shift), cursor = pos, bump = Off(sf->bump + shift);
            while (pos < bump) {
                auto* b = at<SeriesBuffer>(pos);
                u32 len = occupied(b);
                if (b->flags & SB_FILLER) {
                    pos += len;
                    continue;
                }
                if (!(b->flags & SB_MARK)) {
                    bury(b);
                    pos += len;
                    continue;
                }
                b->flags &= ~SB_MARK;
                // The header's offsets follow its pages first: trimming measures by them.
                b->offset = Off(b->offset + shift);
                b->tail = Off(b->tail + shift);
                u32 moved = trimmed(b, len);
                if (cursor != pos) std::memmove(at(cursor), b, moved);
                relocate(at<SeriesBuffer>(cursor), i64(cursor) - i64(pos));
                cursor += moved;
                pos += len;
            }
            if (cursor < bump) std::memset(at(cursor), POISON, bump - cursor);
            sf->bump = cursor;
            sf->end = Off(sf->end + shift);
            placed.push_back(moved_to);
            target = sf;
            f = next;
            continue;
        }
        Off cursor = area;
        for (Off pos = area; pos < sf->bump;) {
            auto* b = at<SeriesBuffer>(pos);
            u32 len = occupied(b);
            if (b->flags & SB_FILLER) {
                pos += len;
                continue;
            }
            bool pinned = is_pinned(pos);
            if (!(b->flags & SB_MARK) && !pinned) {
                bury(b);
            } else {
                b->flags &= ~SB_MARK;
                if (pinned) {
                    if (cursor < pos) write_filler(cursor, pos - cursor);
                    cursor = pos + len;
                } else {
                    copy_out(b, pos, len);
                }
            }
            pos += len;
        }
        if (any_pinned) {
            if (cursor < sf->bump) std::memset(at(cursor), POISON, sf->bump - cursor);
            sf->bump = cursor;
            placed.push_back(f);
        } else if (Off spare = g_spare_frames.size() < SPARE_FRAMES_KEPT ? os_move_block(f) : 0) {
            // `sf` is the old place, which faults now: the frame's own header says where it ends.
            g_spare_frames.push_back({spare, at<SeriesFrame>(spare)->bump + Off(spare - f)});
        } else {
            os_free_block(f);
        }
        f = next;
    }
    if (placed.empty()) new_target(0);
    for (const SpareFrame& s : reused) {
        auto* sf = at<SeriesFrame>(s.frame);
        if (sf->bump < s.dirty_end) std::memset(at(sf->bump), POISON, s.dirty_end - sf->bump);
    }
    std::sort(placed.begin(), placed.end());
    for (size_t i = 0; i < placed.size(); ++i) {
        auto* sf = at<SeriesFrame>(placed[i]);
        sf->prev = i ? placed[i - 1] : 0;
        sf->next = i + 1 < placed.size() ? placed[i + 1] : 0;
    }
    g_memory.series_frame_head = placed.front();
    g_memory.series_frame_tail = placed.back();
    g_memory.series_frame_current = placed.back();
}

// Dead nodes go back in the order compaction met their buffers (roughly the order they were
// made): sorting them first cost more than the order gained. Consecutive nodes mostly share a
// frame, so the last frame found is tried before a search.
void return_dead_nodes() {
    const Range* r = nullptr;
    for (Node n : g_dead_nodes) {
        if (!r || n < r->start || n >= r->end) {
            r = find_range(g_node_areas, n);
            if (!r) continue;
        }
        if (((n - r->start) & 3) == 0) free_node(r->frame, n);
    }
    g_dead_nodes.clear();
}

}  // namespace

// ---- the cycle ------------------------------------------------------------------------

void gc_init() {
    if (auto trim = get_env_os("KEL_GC_TRIM")) g_gc_trim = *trim != "0";
    if (STRESS) {
        if (auto text = get_env_os("KEL_GC_STRESS_INTERVAL")) {
            char* end = nullptr;
            unsigned long n = std::strtoul(text->c_str(), &end, 10);
            if (end != text->c_str() && *end == 0 && n > 0 && n <= 0xFFFFFFFFul) g_stress_interval = u32(n);
        }
    }
    if (auto report = get_env_os("KEL_GC_REPORT"); report && *report != "0") {
        g_report = true;
        g_report_each = *report == "2";  // and a line per collection
        on_process_exit(print_report);
    }
    g_dead_nodes.reserve(20000);
}

bool gc_active() { return g_gc_collecting; }
u32 gc_move_counter() { return g_gc_node_moves; }

void gc_free_node(Node n) {
    if (n) g_dead_nodes.push_back(n);
}

void gc_attach_current_thread() {
    const u8* low = nullptr;
    size_t size = 0;
    if (current_thread_stack(&low, &size)) g_stack_high = low + size;
}

__attribute__((noinline)) void gc_collect() {
    // Spill the callee-saved registers first: they may hold the callers' values.
    jmp_buf regs;
    setjmp(regs);
    const u8* entry_frame = static_cast<const u8*>(__builtin_frame_address(0));
    if (g_gc_collecting || !stacks_ready()) return;
    g_gc_collecting = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    PhaseClock clock;
    series_gap_close();
    build_frame_tables();
    scan_native_stack(entry_frame, regs);
    pin_node_frames_from_stack();
    plan_node_moves();
    if (!g_forward.empty()) build_frame_tables();  // planning may have made a node frame
    g_bury_range = g_slot_range = nullptr;
    clock.lap(PH_TABLES);
    mark_from_stack();
    clock.lap(PH_STACK);
    mark_roots();
    for (MarkHook hook : g_after_mark_hooks) hook();
    drain();
    externals_sweep();
    clock.lap(PH_ROOTS);
    if (STRESS) evacuate_frames();
    else compact_frames();
    sweep_big_frames();
    clock.lap(PH_COMPACT);
    return_dead_nodes();
    release_node_frames();
    stack_clear_above_top();
    g_forward.clear();
    ++g_collections;
    clock.lap(PH_NODES);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    g_gc_collecting = false;
    for (MarkHook hook : g_after_collect_hooks) hook();
    clock.lap(PH_HOOKS);
    if (g_report) {
        MemoryFigures m = memory_figures();
        u64 frames = 0;
        for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next)
            frames += at<SeriesFrame>(f)->end - off_of(at<SeriesFrame>(f)->area());
        g_report_live_bytes += m.series_used_bytes + m.big_bytes;
        g_report_frame_bytes += frames;
        u32 node_frames = 0;
        for (Off f = g_memory.node_frame_head; f; f = at<NodeFrame>(f)->next) ++node_frames;
        if (g_report_each)
            std::fprintf(stderr, "gc %u: node frames %u, used %.2f big %.2f frames %.2f nodes %.2f os %.2f warm %.2f extent %.2f MiB\n",
                         g_collections, node_frames, double(m.series_used_bytes) / 1048576, double(m.big_bytes) / 1048576,
                         double(frames) / 1048576, double(m.node_used_bytes) / 1048576,
                         double(m.os_bytes) / 1048576, double(os_warm_bytes()) / 1048576,
                         double(os_arena_extent()) / 1048576);
    }
}

void gc_trigger() {
    if (g_gc_enabled) gc_collect();
}

bool g_gc_stress_paused = false;
GcStressInterval::GcStressInterval(u32 interval) : saved(g_stress_interval) { g_stress_interval = interval; }
GcStressInterval::~GcStressInterval() { g_stress_interval = saved; }

void gc_stress_point() {
    if (!STRESS || !g_gc_enabled || g_gc_stress_paused) return;
    if (++g_stress_count >= g_stress_interval) {
        g_stress_count = 0;
        gc_collect();
    }
}

void gc_free_spare_frames() {
    for (const SpareFrame& s : g_spare_frames) os_free_block(s.frame);
    g_spare_frames.clear();
}

MemoryFigures memory_figures() {
    MemoryFigures m{};
    for (Off f = g_memory.node_frame_head; f; f = at<NodeFrame>(f)->next) m.node_used_bytes += at<NodeFrame>(f)->used * 4;
    for (Off f = g_memory.series_frame_head; f; f = at<SeriesFrame>(f)->next)
        m.series_used_bytes += at<SeriesFrame>(f)->bump - off_of(at<SeriesFrame>(f)->area());
    for (Off f = g_memory.big_frame_head; f; f = at<BigFrame>(f)->next) m.big_bytes += at<BigFrame>(f)->size;
    m.os_bytes = g_memory.total_os_bytes;
    return m;
}

}  // namespace kel::rt
