// The random sequence, the height-map points and clamps, and the tiling fractal texture.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "support/test_show.h"
#include "texgen/texgen.h"

namespace retrace {
namespace {

struct HeightMapTest : ::testing::Test {
    testing::TestShow t;
    Show& s = t.s();
    uint8_t* map = s.buffers.height_map;

    uint8_t cell(int x, int y) const { return map[y * 256 + x]; }
    void clear_map() { std::memset(map, 0, 65536); }
};

TEST_F(HeightMapTest, FirstOffsetsFromTheStartSeed) {
    ASSERT_EQ(s.random.random_seed, 44085);
    const std::array<int32_t, 5> expected{10, 2, 11, 14, -14};
    for (int32_t e : expected) EXPECT_EQ(random_offset(s, 16), e);
}

TEST_F(HeightMapTest, RangeZeroStillAdvancesTheSeed) {
    // One offset is an increment and one congruential step: (44086 * 31413 - 44841) mod 65536.
    EXPECT_EQ(random_offset(s, 0), 0);
    EXPECT_EQ(s.random.random_seed, 52997);
    EXPECT_EQ(random_below(s, 1), 0);
    EXPECT_NE(s.random.random_seed, 52997);
}

TEST_F(HeightMapTest, RandomBelowStaysBelowItsCount) {
    const uint16_t counts[] = {2, 3, 33, 1000, 65535};
    for (uint16_t count : counts) {
        for (int i = 0; i < 2000; ++i) ASSERT_LT(random_below(s, count), count);
    }
}

TEST_F(HeightMapTest, SetHeightPointClampsAndWritesOneUnsetCell) {
    struct Case {
        int32_t value;
        uint8_t stored;
    };
    const Case cases[] = {
        {-7, 0},
        {0, 0},
        {1, 1},
        {16, 16},
        {31, 31},
        {32, 31},
        {47, 31},
        // The value is taken as signed 16-bit.
        {65536 + 5, 5},
        {65535, 0},
        {32768, 0},
    };
    for (const Case& c : cases) {
        clear_map();
        std::memset(map + 40 * 256, 0xEE, 256); // the row above
        std::memset(map + 42 * 256, 0xEE, 256); // the row below
        map[41 * 256 + 99] = 0xEE;
        map[41 * 256 + 101] = 0xEE;
        set_height_point(s, 100, 41, c.value);
        EXPECT_EQ(cell(100, 41), c.stored) << "value " << c.value;
        EXPECT_EQ(cell(99, 41), 0xEE);
        EXPECT_EQ(cell(101, 41), 0xEE);
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(cell(x, 40), 0xEE);
            ASSERT_EQ(cell(x, 42), 0xEE);
        }
    }
    // A set cell keeps its value; an unset one left at 0 can be set later.
    clear_map();
    set_height_point(s, 5, 5, 20);
    set_height_point(s, 5, 5, 3);
    EXPECT_EQ(cell(5, 5), 20);
    set_height_point(s, 6, 5, -1);
    set_height_point(s, 6, 5, 9);
    EXPECT_EQ(cell(6, 5), 9);
    EXPECT_EQ(get_height_point(s, 5, 5), 20u);
}

TEST_F(HeightMapTest, FirstSquareWritesItsFivePointsFromTheFirstOffsets) {
    clear_map();
    map[0] = map[255] = map[255 * 256] = map[65535] = 16;
    generate_height_map(s);
    // The first five offsets +10, +2, +11, +14, -14 on means of 16; no later square overwrites.
    EXPECT_EQ(cell(128, 0), 26);
    EXPECT_EQ(cell(0, 128), 18);
    EXPECT_EQ(cell(128, 128), 27);
    EXPECT_EQ(cell(255, 128), 30);
    EXPECT_EQ(cell(128, 255), 2);
}

TEST_F(HeightMapTest, OnePassDraws434345Offsets) {
    clear_map();
    map[0] = map[255] = map[255 * 256] = map[65535] = 16;
    generate_height_map(s);
    const uint16_t after_pass = s.random.random_seed;
    // Every offset moves random_seed the same way whatever its range.
    s.random.random_seed = 44085;
    for (int i = 0; i < 434345; ++i) random_offset(s, 0);
    EXPECT_EQ(s.random.random_seed, after_pass);
    random_offset(s, 0);
    EXPECT_NE(s.random.random_seed, after_pass);
}

TEST_F(HeightMapTest, LayerTilesWhereTheFirstPassSetTheBorder) {
    // The first pass alone, to learn which border cells it set.
    clear_map();
    map[0] = map[255] = map[255 * 256] = map[65535] = 16;
    generate_height_map(s);
    std::vector<uint8_t> row0(map, map + 256), column0(256);
    for (int y = 0; y < 256; ++y) column0[y] = cell(0, y);

    s.random.random_seed = 44085;
    make_height_layer(s);
    int compared = 0;
    for (int i = 0; i < 256; ++i) {
        if (row0[i] != 0) {
            EXPECT_EQ(cell(i, 0), row0[i]);
            EXPECT_EQ(cell(i, 255), row0[i]) << "column " << i;
            ++compared;
        }
        if (column0[i] != 0) {
            EXPECT_EQ(cell(255, i), column0[i]) << "row " << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, 400);
    for (int i = 0; i < 65536; ++i) ASSERT_LE(map[i], 31) << i;
    // Corners are set again to 16 before the second pass, and kept.
    EXPECT_EQ(cell(0, 0), 16);
    EXPECT_EQ(cell(255, 255), 16);
}

TEST_F(HeightMapTest, FractalTexturePacksThreeLayers) {
    Pixel* texture = s.buffers.texture_b;
    make_fractal_texture(s, texture);
    const uint16_t seed_after = s.random.random_seed;
    // height_map is left holding the blue layer.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(texture[i] & 0x1F, map[i]) << i;
    for (int i = 0; i < 65536; ++i) ASSERT_EQ((texture[i] >> 5) & 1, 0) << "green is even at " << i;

    // The red layer is the first layer drawn from the start seed; green the second.
    testing::TestShow fresh;
    Show& f = fresh.s();
    make_height_layer(f);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(texture[i] >> 11, f.buffers.height_map[i]) << i;
    make_height_layer(f);
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ((texture[i] >> 6) & 0x1F, f.buffers.height_map[i]) << i;
    make_height_layer(f);
    EXPECT_EQ(f.random.random_seed, seed_after);

    // Each layer tiles: row 255 matches row 0 nearly everywhere (the first pass sets most of
    // the border).
    int matching = 0;
    for (int x = 0; x < 256; ++x) matching += texture[255 * 256 + x] == texture[x];
    EXPECT_GT(matching, 200);
}

} // namespace
} // namespace retrace
