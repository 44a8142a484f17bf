// Additive blending with saturation: channel-wise sums of RGB565 pixels clamped at each
// channel's maximum, red and blue through two 64 KiB tables, green by mask and clamp.
#pragma once

#include "runner/show.h"

namespace retrace {

void build_saturation_tables(Show& s);
Pixel add_pixels_saturated(const Show& s, Pixel first, Pixel second);
// The second page (76800 pixels after back_buffer) added onto the visible page.
void blend_pages_masked(Show& s);
void blend_pages(Show& s);

} // namespace retrace
