// The 16-bit random sequence and the fractal height map built from it.
//
// A map is 256x256 bytes, cell (x, y) at y * 256 + x, heights 1..31 with 0 meaning "not set
// yet". Midpoint displacement writes only unset cells, which is what lets the second pass of
// a layer keep the border of the first and so tile. The number and order of random draws is
// part of the result: every square draws five offsets, written or not.
#include "texgen/texgen.h"

namespace retrace {

namespace {

constexpr int map_size = 256;
constexpr int16_t top_range = 16;
constexpr uint8_t corner_height = 16;

} // namespace

uint16_t random_below(Show& s, uint16_t count) {
    uint16_t& seed = s.random.random_seed;
    seed = static_cast<uint16_t>(seed * 31413u - 44841u);
    return static_cast<uint16_t>((static_cast<uint32_t>(seed) * count) >> 16);
}

int32_t random_offset(Show& s, int16_t range) {
    s.random.random_seed = static_cast<uint16_t>(s.random.random_seed + 1u);
    const auto count = static_cast<uint16_t>(2 * range + 1);
    return static_cast<int32_t>(random_below(s, count)) - range;
}

void set_height_point(Show& s, int32_t x, int32_t y, int32_t value) {
    uint8_t& cell = s.buffers.height_map[y * map_size + x];
    if (cell != 0) return;
    const auto v = static_cast<int16_t>(value);
    cell = v <= 0 ? 0 : v >= 32 ? 31 : static_cast<uint8_t>(v);
}

uint32_t get_height_point(const Show& s, int32_t x, int32_t y) {
    return s.buffers.height_map[y * map_size + x];
}

void subdivide_square(Show& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const int16_t range = s.random.displacement_range;
    const int32_t mx = (x1 + x2 + 1) >> 1;
    const int32_t my = (y1 + y2 + 1) >> 1;
    auto mean2 = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by) {
        return static_cast<int32_t>(get_height_point(s, ax, ay) + get_height_point(s, bx, by) +
                                    1) >>
               1;
    };
    // Each point reads its corners after the earlier points were written.
    set_height_point(s, mx, y1, mean2(x1, y1, x2, y1) + random_offset(s, range));
    set_height_point(s, x1, my, mean2(x1, y1, x1, y2) + random_offset(s, range));
    const int32_t centre =
        static_cast<int32_t>(get_height_point(s, x1, y1) + get_height_point(s, x2, y1) +
                             get_height_point(s, x1, y2) + get_height_point(s, x2, y2) + 2) >>
        2;
    set_height_point(s, mx, my, centre + random_offset(s, range));
    set_height_point(s, x2, my, mean2(x2, y2, x2, y1) + random_offset(s, range));
    set_height_point(s, mx, y2, mean2(x2, y2, x1, y2) + random_offset(s, range));
    if (mx == x1 || mx == x2) return;

    const auto quarter_range = static_cast<int16_t>((2 * range) / 3);
    s.random.displacement_range = quarter_range;
    subdivide_square(s, x1, y1, mx, my);
    s.random.displacement_range = quarter_range;
    subdivide_square(s, mx, y1, x2, my);
    s.random.displacement_range = quarter_range;
    subdivide_square(s, x1, my, mx, y2);
    s.random.displacement_range = quarter_range;
    subdivide_square(s, mx, my, x2, y2);
    s.random.displacement_range = quarter_range;
}

void generate_height_map(Show& s) {
    s.random.displacement_range = top_range;
    subdivide_square(s, 0, 0, map_size - 1, map_size - 1);
}

void make_height_layer(Show& s) {
    uint8_t* map = s.buffers.height_map;
    auto set_corners = [map] {
        map[0] = corner_height;
        map[map_size - 1] = corner_height;
        map[(map_size - 1) * map_size] = corner_height;
        map[map_size * map_size - 1] = corner_height;
    };
    for (int i = 0; i < map_size * map_size; ++i) map[i] = 0;
    set_corners();
    generate_height_map(s);

    for (int y = 1; y < map_size - 1; ++y)
        for (int x = 1; x < map_size - 1; ++x) map[y * map_size + x] = 0;
    for (int x = 0; x < map_size; ++x) map[(map_size - 1) * map_size + x] = map[x];
    for (int y = 1; y < map_size - 1; ++y) map[y * map_size + map_size - 1] = map[y * map_size];
    set_corners();
    generate_height_map(s);
}

void make_fractal_texture(Show& s, Pixel* destination) {
    const uint8_t* map = s.buffers.height_map;
    make_height_layer(s);
    for (int i = 0; i < texture_pixels; ++i) destination[i] = static_cast<Pixel>(map[i] << 11);
    make_height_layer(s);
    for (int i = 0; i < texture_pixels; ++i)
        destination[i] = static_cast<Pixel>(destination[i] + (map[i] << 6));
    make_height_layer(s);
    for (int i = 0; i < texture_pixels; ++i)
        destination[i] = static_cast<Pixel>(destination[i] + map[i]);
}

} // namespace retrace
