// The finale: one greeting per 60 ticks, the end after the last one (or at clock 28000), and
// the title band inverted over the picture.
#include <algorithm>
#include <cstring>
#include <vector>

#include "clearance.h"
#include "data/texts.h"
#include "embedded/pictures_bin.h"
#include "render3d/render3d.h"
#include "scene_fixture.h"
#include "screen/text.h"

namespace retrace {
namespace {

// The state the finale starts from, as the script leaves it after S12.
void enter_finale(testing::SceneShow& show) {
    Show& s = show.s();
    show.prepare_middle();
    s.view.active_path_table = s.buffers.path_table_2;
    pulse_grid_uv(s);
    build_path_finale(s);
    s.anim.scene_clock = 0;
    s.view.draw_mode = 1;
    set_tick_routine(s, tick_s2, 46);
    // Left over from earlier scenes; the finale starts its own.
    s.anim.text_ptr = poem_lines.data();
    s.anim.greeting_timer = 37;
}

const uint8_t* greeting(size_t n) {
    return greetings.data() + greeting_bytes * n;
}

TEST(Finale, OneGreetingPerSixtyTicksThenTheSceneReturns) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_finale(show);
    std::vector<const uint8_t*> drawn; // the greeting each presented frame was drawn with
    const uint8_t* current = nullptr;
    show.after_present = [&](Show& shown) {
        drawn.push_back(current);
        current = shown.anim.text_ptr;
    };
    current = greeting(0);
    scene_finale(s); // returns: the script's shut_down follows

    ASSERT_EQ(show.frames.size(), 18u * 60u);
    for (size_t k = 0; k < show.frames.size(); ++k) {
        ASSERT_EQ(show.frames[k].ticks, 1u);
        ASSERT_EQ(drawn[k], greeting(k / 60)) << "frame " << k;
    }
    EXPECT_EQ(s.anim.text_ptr, greetings.data() + greetings.size());
    EXPECT_EQ(s.anim.scene_clock, 18 * 60 * 20);
}

// Slow frames may carry text_ptr over the end of the table rather than onto it.
TEST(Finale, EndTestHoldsAtOrPastTheEndOfTheGreetings) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_finale(show);
    begin_finale(s);
    const struct {
        int32_t entries_on;
        bool goes_on;
    } cases[] = {{17, true}, {18, false}, {19, false}, {20, false}};
    for (const auto& c : cases) {
        s.anim.text_ptr = greetings.data();
        advance_text_ptr(s, c.entries_on * static_cast<int32_t>(greeting_bytes));
        EXPECT_EQ(frame_finale(s), c.goes_on) << c.entries_on;
    }
}

TEST(Finale, EndsTheShowAtClock28000EvenWithGreetingsLeft) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_finale(show);
    s.anim.scene_clock = 27980;
    int code = -1;
    try {
        scene_finale(s);
    } catch (const ShowExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(show.frames.size(), 1u);
    EXPECT_EQ(s.anim.text_ptr, greeting(0));
}

TEST(Finale, TitleBandIsInvertedNotReplaced) {
    testing::SceneShow show;
    Show& s = show.s();
    enter_finale(show);
    // One colour for the picture and every texture the objects wear.
    constexpr Pixel colour = 0x1234;
    constexpr Pixel inverted = 0xEDCB; // all 16 bits flipped (negation would give EDCC)
    Buffers& b = s.buffers;
    for (int i = 0; i < page_pixels; ++i) b.saved_frame[i] = colour;
    for (Pixel* t : {b.texture_a, b.texture_d, b.screen_texture, b.tunnel_frame,
                     b.tunnel_frame + texture_pixels})
        for (int k = 0; k < texture_pixels; ++k) t[k] = colour;
    begin_finale(s);
    ASSERT_TRUE(frame_finale(s));

    const uint8_t* title = pictures_bin + 3 * 4608;
    const Pixel* page = b.back_buffer;
    int set = 0, glyph = 0;
    for (int y = 0; y < page_height; ++y) {
        for (int x = 0; x < page_width; ++x) {
            const Pixel p = page[y * page_width + x];
            const bool in_text = y >= 210 && y < 225 && x >= 180 && x < 290;
            if (in_text && p == 0xFFFF) {
                ++glyph;
                continue;
            }
            const bool title_set = y >= 195 && title[(y - 195) * 320 + x] != 0;
            set += title_set;
            ASSERT_EQ(p, title_set ? inverted : colour) << "row " << y << " column " << x;
        }
    }
    EXPECT_GT(set, 100);
    EXPECT_GT(glyph, 50); // the greeting, in white over the band
}

// Every greeting stands inside the band's ring, at least three pixels clear of its outline
// (the band inverts the picture in the title image's shape, and a letter nearer to it would
// run into it), as the role words do in the title.
TEST(Finale, EveryGreetingStandsInsideTheRingClearOfItsOutline) {
    testing::SceneShow show;
    Show& s = show.s();
    const uint8_t* title = pictures_bin + 3 * 4608;
    testing::Mask outline{320, 45};
    for (int i = 0; i < 320 * 45; ++i)
        if (title[i] != 0) outline.put(i % 320, i / 320);
    const testing::Mask inside = testing::enclosed_by(outline);
    Pixel* page = s.buffers.back_buffer;
    for (std::size_t k = 0; k < greeting_count; ++k) {
        std::fill(page, page + page_pixels, Pixel{0});
        s.anim.text_ptr = greeting(k);
        s.text.text_x = 180;
        s.text.text_y = 210;
        draw_text(s);
        int letters = 0;
        for (int i = 0; i < page_pixels; ++i) {
            if (page[i] != 0xFFFF) continue;
            ++letters;
            const int x = i % page_width, y = i / page_width - 195;
            ASSERT_GE(y, 0) << "greeting " << k;
            EXPECT_GT(testing::distance_to(outline, x, y, 3), 3)
                << "greeting " << k << " at " << x << "," << y + 195;
            EXPECT_TRUE(inside.at(x, y)) << "greeting " << k << " at " << x << "," << y + 195;
        }
        EXPECT_GT(letters, 200) << "greeting " << k; // five letters at least
    }
}

} // namespace
} // namespace retrace
