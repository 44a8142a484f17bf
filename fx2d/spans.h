// Shape animations recorded as span lists: a wobbling disc that grows from a dot until it
// covers the page, rendered once into 120 frames and replayed by walking the recorded runs.
//
// A page is one sequence of 76800 Pixels; a Span is a run of covered pixels in it (it may
// continue from the end of one row into the next):
//   Span       8 bytes: start (byte offset from the page, 2 x pixel index), length (bytes,
//              at least 2), both uint32
//   SpanList   in a 4096-byte slot of span_animation, frame n at byte 4096 n: count (uint32),
//              then count Spans in increasing order of start, never touching
// Frames 0..59 hold a disc whose wobble moves x and y differently, frames 60..119 one that
// wobbles along the diagonal. anim_frame_a selects the frame of play_spans_invert_a,
// anim_frame_b that of play_spans_invert_b and play_spans_reveal.
#pragma once

#include <cstdint>

#include "runner/show.h"

namespace retrace {

inline constexpr int32_t span_slot_bytes = 4096;
inline constexpr int32_t span_frame_count = 120;
inline constexpr int32_t span_max_per_slot = 511; // 4 + 511 x 8 = 4092 bytes

struct Span {
    uint32_t start = 0;  // bytes from the page start
    uint32_t length = 0; // bytes
    friend bool operator==(const Span&, const Span&) = default;
};
uint32_t span_count(const Show& s, int32_t slot);
Span load_span(const Show& s, int32_t slot, uint32_t index);

// Draws the 120 frames through the triangle rasterizer on the page at back_buffer and
// records each with scan_spans. Uses the first 131072 bytes of blur_work as an all-FFFFh
// texture and leaves current_texture designating it; leaves the page holding frame 119.
void build_span_animation(Show& s);
// Records every maximal run of non-zero pixels of the page at back_buffer into the slot.
// A page that would need more than 511 spans keeps its first 511.
void scan_spans(Show& s, int32_t slot);

// Invert the pixels inside frame anim_frame_a; from frame 50 on, then exchange texture_a with
// texture_a_neg and restart at frame 0.
void play_spans_invert_a(Show& s);
// Invert inside frame anim_frame_b; from frame 110 on, exchange the textures and restart at 60.
void play_spans_invert_b(Show& s);
// Copy the second page into the visible one inside frame anim_frame_b; from 110 on restart
// at 60 (no exchange).
void play_spans_reveal(Show& s);

} // namespace retrace
