// Comma-separated values: the record reader behind load-csv and the line writer behind
// to-csv.
#pragma once
#include <vector>

#include "runtime/cell.h"

namespace kel::codec {

struct CsvFormat {
    std::vector<u32> delimiter;  // the delimiter's characters, matched as one run
    u32 quote = '"';
};

// Why the reader stopped early.
enum class CsvFault : u32 {
    none,
    not_aligned,   // a record of another length than the first
    left_over,     // text that is not a record, at `index` (from the text's head) on `line`
    header_short,  // a header line must end in a line break and be followed by text
};

struct CsvStop {
    CsvFault fault = CsvFault::none;
    u32 index = 0;
    u32 line = 1;
};

// Reads the records of the string `text` (from its head) into `records`, a rooted cell
// that becomes a block of blocks of strings. With `header` the first line is read into
// `header_out` (a rooted cell) instead. With `trim` every field is trimmed as trim does,
// then loses a quote character at both ends. Answers the fault that ended the reading:
// the records read so far stay in `records`.
CsvStop csv_read(const Cell* text, const CsvFormat& format, bool trim, bool header, Cell* records, Cell* header_out);

// Appends one line to the string `out`: every value of `record` from its head formed,
// quoted when it holds a blank, a line break, the quote character or a delimiter
// character (quotes doubled inside), joined by the delimiter, then a line feed.
void csv_write_line(const Cell* record, const CsvFormat& format, Cell* out);

// The escape of one value, as a new string in `out` (a rooted cell).
void csv_escape_value(const Cell* value, const CsvFormat& format, Cell* out);

// Writes every record of `data` (a block of blocks) as a line into a new string in `out`.
// Answers false, writing nothing, when a record's length differs from the first's;
// raises script/expect-arg for a record that is not a block.
bool csv_write_blocks(const Cell* data, const CsvFormat& format, Cell* out);

}  // namespace kel::codec
