// Face colours to terminal colours: the xterm 256-colour palette.
#pragma once
#include "runtime/types.h"

namespace kel::gui {

// A colour as R, G, B, alpha from the low byte up (a tuple's bytes in order).
// Answers a palette colour word, or 0 (the terminal's default) for alpha 255.
u32 rgb_to_xterm256(u32 rgba);
// The palette entry index nearest to r, g, b (no transparency test).
u32 nearest_palette_index(u32 r, u32 g, u32 b);
i32 rgb_to_cube_level(u32 v);
// The palette's R, G, B of an index 0-255, as 0xRRGGBB.
u32 palette_rgb(u32 index);

}  // namespace kel::gui
