// Saturating pixel sums and the page blends.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fx2d/blend.h"
#include "support/test_show.h"

namespace retrace {
namespace {

struct BlendTest : ::testing::Test {
    testing::TestShow t;
    Show& s = t.s();
    Buffers& b = s.buffers;

    BlendTest() { build_saturation_tables(s); }
    Pixel* visible() { return b.back_buffer; }
    Pixel* second() { return b.back_buffer + 76800; }
};

TEST_F(BlendTest, SaturatedSums) {
    struct Case {
        Pixel first, second, sum;
    };
    const Case cases[] = {
        {0xF800, 0xF800, 0xF800}, // red clamps at 31
        {0x07E0, 0x0020, 0x07E0}, // green clamps at 63
        {0x001F, 0x0001, 0x001F}, // blue clamps at 31
        {0x0841, 0x0841, 0x1082}, // each channel doubles
        {0xFFFF, 0x0000, 0xFFFF}, {0xFFFF, 0x1234, 0xFFFF}, {0x0000, 0xFFFF, 0xFFFF},
        {0x1234, 0x0000, 0x1234}, {0x7800, 0x8000, 0xF800}, // red 15 + 16 = 31 exactly
        {0x03E0, 0x0400, 0x07E0},                           // green 31 + 32 = 63 exactly
        {0x000F, 0x0010, 0x001F},                           // blue 15 + 16 = 31 exactly
        {0x8010, 0x8010, 0xF81F},                           // red and blue clamp, green stays 0
        {0x0400, 0x0400, 0x07E0}, // green 32 + 32 clamps without touching red
        {0x0010, 0x0010, 0x001F}, // blue 16 + 16 clamps without touching green
    };
    for (const Case& c : cases) {
        EXPECT_EQ(add_pixels_saturated(s, c.first, c.second), c.sum)
            << std::hex << c.first << " + " << c.second;
        EXPECT_EQ(add_pixels_saturated(s, c.second, c.first), c.sum)
            << std::hex << c.second << " + " << c.first;
    }
}

TEST_F(BlendTest, TablesHoldClampedFields) {
    const uint8_t* high = b.saturation_tables;
    const uint8_t* low = high + 65536;
    struct Case {
        int a, b, high, low;
    };
    // high: (a & F8h) + (b & F8h) clamped at F8h; low: (a & 1Fh) + (b & 1Fh) clamped at 1Fh.
    for (const Case& c :
         {Case{0xF8, 0x08, 0xF8, 0x1F}, Case{0x10, 0x08, 0x18, 0x18}, Case{0x07, 0x07, 0x00, 0x0E},
          Case{0xFF, 0xFF, 0xF8, 0x1F}, Case{0x80, 0x80, 0xF8, 0x00}, Case{0xE5, 0x03, 0xE0, 0x08},
          Case{0x00, 0x00, 0x00, 0x00}}) {
        EXPECT_EQ(high[c.a * 256 + c.b], c.high) << std::hex << c.a << "," << c.b;
        EXPECT_EQ(low[c.a * 256 + c.b], c.low) << std::hex << c.a << "," << c.b;
    }
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(high[a * 256 + v], high[v * 256 + a]);
            ASSERT_EQ(low[a * 256 + v], low[v * 256 + a]);
            ASSERT_EQ(high[a * 256 + v] & 0x07, 0);
            ASSERT_EQ(low[a * 256 + v] & 0xE0, 0);
        }
}

// The page loops compute the sums without the tables; over every pair of high bytes and every
// pair of low bytes they must give what add_pixels_saturated gives through them.
TEST_F(BlendTest, PageBlendsMatchTheTableSumOnEveryBytePair) {
    std::mt19937 random(99);
    std::vector<Pixel> p(65536), q(65536);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 65536; ++i) {
            const auto r = static_cast<uint16_t>(random());
            const int a = i >> 8, c = i & 0xFF;
            // Rounds 0 and 1 sweep the high bytes, 2 and 3 the low bytes; the other bytes are
            // noise.
            if (round < 2) {
                p[i] = static_cast<Pixel>(a << 8 | (r & 0xFF));
                q[i] = static_cast<Pixel>(c << 8 | (r >> 8));
            } else {
                p[i] = static_cast<Pixel>((r & 0xFF00) | a);
                q[i] = static_cast<Pixel>((r << 8) | c);
            }
        }
        for (int half = 0; half < 2; ++half) {
            const int from = half * 32768;
            std::copy(p.begin() + from, p.begin() + from + 32768, visible());
            std::copy(q.begin() + from, q.begin() + from + 32768, second());
            std::fill(visible() + 32768, visible() + 76800, Pixel{0});
            std::fill(second() + 32768, second() + 76800, Pixel{0});
            if (round % 2 == 0) {
                blend_pages(s);
            } else {
                blend_pages_masked(s);
            }
            for (int k = 0; k < 32768; ++k)
                ASSERT_EQ(visible()[k], add_pixels_saturated(s, p[from + k], q[from + k]))
                    << std::hex << p[from + k] << " + " << q[from + k] << " round " << round;
        }
    }
}

TEST_F(BlendTest, BlackLayerLeavesThePictureAndWhiteLayerWhitensIt) {
    std::mt19937 random(5);
    std::vector<Pixel> picture(76800);
    for (Pixel& v : picture) v = static_cast<Pixel>(random());
    picture[0] = 0;
    picture[76799] = 0;

    for (auto blend : {blend_pages, blend_pages_masked}) {
        std::copy(picture.begin(), picture.end(), visible());
        std::fill(second(), second() + 76800, Pixel{0});
        blend(s);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), visible()));
    }
    for (auto blend : {blend_pages, blend_pages_masked}) {
        std::copy(picture.begin(), picture.end(), visible());
        std::fill(second(), second() + 76800, Pixel{0xFFFF});
        blend(s);
        EXPECT_EQ(std::count(visible(), visible() + 76800, Pixel{0xFFFF}), 76800);
        EXPECT_EQ(std::count(second(), second() + 76800, Pixel{0xFFFF}), 76800); // layer unchanged
    }
}

// After the visible page moved one row on, one spare row lies in front of it and 4 bytes
// follow the second page; the blends touch neither, and pixel 0 is blended like any other.
TEST_F(BlendTest, BlendsStayInsideTheTwoPages) {
    Pixel* allocation = b.back_buffer_allocation;
    constexpr int allocation_pixels = 307844 / 2;
    for (auto blend : {blend_pages, blend_pages_masked}) {
        std::fill(allocation, allocation + allocation_pixels, Pixel{0x0841});
        b.back_buffer = allocation + 320;
        blend(s);
        for (int k = 0; k < 320; ++k) ASSERT_EQ(allocation[k], 0x0841) << k;
        for (int k = 0; k < 76800; ++k) ASSERT_EQ(visible()[k], 0x1082) << k;
        for (int k = 0; k < 76800; ++k) ASSERT_EQ(second()[k], 0x0841) << k;
        EXPECT_EQ(allocation[allocation_pixels - 2], 0x0841);
        EXPECT_EQ(allocation[allocation_pixels - 1], 0x0841);
    }
}

TEST_F(BlendTest, MaskedBlendSkipsOnlyBlackLayerPixels) {
    std::fill(visible(), visible() + 76800, Pixel{0x0000});
    std::fill(second(), second() + 76800, Pixel{0x0000});
    second()[0] = 0x0001;
    second()[500] = 0x0800;
    second()[76799] = 0xF000;
    blend_pages_masked(s);
    EXPECT_EQ(visible()[0], 0x0001);
    EXPECT_EQ(visible()[500], 0x0800);
    EXPECT_EQ(visible()[76799], 0xF000);
    EXPECT_EQ(std::count(visible(), visible() + 76800, Pixel{0}), 76800 - 3);
}

} // namespace
} // namespace retrace
