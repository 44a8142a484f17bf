// Runs the whole script in virtual time and writes two pictures of every scene from S4 on:
// its first frame and one later frame, into <build>/pictures/ for a person to look at.
#include <array>
#include <string>

#include "scene_fixture.h"
#include "support/png.h"

namespace retrace {
namespace {

// The drawn clock from which each scene's second picture is taken. S11's second part starts
// its clock again from 0, so its picture is taken there.
constexpr std::array<int32_t, 14> later_clock = {0,     0,     0,     0,     2000, 5000, 7500,
                                                 10000, 12500, 15000, 18000, 500,  4000, 12000};

TEST(ScenePictures, TwoFramesOfEverySceneFromS4) {
    testing::SceneShow show;
    Show& s = show.s();
    std::array<int, 14> written{};
    std::array<bool, 14> first_taken{};
    std::array<bool, 14> later_taken{};
    show.after_present = [&](Show& shown) {
        const int n = shown.observe.scene_number;
        if (n < 4) return;
        const testing::PresentedFrame& f = show.frames.back();
        const int32_t clock = f.drawn_clock();
        auto take = [&](const char* which) {
            const std::string name = std::string("scene_") + scene_names[n] + "_" + which + ".png";
            if (testing::write_png_rgb565(testing::picture_path(name), shown.buffers.back_buffer,
                                          page_width, page_height, page_width))
                ++written[n];
        };
        if (!first_taken[n]) {
            first_taken[n] = true;
            take("first");
            return;
        }
        const bool later =
            n == 11 ? clock >= later_clock[n] && clock < 5000 : clock >= later_clock[n];
        if (!later_taken[n] && later) {
            later_taken[n] = true;
            take("later");
        }
    };
    int exit_code = -1;
    try {
        run_script(s);
    } catch (const ShowExit& e) {
        exit_code = e.code;
    }
    EXPECT_EQ(exit_code, 0);
    for (int n = 4; n <= 13; ++n) EXPECT_EQ(written[n], 2) << scene_names[n];
}

} // namespace
} // namespace retrace
