// Comma-separated values: records read from text, lines written from records.
//
// The reader follows load-csv's grammar: a line is values then a line break (CR LF, LF or
// CR) or the end; values are fields split by the delimiter; a field is a quoted value
// (quotes doubled inside; delimiters and line breaks allowed) or a run of plain
// characters (anything but a line break or a delimiter character). A quoted value that
// never closes is read as plain characters. It works on a copy of the text's units (the
// collector may move the string while fields are made) and keeps what it makes in rooted
// blocks.
#include "codec/csv.h"

#include <climits>
#include <cstring>
#include <memory>

#include "codec/collector_hold.h"
#include "codec/text_out.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/dispatch.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/string_actions.h"
#include "runtime/errors.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kel::codec {

using namespace rt;

namespace {

// Turns delimited text into a block of record blocks, and records back into delimited text.
// Reading picks a reader by the string's unit size; its cursor moves through lines and fields,
// each field is appended to one reusable record block, and each finished line is copied from there
// into the block of records. Writing forms every value to characters, quotes it where needed and
// collects the result in a text buffer, which reaches the caller's string only at the end. Both
// directions hold records to the length of the first one.
inline u32 unit_for(u32 top) { return top < 0x100 ? 1 : top < 0x10000 ? 2 : 4; }

// Stores the field in the narrowest unit its widest character needs, so an ASCII field cut from a
// 2-byte text becomes a 1-byte string. For a 1-byte source the scan is skipped: `top` stays 0 and
// the unit is 1.
template <typename S>
void make_text(Cell* out, const S* src, u32 n) {
    u32 top = 0;
    if (sizeof(S) > 1)
        for (u32 i = 0; i < n; ++i) top = u32(src[i]) > top ? u32(src[i]) : top;
    u32 unit = unit_for(top);
    dt::make_string_buffer_at(out, n, unit);
    SeriesBuffer* b = buffer_of(series_node(out));
    if (unit == sizeof(S)) {
        if (n) std::memcpy(b->data(), src, size_t(n) * unit);
    } else {
        for (u32 i = 0; i < n; ++i) dt::put_char_at(b->data() + size_t(i) * unit, unit, u32(src[i]));
    }
    // The tail counts bytes, not characters: 3 characters of 2 bytes put it 6 past the offset.
    b->tail = b->offset + n * unit;
}

// Counts from the start of the buffer and ignores any position held in the cell, which suits the
// reader's own blocks because they are made at index 0.
inline u32 block_cells(const Cell* block) { return buffer_of(block->data2)->used_bytes() / sizeof(Cell); }

template <typename T>
class Reader {
public:
    Reader(const T* text, u32 n, const CsvFormat& f, bool trim)
        : start_(text), p_(text), end_(text + n), f_(f), trim_(trim) {
        set_cell(&record_.cell, T_BLOCK, 0, alloc_cells(20), 0);
        // Sized by a guess of 80 units a line: a text of 1000 units asks for 13 cells. The added 1
        // keeps the request above zero for short or empty text.
        set_cell(&records_.cell, T_BLOCK, 0, alloc_cells(n / 80 + 1), 0);
        // ASCII delimiter characters get a direct table lookup; the delimiter list is searched
        // only for wider characters, and only when the delimiter has one.
        for (u32 c : f.delimiter) {
            if (c < 128) ascii_delimiter_[c] = true;
            else wide_delimiter_ = true;
        }
    }

    CsvStop run(bool header, Cell* records, Cell* header_out) {
        CsvStop stop = read(header, header_out);
        *records = records_.cell;
        // Lines are counted only after this fault, by walking the text again, so normal reading
        // carries no counter. Breaks inside quoted values count too, and CR LF counts once because
        // `newline_at` moves `q` past both.
        if (stop.fault == CsvFault::left_over) {
            stop.index = u32(p_ - start_);
            stop.line = 1;
            for (const T* q = start_; q < p_;) stop.line += newline_at(q) ? 1 : (++q, 0);
        }
        return stop;
    }

private:
    const T* start_;
    const T* p_;
    const T* end_;
    // Held by reference: the format must outlive the reader.
    const CsvFormat& f_;
    bool trim_;
    bool ascii_delimiter_[128] = {};
    bool wide_delimiter_ = false;
    // The field count of the first record added, which later ones must equal; -1 until then. A
    // header does not set it.
    i64 longest_ = -1;
    RootGuard record_;   // the fields of the current record
    RootGuard records_;  // the records read
    std::vector<T> value_;

    // A single character of the delimiter ends a plain run even where the whole delimiter does not
    // follow. With delimiter "::" the text "a:b" stops after "a", no delimiter matches there, and
    // the line is not a record.
    bool plain(u32 c) const {
        if (c == '\n' || c == '\r') return false;
        if (c < 128) return !ascii_delimiter_[c];
        if (!wide_delimiter_) return true;
        for (u32 d : f_.delimiter)
            if (d == c) return false;
        return true;
    }

    bool delimiter_at(const T* q) const {
        size_t n = f_.delimiter.size();
        // An empty delimiter never matches; otherwise `values` would advance by zero and loop
        // forever.
        if (n == 0 || size_t(end_ - q) < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (u32(q[i]) != f_.delimiter[i]) return false;
        return true;
    }

    // A line break at q: moves q past it.
    bool newline_at(const T*& q) const {
        if (q >= end_) return false;
        if (*q == '\r') {
            q += (q + 1 < end_ && q[1] == '\n') ? 2 : 1;
            return true;
        }
        if (*q == '\n') {
            ++q;
            return true;
        }
        return false;
    }

    void add_value(const T* s, u32 n) {
        Cell c;
        make_text(&c, s, n);
        // The new string is in no block yet, so the guard roots it while it is edited.
        if (trim_) {
            RootGuard g(c);
            dt::string_trim(&g.cell, false, false, false, false, false, nullptr);
            u32 len = dt::string_length(&g.cell);
            if (len >= 1 && dt::string_char_at(&g.cell, 0) == f_.quote &&
                dt::string_char_at(&g.cell, len - 1) == f_.quote) {
                // The closing quote goes first, while the length still gives its place. A field
                // trimmed to "ab" with its quotes has length 4: characters 3 and 0 past the head
                // are removed. A field that is one lone quote matches at both ends, loses it here,
                // and the second removal is skipped.
                dt::string_remove_chars(&g.cell, u32(dt::clamped_head(&g.cell)) + len - 1, 1);
                if (len >= 2) dt::string_remove_chars(&g.cell, u32(dt::clamped_head(&g.cell)), 1);
            }
            c = g.cell;
        }
        *block_alloc_tail(record_.cell.data2) = c;
    }

    // One field: a quoted value when one closes here, else plain characters.
    void single_value() {
        // The scan runs on `q` and moves `p_` only when a closing quote is found. If none is, the
        // field is read again from the opening quote, which then stays in it as a plain character.
        if (p_ < end_ && u32(*p_) == f_.quote) {
            value_.clear();
            const T* q = p_ + 1;
            while (q < end_) {
                if (u32(*q) != f_.quote) {
                    value_.push_back(*q++);
                } else if (q + 1 < end_ && u32(q[1]) == f_.quote) {
                    value_.push_back(*q);
                    q += 2;
                } else {
                    // The field ends right after the closing quote. In "a"b the b is neither
                    // delimiter nor line break, so the line fails as a record.
                    p_ = q + 1;
                    return add_value(value_.data(), u32(value_.size()));
                }
            }
        }
        const T* s = p_;
        while (p_ < end_ && plain(u32(*p_))) ++p_;
        // An empty run still adds an empty field: "a,,b" gives three fields and "a," gives two.
        add_value(s, u32(p_ - s));
    }

    void values() {
        while (true) {
            single_value();
            if (!delimiter_at(p_)) return;
            p_ += f_.delimiter.size();
        }
    }

    // The current record becomes a block of the records; false when its length differs
    // from the first record's.
    bool add_line() {
        u32 n = block_cells(&record_.cell);
        if (longest_ < 0) longest_ = n;
        // On a mismatch the record is neither stored nor cleared; the callers stop reading at
        // once.
        if (i64(n) != longest_) return false;
        Node node = alloc_cells(n ? n : 1);
        SeriesBuffer* from = buffer_of(record_.cell.data2);
        SeriesBuffer* to = buffer_of(node);
        std::memcpy(to->data(), cells_of(from), size_t(n) * sizeof(Cell));
        to->tail = to->offset + n * sizeof(Cell);
        // Emptying the tail lets the next line reuse this buffer; the stored record has its own
        // copy of the cells.
        from->tail = from->offset;
        Cell c;
        set_cell(&c, T_BLOCK, 0, node, 0);
        *block_alloc_tail(records_.cell.data2) = c;
        return true;
    }

    CsvStop read(bool header, Cell* header_out) {
        CsvStop stop;
        if (header) {
            values();
            const T* q = p_;
            // A break that is the last thing in the text is not enough: "a,b" and a line feed
            // alone fail here, with `header_out` untouched.
            if (!newline_at(q) || q >= end_) {
                stop.fault = CsvFault::header_short;
                return stop;
            }
            p_ = q;
            u32 n = block_cells(&record_.cell);
            Node node = alloc_cells(n ? n : 1);
            std::memcpy(buffer_of(node)->data(), cells_of(buffer_of(record_.cell.data2)), size_t(n) * sizeof(Cell));
            buffer_of(node)->tail = buffer_of(node)->offset + n * sizeof(Cell);
            buffer_of(record_.cell.data2)->tail = buffer_of(record_.cell.data2)->offset;
            set_cell(header_out, T_BLOCK, 0, node, 0);
        }
        bool any_line = false;
        // A break at the end of the text adds no further record, but an empty line in the middle
        // gives a record of one empty field. Empty text gives no records and no fault.
        while (p_ < end_) {
            const T* line = p_;
            buffer_of(record_.cell.data2)->tail = buffer_of(record_.cell.data2)->offset;
            values();
            const T* q = p_;
            if (!newline_at(q) && q < end_) {
                // Not a record: with nothing read yet the first values still count, as
                // the grammar takes them; the text from there on is left over.
                if (any_line) {
                    p_ = line;
                } else if (!add_line()) {
                    stop.fault = CsvFault::not_aligned;
                    return stop;
                }
                stop.fault = CsvFault::left_over;
                return stop;
            }
            p_ = q;
            if (!add_line()) {
                stop.fault = CsvFault::not_aligned;
                return stop;
            }
            any_line = true;
        }
        return stop;
    }
};

// T must be as wide as the string's units, since they are copied as raw bytes; `csv_read` chooses
// it.
template <typename T>
CsvStop read_units(const Cell* text, const CsvFormat& f, bool trim, bool header, Cell* records, Cell* header_out) {
    Cell in = *text;
    u32 n = dt::string_length(&in);
    // Left uninitialised: the copy fills it.
    std::unique_ptr<T[]> copy(new T[n ? n : 1]);
    if (n) std::memcpy(copy.get(), dt::string_head_ptr(&in), size_t(n) * sizeof(T));
    // Declared before the reader, so it is destroyed after it and spans the whole reading.
    CollectorHold hold_big(n >= HOLD_COLLECTOR_FROM);
    Reader<T> r(copy.get(), n, f, trim);
    return r.run(header, records, header_out);
}

bool quotable(u32 c, const CsvFormat& f) {
    if (c == ' ' || c == '\n' || c == '\r' || c == f.quote) return true;
    for (u32 d : f.delimiter)
        if (d == c) return true;
    return false;
}

// The escape of a value into `out`.
void escape_into(const Cell* value, const CsvFormat& f, TextOut& out) {
    Cell v = *value;
    u32 pushed = 0;
    // Anything but a string is formed into a pushed string first. Both stack slots stay until the
    // end, because the characters are read from that string while they are copied out.
    if (type_of(&v) != T_STRING) {
        Cell* s = dt::push_string(16);
        Cell* arg = stack_push(&v);
        dt::form_dispatch(arg, s, nullptr, INT_MAX);
        v = *s;
        pushed = 2;
    }
    u32 n = dt::string_length(&v);
    u32 unit = dt::series_buffer(&v)->unit();
    const u8* p = dt::string_head_ptr(&v);
    bool quote = false;
    for (u32 i = 0; i < n && !quote; ++i) quote = quotable(dt::get_char_at(p + size_t(i) * unit, unit), f);
    // A blank alone causes quoting: say "hi" is written as "say ""hi""". An empty string needs
    // none and writes nothing.
    if (!quote) {
        out.put_units(p, n, unit);
    } else {
        out.put(f.quote);
        for (u32 i = 0; i < n; ++i) {
            u32 c = dt::get_char_at(p + size_t(i) * unit, unit);
            out.put(c);
            if (c == f.quote) out.put(c);
        }
        out.put(f.quote);
    }
    if (pushed) stack_pop(pushed);
}

void line_into(const Cell* record, const CsvFormat& f, TextOut& out) {
    Cell r = *record;
    Node node = series_node(&r);
    u32 head = u32(dt::series_clamped_head(&r));
    for (u32 i = head;; ++i) {
        u32 n = buffer_of(node)->used_bytes() / sizeof(Cell);  // a form may have changed it
        if (i >= n) break;
        // Compared with the head, not 0, so a record positioned past its first value gets no
        // leading delimiter. A record with no values writes just the line feed.
        if (i > head)
            for (u32 d : f.delimiter) out.put(d);
        Cell v = cells_of(buffer_of(node))[i];
        escape_into(&v, f, out);
    }
    out.put('\n');
}

}  // namespace

CsvStop csv_read(const Cell* text, const CsvFormat& format, bool trim, bool header, Cell* records, Cell* header_out) {
    switch (dt::series_buffer(text)->unit()) {
        case 1: return read_units<u8>(text, format, trim, header, records, header_out);
        case 2: return read_units<u16>(text, format, trim, header, records, header_out);
        default: return read_units<u32>(text, format, trim, header, records, header_out);
    }
}

void csv_escape_value(const Cell* value, const CsvFormat& format, Cell* out) {
    TextOut text;
    escape_into(value, format, text);
    text.make_string(out);
}

void csv_write_line(const Cell* record, const CsvFormat& format, Cell* out) {
    TextOut text;
    line_into(record, format, text);
    text.append_to(out);
}

bool csv_write_blocks(const Cell* data, const CsvFormat& format, Cell* out) {
    TextOut text;
    Cell d = *data;
    Node node = series_node(&d);
    u32 head = u32(dt::series_clamped_head(&d));
    i64 length = -1;
    // The bound is read afresh each round, since forming a value may change the outer block as
    // well.
    for (u32 i = head; i < buffer_of(node)->used_bytes() / sizeof(Cell); ++i) {
        Cell record = cells_of(buffer_of(node))[i];
        if (type_of(&record) != T_BLOCK) {
            Cell fn = dt::load_word("to-csv-line");
            Cell arg = dt::load_word("data");
            Cell type;
            set_cell(&type, T_DATATYPE, type_of(&record));
            raise_error(Err::script_expect_arg, &fn, &type, &arg);
        }
        i64 n = dt::series_length_q(&record, false);
        if (length < 0) length = n;
        // Lines are still only in `text` here, so `out` is left untouched: with lengths 3, 3 and 2
        // the two lines already built are dropped.
        if (n != length) return false;
        line_into(&record, format, text);
    }
    text.make_string(out);
    return true;
}

}  // namespace kel::codec
