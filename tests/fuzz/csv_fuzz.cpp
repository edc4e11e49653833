// libFuzzer target for the CSV reader and writer: built with -DKEL_FUZZ=ON under clang.
//     build-fuzz/tests/fuzz/csv_fuzz -max_len=4096 corpus tests/fuzz/csv_seeds
//
// The input's first byte picks the options: the delimiter (",", ";" or "::"), the quote
// character (double quote or apostrophe), /trim and /header. The other bytes are the
// text's characters. Records that read are written again, and that text must read back
// to as many records.
#include <cstdlib>
#include <vector>

#include "codec/csv.h"
#include "datatypes/block.h"
#include "datatypes/string.h"
#include "fuzz_boot.h"
#include "runtime/gc.h"
#include "runtime/stack.h"

namespace {

using namespace kel;

using fuzz::guarded;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_runtime_once();
    if (size < 1) return 0;
    u8 options = data[0];
    codec::CsvFormat f;
    switch (options & 3) {
        case 0: case 3: f.delimiter = {','}; break;
        case 1: f.delimiter = {';'}; break;
        default: f.delimiter = {':', ':'}; break;
    }
    f.quote = (options & 4) ? '\'' : '"';
    bool trim = options & 8, header = options & 16;
    guarded([&] {
        Cell* text = rt::stack_push_slot();
        dt::make_string_buffer_at(text, u32(size), 1);
        for (size_t i = 1; i < size; ++i) dt::append_char(text, data[i]);
        rt::RootGuard records, names;
        codec::CsvStop stop = codec::csv_read(text, f, trim, header, &records.cell, &names.cell);
        if (stop.fault == codec::CsvFault::left_over && stop.index > size) std::abort();
        if (stop.fault != codec::CsvFault::none) return;
        rt::RootGuard written, again, none;
        if (!codec::csv_write_blocks(&records.cell, f, &written.cell)) std::abort();
        codec::CsvStop back = codec::csv_read(&written.cell, f, false, false, &again.cell, &none.cell);
        // Written records always read back, one for one (an empty record is an empty
        // line, read as one empty field: the count still holds).
        if (back.fault != codec::CsvFault::none) std::abort();
        if (dt::ks_length_q(&again.cell) != dt::ks_length_q(&records.cell)) std::abort();
    });
    return 0;
}
