// S3, the reveal. The second page gets texture_b in negative with picture_a blended in (and
// negated again, so the picture reads as a negative over the clouds). That page fades in
// from white, pauses, and then picture_b is laid over it in positive: its values were kept
// from the untouched negative page before picture_a was drawn. The result is kept in
// saved_frame and, four columns of every five, in screen_texture for later scenes.
//
// Pictures: a table of 10 Pixel colours, then 4-bit pixels, two per byte, the low nibble
// the left one; nibble 9 is transparent. picture_a is 320x117 in one run, picture_b
// 160x150. Negation is the 16-bit two's complement, not a channel inversion.
#include "embedded/picture_a_bin.h"
#include "embedded/picture_b_bin.h"
#include "fx2d/blend.h"
#include "runner/bytes.h"
#include "runner/runner.h"
#include "scenes/scenes.h"
#include "screen/screen.h"

namespace retrace {
namespace {

constexpr int picture_a_pixels = 320 * 117;
constexpr int picture_b_width = 160;
constexpr int picture_b_height = 150;
constexpr int colour_table_bytes = 20;
constexpr uint8_t transparent = 9;
static_assert(picture_a_bin_size == colour_table_bytes + picture_a_pixels / 2);
static_assert(picture_b_bin_size == colour_table_bytes + picture_b_width * picture_b_height / 2);

// The blur_work image of picture_b's kept values: 160 pixels a row (320 bytes).
constexpr int kept_stride = 160;

constexpr int16_t fade_end = 1;
constexpr int16_t pause_end = -50;
constexpr int16_t hold_end = -80;

constexpr Pixel negate(Pixel p) {
    return static_cast<Pixel>(0x10000 - p);
}

uint8_t nibble(const unsigned char* picture, int i) {
    const uint8_t byte = picture[colour_table_bytes + i / 2];
    return (i & 1) == 0 ? byte & 0x0F : byte >> 4;
}
Pixel colour(const unsigned char* picture, uint8_t n) {
    return load_u16(picture + 2 * n);
}

// Calls f(row, column, colour) for every opaque pixel of picture_b.
template <typename F> void for_each_picture_b_pixel(F f) {
    for (int r = 0; r < picture_b_height; ++r)
        for (int k = 0; k < picture_b_width; ++k) {
            const uint8_t n = nibble(picture_b_bin, r * picture_b_width + k);
            if (n != transparent) f(r, k, n);
        }
}

Pixel* second_page(Show& s) {
    return s.buffers.back_buffer + page_pixels;
}

void lay_out_negative_texture(Show& s, Pixel* page, const Pixel* texture) {
    host_charge(s.host, WorkKind::invert_pixel, page_pixels);
    for (int y = 0; y < page_height; ++y)
        for (int x = 0; x < page_width; ++x)
            page[y * page_width + x] = negate(texture[y * 256 + x % 256]);
}

bool timer_at_most(const Show& s, int16_t end) {
    return s.anim.s3_timer <= end;
}

} // namespace

void keep_picture_b(Show& s, int32_t row, int32_t column) {
    host_charge(s.host, WorkKind::picture_pixel, picture_b_width * picture_b_height);
    const Pixel* page = second_page(s);
    Pixel* kept = s.buffers.blur_work;
    for_each_picture_b_pixel([&](int r, int k, uint8_t n) {
        const Pixel under = page[(row + r) * page_width + column + k];
        kept[r * kept_stride + k] =
            add_pixels_saturated(s, colour(picture_b_bin, n), negate(under));
    });
}

void draw_picture_a(Show& s, int32_t row, int32_t column) {
    host_charge(s.host, WorkKind::picture_pixel, picture_a_pixels);
    Pixel* start = second_page(s) + row * page_width + column;
    for (int i = 0; i < picture_a_pixels; ++i) {
        const uint8_t n = nibble(picture_a_bin, i);
        if (n != transparent)
            start[i] = negate(add_pixels_saturated(s, colour(picture_a_bin, n), start[i]));
    }
}

void apply_picture_b(Show& s, int32_t row, int32_t column) {
    host_charge(s.host, WorkKind::stencil_pixel, picture_b_width * picture_b_height);
    Pixel* page = s.buffers.back_buffer;
    const Pixel* kept = s.buffers.blur_work;
    for_each_picture_b_pixel([&](int r, int k, uint8_t) {
        page[(row + r) * page_width + column + k] = kept[r * kept_stride + k];
    });
}

// Row k of the texture is back-buffer row k without its columns 4, 9, 14, ...; rows 240 to
// 255 fall on the second page's first rows, which follow the visible page in memory.
void capture_screen_texture(Show& s) {
    host_charge(s.host, WorkKind::table_entry, texture_pixels);
    const Pixel* rows = s.buffers.back_buffer;
    Pixel* texture = s.buffers.screen_texture;
    for (int k = 0; k < 256; ++k)
        for (int j = 0; j < 256; ++j)
            texture[k * 256 + j] = rows[k * page_width + (j / 4) * 5 + j % 4];
}

void begin_reveal(Show& s) {
    lay_out_negative_texture(s, second_page(s), s.buffers.texture_b);
    keep_picture_b(s, 40, 80);
    draw_picture_a(s, 60, 0);
    s.anim.s3_timer = 31;
    begin_scene_state(s, ScenePart::reveal_fade);
}

// The fade-in, the pause and the hold each repeat until their end value, tested after each
// of their frames, so each shows one frame at least.
bool frame_reveal(Show& s) {
    const bool part_shown = s.scene.part_frames > 0;
    switch (s.scene.part) {
    case ScenePart::reveal_fade:
        if (part_shown && timer_at_most(s, fade_end)) {
            begin_scene_state(s, ScenePart::reveal_pause);
            return true;
        }
        copy_page(s, s.buffers.back_buffer, second_page(s));
        add_grey(s, grey_colour(s.anim.s3_timer));
        return true;
    case ScenePart::reveal_pause:
        if (part_shown && timer_at_most(s, pause_end)) {
            // picture_b is laid over and shown at once, unpaced, and the hold's frames follow.
            // The hold has begun when the picture is presented, so that a copy of the show
            // taken then (in the present hook) goes on with the hold's first frame.
            apply_picture_b(s, 40, 80);
            begin_scene_state(s, ScenePart::reveal_hold);
            present_frame(s);
        }
        return true;
    default: // the hold
        if (!part_shown || !timer_at_most(s, hold_end)) return true;
        copy_page(s, s.buffers.saved_frame, s.buffers.back_buffer);
        capture_screen_texture(s);
        return false;
    }
}

void scene_reveal(Show& s) {
    begin_reveal(s);
    while (play_frame(s, frame_reveal)) {
    }
}

} // namespace retrace
