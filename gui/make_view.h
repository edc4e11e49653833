// A widget for a face, and the facets read when a face is made or changed.
#pragma once
#include "gui/backend.h"

namespace kel::gui {

// The face flag words (a word or a block of words) as bits.
u32 face_flag_bits(const Cell* flags);
// The widget of a face (its `state` block's handle), or null.
Widget* face_widget(const Cell* face);
Widget* make_view(const Cell* face, Widget* parent);
void set_face_image(Widget* w, const Cell* image);
// Starts, changes or stops the face's timer; an invalid rate raises invalid-facet-type
// and leaves the timers as they were.
void set_face_rate(Widget* w, const Cell* rate);

}  // namespace kel::gui
