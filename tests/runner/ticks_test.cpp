// The tick routines' stops, wraps and cadences.
#include <gtest/gtest.h>

#include "runner/runner.h"
#include "support/test_show.h"

namespace retrace {
namespace {

struct TickTest : ::testing::Test {
    testing::TestShow t{{}, false};
    Show& s = t.s();
    Anim& a = s.anim;
};

TEST_F(TickTest, TitleSlideStopsAtZero) {
    a.title_slide = 640;
    // The clock gains 8 a tick (200 * 8 = 1600) and the object offset 522; both totals count all
    // 200 ticks, even those after the slide has stopped.
    for (int i = 0; i < 200; ++i) tick_s1(s);
    EXPECT_EQ(a.title_slide, 0);
    EXPECT_EQ(a.scene_clock, 1600);
    EXPECT_EQ(s.view.object_offset_x, 200 * 522);
}

TEST_F(TickTest, GreetingAdvancesEverySixtiethTick) {
    static const uint8_t table[64] = {};
    a.text_ptr = table;
    for (int i = 0; i < 59; ++i) tick_s2(s);
    EXPECT_EQ(a.text_ptr, table);
    tick_s2(s);
    EXPECT_EQ(a.text_ptr, table + 12);
    EXPECT_EQ(a.greeting_timer, 0);
}

TEST_F(TickTest, S9ParametersStopBelow5500) {
    a.shape_param_a = 200;
    a.shape_param_b = 0;
    // 5400 is 200 + 52 * 100: both parameters move on the same 52 ticks, and the other 48 change
    // neither, since one more step would bring the first to 5500.
    for (int i = 0; i < 100; ++i) tick_s9(s);
    EXPECT_EQ(a.shape_param_a, 5400);
    EXPECT_EQ(a.shape_param_b, 52 * 120);
    const int32_t b = a.shape_param_b;
    tick_s9(s);
    EXPECT_EQ(a.shape_param_a, 5400);
    EXPECT_EQ(a.shape_param_b, b);
}

TEST_F(TickTest, S12StepsStartOnTheTickThatReaches2000) {
    a.scene_clock = 1980;
    a.shape_param_a = 18000;
    a.shape_param_c = 10000;
    // The clock is advanced before it is tested: 1980 becomes 2000 and the first steps of 120 and
    // 160 follow in the same tick. The loop below ends at 51 steps for c and 88 for a.
    tick_s12(s);
    EXPECT_EQ(a.scene_clock, 2000);
    EXPECT_EQ(a.shape_param_c, 9880);
    EXPECT_EQ(a.shape_param_a, 17840);
    EXPECT_EQ(a.anim_frame_a, 1);
    EXPECT_EQ(a.anim_frame_b, 0);
    for (int i = 0; i < 200; ++i) tick_s12(s);
    EXPECT_EQ(a.shape_param_c, 3880);
    EXPECT_EQ(a.shape_param_a, 3920);
}

TEST_F(TickTest, S3TimerWrapsAt16Bits) {
    a.s3_timer = -32768;
    tick_s3(s);
    EXPECT_EQ(a.s3_timer, 32767);
}

TEST_F(TickTest, S11StopsTheFirstCounterAt20400Signed) {
    // The first tick reaches 20380 and moves both counters; the second reaches 20400 and moves
    // only anim_frame_b.
    a.scene_clock = 20360;
    tick_s11(s);
    EXPECT_EQ(a.anim_frame_a, 1);
    tick_s11(s);
    EXPECT_EQ(a.scene_clock, 20400);
    EXPECT_EQ(a.anim_frame_a, 1);
    EXPECT_EQ(a.anim_frame_b, 2);
}

} // namespace
} // namespace retrace
