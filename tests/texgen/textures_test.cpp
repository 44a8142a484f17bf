// Picture expansion, the wrapping blur, and what the start-up script leaves in its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "support/test_show.h"
#include "texgen/texgen.h"

namespace retrace {
namespace {

struct TextureTest : ::testing::Test {
    testing::TestShow t;
    Show& s = t.s();

    static void fill(Pixel* texture, Pixel value) { std::fill(texture, texture + 65536, value); }
    void blur_once(Pixel* texture) {
        blur_margins(s, texture);
        blur_pass(s, texture);
    }
};

int at(int x, int y) {
    return y * 256 + x;
}

TEST_F(TextureTest, UniformTextureSurvivesBlurring) {
    Pixel* texture = s.buffers.texture_a;
    for (Pixel colour : {Pixel{0x0000}, Pixel{0xFFFF}, Pixel{0x7BEF}, Pixel{0x1234}}) {
        fill(texture, colour);
        blur_texture(s, texture);
        blur_texture(s, texture);
        ASSERT_EQ(std::count(texture, texture + 65536, colour), 65536) << colour;
    }
}

TEST_F(TextureTest, NoPassesLeaveTheTextureAlone) {
    Pixel* texture = s.buffers.texture_a;
    for (int i = 0; i < 65536; ++i) texture[i] = static_cast<Pixel>(i * 7919);
    s.random.blur_passes = 0;
    blur_texture(s, texture);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(texture[i], static_cast<Pixel>(i * 7919));
}

// A single white pixel lights exactly the eight pixels that take it as a neighbour, each with
// red 3, green 7, blue 3; the white pixel itself turns black. The neighbours follow the linear
// pixel order modulo 65536, which is what the cases at the edges show.
TEST_F(TextureTest, SingleWhitePixelSpreadsToItsEightNeighbours) {
    struct Case {
        const char* where;
        int white;
        std::set<int> lit;
    };
    const Case cases[] = {
        {"inside",
         at(10, 10),
         {at(9, 9), at(10, 9), at(11, 9), at(9, 10), at(11, 10), at(9, 11), at(10, 11),
          at(11, 11)}},
        // Column 255 of row 20: the pixels of column 0 that see it sit in rows 20, 21 and 22.
        {"column 255",
         at(255, 20),
         {at(254, 19), at(255, 19), at(0, 20), at(254, 20), at(0, 21), at(254, 21), at(255, 21),
          at(0, 22)}},
        // Column 0 of row 20: seen from column 255 of rows 18, 19 and 20.
        {"column 0",
         at(0, 20),
         {at(255, 18), at(0, 19), at(1, 19), at(255, 19), at(1, 20), at(255, 20), at(0, 21),
          at(1, 21)}},
        // Pixel 65279 is the upper-left neighbour of pixel 0.
        {"pixel 65279", 65279, {65022, 65023, 65024, 65278, 65280, 65534, 65535, 0}},
        // Pixel 256 is the lower-right neighbour of pixel 65535.
        {"pixel 256", 256, {65535, 0, 1, 255, 257, 511, 512, 513}},
        // Rows 0 and 255 meet through the margin rows.
        {"pixel 0", 0, {65279, 65280, 65281, 65535, 1, 255, 256, 257}},
    };
    Pixel* texture = s.buffers.texture_c;
    for (const Case& c : cases) {
        fill(texture, 0);
        texture[c.white] = 0xFFFF;
        blur_once(texture);
        std::set<int> lit;
        for (int i = 0; i < 65536; ++i) {
            if (texture[i] == 0) continue;
            lit.insert(i);
            EXPECT_EQ(texture[i], (3 << 11) | (7 << 5) | 3) << c.where << " pixel " << i;
        }
        EXPECT_EQ(lit, c.lit) << c.where;
        EXPECT_EQ(texture[c.white], 0) << c.where;
    }
}

TEST_F(TextureTest, MeanRoundsDownPerField) {
    // Seven neighbours of (100, 100) at full red and one at 0 give 31 * 7 / 8 = 27; fields never
    // borrow from one another.
    Pixel* texture = s.buffers.texture_d;
    fill(texture, 0);
    const int neighbours[] = {at(99, 99),   at(100, 99), at(101, 99), at(99, 100),
                              at(101, 100), at(99, 101), at(100, 101)};
    for (int n : neighbours) texture[n] = 0xF800 | 0x001F;
    texture[at(101, 101)] = 0x07E0;
    blur_once(texture);
    EXPECT_EQ(texture[at(100, 100)], (27 << 11) | (7 << 5) | 27);
}

TEST_F(TextureTest, FastPassMatchesThePlainPass) {
    std::mt19937 random(1234);
    Pixel* fast = s.buffers.texture_a;
    Pixel* plain = s.buffers.texture_b;
    for (int round = 0; round < 12; ++round) {
        // Noise of every kind, from full-range pixels to saturated fields and sparse dots.
        for (int i = 0; i < 65536; ++i) {
            const auto r = static_cast<uint32_t>(random()); // 32 bits in an unsigned long
            switch (round % 4) {
            case 0:
                fast[i] = static_cast<Pixel>(r);
                break;
            case 1:
                fast[i] = (r & 1) ? 0xFFFF : 0x0000;
                break;
            case 2:
                fast[i] = static_cast<Pixel>(r | 0xF81F);
                break;
            default:
                fast[i] = (r % 97 == 0) ? static_cast<Pixel>(r >> 16) : 0;
                break;
            }
        }
        std::memcpy(plain, fast, 131072);
        for (int pass = 0; pass < 3; ++pass) {
            blur_margins(s, fast);
            blur_pass(s, fast);
            blur_margins(s, plain);
            blur_pass_reference(s, plain);
            ASSERT_EQ(std::memcmp(fast, plain, 131072), 0) << "round " << round << " pass " << pass;
        }
    }
}

TEST_F(TextureTest, MarginsWrapTheRows) {
    Pixel* texture = s.buffers.texture_a;
    for (int i = 0; i < 65536; ++i) texture[i] = static_cast<Pixel>(i);
    blur_margins(s, texture);
    const Pixel* work = s.buffers.blur_work;
    for (int x = 0; x < 256; ++x) {
        ASSERT_EQ(work[x], at(x, 255));
        ASSERT_EQ(work[257 * 256 + x], at(x, 0));
    }
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(work[256 + i], i);
}

TEST_F(TextureTest, ExpandImageDoublesAndTilesThePicture) {
    for (int picture = 0; picture < 3; ++picture) {
        expand_image(s, picture);
        const uint8_t* image = paletted_image(picture);
        const Pixel* work = s.buffers.texture_work;
        for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}, {17, 40}}) {
            const int index = image[512 + y * 64 + x];
            const Pixel colour = static_cast<Pixel>(image[2 * index] | (image[2 * index + 1] << 8));
            for (int ty : {0, 128})
                for (int tx : {0, 128})
                    for (int dy : {0, 1})
                        for (int dx : {0, 1})
                            EXPECT_EQ(work[at(tx + 2 * x + dx, ty + 2 * y + dy)], colour)
                                << "picture " << picture << " source " << x << "," << y;
        }
    }
}

TEST_F(TextureTest, EnlargeQuarterReadsOnlyTheTopLeftQuarter) {
    Pixel* work = s.buffers.texture_work;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            work[at(x, y)] = (x < 128 && y < 128) ? static_cast<Pixel>(y * 128 + x) : 0xFFFF;
    Pixel* destination = s.buffers.texture_d;
    enlarge_quarter(s, destination);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(destination[at(x, y)], (y / 2) * 128 + x / 2) << x << "," << y;
}

TEST_F(TextureTest, StartUpScriptFillsItsBuffers) {
    std::fill(s.buffers.title_strip_a, s.buffers.title_strip_a + 28800, Pixel{0xABCD});
    make_textures(s);
    const Buffers& b = s.buffers;
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(static_cast<Pixel>(b.texture_a[i] + b.texture_a_neg[i]), 0) << i;
        ASSERT_EQ(static_cast<Pixel>(b.texture_b[i] + b.texture_b_neg[i]), 0) << i;
    }
    // The title strip takes byte b of the title image as b * 256 + 255, and no more.
    const uint8_t* title = title_image();
    int shape = 0;
    for (int i = 0; i < 14400; ++i) {
        ASSERT_TRUE(title[i] == 0 || title[i] == 255) << i;
        ASSERT_EQ(b.title_strip_a[i], title[i] ? 0xFFFF : 0x00FF) << i;
        shape += title[i] != 0;
    }
    for (int i = 14400; i < 28800; ++i) ASSERT_EQ(b.title_strip_a[i], 0xABCD) << i;
    EXPECT_GT(shape, 500);

    // Blurring mixes each texture's palette into more colours than the palette has.
    for (const Pixel* texture : {b.texture_a, b.texture_b, b.texture_c, b.texture_d}) {
        std::set<Pixel> colours(texture, texture + 65536);
        EXPECT_GT(colours.size(), 300u);
    }
    EXPECT_NE(std::memcmp(b.texture_a, b.texture_c, 131072), 0);
    EXPECT_NE(std::memcmp(b.texture_c, b.texture_d, 131072), 0);
}

// Everything the start-up script makes, byte for byte, against digests of the textures as
// the show has always made them: any change to the random draws' order, the height map's
// clamps or the blur's rounding moves them. The random state left after all the draws is
// part of the result (a later texture would start elsewhere).
TEST_F(TextureTest, StartUpScriptMakesTheSameTexturesAsEver) {
    auto digest = [](const Pixel* texture) {
        uint64_t h = 1469598103934665603ull;
        const auto* bytes = reinterpret_cast<const uint8_t*>(texture);
        for (size_t i = 0; i < 131072; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
        return h;
    };
    make_textures(s);
    const Buffers& b = s.buffers;
    const struct {
        const char* name;
        const Pixel* texture;
        uint64_t digest;
    } expected[] = {{"a", b.texture_a, 0xc0f166c94c4658f8ull},
                    {"b", b.texture_b, 0x6c3eed53a6246521ull},
                    {"c", b.texture_c, 0x7569887240b15928ull},
                    {"d", b.texture_d, 0xdc3247504a24ff7cull}};
    for (const auto& e : expected) EXPECT_EQ(digest(e.texture), e.digest) << "texture_" << e.name;
    EXPECT_EQ(s.random.random_seed, 13269);
    EXPECT_EQ(s.random.displacement_range, 10);
}

// Negation is of the whole 16-bit value, not of the channels.
TEST_F(TextureTest, NegationIsTwosComplement) {
    const std::pair<Pixel, Pixel> cases[] = {{0x0000, 0x0000}, {0x0001, 0xFFFF}, {0x8000, 0x8000},
                                             {0xFFFF, 0x0001}, {0x0020, 0xFFE0}, {0x1234, 0xEDCC}};
    Pixel* source = s.buffers.texture_a;
    Pixel* negated = s.buffers.texture_a_neg;
    fill(source, 0x5555);
    for (size_t i = 0; i < std::size(cases); ++i) source[65535 - i] = cases[i].first;
    negate_texture(source, negated);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(negated[65535 - i], cases[i].second) << cases[i].first;
    EXPECT_EQ(negated[0], 0xAAAB);
}

} // namespace
} // namespace retrace
