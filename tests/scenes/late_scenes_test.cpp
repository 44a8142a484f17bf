// Scenes S10 to S12: when the disc players start and what texture exchanges they leave,
// and the keystroke cuts with the exchange S12 undoes.
#include <cstring>
#include <vector>

#include "data/texts.h"
#include "fx2d/spans.h"
#include "render3d/render3d.h"
#include "scene_fixture.h"

namespace retrace {
namespace {

const uint8_t* poem_line(int n) {
    return poem_lines.data() + poem_line_bytes * n;
}

struct Roles {
    Pixel* a;
    Pixel* b;
    Pixel* a_neg;
    Pixel* b_neg;
};
Roles roles(const Show& s) {
    const Buffers& b = s.buffers;
    return {b.texture_a, b.texture_b, b.texture_a_neg, b.texture_b_neg};
}

// The state S10 starts from, as the script leaves it after S9.
void enter_s10(testing::SceneShow& show) {
    Show& s = show.s();
    show.prepare_middle();
    begin_s4(s);
    s.anim.text_ptr = poem_line(11);
    s.anim.scene_clock = 15500;
    s.anim.anim_frame_a = 0;
    s.anim.anim_frame_b = 60;
    set_tick_routine(s, tick_s4, 20);
}

TEST(LateScenes, S10FirstPlaysDiscFrameOneAndFlipsTheTextureOnEveryWrap) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_s10(show);
    // Every texture the ring can wear is black, so the page shows nothing but inversions.
    const Pixel* texture_a = s.buffers.texture_a;
    for (Pixel* t : {s.buffers.texture_a, s.buffers.texture_a_neg, s.buffers.texture_c})
        std::memset(t, 0, texture_pixels * sizeof(Pixel));
    std::memset(s.buffers.back_buffer, 0, page_bytes);

    std::vector<Pixel> first_played;
    std::vector<int> lit; // non-black pixels of each presented frame
    show.after_present = [&](Show& shown) {
        const Pixel* page = shown.buffers.back_buffer;
        int n = 0;
        for (int i = 0; i < page_pixels; ++i) n += page[i] != 0;
        lit.push_back(n);
        if (first_played.empty() && show.frames.back().drawn_clock() >= 16400)
            first_played.assign(page, page + page_pixels);
    };
    scene_s10(s);

    ASSERT_FALSE(show.frames.empty());
    for (const auto& f : show.frames) ASSERT_EQ(f.ticks, 1u); // the schedule below assumes it
    std::vector<int32_t> flips;
    const Pixel* before = texture_a;
    for (size_t k = 0; k < show.frames.size(); ++k) {
        const auto& f = show.frames[k];
        if (f.drawn_clock() < 16400) {
            EXPECT_EQ(lit[k], 0) << f.drawn_clock();
        }
        if (f.texture_a != before) flips.push_back(f.drawn_clock());
        before = f.texture_a;
    }
    // Disc a wraps on the frames showing its frame 50, disc b on those showing 110.
    EXPECT_EQ(flips, (std::vector<int32_t>{17380, 17880, 18380, 18880, 19380, 19880}));
    EXPECT_EQ(s.buffers.texture_a, texture_a); // six exchanges: back where it started

    // The first frame played is disc frame 1: exactly its spans are inverted.
    ASSERT_EQ(first_played.size(), static_cast<size_t>(page_pixels));
    std::vector<Pixel> expected(page_pixels, 0);
    const uint32_t count = span_count(s, 1);
    ASSERT_GT(count, 0u);
    for (uint32_t i = 0; i < count; ++i) {
        const Span span = load_span(s, 1, i);
        for (uint32_t p = span.start / 2; p < (span.start + span.length) / 2; ++p)
            expected[p] = 0xFFFF;
    }
    EXPECT_EQ(first_played, expected);
    EXPECT_EQ(s.anim.text_ptr, poem_line(13));
}

// The state S11 starts from: S10's ring and path, the line pointer on line 13.
void enter_s11(testing::SceneShow& show) {
    Show& s = show.s();
    enter_s10(show);
    begin_s10(s);
    s.anim.text_ptr = poem_line(13);
    s.anim.scene_clock = 19900;
    set_tick_routine(s, tick_s11, 20);
}

TEST(LateScenes, S11WaitingKeystrokeCutsEachPartAfterOneFrame) {
    testing::SceneShow show(true);
    Show& s = show.s();
    enter_s11(show);
    const Roles entry = roles(s);
    scene_s11(s);

    ASSERT_EQ(show.frames.size(), 2u);
    EXPECT_EQ(show.frames[0].drawn_clock(), 19900);
    EXPECT_EQ(show.frames[0].text_ptr, poem_line(14));
    EXPECT_EQ(show.frames[1].drawn_clock(), 0);
    EXPECT_EQ(show.frames[1].text_ptr, poem_line(15));
    EXPECT_EQ(s.anim.scene_clock, 20);
    EXPECT_EQ(s.anim.anim_frame_b, 61);
    EXPECT_EQ(s.view.active_path_table, s.buffers.path_table);
    const Roles left = roles(s);
    EXPECT_EQ(left.a, entry.a);
    EXPECT_EQ(left.b, entry.b);
}

// The state S12 starts from, after S11.
void enter_s12(testing::SceneShow& show) {
    Show& s = show.s();
    show.prepare_middle();
    begin_s4(s);
    s.anim.text_ptr = poem_line(15);
    s.anim.scene_clock = 1000;
    s.anim.anim_frame_a = 0;
    s.anim.anim_frame_b = 60;
    set_tick_routine(s, tick_s12, 21);
}

TEST(LateScenes, S12WaitingKeystrokeShowsOneFrameAndTradesTexturesBack) {
    testing::SceneShow show(true);
    Show& s = show.s();
    enter_s12(show);
    const Roles entry = roles(s);
    scene_s12(s);

    ASSERT_EQ(show.frames.size(), 1u);
    EXPECT_EQ(show.frames[0].drawn_clock(), 1000);
    // The frame was drawn with the roles traded.
    EXPECT_EQ(show.frames[0].texture_a, entry.b);
    const Roles left = roles(s);
    EXPECT_EQ(left.a, entry.a);
    EXPECT_EQ(left.b, entry.b);
    EXPECT_EQ(left.a_neg, entry.a_neg);
    EXPECT_EQ(left.b_neg, entry.b_neg);
    EXPECT_EQ(s.anim.text_ptr, poem_line(16));
    EXPECT_EQ(s.view.active_path_table, s.buffers.path_table_2);
}

TEST(LateScenes, S12KeystrokeUndoesItsTradeOverWhatTheDiscsExchanged) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_s12(show);
    const Roles entry = roles(s);
    // A key pressed after the frame at 2980, on which disc a shows frame 50 and wraps.
    show.after_present = [&](Show&) {
        if (show.frames.back().drawn_clock() == 2980) show.t.host().keyboard.keystrokes_waiting = 1;
    };
    scene_s12(s);

    ASSERT_FALSE(show.frames.empty());
    EXPECT_EQ(show.frames.back().drawn_clock(), 2980);
    for (const auto& f : show.frames) ASSERT_EQ(f.ticks, 1u);
    // Traded on entry (a = b, a_neg = b_neg), disc a exchanged a with a_neg, then traded again.
    const Roles left = roles(s);
    EXPECT_EQ(left.a, entry.a);
    EXPECT_EQ(left.b, entry.b_neg);
    EXPECT_EQ(left.a_neg, entry.a_neg);
    EXPECT_EQ(left.b_neg, entry.b);
    EXPECT_EQ(s.anim.shape_param_c, 3880); // 51 ticks at 2000 or more
}

TEST(LateScenes, S12RunsOutAtItsClockLeavingTheTradeAndTheLastLine) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_s12(show);
    const Roles entry = roles(s);
    scene_s12(s);

    ASSERT_FALSE(show.frames.empty());
    for (const auto& f : show.frames) ASSERT_EQ(f.ticks, 1u);
    EXPECT_EQ(show.frames.back().drawn_clock(), 5980);
    EXPECT_EQ(s.anim.shape_param_c, 3880);
    EXPECT_EQ(s.anim.shape_param_a, 3920);
    EXPECT_EQ(s.anim.text_ptr, poem_line(17));
    // Disc a wraps every 50 ticks from 2000 (at 2980, 3980, 4980, 5980), disc b every 50
    // from 2500 (3480, 4480, 5480): seven exchanges of a with a_neg on top of the trade.
    const Roles left = roles(s);
    EXPECT_EQ(left.a, entry.b_neg);
    EXPECT_EQ(left.a_neg, entry.b);
    EXPECT_EQ(left.b, entry.a);
    EXPECT_EQ(left.b_neg, entry.a_neg);
}

} // namespace
} // namespace retrace
