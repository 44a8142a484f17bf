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

// random_below's step on the random state: s -> s * draw_factor - draw_subtrahend.
constexpr uint32_t draw_factor = 31413;
constexpr uint32_t draw_subtrahend = 44841;

// Writes an unset cell, the height clamped to 0..31.
inline void set_point(uint8_t* map, int32_t x, int32_t y, int32_t value) {
    uint8_t& cell = map[y * map_size + x];
    if (cell != 0) return;
    const auto v = static_cast<int16_t>(value);
    cell = v <= 0 ? 0 : v >= 32 ? 31 : static_cast<uint8_t>(v);
}

} // namespace

uint16_t random_below(Show& s, uint16_t count) {
    uint16_t& seed = s.random.random_seed;
    seed = static_cast<uint16_t>(seed * draw_factor - draw_subtrahend);
    return static_cast<uint16_t>((static_cast<uint32_t>(seed) * count) >> 16);
}

int32_t random_offset(Show& s, int16_t range) {
    s.random.random_seed = static_cast<uint16_t>(s.random.random_seed + 1u);
    const auto count = static_cast<uint16_t>(2 * range + 1);
    return static_cast<int32_t>(random_below(s, count)) - range;
}

void set_height_point(Show& s, int32_t x, int32_t y, int32_t value) {
    set_point(s.buffers.height_map, x, y, value);
}

uint32_t get_height_point(const Show& s, int32_t x, int32_t y) {
    return s.buffers.height_map[y * map_size + x];
}

namespace {

// The subdivision keeps the random state, the range and the map in locals: written through the
// Show, every byte stored into the map could alias them, and they were loaded again after
// each store. The draws and the stores are those of random_offset and set_height_point, in
// the same order.

// The offset a draw gives that left the random state at `state`: -range..+range.
inline int32_t offset_of(uint16_t state, int32_t range) {
    const auto count = static_cast<uint16_t>(2 * range + 1);
    return static_cast<int32_t>((static_cast<uint32_t>(state) * count) >> 16) - range;
}

// Draws at once: a draw's step on the random state is s -> (s + 1) * a - b, so n of them are
// s -> a^n * s + (a - b) * (a^(n-1) + ... + a + 1), modulo 65536.
constexpr uint32_t draw_term = draw_factor - draw_subtrahend;
struct StateJump {
    uint32_t factor;
    uint32_t term;
    uint16_t operator()(uint16_t state) const {
        return static_cast<uint16_t>(factor * state + term);
    }
};
constexpr StateJump jump_of_draws(int n) {
    uint32_t sum = 0;
    uint32_t power = 1;
    for (int i = 0; i < n; ++i) {
        sum = (sum + power) % 65536;
        power = power * draw_factor % 65536;
    }
    return {power, draw_term * sum % 65536};
}
constexpr StateJump one_draw = jump_of_draws(1);
constexpr StateJump two_draws = jump_of_draws(2);
constexpr StateJump three_draws = jump_of_draws(3);
constexpr StateJump four_draws = jump_of_draws(4);
constexpr StateJump five_draws = jump_of_draws(5);    // one square
constexpr StateJump twenty_draws = jump_of_draws(20); // the four squares of side 1 in one of side 2

// The five points of one square, drawn in order; returns the random state after them. The
// five states are each one step from the square's first, not a chain of five: that chain of
// multiplications through the whole map is what the subdivision waits on.
inline uint16_t draw_points(uint8_t* map, uint16_t state, int16_t range, int32_t x1, int32_t y1,
                            int32_t x2, int32_t y2) {
    const uint16_t s1 = one_draw(state);
    const uint16_t s2 = two_draws(state);
    const uint16_t s3 = three_draws(state);
    const uint16_t s4 = four_draws(state);
    const uint16_t s5 = five_draws(state);
    const int32_t mx = (x1 + x2 + 1) >> 1;
    const int32_t my = (y1 + y2 + 1) >> 1;
    auto at = [map](int32_t x, int32_t y) { return static_cast<int32_t>(map[y * map_size + x]); };
    // Each point reads its corners after the earlier points were written.
    set_point(map, mx, y1, ((at(x1, y1) + at(x2, y1) + 1) >> 1) + offset_of(s1, range));
    set_point(map, x1, my, ((at(x1, y1) + at(x1, y2) + 1) >> 1) + offset_of(s2, range));
    const int32_t centre = (at(x1, y1) + at(x2, y1) + at(x1, y2) + at(x2, y2) + 2) >> 2;
    set_point(map, mx, my, centre + offset_of(s3, range));
    set_point(map, x2, my, ((at(x2, y2) + at(x2, y1) + 1) >> 1) + offset_of(s4, range));
    set_point(map, mx, y2, ((at(x2, y2) + at(x1, y2) + 1) >> 1) + offset_of(s5, range));
    return s5;
}

// A square too small to divide (squares are square, so x decides).
inline bool is_last(int32_t x1, int32_t x2) {
    const int32_t mx = (x1 + x2 + 1) >> 1;
    return mx == x1 || mx == x2;
}

// Most squares are the smallest, whose points are their own corners, set already by the
// squares above: then the five draws only move the random state on.
inline uint16_t last_square(uint8_t* map, uint16_t state, int16_t range, int32_t x1, int32_t y1,
                            int32_t x2, int32_t y2) {
    const int32_t mx = (x1 + x2 + 1) >> 1;
    const int32_t my = (y1 + y2 + 1) >> 1;
    auto at = [map](int32_t x, int32_t y) { return map[y * map_size + x]; };
    if (at(mx, y1) != 0 && at(x1, my) != 0 && at(mx, my) != 0 && at(x2, my) != 0 && at(mx, y2) != 0)
        return five_draws(state);
    return draw_points(map, state, range, x1, y1, x2, y2);
}

// A square that divides, then its sub-squares; returns the random state after them all.
uint16_t subdivide(uint8_t* map, uint16_t state, int16_t range, int32_t x1, int32_t y1, int32_t x2,
                   int32_t y2) {
    state = draw_points(map, state, range, x1, y1, x2, y2);
    const int32_t mx = (x1 + x2 + 1) >> 1;
    const int32_t my = (y1 + y2 + 1) >> 1;
    // A square of side 2 has four of side 1 whose points are the nine cells of this one:
    // when all are set, their twenty draws only move the random state on.
    if (x2 - x1 == 2 && y2 - y1 == 2) {
        const uint8_t* row = map + y1 * map_size + x1;
        bool all_set = true;
        for (int y = 0; y < 3; ++y, row += map_size)
            all_set = all_set && row[0] != 0 && row[1] != 0 && row[2] != 0;
        if (all_set) return twenty_draws(state);
    }
    const auto quarter_range = static_cast<int16_t>((2 * range) / 3);
    const int32_t quarters[4][4] = {
        {x1, y1, mx, my}, {mx, y1, x2, my}, {x1, my, mx, y2}, {mx, my, x2, y2}};
    for (const auto& c : quarters) {
        state = is_last(c[0], c[2]) ? last_square(map, state, quarter_range, c[0], c[1], c[2], c[3])
                                    : subdivide(map, state, quarter_range, c[0], c[1], c[2], c[3]);
    }
    return state;
}

} // namespace

void subdivide_square(Show& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const int16_t range = s.random.displacement_range;
    uint8_t* map = s.buffers.height_map;
    if (is_last(x1, x2)) {
        s.random.random_seed = draw_points(map, s.random.random_seed, range, x1, y1, x2, y2);
        return;
    }
    s.random.random_seed = subdivide(map, s.random.random_seed, range, x1, y1, x2, y2);
    // The range is left as the recursion leaves it: a square that divides sets its
    // sub-squares' range last.
    s.random.displacement_range = static_cast<int16_t>((2 * range) / 3);
}

void generate_height_map(Show& s) {
    s.random.displacement_range = top_range;
    subdivide_square(s, 0, 0, map_size - 1, map_size - 1);
}

void make_height_layer(Show& s) {
    uint8_t* map = s.buffers.height_map;
    // The map cleared, two passes over it, the border copied between them.
    host_charge(s.host, WorkKind::clear_byte, map_size * map_size);
    host_charge(s.host, WorkKind::height_cell, 2 * map_size * map_size);
    host_charge(s.host, WorkKind::table_entry, 2 * map_size);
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
    host_charge(s.host, WorkKind::table_entry, 3 * texture_pixels);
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
