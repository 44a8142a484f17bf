// The viewer's overlay as rectangles in the window's own pixels, drawn over the scaled
// picture (never into it: the 320x240 picture, its PNG frames, videos and screenshots do not
// have it). Text is a 5x7 bitmap font of its own (capitals, digits and a few signs); each
// font pixel is a square of `pixel` window pixels, chosen from the window's height so the
// overlay stays small and sharp at any size.
#pragma once

#include <cstdint>
#include <vector>

#include "frontends/viewer/viewer.h"

namespace retrace::frontends {

enum class OverlayShade : uint8_t { panel, text, track, bar };

struct OverlayRect {
    int x = 0, y = 0, w = 0, h = 0;
    OverlayShade shade = OverlayShade::text;
};

// The rows of a 5x7 glyph, bit 4 the leftmost column; nullptr for a character it lacks
// (lower case is drawn as upper case).
const uint8_t* overlay_glyph(char c);

// Nothing when the view is not visible. The panel sits in the top left corner.
std::vector<OverlayRect> overlay_layout(const OverlayView& view, int width, int height);

} // namespace retrace::frontends
