// Tunnel tables and the four tunnel renderers.
//
// Per pixel a renderer does one table load, one 16-bit addition or subtraction that moves
// depth and angle at once, one texel load and one store; nothing about angles or distances
// is computed after the tables are built.
//
// The texel loads are the bound: a renderer is measured against a loop that does only them
// (bench_textures). On x86-64 the table entries are read and offset eight at a time in a
// 128-bit vector, and the eight texels are put together into one 128-bit store, which leaves
// the scalar texel loads as most of the work; elsewhere the plain loops run. The tunnel tests
// compare the two forms.
#include "fx2d/tunnel.h"

#include <cmath>

#include "fx2d/detail/tunnel_texels.h"
#include "runner/int32.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#define RETRACE_TUNNEL_SSE2 1
#endif

namespace retrace {

namespace {

constexpr int grid_256 = 256;
constexpr double depth_scale = 7200.0;
constexpr double centre_offset = 200.0;     // keeps the depth finite on the axis
constexpr double angle_scale = 40.74366543; // 128 / pi: 256 units per turn

// Fills rows x columns entries; row r holds y = r - y_axis, column c holds x = c - x_axis.
void build_table(uint8_t* table, int rows, int columns, int y_axis, int x_axis) {
    uint8_t* entry = table;
    for (int r = 0; r < rows; ++r) {
        const double y = r - y_axis;
        for (int c = 0; c < columns; ++c) {
            const double x = c - x_axis;
            const int32_t depth =
                round_to_int32(depth_scale / std::sqrt(y * y + centre_offset + x * x));
            // The angle of the point (y, x) measured from the +y axis towards +x.
            const int32_t angle = round_to_int32(std::atan2(x, y) * angle_scale);
            entry[0] = static_cast<uint8_t>(depth);
            entry[1] = static_cast<uint8_t>(angle);
            entry += 2;
        }
    }
}

inline uint16_t phase_pair(const Show& s) {
    const auto p = static_cast<uint16_t>(s.anim.fx_phase & 0xFF);
    return static_cast<uint16_t>(p * 256 + p);
}

} // namespace

void build_tunnel_tables(Show& s) {
    // A square root, an arctangent and a division with its roundings for every entry.
    host_charge(s.host, WorkKind::trig_value, 3 * (texture_pixels + page_pixels));
    build_table(s.buffers.tunnel_table_256, grid_256, grid_256, 127, 127);
    build_table(s.buffers.tunnel_table_320, page_height, page_width, 121, 159);
}

namespace detail {

#if RETRACE_TUNNEL_SSE2
namespace {

// The eight texels at the eight indices of `index`.
inline __m128i eight_texels(const Pixel* texture, __m128i index) {
    const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(index));
    const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index)));
    __m128i texels = _mm_cvtsi32_si128(texture[low & 0xFFFF]);
    texels = _mm_insert_epi16(texels, texture[(low >> 16) & 0xFFFF], 1);
    texels = _mm_insert_epi16(texels, texture[(low >> 32) & 0xFFFF], 2);
    texels = _mm_insert_epi16(texels, texture[low >> 48], 3);
    texels = _mm_insert_epi16(texels, texture[high & 0xFFFF], 4);
    texels = _mm_insert_epi16(texels, texture[(high >> 16) & 0xFFFF], 5);
    texels = _mm_insert_epi16(texels, texture[(high >> 32) & 0xFFFF], 6);
    texels = _mm_insert_epi16(texels, texture[high >> 48], 7);
    return texels;
}

inline __m128i eight_entries(const uint8_t* entries) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
}
inline void store_eight(Pixel* out, __m128i texels) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), texels);
}
inline __m128i eight_times(uint16_t value) {
    return _mm_set1_epi16(static_cast<short>(value));
}

} // namespace
#endif

void tunnel_texels(Pixel* out, const uint8_t* entries, int32_t count, const Pixel* texture,
                   uint16_t offset) {
    int32_t done = 0;
#if RETRACE_TUNNEL_SSE2
    // 16-bit lanes: the addition wraps in each entry as the plain loop's does.
    const __m128i add = eight_times(offset);
    for (; done + 8 <= count; done += 8)
        store_eight(out + done,
                    eight_texels(texture, _mm_add_epi16(eight_entries(entries + 2 * done), add)));
#endif
    tunnel_texels_plain(out + done, entries + 2 * done, count - done, texture, offset);
}

void tunnel_texel_pairs(Pixel* first, Pixel* second, const uint8_t* entries, int32_t count,
                        const Pixel* first_texture, const Pixel* second_texture, uint16_t offset,
                        uint16_t turn) {
    int32_t done = 0;
#if RETRACE_TUNNEL_SSE2
    const __m128i add = eight_times(offset);
    const __m128i add_turn = eight_times(turn);
    for (; done + 8 <= count; done += 8) {
        const __m128i index = _mm_add_epi16(eight_entries(entries + 2 * done), add);
        store_eight(first + done, eight_texels(first_texture, index));
        store_eight(second + done, eight_texels(second_texture, _mm_add_epi16(index, add_turn)));
    }
#endif
    tunnel_texel_pairs_plain(first + done, second + done, entries + 2 * done, count - done,
                             first_texture, second_texture, offset, turn);
}

} // namespace detail

void render_tunnel_image_2(Show& s) {
    host_charge(s.host, WorkKind::tunnel_pixel, texture_pixels);
    detail::tunnel_texels(s.buffers.tunnel_frame + texture_pixels, s.buffers.tunnel_table_256,
                          texture_pixels, s.buffers.texture_c, phase_pair(s));
}

void render_tunnel_images(Show& s) {
    host_charge(s.host, WorkKind::tunnel_pixel, 2 * texture_pixels);
    const uint16_t pair = phase_pair(s);
    // Adding to the high byte alone: the 16-bit wrap drops its carry.
    const auto angle_turn = static_cast<uint16_t>(pair & 0xFF00);
    detail::tunnel_texel_pairs(s.buffers.tunnel_frame, s.buffers.tunnel_frame + texture_pixels,
                               s.buffers.tunnel_table_256, texture_pixels, s.buffers.texture_a,
                               s.buffers.texture_c, pair, angle_turn);
}

void render_tunnel_window(Show& s) {
    constexpr int window = 128;
    constexpr int first_column = 24;
    const uint8_t* table = s.buffers.tunnel_table_256;
    const uint16_t pair = phase_pair(s);
    host_charge(s.host, WorkKind::tunnel_pixel, window * window);
    for (int row = 0; row < window; ++row)
        detail::tunnel_texels(s.buffers.tunnel_frame + row * grid_256,
                              table + 2 * (row * grid_256 + first_column), window,
                              s.buffers.texture_d, pair);
}

void render_tunnel_screen(Show& s) {
    host_charge(s.host, WorkKind::tunnel_pixel, page_pixels);
    // Subtracting the pair is adding its 16-bit complement.
    const auto minus_pair = static_cast<uint16_t>(0x10000 - phase_pair(s));
    detail::tunnel_texels(s.buffers.back_buffer, s.buffers.tunnel_table_320, page_pixels,
                          s.buffers.texture_a, minus_pair);
}

} // namespace retrace
