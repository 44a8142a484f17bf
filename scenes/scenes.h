// The thirteen scenes, in the order the script runs them. Each scene draws its frames into
// the visible page, paces and presents them, and returns when its own clock says so.
#pragma once

#include <cstdint>

#include "runner/show.h"

namespace retrace {

void scene_title(Show& s);    // S1: strips slide in, the name and "presents" zoom along a path
void scene_whiteout(Show& s); // S2: the title's last frame burns out to white
void scene_reveal(Show& s);   // S3: a negative picture fades in, a positive one is laid over it
void scene_s4(Show& s);
void scene_s5(Show& s);
void scene_s6(Show& s);
void scene_s7(Show& s);
void scene_s8(Show& s);
void scene_s9(Show& s);
void scene_s10(Show& s);
void scene_s11(Show& s);
void scene_s12(Show& s);
void scene_finale(Show& s); // S13

// The title scene's pieces.
// Two byte offsets into the visible page per entry (name block, "presents" block), 198
// entries, written to path_table_2.
inline constexpr int title_path_entries = 198;
void build_title_path(Show& s);
// Where the stencil shows the second page: strip pixels non-zero, read 320 pixels from
// `offset_bytes` into each 1280-byte strip row, onto 45 page rows from `page_row`.
void draw_title_stencil(Show& s, const Pixel* strip, int32_t offset_bytes, int32_t page_row);
// Inverts the destination pixels under the set pixels of a 256x15 text strip scaled to
// about (160 sx / 256) x sy pixels. `destination_offset_bytes` is the block's top-left
// corner as a byte offset from the visible page; rows above or below the page are skipped.
void draw_zoom_block(Show& s, const Pixel* strip, int32_t destination_offset_bytes, int32_t sx,
                     int32_t sy);

// The fade to white.
constexpr Pixel grey_colour(int32_t level) {
    return static_cast<Pixel>(level * 2048 + level * 64 + level);
}
// Every pixel of the visible page := its saturating sum with `grey`.
void add_grey(Show& s, Pixel grey);

// The reveal's pieces, at (row, column) of the page they work on.
// Keeps picture_b's positive values over the second page in blur_work (160x150, stride 320
// bytes); the page is not changed.
void keep_picture_b(Show& s, int32_t row, int32_t column);
// picture_a blended into the second page in negative.
void draw_picture_a(Show& s, int32_t row, int32_t column);
// The values kept by keep_picture_b written onto the visible page.
void apply_picture_b(Show& s, int32_t row, int32_t column);
// screen_texture := 256 rows of the back buffer, four of every five columns.
void capture_screen_texture(Show& s);

// The middle scenes and the finale, each split into its set-up and one frame's drawing so
// that a benchmark can draw frames without pacing. A frame routine returns false when the
// scene's end test holds; it has then drawn nothing that is shown. Otherwise the frame is
// complete up to its text line and waits for pace_frame and present_frame.

// The poem's line advance: a scene moves text_ptr on by one line once, on the first frame
// whose clock is at or past `at`, so that a frame which runs several ticks cannot step over
// the advance and leave every later scene one line behind.
struct PoemLineAdvance {
    int32_t at = 0;
    bool done = false;
};
void advance_poem_line(Show& s, PoemLineAdvance& line);
// A keystroke waiting in the keyboard BIOS buffer (service 01h; the key is not taken).
bool keystroke_waiting(Show& s);
// The first and the second image of tunnel_frame.
Pixel* tunnel_image_1(Show& s);
Pixel* tunnel_image_2(Show& s);

inline constexpr int32_t s4_line_at = 1500;
inline constexpr int32_t s5_line_at = 4260;
inline constexpr int32_t s6_line_at = 6760;
inline constexpr int32_t s7_line_at = 9240;
inline constexpr int32_t s8_line_at = 11740;
inline constexpr int32_t s9_line_at = 14260;
inline constexpr int32_t s10_line_at = 17700;
inline constexpr int32_t s12_line_at = 3500;

void begin_s4(Show& s);
bool frame_s4(Show& s, PoemLineAdvance& line);
void begin_s5(Show& s);
bool frame_s5(Show& s, PoemLineAdvance& line);
void begin_s6(Show& s);
bool frame_s6(Show& s, PoemLineAdvance& line);
void begin_s7(Show& s);
bool frame_s7(Show& s, PoemLineAdvance& line);
void begin_s8(Show& s);
bool frame_s8(Show& s, PoemLineAdvance& line);
void begin_s9(Show& s);
bool frame_s9(Show& s, PoemLineAdvance& line);
void begin_s10(Show& s);
bool frame_s10(Show& s, PoemLineAdvance& line);
// S11 has two parts, the ring and then the torus over the saved picture.
void begin_s11(Show& s);
bool frame_s11_ring(Show& s);
void begin_s11_torus(Show& s);
bool frame_s11_torus(Show& s);
void begin_s12(Show& s);
bool frame_s12(Show& s, PoemLineAdvance& line);
// Exchanges the buffers that texture_a and texture_b designate, and those of their negated
// copies: S12 wears the other texture for the whole scene.
void exchange_texture_roles(Show& s);
void begin_finale(Show& s);
// Ends the show itself (s.exits.shut_down) once scene_clock reaches 28000.
bool frame_finale(Show& s);
// Inverts every bit of the pixels of rows 195..239 under the set bytes of the title image.
void invert_title_band(Show& s);

} // namespace retrace
