// Values to JSON text.
//
// The text is collected outside the arena (TextOut) and becomes one string! at the end. Containers are walked
// with an explicit stack of frames that hold nodes, not buffer addresses: forming a value
// of another type allocates, and the collector may move any buffer then.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/json.h"
#include "codec/text_out.h"
#include "datatypes/context.h"
#include "datatypes/dispatch.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/errors.h"
#include "runtime/float_text.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"

namespace kel::codec {

using namespace rt;

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

class Encoder {
public:
    Encoder(const Cell* indent, bool ascii) : ascii_(ascii) {
        if (indent) {
            pretty_ = true;
            Cell in = *indent;
            u32 n = dt::string_length(&in);
            for (u32 i = 0; i < n; ++i) indent_.push_back(dt::string_char_at(&in, i));
        }
    }

    void run(const Cell* value, Cell* out) {
        Cell v = *value;
        write(v);
        while (!frames_.empty()) step();
        text_.make_string(out);
    }

private:
    enum Kind : u8 { BLOCK, MAP, OBJECT };
    struct Frame {
        Kind kind;
        Node node;   // the cells (block, map entries) or the context (object)
        u32 index;   // the next cell or field
        u32 end;     // the cells or fields
        bool first;  // nothing written yet
    };

    bool ascii_;
    bool pretty_ = false;
    std::vector<u32> indent_;
    std::vector<Frame> frames_;
    TextOut text_;

    // Normal characters go out as they are; the others are escaped.
    bool normal(u32 c) const {
        if (c < 32 || c == '"' || c == '\\') return false;
        return !ascii_ || c <= 127;
    }

    void escape(u32 c) {
        switch (c) {
            case '"': return text_.put_ascii("\\\"", 2);
            case '\\': return text_.put_ascii("\\\\", 2);
            case 8: return text_.put_ascii("\\b", 2);
            case 12: return text_.put_ascii("\\f", 2);
            case 10: return text_.put_ascii("\\n", 2);
            case 13: return text_.put_ascii("\\r", 2);
            case 9: return text_.put_ascii("\\t", 2);
            default: break;
        }
        if (c > 0xFFFF) {
            u32 n = c - 0x10000;
            hex_escape(0xD800 + (n >> 10));
            hex_escape(0xDC00 + (n & 1023));
        } else {
            hex_escape(c);
        }
    }
    void hex_escape(u32 c) {
        char b[6] = {'\\', 'u', HEX[(c >> 12) & 15], HEX[(c >> 8) & 15], HEX[(c >> 4) & 15], HEX[c & 15]};
        text_.put_ascii(b, 6);
    }

    // A string's characters from its head, quoted.
    void quoted(const Cell* str) {
        Cell s = *str;
        u32 n = dt::string_length(&s);
        u32 unit = dt::series_buffer(&s)->unit();
        const u8* p = dt::string_head_ptr(&s);
        text_.put('"');
        u32 run = 0;  // start of the current run of normal characters
        for (u32 i = 0; i < n; ++i) {
            u32 c = dt::get_char_at(p + size_t(i) * unit, unit);
            if (normal(c)) continue;
            text_.put_units(p + size_t(run) * unit, i - run, unit);
            escape(c);
            run = i + 1;
        }
        text_.put_units(p + size_t(run) * unit, n - run, unit);
        text_.put('"');
    }

    // A word's spelling (UTF-8, well formed), quoted: no string is made for it.
    void quoted_symbol(u32 sym) {
        const u8* p = reinterpret_cast<const u8*>(symbol_name(sym));
        const u8* e = p + symbol_name_length(sym);
        text_.put('"');
        while (p < e) {
            u32 c = *p++;
            if (c >= 0x80) {
                u32 more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
                c &= 0x3F >> more;
                for (u32 i = 0; i < more && p < e; ++i) c = c << 6 | (*p++ & 0x3F);
            }
            if (normal(c)) {
                text_.put(c);
            } else {
                escape(c);
            }
        }
        text_.put('"');
    }

    // form (or mold) of a value, written as a JSON string.
    void quoted_text_of(Cell v, bool mold) {
        Cell* out = dt::push_string(16);
        Cell* value = stack_push(&v);
        if (mold)
            dt::mold_dispatch(value, out, false, false, false, nullptr, INT_MAX, 0);
        else
            dt::form_dispatch(value, out, nullptr, INT_MAX);
        quoted(out);
        stack_pop(2);
    }

    void number(double d) {
        if (!std::isfinite(d)) return text_.put_ascii("null", 4);
        // The shortest text that reads back as the same double: the formed text keeps
        // only 16 digits, and a value written and read again must come back equal.
        text_.put_ascii(form_float(d, 0, true));
    }

    void new_line(u32 depth) {
        text_.put('\n');
        for (u32 i = 0; i < depth; ++i)
            for (u32 c : indent_) text_.put(c);
    }

    void open(Kind kind, Node node, u32 index, u32 end) {
        if (frames_.size() >= JSON_MAX_DEPTH) {
            Cell* what = dt::push_string(40);
            dt::append_c_string(what, ("JSON nesting of " + std::to_string(JSON_MAX_DEPTH) + " levels").c_str());
            raise_error(Err::script_size_limit, what);
        }
        frames_.push_back({kind, node, index, end, true});
        text_.put(kind == BLOCK ? '[' : '{');
    }

    void write(Cell v) {
        u32 t = type_of(&v);
        switch (t) {
            case T_NONE: return text_.put_ascii("null", 4);
            case T_LOGIC: return v.data1 == 1 ? text_.put_ascii("true", 4) : text_.put_ascii("false", 5);
            case T_INTEGER: {
                char b[16];
                auto r = std::to_chars(b, b + sizeof b, get_int(&v));
                return text_.put_ascii(b, size_t(r.ptr - b));
            }
            case T_FLOAT: case T_PERCENT: return number(get_float(&v));
            case T_STRING: return quoted(&v);
            case T_MAP: {
                Node entries = series_node(&v);
                u32 n = buffer_of(entries)->used_bytes() / sizeof(Cell);
                if (!has_live_entry(entries, 0, n)) return text_.put_ascii("{}", 2);
                return open(MAP, entries, 0, n);
            }
            case T_OBJECT: {
                Node ctx = dt::object_context(&v);
                u32 n = dt::context_value_count(ctx);
                if (n == 0) return text_.put_ascii("{}", 2);
                return open(OBJECT, ctx, 0, n);
            }
            default: break;
        }
        if (dt::is_cell_series_type(t)) {
            i32 head = dt::series_clamped_head(&v);
            u32 n = buffer_of(series_node(&v))->used_bytes() / sizeof(Cell);
            if (u32(head) >= n) return text_.put_ascii("[]", 2);
            return open(BLOCK, series_node(&v), u32(head), n);
        }
        quoted_text_of(v, !dt::is_text_type(t));
    }

    static bool has_live_entry(Node entries, u32 from, u32 n) {
        Cell* c = cells_of(buffer_of(entries));
        for (u32 i = from; i + 1 < n; i += 2)
            if (c[i + 1].header != 0) return true;
        return false;
    }

    // One member or element of the innermost frame, or its end.
    void step() {
        Frame& f = frames_.back();
        u32 depth = u32(frames_.size());
        if (f.kind == MAP) {
            // Dead entries (removed keys) are skipped.
            Cell* c = cells_of(buffer_of(f.node));
            while (f.index + 1 < f.end && c[f.index + 1].header == 0) f.index += 2;
        }
        // The cell count may have changed under a form: read it again.
        u32 end = f.kind == OBJECT ? dt::context_value_count(f.node) : buffer_of(f.node)->used_bytes() / sizeof(Cell);
        if (end < f.end) f.end = end;
        bool done = f.kind == MAP ? f.index + 1 >= f.end : f.index >= f.end;
        if (done) {
            char close = f.kind == BLOCK ? ']' : '}';
            frames_.pop_back();
            if (pretty_) new_line(depth - 1);
            return text_.put(close);
        }
        if (!f.first) text_.put(',');
        f.first = false;
        if (pretty_) new_line(depth);
        Cell value;
        switch (f.kind) {
            case BLOCK:
                value = cells_of(buffer_of(f.node))[f.index++];
                break;
            case MAP: {
                Cell key = cells_of(buffer_of(f.node))[f.index];
                value = cells_of(buffer_of(f.node))[f.index + 1];
                f.index += 2;
                member_name(key);
                break;
            }
            case OBJECT: {
                Cell word = *dt::context_word_at(f.node, i32(f.index));
                value = dt::context_values(f.node)[f.index];
                f.index++;
                quoted_symbol(word_symbol(&word));
                break;
            }
        }
        if (f.kind != BLOCK) pretty_ ? text_.put_ascii(": ", 2) : text_.put(':');
        // `f` may dangle from here: write can push a frame.
        write(value);
    }

    void member_name(Cell key) {
        u32 t = type_of(&key);
        if (t == T_STRING) return quoted(&key);
        if (t >= T_WORD && t <= T_GET_WORD) return quoted_symbol(word_symbol(&key));
        if (t == T_REFINEMENT || t == T_ISSUE) return quoted_text_of(key, false);
        quoted_text_of(key, true);
    }
};

}  // namespace

void json_encode(const Cell* value, Cell* out, const Cell* indent, bool ascii) {
    Encoder e(indent, ascii);
    e.run(value, out);
}

}  // namespace kel::codec
