// A widget for a face (its class, flags and bounds), face images as half-block cells and
// face timers.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/geometry.h"
#include "datatypes/image.h"
#include "gui/colors.h"
#include "gui/face_access.h"
#include "gui/make_view.h"
#include "runtime/errors.h"
#include "runtime/series.h"

namespace kel::gui {

using namespace rt;

// Takes a single word or a block of words and ORs their bits: [focusable password] gives 0x2 |
// 0x80000 = 0x80002. Unknown words, other values in the block and a null or other argument add
// nothing.
u32 face_flag_bits(const Cell* flags) {
    struct Flag {
        const char* name;
        u32 bit;
    };
    // `make_view` tests the result with the FF_ constants, so a bit changed here has to change
    // there too.
    static const Flag FLAGS[] = {{"all-over", 0x1},           {"focusable", 0x2},       {"resize", 0x4000000},
                                 {"no-title", 0x40000000},    {"no-border", 0x80000000}, {"no-min", 0x20000000},
                                 {"no-max", 0x10000000},      {"no-buttons", 0x8000000}, {"modal", 0x2000000},
                                 {"popup", 0x1000000},        {"tri-state", 0x20000},   {"scrollable", 0x40000},
                                 {"password", 0x80000},       {"no-sync", 0x100000},    {"fullscreen", 0x200000}};
    auto bit_of = [&](const Cell* w) -> u32 {
        for (const Flag& f : FLAGS)
            if (is_word(w, sym(f.name))) return f.bit;
        return 0;
    };
    if (!flags) return 0;
    u32 t = type_of(flags);
    if (t == T_WORD || t == T_LIT_WORD) return bit_of(flags);
    if (t != T_BLOCK) return 0;
    u32 bits = 0;
    Cell b = *flags;
    i32 n = dt::ks_length_q(&b);
    for (i32 k = 0; k < n; ++k) {
        // Positions are absolute, so the block's own head is added and values before it are
        // skipped.
        Cell v = *dt::ks_abs_at(&b, std::max(0, series_head(&b)) + k);
        if (type_of(&v) == T_WORD || type_of(&v) == T_LIT_WORD) bits |= bit_of(&v);
    }
    return bits;
}

// The first value of the face's `state` block is a handle holding the widget's id, not its
// address, so the widget is looked up afresh on each call.
Widget* face_widget(const Cell* face) {
    Cell* state = field(face, "state");
    if (!state || type_of(state) != T_BLOCK || dt::ks_length_q(state) < 1) return nullptr;
    Cell h = *dt::ks_abs_at(state, std::max(0, series_head(state)));
    if (type_of(&h) != T_HANDLE) return nullptr;
    return widget_by_id(i32(h.data2));
}

void set_face_image(Widget* w, const Cell* image) {
    // The old image goes first, so every early return below leaves the widget without one.
    w->image.clear();
    w->image_width = 0;
    if (!image || type_of(image) != T_IMAGE) return;
    const u32* px = dt::image_pixels(image);
    i32 cw = widget_width(w), ch = widget_height(w);
    u32 iw = dt::image_width(image), ih = dt::image_height(image);
    if (!px || iw == 0 || ih == 0 || cw <= 0 || ch <= 0) return;
    // A face larger than any terminal shows no more than one.
    if (cw > 4096 || ch > 4096) return;
    // Each cell shows two pixels, one above the other, so the image is scaled to twice the rows:
    // 40 by 10 cells need 40 by 20 pixels. The buffer is owned here and freed at the end.
    u32* scaled = dt::scale_pixels_nearest(px, iw, ih, u32(cw), u32(ch) * 2);
    if (!scaled) return;
    bool true_color = backend().color_depth == 4;
    auto color = [&](u32 p) {
        u32 rgb = p & 0xFFFFFF;
        if (true_color) return color_true(rgb);
        return color_palette(nearest_palette_index(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
    };
    w->image.assign(size_t(cw) * size_t(ch), ScreenCell{});
    w->image_width = cw;
    for (i32 r = 0; r < ch; ++r)
        for (i32 c = 0; c < cw; ++c) {
            // Cell row r takes pixel rows 2r and 2r + 1, so row 3 is built from rows 6 and 7.
            u32 top = scaled[size_t(2 * r) * size_t(cw) + size_t(c)];
            u32 bottom = scaled[size_t(2 * r + 1) * size_t(cw) + size_t(c)];
            ScreenCell& cell = w->image[size_t(r) * size_t(cw) + size_t(c)];
            if (top < 0x1000000) cell = ScreenCell{' ', 0, 0, 0};
            else cell = ScreenCell{0x2584, color(top), color(bottom), 0};
        }
    std::free(scaled);
}

namespace {

// A rate's timer interval in ms; none answers -1; a rate no timer can keep raises
// invalid-facet-type.
i32 rate_interval(const Cell* rate) {
    // An integer is a count per second (20 gives 50 ms), while a time is the period itself (half a
    // second gives 500 ms). Zero and negative rates leave -1 in place and are refused below.
    if (!rate || type_of(rate) == T_NONE) return -1;
    i64 interval = -1;
    if (type_of(rate) == T_INTEGER) {
        i32 r = i32(rate->data2);
        if (r > 0) interval = 1000 / r;
    } else if (type_of(rate) == T_TIME) {
        double seconds = get_float(rate);
        // NaN and intervals past what a timer holds are refused with the rest.
        if (seconds > 0 && std::isfinite(seconds) && seconds * 1000.0 < 2147483647.0) interval = i64(seconds * 1000.0);
    }
    if (interval < 0) raise_error(Err::script_invalid_facet_type, rate);
    // Integer division turns rates above 1000 into 0, which is raised to 1 ms here.
    return i32(std::max<i64>(interval, 1));
}

}  // namespace

// This can be called again for the same widget: `add_timer` changes the interval of a timer it
// already has instead of adding a second.
void set_face_rate(Widget* w, const Cell* rate) {
    i32 interval = rate_interval(rate);
    if (interval < 0) remove_timer(w);
    else add_timer(w, interval);
}

Widget* make_view(const Cell* face, Widget* parent) {
    Cell f = *face;
    Cell* type = field(&f, "type");
    u32 type_sym = type && type_of(type) >= T_WORD && type_of(type) <= T_ISSUE ? resolve_symbol_alias(word_symbol(type)) : 0;
    u32 face_flags = face_flag_bits(field(&f, "flags"));
    u32 flags = 0;
    if (face_flags & FF_ALL_OVER) flags |= WF_ALL_OVER;
    if (face_flags & FF_FOCUSABLE) flags |= WF_FOCUSABLE;
    if (face_flags & FF_PASSWORD) flags |= WF_PASSWORD;
    if (face_flags & FF_FULLSCREEN) flags |= WF_FULLSCREEN;
    // A rate no timer can keep is refused before anything is made for the face.
    i32 interval = rate_interval(field(&f, "rate"));
    Cell* offset = field(&f, "offset");
    // The face's own field is rewritten as a point2D, not just the local reading of it.
    if (offset && type_of(offset) == T_PAIR) dt::pair_to_point2d(offset);
    float ox = 0, oy = 0, w = 0, h = 0;
    point_of(field(&f, "offset"), &ox, &oy);
    Cell* size = field(&f, "size");
    if (size && type_of(size) == T_PAIR) flags |= WF_PAIR_SIZE;
    point_of(size, &w, &h);
    // NaN and infinities become 0 and the rest is held within a million either way, so 5e9 becomes
    // 1e6 and the sums for `right` and `bottom` stay finite.
    auto finite = [](float v) { return std::isfinite(v) ? std::clamp(v, -1e6f, 1e6f) : 0.0f; };
    ox = finite(ox), oy = finite(oy), w = finite(w), h = finite(h);
    // A missing field or one that is not a logic counts as false, so such a face is hidden, and
    // likewise disabled by the next test.
    if (!is_true(field(&f, "visible?"))) flags |= WF_HIDDEN;
    if (!is_true(field(&f, "enabled?"))) flags |= WF_DISABLED;
    if (type_sym == sym("window")) {
        // A window is always placed at the terminal's origin.
        if (Cell* off = field(&f, "offset")) dt::make_point2d_at(off, 0, 0);
        ox = oy = 0;
    }
    Widget* wd = alloc_widget(type_sym, parent);
    wd->flags = flags;
    wd->left = ox;
    wd->top = oy;
    wd->right = ox + w;
    wd->bottom = oy + h;
    wd->face = f;
    i32 id = wd->id;
    widget_class_init(wd);
    // The widget is looked up again by id after its class is set up, so one that is gone by then
    // gives null instead of a stale pointer.
    wd = widget_by_id(id);
    if (!wd) return nullptr;
    if (parent) {
        if (wd->window || (parent && parent->window)) link_child(parent, wd);
        if (wd->flags & WF_CARET)
            if (Window* win = window_of(parent)) ++win->caret_count;
        Backend& b = backend();
        // When the current window has no focus yet, the first focusable child made takes it; later
        // ones leave it alone.
        if (b.current && !b.current->focus && (wd->flags & WF_FOCUSABLE)) set_focus(wd);
        Cell* image = field(&f, "image");
        // The image is scaled to the widget's size in cells, so this has to come after the bounds
        // are set.
        if (image && type_of(image) == T_IMAGE) set_face_image(wd, image);
    }
    // The timer starts last, once the widget is known to exist; -1 means the face has no rate.
    if (interval >= 0) add_timer(wd, interval);
    return wd;
}

}  // namespace kel::gui
