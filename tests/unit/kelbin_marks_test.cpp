// The KELBIN encoder marks the series and contexts it meets in their buffers' flags: however
// an encoding ends (written whole, refused half-way, too deep), no mark may be left on
// anything the value reaches, or the next encoding of it would miss or invent sharing.
#include <set>
#include <string>

#include "codec/kelbin_format.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "eval_support.h"
#include "runtime/memory.h"

namespace kel::test {
namespace {

using namespace rt;

// Every node the value reaches, dead map entries and all the fields of errors included
// (more than the encoder writes); `first` names the first one found still marked, or "".
class MarkFinder {
public:
    std::string first;

    void walk(const Cell* v, const std::string& where) {
        switch (codec::kind_of_type(type_of(v))) {
            case codec::Kind::CELLS: return cells(series_node(v), where);
            case codec::Kind::TEXT: case codec::Kind::BINARY: case codec::Kind::VECTOR: case codec::Kind::BITSET:
                node(series_node(v), where);
                return;
            case codec::Kind::MAP: case codec::Kind::BUILTIN: return cells(v->data2, where);
            case codec::Kind::OBJECT: case codec::Kind::ERROR: {
                Node ctx = v->data1;
                if (!node(ctx, where) || dt::context_on_stack(ctx)) return;
                for (u32 i = 0; i < dt::context_value_count(ctx); ++i)
                    walk(dt::context_values(ctx) + i, step(where, i));
                return;
            }
            case codec::Kind::FUNCTION: {
                node(v->data1, where + " context");
                cells(v->data2, where + " spec");
                const Cell* body = dt::function_record(v, dt::FN_BODY);
                if (type_of(body) == T_BLOCK) cells(body->data2, where + " body");
                return;
            }
            default: return;
        }
    }

private:
    std::set<Node> met_;

    // The path of the i-th value inside, cut short in deep nests.
    static std::string step(const std::string& where, u32 i) {
        return where.size() < 40 ? where + "/" + std::to_string(i + 1) : where.substr(0, 40) + "...";
    }

    // True the first time the node is met (its contents are walked then).
    bool node(Node n, const std::string& where) {
        if (!met_.insert(n).second) return false;
        if ((buffer_of(n)->flags & (SB_KB_SEEN | SB_KB_SHARED)) && first.empty()) first = where;
        return true;
    }
    void cells(Node n, const std::string& where) {
        if (!node(n, where)) return;
        SeriesBuffer* b = buffer_of(n);
        for (u32 i = 0; i < b->used_bytes() / sizeof(Cell); ++i)
            walk(cells_of(buffer_of(n)) + i, step(where, i));
    }
};

std::string first_mark(const char* word) {
    Cell w = dt::load_word(word);
    const Cell* v = dt::word_value_or_null(&w);
    if (!v) return "no value";
    MarkFinder f;
    f.walk(v, word);
    return f.first;
}

class KelbinMarks : public eval::EvalTest {};

TEST_F(KelbinMarks, NoneLeftHoweverTheEncodingEnds) {
    struct Row {
        const char* value;  // makes v
        const char* outcome;  // of encoding v in each form, as `run` answers
    };
    const Row rows[] = {
        // Written whole: shared series, a cycle, an object that holds itself, a function.
        {"s: \"x\" b: reduce [s s next s] v: reduce [b b [1] #{00} s]", ""},
        {"v: [1] append/only v v", ""},
        {"v: make object! [a: \"x\" me: none f: func [x] [x + 1]] v/me: v", ""},
        {"v: func [x /y z] [either y [x * z] [\"s\"]]", ""},
        // A map with a removed entry (its key stays in the entries, unwritten) and an
        // error with a files block (a field that is not written).
        {"v: make map! [\"k\" [1] \"j\" \"2\"] remove/key v \"k\"", ""},
        {"v: try [1 / 0] v/files: reduce [\"a.kel\"] v/stack: reduce [v/files]", ""},
        // Refused before the series are written, after them, and between a series' first
        // and second meeting.
        {"s: \"x\" b: reduce [s] v: reduce [:_kelbin-decode b s b]", "no codec"},
        {"s: \"x\" b: reduce [s] v: reduce [b s b :_kelbin-decode]", "no codec"},
        {"s: \"x\" b: reduce [s [2]] v: reduce [b reduce [:_kelbin-decode] s b]", "no codec"},
        {"v: make object! [a: \"x\" r: :_kelbin-decode b: [1]]", "no codec"},
        // Too deep for the writer, with a series met at every level.
        {"s: \"x\" v: [] loop 1100 [v: reduce [s v]]", "too deep"},
    };
    for (const Row& row : rows) {
        for (const char* form : {"true", "false"}) {
            std::string made = eval::run((std::string(row.value) + " none").c_str());  // v may be too deep to mold
            ASSERT_EQ(made.find("***"), std::string::npos) << row.value << ": " << made;
            std::string encoded = eval::run((std::string("binary? system/codecs/kelbin/encode* :v ") + form).c_str());
            if (*row.outcome) EXPECT_NE(encoded.find(row.outcome), std::string::npos) << row.value << ": " << encoded;
            else EXPECT_EQ(encoded, "true") << row.value;
            for (const char* word : {"v", "s", "b"}) {
                if (std::string(word) != "v" && !strstr(row.value, (std::string(word) + ": ").c_str())) continue;
                EXPECT_EQ(first_mark(word), "") << row.value << " (compact? " << form << ")";
            }
        }
    }
}

}  // namespace
}  // namespace kel::test
