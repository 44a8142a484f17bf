/*
 * Checks the two embedded nibble pictures and the S3 reveal that blends them with a texture. The
 * helpers decode the picture bytes themselves, so expected pixels don't come from the drawing
 * code. The blending steps and the screen texture capture are first tested alone on pattern-filled
 * pages. Then SceneDriver runs the whole scene at one tick a frame, and chosen frames are compared
 * with each other and with the prepared second page.
 */
#include <gtest/gtest.h>

#include <vector>

#include "embedded/picture_a_bin.h"
#include "embedded/picture_b_bin.h"
#include "fx2d/blend.h"
#include "runner/bytes.h"
#include "scene_driver.h"
#include "scenes/scenes.h"

namespace retrace {
namespace {

using testing::negation;
using testing::saturating_sum;
using testing::SceneDriver;

// Two pixels share a byte after the 20-byte colour table, the even one in the low half: pixel 3 is
// the high half of byte 21.
int nibble(const unsigned char* picture, int i) {
    const int byte = picture[20 + i / 2];
    return i % 2 == 0 ? byte & 15 : byte >> 4;
}
// Entries are 16-bit words at the start of the picture, so n has to stay below 10; entry 10 would
// read pixel bytes.
Pixel table_colour(const unsigned char* picture, int n) {
    return load_u16(picture + 2 * n);
}

TEST(RevealPictures, TablesHoldTheTenGreysAndPixelsUseOnlyZeroToNine) {
    const Pixel greys[10] = {0x0000, 0x0861, 0x2945, 0x39E7, 0x4A69,
                             0x528A, 0x52AA, 0x5ACB, 0x632C, 0xFFFF};
    struct Picture {
        const unsigned char* bytes;
        std::size_t size;
        int pixels;
    };
    for (const Picture& p : {Picture{picture_a_bin, picture_a_bin_size, 320 * 117},
                             Picture{picture_b_bin, picture_b_bin_size, 160 * 150}}) {
        // Half a byte per pixel: picture_a takes 20 + 37440 / 2 = 18740 bytes and picture_b 20 +
        // 24000 / 2 = 12020.
        ASSERT_EQ(p.size, 20u + p.pixels / 2);
        for (int n = 0; n < 10; ++n) EXPECT_EQ(table_colour(p.bytes, n), greys[n]);
        int counts[16] = {};
        for (int i = 0; i < p.pixels; ++i) ++counts[nibble(p.bytes, i)];
        for (int n = 10; n < 16; ++n) EXPECT_EQ(counts[n], 0) << n;
        // Both are pictures with a see-through part and shading over several greys.
        EXPECT_GT(counts[9], p.pixels / 10);
        int greys_used = 0;
        for (int n = 0; n < 9; ++n) greys_used += counts[n] > 0;
        EXPECT_GE(greys_used, 7);
    }
}

struct RevealTest : ::testing::Test {
    testing::TestShow t;
    Show& s = t.s();
    Pixel* page() { return s.buffers.back_buffer; }
    Pixel* second_page() { return s.buffers.back_buffer + page_pixels; }
    void SetUp() override {
        build_saturation_tables(s);
        testing::fill_pattern(s.buffers.texture_b, texture_pixels, 21);
    }
};

TEST_F(RevealTest, PictureBKeepsValuesFromBeforePictureAAndShowsThemInPositive) {
    testing::fill_pattern(second_page(), page_pixels, 22);
    const std::vector<Pixel> negative(second_page(), second_page() + page_pixels);
    // Has to come before draw_picture_a, which overwrites pixels that both pictures cover; the
    // kept values must be the ones without picture_a. The page itself is only read.
    keep_picture_b(s, 40, 80);
    EXPECT_EQ(std::vector<Pixel>(second_page(), second_page() + page_pixels), negative);

    draw_picture_a(s, 60, 0);
    // picture_a: in 117 full rows from row 60, p := -(colour + p) where opaque.
    for (int i = 0; i < page_pixels; ++i) {
        const int a = i - 60 * 320;
        // Row 60 starts at a = 0, so a is negative above the picture; the range tests come first
        // to keep nibble inside the pixel data.
        const bool opaque = a >= 0 && a < 320 * 117 && nibble(picture_a_bin, a) != 9;
        const Pixel expected =
            opaque ? negation(saturating_sum(table_colour(picture_a_bin, nibble(picture_a_bin, a)),
                                             negative[i]))
                   : negative[i];
        ASSERT_EQ(second_page()[i], expected) << i;
    }

    // The visible page starts as a copy, so a pixel that apply_picture_b leaves alone still equals
    // the second page.
    std::copy(second_page(), second_page() + page_pixels, page());
    apply_picture_b(s, 40, 80);
    int overlapping = 0;
    for (int i = 0; i < page_pixels; ++i) {
        const int r = i / 320 - 40, k = i % 320 - 80;
        const bool inside = r >= 0 && r < 150 && k >= 0 && k < 160;
        if (inside && nibble(picture_b_bin, r * 160 + k) != 9) {
            const Pixel colour = table_colour(picture_b_bin, nibble(picture_b_bin, r * 160 + k));
            // The kept value is negated back before the grey is added, and picture_a doesn't show
            // through even where it changed the second page.
            ASSERT_EQ(page()[i], saturating_sum(colour, negation(negative[i]))) << r << "," << k;
            overlapping +=
                i / 320 >= 60 && i / 320 < 177 && nibble(picture_a_bin, i - 60 * 320) != 9;
        } else {
            ASSERT_EQ(page()[i], second_page()[i]) << i;
        }
    }
    EXPECT_GT(overlapping, 1000); // the case where the order of the steps shows
}

// Texture column c comes from page column c + c / 4, so column 255 reads 255 + 63 = 318. Rows map
// one to one; rows 240 to 255 come from the first 16 rows of the second page.
TEST_F(RevealTest, ScreenTextureTakesFourColumnsOfFiveAndRunsOnIntoTheSecondPage) {
    for (int i = 0; i < 2 * page_pixels; ++i)
        page()[i] = static_cast<Pixel>(i / 320 * 1000 + i % 320);
    capture_screen_texture(s);
    struct Case {
        int texture_row, texture_column, page_row, page_column;
    };
    const Case cases[] = {
        {0, 0, 0, 0},     {0, 3, 0, 3},      {0, 4, 0, 5},     {0, 7, 0, 8},
        {0, 255, 0, 318}, {239, 8, 239, 10}, {240, 0, 240, 0}, {255, 254, 255, 317},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.buffers.screen_texture[c.texture_row * 256 + c.texture_column],
                  static_cast<Pixel>(c.page_row * 1000 + c.page_column))
            << c.texture_row << "," << c.texture_column;
    const int row_zero_columns[8] = {0, 1, 2, 3, 5, 6, 7, 8};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(s.buffers.screen_texture[j], row_zero_columns[j]);
}

TEST_F(RevealTest, FadesInPausesLaysPictureBOverAndKeepsTheResult) {
    SceneDriver driver(s, tick_s3, 31, [](uint64_t k) { return static_cast<uint32_t>(k); });
    // The first and last frame of each stretch: fade 1 and 30, pause 31 and 81, the picture_b
    // frame 82, hold 83 and 112.
    driver.keep_frames({1, 30, 31, 81, 82, 83, 112});
    scene_reveal(s);
    // One tick a frame: 30 fade frames (timer 31 to 1), 51 pause frames (to -50), the one
    // unpaced present with picture_b, 30 hold frames (to -80).
    EXPECT_EQ(driver.frames(), 112u);
    // There are 112 presents but 111 paced frames, since one isn't paced: 31 - 111 = -80.
    EXPECT_EQ(s.anim.s3_timer, -80);

    // Level 31 saturates red and blue and lifts green to 62 or 63 everywhere.
    for (Pixel p : driver.frame(1)) ASSERT_GE(p, 0xFFDF);
    // The pause repeats the last fade frame, so the page still carries that frame's grey when
    // picture_b is laid over it.
    EXPECT_EQ(driver.frame(30), driver.frame(31));
    EXPECT_EQ(driver.frame(30), driver.frame(81));
    // The last fade frame adds level 2 to the prepared page.
    for (int i = 0; i < page_pixels; ++i)
        ASSERT_EQ(driver.frame(30)[i], saturating_sum(second_page()[i], grey_colour(2))) << i;

    // Frame 82 is picture_b over the faded page; the hold shows it unchanged.
    int changed = 0;
    for (int i = 0; i < page_pixels; ++i) {
        const int r = i / 320 - 40, k = i % 320 - 80;
        const bool b =
            r >= 0 && r < 150 && k >= 0 && k < 160 && nibble(picture_b_bin, r * 160 + k) != 9;
        if (!b) {
            ASSERT_EQ(driver.frame(82)[i], driver.frame(81)[i]) << i;
        } else {
            // Positive: the grey added to the texture as it is, whatever picture_a drew there.
            const Pixel texel = s.buffers.texture_b[(i / 320) * 256 + (i % 320) % 256];
            const Pixel colour = table_colour(picture_b_bin, nibble(picture_b_bin, r * 160 + k));
            ASSERT_EQ(driver.frame(82)[i], saturating_sum(colour, texel)) << r << "," << k;
        }
        changed += driver.frame(82)[i] != driver.frame(81)[i];
    }
    EXPECT_GT(changed, 5000);
    EXPECT_EQ(driver.frame(83), driver.frame(82));
    EXPECT_EQ(driver.frame(112), driver.frame(82));
    EXPECT_EQ(std::vector<Pixel>(s.buffers.saved_frame, s.buffers.saved_frame + page_pixels),
              driver.frame(112));
    EXPECT_EQ(s.buffers.screen_texture[256 * 10 + 4], driver.frame(112)[320 * 10 + 5]);
}

TEST_F(RevealTest, SecondPageIsTheNegatedTextureLaidOutWithPictureA) {
    SceneDriver driver(s, tick_s3, 31, [](uint64_t k) { return static_cast<uint32_t>(k); });
    // The second page is ready before the first present, so one frame is enough; StopScene unwinds
    // the scene from there.
    driver.stop_after(1);
    try {
        scene_reveal(s);
    } catch (const testing::StopScene&) {
    }
    // Rows above and below picture_a hold the negated texture, each row 256 + 64 texels.
    for (int row : {0, 59, 177, 239})
        for (int x = 0; x < 320; ++x)
            ASSERT_EQ(second_page()[row * 320 + x],
                      negation(s.buffers.texture_b[row * 256 + x % 256]))
                << row << "," << x;
}

} // namespace
} // namespace retrace
