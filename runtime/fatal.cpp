// Fatal runtime errors, process exit and the systems heap.
#include "runtime/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/console_out.h"
#include "runtime/exits.h"
#include "runtime/platform.h"
#include "runtime/system_record.h"

namespace kel::rt {

// Holds the list of heap blocks and the last error address. Allocation appends each block to that
// list, and resizing and freeing keep its links whole, so that exit can free whatever is left.
// Runtime errors print their report and go straight to end_process, while process_exit passes
// through a replaceable hook first. Both paths then restore the terminal, run the exit handlers,
// flush output, free the heap and leave.
RuntimeSystemRecord g_system;

// ---- heap blocks ----------------------------------------------------------------------

namespace {

constexpr size_t HEADER = HEAP_HEADER_SIZE;
// header_of and user_of shift by the same fixed 32 bytes, so the struct may grow up to that size
// but no further.
static_assert(sizeof(HeapBlockHeader) <= HEADER);

HeapBlockHeader* header_of(void* block) { return reinterpret_cast<HeapBlockHeader*>(static_cast<u8*>(block) - HEADER); }
void* user_of(HeapBlockHeader* h) { return reinterpret_cast<u8*>(h) + HEADER; }

}  // namespace

void* heap_allocate(i32 size) {
    // A negative size allocates the header alone, like a size of zero.
    auto* h = static_cast<HeapBlockHeader*>(std::malloc(size_t(size < 0 ? 0 : size) + HEADER));
    if (!h) runtime_quit(94, reinterpret_cast<u64>(__builtin_return_address(0)));
    h->prev = h->next = nullptr;
    h->size = size;
    HeapBlockList& list = g_system.heap;
    if (list.last) {
        list.last->next = h;
        h->prev = list.last;
        list.last = h;
    } else {
        list.first = list.last = h;
    }
    return user_of(h);
}

void* heap_allocate_zeroed(i32 size) {
    void* p = heap_allocate(size);
    std::memset(p, 0, size_t(size < 0 ? 0 : size));
    return p;
}

// A null block makes this an allocation, and a size of 0 frees the block and answers null.
void* heap_resize(void* block, i32 size) {
    if (!block) return heap_allocate(size);
    if (size == 0) {
        heap_free(block);
        return nullptr;
    }
    HeapBlockHeader* h = header_of(block);
    // The neighbours are read before realloc, since the old header may be gone afterwards. If the
    // block moved, both neighbours, or the list's ends, must be pointed at the new address.
    HeapBlockHeader* prev = h->prev;
    HeapBlockHeader* next = h->next;
    auto* n = static_cast<HeapBlockHeader*>(std::realloc(h, size_t(size) + HEADER));
    if (!n) runtime_quit(94, reinterpret_cast<u64>(__builtin_return_address(0)));
    n->size = size;
    HeapBlockList& list = g_system.heap;
    if (next) next->prev = n;
    else list.last = n;
    if (prev) prev->next = n;
    else list.first = n;
    return user_of(n);
}

void heap_free(void* block) {
    if (!block) return;
    HeapBlockHeader* target = header_of(block);
    HeapBlockList& list = g_system.heap;
    // Searches the list by address before touching the header, so a pointer that is not on the
    // list is ignored. The cost grows with the number of blocks.
    for (HeapBlockHeader* h = list.first; h; h = h->next) {
        if (h != target) continue;
        if (h->prev) h->prev->next = h->next;
        else list.first = h->next;
        if (h->next) h->next->prev = h->prev;
        else list.last = h->prev;
        std::free(h);
        return;
    }
}

void heap_free_all() {
    HeapBlockList& list = g_system.heap;
    HeapBlockHeader* h = list.first;
    while (h) {
        // The link is read first, because the header is freed along with its block.
        HeapBlockHeader* next = h->next;
        std::free(h);
        h = next;
    }
    list.first = list.last = nullptr;
}

void heap_dump_stats() {
    print_values_line({"-- Heap-allocations --"});
    print_values_line({"Asked   Real"});
    i32 sum = 0;
    for (HeapBlockHeader* h = g_system.heap.first; h; h = h->next) {
        // A block asked for with 100 bytes counts as 132.
        i32 real = h->size + i32(HEADER);
        print_values_line({h->size, '\t', real});
        sum += real;
    }
    print_values_line({"-- Sum: ", sum, " --"});
}

// ---- fatal errors ---------------------------------------------------------------------

const char* runtime_error_message(i32 n) {
    static const char* const low[] = {
        nullptr,
        "access violation",
        "invalid alignment",
        "breakpoint",
        "single step",
        "bounds exceeded",
        "float denormal operan",
        "float divide by zero",
        "float inexact result",
        "float invalid operation",
        "float overflow",
        "float stack check",
        "float underflow",
        "integer divide by zero",
        "integer overflow",
        "privileged instruction",
        "invalid virtual address",
        "illegal instruction",
        "non-continuable exception",
        "stack error or overflow",
        "invalid disposition",
        "guard page",
        "invalid handle",
        "illegal operand",
        "illegal addressing mode",
        "illegal trap",
        "coprocessor error",
        "non-existent physical address",
        "object specific hardware error",
        "hardware memory error consumed AR",
        "hardware memory error consumed AO",
        "privileged register",
        "segmentation fault",
        "FPU error",
        "Bus error",
    };
    // The numbers index the table directly. Entry 0 is a null placeholder that the test keeps out,
    // and the upper bound must match the table's last entry.
    if (n >= 1 && n <= 34) return low[n];
    switch (n) {
        case 94: return "out of memory";
        case 95: return "no CATCH for THROW";
        case 98: return "assertion failed";
        case 99: return "unknown error";
        case 100: return "no value matched in CASE";
        case 101: return "no value matched in SWITCH";
        default: return "unknown error code!";
    }
}

namespace {
constexpr int MAX_EXIT_HANDLERS = 8;
void (*g_exit_handlers[MAX_EXIT_HANDLERS])();
int g_exit_handler_count = 0;

// The count drops before each call, so a handler that itself ends the process is not run again,
// and the remaining ones still run.
void run_exit_handlers() {
    while (g_exit_handler_count > 0) g_exit_handlers[--g_exit_handler_count]();
}
}  // namespace

void on_process_exit(void (*handler)()) {
    // Once eight handlers are registered, further ones are dropped without notice.
    if (g_exit_handler_count < MAX_EXIT_HANDLERS) g_exit_handlers[g_exit_handler_count++] = handler;
}

void quit_cleanup() { heap_free_all(); }

void (*g_process_exit_hook)(int code) = end_process;

void process_exit(int code) {
    g_process_exit_hook(code);
    // Reached when the hook returns, which keeps the promise that this function does not.
    end_process(code);
}

void end_process(int code) {
    restore_terminal_modes();
    run_exit_handlers();
    // Flushing comes after the handlers, so that text they print still gets out. The heap is freed
    // later still, so handlers can use its blocks.
    console_flush();
    std::fflush(nullptr);
    quit_cleanup();
    // _Exit skips atexit functions and static destructors, and need not flush stdio, hence the
    // explicit flushes above.
    std::_Exit(code);
}

void runtime_quit(i32 number, u64 address) {
    // A fault inside the report itself must not loop back here.
    static bool quitting = false;
    if (quitting) std::_Exit(number);
    quitting = true;
    // A GUI's screen is put away first, so that the report shows on the console.
    restore_terminal_modes();
    tui_hooks_off();
    if (number != 0) {
        g_system.error_address = address;
        // Only the low 32 bits of the address are printed: 0x7F0012345678 shows as 12345678h.
        // Number 0 skips the report and exits with code 0.
        print_values({"\n*** Runtime Error ", number, ": ", runtime_error_message(number), "\n*** at: ",
                      PrintItem::hex(u32(address)), "h\n"});
    }
    end_process(number);
}

void on_uncaught_throw(u32 code) {
    if (code == CODE_QUIT) runtime_quit(0, 0);
    // The return address names the place that called this handler, not the place of the throw.
    runtime_quit(95, reinterpret_cast<u64>(__builtin_return_address(0)));
}

void fatal_no_case() { runtime_quit(100, reinterpret_cast<u64>(__builtin_return_address(0))); }
void fatal_no_switch() { runtime_quit(101, reinterpret_cast<u64>(__builtin_return_address(0))); }

const char* build_date() {
    // __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss".
    static char text[24];
    if (!text[0]) {
        const char* d = __DATE__;
        // __DATE__ pads a one-digit day with a space, which atoi skips: "Dec  5 2026" gives 5,
        // then "Dec" from the start and "2026" from offset 7. The longest result has 20 characters
        // and fits the buffer.
        int day = std::atoi(d + 4);
        std::snprintf(text, sizeof text, "%d-%.3s-%.4s/%s", day, d, d + 7, __TIME__);
    }
    return text;
}

}  // namespace kel::rt
