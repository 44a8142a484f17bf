// Shape animations as span lists: the generator, the scanner and the three players.
//
// The generator fills each disc as a fan of 120 triangles through the show's own triangle
// rasterizer, so the recorded shapes have exactly its pixel coverage (rows y0 to y2 - 1, at
// least one pixel a row). Playing costs one visit per covered pixel and nothing else.
#include "fx2d/spans.h"

#include <cmath>
#include <cstring>

#include "render3d/render3d.h"
#include "runner/bytes.h"
#include "runner/int32.h"
#include "screen/screen.h"

namespace retrace {

namespace {

constexpr double step_angle = 0.05235987; // 3 degrees: 120 steps a turn
constexpr double wobble_k1 = 0.15707963;
constexpr double wobble_k2 = 0.31415926;
constexpr double wobble_k3 = 0.10471975;

uint8_t* slot_address(const Show& s, int32_t slot) {
    return s.buffers.span_animation + static_cast<intptr_t>(slot) * span_slot_bytes;
}

int32_t grow_radius(int32_t r) {
    if (r <= 80) return r + 4;
    if (r <= 200) return r + 6;
    if (r <= 320) return r + 8;
    return r + 10;
}

enum class Wobble : uint8_t { separate, diagonal };

void draw_disc(Show& s, int32_t radius, int32_t frame, Wobble wobble) {
    clear_back_buffer(s);
    const int32_t w = radius / 4;
    const auto vertex = [&](int32_t i) {
        const int32_t t = wobble == Wobble::separate ? i + frame : i - frame;
        const double wobble_x = std::sin(t * wobble_k1) * std::sin(t * wobble_k2);
        const double wobble_y = wobble == Wobble::separate
                                    ? std::sin(t * wobble_k1) * std::sin(t * wobble_k3)
                                    : std::sin(t * wobble_k2) * std::sin(t * wobble_k1);
        const int32_t x =
            round_to_int32(std::cos(i * step_angle) * radius) + round_to_int32(wobble_x * w) + 160;
        const int32_t y =
            round_to_int32(std::sin(i * step_angle) * radius) + round_to_int32(wobble_y * w) + 120;
        return TriangleVertex{x * 256, y, 0, 0};
    };
    const TriangleVertex centre{160 * 256, 120, 0, 0};
    // Each of the 121 corners: six sines and cosines.
    host_charge(s.host, WorkKind::trig_value, 6 * 121);
    TriangleVertex previous = vertex(0);
    for (int32_t i = 1; i <= 120; ++i) {
        const TriangleVertex next = vertex(i);
        draw_textured_triangle(s, previous, next, centre);
        previous = next;
    }
}

// Frames are only recorded for 0..119; a counter pushed past them by a very slow frame plays
// the last recorded frame, the disc covering the whole page.
int32_t recorded_frame(int32_t frame) {
    if (frame < 0) return 0;
    if (frame >= span_frame_count) return span_frame_count - 1;
    return frame;
}

// Returns the pixels the runs cover.
template <typename PerRun> uint32_t for_each_run(Show& s, int32_t frame, PerRun&& run) {
    const int32_t slot = recorded_frame(frame);
    const uint8_t* list = slot_address(s, slot);
    const uint32_t count = load_u32(list);
    uint32_t covered = 0;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t start = load_u32(list + 4 + 8 * n);
        const uint32_t length = load_u32(list + 8 + 8 * n);
        run(start / 2, length / 2);
        covered += length / 2;
    }
    return covered;
}

void invert_frame(Show& s, int32_t frame) {
    Pixel* page = s.buffers.back_buffer;
    const uint32_t covered = for_each_run(s, frame, [&](uint32_t first, uint32_t pixels) {
        for (uint32_t k = first; k < first + pixels; ++k) page[k] = static_cast<Pixel>(~page[k]);
    });
    host_charge(s.host, WorkKind::invert_pixel, covered);
}

void exchange_texture_a(Show& s) {
    Pixel* a = s.buffers.texture_a;
    s.buffers.texture_a = s.buffers.texture_a_neg;
    s.buffers.texture_a_neg = a;
}

} // namespace

uint32_t span_count(const Show& s, int32_t slot) {
    return load_u32(slot_address(s, slot));
}

Span load_span(const Show& s, int32_t slot, uint32_t index) {
    const uint8_t* p = slot_address(s, slot) + 4 + 8 * static_cast<size_t>(index);
    return {load_u32(p), load_u32(p + 4)};
}

namespace {

// Run finding four pixels at a time: a 64-bit word of four pixels is skipped whole while it
// is all zero (looking for a run's start) or has no zero pixel (looking for its end). The
// page is 76800 pixels, a multiple of four, and a page start is 2-byte aligned, so the
// words are read with memcpy.
constexpr uint64_t pixel_low_bits = 0x0001000100010001u;
constexpr uint64_t pixel_high_bits = 0x8000800080008000u;

uint64_t four_pixels(const Pixel* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}
bool has_zero_pixel(uint64_t word) {
    // Exact for 16-bit lanes: a lane's high bit survives only where the lane itself is 0
    // (a borrow into the next lane comes only from a zero lane, after which any answer is
    // true already).
    return ((word - pixel_low_bits) & ~word & pixel_high_bits) != 0;
}

uint32_t next_covered(const Pixel* page, uint32_t k) {
    while (k % 4 != 0 && k < page_pixels && page[k] == 0) ++k;
    while (k + 4 <= page_pixels && four_pixels(page + k) == 0) k += 4;
    while (k < page_pixels && page[k] == 0) ++k;
    return k;
}
uint32_t next_uncovered(const Pixel* page, uint32_t k) {
    while (k % 4 != 0 && k < page_pixels && page[k] != 0) ++k;
    while (k + 4 <= page_pixels && !has_zero_pixel(four_pixels(page + k))) k += 4;
    while (k < page_pixels && page[k] != 0) ++k;
    return k;
}

} // namespace

void scan_spans(Show& s, int32_t slot) {
    host_charge(s.host, WorkKind::scan_pixel, page_pixels);
    const Pixel* page = s.buffers.back_buffer;
    uint8_t* list = slot_address(s, slot);
    uint32_t count = 0;
    uint32_t k = 0;
    while (k < page_pixels && count < span_max_per_slot) {
        k = next_covered(page, k);
        if (k == page_pixels) break;
        const uint32_t first = k;
        k = next_uncovered(page, k);
        store_u32(list + 4 + 8 * count, 2 * first);
        store_u32(list + 8 + 8 * count, 2 * (k - first));
        ++count;
    }
    store_u32(list, count);
}

void build_span_animation(Show& s) {
    host_charge(s.host, WorkKind::clear_byte, texture_pixels * sizeof(Pixel));
    std::memset(s.buffers.blur_work, 0xFF, texture_pixels * sizeof(Pixel));
    s.view.current_texture = s.buffers.blur_work;

    int32_t radius = 0;
    for (int32_t f = 0; f < 60; ++f) {
        radius = grow_radius(radius);
        draw_disc(s, radius, f, Wobble::separate);
        scan_spans(s, f);
    }
    radius = 0;
    for (int32_t g = 60; g < 120; ++g) {
        radius = grow_radius(radius);
        draw_disc(s, radius, g, Wobble::diagonal);
        scan_spans(s, g);
    }
}

void play_spans_invert_a(Show& s) {
    invert_frame(s, s.anim.anim_frame_a);
    if (s.anim.anim_frame_a >= 50) {
        exchange_texture_a(s);
        s.anim.anim_frame_a = 0;
    }
}

void play_spans_invert_b(Show& s) {
    invert_frame(s, s.anim.anim_frame_b);
    if (s.anim.anim_frame_b >= 110) {
        exchange_texture_a(s);
        s.anim.anim_frame_b = 60;
    }
}

void play_spans_reveal(Show& s) {
    Pixel* page = s.buffers.back_buffer;
    const Pixel* second = page + page_pixels;
    const uint32_t covered =
        for_each_run(s, s.anim.anim_frame_b, [&](uint32_t first, uint32_t pixels) {
            std::memcpy(page + first, second + first, pixels * sizeof(Pixel));
        });
    host_charge(s.host, WorkKind::invert_pixel, covered);
    if (s.anim.anim_frame_b >= 110) s.anim.anim_frame_b = 60;
}

} // namespace retrace
