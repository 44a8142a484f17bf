// The thirteen scenes, in the order the script runs them. Each scene draws its frames into
// the visible page, paces and presents them, and returns when its own clock says so.
//
// Each is a set-up (begin_*) and a frame routine (frame_*), and scene_* is the two run
// together: the set-up, then play_frame until the frame routine says the scene has ended.
// A frame routine draws one frame (up to its text line) and returns true when the frame is
// to be paced and presented, false when the scene's end test holds; it has then drawn
// nothing that is shown. Whatever lives from one frame to the next is in the Show (the
// scene's own part and line advance in s.scene), so the script can stop between any two
// frames and go on from there.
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

// One frame: `frame` draws it and, when the scene goes on, it is paced and presented.
// Returns what `frame` returned.
bool play_frame(Show& s, FrameRoutine frame);
// s.scene as a set-up leaves it: the scene's first part, no frame shown yet, the poem line
// advance at `line_at` still to come (a scene without one never tests it).
void begin_scene_state(Show& s, ScenePart first, int32_t line_at = 0);

void begin_title(Show& s);
bool frame_title(Show& s);
void begin_whiteout(Show& s);
bool frame_whiteout(Show& s);
void begin_reveal(Show& s);
// The frame on which the pause ends lays picture_b over and presents that picture at once,
// unpaced, before the hold's first frame.
bool frame_reveal(Show& s);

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

// Pieces the middle scenes and the finale share.
// The line advance: the scenes pass their s.scene.line.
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
bool frame_s4(Show& s);
void begin_s5(Show& s);
bool frame_s5(Show& s);
void begin_s6(Show& s);
bool frame_s6(Show& s);
void begin_s7(Show& s);
bool frame_s7(Show& s);
void begin_s8(Show& s);
bool frame_s8(Show& s);
void begin_s9(Show& s);
bool frame_s9(Show& s);
void begin_s10(Show& s);
bool frame_s10(Show& s);
// S11 has two parts, the ring and then the torus over the saved picture; frame_s11 runs
// them in turn with the text line and the keystroke cuts, the other three are their pieces.
void begin_s11(Show& s);
bool frame_s11(Show& s);
bool frame_s11_ring(Show& s);
void begin_s11_torus(Show& s);
bool frame_s11_torus(Show& s);
void begin_s12(Show& s);
bool frame_s12(Show& s);
// Exchanges the buffers that texture_a and texture_b designate, and those of their negated
// copies: S12 wears the other texture for the whole scene.
void exchange_texture_roles(Show& s);
void begin_finale(Show& s);
// Ends the show itself (s.exits.shut_down) once scene_clock reaches 28000.
bool frame_finale(Show& s);
// Inverts every bit of the pixels of rows 195..239 under the set bytes of the title image.
void invert_title_band(Show& s);

} // namespace retrace
