// The routines behind load-csv and to-csv.
#include <initializer_list>

#include "codec/csv.h"
#include "datatypes/block.h"
#include "datatypes/string.h"
#include "library/routines.h"
#include "runtime/gc.h"
#include "runtime/stack.h"

namespace kel::lib {

namespace {

constexpr const char* CSV_SOURCE = "library/csv.kel";

// The delimiter (a char! or a string!) and the quote character.
codec::CsvFormat format_of(Cell* delimiter, const Cell* quote) {
    codec::CsvFormat f;
    if (type_of(delimiter) == T_CHAR) {
        f.delimiter.push_back(delimiter->data2);
    } else {
        u32 n = dt::string_length(delimiter);
        for (u32 i = 0; i < n; ++i) f.delimiter.push_back(dt::string_char_at(delimiter, i));
    }
    f.quote = quote->data2;
    return f;
}

// data delimiter quote trim? header? where -> the block of records read; appended to
// `where`: the fault (0 none, 1 not aligned, 2 text left over, 3 header too short), the
// index where the left-over text starts (from the data's position), its line, the header.
i64 csv_read(Cell* args) {
    rt::RootGuard records, header;
    codec::CsvFormat f = format_of(&args[1], &args[2]);
    codec::CsvStop stop = codec::csv_read(&args[0], f, args[3].data1 == 1, args[4].data1 == 1, &records.cell,
                                          &header.cell);
    for (u32 n : {u32(stop.fault), stop.index, stop.line}) {
        Cell c;
        set_cell(&c, T_INTEGER, 0, n, 0);
        dt::ks_append(&args[5], &c);
    }
    dt::ks_append(&args[5], &header.cell);
    args[0] = records.cell;
    return 0;
}

// data delimiter quote -> one line of text
i64 csv_line(Cell* args) {
    codec::CsvFormat f = format_of(&args[1], &args[2]);
    Cell* out = dt::push_string(64);
    codec::csv_write_line(&args[0], f, out);
    args[0] = *out;
    rt::stack_pop(1);
    return 0;
}

// value delimiter quote -> string!
i64 csv_escape(Cell* args) {
    rt::RootGuard text;
    codec::csv_escape_value(&args[0], format_of(&args[1], &args[2]), &text.cell);
    args[0] = text.cell;
    return 0;
}

// data delimiter quote -> the lines of the records, or none when their lengths differ
i64 csv_blocks(Cell* args) {
    rt::RootGuard text;
    if (codec::csv_write_blocks(&args[0], format_of(&args[1], &args[2]), &text.cell))
        args[0] = text.cell;
    else
        set_cell(&args[0], T_NONE);
    return 0;
}

const RoutineDef csv_read_def{CSV_SOURCE, "_csv-read",
                              "\"Internal Use Only\" data [string!] delimiter [char! string!] quote [char!] "
                              "trim? [logic!] header? [logic!] where [block!]",
                              csv_read, RETURNS_NONE};
const RoutineDef csv_line_def{CSV_SOURCE, "_csv-line",
                              "\"Internal Use Only\" data [block!] delimiter [char! string!] quote [char!]", csv_line,
                              RETURNS_NONE};
const RoutineDef csv_escape_def{CSV_SOURCE, "_csv-escape",
                                "\"Internal Use Only\" value [any-type!] delimiter [char! string!] quote [char!]",
                                csv_escape, RETURNS_NONE};
const RoutineDef csv_blocks_def{CSV_SOURCE, "_csv-blocks",
                                "\"Internal Use Only\" data [block!] delimiter [char! string!] quote [char!]",
                                csv_blocks, RETURNS_NONE};

KEL_ROUTINE(csv_read_def);
KEL_ROUTINE(csv_line_def);
KEL_ROUTINE(csv_escape_def);
KEL_ROUTINE(csv_blocks_def);

}  // namespace

}  // namespace kel::lib
