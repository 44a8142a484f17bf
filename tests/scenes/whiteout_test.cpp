#include <gtest/gtest.h>

#include <vector>

#include "fx2d/blend.h"
#include "scene_driver.h"
#include "scenes/scenes.h"

namespace retrace {
namespace {

using testing::SceneDriver;

struct WhiteoutTest : ::testing::Test {
    testing::TestShow t;
    Show& s = t.s();
    void SetUp() override { build_saturation_tables(s); }
    std::vector<Pixel> page() const {
        return {s.buffers.back_buffer, s.buffers.back_buffer + page_pixels};
    }
};

TEST_F(WhiteoutTest, GreyHasRedCGreenTwoCBlueC) {
    EXPECT_EQ(grey_colour(0), 0x0000);
    EXPECT_EQ(grey_colour(1), 0x0841);
    EXPECT_EQ(grey_colour(25), (25 << 11) | (50 << 5) | 25);
    EXPECT_EQ(grey_colour(31), 0xFFDF);
}

TEST_F(WhiteoutTest, AddGreySaturatesEachChannelOnItsOwn) {
    struct Case {
        Pixel pixel, grey, expected;
    };
    const Case cases[] = {
        {0xFFFF, grey_colour(25), 0xFFFF},
        {0x001F, grey_colour(3), (3 << 11) | (6 << 5) | 31}, // blue stays 31, red and green rise
        {0x1234, grey_colour(0), 0x1234},
        {(30 << 11) | (62 << 5) | 2, grey_colour(2), (31 << 11) | (63 << 5) | 4},
    };
    for (const Case& c : cases) {
        std::fill(s.buffers.back_buffer, s.buffers.back_buffer + 2 * page_pixels, c.pixel);
        add_grey(s, c.grey);
        for (int i = 0; i < page_pixels; ++i)
            ASSERT_EQ(s.buffers.back_buffer[i], c.expected) << std::hex << c.pixel;
        // Only the visible page is brightened.
        EXPECT_EQ(s.buffers.back_buffer[page_pixels], c.pixel);
    }
}

TEST_F(WhiteoutTest, AddGreyOverAPictureMatchesTheChannelRule) {
    testing::fill_pattern(s.buffers.back_buffer, page_pixels, 11);
    const std::vector<Pixel> before = page();
    add_grey(s, grey_colour(13));
    for (int i = 0; i < page_pixels; ++i)
        ASSERT_EQ(s.buffers.back_buffer[i], testing::saturating_sum(before[i], grey_colour(13)))
            << i;
}

// Frames of one tick each, except that the frame after frame `jump_after` runs two.
uint32_t jump_after = 0;
uint32_t ticks_with_a_jump(uint64_t k) {
    return static_cast<uint32_t>(k) + (jump_after && k > jump_after ? 1 : 0);
}

TEST_F(WhiteoutTest, FirstFrameAddsBlackAndTheLevelTwentySixEndsTheScene) {
    struct Case {
        uint32_t jump_after; // 0: no frame runs two ticks
        uint64_t frames;     // frames the scene shows
        int32_t fade_step;   // where the scene leaves it
    };
    const Case cases[] = {
        {0, 26, 26},  // level 25 drawn on frame 26, which raises the level to 26
        {25, 26, 27}, // frame 26 raises it from 25 to 27: the scene still ends after it
        {24, 25, 26}, // frame 25 jumps from 24 to 26: ends without drawing level 25
    };
    for (const Case& c : cases) {
        testing::fill_pattern(s.buffers.back_buffer, page_pixels, 12);
        const std::vector<Pixel> start = page();
        jump_after = c.jump_after;
        SceneDriver driver(s, tick_s2, 13, ticks_with_a_jump);
        driver.keep_frames({1, 2});
        s.anim.fade_step = 99; // the scene starts its own count
        scene_whiteout(s);
        EXPECT_EQ(driver.frames(), c.frames) << "jump after " << c.jump_after;
        EXPECT_EQ(s.anim.fade_step, c.fade_step) << "jump after " << c.jump_after;
        EXPECT_EQ(driver.frame(1), start);
        EXPECT_NE(driver.frame(2), start);
        // The additions pile up: by the end every pixel has burnt out to white or nearly.
        for (Pixel p : page()) ASSERT_GE(p, 0xF79E) << "jump after " << c.jump_after;
    }
}

} // namespace
} // namespace retrace
