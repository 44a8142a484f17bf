// Tunnel tables and the four tunnel renderers.
//
// Per pixel a renderer does one table load, one 16-bit addition or subtraction that moves
// depth and angle at once, one texel load and one store; nothing about angles or distances
// is computed after the tables are built.
#include "fx2d/tunnel.h"

#include <cmath>

#include "runner/bytes.h"
#include "runner/int32.h"

namespace retrace {

namespace {

constexpr int grid_256 = 256;
constexpr double depth_scale = 7200.0;
constexpr double centre_offset = 200.0; // keeps the depth finite on the axis
constexpr double angle_scale = 40.74366543; // 128 / pi: 256 units per turn

// Fills rows x columns entries; row r holds y = r - y_axis, column c holds x = c - x_axis.
void build_table(uint8_t* table, int rows, int columns, int y_axis, int x_axis) {
    uint8_t* entry = table;
    for (int r = 0; r < rows; ++r) {
        const double y = r - y_axis;
        for (int c = 0; c < columns; ++c) {
            const double x = c - x_axis;
            const int32_t depth = round_to_int32(depth_scale / std::sqrt(y * y + centre_offset + x * x));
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
    build_table(s.buffers.tunnel_table_256, grid_256, grid_256, 127, 127);
    build_table(s.buffers.tunnel_table_320, page_height, page_width, 121, 159);
}

void render_tunnel_image_2(Show& s) {
    const uint8_t* table = s.buffers.tunnel_table_256;
    const Pixel* texture = s.buffers.texture_c;
    Pixel* image = s.buffers.tunnel_frame + texture_pixels;
    const uint16_t pair = phase_pair(s);
    for (int k = 0; k < texture_pixels; ++k)
        image[k] = texture[static_cast<uint16_t>(load_u16(table + 2 * k) + pair)];
}

void render_tunnel_images(Show& s) {
    const uint8_t* table = s.buffers.tunnel_table_256;
    const Pixel* first_texture = s.buffers.texture_a;
    const Pixel* second_texture = s.buffers.texture_c;
    Pixel* first = s.buffers.tunnel_frame;
    Pixel* second = s.buffers.tunnel_frame + texture_pixels;
    const uint16_t pair = phase_pair(s);
    const auto angle_turn = static_cast<uint16_t>(pair & 0xFF00);
    for (int k = 0; k < texture_pixels; ++k) {
        const auto i1 = static_cast<uint16_t>(load_u16(table + 2 * k) + pair);
        // Adding to the high byte alone: the 16-bit wrap drops its carry.
        const auto i2 = static_cast<uint16_t>(i1 + angle_turn);
        first[k] = first_texture[i1];
        second[k] = second_texture[i2];
    }
}

void render_tunnel_window(Show& s) {
    constexpr int window = 128;
    constexpr int first_column = 24;
    const uint8_t* table = s.buffers.tunnel_table_256;
    const Pixel* texture = s.buffers.texture_d;
    Pixel* image = s.buffers.tunnel_frame;
    const uint16_t pair = phase_pair(s);
    for (int row = 0; row < window; ++row) {
        const uint8_t* entries = table + 2 * (row * grid_256 + first_column);
        Pixel* out = image + row * grid_256;
        for (int column = 0; column < window; ++column)
            out[column] = texture[static_cast<uint16_t>(load_u16(entries + 2 * column) + pair)];
    }
}

void render_tunnel_screen(Show& s) {
    const uint8_t* table = s.buffers.tunnel_table_320;
    const Pixel* texture = s.buffers.texture_a;
    Pixel* page = s.buffers.back_buffer;
    const uint16_t pair = phase_pair(s);
    for (int k = 0; k < page_pixels; ++k)
        page[k] = texture[static_cast<uint16_t>(load_u16(table + 2 * k) - pair)];
}

} // namespace retrace
