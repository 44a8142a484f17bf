// Tunnel tables and renderers: table values on and off the axis, the phase carry and borrow,
// and the exact pixels each renderer writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "fx2d/detail/tunnel_texels.h"
#include "fx2d/tunnel.h"
#include "runner/bytes.h"
#include "support/test_show.h"
#include "texgen/texgen.h"

namespace retrace {
namespace {

constexpr Pixel untouched = 0xDEAD;

struct TunnelTest : ::testing::Test {
    testing::TestShow t;
    Show& s = t.s();
    Buffers& b = s.buffers;

    Pixel* first_image() { return b.tunnel_frame; }
    Pixel* second_image() { return b.tunnel_frame + 65536; }

    // A texture whose texel (row v, column u) holds v * 256 + u plus a mark, so a pixel tells
    // which texel it came from and which texture.
    static void coordinate_texture(Pixel* texture, Pixel mark) {
        for (int i = 0; i < 65536; ++i) texture[i] = static_cast<Pixel>(i ^ mark);
    }
    static void set_entry(uint8_t* table, int index, int depth, int angle) {
        table[2 * index] = static_cast<uint8_t>(depth);
        table[2 * index + 1] = static_cast<uint8_t>(angle);
    }
};

struct TableCase {
    bool screen;
    int row, column;
    int depth, angle; // as stored
};

TEST_F(TunnelTest, TablesHoldDepthAndAngle) {
    build_tunnel_tables(s);
    const TableCase cases[] = {
        // On the axis: 7200 / sqrt(200) = 509, stored as 509 - 256.
        {false, 127, 127, 253, 0},
        {true, 121, 159, 253, 0},
        // Corners: depth 40 on the 256 grid, 36 on the screen.
        {false, 0, 0, 40, 160},    // x = y = -127: -3/4 turn
        {false, 255, 255, 40, 32}, // x = y = 128
        {true, 0, 0, 36, 165},     // x = -159, y = -121
        {true, 239, 319, 36, 38},  // x = 160, y = 118: atan2(160, 118) * 128 / pi = 38.1
        // Straight up (x = 0, y < 0) is +128; along +x 64, along -x -64 stored as 192.
        {false, 0, 127, 56, 128},
        {false, 127, 255, 56, 64},
        {false, 127, 0, 56, 192},
        // Either side of the depth wrap, 24 and 25 pixels out: 258 stores 2, 251 stays.
        {false, 127, 151, 2, 64},
        {false, 127, 152, 251, 64},
    };
    for (const TableCase& c : cases) {
        const uint8_t* table = c.screen ? b.tunnel_table_320 : b.tunnel_table_256;
        const int width = c.screen ? 320 : 256;
        const uint8_t* entry = table + 2 * (c.row * width + c.column);
        EXPECT_EQ(entry[0], c.depth)
            << (c.screen ? "screen" : "256") << " row " << c.row << " column " << c.column;
        EXPECT_EQ(entry[1], c.angle)
            << (c.screen ? "screen" : "256") << " row " << c.row << " column " << c.column;
    }
}

// Which texel one entry samples: the phase pair p * 256 + p is one 16-bit sum or difference,
// so the depth byte carries into (or borrows from) the angle byte.
TEST_F(TunnelTest, PhaseCarriesAndBorrowsBetweenTheBytes) {
    coordinate_texture(b.texture_a, 0);
    coordinate_texture(b.texture_c, 0);
    struct Case {
        const char* renderer;
        int depth, angle, phase;
        int row, column;
    };
    const Case cases[] = {
        {"image_2", 250, 10, 8, 19, 2}, // depth overflows: angle + 8 + 1
        {"image_2", 5, 10, 8, 18, 13},
        {"image_2", 5, 250, 8, 2, 13},  // the angle wraps alone
        {"image_2", 255, 255, 1, 1, 0}, // both wrap; the carry out of the word is lost
        {"image_2", 7, 7, 264, 15, 15}, // only the low byte of fx_phase counts
        {"image_2", 7, 7, -248, 15, 15},
        // The depth borrows: angle - 8 - 1.
        {"screen", 3, 10, 8, 1, 251},
        {"screen", 20, 10, 8, 2, 12},
        {"screen", 0, 0, 1, 254, 255},
        {"screen", 9, 9, 0, 9, 9},
    };
    for (const Case& c : cases) {
        s.anim.fx_phase = c.phase;
        Pixel sampled = 0;
        if (std::strcmp(c.renderer, "screen") == 0) {
            set_entry(b.tunnel_table_320, 0, c.depth, c.angle);
            render_tunnel_screen(s);
            sampled = b.back_buffer[0];
        } else {
            set_entry(b.tunnel_table_256, 0, c.depth, c.angle);
            render_tunnel_image_2(s);
            sampled = second_image()[0];
        }
        EXPECT_EQ(sampled >> 8, c.row)
            << c.renderer << " depth " << c.depth << " angle " << c.angle << " p " << c.phase;
        EXPECT_EQ(sampled & 0xFF, c.column)
            << c.renderer << " depth " << c.depth << " angle " << c.angle;
    }
}

TEST_F(TunnelTest, SecondImageTurnsTwiceAsFar) {
    coordinate_texture(b.texture_a, 0x0000);
    coordinate_texture(b.texture_c, 0x8000); // tells the two textures apart
    struct Case {
        int depth, angle, phase;
        int first_row, first_column, second_row;
    };
    const Case cases[] = {
        {5, 250, 8, 2, 13, 10},  // no carry: angle 250 + 8 wraps to 2, then + 8 more
        {250, 250, 8, 3, 2, 11}, // with the depth carry in both
        {0, 0, 0, 0, 0, 0},
        {100, 128, 128, 0, 228, 128}, // the second addition wraps the angle byte alone
    };
    for (const Case& c : cases) {
        s.anim.fx_phase = c.phase;
        set_entry(b.tunnel_table_256, 300, c.depth, c.angle);
        render_tunnel_images(s);
        const Pixel first = first_image()[300];
        const Pixel second = second_image()[300] ^ 0x8000;
        EXPECT_EQ(first >> 8, c.first_row) << c.depth << "/" << c.angle << "/" << c.phase;
        EXPECT_EQ(first & 0xFF, c.first_column);
        EXPECT_EQ(second >> 8, c.second_row) << c.depth << "/" << c.angle << "/" << c.phase;
        EXPECT_EQ(second & 0xFF, c.first_column);
    }
}

TEST_F(TunnelTest, AxisShowsTexel253WithoutPhase) {
    build_tunnel_tables(s);
    coordinate_texture(b.texture_a, 0);
    coordinate_texture(b.texture_c, 0);
    coordinate_texture(b.texture_d, 0);
    s.anim.fx_phase = 0;
    render_tunnel_images(s);
    EXPECT_EQ(first_image()[127 * 256 + 127], 253);
    EXPECT_EQ(second_image()[127 * 256 + 127], 253);
    render_tunnel_image_2(s);
    EXPECT_EQ(second_image()[127 * 256 + 127], 253);
    render_tunnel_window(s);
    EXPECT_EQ(first_image()[127 * 256 + 103], 253); // the axis on the window's bottom row
    render_tunnel_screen(s);
    EXPECT_EQ(b.back_buffer[121 * 320 + 159], 253);
}

TEST_F(TunnelTest, PhasesAMultipleOf256ApartDrawTheSamePicture) {
    build_tunnel_tables(s);
    make_textures(s);
    std::vector<Pixel> reference(76800);
    s.anim.fx_phase = 37;
    render_tunnel_screen(s);
    std::copy(b.back_buffer, b.back_buffer + 76800, reference.begin());
    for (int32_t phase : {37 + 256, 37 - 256, 37 + 256 * 1000}) {
        s.anim.fx_phase = phase;
        render_tunnel_screen(s);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), b.back_buffer)) << phase;
    }
    s.anim.fx_phase = 38;
    render_tunnel_screen(s);
    EXPECT_FALSE(std::equal(reference.begin(), reference.end(), b.back_buffer));
}

// Every renderer writes exactly its own pixels: a constant texture over a marked frame shows
// which were written.
TEST_F(TunnelTest, RenderersWriteExactlyTheirPixels) {
    build_tunnel_tables(s);
    for (Pixel* texture : {b.texture_a, b.texture_c, b.texture_d})
        std::fill(texture, texture + 65536, Pixel{0x1111});
    Pixel* allocation = b.back_buffer_allocation;
    constexpr int allocation_pixels = 307844 / 2;
    auto mark_all = [&] {
        std::fill(b.tunnel_frame, b.tunnel_frame + 131072, untouched);
        std::fill(allocation, allocation + allocation_pixels, untouched);
    };
    auto written = [](const Pixel* p, int count) {
        return static_cast<int>(
            std::count_if(p, p + count, [](Pixel v) { return v != untouched; }));
    };

    mark_all();
    render_tunnel_image_2(s);
    EXPECT_EQ(written(first_image(), 65536), 0);
    EXPECT_EQ(written(second_image(), 65536), 65536);

    mark_all();
    render_tunnel_images(s);
    EXPECT_EQ(written(b.tunnel_frame, 131072), 131072);

    mark_all();
    render_tunnel_window(s);
    EXPECT_EQ(written(second_image(), 65536), 0);
    EXPECT_EQ(written(first_image() + 128 * 256, 128 * 256), 0); // rows 128..255
    for (int row = 0; row < 128; ++row) {
        ASSERT_EQ(written(first_image() + row * 256, 128), 128) << row;
        ASSERT_EQ(written(first_image() + row * 256 + 128, 128), 0) << row;
    }
    EXPECT_EQ(written(allocation, allocation_pixels), 0);

    // The screen tunnel fills the page at back_buffer, here the second page, and nothing else.
    mark_all();
    b.back_buffer = allocation + 320 + 76800;
    render_tunnel_screen(s);
    EXPECT_EQ(written(allocation, 320 + 76800), 0);
    EXPECT_EQ(written(b.back_buffer, 76800), 76800);
    EXPECT_EQ(written(b.back_buffer + 76800, allocation_pixels - 320 - 2 * 76800), 0);
    EXPECT_EQ(written(b.tunnel_frame, 131072), 0);
}

TEST_F(TunnelTest, WindowShowsTheUpperLeftOfTheTunnel) {
    coordinate_texture(b.texture_d, 0);
    // Each table entry names its own position, so the window shows where it read.
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) set_entry(b.tunnel_table_256, r * 256 + c, c, r);
    s.anim.fx_phase = 0;
    render_tunnel_window(s);
    struct Case {
        int row, column, table_row, table_column;
    };
    for (const Case& c : {Case{0, 0, 0, 24}, Case{0, 127, 0, 151}, Case{127, 0, 127, 24},
                          Case{127, 127, 127, 151}, Case{64, 103, 64, 127}}) {
        const Pixel p = first_image()[c.row * 256 + c.column];
        EXPECT_EQ(p >> 8, c.table_row) << c.row << "," << c.column;
        EXPECT_EQ(p & 0xFF, c.table_column) << c.row << "," << c.column;
    }
}

// The eight-at-a-time form against the plain loops: random entries and textures, every
// count from 0 to 40 (whole groups of eight and the rest after them), offsets and turns that
// carry out of the depth byte and wrap the word, entries at odd byte addresses.
TEST(TunnelTexels, VectorFormWritesWhatThePlainLoopsWrite) {
    std::mt19937 random(21);
    std::vector<Pixel> first_texture(65536), second_texture(65536);
    for (Pixel& p : first_texture) p = static_cast<Pixel>(random());
    for (Pixel& p : second_texture) p = static_cast<Pixel>(random());
    std::vector<uint8_t> entries(2 * 41 + 1);
    constexpr Pixel sentinel = 0xA5A5;
    for (int n = 0; n < 400; ++n) {
        for (uint8_t& e : entries) e = static_cast<uint8_t>(random());
        const int32_t count = n % 41;
        const uint8_t* from = entries.data() + (n / 41) % 2;
        const auto offset = static_cast<uint16_t>(random());
        const auto turn = static_cast<uint16_t>(random() & 0xFF00);
        const auto size = static_cast<size_t>(count) + 1; // one more, to see a stray write
        std::vector<Pixel> plain(size, sentinel), fast(size, sentinel);
        std::vector<Pixel> plain_second(size, sentinel), fast_second(size, sentinel);
        detail::tunnel_texels_plain(plain.data(), from, count, first_texture.data(), offset);
        detail::tunnel_texels(fast.data(), from, count, first_texture.data(), offset);
        ASSERT_EQ(fast, plain) << "texels, run " << n << ": count " << count << " offset "
                               << offset;
        detail::tunnel_texel_pairs_plain(plain.data(), plain_second.data(), from, count,
                                         first_texture.data(), second_texture.data(), offset, turn);
        detail::tunnel_texel_pairs(fast.data(), fast_second.data(), from, count,
                                   first_texture.data(), second_texture.data(), offset, turn);
        ASSERT_EQ(fast, plain) << "pairs, run " << n << ": count " << count << " offset " << offset;
        ASSERT_EQ(fast_second, plain_second) << "pairs, run " << n << ": turn " << turn;
    }
}

} // namespace
} // namespace retrace
