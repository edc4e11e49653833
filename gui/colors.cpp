// The xterm palette and the nearest-colour choice between the cube and the grey ramp.
#include "gui/colors.h"

#include "gui/screen.h"

namespace kel::gui {

namespace {

// Maps a colour to a palette index by taking one candidate from the 6x6x6 cube and one from the
// grey ramp, expanding both back to RGB and keeping the closer. Indexes 0 to 15 can be expanded
// but are never chosen.
constexpr u32 BASIC[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                           0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
constexpr u32 LEVELS[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

i64 distance(u32 rgb, u32 r, u32 g, u32 b) {
    i64 dr = i64((rgb >> 16) & 0xFF) - r, dg = i64((rgb >> 8) & 0xFF) - g, db = i64(rgb & 0xFF) - b;
    return dr * dr + dg * dg + db * db;
}

}  // namespace

u32 palette_rgb(u32 index) {
    index &= 0xFF;
    if (index < 16) return BASIC[index];
    if (index < 232) {
        u32 i = index - 16;
        return (LEVELS[i / 36] << 16) | (LEVELS[(i / 6) % 6] << 8) | LEVELS[i % 6];
    }
    u32 v = 8 + 10 * (index - 232);
    return (v << 16) | (v << 8) | v;
}

i32 rgb_to_cube_level(u32 v) {
    // Levels change midway between neighbouring LEVELS: 114 gives 1, 115 gives (115 - 35) / 40 =
    // 2. The division alone would give 0 for 48 to 74.
    if (v < 48) return 0;
    if (v <= 114) return 1;
    return i32((v - 35) / 40);
}

u32 nearest_palette_index(u32 r, u32 g, u32 b) {
    u32 cube = 16 + 36 * u32(rgb_to_cube_level(r)) + 6 * u32(rgb_to_cube_level(g)) + u32(rgb_to_cube_level(b));
    i32 average = i32((r + g + b) / 3);
    // Without the cap, averages from 243 up would give step 24, past the ramp's last index, 255.
    i32 step = average > 238 ? 23 : (average - 3) / 10;
    if (step < 0) step = 0;  // the darkest greys: the ramp starts at its first entry
    u32 grey = 232 + u32(step);
    // A tie goes to grey. For 128, 128, 128 the cube offers 135 (distance 147) and the ramp
    // exactly 128, so 244 wins.
    return distance(palette_rgb(cube), r, g, b) < distance(palette_rgb(grey), r, g, b) ? cube : grey;
}

u32 rgb_to_xterm256(u32 rgba) {
    if ((rgba >> 24) == 255) return COLOR_DEFAULT;
    return color_palette(nearest_palette_index(rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF));
}

}  // namespace kel::gui
