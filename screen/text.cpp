// The text writers. A TextString is a run of 8-bit codes ended by '$'; code - 'a' (mod 256)
// is the glyph. Set font pixels become white, clear ones leave the target alone. There is
// no clipping: the pen is an address in the target, so a line that runs past the right edge
// continues on the next row.
#include "screen/text.h"

#include <cstddef>

#include "data/font.h"

namespace retrace {
namespace {

constexpr uint8_t text_end = '$';
constexpr Pixel white = 0xFFFF;

// Calls draw(glyph_row, glyph_column, pen_offset) for every set pixel of the string; the pen
// advances `pen_step` pixels per code. A code outside the font (glyph 28 or more) only
// advances the pen: its bytes would lie past the end of the bitmap. Returns the font cells
// looked at.
template <typename Draw>
uint32_t walk_text(const uint8_t* text, std::ptrdiff_t pen_step, Draw draw) {
    std::ptrdiff_t pen = 0;
    uint32_t glyphs = 0;
    for (const uint8_t* code = text; *code != text_end; ++code, pen += pen_step) {
        const int glyph = static_cast<uint8_t>(*code - 'a');
        if (glyph >= font_glyphs) continue;
        ++glyphs;
        const uint8_t* cell = font.data() + glyph * glyph_width;
        for (int r = 0; r < glyph_height; ++r)
            for (int c = 0; c < glyph_width; ++c)
                if (cell[r * font_stride + c] != 0) draw(r, c, pen);
    }
    return glyphs * glyph_height * glyph_width;
}

} // namespace

void draw_text(Show& s) {
    Pixel* origin = s.buffers.back_buffer +
                    (static_cast<std::ptrdiff_t>(s.text.text_y) * page_width + s.text.text_x);
    const uint32_t cells =
        walk_text(s.anim.text_ptr, glyph_width, [origin](int r, int c, std::ptrdiff_t pen) {
            origin[pen + static_cast<std::ptrdiff_t>(r) * page_width + c] = white;
        });
    host_charge(s.host, WorkKind::text_pixel, cells);
}

void draw_text_wide(Show& s, Pixel* canvas) {
    constexpr std::ptrdiff_t canvas_width = 640;
    Pixel* origin =
        canvas + (static_cast<std::ptrdiff_t>(s.text.text_y) * canvas_width + s.text.text_x);
    const uint32_t cells =
        walk_text(s.anim.text_ptr, 2 * glyph_width, [origin](int r, int c, std::ptrdiff_t pen) {
            Pixel* p = origin + pen + static_cast<std::ptrdiff_t>(r) * canvas_width + 2 * c;
            p[0] = white;
            p[1] = white;
        });
    host_charge(s.host, WorkKind::text_pixel, cells);
}

} // namespace retrace
