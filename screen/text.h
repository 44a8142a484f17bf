// The text writers: TextStrings in the embedded 28-glyph font, drawn in white.
#pragma once

#include "runner/show.h"

namespace retrace {

// The string at text_ptr into the visible page at (text_x, text_y), no clipping.
void draw_text(Show& s);
// The same into a canvas of 640-pixel rows, every font pixel doubled horizontally.
void draw_text_wide(Show& s, Pixel* canvas);

} // namespace retrace
