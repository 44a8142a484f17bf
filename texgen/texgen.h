// Texture generators: the 16-bit random sequence, the tiling fractal height map, and the
// start-up script that fills the show's 256x256 RGB565 textures (fractal cloud, three
// coloured pictures enlarged four times, the negated copies and the first title strip).
//
// Everything here is integer arithmetic and deterministic: the random seed starts at a
// constant (RandomState) and runs on through all six height maps of one texture.
#pragma once

#include <cstdint>

#include "runner/show.h"

namespace retrace {

// --- Random numbers ---------------------------------------------------------------------
// One congruential step, then the high 16 bits of seed * count: 0..count-1 (0 for 1).
uint16_t random_below(Show& s, uint16_t count);
// Steps random_seed by one, then draws random_below(2 * range + 1): -range..+range.
int32_t random_offset(Show& s, int16_t range);

// --- Height map (256x256 bytes in s.buffers.height_map, values 0..31, 0 = unset) ---------
// Writes only an unset cell: v <= 0 leaves it unset, v >= 32 stores 31.
void set_height_point(Show& s, int32_t x, int32_t y, int32_t value);
uint32_t get_height_point(const Show& s, int32_t x, int32_t y);
// One midpoint-displacement step on the square with inclusive corners (x1, y1), (x2, y2),
// with s.random.displacement_range as its range; recurses down to squares of side 1.
void subdivide_square(Show& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Range 16 on the whole map; the caller sets the corners first.
void generate_height_map(Show& s);
// Two passes: the second keeps the first pass's border, copied so that row 255 and column
// 255 repeat row 0 and column 0, which makes the map tile.
void make_height_layer(Show& s);
// Three layers into red (<< 11), green (<< 6, lowest green bit 0) and blue.
void make_fractal_texture(Show& s, Pixel* destination);

// --- Pictures and blur ------------------------------------------------------------------
// Picture k (0 plasma, 1 blue clouds, 2 flames) through its palette, doubled to 128x128 and
// tiled 2x2 into texture_work.
void expand_image(Show& s, int picture);
// The top-left 128x128 quarter of texture_work doubled into the whole destination.
void enlarge_quarter(Show& s, Pixel* destination);
// texture into rows 1..256 of blur_work, its row 255 into row 0 and its row 0 into row 257.
void blur_margins(Show& s, const Pixel* texture);
// One pass: every pixel becomes the per-field mean (rounded down) of its eight neighbours in
// linear order modulo 65536; the centre is not taken. Reads the copy in blur_work.
void blur_pass(Show& s, Pixel* texture);
// The same pass written plainly, one neighbour and one field at a time; blur_pass is tested
// against it.
void blur_pass_reference(Show& s, Pixel* texture);
// s.random.blur_passes passes of blur_margins and blur_pass.
void blur_texture(Show& s, Pixel* texture);

// Every pixel's 16-bit two's complement (0 stays 0, 8000h stays 8000h).
void negate_texture(const Pixel* source, Pixel* destination);

// The start-up script: fills texture_a..d, texture_a_neg, texture_b_neg and the first 14400
// entries of title_strip_a; uses texture_work, blur_work and height_map as scratch.
void make_textures(Show& s);

// The embedded pictures: three of palette (256 little-endian Pixels) + 64x64 indices, then
// the 320x45 title image of bytes 0 and 255.
inline constexpr int paletted_image_bytes = 512 + 64 * 64;
inline constexpr int title_image_width = 320;
inline constexpr int title_image_height = 45;
inline constexpr int title_image_bytes = title_image_width * title_image_height;
const uint8_t* paletted_image(int picture);
const uint8_t* title_image();

} // namespace retrace
