// The draw dialect evaluator: every command's arguments are checked as the full dialect
// defines them; the commands that can paint on a character grid go to the primitives,
// the others are accepted and do nothing. Also the rich-text style data.
#include <algorithm>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/geometry.h"
#include "datatypes/string.h"
#include "gui/colors.h"
#include "gui/draw.h"
#include "gui/face_access.h"
#include "runtime/errors.h"
#include "runtime/series.h"

namespace kel::gui {

using namespace rt;

namespace {

// The quiet end of a draw under `system/view/silent?`.
struct SilentStop {};

// Series nodes of the command blocks now being evaluated, outermost first. eval_block looks a
// block up here before entering it and removes it on a normal return; eval_draw empties the list
// first, so entries left by an evaluation that ended in an exception cannot count as a cycle.
std::vector<Node> g_cycle;

// A cursor over a block. It holds a position rather than a cell pointer: each read goes through
// the series node to the current buffer.
struct Walk {
    Cell block;  // the command block (head at its index)
    i32 i;       // absolute index of the next value
    // The length when the walk was made. It does not follow changes to the block by itself;
    // eval_block sets it again after each value.
    i32 n;

    // Hands out a copy and does not advance. At the end the answer is an unset value, which none
    // of the argument tests accept, so a caller may look at the type before it asks at_end.
    Cell peek() const {
        Cell v;
        if (i >= n) {
            set_cell(&v, T_UNSET);
            return v;
        }
        return cells_of(buffer_of(series_node(&block)))[i];
    }
    bool at_end() const { return i >= n; }
};

// Every malformed command ends here. With `silent?` true the evaluation stops by an exception that
// eval_draw swallows, otherwise it raises a script error. The cycle list is cleared first because
// the throw skips the pop in eval_block.
[[noreturn]] void fail(const Walk& w, i32 at, bool infinite = false) {
    g_cycle.clear();
    if (is_true(view_field("silent?"))) throw SilentStop{};
    // The error carries the command block positioned at the offending value. A missing last
    // argument gives the tail: in a block of three values, `at` 3 stays 3, and nothing larger gets
    // through.
    Cell where = w.block;
    where.data1 = u32(std::min(at, w.n));
    raise_error(infinite ? Err::script_draw_infinite : Err::script_draw_invalid, &where);
}

// A word's value (the value itself for any other kind).
Cell resolved(const Cell& v) {
    // Only a plain word is looked up, and only once: a word whose value is another word gives that
    // other word. A word without a value comes back as itself, so the type tests that follow
    // reject it.
    if (type_of(&v) == T_WORD) {
        const Cell* bound = dt::word_value_or_null(&v);
        if (bound) return *bound;
    }
    return v;
}

bool is_point(const Cell& v) { return type_of(&v) == T_PAIR || type_of(&v) == T_POINT2D; }
bool is_number(const Cell& v) { return type_of(&v) == T_INTEGER || type_of(&v) == T_FLOAT; }
bool is_scale(const Cell& v) { return is_number(v) || type_of(&v) == T_PERCENT; }
// Both a literal tuple and a word holding one pass. The walk still stores the unresolved word, so
// whoever uses the colour has to resolve it again, as terminal_color does.
bool is_color(const Cell& v) {
    Cell r = resolved(v);
    return type_of(&r) == T_TUPLE;
}
// is_word also matches lit-words, which is_lit_pen relies on, so the type test is what keeps
// `'pen` from being read as the command `pen`.
bool word_is(const Cell& v, const char* name) { return is_word(&v, sym(name)) && type_of(&v) == T_WORD; }

void point_at(const Cell& v, i32* x, i32* y) {
    float fx, fy;
    point_of(&v, &fx, &fy);
    auto clamp = [](float f) {
        // A NaN is the one value unequal to itself. It and the huge values are handled before the
        // cast, because converting a float outside the integer's range is undefined.
        if (!(f == f)) return 0;
        if (f > 1e9f) return 1000000000;
        if (f < -1e9f) return -1000000000;
        return i32(f);  // toward zero
    };
    *x = clamp(fx);
    *y = clamp(fy);
}

// Truncates like point_at. The limit of 1e9 also leaves room for the doubling in `circle`: 2 *
// 1000000000 still fits a signed 32-bit integer.
i32 int_of(const Cell& v) {
    double d = 0;
    number_of(&v, &d);
    if (!(d == d)) return 0;
    return i32(std::clamp(d, -1e9, 1e9));
}

// Callers have already tested the value with is_color or as a tuple, so the resolved cell is a
// tuple here.
u32 terminal_color(const Cell& v) {
    Cell t = resolved(v);
    u32 rgba = 0;
    tuple_color(&t, &rgba);
    return rgb_to_xterm256(rgba);
}

// Argument takers: the value at the walk's position, or a draw-invalid error there.
Cell need(Walk& w, bool (*ok)(const Cell&)) {
    // Both tests come before the advance, so on failure w.i still names the value that did not
    // fit, or the tail when the block ran out.
    Cell v = w.peek();
    if (w.at_end() || !ok(v)) fail(w, w.i);
    ++w.i;
    return v;
}
// The optional counterpart of need: a value that does not fit is left in place for the next taker
// or the next command, and `out` is then untouched. Loops over take end at the first value of
// another kind.
bool take(Walk& w, bool (*ok)(const Cell&), Cell* out = nullptr) {
    if (w.at_end()) return false;
    Cell v = w.peek();
    if (!ok(v)) return false;
    if (out) *out = v;
    ++w.i;
    return true;
}
bool take_word(Walk& w, const char* name) {
    if (w.at_end()) return false;
    Cell v = w.peek();
    if (!word_is(v, name)) return false;
    ++w.i;
    return true;
}
bool any_word(const Cell& v) { return type_of(&v) == T_WORD; }
bool is_block(const Cell& v) { return type_of(&v) == T_BLOCK; }
bool is_integer(const Cell& v) { return type_of(&v) == T_INTEGER; }
bool is_string_or_face(const Cell& v) {
    Cell r = resolved(v);
    return type_of(&r) == T_STRING || type_of(&r) == T_OBJECT;
}
bool is_image(const Cell& v) {
    Cell r = resolved(v);
    return type_of(&r) == T_IMAGE;
}
bool is_lit_pen(const Cell& v) {
    return type_of(&v) == T_LIT_WORD && (is_word(&v, sym("pen")) || is_word(&v, sym("fill-pen")));
}
// Any object passes; only its `color` field is read later, by the `font` command.
bool is_font(const Cell& v) {
    Cell r = resolved(v);
    return type_of(&r) == T_OBJECT;
}

// Declared early because blocks nest: eval_block calls command, which comes back here for `push`,
// for patterns and for the groups after transformations.
void eval_block(DrawContext& c, const Cell* block);

// A block after a transformation: its commands in a group of their own.
void nested_group(DrawContext& c, Walk& w) {
    Cell b;
    // The block is optional. Without one the transformation has been checked and changes nothing
    // for the commands after it.
    if (!take(w, is_block, &b)) return;
    // Pens, fill and font set inside the group end with it. The copy is put back on the exception
    // path too, so a caller that catches the error finds the context as it was before the group.
    DrawContext saved = c;
    try {
        eval_block(c, &b);
    } catch (...) {
        c = saved;
        throw;
    }
    c = saved;
}

// Serves both `pen` and `fill-pen`. The forms are tried in a fixed order, keywords before colours,
// so a word `linear` is a gradient even if it holds a tuple. Gradients, patterns and bitmaps are
// consumed and checked but leave the current colour and the on/off state alone; only `off` and a
// plain colour change the context.
void pen_argument(DrawContext& c, Walk& w, bool fill) {
    if (take_word(w, "off")) {
        if (fill) c.fill = false;
        else c.pen = false;
        return;
    }
    Cell v = w.peek();
    if (w.at_end()) fail(w, w.i);
    if (word_is(v, "linear") || word_is(v, "radial") || word_is(v, "diamond")) {
        bool linear = word_is(v, "linear"), radial = word_is(v, "radial");
        ++w.i;
        i32 stops = 0;
        // Each colour may be followed by one float, and an integer there is not taken. In `linear
        // red 0.0 blue 1.0 0x0 10x10` this loop counts two stops and leaves the two points for the
        // test below.
        while (take(w, is_color)) {
            ++stops;
            Cell f;
            if (take(w, [](const Cell& x) { return type_of(&x) == T_FLOAT; }, &f)) {
            }
        }
        if (stops == 0) fail(w, w.i);
        // The positions are optional, but once begun must be complete: a second point for
        // `linear`, a number and perhaps another point for `radial`. `diamond` takes however many
        // points follow.
        if (linear) {
            if (take(w, is_point)) need(w, is_point);
        } else if (radial) {
            if (take(w, is_point)) {
                need(w, is_number);
                take(w, is_point);
            }
        } else {
            while (take(w, is_point)) {
            }
        }
        // At most one of the three words is consumed, since a match ends the chain.
        if (!take_word(w, "pad") && !take_word(w, "repeat")) take_word(w, "reflect");
        return;
    }
    if (word_is(v, "pattern")) {
        ++w.i;
        need(w, is_point);
        // The two points come together or not at all; a lone one is an error at the value after
        // it.
        if (take(w, is_point)) need(w, is_point);
        for (const char* mode : {"tile", "flip-x", "flip-y", "flip-xy", "clamp"})
            if (take_word(w, mode)) break;
        Cell b = need(w, is_block);
        DrawContext scratch = c;
        // The pattern's commands run on a copy, so colours they set do not reach the caller's
        // context.
        DrawContext off = c;
        off.clip[2] = off.clip[0];  // checked, painted nowhere
        eval_block(off, &b);
        (void)scratch;
        return;
    }
    if (word_is(v, "bitmap")) {
        ++w.i;
        need(w, is_image);
        if (take(w, is_point)) need(w, is_point);
        for (const char* mode : {"tile", "flip-x", "flip-y", "flip-xy", "clamp"})
            if (take_word(w, mode)) break;
        return;
    }
    // A word without a colour value lands here as well. `pen foo` at the end of a block is
    // therefore reported at the tail, where the point is missing, and not at `foo`.
    if (type_of(&v) == T_WORD && !is_color(v)) {
        // The older gradient form: a type word, a point, two integers, up to three numbers
        // and at least two colours.
        ++w.i;
        need(w, is_point);
        need(w, is_integer);
        need(w, is_integer);
        for (int k = 0; k < 3 && take(w, is_number); ++k) {
        }
        need(w, is_color);
        need(w, is_color);
        while (take(w, is_color)) {
        }
        return;
    }
    Cell color = need(w, is_color);
    u32 tc = terminal_color(color);
    if (fill) {
        c.fill_color = tc;
        c.fill = true;
    } else {
        // Text follows the pen until a font brings its own colour; from then on a new pen leaves
        // text_color alone.
        if (!c.font_color) c.text_color = tc;
        c.pen_color = tc;
        c.pen = true;
    }
}

// Checks the path commands of `shape` and `clip` and paints nothing. Set-words are stepped over
// here without being given a value, unlike in eval_block.
void shape_block(Walk& outer, const Cell& b) {
    Walk w{b, std::max(0, series_head(&b)), i32(series_length(series_node(&b)))};
    (void)outer;
    while (!w.at_end()) {
        Cell v = w.peek();
        u32 t = type_of(&v);
        if (t == T_SET_WORD) {
            ++w.i;
            continue;
        }
        if (t == T_BLOCK) {
            ++w.i;
            shape_block(w, v);
            continue;
        }
        // A lit-word such as `'line` is accepted and takes the same arguments as the plain word,
        // because the is_word tests below match both.
        if (t != T_WORD && t != T_LIT_WORD) fail(w, w.i);
        ++w.i;
        if (is_word(&v, sym("move"))) need(w, is_point);
        else if (is_word(&v, sym("line")) || is_word(&v, sym("curve")) || is_word(&v, sym("curv")) ||
                 is_word(&v, sym("qcurve")) || is_word(&v, sym("qcurv"))) {
            // One point is required and more may follow; the number of points is not matched to
            // the kind of curve.
            need(w, is_point);
            while (take(w, is_point)) {
            }
        } else if (is_word(&v, sym("hline")) || is_word(&v, sym("vline"))) need(w, is_number);
        else if (is_word(&v, sym("arc"))) {
            need(w, is_point);
            need(w, is_number);
            need(w, is_number);
            need(w, is_number);
            take_word(w, "sweep");
            take_word(w, "large");
        } else if (is_word(&v, sym("close"))) {
        } else fail(w, w.i - 1);
    }
}

// Called with the walk just past the command word. Each branch takes its own arguments before it
// paints, so a command with a bad argument fails without leaving part of itself on the grid; what
// earlier commands painted stays.
void command(DrawContext& c, Walk& w, const Cell& word) {
    i32 at = w.i - 1;
    auto is = [&](const char* name) { return is_word(&word, sym(name)); };
    i32 x0, y0, x1, y1;
    if (is("pen")) pen_argument(c, w, false);
    else if (is("fill-pen")) pen_argument(c, w, true);
    else if (is("box")) {
        // The two declarations run left to right, so `a` is the first point in the block. The
        // optional number after them is consumed without effect on the box.
        Cell a = need(w, is_point), b = need(w, is_point);
        take(w, is_number);
        point_at(a, &x0, &y0);
        point_at(b, &x1, &y1);
        draw_box(c, x0, y0, x1, y1);
    } else if (is("line")) {
        std::vector<Cell> pts;
        Cell p;
        while (take(w, is_point, &p)) pts.push_back(p);
        // With no point at all the error is at the value found instead; with a single point it is
        // at that point.
        if (pts.size() < 2) fail(w, pts.empty() ? w.i : w.i - 1);
        // The points are checked even when the pen is off. Each neighbouring pair becomes one
        // segment, so four points give three lines and the path is not closed.
        if (c.pen)
            for (size_t k = 0; k + 1 < pts.size(); ++k) {
                point_at(pts[k], &x0, &y0);
                point_at(pts[k + 1], &x1, &y1);
                draw_line(c, x0, y0, x1, y1);
            }
    } else if (is("line-width")) need(w, is_number);
    else if (is("line-join") || is("line-cap")) need(w, any_word);
    else if (is("line-pattern")) {
        while (take(w, is_integer)) {
        }
    } else if (is("triangle")) {
        // A braced list is evaluated in order, so the points keep the order they have in the
        // block.
        Cell p[3] = {need(w, is_point), need(w, is_point), need(w, is_point)};
        i32 xs[3], ys[3];
        for (int k = 0; k < 3; ++k) point_at(p[k], &xs[k], &ys[k]);
        fill_triangle(c, xs, ys);
    } else if (is("polygon")) {
        // Checked only: at least three points, and none is kept for painting.
        i32 count = 0;
        while (take(w, is_point)) ++count;
        if (count < 3) fail(w, w.i);
    } else if (is("circle")) {
        Cell centre = need(w, is_point), r = need(w, is_number);
        Cell r2;
        bool two = take(w, is_number, &r2);
        point_at(centre, &x0, &y0);
        i32 radius = int_of(r);
        // One number means a round shape, and a character cell is about twice as high as wide, so
        // the horizontal radius is doubled: 3 gives 6 columns and 3 rows. Two numbers are used as
        // they stand. A single radius of 0 or less paints nothing.
        if (two) draw_ellipse(c, x0, y0, radius, int_of(r2));
        else if (radius > 0) draw_ellipse(c, x0, y0, 2 * radius, radius);
    } else if (is("ellipse")) {
        Cell a = need(w, is_point), b = need(w, is_point);
        point_at(a, &x0, &y0);
        float fw, fh;
        point_of(&b, &fw, &fh);
        // The second point is a size. Sizes below 1 or from a million up paint nothing, and
        // neither does a NaN, for which these comparisons are false.
        if (fw >= 1 && fh >= 1 && fw < 1e6f && fh < 1e6f) {
            // Half the size, rounded down for whole sizes, is added to the corner to get the
            // centre. A size of 1x7 gives rx = 1.5 / 2 = 0 and ry = 7.5 / 2 = 3, which
            // draw_ellipse turns into a vertical line of 7 cells.
            i32 rx = i32((fw + 0.5) / 2.0), ry = i32((fh + 0.5) / 2.0);
            draw_ellipse(c, x0 + rx, y0 + ry, rx, ry);
        }
    } else if (is("anti-alias")) need(w, any_word);
    else if (is("font")) {
        Cell f = resolved(need(w, is_font));
        u32 rgba;
        if (tuple_color(field(&f, "color"), &rgba)) {
            c.text_color = rgb_to_xterm256(rgba);
            c.font_color = true;
        } else {
            // A font without a colour gives text back to the pen colour: draw_text_at ignores
            // text_color while this flag is off.
            c.font_color = false;
        }
    } else if (is("text")) {
        Cell p = need(w, is_point);
        Cell t = resolved(need(w, is_string_or_face));
        point_at(p, &x0, &y0);
        draw_text_at(c, x0, y0, &t);
    } else if (is("arc")) {
        need(w, is_point);
        need(w, is_point);
        need(w, is_number);
        need(w, is_number);
        take_word(w, "closed");
    } else if (is("curve")) {
        need(w, is_point);
        need(w, is_point);
        need(w, is_point);
        take(w, is_point);
    } else if (is("spline")) {
        need(w, is_point);
        need(w, is_point);
        while (take(w, is_point)) {
        }
        take(w, is_integer);
        take_word(w, "closed");
    } else if (is("image")) {
        need(w, is_image);
        while (take(w, is_point)) {
        }
        take(w, is_color);
        if (take_word(w, "crop")) {
            need(w, is_point);
            need(w, is_point);
        } else {
            take_word(w, "border");
        }
    } else if (is("shadow")) {
        if (take_word(w, "off")) return;
        Cell v = w.peek();
        if (!w.at_end() && type_of(&v) == T_WORD) {
            Cell r = resolved(v);
            if (type_of(&r) != T_TUPLE) fail(w, w.i);
        }
        need(w, is_point);
        if (take(w, is_integer)) take(w, is_integer);
        if (!w.at_end()) {
            Cell col = w.peek();
            if (type_of(&col) == T_WORD && !word_is(col, "inset")) {
                if (!is_color(col)) fail(w, w.i);
            }
            if (take(w, is_color)) take_word(w, "inset");
        }
    } else if (is("clip")) {
        Cell b;
        // The region is a block of path commands or two points. It is only checked: c.clip keeps
        // its value, and the commands of a following block still run.
        if (!take(w, is_block, &b)) {
            need(w, is_point);
            need(w, is_point);
        } else {
            shape_block(w, b);
        }
        for (const char* mode : {"replace", "intersect", "union", "xor", "exclude"})
            if (take_word(w, mode)) break;
        nested_group(c, w);
    } else if (is("shape")) {
        Cell b = need(w, is_block);
        shape_block(w, b);
    } else if (is("rotate")) {
        // Like the other transformations, this takes its arguments without applying them; commands
        // in the nested block are evaluated with their coordinates as written.
        take(w, is_lit_pen);
        need(w, is_number);
        take(w, is_point);
        nested_group(c, w);
    } else if (is("scale")) {
        take(w, is_lit_pen);
        need(w, is_scale);
        need(w, is_scale);
        nested_group(c, w);
    } else if (is("translate")) {
        take(w, is_lit_pen);
        need(w, is_point);
        nested_group(c, w);
    } else if (is("skew")) {
        take(w, is_lit_pen);
        need(w, is_number);
        take(w, is_number);
        nested_group(c, w);
    } else if (is("transform")) {
        take(w, is_lit_pen);
        take(w, is_point);
        need(w, is_number);
        need(w, is_scale);
        need(w, is_scale);
        need(w, is_point);
        nested_group(c, w);
    } else if (is("push")) {
        Cell b = need(w, is_block);
        Walk again{w.block, w.i - 1, w.n};
        (void)again;
        // Works like nested_group, except that the block is mandatory.
        DrawContext saved = c;
        try {
            eval_block(c, &b);
        } catch (...) {
            c = saved;
            throw;
        }
        c = saved;
    } else if (is("matrix")) {
        take(w, is_lit_pen);
        Cell b = need(w, is_block);
        i32 count = 0;
        Walk m{b, std::max(0, series_head(&b)), i32(series_length(series_node(&b)))};
        while (take(m, is_number)) ++count;
        // Exactly six numbers and nothing else: a seventh, or a value of another kind, makes the
        // whole block the reported position.
        if (count != 6 || !m.at_end()) fail(w, w.i - 1);
    } else if (is("reset-matrix") || is("invert-matrix")) {
        take(w, is_lit_pen);
    } else {
        fail(w, at);
    }
}

// Runs the commands of one block in order. Blocks are recognised by their series node, so the same
// series entered at another index is a cycle too, while using one block twice in a row is fine
// because the first use has left the list.
void eval_block(DrawContext& c, const Cell* block) {
    Node node = series_node(block);
    if (std::find(g_cycle.begin(), g_cycle.end(), node) != g_cycle.end()) {
        Walk self{*block, std::max(0, series_head(block)), i32(series_length(node))};
        fail(self, self.i, true);
    }
    // A limit on depth for blocks that are nested without repeating. 201 blocks may be open at
    // once; the next one raises the same error as a cycle and keeps the native stack bounded.
    if (g_cycle.size() > 200) {
        Walk self{*block, std::max(0, series_head(block)), i32(series_length(node))};
        fail(self, self.i, true);
    }
    g_cycle.push_back(node);
    Walk w{*block, std::max(0, series_head(block)), i32(series_length(node))};
    while (!w.at_end()) {
        Cell v = w.peek();
        ++w.i;
        switch (type_of(&v)) {
            case T_WORD: command(c, w, v); break;
            case T_SET_WORD: {
                // The name refers to the command that follows.
                Cell pos = w.block;
                pos.data1 = u32(w.i);
                dt::set_word_value(&v, &pos);
                break;
            }
            case T_BLOCK: {
                // A block that holds its own command block is the recursion the cycle
                // check stops.
                eval_block(c, &v);
                break;
            }
            default: fail(w, w.i - 1);
        }
        // Read again after each value, so the end test stays right if the block grew or shrank
        // meanwhile.
        w.n = i32(series_length(node));
    }
    if (!g_cycle.empty()) g_cycle.pop_back();
}

}  // namespace

// The entry point for a whole draw block. A silent stop ends here as a normal return with the
// earlier commands' painting left in place; script errors pass through to the caller. The context
// is the caller's own and keeps the last pens and font.
void eval_draw(DrawContext& c, const Cell* block) {
    g_cycle.clear();
    try {
        eval_block(c, block);
    } catch (SilentStop&) {
    }
    g_cycle.clear();
}

void draw_on_image(const Cell* image, const Cell* block) {
    (void)image;
    if (dt::ks_length_q(block) <= 0) return;
    // Nothing is painted into images here: the commands are checked against an empty clip.
    Screen saved_size = Screen{};
    (void)saved_size;
    DrawContext c;
    Screen& s = screen();
    i32 w = s.width, h = s.height;
    // The screen record is shared with all other painting, so its real size has to be restored on
    // both ways out, the error path included. A silent stop is caught inside eval_draw and takes
    // the normal way.
    s.width = s.height = 0;
    try {
        eval_draw(c, block);
    } catch (...) {
        s.width = w;
        s.height = h;
        throw;
    }
    s.width = w;
    s.height = h;
}

// The style data is a list of ranges, each followed by its styles. In `2x3 bold` the pair selects
// cells 1 to 3 counted from zero, and later styles apply to it until another pair replaces it.
void apply_rich_styles(std::vector<ScreenCell>& cells, const Cell* styles) {
    if (!styles || type_of(styles) != T_BLOCK) return;
    Walk w{*styles, std::max(0, series_head(styles)), i32(series_length(series_node(styles)))};
    // The range starts empty, so styles before the first pair change no cell.
    size_t start = 0, length = 0;
    auto each = [&](auto&& fn) {
        for (size_t k = start; k < start + length && k < cells.size(); ++k) fn(cells[k]);
    };
    while (!w.at_end()) {
        Cell v = w.peek();
        ++w.i;
        u32 t = type_of(&v);
        if (t == T_PAIR) {
            // The pair is a position counted from 1 and a length. Both are cut to the text: with
            // 10 cells, 9x5 gives start 8 and length 2. A position below 1 starts at the first
            // cell with the length unchanged.
            i64 s = i64(dt::pair_x(&v)) - 1, n = dt::pair_y(&v);
            if (s < 0) s = 0;
            if (n < 0) n = 0;
            start = size_t(std::min<i64>(s, i64(cells.size())));
            length = size_t(std::min<i64>(n, i64(cells.size()) - i64(start)));
        } else if (t == T_TUPLE) {
            u32 fg = terminal_color(v);
            each([&](ScreenCell& c) { c.fg = fg; });
        } else if (word_is(v, "backdrop")) {
            Cell col = need(w, is_color);
            u32 bg = terminal_color(col);
            each([&](ScreenCell& c) { c.bg = bg; });
        } else if (word_is(v, "bold")) {
            each([&](ScreenCell& c) { c.attrs |= ATTR_BOLD; });
        } else if (word_is(v, "italic")) {
            each([&](ScreenCell& c) { c.attrs |= ATTR_ITALIC; });
        } else if (word_is(v, "underline") || word_is(v, "strike") || word_is(v, "border")) {
            // `border` has no attribute for a cell and leaves the bit at 0, but its arguments
            // still have to be consumed.
            u32 bit = word_is(v, "underline") ? ATTR_UNDERLINE : word_is(v, "strike") ? ATTR_STRIKE : 0;
            if (bit) each([&](ScreenCell& c) { c.attrs |= bit; });
            // A colour directly after one of these words belongs to the line, not to the text, and
            // is dropped. Without this step the tuple would be read as the next style and recolour
            // the range.
            take(w, is_color);
            take(w, [](const Cell& x) { return type_of(&x) == T_LIT_WORD; });
        } else if (t == T_STRING || t == T_INTEGER || t == T_FLOAT) {
            // Font name and size: one size of one font on a terminal.
        } else {
            fail(w, w.i - 1);
        }
    }
}

}  // namespace kel::gui
